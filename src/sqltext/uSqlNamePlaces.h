// Where a statement's column lists stand, as the one-line formatter meets its tokens: a keyword written there
// (a column called date, level or comment) is a name, and its case is a name's.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace kdn2 {

// Fed the tokens of one statement after another, left to right; answers for each word whether it names a column,
// an index or a constraint by where it stands: first in an item of CREATE TABLE's column list, of ALTER TABLE's ADD,
// CHANGE, MODIFY, DROP or RENAME, or of a list of names (INSERT INTO t (..), REFERENCES t (..), PRIMARY KEY (..),
// KEY idx (..), CREATE INDEX .. ON t (..), USING (..), CREATE VIEW v (..)). Where it cannot tell a name from a
// keyword, it says name: a keyword left as written reads the same, a renamed column does not. The words it is handed
// are views into the text, which must outlive the statement.
class TSqlNamePlaces {
public:
    // The n-th token after the word (1: the next one), past blanks and comments; empty past the end.
    using TPeek = std::function<std::string_view(int n)>;

    // A statement begins.
    void Reset();
    // The word tok: true when it stands for a name. Numbers are words here too.
    bool Word(std::string_view tok, const TPeek& peek);
    // A quoted text: a name ("x", `x`, [x]) or a literal ('x').
    void Quoted(bool literal);
    // The dot of a qualified name: the part after it stands for the whole name.
    void Dot();
    void Open();
    void Close();
    void Comma();

private:
    // What the next names begin: an item of column definitions, an item of a list of names, a plain name, the name
    // of an index or constraint (after KEY, INDEX or their kin), or what ALTER TABLE .. DROP drops.
    enum class TList { Other, Definitions, Names, IndexName, Dropped };
    struct TToken {
        std::string_view word; // empty for a quoted name
        bool operand = false;  // a number, a literal or a closed bracket: no name
    };
    struct TFrame {
        TList list;
        std::vector<TToken> outer; // the tokens before the bracket, back when it closes
    };

    TList ListAt() const;
    bool IsAlter() const { return m_Frames.empty() && m_AlterTable; }
    void Push(TToken token);
    bool Last(std::size_t back, std::string_view word) const;
    bool LastIsName(std::size_t back) const;
    void Due(int names, TList list);
    bool Skipped(std::string_view word) const;
    bool StartsConstraint(std::string_view word, const TPeek& peek) const;
    bool TakesName(std::string_view word, const TPeek& peek);
    void AfterKeyword(std::string_view word);

    std::string_view m_FirstWord; // the statement's first word
    int m_Words = 0;              // the statement's words so far
    bool m_AlterTable = false;    // the statement is an ALTER TABLE
    std::vector<TToken> m_Recent;
    std::vector<TFrame> m_Frames;
    TList m_DueList = TList::Other; // what the next names begin
    int m_NamesDue = 0;             // names that follow (two after MySQL's CHANGE old new)
};

} // namespace kdn2
