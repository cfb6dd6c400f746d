// How a MariaDB script's session is followed: the settings asked of the server before and after each statement (the
// zone, the client's character sets, sql_mode), the script's own character set shown to its statements and set back
// where the program's text would be read otherwise, and text the server stored as "?".
#include "dialects/uDBVendorOp_MySQLScript.h"

#include <cctype>
#include <ctime>
#include <utility>

#include <fmt/format.h>

#include "base/uConvert.h"
#include "base/uTextUtils.h"
#include "base/uTimeZone.h"
#include "connection/uKdExConnection.h"
#include "dbaccess/uDataSet.h"
#include "dialects/uDBVendorOp_MySQL.h"
#include "dialects/uDBVendorOp_MySQLRows.h"

namespace kdn2 {

using namespace mysqlrows;

namespace {

// The session settings a script's statement may change that the program follows, in one row: the zone, the
// character sets of the text that goes between the program and the server (the one string literals are read in,
// character_set_connection, and its collation are the script's to choose, as under the client), and sql_mode.
constexpr const char* kScriptSettingsQuery =
    "select @@session.time_zone, @@character_set_client, ifnull(@@character_set_results, ''), @@session.sql_mode";

// A character set's or collation's name as the server gave it, for a SET the program writes; NULL for none.
std::string CharsetValue(std::string_view name)
{
    if (name.empty()) return "NULL";
    for (const char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            throw Exception(fmt::format("The server named a character set \"{}\" the program cannot set back.", name));
    return "'" + std::string(name) + "'";
}

// Whether a sql_mode value (a comma list) holds mode.
bool HoldsMode(std::string_view modes, std::string_view mode)
{
    for (size_t at = 0; at <= modes.size();) {
        const size_t comma = std::min(modes.find(',', at), modes.size());
        if (SameText(modes.substr(at, comma - at), mode)) return true;
        at = comma + 1;
    }
    return false;
}

} // namespace

TMySqlScriptSettings TDBVendorOp_MySQL::ScriptSettings(TKdExConnection& connection)
{
    // Asked of the server after each statement of a script, on every road: its session tracking leaves out a
    // change written "SET @@sql_mode = ...", which the server makes all the same.
    // Sent as its text: prepared, it would cost the server a prepared statement, and two round trips, each time.
    const std::unique_ptr<TDataSet> ds = connection.CreateResultSet_MetaAsText(kScriptSettingsQuery);
    TMySqlScriptSettings now;
    if (ds->Eof() || ds->FieldCount() < 4) throw Exception("The server's session settings could not be read.");
    now.TimeZone = DecodeFieldText(ds->Fields(0));
    now.Client = DecodeFieldText(ds->Fields(1));
    now.Results = DecodeFieldText(ds->Fields(2));
    now.SqlMode = DecodeFieldText(ds->Fields(3));
    return now;
}

void TDBVendorOp_MySQL::TakeSqlMode(TKdExConnection& connection, const std::string& sModes)
{
    m_bNoBackslashEscapes = HoldsMode(sModes, "NO_BACKSLASH_ESCAPES");
    m_bStrict = HoldsMode(sModes, "STRICT_TRANS_TABLES") || HoldsMode(sModes, "STRICT_ALL_TABLES");
    connection.SetSessionBackslashes(!m_bNoBackslashEscapes, false);
}

std::optional<TWallClockZone> TDBVendorOp_MySQL::InstantZoneOf(const std::string& sZone) const
{
    if (const std::optional<int> minutes = MySqlZoneOffsetMinutes(sZone)) return TWallClockZone::Fixed(*minutes);
    // The machine's own zone by name reads as the program reads it; another name's rules the program does not hold.
    if (m_ZoneByValue.empty() && sZone == MachineZoneName().value_or(std::string())) return TWallClockZone::Machine();
    return std::nullopt;
}

void TDBVendorOp_MySQL::ScriptStarts(TKdExConnection& connection)
{
    if (!m_ZoneByValue.empty() && !m_bZoneByValueTold) {
        const std::time_t now = std::time(nullptr);
        const std::time_t later = now + 183 * 86400;
        std::tm a{}, b{};
        if (localtime_r(&now, &a) && localtime_r(&later, &b) && (a.tm_gmtoff != 0 || b.tm_gmtoff != 0)) {
            m_bZoneByValueTold = true;
            connection.Log().WriteWarn(fmt::format(
                "The MariaDB server's time-zone tables do not hold this machine's zone ({}): the script's session "
                "runs at UTC (+00:00), at which the server reads the script's date-time literals and gives NOW(); "
                "TIMESTAMP values are written with the offset of each instant. Load the tables "
                "(mariadb-tzinfo-to-sql) for the session to run in the zone.",
                m_ZoneByValue));
        }
    }
    // The values the session starts the script with.
    m_ScriptSettings = ScriptSettings(connection);
    TakeSqlMode(connection, m_ScriptSettings.SqlMode);
}

void TDBVendorOp_MySQL::ScriptCodesStored(TKdExConnection& connection, const TEncoding& reading)
{
    // A strict session refuses such text itself; a session that is not stores "?" and says so only in a warning.
    if (m_bStrict) return;
    auto ds = connection.CreateResultSet_Meta("show warnings");
    for (; !ds->Eof(); ds->Next()) {
        const std::string code = FieldText(*ds, "Code");
        // 1366: "Incorrect string value" for a column; 1300: "Invalid ... character string".
        if (code != "1366" && code != "1300") continue;
        throw EDbError("MySQL",
                       fmt::format("The server stored text of the statement as \"?\" where the column's character set "
                                   "lacks the character the program read from the script's {} and sent ({}). The "
                                   "statement ran; the rest of the script was not run. Declare the script's own "
                                   "character set (SET NAMES), for its codes to arrive as they are, or run the session "
                                   "strict.",
                                   reading.MessageName(), FieldText(*ds, "Message")),
                       StrToInt(code), "HY000");
    }
}

void TDBVendorOp_MySQL::ScriptStatementStarts(TKdExConnection& connection, std::string_view sSql)
{
    // MariaDB's greek, hebrew, koi8u, cp866 and big5 read a few codes otherwise than the published tables the
    // program reads by: such text would be stored as other characters, or as "?", than the script's own client
    // stores. It is refused before anything of it is sent. (sjis and ujis, which read 0x815F and 0xA1C0 as "\"
    // where code page 932 has "＼", are read by the server's own table: ScriptServerSet.)
    struct TUnmatchedSet {
        const char* Name;
        const char* Example;
    };
    static constexpr TUnmatchedSet kUnmatched[] = {
        {"greek", "its 0xA1 is U+02BD, not U+2018"},  {"hebrew", "its 0xAF is U+203E, not U+00AF"},
        {"koi8u", "its 0x95 is U+2022, not U+2219"},  {"cp866", "its 0xFC is U+207F, not U+2116"},
        {"big5", "its 0xA1C2 is U+203E, not U+00AF"},
    };
    if (!IsAsciiText(sSql))
        for (const TUnmatchedSet& set : kUnmatched)
            if (SameText(m_sScriptCharset, set.Name))
                throw EDbError("MySQL", fmt::format("The script set the client's character set to {}, whose text "
                                                    "beyond ASCII the program does not read as the server does ({}): "
                                                    "load it with the server's own client, or write it in cp932 or "
                                                    "utf8mb4.",
                                                    m_sScriptCharset, set.Example));
    // The statement sees the character set the script set, as under its own client: a value it saves is the
    // script's, and one it sets is seen as a change. Its text is ASCII, which reads the same in any of them.
    if (m_sScriptCharset.empty() || m_sScriptCharset == m_ScriptSettings.Client || !IsAsciiText(sSql)) return;
    connection.ExecuteSQL("SET character_set_client = " + CharsetValue(m_sScriptCharset));
    m_sProgramClient = m_ScriptSettings.Client;
    m_bScriptCharsetShown = true;
}

std::string TDBVendorOp_MySQL::ScriptStatementEnded(TKdExConnection& connection, std::string_view /*sSql*/)
{
    // What the statement changed, as the server has it after it (a procedure's SET too), never read from its text.
    const TMySqlScriptSettings now = ScriptSettings(connection);
    const TMySqlScriptSettings was = std::exchange(m_ScriptSettings, now);
    if (now.TimeZone != was.TimeZone) connection.SetInstantZone(InstantZoneOf(now.TimeZone));
    if (now.SqlMode != was.SqlMode) TakeSqlMode(connection, now.SqlMode);
    const bool shown = std::exchange(m_bScriptCharsetShown, false);
    // Before a statement shown the script's set, the session was at the program's.
    const std::string wasClient = shown ? m_sProgramClient : was.Client;
    if (now.Client == wasClient && now.Results == was.Results) {
        if (shown) m_sScriptCharset = now.Client;
        return {};
    }
    m_sScriptCharset = now.Client;
    // The program sends the script's text, and reads the rows, in the session's character sets: a script's own
    // choice would make the server read that text as another one.
    // utf8mb3 reads the program's UTF-8 as utf8mb4 does (a dump sets it around each view it creates, for the view
    // to keep): only another encoding of the text is set back.
    const auto utf8 = [](const std::string& name) { return StartsText("utf8", name); };
    if (utf8(now.Client) && utf8(now.Results)) return {};
    connection.ExecuteSQL(fmt::format("SET character_set_client = {}, character_set_results = {}",
                                      CharsetValue(wasClient), CharsetValue(was.Results)));
    m_ScriptSettings.Client = wasClient;
    m_ScriptSettings.Results = was.Results;
    // Said once for each character set: a dump sets its own again after each table it creates.
    if (!m_SetBackNamed.insert(now.Client).second) return {};
    return fmt::format("set the client's character set to {}; it was set back to {}, the one the program sends "
                       "the script's text in",
                       now.Client, wasClient);
}

bool TDBVendorOp_MySQL::ScriptDeclaresUtf8() const { return StartsText("utf8", m_sScriptCharset); }

} // namespace kdn2
