// Routines the dialects share during recognition and session set-up.
#include "dialects/uDialectSupport.h"

#include <ctime>
#include <exception>
#include <fmt/format.h>

#include "base/uSysUtils.h"
#include "connection/uInternalDBConnect.h"
#include "connection/uKdExConnection.h"
#include "connection/uProviderUniDAC.h"
#include "dbaccess/uDbAccess.h"
#include "platform/uPlatform.h"

namespace kdn2 {

namespace {

// The length of a UTF-8 sequence is read from its lead byte. A continuation byte or an invalid
// lead counts as 1, so FirstChar returns at least one byte for any non-empty text.
size_t SequenceLength(unsigned char lead)
{
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

// Only ASCII letters pass, so a non-ASCII letter makes IsIdentifierName false.
bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

} // namespace

std::string TimeZoneAbbreviation(long nOffsetSeconds)
{
    if (nOffsetSeconds == 0) return "GMT";
    const char sign = nOffsetSeconds > 0 ? '+' : '-';
    // Example: -19800 seconds is 330 minutes, which gives "GMT-05" and then ":30", so "GMT-05:30".
    // 32400 gives "GMT+09" with no minutes part.
    const long minutes = (nOffsetSeconds < 0 ? -nOffsetSeconds : nOffsetSeconds) / 60;
    std::string text = fmt::format("GMT{}{:02}", sign, minutes / 60);
    if (minutes % 60 != 0) text += fmt::format(":{:02}", minutes % 60);
    return text;
}

std::string LocalTimeZoneAbbreviation() { return TimeZoneAbbreviation(LocalOffsetMinutes() * 60L); }

int LocalOffsetMinutes()
{
    // tzset rereads the zone setting so that a change made during the run is seen. tm_gmtoff is in
    // seconds east, and the division truncates toward zero.
    tzset();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return static_cast<int>(local.tm_gmtoff / 60);
}

bool IsSystemCodePage932()
{
    // Upper-casing makes the match case-insensitive, but a name must match whole, so a charset
    // such as "SHIFT_JISX0213" is not counted.
    const std::string charset = UpperCase(platform::GetLocaleCharset());
    for (std::string_view name : {"SHIFT_JIS", "SHIFT-JIS", "SJIS", "CP932", "WINDOWS-31J", "MS_KANJI"})
        if (charset == name) return true;
    return false;
}

std::string InternalProviderName(const TKdExConnection& connection)
{
    // A UniDAC provider without a UniConnection falls through to the connection string.
    if (const auto* uni = dynamic_cast<const TKdUniDACConnectionProvider*>(connection.ConnectionProvider()))
        if (uni->UniConnection()) return uni->UniConnection()->ProviderName();
    const TStringList entries = ConnectionStringToList(connection.ConnectionString());
    // A DBType of Redshift wins over any ProviderName entry in the same string.
    if (SameText(ConnectionValue(entries, "DBType"), "Redshift")) return "Redshift";
    return ConnectionValue(entries, "ProviderName");
}

std::string FirstChar(std::string_view text)
{
    if (text.empty()) return {};
    return std::string(text.substr(0, SequenceLength(static_cast<unsigned char>(text[0]))));
}

std::string LastChar(std::string_view text)
{
    if (text.empty()) return {};
    // The loop steps back over at most three continuation bytes. A run of stray continuation bytes
    // therefore yields at most four bytes, not the whole tail.
    size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && text.size() - start < 4) --start;
    return std::string(text.substr(start));
}

bool IsIdentifierName(std::string_view text)
{
    // The first character may not be a digit, "$" or "#"; those are allowed only after it.
    if (text.empty() || !(IsAsciiLetter(text[0]) || text[0] == '_')) return false;
    for (char c : text)
        if (!(IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '$' || c == '#')) return false;
    return true;
}

bool CatalogGap(TKdExConnection& connection, const EDbError& e, const std::string& sFact)
{
    return connection.IsCatalogGap(e, sFact);
}

bool OdbcCatalogGap(TKdExConnection& connection, const EDbError& e, const std::string& sFact)
{
    // An error of kind Other is not a gap: returning false leaves the caller to rethrow it.
    if (OdbcErrorKind(connection, e) == TDbErrorKind::Other) return false;
    connection.Log().WriteWarn(sFact + " not read: " + e.what());
    return true;
}

TDbErrorKind KindOfNumber(int nNativeCode, std::span<const std::pair<int, TDbErrorKind>> numbers)
{
    // The first matching entry wins, so a number listed twice takes its earlier kind.
    for (const auto& [number, kind] : numbers)
        if (number == nNativeCode) return kind;
    return TDbErrorKind::Other;
}

TDbErrorKind OdbcErrorKind(TKdExConnection& connection, const EDbError& e) { return connection.ErrorKind(e); }

bool IsRefusedProbe(TKdExConnection& connection, const EDbError& e, const std::string& sSql)
{
    // A server of another kind or an older one refuses the text with its parser (a syntax error) or its catalogue (no
    // such object, privilege or feature), and that refusal is the answer. A lost connection, a time-out or a cancel
    // says nothing of the server's kind.
    if (connection.ErrorKind(e) == TDbErrorKind::Other && !e.IsSyntaxError()) return false;
    // Refusals are expected during recognition, so they go to the debug log, not the warning log.
    connection.Log().WriteDebug("Refused: " + sSql + ": " + e.what());
    return true;
}

bool TryExecuteSQL(TKdExConnection& connection, const std::string& sSql)
{
    try {
        connection.ExecuteSQL(sSql);
        return true;
    } catch (const EDbError& e) {
        // The bare throw rethrows the original EDbError with its own type and message.
        if (!IsRefusedProbe(connection, e, sSql)) throw;
        return false;
    }
}

bool TryQuery1(TKdExConnection& connection, const std::string& sSql, std::string* answer)
{
    try {
        std::string text = connection.Query1(sSql);
        // On a refusal, answer is left untouched. A null answer only tests whether the query runs.
        if (answer) *answer = std::move(text);
        return true;
    } catch (const EDbError& e) {
        if (!IsRefusedProbe(connection, e, sSql)) throw;
        return false;
    }
}

} // namespace kdn2
