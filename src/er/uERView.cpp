// Views of the ER model and the view-column parser.
#include "er/uERView.h"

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

struct TSource {
    std::string Name;
    std::string Content; // an entity's PName, or "*" and a derived table's comma text
};

} // namespace

TERView::TERView(TERDocument* document, std::string_view sEntityPName, std::string_view sEntityLName)
    : TEREntity(document, ViewName(document, sEntityPName), sEntityLName)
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
        a->LName = name;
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

std::string TERView::ParseColumns(std::string_view sql, std::ptrdiff_t nStart, std::ptrdiff_t nEnd,
                                  std::unordered_map<std::string, std::string>* lnames, int depth) const
{
    if (depth > kMaxNesting) return {};
    nEnd = std::min<std::ptrdiff_t>(nEnd, TextLength(sql) + 1);
    TStringList items;
    std::vector<TSource> sources;
    std::string clause, pending, pendingComment, lastColumn;
    bool firstSelect = true, afterLineBreak = false;
    bool expectTable = false; // the next word of the FROM part stands where a table does

    const auto storeComment = [&] {
        if (lnames && !lastColumn.empty() && !pendingComment.empty()) {
            (*lnames)[lastColumn] = pendingComment;
            pendingComment.clear();
        }
    };
    const auto takeColumn = [&] {
        if (!pending.empty() && pending.back() == '*') {
            items.push_back(pending);
            lastColumn.clear();
            return;
        }
        const size_t dot = pending.find_last_of('.');
        const std::string rest(Trim(dot == std::string::npos ? pending : pending.substr(dot + 1)));
        if (!rest.empty() && IsIdentifierText(rest)) {
            items.push_back(rest);
            lastColumn = rest;
            storeComment();
            pendingComment.clear();
            lastColumn = rest;
        } else {
            lastColumn.clear();
        }
    };
    const auto inner = [&](std::ptrdiff_t open, std::ptrdiff_t close) {
        return ParseColumns(sql, open + 1, close - 1, nullptr, depth + 1);
    };

    std::ptrdiff_t p = SkipBlanks(sql, nStart, true);
    while (p < nEnd) {
        const char c = CharAt(sql, p);
        if (c == ' ' || c == '\t') {
            ++p;
        } else if (c == '\r' || c == '\n') {
            lastColumn.clear();
            afterLineBreak = true;
            ++p;
        } else if (c == '/' && CharAt(sql, p + 1) == '*') {
            const std::ptrdiff_t end = SkipBlockComment(sql, p);
            if (!afterLineBreak) {
                const bool closed = end - 4 >= p && CharAt(sql, end - 1) == '/' && CharAt(sql, end - 2) == '*';
                const std::ptrdiff_t bodyEnd = closed ? end - 2 : TextLength(sql) + 1; // 1-based, exclusive
                pendingComment =
                    std::string(sql.substr(static_cast<size_t>(p + 1), static_cast<size_t>(bodyEnd - p - 2)));
            }
            if (pendingComment.find_first_of("\r\n") != std::string::npos)
                pendingComment.clear();
            else
                pendingComment = Trim(pendingComment);
            storeComment();
            lastColumn.clear();
            afterLineBreak = false;
            p = end;
        } else if (c == '-' && CharAt(sql, p + 1) == '-') {
            const std::ptrdiff_t end = SkipLineComment(sql, p);
            if (!afterLineBreak) {
                std::ptrdiff_t textEnd = end;
                while (textEnd > p + 2 && (CharAt(sql, textEnd - 1) == '\r' || CharAt(sql, textEnd - 1) == '\n'))
                    --textEnd;
                pendingComment = Trim(sql.substr(static_cast<size_t>(p + 1), static_cast<size_t>(textEnd - p - 2)));
            }
            storeComment();
            lastColumn.clear();
            afterLineBreak = true;
            p = end;
        } else if (c == ',') {
            if (clause == "SELECT" && !pending.empty()) takeColumn();
            if (clause == "FROM") expectTable = true;
            pending.clear();
            pendingComment.clear();
            afterLineBreak = false;
            ++p;
        } else if (c == '*') {
            if (clause == "SELECT") pending = !pending.empty() && pending.back() == '.' ? pending + "*" : "*";
            pendingComment.clear();
            lastColumn.clear();
            afterLineBreak = false;
            ++p;
        } else if (c == '.') {
            pending += '.';
            pendingComment.clear();
            lastColumn.clear();
            afterLineBreak = false;
            ++p;
        } else if (c == '(') {
            const std::ptrdiff_t tokPos = SkipBlanks(sql, p + 1, true);
            const bool subquery = SameText(GetSqlToken(sql, tokPos, false, false), "SELECT");
            const std::ptrdiff_t end =
                std::min(FindClosingBracket(sql, p, false, true, false, false), TextLength(sql) + 1);
            if (subquery && clause.empty()) return inner(p, end);
            if (subquery && (clause == "FROM" || clause == "WITH")) {
                // A derived table: its name is the word after the closing parenthesis.
                std::ptrdiff_t q = SkipBlanks(sql, end, true);
                std::string name(GetSqlToken(sql, q, false, false));
                if (SameText(name, "AS")) name = GetSqlToken(sql, SkipBlanks(sql, q + 2, true), false, false);
                if (IsEnclosed(name)) name = name.substr(1, name.size() - 2);
                sources.push_back({name, "*" + inner(p, end)});
            }
            // A scalar subquery in the select list is an expression, not a table.
            pending.clear();
            pendingComment.clear();
            lastColumn.clear();
            afterLineBreak = false;
            expectTable = false;
            p = end;
        } else if (c == '{') {
            p = FindClosingBracket(sql, p, false, true, false, false);
            pending.clear();
            pendingComment.clear();
            lastColumn.clear();
            afterLineBreak = false;
        } else {
            std::string token(GetSqlToken(sql, p, false, false));
            std::ptrdiff_t next = p + static_cast<std::ptrdiff_t>(token.size());
            const bool enclosed = IsEnclosed(token);
            if (enclosed) token = token.substr(1, token.size() - 2);
            if (SameText(pending, "AS") && token.size() >= 2 && token.front() == '\'' && token.back() == '\'')
                token = token.substr(1, token.size() - 2);
            if (!pending.empty() && pending.back() == '.') token = pending + token;
            // A quoted or bracketed word is a name, never a keyword: [order] is a column.
            const std::string word = enclosed ? std::string() : UpperCase(token);
            if (word == "AS" && clause == "WITH") {
                const std::ptrdiff_t q = SkipBlanksAndComments(sql, next);
                if (q < nEnd && CharAt(sql, q) == '(') {
                    const std::ptrdiff_t end = FindClosingBracket(sql, q, false, true, false, false);
                    sources.push_back({pending, "*" + inner(q, end)});
                    next = end;
                }
            } else if (word == "WITH") {
                clause = "WITH";
            } else if (word == "SELECT") {
                if (!firstSelect) break;
                firstSelect = false;
                clause = "SELECT";
            } else if (word == "FROM") {
                if (clause == "SELECT" && !pending.empty()) takeColumn();
                clause = "FROM";
                expectTable = true;
            } else if (word == "WHERE" || word == "GROUP" || word == "HAVING" || word == "ORDER" || word == "UNION" ||
                       word == "INTERSECT" || word == "EXCEPT" || word == "MINUS") {
                break;
            } else if (word == "JOIN") {
                if (clause == "FROM") expectTable = true;
            } else if (clause == "FROM" && expectTable) {
                expectTable = false;
                if (const TEREntity* entity = m_Document ? m_Document->SearchEntity(token) : nullptr) {
                    std::string name = entity->PName();
                    std::ptrdiff_t q = SkipBlanks(sql, next, true);
                    std::string candidate(GetSqlToken(sql, q, false, false));
                    if (SameText(candidate, "AS")) {
                        // "EMP as e": the alias follows the AS.
                        q = SkipBlanks(sql, q + 2, true);
                        candidate = GetSqlToken(sql, q, false, false);
                    }
                    if (IsEnclosed(candidate)) {
                        if (candidate.size() > 2) name = candidate.substr(1, candidate.size() - 2);
                    } else if (AliasQualifies(candidate)) {
                        name = candidate;
                    }
                    sources.push_back({name, entity->PName()});
                }
            }
            p = next;
            pending = token;
            pendingComment.clear();
            lastColumn.clear();
            afterLineBreak = false;
        }
    }

    std::string result;
    bool firstItem = true;
    for (std::string& item : items) {
        if (!item.empty() && item.back() == '*') {
            std::string qualifier;
            if (item.size() >= 2 && item[item.size() - 2] == '.') qualifier = Trim(item.substr(0, item.size() - 2));
            TStringList parts;
            for (const TSource& s : sources) {
                if ((!qualifier.empty() && !SameText(qualifier, s.Name)) || s.Content.empty()) continue;
                if (s.Content[0] == '*') {
                    parts.push_back(s.Content.substr(1));
                } else if (const TEREntity* e = m_Document ? m_Document->SearchEntity(s.Content) : nullptr) {
                    TStringList names;
                    for (const auto& a : e->Attributes()) names.push_back(a->PName);
                    parts.push_back(JoinCommaText(names, false));
                }
            }
            item.clear();
            for (const std::string& part : parts) {
                if (part.empty()) continue;
                item += (item.empty() ? "" : ",") + part;
            }
        }
        // A star that found no source contributes no empty-named column.
        if (item.empty()) continue;
        result += (firstItem ? "" : ",") + item;
        firstItem = false;
    }
    return result;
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
                ERStrToInt(value);
            else if (key == "LNAMEBYCOMMENT")
                LNameByComment = ERStrToInt(value) != 0;
            else if (key == "MATERIALIZEDVIEW")
                MaterializedView = ERStrToInt(value) != 0;
            else if (key == "NODDL")
                NoDDL = ERStrToInt(value) != 0;
            else if (key == "COLOR")
                Color = ERStrToInt(value);
            else if (key == "BKCOLOR")
                BkColor = ERStrToInt(value);
            else if (key == "ZORDER")
                ZOrder = ERStrToInt(value);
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
