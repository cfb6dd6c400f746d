// Views of the ER model and the view-column parser.
#include "er/uERView.h"
#include "platform/uGccRestrict.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "er/uER.h"
#include "er/uERCommon.h"
#include "sqltext/uSqlKeywords.h"
#include "sqltext/uSqlSupport.h"

namespace kdn2 {

namespace {

// Derived tables nested deeper than this contribute nothing: a hostile query cannot exhaust the stack.
constexpr int kMaxNesting = 32;

std::string ViewName(TERDocument* document, std::string_view sName)
{
    if (sName.empty() && document) return document->SearchNewEntityName("NEW_VIEW");
    return std::string(sName);
}

bool IsEnclosed(std::string_view t)
{
    return t.size() >= 2 && ((t.front() == '"' && t.back() == '"') || (t.front() == '[' && t.back() == ']') ||
                             (t.front() == '`' && t.back() == '`'));
}

bool AliasQualifies(std::string_view t)
{
    if (t.empty()) return false;
    const unsigned char c = static_cast<unsigned char>(t[0]);
    const bool start = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '$' || c == '_' || c >= 0x80;
    return start && !IsSqlReservedWord(t);
}

// A quoted name as the reader sees it: its quotes gone, a doubled quote one.
std::string Unenclosed(std::string_view t)
{
    if (!IsEnclosed(t)) return std::string(t);
    const char close = t.back();
    std::string out;
    for (size_t i = 1; i + 1 < t.size(); ++i) {
        out += t[i];
        if (t[i] == close && t[i + 1] == close && i + 2 < t.size()) ++i;
    }
    return out;
}

// The dot before the last part of a qualified name; a dot inside a quoted part separates nothing.
size_t LastDotOutsideQuotes(std::string_view t)
{
    size_t dot = std::string_view::npos;
    char close = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (close) {
            if (c == close) close = 0; // a doubled quote closes and opens again
        } else if (c == '"' || c == '`') {
            close = c;
        } else if (c == '[') {
            close = ']';
        } else if (c == '.') {
            dot = i;
        }
    }
    return dot;
}

} // namespace

TERView::TERView(TERDocument* document, std::string_view sEntityPName, std::string_view sEntityLName)
    : TEREntity(document, ViewName(document, sEntityPName), sEntityLName, TERObjectKind::View)
{
    UsingCommonAttributes = false;
}

void TERView::UpdateAttribute()
{
    m_Attributes.Clear();
    std::unordered_map<std::string, std::string> lnames;
    const std::string columns =
        parseSqlColumns(Query, 1, static_cast<std::ptrdiff_t>(Query.size()) + 1, LNameByComment ? &lnames : nullptr);
    for (const std::string& name : SplitCommaText(columns, true)) {
        if (name.empty()) continue; // a column needs a name
        auto a = std::make_unique<TERAttribute>();
        a->PName = name;
        a->LName = Unenclosed(name);
        for (const auto& [key, comment] : lnames)
            if (SameText(key, name) && !comment.empty()) a->LName = comment;
        m_Attributes.AddAttribute(std::move(a));
    }
}

std::string TERView::parseSqlColumns(std::string_view sSql, std::ptrdiff_t nStart, std::ptrdiff_t nEnd,
                                     std::unordered_map<std::string, std::string>* ssLNames) const
{
    return ParseColumns(sSql, nStart, nEnd, ssLNames, 0);
}

// One pass over a select statement, step by step: the columns of its select list with their comments, and the
// tables and derived tables of its FROM and WITH parts, which a star in the list expands to.
class TERView::TColumnScan {
public:
    TColumnScan(const TERView& view, std::string_view sql, std::ptrdiff_t nEnd,
                std::unordered_map<std::string, std::string>* lnames, int depth)
        : m_View(view), m_Sql(sql), m_nEnd(nEnd), m_LNames(lnames), m_nDepth(depth)
    {
    }

    // Reads from p; the columns of a bracketed select when the whole text is one, else nothing, and Columns()
    // gives them.
    std::optional<std::string> Scan(std::ptrdiff_t p)
    {
        p = SkipBlanks(m_Sql, p, true);
        while (p < m_nEnd) {
            const char c = CharAt(m_Sql, p);
            if (c == ' ' || c == '\t') {
                ++p;
            } else if (c == '\r' || c == '\n') {
                m_sLastColumn.clear();
                m_bAfterLineBreak = true;
                ++p;
            } else if (c == '/' && CharAt(m_Sql, p + 1) == '*') {
                p = BlockComment(p);
            } else if (c == '-' && CharAt(m_Sql, p + 1) == '-') {
                p = LineComment(p);
            } else if (c == ',') {
                Comma();
                ++p;
            } else if (c == '*') {
                Star();
                ++p;
            } else if (c == '.') {
                Dot();
                ++p;
            } else if (c == '(') {
                if (std::optional<std::string> whole = Bracket(p)) return whole;
            } else if (c == '{') {
                p = FindClosingBracket(m_Sql, p, false, true, false, false);
                Forget();
            } else if (!Word(p)) {
                break;
            }
        }
        return std::nullopt;
    }

    // The select list as comma text, each star replaced by the columns of the sources it names.
    std::string Columns()
    {
        std::string result;
        bool firstItem = true;
        for (std::string& item : m_Items) {
            // A star's columns come as comma text already; a name may hold a comma or a quote.
            const bool star = !item.empty() && item.back() == '*';
            if (star) item = ExpandStar(item);
            // A star that found no source contributes no empty-named column.
            if (item.empty()) continue;
            result += (firstItem ? "" : ",") + (star ? item : JoinCommaText({item}, true));
            firstItem = false;
        }
        return result;
    }

private:
    // The comment, column and line state that any token other than a name or a comment ends.
    void Forget()
    {
        m_sPending.clear();
        m_sPendingComment.clear();
        m_sLastColumn.clear();
        m_bAfterLineBreak = false;
    }

    void StoreComment()
    {
        if (m_LNames && !m_sLastColumn.empty() && !m_sPendingComment.empty()) {
            (*m_LNames)[m_sLastColumn] = m_sPendingComment;
            m_sPendingComment.clear();
        }
    }

    // The select-list item just read ends: a star, or the last word of a column name or expression.
    void TakeColumn()
    {
        if (!m_sPending.empty() && m_sPending.back() == '*') {
            m_Items.push_back(m_sPending);
            m_sLastColumn.clear();
            return;
        }
        const size_t dot = LastDotOutsideQuotes(m_sPending);
        const std::string rest(Trim(dot == std::string::npos ? m_sPending : m_sPending.substr(dot + 1)));
        if (!rest.empty() && (IsIdentifierText(rest) || (IsEnclosed(rest) && rest.size() > 2))) {
            m_Items.push_back(rest);
            m_sLastColumn = rest;
            StoreComment();
            m_sPendingComment.clear();
            m_sLastColumn = rest;
        } else {
            m_sLastColumn.clear();
        }
    }

    // The columns of the select between two brackets, read without comments.
    std::string Inner(std::ptrdiff_t open, std::ptrdiff_t close) const
    {
        return m_View.ParseColumns(m_Sql, open + 1, close - 1, nullptr, m_nDepth + 1);
    }

    // A comment on the line of a column names that column; one on a line of its own names none.
    std::ptrdiff_t BlockComment(std::ptrdiff_t p)
    {
        const std::ptrdiff_t end = SkipBlockComment(m_Sql, p);
        if (!m_bAfterLineBreak) {
            const bool closed = end - 4 >= p && CharAt(m_Sql, end - 1) == '/' && CharAt(m_Sql, end - 2) == '*';
            const std::ptrdiff_t bodyEnd = closed ? end - 2 : TextLength(m_Sql) + 1; // 1-based, exclusive
            m_sPendingComment =
                std::string(m_Sql.substr(static_cast<size_t>(p + 1), static_cast<size_t>(bodyEnd - p - 2)));
        }
        if (m_sPendingComment.find_first_of("\r\n") != std::string::npos)
            m_sPendingComment.clear();
        else
            m_sPendingComment = Trim(m_sPendingComment);
        StoreComment();
        m_sLastColumn.clear();
        m_bAfterLineBreak = false;
        return end;
    }

    std::ptrdiff_t LineComment(std::ptrdiff_t p)
    {
        const std::ptrdiff_t end = SkipLineComment(m_Sql, p);
        if (!m_bAfterLineBreak) {
            std::ptrdiff_t textEnd = end;
            while (textEnd > p + 2 && (CharAt(m_Sql, textEnd - 1) == '\r' || CharAt(m_Sql, textEnd - 1) == '\n'))
                --textEnd;
            m_sPendingComment = Trim(m_Sql.substr(static_cast<size_t>(p + 1), static_cast<size_t>(textEnd - p - 2)));
        }
        StoreComment();
        m_sLastColumn.clear();
        m_bAfterLineBreak = true;
        return end;
    }

    void Comma()
    {
        if (m_sClause == "SELECT" && !m_sPending.empty()) TakeColumn();
        if (m_sClause == "FROM") m_bExpectTable = true;
        m_sPending.clear();
        m_sPendingComment.clear();
        m_bAfterLineBreak = false;
    }

    void Star()
    {
        if (m_sClause == "SELECT")
            m_sPending = !m_sPending.empty() && m_sPending.back() == '.' ? m_sPending + "*" : "*";
        m_sPendingComment.clear();
        m_sLastColumn.clear();
        m_bAfterLineBreak = false;
    }

    void Dot()
    {
        m_sPending += '.';
        m_sPendingComment.clear();
        m_sLastColumn.clear();
        m_bAfterLineBreak = false;
    }

    // A bracket at p, moving p past its closing bracket: a derived table is a source; a select in brackets before
    // any clause is the whole statement, whose columns are returned.
    KDN2_GCC_RESTRICT_OFF
    std::optional<std::string> Bracket(std::ptrdiff_t& p)
    {
        const std::ptrdiff_t tokPos = SkipBlanks(m_Sql, p + 1, true);
        const bool subquery = SameText(GetSqlToken(m_Sql, tokPos, false, false), "SELECT");
        const std::ptrdiff_t end =
            std::min(FindClosingBracket(m_Sql, p, false, true, false, false), TextLength(m_Sql) + 1);
        if (subquery && m_sClause.empty()) return Inner(p, end);
        if (subquery && (m_sClause == "FROM" || m_sClause == "WITH")) {
            // A derived table: its name is the word after the closing parenthesis.
            std::ptrdiff_t q = SkipBlanks(m_Sql, end, true);
            std::string name(GetSqlToken(m_Sql, q, false, false));
            if (SameText(name, "AS")) name = GetSqlToken(m_Sql, SkipBlanks(m_Sql, q + 2, true), false, false);
            if (IsEnclosed(name)) name = name.substr(1, name.size() - 2);
            m_Sources.push_back({name, "*" + Inner(p, end)});
        }
        // A scalar subquery in the select list is an expression, not a table.
        Forget();
        m_bExpectTable = false;
        p = end;
        return std::nullopt;
    }
    KDN2_GCC_RESTRICT_ON

    // A word or quoted name at p, moving p past it; false where the select list and its sources end.
    KDN2_GCC_RESTRICT_OFF
    bool Word(std::ptrdiff_t& p)
    {
        std::string token(GetSqlToken(m_Sql, p, false, false));
        std::ptrdiff_t next = p + static_cast<std::ptrdiff_t>(token.size());
        // A doubled quote inside a quoted name ("a""b") is a quote of the name, not its end.
        while (token.size() >= 2 && (token[0] == '"' || token[0] == '`') && token.back() == token[0] && next < m_nEnd &&
               CharAt(m_Sql, next) == token[0]) {
            const std::string more(GetSqlToken(m_Sql, next, false, false));
            if (more.empty()) break;
            token += more;
            next += static_cast<std::ptrdiff_t>(more.size());
        }
        const bool enclosed = IsEnclosed(token);
        // A column keeps its quotes: "AB", "x.y" and "a""b" name the column only as written.
        if (enclosed && m_sClause != "SELECT") token = token.substr(1, token.size() - 2);
        if (SameText(m_sPending, "AS") && token.size() >= 2 && token.front() == '\'' && token.back() == '\'')
            token = token.substr(1, token.size() - 2);
        if (!m_sPending.empty() && m_sPending.back() == '.') token = m_sPending + token;
        // A quoted or bracketed word is a name, never a keyword: [order] is a column.
        const std::string word = enclosed ? std::string() : UpperCase(token);
        if (word == "AS" && m_sClause == "WITH") {
            const std::ptrdiff_t q = SkipBlanksAndComments(m_Sql, next);
            if (q < m_nEnd && CharAt(m_Sql, q) == '(') {
                const std::ptrdiff_t end = FindClosingBracket(m_Sql, q, false, true, false, false);
                m_Sources.push_back({m_sPending, "*" + Inner(q, end)});
                next = end;
            }
        } else if (word == "WITH") {
            m_sClause = "WITH";
        } else if (word == "SELECT") {
            if (!m_bFirstSelect) return false;
            m_bFirstSelect = false;
            m_sClause = "SELECT";
        } else if (word == "FROM") {
            if (m_sClause == "SELECT" && !m_sPending.empty()) TakeColumn();
            m_sClause = "FROM";
            m_bExpectTable = true;
        } else if (word == "WHERE" || word == "GROUP" || word == "HAVING" || word == "ORDER" || word == "UNION" ||
                   word == "INTERSECT" || word == "EXCEPT" || word == "MINUS") {
            return false;
        } else if (word == "JOIN") {
            if (m_sClause == "FROM") m_bExpectTable = true;
        } else if (m_sClause == "FROM" && m_bExpectTable) {
            m_bExpectTable = false;
            TableSource(token, next);
        }
        p = next;
        Forget();
        m_sPending = token;
        return true;
    }
    KDN2_GCC_RESTRICT_ON

    // A table of the FROM part, named token and followed by its alias (if any) at next.
    void TableSource(const std::string& token, std::ptrdiff_t next)
    {
        const TERDocument* document = m_View.Document();
        const TEREntity* entity = document ? document->SearchEntity(token) : nullptr;
        if (!entity) return;
        std::string name = entity->PName();
        std::ptrdiff_t q = SkipBlanks(m_Sql, next, true);
        std::string candidate(GetSqlToken(m_Sql, q, false, false));
        if (SameText(candidate, "AS")) {
            // "EMP as e": the alias follows the AS.
            q = SkipBlanks(m_Sql, q + 2, true);
            candidate = GetSqlToken(m_Sql, q, false, false);
        }
        if (IsEnclosed(candidate)) {
            if (candidate.size() > 2) name = candidate.substr(1, candidate.size() - 2);
        } else if (AliasQualifies(candidate)) {
            name = candidate;
        }
        m_Sources.push_back({name, entity->PName()});
    }

    // "*" or "q.*": the columns of every source, or of the sources named q.
    std::string ExpandStar(const std::string& item) const
    {
        std::string qualifier;
        if (item.size() >= 2 && item[item.size() - 2] == '.') qualifier = Trim(item.substr(0, item.size() - 2));
        if (IsEnclosed(qualifier)) qualifier = qualifier.substr(1, qualifier.size() - 2);
        const TERDocument* document = m_View.Document();
        std::string columns;
        for (const TSource& s : m_Sources) {
            if ((!qualifier.empty() && !SameText(qualifier, s.Name)) || s.Content.empty()) continue;
            std::string part;
            if (s.Content[0] == '*') {
                part = s.Content.substr(1);
            } else if (const TEREntity* e = document ? document->SearchEntity(s.Content) : nullptr) {
                TStringList names;
                for (const auto& a : e->Attributes()) names.push_back(a->PName);
                part = JoinCommaText(names, false);
            } else {
                continue;
            }
            if (part.empty()) continue;
            columns += (columns.empty() ? "" : ",") + part;
        }
        return columns;
    }

    const TERView& m_View;
    std::string_view m_Sql;
    std::ptrdiff_t m_nEnd;
    std::unordered_map<std::string, std::string>* m_LNames;
    int m_nDepth;

    struct TSource {
        std::string Name;
        std::string Content; // an entity's PName, or "*" and a derived table's comma text
    };

    TStringList m_Items;
    std::vector<TSource> m_Sources;
    std::string m_sClause, m_sPending, m_sPendingComment, m_sLastColumn;
    bool m_bFirstSelect = true, m_bAfterLineBreak = false;
    bool m_bExpectTable = false; // the next word of the FROM part stands where a table does
};

std::string TERView::ParseColumns(std::string_view sql, std::ptrdiff_t nStart, std::ptrdiff_t nEnd,
                                  std::unordered_map<std::string, std::string>* lnames, int depth) const
{
    if (depth > kMaxNesting) return {};
    TColumnScan scan(*this, sql, std::min<std::ptrdiff_t>(nEnd, TextLength(sql) + 1), lnames, depth);
    if (std::optional<std::string> whole = scan.Scan(nStart)) return *whole;
    return scan.Columns();
}

void TERView::Load(const TStringList& ssSource, int nStartLineNo)
{
    TERMultiPageObject::Load(ssSource, nStartLineNo);
    std::string key, value;
    bool named = false; // the placeholder name given at creation is no name
    for (size_t i = 0; i < ssSource.size(); ++i) {
        if (!SplitKeyValue(ssSource[i], key, value)) continue;
        WithLineNo(nStartLineNo + static_cast<int>(i), [&] {
            if (key == "PNAME") {
                SetPName(value);
                named = true;
            } else if (key == "LNAME")
                m_sEntityLName = value;
            else if (key == "TAG")
                Tag = UnescapeText(value);
            else if (key == "COMMENT")
                Comment = UnescapeText(value);
            else if (key == "VIEWINNEROPTION")
                TableInnerOption = UnescapeText(value);
            else if (key == "VIEWOPTION")
                TableOption = UnescapeText(value);
            else if (key == "QUERY")
                Query = UnescapeText(value);
            else if (key == "LEFT" || key == "TOP")
                StrToInt(value);
            else if (key == "LNAMEBYCOMMENT")
                LNameByComment = StrToInt(value) != 0;
            else if (key == "MATERIALIZEDVIEW")
                MaterializedView = StrToInt(value) != 0;
            else if (key == "NODDL")
                NoDDL = StrToInt(value) != 0;
            else if (key == "COLOR")
                Color = StrToInt(value);
            else if (key == "BKCOLOR")
                BkColor = StrToInt(value);
            else if (key == "ZORDER")
                ZOrder = StrToInt(value);
            else if (key == "MODIFIEDDATETIME")
                ModifiedDateTime = value;
            else if (key == "EFFECTMODE")
                EffectMode = UpperCase(value) == "GRADATION" ? emGradation : emNone;
        });
    }
    // Without a name the DDL would read "create view  as".
    if (!named || PName().empty()) RaiseERFileLoadError(nStartLineNo, ermsg::kEntityWithoutPName);
}

void TERView::Save(TStringList& ssSource, TERSaveMode /*saveMode*/)
{
    ssSource.push_back("[View]");
    ssSource.push_back("PName=" + m_sEntityPName);
    ssSource.push_back("LName=" + m_sEntityLName);
    if (!Tag.empty()) ssSource.push_back("Tag=" + EscapeText(Tag));
    ssSource.push_back("Comment=" + EscapeText(Comment));
    if (!TableInnerOption.empty()) ssSource.push_back("ViewInnerOption=" + EscapeText(TableInnerOption));
    if (!TableOption.empty()) ssSource.push_back("ViewOption=" + EscapeText(TableOption));
    ssSource.push_back("Query=" + EscapeText(Query));
    if (LNameByComment) ssSource.push_back("LNameByComment=1");
    if (MaterializedView) ssSource.push_back("MaterializedView=1");
    if (NoDDL) ssSource.push_back("NoDDL=1");
    ssSource.push_back("Color=" + ColorToHexText(Color, 6));
    ssSource.push_back("BkColor=" + ColorToHexText(BkColor, 6));
    if (!ModifiedDateTime.empty()) ssSource.push_back("ModifiedDateTime=" + ModifiedDateTime);
    Save_LPositions(ssSource);
    ssSource.push_back(fmt::format("ZOrder={}", ZOrder));
    if (EffectMode == emGradation) ssSource.push_back("EffectMode=Gradation");
    if (!LPositions().empty()) {
        const TERPagePosition& first = LPositions().front();
        ssSource.push_back("Page=" + EscapeText(first.Name));
        ssSource.push_back(fmt::format("Left={}", RoundHalfEven(first.Position->Left)));
        ssSource.push_back(fmt::format("Top={}", RoundHalfEven(first.Position->Top)));
    }
}

} // namespace kdn2
