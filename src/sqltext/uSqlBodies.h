// Where a ";" inside a statement ends nothing: the bodies of statements a database reads as part of one statement.
#pragma once

#include <string_view>

namespace kdn2 {

// Which bodies of statements a database reads inside one statement.
struct TSqlBodyRules {
    // CREATE [TEMP | TEMPORARY] TRIGGER ... BEGIN ...; END (SQLite): the ";" after END ends the statement.
    bool TriggerBodies = false;
    // CREATE [OR REPLACE] FUNCTION | PROCEDURE ... BEGIN [ATOMIC] ...; END, CASE ... END inside (PostgreSQL, as psql
    // reads it).
    bool RoutineBodies = false;
    // A compound statement: BEGIN ... END with IF, CASE, LOOP, WHILE, REPEAT and FOR ... END x inside, in CREATE
    // ... PROCEDURE | FUNCTION | TRIGGER | EVENT or standing alone (MySQL, MariaDB).
    bool CompoundBodies = false;
    // A ";" inside parentheses ends nothing: a rule's list of actions, DO INSTEAD (...; ...) (PostgreSQL, as psql
    // reads it).
    bool Parentheses = false;
};

// Follows the words of one statement, in order, to tell whether a ";" met now stands inside a body.
class TSqlBodyFollower {
public:
    explicit TSqlBodyFollower(const TSqlBodyRules& rules) : m_Rules(rules) {}
    // The next token of the statement: a word, ";", another operator, or empty for a quoted text or a bracketed
    // group. Blanks and comments are not handed over.
    void Token(std::string_view token);
    // A ";" met now is part of a body and ends no statement.
    bool InBody() const;
    // The next statement begins.
    void Reset() { *this = TSqlBodyFollower(m_Rules); }

private:
    void TriggerToken(std::string_view token);
    void RoutineToken(std::string_view token);
    void CompoundToken(std::string_view token);

    TSqlBodyRules m_Rules;
    // Where a trigger body stands: the ";" that ends it is the one after "; END".
    enum TTriggerState { tsNone, tsBody, tsAfterSemicolon, tsAfterEnd } m_Trigger = tsNone;
    int m_nTriggerWords = 0; // tokens of the statement read so far for the trigger heading, up to three
    // The first letters of the first four words when they are among CREATE, OR, REPLACE, FUNCTION, PROCEDURE.
    char m_RoutineIds[4] = {};
    int m_nRoutineWords = 0;
    int m_nBeginDepth = 0;
    // The compound statement: its heading read (a routine's CREATE or a BEGIN first), how deep its blocks nest,
    // and an END whose next word tells what it closes.
    int m_nCompoundWords = 0;
    bool m_bBeginFirst = false;
    bool m_bCompound = false;
    int m_nCompoundDepth = 0;
    bool m_bAfterEnd = false;
    int m_nParenDepth = 0;
};

} // namespace kdn2
