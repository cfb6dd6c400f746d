// Where a statement's column lists stand: which words the one-line formatter writes in the case of names.
#include "sqltext/uSqlNamePlaces.h"

#include <algorithm>
#include <initializer_list>

#include "base/uSysUtils.h"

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

} // namespace

void TSqlNamePlaces::Reset()
{
    m_FirstWord = {};
    m_Words = 0;
    m_AlterTable = false;
    m_Recent.clear();
    m_Frames.clear();
    Due(0, TList::Other);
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
    Push({tok, number});
    if (!name) AfterKeyword(tok);
    return name;
}

void TSqlNamePlaces::Quoted(bool literal)
{
    Push({{}, literal});
    if (m_NamesDue > 0) m_NamesDue = literal ? 0 : m_NamesDue - 1;
}

void TSqlNamePlaces::Dot()
{
    if (!m_Recent.empty()) m_Recent.pop_back();
}

void TSqlNamePlaces::Open()
{
    const TList list = ListAt();
    m_Frames.push_back({list, std::move(m_Recent)});
    m_Recent.clear();
    Due(list == TList::Other ? 0 : 1, list);
}

void TSqlNamePlaces::Close()
{
    Due(0, TList::Other);
    if (m_Frames.empty()) {
        m_Recent.clear();
    } else {
        m_Recent = std::move(m_Frames.back().outer);
        m_Frames.pop_back();
    }
    Push({")", true});
}

void TSqlNamePlaces::Comma()
{
    m_Recent.clear();
    const TList list = m_Frames.empty() ? TList::Other : m_Frames.back().list;
    Due(list == TList::Other ? 0 : 1, list);
}

} // namespace kdn2
