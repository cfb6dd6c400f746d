// Session set-up of the dialects that have one (Oracle, PostgreSQL, MySQL) and the order in which the dialect
// objects are asked, over the scripted provider.
#include <cctype>
#include <typeindex>

#include <gtest/gtest.h>

#include "dialects/DialectTestSupport.h"
#include "dialects/uDBVendorOp_DB2_AS400.h"
#include "dialects/uDBVendorOp_MySQL.h"
#include "dialects/uDBVendorOp_Oracle.h"
#include "dialects/uDBVendorOp_PostgreSQL.h"
#include "dialects/uDBVendorOp_PostgreSQL72.h"
#include "dialects/uDBVendorOp_SQLServer.h"
#include "dialects/uDBVendorOp_SQLite.h"
#include "dialects/uDialectChoice.h"
#include "dialects/uDialectSupport.h"
#include "base/uSysUtils.h"

namespace kdn2 {
namespace {

// Prefix for connection strings that select the internal provider; the provider name is appended
// to it.
const std::string kInternal = "__ConnectionType=Internal;ProviderName=";

// ---- Time zones and money scale ----

TEST(TimeZoneText, AbbreviationAndSessionForms)
{
    // offset is in seconds east of Greenwich. pg is the zone text expected to be derived from the
    // abbreviation.
    struct Case {
        long offset;
        const char* abbreviation;
        const char* pg; // "" sends nothing
    } cases[] = {
        {0, "GMT", ""},
        {9 * 3600, "GMT+09", "-09:00"},
        {-(3 * 3600 + 1800), "GMT-03:30", "+03:30"},
        {5 * 3600 + 2700, "GMT+05:45", "-05:45"},
        {-10 * 3600, "GMT-10", "+10:00"},
    };
    for (const auto& c : cases) {
        // Minutes appear only when they are non-zero: 9*3600 gives "GMT+09", while -(3*3600+1800)
        // gives "GMT-03:30". Offset 0 gives a bare "GMT".
        EXPECT_EQ(TimeZoneAbbreviation(c.offset), c.abbreviation);
        // The PostgreSQL form flips the sign the POSIX way (west positive) and always carries
        // minutes, so "GMT+09" gives "-09:00". A bare "GMT" gives "", meaning no statement is
        // sent.
        EXPECT_EQ(PgTimeZoneText(c.abbreviation), c.pg);
    }
}

TEST(TimeZoneText, LocalZoneFollowsTZ)
{
    test::ScopedEnv env;
    const std::pair<const char*, const char*> cases[] = {{"UTC0", "GMT"},
                                                         {"JST-9", "GMT+09"},
                                                         {"NST3:30", "GMT-03:30"}};
    // Each TZ is read as a POSIX rule with the offset west of Greenwich: "NST3:30" is 3 h 30 min
    // west, so the abbreviation is "GMT-03:30".
    for (const auto& [tz, abbreviation] : cases) {
        env.Set("TZ", tz);
        EXPECT_EQ(LocalTimeZoneAbbreviation(), abbreviation) << tz;
    }
}

TEST(PgMoneyScale, FirstQueryText)
{
    // Money text from the first query mapped to a scale ratio. A result of 0 means the text does
    // not decide, and the session then runs the second query (see
    // FailuresAfterAcceptanceAreSwallowed with "0,00 kr"). Empty text gives 0 as well.
    const std::pair<const char*, int> cases[] = {{"$0.00", 100},
                                                 {"0,00 \xE2\x82\xAC", 100},
                                                 {"\xEF\xBF\xA5"
                                                  "0",
                                                  1},
                                                 {"\\0", 1},
                                                 {"\xC2\xA3"
                                                  "0.00",
                                                  100},
                                                 {"HK$0", 100},
                                                 {"HK$0.00", 0},
                                                 {"0,00 kr", 0},
                                                 {"", 0}};
    for (const auto& [text, ratio] : cases) EXPECT_EQ(PgMoneyScaleOfText(text), ratio) << text;
}

TEST(PgMoneyScale, SecondQueryDigits)
{
    // Digits from the second query: "1.2" has one decimal and gives 10, "1.23456789" has eight and
    // gives 100000000.
    const std::pair<const char*, int> cases[] = {
        {"1.23", 100}, {"1.2", 10}, {"1", 1}, {"1.23450", 1}, {"1.23456789", 100000000}};
    for (const auto& [text, ratio] : cases) EXPECT_EQ(PgMoneyScaleOfDigits(text), ratio) << text;
    // Text that is not a number throws here. During connect the same failure is caught, and the
    // ratio falls back to 1.
    EXPECT_THROW(PgMoneyScaleOfDigits("1.2x"), EConvertError);
}

// ---- PostgreSQL over the internal provider ----

class PgSession : public test::DialectFixture {
protected:
    // serverUtc: the server's answer whether the session's zone is its own and UTC in all but name ("1" or "0").
    void Script(const std::string& money, const std::string& serverUtc)
    {
        // Scripts the three queries a PostgreSQL connect asks. A search_path answer means the
        // server has schemas, and serverUtc is the answer to the zone query.
        backend->OnRows("show search_path", {"search_path"}, {{std::string("\"$user\", public")}});
        backend->OnRows("SELECT '0'::money::text", {"text"}, {{money}});
        backend->OnRows(kPgServersOwnUtcZoneQuery, {"count"}, {{serverUtc}});
    }
    TDBVendorOp_PostgreSQL pg;
};

// Pins the full order of the connect. The time-out comes first, in milliseconds (60000 for 60 s),
// then the application name, then the money probe, then the zone query, then the session zone. The
// read-only setting goes last because SetIsReadOnly was called before ValidateDriver.
TEST_F(PgSession, SendsTimeoutNameMoneyAndZone)
{
    Script("$0.00", "1");
    Open(kInternal + "PostgreSQL", iptPostgreSQL);
    conn.SetIsReadOnly(true);
    ASSERT_TRUE(pg.ValidateDriver(conn));
    EXPECT_EQ(backend->Statements(),
              (TStringList{"show search_path", "set STATEMENT_TIMEOUT to 60000",
                           "SET application_name TO 'Kd:SQL Nq-2'", "SELECT '0'::money::text",
                           kPgServersOwnUtcZoneQuery, "SET TIME ZONE 'JST-9'", "set transaction_read_only = on"}));
    // "$0.00" decides the ratio from the first query alone, which is why the second money query is
    // absent from the list.
    EXPECT_EQ(conn.PgSQLMoneyScaleRatio(), 100);
    EXPECT_EQ(DialectLog(), TStringList{"I|DB : PostgreSQL"});
}

// The machine's zone goes by the name or the rule the C library reads it by, never as the offset of the day of the
// run: a value without an offset is read by the rules for its own date.
TEST_F(PgSession, ZoneOnlyWhereTheServersOwnIsUtcAndByTheMachinesRules)
{
    // serverUtc "0" means no zone is set, so the zone query stays the last statement. With "1", TZ
    // is sent by its name or rule, with a leading ':' and a /usr/share/zoneinfo/ prefix stripped,
    // and never as a fixed offset.
    const struct {
        const char* tz;
        const char* serverUtc;
        const char* sent; // "" none
    } cases[] = {{"JST-9", "0", ""},
                 {"Europe/Berlin", "0", ""},
                 {"UTC0", "1", "SET TIME ZONE 'UTC0'"},
                 {"NST3:30", "1", "SET TIME ZONE 'NST3:30'"},
                 {"JST-9", "1", "SET TIME ZONE 'JST-9'"},
                 {"CET-1CEST,M3.5.0,M10.5.0/3", "1", "SET TIME ZONE 'CET-1CEST,M3.5.0,M10.5.0/3'"},
                 {"Europe/Berlin", "1", "SET TIME ZONE 'Europe/Berlin'"},
                 {":America/Denver", "1", "SET TIME ZONE 'America/Denver'"},
                 {"/usr/share/zoneinfo/Asia/Tokyo", "1", "SET TIME ZONE 'Asia/Tokyo'"}};
    for (const auto& c : cases) {
        // A fresh backend each round, so Statements holds only this connect.
        backend = std::make_shared<test::TScriptedBackend>();
        env.Set("TZ", c.tz);
        Script("$0.00", c.serverUtc);
        Open(kInternal + "PostgreSQL", iptPostgreSQL);
        ASSERT_TRUE(pg.ValidateDriver(conn));
        const TStringList statements = backend->Statements();
        // Comparing booleans checks both directions: the expected SET is last exactly when one is
        // expected, and the zone query is last exactly when none is.
        EXPECT_EQ(statements.back() == std::string(c.sent), *c.sent != '\0') << c.tz << " " << c.serverUtc;
        EXPECT_EQ(statements.back() == kPgServersOwnUtcZoneQuery, *c.sent == '\0') << c.tz << " " << c.serverUtc;
        conn.Disconnect();
    }
}

// Where the server's own zone is UTC in all but name, the session is left in this machine's zone (TZ), so that a
// wall-clock value means what the machine's rules say: judged by what the zone set means, however it is written (an
// offset the POSIX way, west positive; a name of UTC; the machine's zone by its own name), or the server's UTC when
// nothing is set.
TEST_F(PgSession, TheSessionIsLeftInTheMachinesZone)
{
    // east is the machine's offset in seconds east for each TZ. For NST3:30 that is negative,
    // because POSIX counts west as positive.
    const struct {
        const char* tz;
        long east; // seconds
    } cases[] = {{"UTC0", 0}, {"JST-9", 9 * 3600}, {"NST3:30", -(3 * 3600 + 1800)}};
    for (const auto& c : cases) {
        backend = std::make_shared<test::TScriptedBackend>();
        env.Set("TZ", c.tz);
        Script("$0.00", "1");
        Open(kInternal + "PostgreSQL", iptPostgreSQL);
        ASSERT_TRUE(pg.ValidateDriver(conn));
        std::string set;
        // Keeps the quoted value of the last statement that sets the session zone, in either
        // spelling.
        for (const std::string& statement : backend->Statements()) {
            const std::string lower = LowerCase(statement);
            if (!lower.starts_with("set timezone") && !lower.starts_with("set time zone")) continue;
            const size_t open = statement.find('\''), close = statement.rfind('\'');
            // Without two quotes, find and rfind both return npos, open < close fails, and the
            // whole statement is kept.
            set = open < close ? statement.substr(open + 1, close - open - 1) : statement;
        }
        long east = 0;
        const bool offset =
            set.size() >= 3 && (set[0] == '+' || set[0] == '-') && std::isdigit(set[1]) && std::isdigit(set[2]);
        if (offset) {
            // Minutes are read only from the "+HH:MM" form; "+03:30" gives 30, and a bare "+03"
            // gives 0.
            const long minutes = set.size() >= 6 && set[3] == ':' ? std::stol(set.substr(4, 2)) : 0;
            // '+' is west in the POSIX sense, so the sign is flipped: "-09:00" gives 1*(9*3600) =
            // 32400 east, which matches JST-9.
            east = (set[0] == '+' ? -1 : 1) * (std::stol(set.substr(1, 2)) * 3600 + minutes * 60);
        } else if (!set.empty() && set != c.tz) {
            EXPECT_TRUE(SameText(set, "UTC") || SameText(set, "Etc/UTC") || SameText(set, "GMT"))
                << "under TZ=" << c.tz << " the session's zone is set to '" << set << "', which is not the machine's";
        }
        // A zone sent by the machine's own name or rule stands for exactly the machine's offset.
        if (set == c.tz) east = c.east;
        EXPECT_EQ(east, c.east) << "under TZ=" << c.tz << " the session's zone is set to '" << set << "', an offset of "
                                << east << " s east, not the machine's zone";
        conn.Disconnect();
    }
}

TEST_F(PgSession, FailuresAfterAcceptanceAreSwallowed)
{
    backend->OnRows("show search_path", {"search_path"}, {{std::string("public")}});
    backend->OnError("set STATEMENT_TIMEOUT to 60000", "permission denied");
    backend->OnRows("SELECT '0'::money::text", {"text"}, {{std::string("0,00 kr")}});
    backend->OnRows("SELECT 1.23456789::numeric::money::numeric::text", {"text"}, {{std::string("1.2x")}});
    backend->OnRows(kPgServersOwnUtcZoneQuery, {"count"}, {{std::string("1")}});
    // A zone the server's zone database lacks (invalid_parameter_value): the machine's offset of today, said.
    test::TScriptAnswer& unknown = backend->On("SET TIME ZONE 'JST-9'");
    unknown.Error = "invalid value for parameter \"TimeZone\"";
    unknown.SqlState = "22023";
    Open(kInternal + "PostgreSQL", iptPostgreSQL);
    // Presets a ratio other than 1, so the check below proves the dialect wrote 1 rather than
    // leaving the old value.
    conn.SetPgSQLMoneyScaleRatio(7);
    ASSERT_TRUE(pg.ValidateDriver(conn));
    // The failing time-out skips the application name; the non-digit money text leaves the ratio at 1.
    EXPECT_EQ(backend->Statements(),
              (TStringList{"show search_path", "set STATEMENT_TIMEOUT to 60000", "SELECT '0'::money::text",
                           "SELECT 1.23456789::numeric::money::numeric::text", kPgServersOwnUtcZoneQuery,
                           "SET TIME ZONE 'JST-9'", "SET timezone to '-09:00'"}));
    EXPECT_EQ(conn.PgSQLMoneyScaleRatio(), 1);
    const TStringList log = DialectLog();
    // Two log lines: the recognition line, then the warning about the unknown zone.
    ASSERT_EQ(log.size(), 2U);
    EXPECT_TRUE(log[1].starts_with("W|The PostgreSQL server does not know this machine's time zone JST-9")) << log[1];

    // Any other error of the zone's statement ends the connect: the session's zone would be unknown.
    backend = std::make_shared<test::TScriptedBackend>();
    Script("$0.00", "1");
    backend->OnError("SET TIME ZONE 'JST-9'", "connection lost");
    conn.Disconnect();
    Open(kInternal + "PostgreSQL", iptPostgreSQL);
    EXPECT_THROW(pg.ValidateDriver(conn), EDbError);
}

TEST_F(PgSession, SecondMoneyQueryDecides)
{
    Script("0,000 KD", "0");
    backend->OnRows("SELECT 1.23456789::numeric::money::numeric::text", {"text"}, {{std::string("1.235")}});
    Open(kInternal + "PostgreSQL", iptPostgreSQL);
    ASSERT_TRUE(pg.ValidateDriver(conn));
    // The first text "0,000 KD" does not decide, so the ratio comes from the second query's
    // "1.235".
    EXPECT_EQ(conn.PgSQLMoneyScaleRatio(), 10000);
}

TEST_F(PgSession, LaterTimeoutReachesTheSession)
{
    Script("$0.00", "0");
    Open(kInternal + "PostgreSQL", iptPostgreSQL);
    ASSERT_TRUE(pg.ValidateDriver(conn));
    // Clearing the calls leaves only what SessionTimeoutChanged sends.
    backend->Calls.clear();
    pg.SessionTimeoutChanged(conn, 600);
    // The new time-out of 600 s is sent as 600000 ms.
    EXPECT_EQ(backend->Statements(), TStringList{"set STATEMENT_TIMEOUT to 600000"});

    // A session whose dialect set no time-out at connect (another provider) gets none later either.
    TDBVendorOp_PostgreSQL ado;
    // Over ADO the dialect recognises PostgreSQL by the DBMS Name property instead of the internal
    // provider type.
    backend->DatabaseProperties["DBMS Name"] = std::string("PostgreSQL");
    conn.Disconnect();
    Open("Provider=MSDASQL");
    ASSERT_TRUE(ado.ValidateDriver(conn));
    backend->Calls.clear();
    ado.SessionTimeoutChanged(conn, 600);
    // A dialect that set no time-out at connect sends nothing when the time-out changes.
    EXPECT_EQ(backend->Statements(), TStringList{});
}

// ---- MySQL session data ----

class MySqlSession : public test::DialectFixture {};

// The session runs in the machine's zone by its name where the server's zone tables hold it, else at UTC with each
// value converted by the program (InstantZone): never at the offset of the day of the run.
TEST_F(MySqlSession, TimeZoneByNameElseUtcConvertedByTheProgram)
{
    // sent is the single session statement expected to be recorded, and zone is what InstantZone
    // reports afterwards. POSIX rule strings such as "JST-9" are never tried by name, even where
    // the tables would hold them; they go straight to UTC with Fixed(0).
    const struct {
        const char* tz;
        bool known; // the server's tables hold the name
        const char* sent;
        std::optional<TWallClockZone> zone;
    } cases[] = {
        {"Europe/Berlin", true, "SET time_zone = 'Europe/Berlin'", TWallClockZone::Machine()},
        {"Europe/Berlin", false, "SET time_zone = '+00:00'", TWallClockZone::Fixed(0)},
        {":Asia/Tokyo", true, "SET time_zone = 'Asia/Tokyo'", TWallClockZone::Machine()},
        {"CET-1CEST,M3.5.0,M10.5.0/3", true, "SET time_zone = '+00:00'", TWallClockZone::Fixed(0)},
        {"JST-9", true, "SET time_zone = '+00:00'", TWallClockZone::Fixed(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tz) + (c.known ? " known" : " unknown"));
        backend = std::make_shared<test::TScriptedBackend>();
        env.Set("TZ", c.tz);
        // The name the dialect tries, with a leading ':' stripped, so ":Asia/Tokyo" is tried as
        // 'Asia/Tokyo'.
        const std::string byName = std::string("SET time_zone = '") + (c.tz[0] == ':' ? c.tz + 1 : c.tz) + "'";
        if (!c.known) {
            test::TScriptAnswer& refused = backend->On(byName);
            refused.Error = "Unknown or incorrect time zone";
            // 1298 is the server's refusal of an unknown zone name, the only refusal that falls
            // back to UTC.
            refused.NativeCode = 1298;
        }
        TDBVendorOp_MySQL mysql(false);
        Open(kInternal + "MySQL", iptMySQL);
        ASSERT_TRUE(mysql.ValidateDriver(conn));
        EXPECT_EQ(conn.MySQLSessionData(), TStringList{c.sent});
        EXPECT_EQ(conn.InstantZone(), c.zone);
        backend->Calls.clear();
        // Replaying the session data resends exactly the recorded statement and nothing else.
        mysql.ReproductionSessionData(conn);
        EXPECT_EQ(backend->Statements(), TStringList{c.sent});
        conn.Disconnect();
    }
}

// Only a zone the tables lack falls back to UTC; any other error of the zone's statement ends the recognition: in
// the server's own zone the TIMESTAMP values would move without a word.
TEST_F(MySqlSession, RefusedTimeZoneOfAnotherKindEndsTheRun)
{
    env.Set("TZ", "Europe/Berlin");
    test::TScriptAnswer& lost = backend->On("SET time_zone = 'Europe/Berlin'");
    lost.Error = "Lost connection to server during query";
    lost.NativeCode = 2013;
    TDBVendorOp_MySQL mysql(false);
    Open(kInternal + "MySQL", iptMySQL);
    EXPECT_THROW(mysql.ValidateDriver(conn), EDbError);
    // After the failed connect, no session statement is recorded and no instant zone is set.
    EXPECT_EQ(conn.MySQLSessionData(), TStringList{});
    EXPECT_EQ(conn.InstantZone(), std::nullopt);
}

TEST_F(MySqlSession, RecSessionDataKeepsOnlySetStatements)
{
    TDBVendorOp_MySQL mysql(false);
    Open(kInternal + "MySQL", iptMySQL);
    // Only statements whose first word, after leading blanks and comments, is SET are kept, and
    // they are kept verbatim, comments included.
    mysql.RecSessionData(conn, "  /* c */ set names utf8mb4");
    mysql.RecSessionData(conn, "SELECT 1");
    mysql.RecSessionData(conn, "-- x\nSET @a = 1");
    EXPECT_EQ(conn.MySQLSessionData(), (TStringList{"  /* c */ set names utf8mb4", "-- x\nSET @a = 1"}));
}

TEST_F(MySqlSession, SchemaUseOffRefusesWithoutAsking)
{
    // With the option off, the object built with true refuses before it sends anything or logs
    // anything.
    Option().MySqlUsingSchema = false;
    TDBVendorOp_MySQL mysql(true);
    Open(kInternal + "MySQL", iptMySQL);
    EXPECT_FALSE(mysql.ValidateDriver(conn));
    EXPECT_EQ(Calls(), TStringList{});
    EXPECT_EQ(DialectLog(), TStringList{});
}

TEST_F(MySqlSession, FailingVersionQueryEndsTheConnect)
{
    // Here a failing version query propagates instead of meaning "not MySQL".
    backend->OnError("select version()", "server has gone away");
    TDBVendorOp_MySQL mysql(true);
    Open(kInternal + "MySQL", iptMySQL);
    EXPECT_THROW(mysql.ValidateDriver(conn), Exception);
}

// ---- Oracle ----

class OracleSession : public test::DialectFixture {
protected:
    TDBVendorOp_Oracle oracle;
};

TEST_F(OracleSession, NlsVariablesBecomeStatements)
{
    // NLS_LANG is split at '_' into language and territory; the character set after '.' sends
    // nothing. The other NLS variables follow, each in its own statement, before the dictionary
    // probe.
    env.Set("NLS_LANG", "AMERICAN_AMERICA.AL32UTF8");
    env.Set("NLS_DATE_FORMAT", "YYYY-MM-DD");
    env.Set("NLS_SORT", "BINARY");
    env.Set("NLS_COMP", "LINGUISTIC");
    // An empty row set answering the DBA_PROCEDURES probe makes the dictionary type "DBA".
    backend->OnRows("select * from DBA_PROCEDURES where 1=0", {"OWNER"}, {});
    Open(kInternal + "Oracle", iptOracle);
    ASSERT_TRUE(oracle.ValidateDriver(conn));
    EXPECT_EQ(backend->Statements(),
              (TStringList{"alter session set NLS_LANGUAGE='AMERICAN'", "alter session set NLS_TERRITORY='AMERICA'",
                           "alter session set NLS_DATE_FORMAT='YYYY-MM-DD'", "alter session set NLS_SORT='BINARY'",
                           "alter session set NLS_COMP='LINGUISTIC'", "select * from DBA_PROCEDURES where 1=0"}));
    EXPECT_EQ(conn.OracleDictionaryType(), "DBA");
}

TEST_F(OracleSession, LanguageAndTerritoryPieces)
{
    // A value without '_' sends no language, and one starting with '_' sends only the territory.
    const std::pair<const char*, TStringList> cases[] = {
        {"AMERICAN", {}},
        {"_JAPAN.JA16SJIS", {"alter session set NLS_TERRITORY='JAPAN'"}},
        {"GERMAN_GERMANY", {"alter session set NLS_LANGUAGE='GERMAN'", "alter session set NLS_TERRITORY='GERMANY'"}},
    };
    for (const auto& [nlsLang, expected] : cases) {
        backend = std::make_shared<test::TScriptedBackend>();
        env.Set("NLS_LANG", nlsLang);
        Open(kInternal + "Oracle", iptOracle);
        ASSERT_TRUE(oracle.ValidateDriver(conn));
        TStringList statements = backend->Statements();
        // The probe is always the last statement, so popping it leaves only the NLS statements.
        statements.pop_back(); // the dictionary probe
        EXPECT_EQ(statements, expected) << nlsLang;
        // Without a scripted answer for the probe, the dictionary type is "ALL".
        EXPECT_EQ(conn.OracleDictionaryType(), "ALL");
        conn.Disconnect();
    }
}

TEST_F(OracleSession, RefusedLanguageSkipsTheOtherThreeNotTheRest)
{
    env.Set("NLS_LANG", "KLINGON_SPACE");
    env.Set("NLS_CURRENCY", "$");
    env.Set("NLS_CALENDAR", "GREGORIAN");
    backend->OnError("alter session set NLS_LANGUAGE='KLINGON'", "ORA-12705");
    Open(kInternal + "Oracle", iptOracle);
    ASSERT_TRUE(oracle.ValidateDriver(conn));
    // After the refused language, neither the territory nor NLS_CURRENCY is sent, but NLS_CALENDAR
    // and the probe still are, and ValidateDriver succeeds.
    EXPECT_EQ(backend->Statements(),
              (TStringList{"alter session set NLS_LANGUAGE='KLINGON'", "alter session set NLS_CALENDAR='GREGORIAN'",
                           "select * from DBA_PROCEDURES where 1=0"}));
}

TEST_F(OracleSession, ValuesWithQuotesStayOneLiteral)
{
    env.Set("NLS_LANG", "");
    env.Set("NLS_DATE_FORMAT", "YYYY'x'' ");
    Option().OracleSessionParams = "NLS_NUMERIC_CHARACTERS=.,' x";
    Open(kInternal + "Oracle", iptOracle);
    ASSERT_TRUE(oracle.ValidateDriver(conn));
    // Each quote in a value is doubled, so the value stays one literal; the trailing space of the
    // variable is kept. An empty NLS_LANG sends nothing, and variables go before option
    // parameters.
    EXPECT_EQ(backend->Statements(), (TStringList{"alter session set NLS_DATE_FORMAT='YYYY''x'''' '",
                                                  "alter session set NLS_NUMERIC_CHARACTERS='.,'' x'",
                                                  "select * from DBA_PROCEDURES where 1=0"}));
}

TEST_F(OracleSession, OptionParamsOverAdoWithoutNls)
{
    env.Set("NLS_LANG", "AMERICAN_AMERICA");
    // Option parameters are separated by '\r'.
    Option().OracleSessionParams = "NLS_DATE_FORMAT=\rNLS_SORT= BINARY \rNO_EQUALS_SIGN\rNLS_COMP=";
    Open("Provider=OraOLEDB.Oracle.1");
    ASSERT_TRUE(oracle.ValidateDriver(conn));
    // Over this ADO provider the NLS variables are not sent. Empty values are skipped, a value is
    // trimmed (" BINARY " becomes 'BINARY'), and a line without '=' is ignored.
    EXPECT_EQ(backend->Statements(),
              (TStringList{"alter session set NLS_SORT='BINARY'", "select * from DBA_PROCEDURES where 1=0"}));
}

TEST_F(OracleSession, WrongOptionLineEndsTheConnect)
{
    struct Case {
        std::string line;
        const char* failing; // the statement the server refuses, or nullptr
        TStringList sent;
        std::string messageTail;
    } cases[] = {
        {"NLS_SORT=NOPE", "alter session set NLS_SORT='NOPE'", {"alter session set NLS_SORT='NOPE'"}, "ORA-12705"},
        // Only a parameter name may stand before "=": nothing is sent for anything else.
        {"SQL_TRACE TRUE EVENTS='x'", nullptr, {}, "'SQL_TRACE TRUE EVENTS' is not a parameter name."},
        {"a b=c", nullptr, {}, "'a b' is not a parameter name."},
    };
    for (const auto& c : cases) {
        backend = std::make_shared<test::TScriptedBackend>();
        if (c.failing) backend->OnError(c.failing, "ORA-12705");
        Option().OracleSessionParams = c.line;
        Open("Provider=OraOLEDB.Oracle.1");
        // Cleared before each round, so the final check shows the probe never ran after the
        // failure.
        conn.SetOracleDictionaryType("");
        try {
            oracle.ValidateDriver(conn);
            ADD_FAILURE() << "no error for " << c.line;
        } catch (const Exception& e) {
            // The message is the fixed text, the offending line and the tail, separated by blank
            // lines made of "\r\r".
            EXPECT_EQ(std::string(e.what()),
                      std::string(kOracleSessionParamsError) + "\r\r" + c.line + "\r\r" + c.messageTail);
        }
        EXPECT_EQ(backend->Statements(), c.sent) << c.line;
        EXPECT_EQ(conn.OracleDictionaryType(), "");
        conn.Disconnect();
    }
}

// ---- The order of the dialect objects ----

// The dynamic type of a dialect object: typeid(*pointer) of a smart pointer calls its operator*, an expression with
// side effects to the compiler.
std::type_index TypeOf(const TDBVendorOp& op) { return typeid(op); }

class DialectChoice : public test::DialectFixture {
protected:
    // Runs the same recognition the program uses on the fixture's connection.
    std::unique_ptr<TDBVendorOp> Choose() { return ChooseVendorOp(conn); }
};

TEST_F(DialectChoice, SeventeenCandidatesGenericFirstOracleLast)
{
    const auto list = CreateDialectCandidates();
    // Index 8 and index 9 are the two MySQL objects, without and with schemas.
    ASSERT_EQ(list.size(), 17u);
    EXPECT_EQ(TypeOf(*list.front()), std::type_index(typeid(TDBVendorOp)));
    EXPECT_EQ(TypeOf(*list.back()), std::type_index(typeid(TDBVendorOp_Oracle)));
    EXPECT_FALSE(dynamic_cast<TDBVendorOp_MySQL&>(*list[8]).UsingSchema());
    EXPECT_TRUE(dynamic_cast<TDBVendorOp_MySQL&>(*list[9]).UsingSchema());
}

TEST_F(DialectChoice, UnknownDatabaseIsAskedByEveryDialectInOrder)
{
    Open("Provider=Unknown.1");
    auto op = Choose();
    EXPECT_EQ(TypeOf(*op), std::type_index(typeid(TDBVendorOp)));
    const std::string dbms = "GetDatabaseProperty:DBMS Name";
    // Oracle, Db2 for IBM i, Db2, SQL Server, Compact, Sybase, Informix, MySQL twice, PostgreSQL, PostgreSQL 7.2,
    // Access/Jet, InterBase, SQLite, MongoDB (asks nothing), Netezza, generic.
    EXPECT_EQ(Calls(), (TStringList{dbms, dbms, dbms, dbms, dbms, dbms, dbms, dbms, dbms, dbms, dbms, dbms,
                                    "GetRDBMSName", dbms, "GetRDBMSName"}));
    EXPECT_EQ(DialectLog(), TStringList{"I|DB : Unknown"});
}

TEST_F(DialectChoice, SQLiteOverTheInternalProvider)
{
    Open(kInternal + "SQLite", iptSQLite);
    auto op = Choose();
    // The internal provider's SQLite type is enough for recognition; nothing is scripted for it.
    EXPECT_NE(dynamic_cast<TDBVendorOp_SQLite*>(op.get()), nullptr);
    EXPECT_EQ(DialectLog(), TStringList{"I|DB : SQLite"});
}

TEST_F(DialectChoice, Db2ForIbmiBeforeDb2)
{
    // Rows from the QSYS2 catalogue mark Db2 for IBM i, and since it is asked before plain Db2 it
    // wins.
    backend->OnRows("select count(*) from QSYS2.SYSTABLES", {"C"}, {{int64_t{5}}});
    Open(kInternal + "DB2", iptDB2);
    auto op = Choose();
    EXPECT_EQ(TypeOf(*op), std::type_index(typeid(TDBVendorOp_DB2_AS400)));
}

TEST_F(DialectChoice, OldMySqlFallsToTheObjectWithoutSchemas)
{
    backend->OnRows("select version()", {"V"}, {{std::string("3.22.32")}});
    Open(kInternal + "MySQL", iptMySQL);
    auto op = Choose();
    auto* mysql = dynamic_cast<TDBVendorOp_MySQL*>(op.get());
    ASSERT_NE(mysql, nullptr);
    EXPECT_FALSE(mysql->UsingSchema());
    // The schema-using object refuses the old version and the one without schemas accepts it, with
    // one log line for each object asked.
    EXPECT_EQ(DialectLog(), (TStringList{"I|DB : MySQL", "I|DB : MySQL"}));
}

TEST_F(DialectChoice, ServerWithoutSchemasFallsToPostgreSQL72)
{
    // A failing search_path makes the PostgreSQL object refuse. The succeeding pg_tables probe
    // then lets the 7.2 object accept.
    backend->OnError("show search_path", "unrecognized configuration parameter");
    backend->OnRows("select tablename from pg_tables where 0=1", {"tablename"}, {});
    Open(kInternal + "PostgreSQL", iptPostgreSQL);
    auto op = Choose();
    EXPECT_EQ(TypeOf(*op), std::type_index(typeid(TDBVendorOp_PostgreSQL72)));
    EXPECT_EQ(DialectLog(), TStringList{"I|DB : PostgreSQL 7.2"});
}

TEST_F(DialectChoice, MicrosoftSqlServerNeverReachesSybase)
{
    // SQL Server is asked before Sybase, so this DBMS Name ends at SQL Server.
    backend->DatabaseProperties["DBMS Name"] = std::string("Microsoft SQL Server");
    Open("Provider=MSDASQL");
    auto op = Choose();
    EXPECT_EQ(TypeOf(*op), std::type_index(typeid(TDBVendorOp_SQLServer)));
}

TEST_F(DialectChoice, RecognitionErrorLeavesTheChoice)
{
    Option().OracleSessionParams = "NLS_SORT=NOPE";
    backend->OnError("alter session set NLS_SORT='NOPE'", "ORA-12705");
    Open("Provider=OraOLEDB.Oracle.1");
    // An error during one dialect's set-up propagates out of ChooseVendorOp instead of passing on
    // to the next candidate.
    EXPECT_THROW(Choose(), Exception);
}

} // namespace
} // namespace kdn2
