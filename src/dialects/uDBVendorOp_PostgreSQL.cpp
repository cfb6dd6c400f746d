// PostgreSQL recognition and session set-up, and the serial columns of a table whose rows came back.
#include "dialects/uDBVendorOp_PostgreSQL.h"

#include "platform/uGccRestrict.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/uConvert.h"
#include "base/uOption.h"
#include "base/uTextUtils.h"
#include "base/uTimeZone.h"
#include "batch/uKdExBatchExecute.h"
#include "connection/uKdExConnection.h"
#include "dbaccess/uDataSet.h"
#include "dialects/uDBVendorOp_PostgreSQLRows.h"
#include "dialects/uDialectSupport.h"
#include "sqltext/uSqlSupport.h"

namespace kdn2 {

namespace {

// The text of the first SQL string literal in text, its doubled quotes made single; empty when there is none.
std::string FirstStringLiteral(std::string_view text)
{
    const size_t open = text.find('\'');
    if (open == std::string_view::npos) return {};
    std::string out;
    for (size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '\'') {
            if (i + 1 < text.size() && text[i + 1] == '\'') {
                out += '\'';
                ++i;
                continue;
            }
            return out;
        }
        out += text[i];
    }
    return {};
}

} // namespace

const char* const kPgServersOwnUtcZoneQuery =
    "select count(*) from pg_settings where name = 'TimeZone' and source not in ('client', 'session') and "
    "extract(timezone from now()) = 0 and extract(timezone from now() + interval '6 months') = 0";

std::string PgTimeZoneText(const std::string& sAbbreviation)
{
    if (sAbbreviation == "GMT") return {};
    std::string text = sAbbreviation.substr(3);
    if (text.find(':') == std::string::npos) text += ":00";
    // POSIX counts offsets westward: the sign turns round.
    text[0] = text[0] == '+' ? '-' : '+';
    return text;
}

int PgMoneyScaleOfText(const std::string& sMoneyText)
{
    std::string c = FirstChar(sMoneyText);
    if (c == "0") c = LastChar(sMoneyText);
    if (c == "\\" || c == "\xEF\xBF\xA5") return 1;                     // the backslash or the full-width yen sign
    if (c == "$" || c == "\xE2\x82\xAC" || c == "\xC2\xA3") return 100; // $, euro, pound
    if (sMoneyText == "HK$0") return 100;
    return 0;
}

int PgMoneyScaleOfDigits(const std::string& sNumericText)
{
    const int digit = StrToInt(LastChar(sNumericText));
    if (digit < 1 || digit > 9) return 1;
    int ratio = 1;
    for (int i = 1; i < digit; ++i) ratio *= 10;
    return ratio;
}

bool TDBVendorOp_PostgreSQL::ValidateDriver(TKdExConnection& connection)
{
    if (connection.IsInternalConnection() && connection.InternalDBProviderType() == iptPostgreSQL) {
        if (!SameText(InternalProviderName(connection), "PostgreSQL")) return false;
        if (!TryQuery1(connection, "show search_path")) return false;

        m_bStatementTimeoutSet = false;
        try {
            SetStatementTimeout(connection, Option().SqlTimeout);
            m_bStatementTimeoutSet = true;
            connection.ExecuteSQL("SET application_name TO 'Kd:SQL Nq-2'");
        } catch (const EDbError&) {
            // A server of the family that does not know the setting (Redshift, an old server, a pooler) refuses it with
            // its own error; the session goes on without a statement time-out or a name.
        }
        connection.Log().Write("DB : PostgreSQL", llInfo);
        SetMoneyScale(connection);
        SetTimeZone(connection);
        if (connection.IsReadOnly()) TryExecuteSQL(connection, "set transaction_read_only = on");
        return true;
    }

    const std::string provider = UpperCase(GetProvider(connection));
    const std::string dbms = UpperCase(GetDatabasePropertyString(connection, "DBMS Name"));
    bool redshift = false;
    if (provider.find("POSTGRE") == std::string::npos && dbms.find("POSTGRESQL") == std::string::npos) {
        if (dbms.find("REDSHIFT") == std::string::npos) return false;
        redshift = true;
    }
    if (!TryQuery1(connection, "show search_path")) return false;
    TryExecuteSQL(connection, "set CLIENT_ENCODING to 'UTF8'");
    connection.Log().Write(redshift ? "DB : PostgreSQL (Redshift)" : "DB : PostgreSQL", llInfo);
    // The zone a date-time without offset is read in, on this road as on the internal one.
    SetTimeZone(connection);
    return true;
}

void TDBVendorOp_PostgreSQL::SetMoneyScale(TKdExConnection& connection)
{
    try {
        int ratio = PgMoneyScaleOfText(connection.Query1("SELECT '0'::money::text"));
        if (ratio == 0)
            ratio = PgMoneyScaleOfDigits(connection.Query1("SELECT 1.23456789::numeric::money::numeric::text"));
        connection.SetPgSQLMoneyScaleRatio(ratio);
    } catch (const EDbError&) {
        // A server of the family without the money type (Redshift and other forks) refuses the cast with its own error;
        // no money column can then come back scaled.
        connection.SetPgSQLMoneyScaleRatio(1);
    } catch (const EConvertError&) {
        // A money text in a form none of the known locales writes: the values are taken unscaled.
        connection.SetPgSQLMoneyScaleRatio(1);
    }
}

void TDBVendorOp_PostgreSQL::SetTimeZone(TKdExConnection& connection)
{
    try {
        // A zone the client asked for at login (PGTZ, PGOPTIONS, a service's options) or set since (a driver's
        // connection settings) is the user's and stays. Only the server's own zone gives way to this machine's, and
        // only where it is UTC in all but name: no offset now nor half a year on, whatever the zone is called
        // (Etc/GMT-3 is three hours east; Europe/London keeps its summer time).
        if (connection.Query1(kPgServersOwnUtcZoneQuery) != "1") return;
    } catch (const EDbError&) {
        // A server of the family without the setting (Redshift and other forks) keeps its own zone, as it would without
        // asking.
        return;
    }
    // The machine's zone with its rules, by the name or the rule the C library reads it by: a value without an
    // offset is then read by the rules for its own date, whatever the day of the run.
    std::optional<std::string> zone = MachineZoneName();
    if (!zone) zone = MachineZoneRule();
    if (zone) {
        try {
            connection.ExecuteSQL("SET TIME ZONE " + QuoteLiteral(*zone));
            return;
        } catch (const EDbError& e) {
            // 22023: a zone the server's own zone database does not hold; every other error ends the run.
            if (e.SqlState() != "22023") throw;
            connection.Log().WriteWarn(fmt::format("The PostgreSQL server does not know this machine's time zone {} "
                                                   "({}); the session runs at the machine's UTC offset of today.",
                                                   *zone, e.what()));
        }
    } else {
        connection.Log().WriteWarn("This machine's time zone has no name the program can find (TZ is unset and "
                                   "/etc/localtime is no link into the zone database): the PostgreSQL session runs at "
                                   "the machine's UTC offset of today, at which it reads every date-time written "
                                   "without an offset. Set TZ to the zone's name (TZ=Europe/Berlin).");
    }
    const std::string offset = PgTimeZoneText(LocalTimeZoneAbbreviation());
    if (offset.empty()) return;
    try {
        connection.ExecuteSQL("SET timezone to '" + offset + "'");
    } catch (const EDbError& e) {
        // A server of the family without the setting: the session keeps the server's zone, which the log tells.
        connection.Log().Write("PostgreSQL setting timezone error: " + std::string(e.what()), llInfo);
    }
}

void TDBVendorOp_PostgreSQL::SetStatementTimeout(TKdExConnection& connection, int nSecond)
{
    connection.ExecuteSQL("set STATEMENT_TIMEOUT to " + std::to_string(static_cast<long long>(nSecond) * 1000));
}

void TDBVendorOp_PostgreSQL::SessionTimeoutChanged(TKdExConnection& connection, int nSecond)
{
    if (m_bStatementTimeoutSet && connection.Connected()) SetStatementTimeout(connection, nSecond);
}

TPgScriptSettings TDBVendorOp_PostgreSQL::ScriptSettings(TKdExConnection& connection)
{
    TPgScriptSettings now;
    // Where the server reports its settings (ParameterStatus), they cost nothing to read; elsewhere one query after
    // each statement of a script asks them.
    std::optional<std::string> encoding, strings;
    if (connection.ReportsSessionSettings()) {
        encoding = connection.ReportedSessionSetting("client_encoding");
        strings = connection.ReportedSessionSetting("standard_conforming_strings");
    }
    if (!encoding || !strings) {
        const std::string both = connection.Query1(
            "select coalesce((select setting from pg_catalog.pg_settings where name = 'client_encoding'), '') || ',' "
            "|| coalesce((select setting from pg_catalog.pg_settings where name = 'standard_conforming_strings'), "
            "'on')");
        const size_t comma = both.find(',');
        if (!encoding) encoding = both.substr(0, comma);
        if (!strings) strings = comma == std::string::npos ? std::string("on") : both.substr(comma + 1);
    }
    now.Encoding = *encoding;
    // A server without the setting reads as under "on".
    now.StringBackslashes = *strings == "off";
    return now;
}

void TDBVendorOp_PostgreSQL::ScriptStarts(TKdExConnection& connection)
{
    const TPgScriptSettings now = ScriptSettings(connection);
    m_bStringBackslashes = now.StringBackslashes;
    m_sSessionEncoding = now.Encoding;
    m_sScriptEncoding.clear();
    m_bHeldEucJpDatabase = SameText(connection.HeldClientEncoding(), "EUC_JP") &&
                           connection.Query1("select pg_catalog.getdatabaseencoding()") == "EUC_JP";
    connection.SetSessionBackslashes(false, m_bStringBackslashes);
}

void TDBVendorOp_PostgreSQL::ScriptStatementStarts(TKdExConnection& /*connection*/, std::string_view sSql)
{
    // Text in BIG5 and JOHAB, which the server reads by tables of its own (0xA1C2 of BIG5 is U+203E, not "¯"; 0x5C of
    // JOHAB is "\"), would be stored as other characters than psql stores: it is refused before anything of it is
    // sent. (The Japanese sets are read by the server's own table: ScriptServerSet.)
    if (!IsAsciiText(sSql) && (SameText(m_sScriptEncoding, "BIG5") || SameText(m_sScriptEncoding, "JOHAB")))
        throw EDbError("PostgreSQL",
                       fmt::format("The script set the client encoding to {}, whose text beyond ASCII the program "
                                   "does not read as the server does: dump in UTF8 or SJIS, or load it with psql.",
                                   m_sScriptEncoding));
}

std::string TDBVendorOp_PostgreSQL::ScriptStatementEnded(TKdExConnection& connection, std::string_view /*sSql*/)
{
    // What the statement changed, as the server has it after it (a function's set_config, a SET the transaction's
    // end rolled back): psql reads the rest of the script by the setting as the server reports it.
    const TPgScriptSettings now = ScriptSettings(connection);
    if (now.StringBackslashes != m_bStringBackslashes) {
        m_bStringBackslashes = now.StringBackslashes;
        connection.SetSessionBackslashes(false, now.StringBackslashes);
    }
    if (now.Encoding == m_sSessionEncoding || now.Encoding.empty()) return {};
    const std::string before = m_sSessionEncoding;
    m_sScriptEncoding = now.Encoding;
    m_bEucJpDatabase =
        SameText(now.Encoding, "EUC_JP") && connection.Query1("select pg_catalog.getdatabaseencoding()") == "EUC_JP";
    // The program decodes the script itself and sends its text in the session's encoding: the script's own choice
    // (a dump's SET client_encoding = 'SJIS') would make the server read that text as another encoding.
    connection.ExecuteSQL("SET client_encoding TO " + QuoteLiteral(before));
    return fmt::format("set the client encoding to {}; it was set back to {}, the one the program sends the "
                       "script's text in",
                       now.Encoding, before);
}

std::optional<TScriptServerSet> TDBVendorOp_PostgreSQL::ScriptServerSet() const
{
    // The server's Japanese sets read 0x8160 (EUC 0xA1C1) as "〜" and 0x817C as "−", where code page 932, by which
    // the program reads a Shift_JIS or EUC-JP script, has "～" and "－"; and its SJIS and EUC_JP hold no character
    // for the user-defined codes (0xF040-0xF9FC, EUC rows 0xF5-0xFE), which code page 932 reads as private-use
    // characters: psql's load of the same script refuses them.
    for (const auto& [name, shiftJis] : {std::pair{"SHIFT_JIS_2004", true}, std::pair{"EUC_JIS_2004", false},
                                         std::pair{"SJIS", true}, std::pair{"EUC_JP", false}})
        if (SameText(m_sScriptEncoding, name)) {
            TScriptServerSet set{name, "the client encoding", shiftJis, false};
            // A database of EUC_JP reads some of its codes as another's character, which it writes back as that
            // other code (NEC's 0xADF0 as JIS's 0xA2E2, "≒"): a string literal holding such a code goes as the
            // script's bytes, which E'...' gives the database unconverted, as the script's own client in EUC_JP
            // sends them. (Where '...' reads backslashes itself, the literal goes as its text.)
            if (m_bEucJpDatabase && set.Name == std::string("EUC_JP") && !m_bStringBackslashes) {
                set.BytesIntroducer = "E";
                set.BytesEscaped = true;
                set.ReadsTwoCodesAsOne = true;
            }
            return set;
        }
    // The same for an EUC-JP script whose text the connection holds to EUC_JP: its client in EUC_JP sends those codes
    // as they are. The rest of its text is read as the program reads the encoding, which the connection checks it by.
    if (m_bHeldEucJpDatabase && !m_bStringBackslashes) {
        TScriptServerSet set{"EUC_JP", "client encoding (ForceEncoding)", false, false, true};
        set.BytesIntroducer = "E";
        set.BytesEscaped = true;
        set.ReadsTwoCodesAsOne = true;
        return set;
    }
    return std::nullopt;
}

std::vector<std::string> TDBVendorOp_PostgreSQL::ServerReadsCodes(TKdExConnection& connection,
                                                                  const TScriptServerSet& set,
                                                                  const std::vector<std::string>& codes)
{
    if (set.SessionSet) {
        // The connection's own set (ForceEncoding): each code as the program reads the encoding.
        const TEncoding& reading = *GetEncodingByName("EUC-JP");
        std::vector<std::string> read;
        for (const std::string& code : codes) {
            size_t bad = std::string::npos;
            std::string text = reading.Decode(code, bad);
            read.push_back(bad == std::string::npos ? std::move(text) : std::string());
        }
        return read;
    }
    try {
        return CodesReadBack(connection.Query1(fmt::format("select encode(convert(decode('{}', 'hex'), {}, 'UTF8'), "
                                                           "'hex')",
                                                           CodesJoinedHex(codes), QuoteLiteral(set.Name))),
                             codes, set);
    } catch (const EDbError& e) {
        // A code the server holds no character for (untranslatable_character), or bytes it reads as no code of the
        // set (character_not_in_repertoire): the server refuses the text whole, as it would under psql.
        if (e.SqlState() != "22P05" && e.SqlState() != "22021") throw;
        throw EDbError(e.Backend(),
                       fmt::format("The script set the client encoding to {}, and the server reads text of the "
                                   "statement as no character of it: {}",
                                   set.Name, e.what()),
                       e.NativeCode(), e.SqlState());
    }
}

KDN2_GCC_RESTRICT_OFF
void TDBVendorOp_PostgreSQL::RowsRestored(TKdExConnection& connection, const std::string& sFullTableName)
{
    try {
        std::string schema, table;
        connection.SepalateFullObjectName(sFullTableName, schema, table);
        // Names from the script reach the catalog as literals, never as SQL.
        const std::string where =
            schema.empty() ? "table_schema = current_schema()        and table_name = " + QuoteLiteral(table)
                           : "table_schema = " + QuoteLiteral(schema) + " and table_name = " + QuoteLiteral(table);
        const auto rows = connection.CreateResultSet_Meta(
            "select column_name, column_default from information_schema.columns where " + where +
            " and column_default like 'nextval(%' order by ordinal_position");
        if (rows->Eof()) return;
        const std::string column = rows->Fields(0).AsString();
        const std::string sequence = FirstStringLiteral(rows->Fields(1).AsString());
        rows->Close();
        if (sequence.empty()) return;
        const std::string quotedColumn = "\"" + ReplaceTextAll(column, "\"", "\"\"") + "\"";
        const std::string next =
            connection.Query1("select COALESCE(max(" + quotedColumn + "), 0) + 1 from " + sFullTableName);
        if (next.empty() || next.find_first_not_of("0123456789") != std::string::npos) return;
        connection.Query1("select setval(" + QuoteLiteral(sequence) + ", " + next + ", false)");
    } catch (const EDbError& e) {
        // A sequence the user may not read or set (42501), or a column default naming a sequence since dropped: the
        // sequence stays as it is.
        if (!CatalogGap(connection, e, "PostgreSQL serial sequence of " + sFullTableName)) throw;
    }
}
KDN2_GCC_RESTRICT_ON

bool TDBVendorOp_PostgreSQL::IsSupport(TKdExConnection&, TDBOpFunctionId functionId)
{
    switch (functionId) {
    case dbfSchema:
    case dbfChangeSchema:
    case dbfExplain:
    case dbfTrigger:
    case dbfSetComment:
    case dbfShowControlPanel:
    case dbfConstraintList:
    case dbfToRowLimitQuery:
    case dbfValueToExpression:
    case dbfSchemaColumnListDictionary: return true;
    default: return false;
    }
}

namespace {

// What a PostgreSQL column of a declared type (format_type's text) holds beyond what its parameter type tells.
void ReadPgDeclaredType(TColumnHolds& h, const std::string& type)
{
    const std::vector<int> args = TypeArguments(type);
    const int first = args.empty() ? -1 : args[0];
    if (type.starts_with("numeric")) {
        // numeric without a precision keeps any number as written.
        if (args.empty()) return;
        h.Kind = THoldKind::Decimal;
        h.Precision = first;
        h.Scale = args.size() > 1 ? args[1] : 0;
    } else if (type.starts_with("character varying") || type.starts_with("character(")) {
        if (first < 0) return;
        h.Kind = THoldKind::Text;
        h.Length = first;
        h.Padded = type.starts_with("character(");
    } else if (type.starts_with("timestamp") || type.starts_with("time")) {
        // Microseconds unless declared coarser. Without a time zone PostgreSQL reads the wall clock of a text and
        // drops its offset.
        h.Kind = THoldKind::Temporal;
        h.Fraction = first < 0 ? 6 : first;
        h.NoOffset = type.find("with time zone") == std::string::npos;
    } else if (type == "date") {
        h.Kind = THoldKind::Date;
    }
}

// The digits after the point a money amount keeps, which the session's lc_monetary sets: the server rounds the rest.
int PgMoneyFractionDigits(TKdExConnection& connection)
{
    const std::string digits = connection.Query1("select 0.123456789::numeric::money::numeric::text");
    const size_t point = digits.find('.');
    return point == std::string::npos ? 0 : static_cast<int>(digits.size() - point - 1);
}

} // namespace

std::vector<TColumnHolds> TDBVendorOp_PostgreSQL::ColumnHolds(TKdExConnection& connection,
                                                              const std::string& sFullTableName,
                                                              const TKdExBatchParams& inserter)
{
    std::vector<TColumnHolds> holds = TDBVendorOp::ColumnHolds(connection, sFullTableName, inserter);
    // The table as the INSERT names it: regclass reads the name by the same rules.
    // In the import's own session, whose search_path finds the table as its INSERT does.
    const std::unique_ptr<TDataSet> ds = connection.CreateResultSet(
        "select a.attname, format_type(case when t.typtype = 'd' then t.typbasetype else a.atttypid end, case when "
        "t.typtype = 'd' then t.typtypmod else a.atttypmod end) as type_text from pg_attribute a inner join pg_type t "
        "on t.oid = a.atttypid where a.attrelid = " +
        QuoteLiteral(sFullTableName) + "::regclass and a.attnum > 0 and not a.attisdropped");
    const TPgRows rows = ReadPgRows(*ds);
    std::optional<int> moneyDigits;
    for (size_t r = 0; r < rows.Rows.size(); ++r) {
        const std::string name = PgText(rows, r, "attname");
        for (TColumnHolds& h : holds) {
            if (h.Name != name) continue;
            h.Type = PgText(rows, r, "type_text");
            // An integer parameter keeps its range: a numeric(p,0) travels as one.
            if (h.Kind == THoldKind::Any) ReadPgDeclaredType(h, h.Type);
            if (h.Type == "money") {
                if (!moneyDigits) moneyDigits = PgMoneyFractionDigits(connection);
                h.Kind = THoldKind::Decimal;
                h.Scale = *moneyDigits;
            }
        }
    }
    return holds;
}

} // namespace kdn2
