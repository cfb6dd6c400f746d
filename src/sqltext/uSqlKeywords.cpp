// Reserved words and SQL text searches (placeholder bodies; the searches follow).
#include "sqltext/uSqlKeywords.h"

namespace kdn2 {

const TStringList& SqlReservedWords()
{
    static const TStringList words;
    return words;
}
bool IsSqlReservedWord(std::string_view) noexcept { return false; }
bool ListContainsText(std::string_view, const TStringList&) noexcept { return false; }
bool SortedListContainsText(std::string_view, const TStringList&) noexcept { return false; }
std::ptrdiff_t SortedListIndexOfText(std::string_view, const TStringList&) noexcept { return -1; }
TTextPos FindSqlKeyword(std::string_view, std::string_view, bool, bool) { return 0; }
bool SqlContainsWord(std::string_view, std::string_view, bool) { return false; }
void ReadColumnCaptions(std::string_view, TTextPos, TTextPos, TStringList*, bool) {}
std::string ListValue(const TStringList&, std::string_view) { return {}; }

} // namespace kdn2
