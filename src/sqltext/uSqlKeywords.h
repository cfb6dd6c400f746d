// SQL reserved words and the searches over SQL text that consult them or look for words at the top level.
#pragma once

#include <string_view>

#include "base/uSysUtils.h"
#include "sqltext/uSqlSupport.h"

namespace kdn2 {

// The 326 reserved words, upper case, sorted ignoring ASCII case; process-wide, never to be changed.
const TStringList& SqlReservedWords();

// True when word is a reserved word, ignoring ASCII case (a binary search, no allocation).
bool IsSqlReservedWord(std::string_view word) noexcept;

// True when some item of list equals text, ignoring ASCII case.
bool ListContainsText(std::string_view text, const TStringList& list) noexcept;

// True when the binary search over the case-insensitively sorted list finds text.
bool SortedListContainsText(std::string_view text, const TStringList& list) noexcept;

// Index of text found by the binary search over the case-insensitively sorted list, or -1.
std::ptrdiff_t SortedListIndexOfText(std::string_view text, const TStringList& list) noexcept;

// Position where keyword begins as a token at the top level (outside quotes, comments, brackets, braces and, unless
// insideParentheses, parentheses), ignoring ASCII case; 0 when absent.
TTextPos FindSqlKeyword(std::string_view sql, std::string_view keyword, bool insideParentheses, bool backSlashEscape);

// True when word occurs as a token outside quoted texts, comments and bracketed groups, ignoring ASCII case.
bool SqlContainsWord(std::string_view sql, std::string_view word, bool backSlashEscape);

// Collects captions written as comments beside the columns of a select list, from startPos through endPos, into
// list as name=caption items (a later caption for a name replaces the earlier); list may be null.
void ReadColumnCaptions(std::string_view sql, TTextPos startPos, TTextPos endPos, TStringList* list,
                        bool backSlashEscape);

// The value of the item "name=value" whose name equals name ignoring ASCII case; empty when there is none.
std::string ListValue(const TStringList& list, std::string_view name);

} // namespace kdn2
