// The multi-line layout's last pass: the AS of top-level select lists and trailing line comments moved to their
// columns, literals and comments copied untouched.
#pragma once

#include <string>
#include <string_view>

#include "sqltext/uSqlFormatSupport.h"

namespace kdn2::sqlformat {

// The blanks that carry a line comment to column on a line width columns wide whose last character is last ('\0'
// for an empty line). A minus is never glued to the comment, where "---" would read otherwise.
std::string CommentPadding(TTextPos column, TTextPos width, char last);

// text with the AS of each top-level select list at aliasColumn and every line comment at commentColumn. Every line
// keeps the break that ended it, so literals running over several lines keep theirs.
std::string AlignAliasAndCommentColumns(string_view text, int aliasColumn, int commentColumn, bool backSlashEscape,
                                        const TWidthSupport& width);

} // namespace kdn2::sqlformat
