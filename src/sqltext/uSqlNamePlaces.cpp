// Where a statement's column lists stand: which words the one-line formatter writes in the case of names.
#include "sqltext/uSqlNamePlaces.h"

#include <algorithm>
#include <initializer_list>

#include "base/uSysUtils.h"
#include "sqltext/uSqlKeywords.h"

namespace kdn2 {

namespace {

bool SameTextAsAny(std::string_view word, std::initializer_list<std::string_view> words)
{
    return std::any_of(words.begin(), words.end(), [word](std::string_view w) { return SameText(word, w); });
}

bool IsNumber(std::string_view word) { return !word.empty() && word[0] >= '0' && word[0] <= '9'; }

bool IsQuotedName(std::string_view token)
{
    return !token.empty() && (token[0] == '"' || token[0] == '`' || token[0] == '[');
}

// A word or a quoted name: what a list of names begins with, and no type's length or literal.
bool IsNameToken(std::string_view token)
{
    if (token.empty()) return false;
    const unsigned char c = static_cast<unsigned char>(token[0]);
    return IsQuotedName(token) || c == '_' || c >= 0x80 || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

// Words that begin a table constraint wherever they stand first in a column definition: every database here reserves
// them, so no column is called so without quotes.
bool AlwaysStartsConstraint(std::string_view word)
{
    return SameTextAsAny(word, {"CONSTRAINT", "PRIMARY", "FOREIGN", "UNIQUE", "CHECK", "LIKE"});
}

// Words that begin an index or a period in some dialects (MySQL's KEY idx (..), PostgreSQL's EXCLUDE USING ..) and
// are plain column names in others (SQLite and PostgreSQL take a column called key or index).
bool MayStartConstraint(std::string_view word)
{
    return SameTextAsAny(word, {"KEY", "INDEX", "FULLTEXT", "SPATIAL", "EXCLUDE", "PERIOD"});
}

// The constraint words that an index or constraint name may follow (UNIQUE KEY uk (..), FOREIGN KEY fk (..)).
bool NamesAnIndex(std::string_view word)
{
    return SameTextAsAny(word, {"KEY", "INDEX", "UNIQUE", "FULLTEXT", "SPATIAL", "FOREIGN", "PRIMARY"});
}

// Words after which the name of a table or another object stands. EXISTS and ONLY stand between TABLE or FROM and
// the name (TABLE IF NOT EXISTS x, FROM ONLY x); TABLES between LOCK or FLUSH and the names.
bool AlwaysNamesNext(std::string_view word)
{
    return SameTextAsAny(word, {"FROM", "JOIN", "INTO", "UPDATE", "TABLE", "TABLES", "REFERENCES", "EXISTS", "ONLY",
                                "TRUNCATE"});
}

// Keywords that follow those words as keywords, never as names (TABLE IF NOT EXISTS, ON UPDATE SET NULL, TRUNCATE
// TABLE x, INSERT OR REPLACE INTO, ON COMMIT DROP, GRANT .. ON FUNCTION f).
bool KeywordAfterName(std::string_view word)
{
    return SameTextAsAny(word, {"IF",
                                "ONLY",
                                "LATERAL",
                                "SET",
                                "CASCADE",
                                "RESTRICT",
                                "NO",
                                "NULL",
                                "OF",
                                "TEMPORARY",
                                "CURRENT_TIMESTAMP",
                                "DEFAULT",
                                "CURRENT_DATE",
                                "CURRENT_TIME",
                                "TABLE",
                                "ON",
                                "FOR",
                                "FROM",
                                "IN",
                                "LIKE",
                                "WHERE",
                                "WITH",
                                "INTO",
                                "OR",
                                "IGNORE",
                                "COMMIT",
                                "ALL",
                                "SELECT",
                                "VALUES",
                                "AS",
                                "FUNCTION",
                                "PROCEDURE",
                                "SCHEMA",
                                "SEQUENCE",
                                "DOMAIN",
                                "UNNEST",
                                "RECURSIVE",
                                "NOT",
                                "DELETE",
                                "ROW",
                                "EACH",
                                "SESSION",
                                "GLOBAL",
                                "LOCAL"});
}

// Reserved words that stand as keywords wherever an operand or an alias may stand: the values and functions written
// without brackets, and the words of a statement's own build (FROM, AS, CASE .. END, NULLS LAST).
bool IsStructural(std::string_view word)
{
    return SameTextAsAny(word, {"AND",
                                "OR",
                                "NOT",
                                "IS",
                                "IN",
                                "BETWEEN",
                                "LIKE",
                                "ESCAPE",
                                "SIMILAR",
                                "NULL",
                                "TRUE",
                                "FALSE",
                                "UNKNOWN",
                                "DEFAULT",
                                "CASE",
                                "WHEN",
                                "THEN",
                                "ELSE",
                                "END",
                                "ALL",
                                "ANY",
                                "SOME",
                                "DISTINCT",
                                "EXISTS",
                                "CURRENT_DATE",
                                "CURRENT_TIME",
                                "CURRENT_TIMESTAMP",
                                "LOCALTIME",
                                "LOCALTIMESTAMP",
                                "CURRENT_USER",
                                "CURRENT_ROLE",
                                "CURRENT_PATH",
                                "SESSION_USER",
                                "SYSTEM_USER",
                                "SELECT",
                                "VALUES",
                                "WITH",
                                "FROM",
                                "WHERE",
                                "GROUP",
                                "ORDER",
                                "BY",
                                "HAVING",
                                "LIMIT",
                                "OFFSET",
                                "FETCH",
                                "UNION",
                                "INTERSECT",
                                "EXCEPT",
                                "MINUS",
                                "INTO",
                                "AS",
                                "ON",
                                "USING",
                                "JOIN",
                                "LEFT",
                                "RIGHT",
                                "INNER",
                                "OUTER",
                                "CROSS",
                                "FULL",
                                "NATURAL",
                                "LATERAL",
                                "ASC",
                                "DESC",
                                "NULLS",
                                "COLLATE",
                                "OVER",
                                "WINDOW",
                                "PARTITION",
                                "FOR",
                                "RETURNING",
                                "SET",
                                "UPDATE",
                                "DELETE",
                                "INSERT",
                                "INTERVAL",
                                "ROW",
                                "ROWS",
                                "ARRAY",
                                "LEADING",
                                "TRAILING",
                                "BOTH",
                                "CAST",
                                "TREAT",
                                "UNNEST",
                                "ONLY",
                                "WITHOUT",
                                "OF",
                                "TABLE",
                                "CREATE",
                                "DROP",
                                "ALTER",
                                "CHECK",
                                "PRIMARY",
                                "FOREIGN",
                                "REFERENCES",
                                "UNIQUE",
                                "CONSTRAINT",
                                "BEGIN",
                                "DECLARE",
                                "RETURN",
                                "CALL",
                                "EXECUTE",
                                "PRIOR",
                                "RANGE",
                                "PRECEDING",
                                "FOLLOWING",
                                "CURRENT",
                                "UNBOUNDED",
                                "FIRST",
                                "LAST",
                                "NEXT"});
}

// The keywords after which an expression's operand stands.
bool StartsOperand(std::string_view word)
{
    return SameTextAsAny(word, {"SELECT", "DISTINCT", "ALL",   "WHERE",  "AND",    "OR",  "NOT",       "ON",
                                "BY",     "HAVING",   "WHEN",  "THEN",   "ELSE",   "SET", "RETURNING", "BETWEEN",
                                "LIKE",   "CASE",     "LIMIT", "OFFSET", "ESCAPE", "IS",  "IN",        "VALUES"});
}

// The token after an operand: what ends an expression's operand (a comma, a bracket, an operator, a clause, an
// alias), so that the word before it is no keyword that a literal or a bracket follows (DATE '2024-01-01').
bool EndsOperand(std::string_view next)
{
    if (next.empty()) return true;
    const char c = next[0];
    if (c == ',' || c == ')' || c == ';' || c == '"' || c == '`' || c == '[') return true;
    if (std::string_view("=<>!+-*/|%^&~").find(c) != std::string_view::npos) return true;
    // A word: a clause, an operator's word, or an alias (select level user from t).
    return IsNameToken(next);
}

// What ends an alias written without AS: the next item, the end of the list, or the clause after it.
bool EndsAlias(std::string_view next)
{
    if (next.empty() || next == "," || next == ")" || next == ";") return true;
    return SameTextAsAny(next, {"FROM",    "WHERE", "GROUP", "ORDER",  "HAVING", "LIMIT", "UNION", "INTERSECT",
                                "EXCEPT",  "INTO",  "JOIN",  "LEFT",   "RIGHT",  "INNER", "CROSS", "FULL",
                                "NATURAL", "ON",    "USING", "WINDOW", "OFFSET", "FETCH"});
}

// Brackets whose AS names a type: CAST(x AS date).
bool CastsType(std::string_view word)
{
    return SameTextAsAny(word, {"CAST", "TRY_CAST", "CONVERT", "TRY_CONVERT", "TREAT", "XMLCAST", "SAFE_CAST"});
}

} // namespace

void TSqlNamePlaces::Reset()
{
    m_FirstWord = {};
    m_Words = 0;
    m_AlterTable = false;
    m_Recent.clear();
    m_Frames.clear();
    Due(0, TList::Other);
    m_Last = TLast::Start;
    m_PrevWord = {};
    m_Clause = TClause::None;
    m_TableList = false;
}

void TSqlNamePlaces::Due(int names, TList list)
{
    m_NamesDue = names;
    m_DueList = list;
}

void TSqlNamePlaces::Push(TToken token)
{
    // The patterns below look at most three tokens back.
    if (m_Recent.size() == 4) m_Recent.erase(m_Recent.begin());
    m_Recent.push_back(token);
}

bool TSqlNamePlaces::Last(std::size_t back, std::string_view word) const
{
    return m_Recent.size() > back && SameText(m_Recent[m_Recent.size() - 1 - back].word, word);
}

bool TSqlNamePlaces::LastIsName(std::size_t back) const
{
    return m_Recent.size() > back && !m_Recent[m_Recent.size() - 1 - back].operand;
}

// What the bracket about to open holds, from the tokens before it.
TSqlNamePlaces::TList TSqlNamePlaces::ListAt() const
{
    if (m_Recent.empty()) return TList::Other;
    auto indexWord = [this](std::size_t back) {
        return Last(back, "KEY") || Last(back, "INDEX") || Last(back, "UNIQUE") || Last(back, "FULLTEXT") ||
               Last(back, "SPATIAL") || Last(back, "USING");
    };
    if (indexWord(0)) return TList::Names; // PRIMARY KEY (, UNIQUE (, JOIN .. USING (
    if (IsAlter() && (Last(0, "ADD") || Last(0, "COLUMN"))) return TList::Definitions;
    if (!LastIsName(0)) return TList::Other;
    const bool create = SameText(m_FirstWord, "CREATE");
    if (create && (Last(1, "TABLE") || Last(1, "EXISTS"))) return TList::Definitions;
    // A name before the bracket: INSERT INTO t (, REFERENCES t (, KEY idx (, USING btree (, WITH cte (.
    if (indexWord(1) || Last(1, "INTO") || Last(1, "REFERENCES") || Last(1, "WITH") || Last(1, "RECURSIVE"))
        return TList::Names;
    if ((SameText(m_FirstWord, "INSERT") || SameText(m_FirstWord, "REPLACE")) && m_Recent.size() == 2)
        return TList::Names; // MySQL's INSERT t (..)
    if (create && (Last(1, "VIEW") || Last(1, "ON"))) return TList::Names;
    return TList::Other;
}

// Words between a keyword and the name it announces: ADD COLUMN IF NOT EXISTS x, UNIQUE KEY x, DROP INDEX IF EXISTS x.
bool TSqlNamePlaces::Skipped(std::string_view word) const
{
    if (m_DueList == TList::IndexName && SameTextAsAny(word, {"KEY", "INDEX"})) return true;
    return SameTextAsAny(word, {"COLUMN", "IF", "NOT", "EXISTS"});
}

// The word, first in a column definition, begins a constraint or an index instead. KEY idx (a) against a column
// key varchar(10): an index lists names, a type numbers or literals.
bool TSqlNamePlaces::StartsConstraint(std::string_view word, const TPeek& peek) const
{
    if (AlwaysStartsConstraint(word)) return true;
    const std::string_view next = peek(1);
    if (next == "(") return true; // no column name is followed by a bracket
    if (!MayStartConstraint(word)) return false;
    if (m_DueList == TList::Dropped) return IsNameToken(next); // DROP INDEX idx; a column key is dropped alone
    if (IsQuotedName(next) || SameTextAsAny(next, {"KEY", "INDEX", "FOR", "USING"})) return true;
    const std::string_view after = peek(2);
    if (SameText(after, "USING")) return true;
    return after == "(" && IsNameToken(peek(3));
}

// The word is due as a name: true when it is one, and not the keyword that begins a constraint or index instead.
bool TSqlNamePlaces::TakesName(std::string_view word, const TPeek& peek)
{
    if (m_DueList == TList::IndexName && SameText(word, "USING")) { // KEY USING BTREE (..): no name
        Due(0, TList::Other);
        return false;
    }
    if ((m_DueList == TList::Definitions || m_DueList == TList::Dropped) && StartsConstraint(word, peek)) {
        // The name of the index or constraint may follow: UNIQUE KEY uk (..), DROP FOREIGN KEY fk.
        if (NamesAnIndex(word))
            Due(1, TList::IndexName);
        else
            Due(0, TList::Other);
        return false;
    }
    --m_NamesDue;
    return true;
}

// Keywords after which names follow: a constraint's name, and the columns ALTER TABLE adds, changes or renames.
void TSqlNamePlaces::AfterKeyword(std::string_view word)
{
    if (SameText(word, "CONSTRAINT")) return Due(1, TList::Names);
    // CREATE [UNIQUE] INDEX [IF NOT EXISTS] name, CREATE VIEW name.
    if (SameText(m_FirstWord, "CREATE") && m_Frames.empty() && SameTextAsAny(word, {"INDEX", "VIEW"}))
        return Due(1, TList::Names);
    if (!IsAlter() || m_Words < 3) return; // ALTER TABLE itself
    if (SameText(word, "DROP"))
        Due(1, TList::Dropped);
    else if (SameTextAsAny(word, {"ADD", "MODIFY", "ALTER", "COLUMN", "RENAME"}))
        Due(1, TList::Definitions);
    else if (SameText(word, "CHANGE")) // CHANGE old new
        Due(2, TList::Definitions);
    else if (SameTextAsAny(word, {"TO", "AFTER"})) // RENAME .. TO new, MySQL's ADD .. AFTER other
        Due(1, TList::Names);
}

// The word before this one names what comes next: a table, view, index, trigger or other object.
bool TSqlNamePlaces::NamesNext(std::string_view word) const
{
    if (word.empty()) return false;
    if (AlwaysNamesNext(word)) return true;
    const bool depth0 = m_Frames.empty();
    if (SameTextAsAny(m_FirstWord, {"CREATE", "DROP", "ALTER"}) && depth0 &&
        SameTextAsAny(word, {"VIEW", "INDEX", "TRIGGER", "SEQUENCE", "PROCEDURE", "FUNCTION", "DATABASE", "SCHEMA",
                             "DOMAIN", "EVENT"}))
        return true;
    // CREATE TABLE x LIKE y, also PostgreSQL's (LIKE y); a trigger's or an index's ON t; GRANT .. ON t.
    if (SameText(word, "LIKE")) return SameText(m_FirstWord, "CREATE") && (depth0 || FrameList() == TList::Definitions);
    if (SameText(word, "ON"))
        return depth0 && m_Clause != TClause::From && SameTextAsAny(m_FirstWord, {"CREATE", "GRANT", "REVOKE"});
    if (SameText(word, "TO")) return SameText(m_FirstWord, "RENAME"); // RENAME TABLE a TO b
    // INSERT t VALUES (..), REPLACE t ..: MySQL's INSERT without INTO.
    if (m_Words == 2 && SameTextAsAny(word, {"INSERT", "REPLACE"})) return true;
    return false;
}

// The reserved word stands where a name stands, though no list of names holds it.
bool TSqlNamePlaces::InNamePlace(std::string_view word, const TPeek& peek) const
{
    const bool wordBefore = m_Last == TLast::Keyword || m_Last == TLast::Operand;
    if (wordBefore && NamesNext(m_PrevWord)) return !KeywordAfterName(word);
    // WITH c AS (..): the query's name.
    if (m_TableList && m_Last == TLast::Keyword && SameTextAsAny(m_PrevWord, {"WITH", "RECURSIVE"}))
        return !KeywordAfterName(word);
    // FROM a, b; DROP TABLE a, b; LOCK TABLES a READ, b WRITE; WITH a AS (..), b AS (..).
    if (m_Last == TLast::Comma && m_TableList) return !KeywordAfterName(word) && !SameText(word, "UNNEST");
    if (IsStructural(word)) return false;
    const bool listClause = m_Clause == TClause::Select || m_Clause == TClause::From;
    // An alias: x AS level, t AS comment; not a type of CAST(x AS date).
    if (m_Last == TLast::Keyword && SameText(m_PrevWord, "AS")) return listClause && !SameText(word, "IDENTITY");
    if (FrameList() != TList::Other || IsAlter()) return false;
    // An alias without AS: select count(*) level from t.
    if (m_Last == TLast::Operand && listClause && EndsAlias(peek(1))) return true;
    return IsOperandPlace(word, peek);
}

// The word is an operand of an expression: a column of a select list, a condition or an assignment (select id, level
// from t; where value > 1; set date = ..), where a keyword would be followed by something of its own.
bool TSqlNamePlaces::IsOperandPlace(std::string_view word, const TPeek& peek) const
{
    if (m_Clause == TClause::None || m_Clause == TClause::From) return false;
    const bool before = m_Last == TLast::Open || m_Last == TLast::Comma || m_Last == TLast::Operator ||
                        (m_Last == TLast::Keyword && StartsOperand(m_PrevWord));
    if (!before) return false;
    const std::string_view next = peek(1);
    if (next == "(" || next == ".") return false; // a function, or a qualified name, which the dot decides
    (void)word;
    return EndsOperand(next);
}

// A keyword that opens a clause: where aliases and operands stand from here on.
void TSqlNamePlaces::Clause(std::string_view word)
{
    const bool first = m_Words == 1;
    if (SameTextAsAny(word, {"SELECT", "RETURNING"})) {
        m_Clause = TClause::Select;
        m_TableList = false;
    } else if (SameText(word, "FROM")) {
        m_Clause = TClause::From;
        m_TableList = true;
    } else if (SameTextAsAny(word, {"JOIN", "USING"}) && m_Clause == TClause::From) {
        // the tables go on
    } else if (SameText(word, "UPDATE")) {
        // UPDATE a, b SET ..; ON DUPLICATE KEY UPDATE x = ..
        m_Clause = first ? TClause::From : TClause::Expr;
        m_TableList = first;
    } else if (SameTextAsAny(word, {"WHERE", "HAVING", "WHEN", "CHECK", "VALUES", "LIMIT", "OFFSET"}) ||
               (SameText(word, "ON") && !NamesNext(word)) || (SameText(word, "BY") && m_Clause != TClause::None) ||
               (SameText(word, "SET") && SameTextAsAny(m_FirstWord, {"UPDATE", "INSERT"}))) {
        m_Clause = TClause::Expr;
        m_TableList = false;
    } else if (SameTextAsAny(word, {"UNION", "INTERSECT", "EXCEPT", "MINUS", "INTO"})) {
        m_Clause = TClause::None;
        m_TableList = false;
    } else if (m_Frames.empty() && !m_AlterTable && SameTextAsAny(word, {"TABLE", "TABLES", "TRUNCATE"})) {
        m_TableList = true;
    } else if (SameText(word, "WITH") && (m_Last == TLast::Start || m_Last == TLast::Open)) {
        m_TableList = true;
    } else if (first && SameText(word, "RENAME")) {
        m_TableList = true;
    }
}

bool TSqlNamePlaces::Word(std::string_view tok, const TPeek& peek)
{
    if (m_Words++ == 0) m_FirstWord = tok;
    // ALTER TABLE, also MySQL's ALTER IGNORE TABLE and ALTER ONLINE TABLE.
    if (m_Words <= 3 && SameText(tok, "TABLE") && SameText(m_FirstWord, "ALTER")) m_AlterTable = true;
    const bool number = IsNumber(tok);
    bool name = false;
    if (m_NamesDue > 0) {
        if (number || (IsAlter() && SameText(tok, "TO"))) // RENAME TO new: the name follows TO
            Due(0, TList::Other);
        else if (!Skipped(tok))
            name = TakesName(tok, peek);
    }
    if (!name && !number && IsSqlReservedWord(tok)) name = InNamePlace(tok, peek);
    Push({tok, number});
    if (!name) {
        AfterKeyword(tok);
        Clause(tok);
    }
    m_Last = name || number || !IsSqlReservedWord(tok) ? TLast::Operand : TLast::Keyword;
    m_PrevWord = name ? std::string_view{} : tok;
    return name;
}

void TSqlNamePlaces::Quoted(bool literal)
{
    Push({{}, literal});
    m_Last = TLast::Operand;
    m_PrevWord = {};
    if (m_NamesDue > 0) m_NamesDue = literal ? 0 : m_NamesDue - 1;
}

void TSqlNamePlaces::Dot()
{
    if (!m_Recent.empty()) m_Recent.pop_back();
    m_Last = TLast::Joiner;
    m_PrevWord = {};
}

void TSqlNamePlaces::Operator(std::string_view op)
{
    m_Last = op == "::" ? TLast::Cast : TLast::Operator;
    m_PrevWord = {};
}

void TSqlNamePlaces::Joiner()
{
    m_Last = TLast::Joiner;
    m_PrevWord = {};
}

void TSqlNamePlaces::Open()
{
    const TList list = ListAt();
    // A function's arguments and a sub-expression are expressions where the bracket stands in one; a sub-query
    // sets its own clause with its SELECT.
    TClause inner = TClause::None;
    if (list == TList::Other) {
        if (m_Last == TLast::Keyword && CastsType(m_PrevWord))
            inner = TClause::Cast;
        else if (m_Clause != TClause::None)
            inner = TClause::Expr;
    }
    m_Frames.push_back({list, std::move(m_Recent), m_Clause, m_TableList});
    m_Recent.clear();
    Due(list == TList::Other ? 0 : 1, list);
    m_Clause = inner;
    m_TableList = false;
    m_Last = TLast::Open;
    m_PrevWord = {};
}

void TSqlNamePlaces::Close()
{
    Due(0, TList::Other);
    if (m_Frames.empty()) {
        m_Recent.clear();
    } else {
        m_Recent = std::move(m_Frames.back().outer);
        m_Clause = m_Frames.back().clause;
        m_TableList = m_Frames.back().tableList;
        m_Frames.pop_back();
    }
    Push({")", true});
    m_Last = TLast::Operand;
    m_PrevWord = {};
}

void TSqlNamePlaces::Comma()
{
    m_Recent.clear();
    const TList list = FrameList();
    Due(list == TList::Other ? 0 : 1, list);
    if (list == TList::Definitions) m_Clause = TClause::None; // a CHECK's condition ends with its item
    m_Last = TLast::Comma;
    m_PrevWord = {};
}

} // namespace kdn2
