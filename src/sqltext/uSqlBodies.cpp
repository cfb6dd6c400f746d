// Where a ";" inside a statement ends nothing.
#include "sqltext/uSqlBodies.h"

#include <algorithm>
#include <initializer_list>
#include <string>

namespace kdn2 {

namespace {

bool IsWordStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

std::string Lower(std::string_view word)
{
    std::string lower(word);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

bool OneOf(std::string_view word, std::initializer_list<std::string_view> words)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

} // namespace

void TSqlBodyFollower::Token(std::string_view token)
{
    if (m_Rules.TriggerBodies) TriggerToken(token);
    if (m_Rules.RoutineBodies) RoutineToken(token);
    if (m_Rules.CompoundBodies) CompoundToken(token);
    if (m_Rules.Parentheses && token == "(") ++m_nParenDepth;
    if (m_Rules.Parentheses && token == ")" && m_nParenDepth > 0) --m_nParenDepth;
}

bool TSqlBodyFollower::InBody() const
{
    if (m_Trigger == tsBody || m_Trigger == tsAfterSemicolon) return true;
    if (m_nBeginDepth > 0 || m_nParenDepth > 0) return true;
    // An END waiting for its next word closes a block when that word is the ";".
    return m_nCompoundDepth - (m_bAfterEnd ? 1 : 0) > 0;
}

// Follows CREATE [TEMP | TEMPORARY] TRIGGER to the "; END ;" that ends its body, as SQLite reads a statement's end.
void TSqlBodyFollower::TriggerToken(std::string_view token)
{
    if (m_Trigger == tsNone) {
        if (m_nTriggerWords >= 3) return;
        ++m_nTriggerWords;
        const std::string lower = Lower(token);
        if (m_nTriggerWords == 1) {
            if (lower != "create") m_nTriggerWords = 3;
            return;
        }
        if (m_nTriggerWords == 2 && (lower == "temp" || lower == "temporary")) return;
        if (lower == "trigger")
            m_Trigger = tsBody;
        else
            m_nTriggerWords = 3;
        return;
    }
    if (token == ";")
        m_Trigger = m_Trigger == tsAfterEnd ? tsNone : tsAfterSemicolon;
    else if (m_Trigger == tsAfterSemicolon && Lower(token) == "end")
        m_Trigger = tsAfterEnd;
    else
        m_Trigger = tsBody;
}

// psql's reading of a routine's body: in CREATE [OR REPLACE] FUNCTION or PROCEDURE, BEGIN ... END (with CASE ...
// END inside) holds statements.
void TSqlBodyFollower::RoutineToken(std::string_view token)
{
    if (token.empty() || !IsWordStart(token.front())) return;
    const std::string lower = Lower(token);
    if (m_nRoutineWords < 4) {
        if (OneOf(lower, {"create", "function", "procedure", "or", "replace"}))
            m_RoutineIds[m_nRoutineWords] = lower.front();
        ++m_nRoutineWords;
    }
    const char* id = m_RoutineIds;
    const bool routine = id[0] == 'c' && (id[1] == 'f' || id[1] == 'p' ||
                                          (id[1] == 'o' && id[2] == 'r' && (id[3] == 'f' || id[3] == 'p')));
    if (!routine) return;
    if (lower == "begin")
        ++m_nBeginDepth;
    else if (lower == "case" && m_nBeginDepth >= 1)
        ++m_nBeginDepth;
    else if (lower == "end" && m_nBeginDepth > 0)
        --m_nBeginDepth;
}

// MySQL's compound statement. Only BEGIN and CASE are counted: IF, REPEAT and FOR are also functions or clauses,
// and the END of each such block is told by the word after it (END IF, END LOOP ...), which closes nothing counted.
void TSqlBodyFollower::CompoundToken(std::string_view token)
{
    const bool word = !token.empty() && IsWordStart(token.front());
    const std::string lower = word ? Lower(token) : std::string();
    if (!m_bCompound) {
        // The heading: CREATE [OR REPLACE] [DEFINER = ...] [AGGREGATE] PROCEDURE | FUNCTION | TRIGGER | EVENT, or
        // BEGIN NOT ATOMIC; a few tokens decide.
        if (m_nCompoundWords >= 12) return;
        const int at = m_nCompoundWords++;
        if (at == 0) {
            m_bBeginFirst = lower == "begin";
            if (!m_bBeginFirst && lower != "create") m_nCompoundWords = 12;
            return;
        }
        if (m_bBeginFirst) {
            // BEGIN alone (or BEGIN WORK) starts a transaction.
            m_bCompound = lower == "not";
            m_nCompoundDepth = m_bCompound ? 1 : 0;
            m_nCompoundWords = 12;
            return;
        }
        if (token == "(" || OneOf(lower, {"table", "view", "index", "database", "schema", "user", "role"}))
            m_nCompoundWords = 12;
        else
            m_bCompound = OneOf(lower, {"procedure", "function", "trigger", "event"});
        return;
    }
    if (m_bAfterEnd) {
        m_bAfterEnd = false;
        if (OneOf(lower, {"if", "loop", "while", "repeat", "for"})) return;
        if (m_nCompoundDepth > 0) --m_nCompoundDepth;
        if (lower == "case") return;
    }
    if (lower == "begin" || (lower == "case" && m_nCompoundDepth >= 1))
        ++m_nCompoundDepth;
    else if (lower == "end" && m_nCompoundDepth > 0)
        m_bAfterEnd = true;
}

} // namespace kdn2
