// What a run says about a connection string that holds a secret, judged on standard output, standard error and the
// log together: a refused key is named, never its value, however the key is spelt; a password holding ";", "=",
// braces or quotes logs in where it is written as documented and is otherwise refused showing no piece of it; a
// misspelt /Connect masks the whole password as the connection would read it; a driver's message that quotes a piece
// of a secret is not shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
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

// A misspelt switch is echoed by "Unknown parameter": every password in it is masked whole, as the connection would
// read it, and the rest stays as written.
TEST_F(SecretsInMessages, AMisspeltConnectMasksTheWholePassword)
{
    struct TCase {
        std::string Entry;
        std::string Echoed;
    };
    const std::vector<TCase> cases = {
        {"/Conect=__ConnectionType=Internal;Password=\"Sq1;Sq2=c\"", "/Conect=__ConnectionType=Internal;Password=****"},
        {"/Conect=PG:app/Sq1=Sq2@h/w", "/Conect=PG:app/****@h/w"},
        {"/Conect=SQLITE:u/Sq1=Sq2;Sq3@/a.db;CreateForce=TRUE", "/Conect=SQLITE:u/****@/a.db;CreateForce=TRUE"},
        {"/Conect=ORA:u/Sq1;Sq2@tns", "/Conect=ORA:u/****@tns"},
        {"/Conect=Driver=X;Pwd={Sq1;Sq2}}Sq3};Server=h", "/Conect=Driver=X;Pwd=****;Server=h"},
        {"/Conect=Driver=X;Password=Sq1;Sq2;Server=h", "/Conect=Driver=X;Password=****;****;Server=h"},
        {"/Conect=Driver=X;SSLKeyPass=Sq1;Server=h", "/Conect=Driver=X;SSLKeyPass=****;Server=h"},
        {"/Conect=Driver=X;KeyPassphrase=Sq1;Server=h", "/Conect=Driver=X;KeyPassphrase=****;Server=h"},
        {"/Conect=__ConnectionType=Internal;\"Password=Sq1;Sq2=\"\"Sq3\"\"\";Port=1",
         "/Conect=__ConnectionType=Internal;\"Password=****\";Port=1"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Entry);
        const std::string said = Said({"/FORMATSQL", c.Entry});
        EXPECT_NE(said.find("Unknown parameter. - " + c.Echoed + "\n"), std::string::npos) << said;
        EXPECT_FALSE(TTextPattern("Sq[0-9]").Found(said)) << said;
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
