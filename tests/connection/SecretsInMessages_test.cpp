// What a run says about a connection string that holds a secret, judged on standard output, standard error and the
// log together: a refused key is named, never its value, however the key is spelt; a password holding ";", "=",
// braces or quotes logs in where it is written as documented and is otherwise refused showing no piece of it; a
// misspelt /Connect masks the whole password as the connection would read it; a driver's message that quotes a piece
// of a secret is not shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/uTextUtils.h"
#include "dbaccess/ServerFixture.h"
#include "dbaccess/uConnectionKeys.h"
#include "support/ProgramRunner.h"
#include "support/TestPaths.h"
#include "support/TextPattern.h"

namespace kdn2::test {
namespace {

// A copy of the program with a log beside it, emptied before each run, so that each run's log is its own.
class SecretsInMessages : public ::testing::Test {
protected:
    SecretsInMessages() { std::filesystem::copy_file(kdn2::test::ProgramPath(), m_Program); }

    // Everything the run said: standard output, standard error and its log.
    std::string Said(const std::vector<std::string>& args, int* exitCode = nullptr)
    {
        WriteBytes(m_Dir.file("kdn2cmd.log"), "");
        const ProgramResult r = RunProgramAt(m_Program, args);
        if (exitCode) *exitCode = r.exitCode;
        return r.out + r.err + ReadBytes(m_Dir.file("kdn2cmd.log"));
    }

    TempDir m_Dir;
    const std::string m_Program = m_Dir.file("kdn2cmd");
};

// The roads a key can be refused on, each at a port where nothing listens; "{db}" is a file in the test's folder.
struct TSecretRoad {
    std::string Name;
    std::string Prefix; // the string up to the entries under test
    bool Odbc;
};

std::vector<TSecretRoad> SecretRoads()
{
    constexpr const char* kAt = "ServerName=127.0.0.1;Port=1;UserName=u;Database=d";
    return {
        {"PostgreSQL", std::string("__ConnectionType=Internal;ProviderName=PostgreSQL;") + kAt, false},
        {"MySQL", std::string("__ConnectionType=Internal;ProviderName=MySQL;") + kAt, false},
        {"Firebird", std::string("__ConnectionType=Internal;ProviderName=InterBase;") + kAt, false},
        {"SQL Server", std::string("__ConnectionType=Internal;ProviderName=SQL Server;") + kAt, false},
        {"SQLite", "__ConnectionType=Internal;ProviderName=SQLite;Database={db}", false},
        {"psqlODBC", "Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=1;Uid=u;Database=d", true},
        {"MariaDB ODBC", "Driver=MariaDB Unicode;Server=127.0.0.1;Port=1;User=u;Database=d", true},
    };
}

// Every key of the program's table of connection keys: each provider's, the tunnel's and the TLS keys.
std::vector<std::string> EveryProgramKey()
{
    std::vector<std::string> keys;
    for (const TConnectionKey& row : kConnectionKeys) keys.emplace_back(row.Name);
    return keys;
}

// key with its middle letter changed; empty when that spells another key of keys.
std::string WithOneLetterChanged(const std::string& key, const std::vector<std::string>& keys)
{
    std::string typo = key;
    char& c = typo[typo.size() / 2];
    c = std::tolower(static_cast<unsigned char>(c)) == 'q' ? 'x' : 'q';
    return std::ranges::any_of(keys, [&](const std::string& k) { return SameText(k, typo); }) ? std::string() : typo;
}

constexpr const char* kHiddenValue = "Zq7Hidden";

// A misspelt key is refused, or passed to a driver, without its value: the mistyped TLS keys of a client key's pass
// phrase, whose names a filter of secret names misses, and every key of the program's tables with one letter changed.
TEST_F(SecretsInMessages, AMisspeltKeyNeverShowsItsValue)
{
    const std::vector<std::string> secretKeys = {"SSLKeyPasword", "SSLKeyPass", "SSLPass", "TLSKeyPass",
                                                 "SSLCertKeyPass"};
    const std::vector<std::string> keys = EveryProgramKey();
    std::vector<std::string> typos;
    for (const std::string& key : keys)
        if (const std::string typo = WithOneLetterChanged(key, keys); !typo.empty()) typos.push_back(typo);
    ASSERT_GT(typos.size(), 30u);
    const std::string db = m_Dir.file("a.db");
    for (const TSecretRoad& road : SecretRoads()) {
        // Every road takes the pass phrases; the table's keys go over one road of each kind.
        std::vector<std::string> tried = secretKeys;
        if (road.Name == "PostgreSQL" || road.Name == "SQLite" || road.Name == "psqlODBC")
            tried.insert(tried.end(), typos.begin(), typos.end());
        for (const std::string& key : tried) {
            const std::string connect = ReplaceTextAll(road.Prefix, "{db}", db) + ";" + key + "=" + kHiddenValue;
            SCOPED_TRACE(connect);
            int exitCode = 0;
            const std::string said = Said({"/VERSION", "/Connect=" + connect}, &exitCode);
            if (said.find("Can't open lib") != std::string::npos && !UnderCi()) break;
            EXPECT_EQ(exitCode, 1) << said;
            EXPECT_EQ(said.find(kHiddenValue), std::string::npos) << said;
            EXPECT_FALSE(std::filesystem::exists(db)) << "opened the file with a key it should have refused";
        }
    }
}

// A password that holds ";", "=", braces or quotes: written as documented it reaches the login (which fails here,
// nothing listening), written otherwise it is refused; either way no piece of it is said. Each piece is "Sq" and a
// digit.
TEST_F(SecretsInMessages, APasswordHoldingSeparatorsIsNeverShownInAPiece)
{
    const std::vector<std::string> written = {
        "{Sq1;Sq2=Sq3}}Sq4}", // documented: braces, "}}" for "}"
        "Sq1;Sq2=Sq3",        // cut at ";": the tail a key nothing reads
        "Sq1;Sq2",            // cut at ";": the tail without "="
        "Sq1;SSLSq2=Sq3",     // cut at ";": the tail a TLS key by its name
        "Sq1;sslkeySq2=Sq3",  // the same in another case
        "{Sq1;Sq2=Sq3",       // a brace left open
        "{Sq1;Sq2}Sq3",       // text after the closing brace
        "\"Sq1;Sq2=Sq3\"",    // quotes inside the value
        "Sq1 Sq2=Sq3;Sq4",    // a blank and a cut
    };
    const std::string db = m_Dir.file("a.db");
    for (const TSecretRoad& road : SecretRoads()) {
        for (const std::string& value : written) {
            for (const std::string key : {"Password", road.Odbc ? "PWD" : "__SSHPassword"}) {
                if (key == "__SSHPassword" && road.Name != "PostgreSQL") continue;
                const std::string connect = ReplaceTextAll(road.Prefix, "{db}", db) + ";" + key + "=" + value;
                SCOPED_TRACE(connect);
                int exitCode = 0;
                const std::string said = Said({"/VERSION", "/Connect=" + connect}, &exitCode);
                if (said.find("Can't open lib") != std::string::npos && !UnderCi()) break;
                EXPECT_EQ(exitCode, 1) << said;
                EXPECT_FALSE(TTextPattern("Sq[0-9]").Found(said)) << said;
            }
        }
        // The settings store's form: the whole entry in double quotes.
        const std::string quoted = ReplaceTextAll(road.Prefix, "{db}", db) + ";\"Password=Sq1;Sq2=\"\"Sq3\"\"\"";
        SCOPED_TRACE(quoted);
        const std::string said = Said({"/VERSION", "/Connect=" + quoted});
        EXPECT_FALSE(TTextPattern("Sq[0-9]").Found(said)) << said;
    }
}

// psqlODBC hands pqopt to libpq, whose refusal of a malformed one quotes the word it stopped at: a piece of the
// password when pqopt holds one.
TEST_F(SecretsInMessages, ADriversMessageQuotingAPieceOfASecretIsNotShown)
{
    struct TCase {
        std::string Pqopt;
        bool Quoted; // libpq's message would quote a piece of it
    };
    const std::vector<TCase> cases = {
        {"{password=Sq1 Sq2}", true},
        {"{Sq1 password=Sq2}", true},
        {"{password='Sq1 Sq2}", false},
    };
    for (const TCase& c : cases) {
        const std::string connect = "Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=1;Uid=u;pqopt=" + c.Pqopt;
        SCOPED_TRACE(connect);
        int exitCode = 0;
        const std::string said = Said({"/VERSION", "/Connect=" + connect}, &exitCode);
        if (said.find("Can't open lib") != std::string::npos && !UnderCi()) return;
        EXPECT_EQ(exitCode, 1) << said;
        EXPECT_FALSE(TTextPattern("Sq[0-9]").Found(said)) << said;
        if (c.Quoted) EXPECT_NE(said.find("the entry pqopt"), std::string::npos) << said;
    }
}

// A misspelt switch is named by its place and the letters of its name, nothing of what follows them: a password in
// it, however it is spelt, is not shown.
TEST_F(SecretsInMessages, AMisspeltConnectIsNamedWithoutItsValue)
{
    struct TCase {
        std::string Entry;
        std::string Named;
    };
    const std::vector<TCase> cases = {
        {"/Conect=__ConnectionType=Internal;Password=\"Sq1;Sq2=c\"", "/Conect=..."},
        {"/Conect=PG:app/Sq1=Sq2@h/w", "/Conect=..."},
        {"/Conect=SQLITE:u/Sq1=Sq2;Sq3@/a.db;CreateForce=TRUE", "/Conect=..."},
        {"/Conect=ORA:u/Sq1;Sq2@tns", "/Conect=..."},
        {"/Conect=Driver=X;Pwd={Sq1;Sq2}}Sq3};Server=h", "/Conect=..."},
        {"/Conect=Driver=X;Password=Sq1;Sq2;Server=h", "/Conect=..."},
        {"/Conect=Driver=X;SSLKeyPass=Sq1;Server=h", "/Conect=..."},
        {"/Conect=Driver=X;Pasword=Sq1;Server=h", "/Conect=..."},
        {"/Conect=Driver=X;KeyPassphrase=Sq1;Server=h", "/Conect=..."},
        {"/Conect=__ConnectionType=Internal;\"Password=Sq1;Sq2=\"\"Sq3\"\"\";Port=1", "/Conect=..."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Entry);
        const std::string said = Said({"/FORMATSQL", c.Entry});
        EXPECT_NE(said.find("Unknown parameter. - " + c.Named + " (argument 2)"), std::string::npos) << said;
        EXPECT_FALSE(TTextPattern("Sq[0-9]").Found(said)) << said;
    }
}

// The slips of a hand that leave a password where the program cannot read it: on the command line and in a parameter
// file, in every mode, no byte of it is said, and what cannot be read is named by its place.
TEST_F(SecretsInMessages, ASlipPrintsNoPieceOfThePasswordInAnyMode)
{
    const std::string internal =
        "/Connect=__ConnectionType=Internal;ProviderName=PostgreSQL;ServerName=127.0.0.1;Port=1;UserName=u;Database=d;";
    struct TCase {
        std::vector<std::string> Entries; // after the mode switch
        std::string Says;                 // a part of the message; "{at2}", "{at3}": the place of the 2nd, 3rd entry
        bool EveryMode = false;           // tried in every mode; else in one that connects and one that does not
    };
    const std::vector<TCase> cases = {
        {{"/Connect:PG:u1/Sq1pw@h/w"}, "Unknown parameter. - /Connect:... ({at2})", true},
        {{"/Connect PG:u1/Sq1pw@h/w"}, "Unknown parameter. - /Connect ... ({at2})"},
        {{"/Conn:PG:u1/Sq1pw@h/w"}, "Unknown parameter. - /Conn:... ({at2})"},
        {{"/Conect=Driver=x;Pasword=Sq1pw"}, "Unknown parameter. - /Conect=... ({at2})", true},
        {{"/Connect=", "PG:u1/Sq1pw@h/w"}, "Unknown parameter. - {at3}, which is no switch", true},
        {{"/Connect=PG:u1/Sq1pa", "Sq2ss@h/w"}, "Unknown parameter. - {at3}, which is no switch"},
        {{"/Connect=PG:u1/", "Sq1pw@h/w"}, "Unknown parameter. - {at3}, which is no switch"},
        {{"/Connect=Driver=x;Password=", "Sq1pw;Server=h"}, "Unknown parameter. - {at3}, which is no switch"},
        {{"Pasword=Sq1pw"}, "Unknown parameter. - {at2}, which is no switch"},
        {{internal + "ForceEncoding=x Password=Sq1pw"},
         "Invalid connection string value. ForceEncoding=x Password=****"},
        {{internal + "Password=Sq1pw;Secret=Sq2x"}, "The connection string's entry 8 (after Password=)"},
        {{internal + "Password={Sq1pw}Sq2tail"}, ""},
        {{internal + "KeyPassphrase=Sq1pw"}, ""},
    };
    const std::vector<std::string> modes = {"/RUNSQL",        "/IMPORT",       "/EXPORT", "/DEFINITION", "/FORMATSQL",
                                            "/FORMATSQLLINE", "/DEFINITIONER", "/ERDDL",  "/ERPDF",      "/ERIMAGE"};
    for (const TCase& c : cases) {
        for (const std::string& mode : modes) {
            if (!c.EveryMode && mode != "/RUNSQL" && mode != "/ERDDL") continue;
            std::vector<std::string> args = {mode};
            args.insert(args.end(), c.Entries.begin(), c.Entries.end());
            // A connection of its own after the slip: the modes that need one say no other mistake first.
            args.push_back("/Connect=SQLITE:@/" + m_Dir.file("none.db"));
            SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
            int exitCode = 0;
            std::string said = Said(args, &exitCode);
            EXPECT_EQ(exitCode, 1) << said;
            EXPECT_FALSE(TTextPattern("Sq[0-9]").Found(said)) << said;
            const auto at = [&](const std::string& place, const std::string& where) {
                return ReplaceTextAll(ReplaceTextAll(c.Says, "{at2}", place + "2" + where), "{at3}",
                                      place + "3" + where);
            };
            EXPECT_NE(said.find(at("argument ", "")), std::string::npos) << said;
            // The same lines in a parameter file.
            if (mode != "/RUNSQL" && mode != "/ERDDL") continue;
            std::string lines;
            for (const std::string& a : args) lines += a + "\n";
            WriteBytes(m_Dir.file("p.txt"), lines);
            said = Said({"/PARAMETERFILE=" + m_Dir.file("p.txt")}, &exitCode);
            EXPECT_EQ(exitCode, 1) << said;
            EXPECT_FALSE(TTextPattern("Sq[0-9]").Found(said)) << said;
            EXPECT_NE(said.find(at("line ", " of the parameter file " + m_Dir.file("p.txt"))), std::string::npos)
                << said;
        }
    }
}

// A separator slip on an internal road puts the password inside another value, which the server's message repeats:
// the message is shown with the password masked.
TEST_F(SecretsInMessages, AServersMessageRepeatingAPasswordIsMasked)
{
    struct TCase {
        std::string Backend, Provider, Slip, Says;
    };
    const std::vector<TCase> cases = {
        {"PostgreSQL", "PostgreSQL", "Database=w,Password=Sq1pw", "database \"w,Password=****\" does not exist"},
        {"MySQL", "MySQL", "Database=w Pwd=Sq1pw", "Unknown database 'w Pwd=****'"},
    };
    int reached = 0;
    for (const TCase& c : cases) {
        const std::optional<TDbConnectParams> p = ServerParams(c.Backend);
        if (!p) continue;
        ++reached;
        const std::string connect =
            fmt::format("__ConnectionType=Internal;ProviderName={};ServerName={};Port={};UserName={};Password={};{}",
                        c.Provider, p->Server, p->Port, p->Username, "{" + ReplaceTextAll(p->Password, "}", "}}") + "}",
                        c.Slip);
        SCOPED_TRACE(connect);
        int exitCode = 0;
        const std::string said = Said({"/VERSION", "/Connect=" + connect}, &exitCode);
        EXPECT_EQ(exitCode, 1) << said;
        EXPECT_NE(said.find(c.Says), std::string::npos) << said;
        EXPECT_FALSE(TTextPattern("Sq[0-9]").Found(said)) << said;
    }
    if (reached == 0) KDN2_SKIP_WITHOUT_SERVER("PostgreSQL and MySQL");
}

// The driver manager's trace hides the password only under the key "PWD": whatever key the user spelt, the password
// reaches it so, and the trace file holds none of it.
TEST_F(SecretsInMessages, TheOdbcTraceHoldsNoPassword)
{
    WriteBytes(m_Dir.file("odbcinst.ini"), "[ODBC]\nTrace=Yes\nTraceFile=" + m_Dir.file("trace.log") +
                                               "\n\n[PostgreSQL Unicode]\nDriver=psqlodbcw.so\n\n"
                                               "[MariaDB Unicode]\nDriver=libmaodbc.so\n");
    WriteBytes(m_Dir.file("odbc.ini"), "");
    const std::map<std::string, std::string> env = {{"ODBCSYSINI", m_Dir.path()}, {"ODBCINI", m_Dir.file("odbc.ini")}};
    const std::vector<std::string> drivers = {"Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=1;Uid=u;Database=d",
                                              "Driver=MariaDB Unicode;Server=127.0.0.1;Port=1;User=u;Database=d"};
    for (const std::string& driver : drivers) {
        for (const std::string key : {"Password", "Pwd", "pwd", "PASSWORD", "PWD"}) {
            const std::string connect = driver + ";" + key + "=Sq1Traced";
            SCOPED_TRACE(connect);
            std::filesystem::remove(m_Dir.file("trace.log"));
            const ProgramResult r = RunProgramAt(m_Program, {"/VERSION", "/Connect=" + connect}, "", env);
            const std::string said = r.out + r.err;
            if (said.find("Can't open lib") != std::string::npos && !UnderCi()) break;
            EXPECT_EQ(r.exitCode, 1) << said;
            const std::string trace = ReadBytes(m_Dir.file("trace.log"));
            ASSERT_NE(trace.find("SQLDriverConnect"), std::string::npos) << "no trace written:" << said;
            EXPECT_EQ(trace.find("Sq1Traced"), std::string::npos) << trace;
            EXPECT_EQ(said.find("Sq1Traced"), std::string::npos) << said;
        }
    }
}

// The documented quoting of a password holding ";", "=", braces and quotes logs in on the servers themselves, on the
// internal roads and through the drivers: the server accepts the account's password and refuses a wrong one.
TEST_F(SecretsInMessages, APasswordWrittenAsDocumentedLogsIn)
{
    const std::string password = "Pw;1=}x\"y{z 'w";
    const auto braced = "{" + ReplaceTextAll(password, "}", "}}") + "}";
    const auto quoted = "\"Password=" + ReplaceTextAll(password, "\"", "\"\"") + "\"";
    const std::string literal = "'" + ReplaceTextAll(password, "'", "''") + "'";
    struct TServerRow {
        std::string Backend, Provider, ShortForm, Create, Grant, Drop, Odbc;
    };
    const std::vector<TServerRow> servers = {
        {"PostgreSQL", "PostgreSQL", "PG", "create role {user} login password {pw}", "", "drop role {user}",
         "Driver=PostgreSQL Unicode;Server={host};Port={port};Database={db};Uid={user};"},
        {"MySQL", "MySQL", "MARIADB", "create user '{user}'@'%' identified by {pw}",
         "grant all on {db}.* to '{user}'@'%'", "drop user '{user}'@'%'",
         "Driver=MariaDB Unicode;Server={host};Port={port};Database={db};User={user};"},
        {"InterBase", "InterBase", "IB", "create user {user} password {pw}", "", "drop user {user}", ""},
    };
    int reached = 0;
    for (const TServerRow& row : servers) {
        ScratchDb db;
        if (!db.Open(row.Backend)) continue;
        ++reached;
        const TDbConnectParams& p = db.Params();
        const std::string database = row.Backend == "PostgreSQL" ? "postgres" : p.Database;
        const auto fill = [&](const std::string& text) {
            std::string out = ReplaceTextAll(text, "{user}", "u" + db.Name());
            out = ReplaceTextAll(out, "{pw}", literal);
            out = ReplaceTextAll(out, "{db}", database);
            out = ReplaceTextAll(out, "{host}", p.Server);
            return ReplaceTextAll(out, "{port}", std::to_string(p.Port));
        };
        db.Conn().ExecDirect(fill(row.Create));
        if (!row.Grant.empty()) db.Conn().ExecDirect(fill(row.Grant));
        if (db.Conn().InTransaction()) db.Conn().Commit();
        struct TDropUser {
            TDbConnection& Conn;
            std::string Statement;
            ~TDropUser()
            {
                try {
                    Conn.ExecDirect(Statement);
                    if (Conn.InTransaction()) Conn.Commit();
                } catch (const std::exception&) {
                }
            }
        } drop{db.Conn(), fill(row.Drop)};
        const std::string internal = fill("__ConnectionType=Internal;ProviderName=" + row.Provider +
                                          ";ServerName={host};Port={port};Database={db};UserName={user};");
        struct TCase {
            std::string Connect;
            bool LogsIn;
        };
        std::vector<TCase> cases = {
            {internal + "Password=" + braced, true},
            {internal + quoted, true},
            {fill(row.ShortForm + ":{user}/") + password + fill("@{host}:{port}/{db}"), true},
            {internal + "Password={Pw;1}", false},
        };
        if (!row.Odbc.empty()) {
            cases.push_back({fill(row.Odbc) + "Pwd=" + braced, true});
            cases.push_back({fill(row.Odbc) + "Pwd={Pw;1}", false});
        }
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Connect);
            int exitCode = 0;
            const std::string said = Said({"/VERSION", "/Connect=" + c.Connect}, &exitCode);
            EXPECT_EQ(exitCode, c.LogsIn ? 0 : 1) << said;
            EXPECT_EQ(said.find("Pw;1"), std::string::npos) << said;
        }
    }
    if (reached == 0) KDN2_SKIP_WITHOUT_SERVER("PostgreSQL, MySQL and Firebird");
}

} // namespace
} // namespace kdn2::test
