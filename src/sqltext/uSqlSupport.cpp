// SQL text scanning (placeholder bodies; the scanners follow).
#include "sqltext/uSqlSupport.h"

#include "base/uSysUtils.h"

namespace kdn2 {

TTextPos Utf8CharLength(std::string_view s, TTextPos pos) noexcept { return (pos >= 1 && pos <= TextLength(s)) ? 1 : 0; }
TTextPos Utf16Length(std::string_view s) noexcept { return TextLength(s); }
TTextPos Utf16Position(std::string_view, TTextPos pos) noexcept { return pos; }
int CharWidth(char32_t) noexcept { return 1; }
TTextPos TWidthSupport::Width(std::string_view sStr) const { return TextLength(sStr); }
const TWidthSupport& DefaultWidthSupport()
{
    static const TWidthSupport instance;
    return instance;
}
TTextPos SkipBlanks(std::string_view, TTextPos pos, bool) { return pos; }
TTextPos SkipLineComment(std::string_view s, TTextPos) { return TextLength(s) + 1; }
TTextPos SkipBlockComment(std::string_view s, TTextPos) { return TextLength(s) + 1; }
TTextPos SkipBlanksAndComments(std::string_view, TTextPos pos) { return pos; }
TTextPos SkipQuotedText(std::string_view s, TTextPos, bool) { return TextLength(s) + 1; }
TTextPos FindClosingBracket(std::string_view s, TTextPos, bool, bool, bool, bool) { return TextLength(s) + 1; }
std::string_view GetSqlToken(std::string_view s, TTextPos pos, bool, bool)
{
    return (pos >= 1 && pos <= TextLength(s)) ? s.substr(static_cast<std::size_t>(pos - 1), 1) : std::string_view();
}
bool IsAsciiIdentifier(std::string_view) noexcept { return false; }
bool IsIdentifierText(std::string_view) noexcept { return false; }
std::string DoubleSingleQuotes(std::string_view s) { return std::string(s); }

} // namespace kdn2
