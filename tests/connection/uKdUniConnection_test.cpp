// Connection-string translation for the ten DBMS kinds: which keys each reads, what they become, fixed values,
// and the errors of bad numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <fmt/format.h>

#include "base/uOption.h"
#include "base/uTextUtils.h"
#include "connection/uInternalDBConnect.h"
#include "connection/uKdUniConnection.h"

namespace kdn2 {
namespace {

// The value of a setting by name: the connection properties, "Tls.*", or a back-end option ("!" when unset).
std::string Setting(const TKdUniConnection& c, const std::string& name)
{
    // Every checked value is flattened to one string so a single table of pairs can compare them:
    // the port as a decimal number, Tls as on or off, and the optional trust flag as "1", "0" or
    // "!".
    const TDbConnectParams& s = c.Settings();
    if (name == "Provider") return s.ProviderName;
    if (name == "Server") return s.Server;
    if (name == "Port") return std::to_string(s.Port);
    if (name == "Database") return s.Database;
    if (name == "Username") return s.Username;
    if (name == "Password") return s.Password;
    if (name == "InitializeSQL") return c.InitializeSQL();
    if (name == "Tls") return s.Tls.Enabled ? "on" : "off";
    if (name == "Tls.CA") return s.Tls.CACertFile;
    if (name == "Tls.Cert") return s.Tls.CertFile;
    if (name == "Tls.Key") return s.Tls.KeyFile;
    if (name == "Tls.Ciphers") return s.Tls.CipherList;
    // An unset TrustServerCertificate reads "!", so it can be told apart from a false one, which
    // reads "0".
    if (name == "Tls.Trust") return s.Tls.TrustServerCertificate ? (*s.Tls.TrustServerCertificate ? "1" : "0") : "!";
    // Any other name is looked up among the back-end options, where "!" marks an absent option and
    // keeps it distinct from one set to an empty string.
    return s.SpecificOptions.Has(name) ? s.SpecificOptions.Get(name) : "!";
}

// A connection string, the provider type it should select, and name/value pairs read through
// Setting; settings not listed are not checked.
struct Case {
    const char* connectionString;
    TInternalDBProviderType type;
    std::vector<std::pair<const char*, const char*>> expected;
};

// meta goes straight to ApplyConnectionString as its second argument. Only the MySQL case below
// sets it, and there it changes UseUnicode.
void Check(const Case& c, bool meta = false)
{
    // A fresh connection per case, so no setting carries over from an earlier string.
    TKdUniConnection conn;
    conn.ApplyConnectionString(ConnectionStringToList(c.connectionString), meta);
    EXPECT_EQ(conn.ProviderType(), c.type) << c.connectionString;
    for (const auto& [name, value] : c.expected)
        EXPECT_EQ(Setting(conn, name), value) << c.connectionString << " " << name;
}

// ProviderName matches in any case and is stored in its own spelling. A name that is no provider
// (Redshift) or an empty one leaves the type unknown and reads none of the other keys, as the
// empty Server shows.
TEST(UniConnectionSettings, DispatchByProviderName)
{
    // DBType renames the stored provider without changing its type: PostgreSQL with
    // DBType=Redshift reads "Redshift", keeps Port 0 and sets neither UseUnicode nor
    // ProtocolVersion.
    const Case cases[] = {
        {"ProviderName=oRaClE;TNSNAME=orcl", iptOracle, {{"Provider", "Oracle"}}},
        {"ProviderName=Redshift;ServerName=h", iptUnknown, {{"Provider", ""}, {"Server", ""}}},
        {"ProviderName=PostgreSQL;DBType=Redshift;ServerName=h",
         iptPostgreSQL,
         {{"Provider", "Redshift"}, {"Port", "0"}, {"UseUnicode", "!"}, {"ProtocolVersion", "!"}}},
        {"ProviderName=sqlite;Database=/tmp/x.db", iptSQLite, {{"Provider", "SQLite"}}},
        {"ProviderName=", iptUnknown, {}},
    };
    for (const auto& c : cases) Check(c);
}

// Every provider type is reached by the name the short form of /Connect writes for it (Compact only through SQL
// Server's sub-type), and runs statements as its server needs: a type whose row lost its name or its traits shows.
TEST(UniConnectionSettings, EveryProviderTypeHasItsNameAndTraits)
{
    // One row per provider type: the name ProviderName uses, whether it takes a command timeout,
    // how it calls stored procedures, and whether decimal parameters go as text.
    struct Row {
        TInternalDBProviderType type;
        const char* name;
        bool commandTimeout;
        TProcCallForm procCall;
        bool decimalsAsText;
    };
    // Only Oracle uses Block calls and decimals as text, and only PostgreSQL uses CallOrSelect.
    // Unknown, Compact, SQLite, Access and MongoDB take no command timeout.
    const Row rows[] = {
        {iptUnknown, "", false, TProcCallForm::Native, false},
        {iptOracle, "Oracle", true, TProcCallForm::Block, true},
        {iptDB2, "DB2", true, TProcCallForm::Native, false},
        {iptSQLServer, "SQL Server", true, TProcCallForm::Native, false},
        {iptSQLServerCompact, "", false, TProcCallForm::Native, false},
        {iptPostgreSQL, "PostgreSQL", true, TProcCallForm::CallOrSelect, false},
        {iptMySQL, "MySQL", true, TProcCallForm::Native, false},
        {iptInterbase, "Interbase", true, TProcCallForm::Native, false},
        {iptSQLite, "SQLite", false, TProcCallForm::Native, false},
        {iptAccess, "Access", false, TProcCallForm::Native, false},
        {iptMongoDB, "MongoDB", false, TProcCallForm::Native, false},
        {iptODBC, "ODBC", true, TProcCallForm::Native, false},
    };
    for (const Row& r : rows) {
        // The enum value names the row in a failure, because the rows with an empty name cannot be
        // told apart by name.
        SCOPED_TRACE(static_cast<int>(r.type));
        EXPECT_EQ(InternalProviderTypeName(r.type), r.name);
        const TInternalProviderTraits& traits = InternalProviderTraits(r.type);
        EXPECT_EQ(traits.bCommandTimeout, r.commandTimeout);
        EXPECT_EQ(traits.ProcCall, r.procCall);
        EXPECT_EQ(traits.bDecimalParamsAsText, r.decimalsAsText);
        // Unknown and Compact have no name to feed back, so only their traits are checked.
        if (*r.name == 0) continue;
        // The name goes back through ApplyConnectionString, so every non-empty name must select
        // its own type.
        TKdUniConnection conn;
        // MongoDB refuses a string without its port.
        conn.ApplyConnectionString(ConnectionStringToList(std::string("ProviderName=") + r.name + ";Port=1"), false);
        EXPECT_EQ(conn.ProviderType(), r.type);
    }
    TKdUniConnection compact;
    // ProviderSubType=Compact on top of the SQL Server name selects the Compact type.
    compact.ApplyConnectionString(ConnectionStringToList("ProviderName=SQL Server;ProviderSubType=Compact"), false);
    EXPECT_EQ(compact.ProviderType(), iptSQLServerCompact);
}

// Without Direct, TNSNAME fills Server, Direct reads False and ConnectionTimeout is 15. With
// Direct=true, Server becomes host:port:database, using 1521 when no Port is given, and neither
// ConnectionTimeout nor HomeName is set.
TEST(UniConnectionSettings, Oracle)
{
    const Case cases[] = {
        {"ProviderName=Oracle;TNSNAME=orcl;OraHomeName=h1;UserName=scott;Password=tiger",
         iptOracle,
         {{"Server", "orcl"},
          {"Direct", "False"},
          {"HomeName", "h1"},
          {"ConnectionTimeout", "15"},
          {"UseUnicode", "True"},
          {"UnicodeEnvironment", "True"},
          {"ConnectMode", "cmNormal"},
          {"Username", "scott"},
          {"Password", "tiger"}}},
        {"ProviderName=Oracle;Direct=true;ServerName=db;Database=orcl;IPVersion=v6",
         iptOracle,
         {{"Server", "db:1521:orcl"},
          {"Direct", "True"},
          {"ConnectionTimeout", "!"},
          {"IPVersion", "ivIPv6"},
          {"HomeName", "!"}}},
        {"ProviderName=Oracle;Direct=True;ServerName=db;Port=1600;Database=orcl",
         iptOracle,
         {{"Server", "db:1600:orcl"}, {"IPVersion", "!"}}},
        {"ProviderName=Oracle;RoleName=sysdba", iptOracle, {{"ConnectMode", "cmSysDBA"}}},
        {"ProviderName=Oracle;RoleName=SYSOPR", iptOracle, {{"ConnectMode", "cmSysOper"}}},
        {"ProviderName=Oracle;RoleName=SYSOPER", iptOracle, {{"ConnectMode", "cmNormal"}}},
        {"ProviderName=Oracle;RoleName=SYSBACKUP", iptOracle, {{"ConnectMode", "cmNormal"}}},
        {"ProviderName=Oracle;RoleName=SYSACKUP", iptOracle, {{"ConnectMode", "cmSysBackup"}}},
        {"ProviderName=Oracle;RoleName=SYSKM", iptOracle, {{"ConnectMode", "cmSysKM"}}},
    };
    // Each Oracle case is applied without meta.
    for (const auto& c : cases) Check(c);
}

// DB2 defaults its port to 50000. SQL Server keeps Port 0 unless one is given and maps
// Authentication=OS to auWindows, otherwise auServer. With Encrypt=false, neither Encrypt nor
// TrustServerCertificate is set.
TEST(UniConnectionSettings, Db2SqlServerAccessOdbc)
{
    // For Compact, Server and Username are emptied while Password is kept. Sizes move to
    // Compact-prefixed options: MaxDatabaseSize=512 fills both CompactMaxDatabaseSize and
    // CompactTempFileMaxSize, and an empty FlushInterval stays an empty option. The second Compact
    // string shows that a key with spaces around it is still read. ODBC's DSN fills Server.
    const Case cases[] = {
        {"ProviderName=DB2;ServerName=h;Database=d;UserName=u;Password=p",
         iptDB2,
         {{"Provider", "DB2"},
          {"Server", "h"},
          {"Port", "50000"},
          {"Database", "d"},
          {"UseUnicode", "True"},
          {"ConnectionTimeout", "15"}}},
        {"ProviderName=SQL Server;ServerName=h;Database=d;Authentication=OS;Encrypt=true;TrustServerCertificate=TRUE;"
         "PacketSize=8192;UserName=u;Password=p",
         iptSQLServer,
         {{"Server", "h"},
          {"Port", "0"},
          {"Authentication", "auWindows"},
          {"Provider", "SQL Server"},
          {"Encrypt", "True"},
          {"TrustServerCertificate", "True"},
          {"PacketSize", "8192"},
          {"ConnectionTimeout", "15"},
          {"UseUnicode", "!"}}},
        {"ProviderName=SQL Server;ServerName=h;Port=1444;Encrypt=false",
         iptSQLServer,
         {{"Port", "1444"}, {"Authentication", "auServer"}, {"Encrypt", "!"}, {"TrustServerCertificate", "!"}}},
        {"ProviderName=SQL Server;ProviderSubType=compact;ServerName=h;Database=a.sdf;UserName=u;Password=p;"
         "FlushInterval=;MaxDatabaseSize=512",
         iptSQLServerCompact,
         {{"Server", ""},
          {"Database", "a.sdf"},
          {"Username", ""},
          {"Password", "p"},
          {"Provider", "SQL Server"},
          {"CompactFlushInterval", ""},
          {"CompactMaxBufferSize", "!"},
          {"CompactMaxDatabaseSize", "512"},
          {"CompactTempFileMaxSize", "512"},
          {"ConnectionTimeout", "15"}}},
        {"ProviderName=SQL Server;ProviderSubType=Compact;Database=a.sdf; MaxBufferSize =1024;FlushInterval =",
         iptSQLServerCompact,
         {{"CompactMaxBufferSize", "1024"}, {"CompactFlushInterval", ""}, {"CompactMaxDatabaseSize", "!"}}},
        {"ProviderName=Access;Database=/data/a.accdb;UserName=u",
         iptAccess,
         {{"Database", "/data/a.accdb"}, {"UseUnicode", "True"}, {"ConnectionTimeout", "15"}}},
        {"ProviderName=ODBC;DSN=mydsn;UserName=u;Password=p",
         iptODBC,
         {{"Server", "mydsn"}, {"Username", "u"}, {"UseUnicode", "True"}, {"ConnectionTimeout", "15"}}},
    };
    // Each case is applied without meta.
    for (const auto& c : cases) Check(c);
}

// Without a Port, PostgreSQL keeps 0 and Charset defaults to UTF8. TLS is on with ciphers ALL
// unless SSLMODE=disable turns it off, even when a key file is given. SSLMODE is stored as
// written, or empty when absent.
TEST(UniConnectionSettings, PostgreSQL)
{
    // ForceEncoding yields two things: the encoding the program converts with (ForcedEncoding,
    // plus a code page for LATIN9) and a SET CLIENT_ENCODING statement in InitializeSQL. For
    // example, EUC-JP gives EUC-JP-MS, and the statement names EUC_JP, or SQL_ASCII once
    // LooseEncoding is True. Without ForceEncoding, LooseEncoding adds no statement.
    const Case cases[] = {
        {"ProviderName=PostgreSQL;ServerName=h;Database=d;UserName=u;Password=p",
         iptPostgreSQL,
         {{"Port", "0"},
          {"UseUnicode", "True"},
          {"Charset", "UTF8"},
          {"ProtocolVersion", "!"},
          {"SSLMode", ""},
          {"Tls", "on"},
          {"Tls.Ciphers", "ALL"},
          {"Tls.Trust", "!"},
          {"ConnectionTimeout", "15"}}},
        {"ProviderName=PostgreSQL;ProtocolVersion=30;SSLMODE=require;SSLCACert=/ca.pem;SSLCert=/c.pem;SSLKey=/k.pem;"
         "SSLTrustServerCertificate=true",
         iptPostgreSQL,
         {{"ProtocolVersion", "pv30"},
          {"UseUnicode", "True"},
          {"SSLMode", "require"},
          {"Tls.CA", "/ca.pem"},
          {"Tls.Cert", "/c.pem"},
          {"Tls.Key", "/k.pem"},
          {"Tls.Trust", "1"}}},
        {"ProviderName=PostgreSQL;SSLMODE=disable;SSLKey=/k.pem",
         iptPostgreSQL,
         {{"SSLMode", "disable"}, {"Tls", "off"}}},
        {"ProviderName=PostgreSQL;SSLMODE=verify-full", iptPostgreSQL, {{"SSLMode", "verify-full"}, {"Tls", "on"}}},
        {"ProviderName=PostgreSQL;IPVersion=V6;Port=6543", iptPostgreSQL, {{"IPVersion", "ivIPv6"}, {"Port", "6543"}}},
        {"ProviderName=PostgreSQL;ForceEncoding=Shift_JIS (MS932)",
         iptPostgreSQL,
         {{"ForcedEncoding", "CP932"}, {"InitializeSQL", "SET CLIENT_ENCODING TO 'SJIS'"}}},
        {"ProviderName=PostgreSQL;ForceEncoding=EUC-JP;LooseEncoding=True",
         iptPostgreSQL,
         {{"ForcedEncoding", "EUC-JP-MS"}, {"InitializeSQL", "SET CLIENT_ENCODING TO 'SQL_ASCII'"}}},
        {"ProviderName=PostgreSQL;ForceEncoding=LATIN9",
         iptPostgreSQL,
         {{"ForcedEncoding", "ISO-8859-15"},
          {"ForcedCodePage", "28605"},
          {"InitializeSQL", "SET CLIENT_ENCODING TO 'LATIN9'"}}},
        {"ProviderName=PostgreSQL;ForceEncoding=utf-8",
         iptPostgreSQL,
         {{"ForcedEncoding", "UTF-8"}, {"InitializeSQL", "SET CLIENT_ENCODING TO 'UTF8'"}}},
        {"ProviderName=PostgreSQL;ForceEncoding=WIN1253", iptPostgreSQL, {{"ForcedEncoding", "CP1253"}}},
        {"ProviderName=PostgreSQL;LooseEncoding=True", iptPostgreSQL, {{"InitializeSQL", ""}}},
        // A flag reads "True" in any case, as every other flag of the string does.
        {"ProviderName=PostgreSQL;ForceEncoding=EUC-JP;LooseEncoding=true",
         iptPostgreSQL,
         {{"InitializeSQL", "SET CLIENT_ENCODING TO 'SQL_ASCII'"}}},
        {"ProviderName=PostgreSQL;ForceEncoding=EUC-JP;LooseEncoding=FALSE",
         iptPostgreSQL,
         {{"InitializeSQL", "SET CLIENT_ENCODING TO 'EUC_JP'"}}},
    };
    // Each case is applied without meta.
    for (const auto& c : cases) Check(c);
}

// A string refused with EConvertError leaves the earlier settings in place: InitializeSQL still
// holds the statement from the first string.
TEST(UniConnectionSettings, PostgreSQLKeepsTheInitialStatementAndRefusesAnUnknownEncoding)
{
    TKdUniConnection conn;
    conn.ApplyConnectionString(ConnectionStringToList("ProviderName=PostgreSQL;ForceEncoding=UTF8"), false);
    EXPECT_THROW(conn.ApplyConnectionString(ConnectionStringToList("ProviderName=PostgreSQL;ForceEncoding=nothing"),
                                            false),
                 EConvertError);
    EXPECT_EQ(conn.InitializeSQL(), "SET CLIENT_ENCODING TO 'UTF8'");
}

// ForceEncoding takes an encoding by any name PostgreSQL takes for it, compared as the server compares them
// (letters and digits, any case); a name it does not know is refused by name, where it once left the texts in UTF-8
// without a word.
TEST(UniConnectionSettings, ForceEncodingTakesPostgreSqlsNamesAndRefusesOthers)
{
    // Each accepted spelling and the server name the SET statement must carry. Case, hyphens,
    // underscores and aliases all land on one name, such as eucjp and EUC-JP on EUC_JP.
    const std::pair<const char*, const char*> taken[] = {
        {"EUC_JP", "EUC_JP"}, {"euc_jp", "EUC_JP"},        {"EUC-JP", "EUC_JP"},  {"eucjp", "EUC_JP"},
        {"sjis", "SJIS"},     {"Shift_JIS", "SJIS"},       {"mskanji", "SJIS"},   {"win932", "SJIS"},
        {"unicode", "UTF8"},  {"iso_8859_15", "LATIN9"},   {"latin-1", "LATIN1"}, {"windows-1251", "WIN1251"},
        {"koi8", "KOI8R"},    {"Windows_1257", "WIN1257"}, {"tcvn", "WIN1258"},
    };
    // A new connection per name keeps one case's InitializeSQL from showing in the next.
    for (const auto& [name, pg] : taken) {
        TKdUniConnection conn;
        conn.ApplyConnectionString(ConnectionStringToList(std::string("ProviderName=PostgreSQL;ForceEncoding=") + name),
                                   false);
        // The expected statement is built from the server name, so only the name differs between
        // cases.
        EXPECT_EQ(conn.InitializeSQL(), fmt::format("SET CLIENT_ENCODING TO '{}'", pg)) << name;
    }
    // BIG5 and JOHAB the server reads by tables of its own, which no table of the program matches.
    const std::pair<const char*, const char*> refused[] = {
        {"NONSENSE", "no client encoding"},
        {"SHIFT_JIS_2004", "no client encoding"},
        {"MULE_INTERNAL", "no client encoding"},
        {"EUC JP 2", "no client encoding"},
        {"big5", "PostgreSQL reads BIG5 by a table of its own"},
        {"WIN950", "PostgreSQL reads BIG5 by a table of its own"},
        {"johab", "PostgreSQL reads JOHAB by a table of its own"},
    };
    // The message must contain "ForceEncoding=<name>: <reason>", which separates a name nobody
    // knows from one the program knows but will not convert.
    for (const auto& [name, why] : refused) {
        TKdUniConnection conn;
        try {
            conn.ApplyConnectionString(ConnectionStringToList(std::string("ProviderName=PostgreSQL;ForceEncoding=") +
                                                              name),
                                       false);
            // Reaching this line means the name was accepted, which fails the case.
            ADD_FAILURE() << name << " taken";
        } catch (const EConvertError& e) {
            // This checks for a substring, so text around the key and reason is free.
            EXPECT_NE(std::string(e.what()).find(fmt::format("ForceEncoding={}: {}", name, why)), std::string::npos)
                << e.what();
        }
    }
}

// PgCharsetOfLocaleCharset maps a locale charset to PostgreSQL's name. An empty result means no
// mapping, as here for ISO-8859-1 and UTF-16.
TEST(UniConnectionSettings, PgCharsetOfTheLocale)
{
    const std::pair<const char*, const char*> cases[] = {{"UTF-8", "UTF8"},        {"SHIFT_JIS", "SJIS"},
                                                         {"EUC-JP", "EUC_JP"},     {"CP1252", "WIN1252"},
                                                         {"ISO-8859-2", "LATIN2"}, {"KOI8-R", "KOI8"},
                                                         {"ISO-8859-1", ""},       {"UTF-16", ""}};
    // The charset goes into each failure message so the failing pair can be identified.
    for (const auto& [charset, pg] : cases) EXPECT_EQ(PgCharsetOfLocaleCharset(charset), pg) << charset;
}

// MySQL keeps Port 0 unless one is given and passes Charset through. TLS stays off with no
// Protocol until SSLCACert or EnableSSL=true sets Protocol to mpSSL and turns it on, with an empty
// cipher list unlike PostgreSQL's ALL. Without UseUnicode in the string, the option is set empty
// rather than left unset.
TEST(UniConnectionSettings, MySQL)
{
    const Case cases[] = {
        {"ProviderName=MySQL;ServerName=h;UseUnicode=True;UseUnicodeMetaData=False;Charset=utf8mb4",
         iptMySQL,
         {{"Port", "0"},
          {"UseUnicode", "True"},
          {"Charset", "utf8mb4"},
          {"Protocol", "!"},
          {"Tls", "off"},
          {"ConnectionTimeout", "15"},
          {"Compress", "!"}}},
        {"ProviderName=MySQL;SSLCACert=/ca.pem;Compress=true",
         iptMySQL,
         {{"Protocol", "mpSSL"},
          {"Tls", "on"},
          {"Tls.Ciphers", ""},
          {"Tls.CA", "/ca.pem"},
          {"Compress", "True"},
          {"UseUnicode", ""}}},
        {"ProviderName=MySQL;EnableSSL=false", iptMySQL, {{"Tls", "off"}}},
        {"ProviderName=MySQL;EnableSSL=true", iptMySQL, {{"Protocol", "mpSSL"}, {"Tls", "on"}}},
    };
    for (const auto& c : cases) Check(c);
    // With meta true, UseUnicodeMetaData=False decides UseUnicode, which gives False where the
    // same string gave True without meta.
    Check({"ProviderName=MySQL;UseUnicode=True;UseUnicodeMetaData=False", iptMySQL, {{"UseUnicode", "False"}}}, true);
}

// Interbase is stored under the spelling InterBase, with port 3050 and a 15-second timeout.
// Charset=SJIS_0208 turns UseUnicode off, while Charset=utf8 keeps it True.
TEST(UniConnectionSettings, InterbaseSQLiteMongoDB)
{
    // SQLite always gets Direct True and LockingMode lmNormal and no ConnectionTimeout. With
    // EncryptAlgorithm=AES256, the algorithm becomes leAES256 and the password also fills
    // EncryptionKey. MongoDB sets AdditionalServers and ConnectionOptions empty and takes no
    // ConnectionTimeout.
    const Case cases[] = {
        {"ProviderName=Interbase;ServerName=h;Database=/db/x.fdb;ClientLibrary=libfbclient.so.2",
         iptInterbase,
         {{"Provider", "InterBase"},
          {"Port", "3050"},
          {"UseUnicode", "True"},
          {"ClientLibrary", "libfbclient.so.2"},
          {"Charset", "!"},
          // Mended: without one the client library waited 180 seconds for a server that never answers.
          {"ConnectionTimeout", "15"}}},
        {"ProviderName=Interbase;Charset=SJIS_0208", iptInterbase, {{"Charset", "SJIS_0208"}, {"UseUnicode", "False"}}},
        {"ProviderName=Interbase;Charset=utf8", iptInterbase, {{"Charset", "utf8"}, {"UseUnicode", "True"}}},
        {"ProviderName=SQLite;Database=/tmp/a.db;Password=pw",
         iptSQLite,
         {{"Database", "/tmp/a.db"},
          {"UseUnicode", "True"},
          {"ForceCreateDatabase", "!"},
          {"Direct", "True"},
          {"EncryptionAlgorithm", "!"},
          {"LockingMode", "lmNormal"},
          {"EnableLoadExtension", "!"},
          {"Password", "pw"},
          {"ConnectionTimeout", "!"}}},
        {"ProviderName=SQLite;Database=a.db;CreateForce=true;EncryptAlgorithm=AES256;Password=k;"
         "EnableLoadExtension=True",
         iptSQLite,
         {{"ForceCreateDatabase", "True"},
          {"EncryptionAlgorithm", "leAES256"},
          {"EncryptionKey", "k"},
          {"EnableLoadExtension", "True"}}},
        {"ProviderName=MongoDB;ServerName=h;Port=27017;Database=d",
         iptMongoDB,
         {{"Port", "27017"},
          {"UseUnicode", "True"},
          {"AdditionalServers", ""},
          {"ConnectionOptions", ""},
          {"ConnectionTimeout", "!"}}},
    };
    // Each case is applied without meta.
    for (const auto& c : cases) Check(c);
}

// SQLite has no server to queue its callers: a database another process holds locked is waited for as long as a
// statement may run.
TEST(UniConnectionSettings, SQLiteWaitsForALockAsLongAsAStatementMayRun)
{
    // SqlTimeout is a global option, so it is saved here and put back after the loop for the tests
    // that follow.
    const int saved = Option().SqlTimeout;
    // BusyTimeout is in milliseconds: 60 seconds gives 60000, and a zero or negative timeout gives
    // 0.
    for (const auto& [seconds, expected] : {std::pair{60, "60000"}, {0, "0"}, {-3, "0"}}) {
        Option().SqlTimeout = seconds;
        TKdUniConnection conn;
        conn.ApplyConnectionString(ConnectionStringToList("ProviderName=SQLite;Database=a.db"), false);
        EXPECT_EQ(conn.Settings().SpecificOptions.Get("BusyTimeout"), expected) << seconds;
    }
    Option().SqlTimeout = saved;
}

// Each string throws EConvertError: a port that is no integer (x, 33o6, 1.5), a MongoDB string
// without a port, and a flag that is neither True nor False.
TEST(UniConnectionSettings, BadNumbersAndFlagsFail)
{
    for (const char* s :
         {"ProviderName=PostgreSQL;Port=x", "ProviderName=MySQL;Port=33o6", "ProviderName=DB2;Port=1.5",
          "ProviderName=MongoDB;ServerName=h", "ProviderName=PostgreSQL;SSLTrustServerCertificate=maybe"}) {
        TKdUniConnection conn;
        // The string is streamed into the message so the case that did not throw can be
        // identified.
        EXPECT_THROW(conn.ApplyConnectionString(ConnectionStringToList(s), false), EConvertError) << s;
    }
}

// A port no connection can use, and a flag that is neither True nor False, would otherwise reach another server or
// leave the setting as it was without a word (ForeignKeys=0 kept foreign keys on); the message names the key.
TEST(UniConnectionSettings, PortsAndFlagsThatCannotWorkAreRefusedNamingTheKey)
{
    // Each string and the text expected after the fixed prefix; the message repeats the key and
    // value as written. $FFFFFFFF is read in hexadecimal form and is still out of range.
    const std::pair<const char*, const char*> refused[] = {
        {"ProviderName=PostgreSQL;ServerName=h;Port=0", "Port=0: a port is 1 to 65535."},
        {"ProviderName=MySQL;ServerName=h;Port=65536", "Port=65536: a port is 1 to 65535."},
        {"ProviderName=Interbase;ServerName=h;Port=-3050", "Port=-3050: a port is 1 to 65535."},
        {"ProviderName=DB2;ServerName=h;Port=$FFFFFFFF", "Port=$FFFFFFFF: a port is 1 to 65535."},
        {"ProviderName=MongoDB;ServerName=h;Port=70000", "Port=70000: a port is 1 to 65535."},
        {"ProviderName=SQLite;Database=a.db;ForeignKeys=0", "ForeignKeys=0: True or False."},
        {"ProviderName=SQLite;Database=a.db;ForeignKeys=maybe", "ForeignKeys=maybe: True or False."},
        {"ProviderName=SQLite;Database=a.db;CreateForce=1", "CreateForce=1: True or False."},
        {"ProviderName=SQLite;Database=a.db;EnableLoadExtension=yes", "EnableLoadExtension=yes: True or False."},
        {"ProviderName=SQL Server;ServerName=h;Encrypt=yes", "Encrypt=yes: True or False."},
        {"ProviderName=SQL Server;ServerName=h;Encrypt=True;TrustServerCertificate=Y",
         "TrustServerCertificate=Y: True or False."},
        {"ProviderName=MySQL;ServerName=h;Compress=on", "Compress=on: True or False."},
        {"ProviderName=MySQL;ServerName=h;EnableSSL=1", "EnableSSL=1: True or False."},
        {"ProviderName=PostgreSQL;ServerName=h;ForceEncoding=UTF8;LooseEncoding=T", "LooseEncoding=T: True or False."},
        {"ProviderName=PostgreSQL;ForceEncoding=EUC-JP;LooseEncoding=1", "LooseEncoding=1: True or False."},
        {"ProviderName=Oracle;Direct=No;TNSNAME=orcl", "Direct=No: True or False."},
    };
    for (const auto& [s, message] : refused) {
        TKdUniConnection conn;
        try {
            conn.ApplyConnectionString(ConnectionStringToList(s), false);
            ADD_FAILURE() << s;
        } catch (const EConvertError& e) {
            // The message is compared whole, so the prefix and wording must match exactly.
            EXPECT_EQ(std::string(e.what()), std::string("Invalid connection string value. ") + message) << s;
        }
    }
    // Both ends of the range, the reader's hexadecimal form, the two words in any case, and an empty value as
    // no entry.
    const Case taken[] = {
        {"ProviderName=PostgreSQL;Port=1", iptPostgreSQL, {{"Port", "1"}}},
        {"ProviderName=MySQL;Port=65535", iptMySQL, {{"Port", "65535"}}},
        {"ProviderName=PostgreSQL;Port=$1538", iptPostgreSQL, {{"Port", "5432"}}},
        {"ProviderName=SQLite;Database=a.db;ForeignKeys=false", iptSQLite, {{"ForeignKeys", "False"}}},
        {"ProviderName=SQLite;Database=a.db;ForeignKeys=TRUE", iptSQLite, {{"ForeignKeys", "!"}}},
        {"ProviderName=SQLite;Database=a.db;ForeignKeys=", iptSQLite, {{"ForeignKeys", "!"}}},
    };
    // Port=$1538 is read as hexadecimal and gives 5432. ForeignKeys=false is stored as "False",
    // while TRUE and an empty value both leave the option unset, the same as no entry.
    for (const auto& c : taken) Check(c);
}

// A missing Port and an empty one give the same message, so an empty value counts as no entry here
// too.
TEST(UniConnectionSettings, AMongoDbConnectionWithoutPortNamesTheMissingPort)
{
    for (const char* s : {"ProviderName=MongoDB;ServerName=h", "ProviderName=MongoDB;ServerName=h;Port="}) {
        TKdUniConnection conn;
        try {
            conn.ApplyConnectionString(ConnectionStringToList(s), false);
            ADD_FAILURE() << s;
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), "The MongoDB connection string gives no Port: a MongoDB connection needs "
                                             "the port of its server (Port=<number>).")
                << s;
        }
    }
}

// Each string applies without error; the failure comes only at Open, and its message must contain
// the expected text. "Nothing" is no provider, so Open reports that no ProviderName is known.
TEST(UniConnectionSettings, OpeningWithoutABackEndNamesTheMissingClient)
{
    const std::pair<const char*, const char*> cases[] = {
        {"ProviderName=Oracle;TNSNAME=x", "Oracle client"},
        {"ProviderName=DB2;ServerName=h", "Db2 CLI"},
        // SQL Server and ODBC reach the ODBC back end, whose driver or driver manager says what failed.
        {"ProviderName=SQL Server;ServerName=127.0.0.1;Port=1", "Unable to connect"},
        {"ProviderName=SQL Server;ProviderSubType=Compact;Database=a.sdf", "SQL Server Compact cannot be opened"},
        {"ProviderName=Access;Database=a.mdb", "Access database engine"},
        {"ProviderName=MongoDB;ServerName=h;Port=1", "MongoDB C driver"},
        {"ProviderName=ODBC;DSN=kdn2 no such source", "Data source name not found"},
        {"ProviderName=Nothing", "no known ProviderName"},
    };
    for (const auto& [s, expected] : cases) {
        TKdUniConnection conn;
        // Applying must not throw here: only Open is expected to fail.
        conn.ApplyConnectionString(ConnectionStringToList(s), false);
        try {
            conn.Open();
            ADD_FAILURE() << s;
        } catch (const Exception& e) {
            EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
        }
        // A failed Open leaves Connected false.
        EXPECT_FALSE(conn.Connected());
    }
}

// Every key a provider's row names is read without a word on that provider, and the same key misspelt (a letter left
// out, one doubled) is refused naming the misspelt key and, near as it is, the key meant, never its value: a key the
// translation passed over would leave its setting to the client library's default.
TEST(UniConnectionSettings, EveryKeyOfTheTablesIsReadAndAMisspeltOneIsRefused)
{
    // Keys of all provider types, in lowercase. A misspelling that happens to be a real key of any
    // provider is skipped rather than expected to fail.
    std::vector<std::string> everyKey;
    for (int i = iptUnknown; i <= iptODBC; ++i)
        for (const std::string& key : InternalProviderKeys(static_cast<TInternalDBProviderType>(i)))
            everyKey.push_back(LowerCase(key));
    const auto known = [&](const std::string& key) {
        return std::find(everyKey.begin(), everyKey.end(), LowerCase(key)) != everyKey.end();
    };
    // Counts the named types checked. At least 10 must be checked, so a shrunken table is noticed.
    int providers = 0;
    // The enum values from iptUnknown to iptODBC are walked as integers.
    for (int i = iptUnknown; i <= iptODBC; ++i) {
        const auto type = static_cast<TInternalDBProviderType>(i);
        const std::string name = InternalProviderTypeName(type);
        if (name.empty()) continue;
        ++providers;
        const std::vector<std::string> keys = InternalProviderKeys(type);
        EXPECT_FALSE(keys.empty()) << name;
        for (const std::string& key : keys) {
            // ProviderName is skipped because the test's own string already sets it.
            if (SameText(key, "ProviderName")) continue;
            SCOPED_TRACE(fmt::format("{}: {}", name, key));
            // Returns the message of whatever ApplyConnectionString throws, or an empty string
            // when it accepts the entry.
            const auto apply = [&](const std::string& entry) -> std::string {
                TKdUniConnection conn;
                try {
                    conn.ApplyConnectionString(ConnectionStringToList("ProviderName=" + name + ";" + entry), false);
                } catch (const Exception& e) {
                    return e.what();
                }
                return {};
            };
            // A real key with an empty value must not be reported as unknown. Other refusals, such
            // as MongoDB's missing port, pass this check.
            EXPECT_EQ(apply(key + "=").find("reads no such key"), std::string::npos) << apply(key + "=");
            // Two misspellings per key: the middle letter dropped, and the last letter doubled.
            // For Port, the middle is 2, giving "Pot" and "Portt".
            const size_t middle = key.size() / 2;
            for (const std::string& typo : {key.substr(0, middle) + key.substr(middle + 1), key + key.back()}) {
                if (known(typo)) continue;
                const std::string message = apply(typo + "=kdn2-typo-value");
                // The message must name the misspelt key, the provider and the key it resembles.
                EXPECT_NE(message.find("The connection string's key " + typo + ":"), std::string::npos) << message;
                EXPECT_NE(message.find(name), std::string::npos) << message;
                EXPECT_NE(message.find(key), std::string::npos) << message;
                // The value must never be echoed in the message.
                EXPECT_EQ(message.find("kdn2-typo-value"), std::string::npos) << message;
            }
        }
    }
    // Fewer than 10 named providers means rows have lost their names.
    EXPECT_GE(providers, 10);
}

} // namespace
} // namespace kdn2
