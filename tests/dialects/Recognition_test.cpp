// Recognition of every dialect over the scripted provider: what each asks of the connection and in which order,
// what it accepts and refuses, and the session statements and log line of an acceptance.
#include <functional>
#include <typeindex>

#include <gtest/gtest.h>

#include "dialects/DialectTestSupport.h"
#include "dialects/uDBVendorOp_DB2.h"
#include "dialects/uDBVendorOp_DB2_AS400.h"
#include "dialects/uDBVendorOp_IB_FB.h"
#include "dialects/uDBVendorOp_Informix.h"
#include "dialects/uDBVendorOp_MSJet.h"
#include "dialects/uDBVendorOp_MongoDB.h"
#include "dialects/uDBVendorOp_MySQL.h"
#include "dialects/uDBVendorOp_Netezza.h"
#include "dialects/uDBVendorOp_Oracle.h"
#include "dialects/uDBVendorOp_PostgreSQL.h"
#include "dialects/uDBVendorOp_PostgreSQL72.h"
#include "dialects/uDBVendorOp_SQLServer.h"
#include "dialects/uDBVendorOp_SQLServerCE.h"
#include "dialects/uDBVendorOp_SQLite.h"
#include "dialects/uDBVendorOp_Sybase.h"

namespace kdn2 {
namespace {

using test::TScriptedBackend;

// Each expected call reads as the recorded method and its argument joined by a colon; these five
// strings recur across the cases.
const std::string kDbms = "GetDatabaseProperty:DBMS Name";
const std::string kRdbms = "GetRDBMSName";
// Both Db2 dialects send this probe. An answer of 12 accepts TDBVendorOp_DB2_AS400 and refuses
// TDBVendorOp_DB2, while no answer does the reverse.
const std::string kIbmiProbe = "CreateResultSet:select count(*) from QSYS2.SYSTABLES";
// Sent by the PostgreSQL 7.2 dialect; an empty result with the column tablename is enough for
// acceptance.
const std::string kPg72Probe = "CreateResultSet:select tablename from pg_tables where 0=1";
// Every accepted Oracle case expects this call with nothing scripted for it and still accepts;
// refused Oracle cases never send it.
const std::string kDictionaryProbe = "CreateResultSet:select * from DBA_PROCEDURES where 1=0";

// One row of the table: how to build the dialect, the connection it sees, the answers scripted for
// it, and the outcome expected.
struct RecognitionCase {
    const char* name;
    // A factory rather than an object, so each test run constructs its own dialect and no state
    // passes between cases.
    std::function<std::unique_ptr<TDBVendorOp>()> make;
    std::string connectionString; // internal when type is given
    // The internal provider type passed to Open with the string; ADO-style strings use iptUnknown.
    TInternalDBProviderType type;
    std::string dbmsName;         // the "DBMS Name" property
    std::string rdbmsName;        // the provider's product name
    // Answers and errors registered on the backend before the connection opens.
    std::function<void(TScriptedBackend&)> script;
    bool accepted;
    // Every call the dialect makes on the connection, in order. The comparison is exact, so an
    // extra or reordered query fails the case.
    TStringList calls;
    // Dialect log lines in order. Accepted cases mostly have one and refused cases none, except
    // the MySQL version refusals, which log before refusing.
    TStringList log;
};

// Captures the constructor arguments by value, so the factory stays valid after the table is built
// and makes a fresh dialect per call; Make<TDBVendorOp_MySQL>(true) passes true each time.
template <class T, class... A>
std::function<std::unique_ptr<TDBVendorOp>()> Make(A... args)
{
    return [=] { return std::make_unique<T>(args...); };
}

// Scripts sql to return one row with one column V holding value, which is enough for probes that
// read a single value.
void Answer(TScriptedBackend& b, const std::string& sql, const std::string& value)
{
    b.OnRows(sql, {"V"}, {{value}});
}

// Prefix of the internal connection strings; the ADO-style strings in the table start with
// Provider= instead.
const std::string kInternal = "__ConnectionType=Internal;ProviderName=";
// Scripts nothing. Cases named failing_probe or without_qsys2 use this to expect the probe call
// without giving it the answer other cases script.
const auto kNothing = [](TScriptedBackend&) {};

// Cases grouped by dialect. Lowercase Provider=sqloledb is not taken as SQLOLEDB and falls back to
// the DBMS name. Oracle refuses "PostgreSQL for Oracle". A Redshift DBType is refused over the
// internal provider with no call, while the ODBC name Amazon Redshift is accepted. MySQL versions
// 3.23.58 and 10.11.6-MariaDB pass, while 3.22.32 and x.y are refused after the log line. A
// refused time zone is logged, yet the dialect still accepts and AUTOCOMMIT still runs.
const RecognitionCase kCases[] = {
    // Oracle
    {"oracle_internal", Make<TDBVendorOp_Oracle>(), kInternal + "Oracle", iptOracle, "", "", kNothing, true,
     {kDictionaryProbe}, {"I|DB : Oracle Database"}},
    {"oracle_internal_odbc_is_refused", Make<TDBVendorOp_Oracle>(), kInternal + "ODBC", iptODBC, "Oracle", "",
     kNothing, false, {}, {}},
    {"oracle_oraoledb", Make<TDBVendorOp_Oracle>(), "Provider=OraOLEDB.Oracle.1;Data Source=orcl", iptUnknown, "",
     "", kNothing, true, {kDictionaryProbe}, {"I|DB : Oracle Database"}},
    {"oracle_msdaora", Make<TDBVendorOp_Oracle>(), "Provider=MSDAORA.1", iptUnknown, "", "", kNothing, true,
     {kDictionaryProbe}, {"I|DB : Oracle Database"}},
    {"oracle_odbc_dbms_name", Make<TDBVendorOp_Oracle>(), "Provider=MSDASQL", iptUnknown, "Oracle", "", kNothing,
     true, {kDbms, kDictionaryProbe}, {"I|DB : Oracle Database"}},
    {"oracle_name_with_postgres_refused", Make<TDBVendorOp_Oracle>(), "Provider=MSDASQL", iptUnknown,
     "PostgreSQL for Oracle", "", kNothing, false, {kDbms}, {}},
    // SQL Server
    {"sqlserver_internal", Make<TDBVendorOp_SQLServer>(), kInternal + "SQL Server", iptSQLServer, "", "", kNothing,
     true, {}, {"I|DB : Microsoft SQL Server"}},
    {"sqlserver_refuses_compact", Make<TDBVendorOp_SQLServer>(), kInternal + "SQL Server", iptSQLServerCompact, "",
     "", kNothing, false, {}, {}},
    {"sqlserver_sqloledb", Make<TDBVendorOp_SQLServer>(), "Provider=SQLOLEDB.1", iptUnknown, "", "", kNothing,
     true, {}, {"I|DB : Microsoft SQL Server"}},
    {"sqlserver_sqlncli", Make<TDBVendorOp_SQLServer>(), "Provider=SQLNCLI", iptUnknown, "", "", kNothing, true, {},
     {"I|DB : Microsoft SQL Server"}},
    {"sqlserver_provider_case_counts", Make<TDBVendorOp_SQLServer>(), "Provider=sqloledb", iptUnknown, "", "",
     kNothing, false, {kDbms}, {}},
    {"sqlserver_dbms_name", Make<TDBVendorOp_SQLServer>(), "Provider=MSDASQL", iptUnknown,
     "Microsoft SQL Server", "", kNothing, true, {kDbms}, {"I|DB : Microsoft SQL Server"}},
    {"sqlserver_dbms_compact_refused", Make<TDBVendorOp_SQLServer>(), "Provider=MSDASQL", iptUnknown,
     "Microsoft SQL Server Compact Edition", "", kNothing, false, {kDbms}, {}},
    {"sqlserver_not_microsoft_refused", Make<TDBVendorOp_SQLServer>(), "Provider=MSDASQL", iptUnknown,
     "SQL Server", "", kNothing, false, {kDbms}, {}},
    // SQL Server Compact
    {"compact_internal", Make<TDBVendorOp_SQLServerCE>(), kInternal + "SQL Server", iptSQLServerCompact, "", "",
     kNothing, true, {}, {"I|DB : Microsoft SQL Server Compact Edition"}},
    {"compact_dbms_name", Make<TDBVendorOp_SQLServerCE>(), "Provider=X", iptUnknown,
     "Microsoft SQL Server Compact Edition", "", kNothing, true, {kDbms},
     {"I|DB : Microsoft SQL Server Compact Edition"}},
    {"compact_refuses_sqlserver", Make<TDBVendorOp_SQLServerCE>(), "Provider=X", iptUnknown,
     "Microsoft SQL Server", "", kNothing, false, {kDbms}, {}},
    // Sybase
    {"sybase_aseoledb", Make<TDBVendorOp_Sybase>(), "Provider=ASEOLEDB.1", iptUnknown, "", "", kNothing, true, {},
     {"I|DB : Sybase ASE"}},
    {"sybase_dbms_name", Make<TDBVendorOp_Sybase>(), "Provider=MSDASQL", iptUnknown, "Sybase SQL Server", "",
     kNothing, true, {kDbms}, {"I|DB : Sybase ASE"}},
    {"sybase_refuses_microsoft", Make<TDBVendorOp_Sybase>(), "Provider=MSDASQL", iptUnknown,
     "Microsoft SQL Server", "", kNothing, false, {kDbms}, {}},
    // Informix, MongoDB, Access/Jet
    {"informix", Make<TDBVendorOp_Informix>(), "Provider=Ifxoledbc", iptUnknown, "Informix Dynamic Server", "",
     kNothing, true, {kDbms}, {"I|DB : Informix"}},
    {"informix_refused", Make<TDBVendorOp_Informix>(), "Provider=X", iptUnknown, "Other", "", kNothing, false,
     {kDbms}, {}},
    {"mongodb_internal", Make<TDBVendorOp_MongoDB>(), kInternal + "MongoDB", iptMongoDB, "", "", kNothing, true, {},
     {"I|DB : MongoDB"}},
    {"mongodb_needs_internal", Make<TDBVendorOp_MongoDB>(), "Provider=X", iptUnknown, "MongoDB", "", kNothing,
     false, {}, {}},
    {"msjet_internal", Make<TDBVendorOp_MSJet>(), kInternal + "Access", iptAccess, "", "", kNothing, true, {},
     {"I|DB : Microsoft Jet Database Engine"}},
    {"msjet_dbms_name", Make<TDBVendorOp_MSJet>(), "Provider=Microsoft.Jet.OLEDB.4.0", iptUnknown, "MS Jet", "",
     kNothing, true, {kDbms}, {"I|DB : Microsoft Jet Database Engine"}},
    {"msjet_other_internal_asks_name", Make<TDBVendorOp_MSJet>(), kInternal + "SQLite", iptSQLite, "3.40", "",
     kNothing, false, {kDbms}, {}},
    // Db2 and Db2 for IBM i
    {"db2_internal_without_qsys2", Make<TDBVendorOp_DB2>(), kInternal + "DB2", iptDB2, "", "", kNothing, true,
     {kIbmiProbe}, {"I|DB : IBM Db2"}},
    {"db2_internal_with_qsys2_refused", Make<TDBVendorOp_DB2>(), kInternal + "DB2", iptDB2, "", "",
     [](TScriptedBackend& b) { Answer(b, "select count(*) from QSYS2.SYSTABLES", "12"); }, false, {kIbmiProbe},
     {}},
    {"db2_ibmdadb2_without_log", Make<TDBVendorOp_DB2>(), "Provider=IBMDADB2.1", iptUnknown, "", "", kNothing, true,
     {}, {}},
    {"db2_dbms_name", Make<TDBVendorOp_DB2>(), "Provider=MSDASQL", iptUnknown, "DB2/LINUXX8664", "", kNothing, true,
     {kDbms}, {"I|DB : IBM Db2"}},
    {"db2i_internal", Make<TDBVendorOp_DB2_AS400>(), kInternal + "DB2", iptDB2, "", "",
     [](TScriptedBackend& b) { Answer(b, "select count(*) from QSYS2.SYSTABLES", "12"); }, true, {kIbmiProbe},
     {"I|DB : IBM Db2/400"}},
    {"db2i_internal_without_qsys2", Make<TDBVendorOp_DB2_AS400>(), kInternal + "DB2", iptDB2, "", "", kNothing,
     false, {kIbmiProbe}, {}},
    {"db2i_dbms_name", Make<TDBVendorOp_DB2_AS400>(), "Provider=IBMDA400", iptUnknown, "DB2 UDB for AS/400", "",
     [](TScriptedBackend& b) { Answer(b, "select count(*) from QSYS2.SYSTABLES", "3"); }, true,
     {kDbms, kIbmiProbe}, {"I|DB : IBM DB2/400"}},
    {"db2i_other_name_sends_nothing", Make<TDBVendorOp_DB2_AS400>(), "Provider=X", iptUnknown, "Oracle", "",
     kNothing, false, {kDbms}, {}},
    // InterBase/Firebird, SQLite, Netezza
    {"ibfb_internal", Make<TDBVendorOp_IB_FB>(), kInternal + "Interbase", iptInterbase, "", "", kNothing, true, {},
     {"I|DB : Interbase / Firebird"}},
    {"ibfb_product_name", Make<TDBVendorOp_IB_FB>(), "Provider=MSDASQL", iptUnknown, "", "Firebird", kNothing, true,
     {kRdbms}, {"I|DB : Interbase / Firebird"}},
    {"ibfb_intrbase", Make<TDBVendorOp_IB_FB>(), "Provider=MSDASQL", iptUnknown, "", "Intrbase 6", kNothing, true,
     {kRdbms}, {"I|DB : Interbase / Firebird"}},
    {"ibfb_refused", Make<TDBVendorOp_IB_FB>(), "Provider=MSDASQL", iptUnknown, "", "Other", kNothing, false,
     {kRdbms}, {}},
    {"sqlite_internal", Make<TDBVendorOp_SQLite>(), kInternal + "SQLite", iptSQLite, "", "", kNothing, true, {},
     {"I|DB : SQLite"}},
    {"sqlite_provider", Make<TDBVendorOp_SQLite>(), "Provider=SQLite.1", iptUnknown, "", "", kNothing, true, {},
     {"I|DB : SQLite"}},
    {"sqlite_dbms_name", Make<TDBVendorOp_SQLite>(), "Provider=MSDASQL", iptUnknown, "SQLite", "", kNothing, true,
     {kDbms}, {"I|DB : SQLite"}},
    {"netezza", Make<TDBVendorOp_Netezza>(), "Provider=MSDASQL", iptUnknown, "", "Netezza NPS", kNothing, true,
     {kRdbms}, {"I|DB : IBM PureData System for Analytics (Netezza)"}},
    {"netezza_refused", Make<TDBVendorOp_Netezza>(), "Provider=MSDASQL", iptUnknown, "Netezza", "Other", kNothing,
     false, {kRdbms}, {}},
    // PostgreSQL without schemas
    {"pg72_internal", Make<TDBVendorOp_PostgreSQL72>(), kInternal + "PostgreSQL", iptPostgreSQL, "", "",
     [](TScriptedBackend& b) { b.OnRows("select tablename from pg_tables where 0=1", {"tablename"}, {}); }, true,
     {kPg72Probe}, {"I|DB : PostgreSQL 7.2"}},
    {"pg72_redshift_refused_unasked", Make<TDBVendorOp_PostgreSQL72>(), kInternal + "PostgreSQL;DBType=Redshift",
     iptPostgreSQL, "", "", kNothing, false, {}, {}},
    {"pg72_provider", Make<TDBVendorOp_PostgreSQL72>(), "Provider=PostgreSQL.1", iptUnknown, "", "",
     [](TScriptedBackend& b) { b.OnRows("select tablename from pg_tables where 0=1", {"tablename"}, {}); }, true,
     {kPg72Probe}, {"I|DB : PostgreSQL 7.2"}},
    {"pg72_failing_probe", Make<TDBVendorOp_PostgreSQL72>(), "Provider=MSDASQL", iptUnknown, "PostgreSQL", "",
     kNothing, false, {kDbms, kPg72Probe}, {}},
    {"pg72_other_refused", Make<TDBVendorOp_PostgreSQL72>(), "Provider=MSDASQL", iptUnknown, "MySQL", "", kNothing,
     false, {kDbms}, {}},
    // PostgreSQL through other providers: client encoding only
    {"pg_ado_provider", Make<TDBVendorOp_PostgreSQL>(), "Provider=PostgreSQL OLE DB Provider", iptUnknown, "", "",
     [](TScriptedBackend& b) { Answer(b, "show search_path", "public"); }, true,
     {kDbms, "CreateResultSet:show search_path", "Execute:set CLIENT_ENCODING to 'UTF8'"},
     {"I|DB : PostgreSQL"}},
    {"pg_odbc_redshift", Make<TDBVendorOp_PostgreSQL>(), "Provider=MSDASQL", iptUnknown, "Amazon Redshift", "",
     [](TScriptedBackend& b) { Answer(b, "show search_path", "public"); }, true,
     {kDbms, "CreateResultSet:show search_path", "Execute:set CLIENT_ENCODING to 'UTF8'"},
     {"I|DB : PostgreSQL (Redshift)"}},
    {"pg_candidate_failing_probe", Make<TDBVendorOp_PostgreSQL>(), "Provider=MSDASQL", iptUnknown, "PostgreSQL", "",
     kNothing, false, {kDbms, "CreateResultSet:show search_path"}, {}},
    {"pg_internal_redshift_refused_unasked", Make<TDBVendorOp_PostgreSQL>(),
     kInternal + "PostgreSQL;DBType=Redshift", iptPostgreSQL, "", "", kNothing, false, {}, {}},
    {"pg_internal_failing_probe", Make<TDBVendorOp_PostgreSQL>(), kInternal + "PostgreSQL", iptPostgreSQL, "", "",
     kNothing, false, {"CreateResultSet:show search_path"}, {}},
    // MySQL
    {"mysql_ado_mariadb", Make<TDBVendorOp_MySQL>(false), "Provider=MSDASQL", iptUnknown, "MariaDB", "", kNothing,
     true, {kDbms, "Execute:SET time_zone = '+09:00'", "Execute:set AUTOCOMMIT=1"}, {"I|DB : MySQL"}},
    {"mysql_ado_other_refused", Make<TDBVendorOp_MySQL>(false), "Provider=MSDASQL", iptUnknown, "Other", "",
     kNothing, false, {kDbms}, {}},
    {"mysql_other_internal_refused", Make<TDBVendorOp_MySQL>(true), kInternal + "PostgreSQL", iptPostgreSQL,
     "MySQL", "", kNothing, false, {}, {}},
    {"mysql_schema_use_asks_version", Make<TDBVendorOp_MySQL>(true), kInternal + "MySQL", iptMySQL, "", "",
     [](TScriptedBackend& b) { Answer(b, "select version()", "10.11.6-MariaDB"); }, true,
     {"CreateResultSet:select version()", "Execute:SET time_zone = '+09:00'", "Execute:set AUTOCOMMIT=1"},
     {"I|DB : MySQL"}},
    {"mysql_schema_use_accepts_3_23", Make<TDBVendorOp_MySQL>(true), kInternal + "MySQL", iptMySQL, "", "",
     [](TScriptedBackend& b) { Answer(b, "select version()", "3.23.58"); }, true,
     {"CreateResultSet:select version()", "Execute:SET time_zone = '+09:00'", "Execute:set AUTOCOMMIT=1"},
     {"I|DB : MySQL"}},
    {"mysql_schema_use_refuses_3_22_after_log", Make<TDBVendorOp_MySQL>(true), kInternal + "MySQL", iptMySQL, "", "",
     [](TScriptedBackend& b) { Answer(b, "select version()", "3.22.32"); }, false,
     {"CreateResultSet:select version()"}, {"I|DB : MySQL"}},
    {"mysql_schema_use_refuses_odd_version", Make<TDBVendorOp_MySQL>(true), kInternal + "MySQL", iptMySQL, "", "",
     [](TScriptedBackend& b) { Answer(b, "select version()", "x.y"); }, false,
     {"CreateResultSet:select version()"}, {"I|DB : MySQL"}},
    {"mysql_time_zone_refused_is_logged", Make<TDBVendorOp_MySQL>(false), kInternal + "MySQL", iptMySQL, "", "",
     [](TScriptedBackend& b) { b.OnError("SET time_zone = '+09:00'", "Unknown or incorrect time zone"); }, true,
     {"Execute:SET time_zone = '+09:00'", "Execute:set AUTOCOMMIT=1"},
     {"I|DB : MySQL", "I|MySQL setting timezone error: Unknown or incorrect time zone"}},
};

// gtest prints a parameter through this on failure. The std::function members have no printable
// form, so only the case name is shown.
void PrintTo(const RecognitionCase& c, std::ostream* os) { *os << c.name; }

// DialectFixture supplies the scripted backend, the connection conn, Open, and the recorders Calls
// and DialectLog used below.
class Recognition : public test::DialectFixture, public ::testing::WithParamInterface<RecognitionCase> {};

// Answers and properties are set before Open and before the dialect is built, so everything the
// dialect may ask is in place when ValidateDriver runs. An empty dbmsName or rdbmsName leaves the
// property unset rather than set to empty.
TEST_P(Recognition, ProbesAcceptsAndSetsUp)
{
    const RecognitionCase& c = GetParam();
    c.script(*backend);
    if (!c.dbmsName.empty()) backend->DatabaseProperties["DBMS Name"] = c.dbmsName;
    if (!c.rdbmsName.empty()) backend->RDBMSName = c.rdbmsName;
    Open(c.connectionString, c.type);
    auto op = c.make();
    // ValidateDriver's answer alone decides acceptance. The calls and log, compared whole, then
    // pin the exact exchange, including statements sent after acceptance such as the PostgreSQL
    // client encoding and the MySQL session settings.
    EXPECT_EQ(op->ValidateDriver(conn), c.accepted);
    EXPECT_EQ(Calls(), c.calls);
    EXPECT_EQ(DialectLog(), c.log);
}

// Test names are the case names, so they must be unique and use only letters, digits and
// underscores, as gtest requires of parameter names.
INSTANTIATE_TEST_SUITE_P(Table, Recognition, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kdn2
