// Where a statement's names stand, as the one-line formatter meets its tokens: a keyword written there (a table
// called comment, a column or alias called date, level or value) is a name, and its case is a name's.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace kdn2 {

// Fed the code tokens of one statement after another, left to right (comments are never fed); answers for each word
// whether it stands for a name by where it stands: first in an item of CREATE TABLE's column list, of ALTER TABLE's
// ADD, CHANGE, MODIFY, DROP or RENAME, or of a list of names (INSERT INTO t (..), REFERENCES t (..), PRIMARY KEY
// (..), KEY idx (..), CREATE INDEX .. ON t (..), USING (..), CREATE VIEW v (..)); after a word that names a table or
// another object (FROM, JOIN, TABLE, TRUNCATE, LOCK TABLES, CREATE TABLE .. LIKE, a trigger's ON, RENAME .. TO) and
// after the commas of such a list; as an alias; and as an operand of an expression in a select list, a condition or
// an assignment. Where it cannot tell a name from a keyword, it says name: a keyword left as written reads the same,
// a renamed table, column or alias does not. The words it is handed are views into the text, which must outlive the
// statement.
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
    // An operator (=, ||, ::): an operand follows it, or after :: a type.
    void Operator(std::string_view op);
    // A :, @ or ? that joins the name after it (:p, @v).
    void Joiner();

private:
    // What the next names begin: an item of column definitions, an item of a list of names, a plain name, the name
    // of an index or constraint (after KEY, INDEX or their kin), or what ALTER TABLE .. DROP drops.
    enum class TList { Other, Definitions, Names, IndexName, Dropped };
    // The clause a bracket level is in: where an alias or an operand may be a keyword's word (Select, From: the
    // select list and the tables; Expr: a condition, an assignment, a function's arguments; Cast: CAST(x AS type),
    // whose AS names a type).
    enum class TClause { None, Select, From, Expr, Cast };
    // The last code token: where the word after it stands.
    enum class TLast { Start, Keyword, Operand, Operator, Cast, Open, Comma, Joiner };
    struct TToken {
        std::string_view word; // empty for a quoted name
        bool operand = false;  // a number, a literal or a closed bracket: no name
    };
    struct TFrame {
        TList list;
        std::vector<TToken> outer; // the tokens before the bracket, back when it closes
        TClause clause;            // the clause around the bracket, back when it closes
        bool tableList;
    };

    TList ListAt() const;
    bool IsAlter() const { return m_Frames.empty() && m_AlterTable; }
    TList FrameList() const { return m_Frames.empty() ? TList::Other : m_Frames.back().list; }
    void Push(TToken token);
    bool Last(std::size_t back, std::string_view word) const;
    bool LastIsName(std::size_t back) const;
    void Due(int names, TList list);
    bool Skipped(std::string_view word) const;
    bool StartsConstraint(std::string_view word, const TPeek& peek) const;
    bool TakesName(std::string_view word, const TPeek& peek);
    void AfterKeyword(std::string_view word);
    bool NamesNext(std::string_view word) const;
    bool InNamePlace(std::string_view word, const TPeek& peek) const;
    bool IsOperandPlace(std::string_view word, const TPeek& peek) const;
    void Clause(std::string_view word);

    std::string_view m_FirstWord; // the statement's first word
    int m_Words = 0;              // the statement's words so far
    bool m_AlterTable = false;    // the statement is an ALTER TABLE
    std::vector<TToken> m_Recent;
    std::vector<TFrame> m_Frames;
    TList m_DueList = TList::Other; // what the next names begin
    int m_NamesDue = 0;             // names that follow (two after MySQL's CHANGE old new)
    TLast m_Last = TLast::Start;
    std::string_view m_PrevWord; // the last token, when it is a word that names nothing
    TClause m_Clause = TClause::None;
    bool m_TableList = false; // the commas of this bracket level part names of tables (FROM a, b; DROP TABLE a, b)
};

} // namespace kdn2
