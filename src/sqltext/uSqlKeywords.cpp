// Reserved words and SQL text searches: keyword lookups and top-level word searches over statements.
#include "sqltext/uSqlKeywords.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/uTextUtils.h"

namespace kdn2 {

namespace {

// Only a to z change, so bytes above 127 and every other character compare unchanged.
constexpr char FoldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Orders texts by their bytes with ASCII letters upper-cased: the order of every sorted word list here.
constexpr int CompareText(std::string_view a, std::string_view b)
{
    // Compares bytes as unsigned after folding; when one text is a prefix of the other the shorter
    // sorts first ("AS" before "ASC"). Because letters fold to upper case, '_' (after 'Z') sorts
    // after all letters, which puts "CURRENT_DATE" after "CURRENT".
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(FoldAscii(a[i]));
        const auto cb = static_cast<unsigned char>(FoldAscii(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Sorted under CompareText so IsSqlReservedWord can search it by bisection; the static_assert
// below rejects any entry out of that order.
constexpr std::array<std::string_view, 326> kReservedWords = {
    "ABSOLUTE",
    "ACTION",
    "ADD",
    "ADMIN",
    "AFTER",
    "AGGREGATE",
    "ALIAS",
    "ALL",
    "ALLOCATE",
    "ALTER",
    "AND",
    "ANY",
    "ARE",
    "ARRAY",
    "AS",
    "ASC",
    "ASSERTION",
    "AT",
    "AUTHORIZATION",
    "BEFORE",
    "BEGIN",
    "BETWEEN",
    "BINARY",
    "BIT",
    "BLOB",
    "BOOLEAN",
    "BOTH",
    "BREADTH",
    "BY",
    "CALL",
    "CASCADE",
    "CASCADED",
    "CASE",
    "CAST",
    "CATALOG",
    "CHAR",
    "CHARACTER",
    "CHECK",
    "CLASS",
    "CLOB",
    "CLOSE",
    "COLLATE",
    "COLLATION",
    "COLUMN",
    "COMMENT",
    "COMMIT",
    "COMPLETION",
    "CONCURRENTLY",
    "CONNECT",
    "CONNECTION",
    "CONSTRAINT",
    "CONSTRAINTS",
    "CONSTRUCTOR",
    "CONTINUE",
    "CORRESPONDING",
    "CREATE",
    "CROSS",
    "CUBE",
    "CURRENT",
    "CURRENT_DATE",
    "CURRENT_PATH",
    "CURRENT_ROLE",
    "CURRENT_TIME",
    "CURRENT_TIMESTAMP",
    "CURRENT_USER",
    "CURSOR",
    "CYCLE",
    "DATA",
    "DATE",
    "DAY",
    "DEALLOCATE",
    "DEC",
    "DECIMAL",
    "DECLARE",
    "DEFAULT",
    "DEFERRABLE",
    "DEFERRED",
    "DELETE",
    "DEPTH",
    "DEREF",
    "DESC",
    "DESCRIBE",
    "DESCRIPTOR",
    "DESTROY",
    "DESTRUCTOR",
    "DETERMINISTIC",
    "DIAGNOSTICS",
    "DICTIONARY",
    "DISCONNECT",
    "DISTINCT",
    "DOMAIN",
    "DOUBLE",
    "DROP",
    "DYNAMIC",
    "DYNAMIC_FUNCTION_CODE",
    "EACH",
    "ELSE",
    "END",
    "END-EXEC",
    "EQUALS",
    "ESCAPE",
    "EVERY",
    "EXCEPT",
    "EXCEPTION",
    "EXEC",
    "EXECUTE",
    "EXISTS",
    "EXTERNAL",
    "FALSE",
    "FETCH",
    "FIRST",
    "FLOAT",
    "FOLLOWING",
    "FOR",
    "FOREIGN",
    "FOUND",
    "FREE",
    "FROM",
    "FULL",
    "FUNCTION",
    "GENERAL",
    "GET",
    "GLOBAL",
    "GO",
    "GOTO",
    "GRANT",
    "GROUP",
    "GROUPING",
    "HAVING",
    "HOST",
    "HOUR",
    "IDENTITY",
    "IF",
    "IGNORE",
    "IMMEDIATE",
    "IN",
    "INDEX",
    "INDICATOR",
    "INITIALIZE",
    "INITIALLY",
    "INNER",
    "INOUT",
    "INPUT",
    "INSERT",
    "INT",
    "INTEGER",
    "INTERSECT",
    "INTERVAL",
    "INTO",
    "IS",
    "ISOLATION",
    "ITERATE",
    "JOIN",
    "KEY",
    "LANGUAGE",
    "LARGE",
    "LAST",
    "LATERAL",
    "LEADING",
    "LEFT",
    "LESS",
    "LEVEL",
    "LIKE",
    "LIMIT",
    "LOCAL",
    "LOCALTIME",
    "LOCALTIMESTAMP",
    "LOCATOR",
    "MAP",
    "MATCH",
    "MATCHED",
    "MATERIALIZED",
    "MERGE",
    "MINUS",
    "MINUTE",
    "MODIFIES",
    "MODIFY",
    "MODULE",
    "MONTH",
    "NAMES",
    "NATIONAL",
    "NATURAL",
    "NCHAR",
    "NCLOB",
    "NEW",
    "NEXT",
    "NO",
    "NONE",
    "NOT",
    "NULL",
    "NULLS",
    "NUMERIC",
    "OBJECT",
    "OF",
    "OFF",
    "OFFSET",
    "OLD",
    "ON",
    "ONLY",
    "OPEN",
    "OPERATION",
    "OPTION",
    "OR",
    "ORDER",
    "ORDINALITY",
    "OUT",
    "OUTER",
    "OUTPUT",
    "OVER",
    "PAD",
    "PARAMETER",
    "PARAMETERS",
    "PARTIAL",
    "PARTITION",
    "PATH",
    "POSTFIX",
    "PRECEDING",
    "PRECISION",
    "PREFIX",
    "PREORDER",
    "PREPARE",
    "PRESERVE",
    "PRIMARY",
    "PRIOR",
    "PRIVILEGES",
    "PROCEDURE",
    "PUBLIC",
    "RANGE",
    "READ",
    "READS",
    "REAL",
    "RECURSIVE",
    "REF",
    "REFERENCES",
    "REFERENCING",
    "RELATIVE",
    "REPLACE",
    "RESPECT",
    "RESTRICT",
    "RESULT",
    "RETURN",
    "RETURNED_LENGTH",
    "RETURNING",
    "RETURNS",
    "REVOKE",
    "RIGHT",
    "ROLE",
    "ROLLBACK",
    "ROLLUP",
    "ROUTINE",
    "ROW",
    "ROWS",
    "SAVEPOINT",
    "SCHEMA",
    "SCOPE",
    "SCROLL",
    "SEARCH",
    "SECOND",
    "SECTION",
    "SELECT",
    "SEQUENCE",
    "SESSION",
    "SESSION_USER",
    "SET",
    "SETS",
    "SIMILAR",
    "SIZE",
    "SMALLINT",
    "SOME",
    "SPACE",
    "SPECIFIC",
    "SPECIFICTYPE",
    "SQL",
    "SQLEXCEPTION",
    "SQLSTATE",
    "SQLWARNING",
    "START",
    "STATE",
    "STATEMENT",
    "STATIC",
    "STRUCTURE",
    "SYSTEM_USER",
    "TABLE",
    "TEMPORARY",
    "TERMINATE",
    "THAN",
    "THEN",
    "TIME",
    "TIMESTAMP",
    "TIMEZONE_HOUR",
    "TIMEZONE_MINUTE",
    "TO",
    "TRAILING",
    "TRANSACTION",
    "TRANSLATION",
    "TREAT",
    "TRIGGER",
    "TRUE",
    "TRUNCATE",
    "UNBOUNDED",
    "UNDER",
    "UNION",
    "UNIQUE",
    "UNKNOWN",
    "UNNEST",
    "UPDATE",
    "USAGE",
    "USER",
    "USING",
    "VALUE",
    "VALUES",
    "VARCHAR",
    "VARIABLE",
    "VARYING",
    "VIEW",
    "WHEN",
    "WHENEVER",
    "WHERE",
    "WHILE",
    "WINDOW",
    "WITH",
    "WITHOUT",
    "WORK",
    "WRITE",
    "YEAR",
    "ZONE",
};

// Each pair of neighbours must compare strictly less, so a duplicate, even one differing only in
// case, fails as well as an entry out of order.
constexpr bool StrictlySorted()
{
    for (std::size_t i = 1; i < kReservedWords.size(); ++i)
        if (CompareText(kReservedWords[i - 1], kReservedWords[i]) >= 0) return false;
    return true;
}
static_assert(StrictlySorted(), "the reserved words must be sorted and unique under CompareText");

// Tokens that open a group SqlContainsWord jumps over with FindClosingBracket.
bool IsGroupOpener(std::string_view token) { return token == "(" || token == "[" || token == "{"; }

// A quote character returned as a token of its own; SqlContainsWord skips the quoted text it
// opens.
bool IsLoneQuote(std::string_view token) { return token == "\"" || token == "'" || token == "`"; }

bool EnclosedIn(std::string_view token, char open, char close)
{
    // The size test keeps a lone quote such as "'" from counting as enclosed, since its first and
    // last character are the same.
    return token.size() >= 2 && token.front() == open && token.back() == close;
}

// Sets the item "name=value" of list, replacing the value of an item whose name equals name ignoring ASCII case.
void SetListValue(TStringList& list, std::string_view name, std::string_view value)
{
    // Only the first item whose name matches is changed, and its stored name keeps its case: with
    // {"Id=old"}, name "ID" and value "new" the item becomes "Id=new"; with no match "ID=new" is
    // appended.
    for (std::string& item : list) {
        const std::size_t eq = item.find('=');
        if (eq != std::string::npos && SameText(std::string_view(item).substr(0, eq), name)) {
            item.replace(eq + 1, std::string::npos, value);
            return;
        }
    }
    std::string item(name);
    item += '=';
    item += value;
    list.push_back(std::move(item));
}

} // namespace

const TStringList& SqlReservedWords()
{
    // A function-local static: its first use may come from any thread without a race.
    static const TStringList words(kReservedWords.begin(), kReservedWords.end());
    return words;
}

bool IsSqlReservedWord(std::string_view word) noexcept
{
    // Bisection under CompareText, so the case of word does not matter: "select" finds "SELECT".
    const auto it =
        std::lower_bound(kReservedWords.begin(), kReservedWords.end(), word,
                         [](std::string_view item, std::string_view w) { return CompareText(item, w) < 0; });
    return it != kReservedWords.end() && CompareText(*it, word) == 0;
}

bool ListContainsText(std::string_view text, const TStringList& list) noexcept
{
    // A linear scan that ignores ASCII case; the list may be in any order.
    for (const std::string& item : list)
        if (SameText(item, text)) return true;
    return false;
}

bool SortedListContainsText(std::string_view text, const TStringList& list) noexcept
{
    return SortedListIndexOfText(text, list) >= 0;
}

std::ptrdiff_t SortedListIndexOfText(std::string_view text, const TStringList& list) noexcept
{
    // Bisection that needs list sorted under CompareText, as SqlReservedWords returns it; gives
    // the index of a match, or -1. An empty list gives high = -1 and so -1 at once, and with
    // duplicates any one of their indexes may come back.
    std::ptrdiff_t low = 0;
    std::ptrdiff_t high = static_cast<std::ptrdiff_t>(list.size()) - 1;
    while (high >= low) {
        const std::ptrdiff_t middle = low + (high - low) / 2;
        const int cmp = CompareText(list[static_cast<std::size_t>(middle)], text);
        if (cmp > 0)
            high = middle - 1;
        else if (cmp < 0)
            low = middle + 1;
        else
            return middle;
    }
    return -1;
}

TTextPos FindSqlKeyword(std::string_view sql, std::string_view keyword, bool insideParentheses, bool backSlashEscape)
{
    // Positions are 1-based; the result is the position of the first top-level token equal to
    // keyword ignoring ASCII case, or 0 when there is none.
    const TTextPos len = TextLength(sql);
    TTextPos p = 1;
    while (p <= len) {
        p = SkipBlanksAndComments(sql, p);
        if (p > len) break;
        const char c = sql[static_cast<std::size_t>(p - 1)];
        // Parenthesised groups are jumped over unless insideParentheses asks for their contents to
        // be searched too; brace and bracket groups and quoted text are always jumped over.
        // Searching "SELECT (SELECT a FROM b) FROM c" for FROM finds the outer FROM, not the one
        // in the brackets.
        if ((c == '(' && !insideParentheses) || c == '{')
            p = FindClosingBracket(sql, p, false, true, backSlashEscape, false);
        else if (c == '[')
            p = FindClosingBracket(sql, p, false, false, backSlashEscape, false);
        else if (c == '\'' || c == '"' || c == '`')
            p = SkipQuotedText(sql, p, backSlashEscape);
        else {
            const std::string_view token = GetSqlToken(sql, p, false, backSlashEscape);
            if (SameText(token, keyword)) return p;
            p += TextLength(token);
        }
    }
    return 0;
}

bool SqlContainsWord(std::string_view sql, std::string_view word, bool backSlashEscape)
{
    // Unlike FindSqlKeyword, the token is compared before any group is skipped, and (, [ and { are
    // all skipped the same way; quoted text is skipped only when its quote stands as a token of
    // its own.
    const TTextPos len = TextLength(sql);
    TTextPos p = SkipBlanksAndComments(sql, 1);
    while (p <= len) {
        const std::string_view token = GetSqlToken(sql, p, false, backSlashEscape);
        if (SameText(token, word)) return true;
        if (IsGroupOpener(token))
            p = FindClosingBracket(sql, p, false, true, backSlashEscape, false);
        else if (IsLoneQuote(token))
            p = SkipQuotedText(sql, p, backSlashEscape);
        else
            p += TextLength(token);
        p = SkipBlanksAndComments(sql, p);
    }
    return false;
}

namespace {

// The scan of ReadColumnCaptions. A caption is a comment on a column's line: behind the column's name or behind the
// comma that ends the column. The name waits for its caption until the line ends, and a caption for its name.
class TCaptionReader {
public:
    // list is not owned and may be null; pairs are then recognised but stored nowhere.
    TCaptionReader(std::string_view sql, TStringList* list, bool backSlashEscape)
        : m_Sql(sql), m_List(list), m_BackSlashEscape(backSlashEscape)
    {
    }

    void Read(TTextPos p, TTextPos last);

private:
    bool StorePair();
    void LineBreak();
    TTextPos BlockComment(TTextPos p);
    TTextPos LineComment(TTextPos p);
    void SelectListComma();
    TTextPos Group(TTextPos p);
    bool Word(TTextPos& p);

    std::string_view m_Sql;
    TStringList* m_List;
    bool m_BackSlashEscape;
    // m_Caption and m_Name wait for each other until the line ends; m_PrevToken is the last word,
    // unquoted, that a select-list comma takes its name from; m_Clause becomes "SELECT" once
    // SELECT is read, and only then do commas end columns.
    std::string m_Caption, m_Name, m_PrevToken, m_Clause;
    // True after a line break or line comment, so that a comment first on its line is read as no
    // caption.
    bool m_AtLineStart = false;
};

void TCaptionReader::Read(TTextPos p, TTextPos last)
{
    // Goes one character or one construct at a time up to last, and stops early once Word meets a
    // clause that ends the select list.
    while (p <= last) {
        const char c = m_Sql[static_cast<std::size_t>(p - 1)];
        if (c == ' ' || c == '\t') {
            ++p;
        } else if (c == '\r' || c == '\n') {
            LineBreak();
            ++p;
        } else if (c == '/' && CharAt(m_Sql, p + 1) == '*') {
            p = BlockComment(p);
        } else if (c == '-' && CharAt(m_Sql, p + 1) == '-') {
            p = LineComment(p);
        } else if (c == ',' && m_Clause == "SELECT") {
            SelectListComma();
            ++p;
        } else if (c == '(' || c == '{') {
            p = Group(p);
        } else if (!Word(p)) {
            return;
        }
    }
}

// Stores the name with its caption when both are known; true when it did.
bool TCaptionReader::StorePair()
{
    if (m_Name.empty() || m_Caption.empty()) return false;
    // Because SetListValue replaces, a name captioned twice keeps the later caption.
    if (m_List) SetListValue(*m_List, m_Name, m_Caption);
    return true;
}

// A caption belongs to a name on its own line only.
void TCaptionReader::LineBreak()
{
    StorePair();
    m_Caption.clear();
    m_Name.clear();
    m_AtLineStart = true;
}

// A block comment behind code is a caption, its inner text trimmed; one running over several lines is none. A
// comment first on its line captions nothing.
TTextPos TCaptionReader::BlockComment(TTextPos p)
{
    const TTextPos end = SkipBlockComment(m_Sql, p);
    if (!m_AtLineStart) {
        TTextPos innerEnd = end; // position after the inner text
        if (end - p >= 4 && CharAt(m_Sql, end - 2) == '*' && CharAt(m_Sql, end - 1) == '/') innerEnd = end - 2;
        m_Caption.assign(m_Sql.substr(static_cast<std::size_t>(p + 1), static_cast<std::size_t>(innerEnd - p - 2)));
    }
    if (m_Caption.find_first_of("\r\n") != std::string::npos) {
        m_Caption.clear();
    } else {
        m_Caption = std::string(Trim(m_Caption));
        // A caption with no waiting name is kept; a later word clears it, but a select-list comma
        // reached first pairs it with the column before that comma.
        if (StorePair()) m_Caption.clear();
    }
    m_Name.clear();
    m_AtLineStart = false;
    return end;
}

// A line comment behind code is a caption, trimmed; the line ends with it.
TTextPos TCaptionReader::LineComment(TTextPos p)
{
    const TTextPos end = SkipLineComment(m_Sql, p);
    if (!m_AtLineStart)
        m_Caption.assign(Trim(m_Sql.substr(static_cast<std::size_t>(p + 1), static_cast<std::size_t>(end - p - 2))));
    if (StorePair()) m_Caption.clear();
    m_Name.clear();
    m_AtLineStart = true;
    return end;
}

// A comma of the select list ends a column: its name is the last token's part after a dot, when that is a name (no
// * and no expression); a caption already read before the comma is its caption.
void TCaptionReader::SelectListComma()
{
    // A column ending in * gets no name. With "t.Id, -- key" the comma makes Id the waiting name
    // and the line comment then stores Id=key.
    if (!m_PrevToken.empty() && m_PrevToken.back() == '*') {
        m_Name.clear();
    } else {
        std::string_view column = m_PrevToken;
        if (const std::size_t dot = column.rfind('.'); dot != std::string_view::npos) column.remove_prefix(dot + 1);
        column = Trim(column);
        if (IsIdentifierText(column)) {
            m_Name.assign(column);
            if (!m_Caption.empty()) {
                if (m_List) SetListValue(*m_List, m_Name, m_Caption);
                m_Name.clear();
            }
        } else {
            m_Name.clear();
        }
    }
    m_Caption.clear();
    m_AtLineStart = false;
}

// A bracketed group is an expression: no column name of its own, and nothing inside it is read.
TTextPos TCaptionReader::Group(TTextPos p)
{
    // Everything waiting is dropped, so in "COUNT(*) -- n" the name COUNT is cleared and the
    // caption finds no name.
    m_PrevToken.clear();
    m_Caption.clear();
    m_Name.clear();
    m_AtLineStart = false;
    return FindClosingBracket(m_Sql, p, false, true, m_BackSlashEscape, false);
}

// A word or quoted name is the column's name until another follows; SELECT begins the list and the next clause ends
// it. False when the list has ended.
bool TCaptionReader::Word(TTextPos& p)
{
    std::string_view token = GetSqlToken(m_Sql, p, false, m_BackSlashEscape);
    p += TextLength(token);
    // Double quotes, brackets and backticks are always removed; single quotes only after AS, so x
    // AS 'Total' -- sum stores Total=sum.
    if (EnclosedIn(token, '"', '"') || EnclosedIn(token, '[', ']') || EnclosedIn(token, '`', '`') ||
        (EnclosedIn(token, '\'', '\'') && SameText(m_PrevToken, "AS")))
        token = token.substr(1, token.size() - 2);
    const std::string upper = UpperCase(token);
    if (upper == "SELECT") {
        m_Clause = upper;
        m_Caption.clear();
        m_Name.clear();
    } else if (upper == "FROM" || upper == "WHERE" || upper == "GROUP" || upper == "HAVING" || upper == "ORDER" ||
               upper == "UNION" || upper == "INTERSECT" || upper == "EXCEPT" || upper == "MINUS") {
        // p has already moved past the clause word; returning false makes Read stop there.
        return false;
    } else {
        // Any other word, keywords included, replaces the waiting name, so in "a AS b" the name
        // that waits is b.
        m_Caption.clear();
        m_Name.assign(token);
    }
    m_PrevToken.assign(token);
    m_AtLineStart = false;
    return true;
}

} // namespace

void ReadColumnCaptions(std::string_view sql, TTextPos startPos, TTextPos endPos, TStringList* list,
                        bool backSlashEscape)
{
    // Scanning stops at the end of the text whatever endPos says.
    const TTextPos last = std::min(endPos, TextLength(sql));
    // startPos below 1 is raised to 1, and leading blanks are skipped before the scan starts.
    TCaptionReader(sql, list, backSlashEscape).Read(SkipBlanks(sql, std::max<TTextPos>(startPos, 1), true), last);
}

std::string ListValue(const TStringList& list, std::string_view name)
{
    // Returns the text after the first "=" of the first item whose name matches ignoring ASCII
    // case: "Id=key" gives "key". No match gives an empty string, the same as an item with an
    // empty value.
    for (const std::string& item : list) {
        const std::size_t eq = item.find('=');
        if (eq != std::string::npos && SameText(std::string_view(item).substr(0, eq), name)) return item.substr(eq + 1);
    }
    return {};
}

} // namespace kdn2
