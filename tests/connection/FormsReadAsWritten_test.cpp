// Every /Connect form is read as written or refused before anything leaves: a URI or a short form holding "?options"
// or "user:password@" (forms copied from other tools) is refused naming the forms the program reads; an empty value
// of a key whose kind has no empty form (a flag, a TLS mode, a file, a number) is refused by name on every road that
// reads the key; a key that looks like a password's and that nothing reads is refused by name on the ODBC roads; and
// an entry written whole in double quotes is read on every road. Fake servers on 127.0.0.1 tell whether anything
// arrived, and what.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <fmt/format.h>

#include "base/uTextUtils.h"
#include "connection/uKdUniConnection.h"
#include "dbaccess/ServerFixture.h"
#include "dbaccess/odbc/uOdbcBackend.h"
#include "dbaccess/uConnectionKeys.h"
#include "support/NoTlsServers.h"
#include "support/ProgramRunner.h"

namespace kdn2::test::forms {
namespace {

// The password every case writes; no message may show it.
constexpr const char* kMarker = "Mk7pwQ";

bool Contains(const std::string& text, const std::string& part)
{
    return UpperCase(text).find(UpperCase(part)) != std::string::npos;
}

enum class TFake { Pg, MySql, Tds, ClosesAtOnce, None };

std::unique_ptr<TOneClientServer> StartFake(TFake fake)
{
    switch (fake) {
    case TFake::Pg: return std::make_unique<TNoTlsPgServer>(TListen::FirstByte);
    case TFake::MySql: return std::make_unique<TNoTlsMySqlServer>(TListen::FirstByte);
    case TFake::Tds: return std::make_unique<TNoTlsTdsServer>(TListen::FirstByte);
    case TFake::ClosesAtOnce: return std::make_unique<TOneClientServer>([](int) { return size_t{0}; });
    case TFake::None: break;
    }
    return nullptr;
}

// The ODBC drivers the program has a row for, by the name the driver manager registers them under, with the fake
// that answers as their server and the login as each spells it; a row without a case here fails the test that walks
// the rows.
struct TOdbcRoad {
    std::string Driver;
    TFake Fake;
    std::string Login;
};

const std::map<std::string, TOdbcRoad> kOdbcRoads = {
    {"psqlODBC", {"PostgreSQL Unicode", TFake::Pg, "Uid=u;Pwd="}},
    {"MariaDB ODBC", {"MariaDB Unicode", TFake::MySql, "User=u;Password="}},
    {"FreeTDS", {"FreeTDS", TFake::Tds, "UID=u;PWD="}},
    {"sqliteodbc", {"SQLite3", TFake::None, "PWD="}},
};

// The string of an ODBC road at port (a file in dir where the road has no server), entries after the login.
std::string OdbcString(const TOdbcRoad& road, int port, const TempDir& dir, const std::string& entries)
{
    if (road.Fake == TFake::None)
        return fmt::format("Driver={};Database={};{}{};{}", road.Driver, dir.file("never-made.db"), road.Login, kMarker,
                           entries);
    return fmt::format("Driver={};Server=127.0.0.1;Port={};Database=d;{}{};{}", road.Driver, port, road.Login, kMarker,
                       entries);
}

bool DriverMissing(const ProgramResult& r) { return Contains(r.out, "Can't open lib") && !UnderCi(); }

// Each form another tool writes, at a fake server that records whether anything arrived.
TEST(FormsReadAsWritten, AFormOfAnotherToolIsRefusedNamingTheFormsBeforeAnythingLeaves)
{
    struct TCase {
        const char* Name;
        TFake Fake;
        const char* Connect; // {port}, {pw}
    };
    const TCase cases[] = {
        {"postgresql URI with options", TFake::Pg, "postgresql://u:{pw}@127.0.0.1:{port}/d?sslmode=require"},
        {"postgres URI", TFake::Pg, "postgres://u:{pw}@127.0.0.1:{port}/d"},
        {"mysql URI", TFake::MySql, "mysql://u:{pw}@127.0.0.1:{port}/d"},
        {"mariadb URI of a driver", TFake::MySql, "mariadb+connector://u:{pw}@127.0.0.1:{port}/d"},
        {"jdbc URL", TFake::Pg, "jdbc:postgresql://127.0.0.1:{port}/d?user=u&password={pw}"},
        {"URI after a blank", TFake::Pg, " postgresql://u:{pw}@127.0.0.1:{port}/d"},
        {"short form with options", TFake::Pg, "PG:u/{pw}@127.0.0.1:{port}/d?sslmode=require"},
        {"short form with options and keys", TFake::MySql, "MARIADB:u/{pw}@127.0.0.1:{port}/d?ssl=true;Compress=True"},
        {"short form user:password", TFake::MySql, "MARIADB:u:{pw}@127.0.0.1:{port}/d"},
        {"short form user:password on PostgreSQL", TFake::Pg, "POSTGRESQL:u:{pw}@127.0.0.1:{port}/d"},
        {"file short form user:password", TFake::None, "SQLITE:u:{pw}@/{dir}/never-made.db"},
    };
    TempDir dir;
    for (const TCase& c : cases) {
        for (const bool parameterFile : {false, true}) {
            const std::unique_ptr<TOneClientServer> server = StartFake(c.Fake);
            std::string connect = "/Connect=" + ReplaceTextAll(c.Connect, "{pw}", kMarker);
            connect = ReplaceTextAll(connect, "{port}", std::to_string(server ? server->Port() : 1));
            connect = ReplaceTextAll(connect, "{dir}", dir.path());
            SCOPED_TRACE(fmt::format("{}{}: {}", c.Name, parameterFile ? " (parameter file)" : "", connect));
            WriteBytes(dir.file("p.txt"), "/VERSION\n" + connect + "\n");
            const ProgramResult r = parameterFile ? RunInProcess({"/PARAMETERFILE=" + dir.file("p.txt")})
                                                  : RunInProcess({"/VERSION", "/Timeout=5", connect});
            EXPECT_EQ(r.exitCode, 1) << r.out;
            EXPECT_TRUE(Contains(r.out, "<DBMS>:<user>/<password>@<server>[:<port>]/<database>")) << r.out;
            EXPECT_TRUE(Contains(r.out, "a connection string of name=value entries")) << r.out;
            EXPECT_FALSE(Contains(r.out + r.err, kMarker)) << r.out << r.err;
            if (server) EXPECT_FALSE(server->Accepted()) << "the program connected with a form it read otherwise";
            EXPECT_FALSE(std::filesystem::exists(dir.file("never-made.db")));
        }
    }
}

// The kinds of key whose value has no empty form.
bool TakesNoEmptyValue(const TConnectionKey& row)
{
    return row.Kind == TConnectionKeyKind::Flag || row.Kind == TConnectionKeyKind::TlsMode ||
           row.Kind == TConnectionKeyKind::FilePath || row.Kind == TConnectionKeyKind::Number;
}

// Keys of those kinds that an empty value is right for, each with its reason.
const std::map<std::string, std::string> kEmptyTaken = {
    {"UseUnicode", "normalisation gives an empty one the value True, as every string with a ProviderName gets"},
    {"UseUnicodeMetaData", "normalisation copies UseUnicode into it"},
};

// The fake each internal provider's client meets: its own server's, or one that closes at once.
TFake InternalFake(const std::string& provider)
{
    if (provider == "PostgreSQL") return TFake::Pg;
    if (provider == "MySQL") return TFake::MySql;
    if (provider == "SQL Server") return TFake::Tds;
    return TFake::ClosesAtOnce;
}

// One run with key given empty: refused naming the key, with nothing sent and no file made.
void ExpectEmptyRefused(const std::string& road, const std::string& key, TFake fake,
                        const std::function<std::string(int port)>& connect, const TempDir& dir)
{
    const std::unique_ptr<TOneClientServer> server = StartFake(fake);
    const std::string value = connect(server ? server->Port() : 1);
    SCOPED_TRACE(fmt::format("{}: {}= in {}", road, key, value));
    const ProgramResult r = RunInProcess({"/VERSION", "/Timeout=5", "/Connect=" + value});
    if (DriverMissing(r)) return;
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_TRUE(Contains(r.out, key + "= has no value")) << r.out;
    EXPECT_FALSE(Contains(r.out + r.err, kMarker)) << r.out << r.err;
    if (server) EXPECT_FALSE(server->Accepted()) << "the program connected with an empty " << key;
    EXPECT_FALSE(std::filesystem::exists(dir.file("never-made.db")));
}

TEST(FormsReadAsWritten, AnEmptyValueOfAKeyWithoutAnEmptyFormIsRefusedByNameOnEveryRoad)
{
    TempDir dir;
    size_t tried = 0;
    for (const TConnectionKey& row : kConnectionKeys) {
        // The tunnel reads its keys only once asked for, where an empty port is no number already.
        if (!TakesNoEmptyValue(row) || (row.Roads & kcrTunnel) != 0 || kEmptyTaken.contains(std::string(row.Name)))
            continue;
        const std::string key(row.Name);
        for (int i = 0; i < 64; ++i) {
            const auto type = static_cast<TInternalDBProviderType>(i);
            const std::string provider = InternalProviderTypeName(type);
            if (provider.empty() || (InternalProviderRoad(type) & row.Roads) == 0) continue;
            ++tried;
            ExpectEmptyRefused(
                "internal " + provider, key, InternalFake(provider),
                [&](int port) {
                    std::string text =
                        fmt::format("__ConnectionType=Internal;ProviderName={};ServerName=127.0.0.1;", provider);
                    if (!SameText(key, "Port")) text += fmt::format("Port={};", port);
                    text += fmt::format("UserName=u;Password={};Database={};", kMarker,
                                        provider == "ODBC" ? std::string("kdn2_no_dsn") : dir.file("never-made.db"));
                    if (provider == "ODBC") text += "DSN=kdn2_no_dsn;";
                    return text + key + "=";
                },
                dir);
            // The spellings a person writes for an empty value.
            if (provider == "PostgreSQL")
                for (const std::string& spelt : {LowerCase(key) + "= ", key + "={}", "\"" + key + "=\""})
                    ExpectEmptyRefused(
                        "internal PostgreSQL", key, TFake::Pg,
                        [&](int port) {
                            return fmt::format("__ConnectionType=Internal;ProviderName=PostgreSQL;ServerName=127.0.0.1;"
                                               "{}UserName=u;Password={};Database=d;{}",
                                               SameText(key, "Port") ? std::string() : fmt::format("Port={};", port),
                                               kMarker, spelt);
                        },
                        dir);
        }
        if (!row.Tls) continue;
        // The TLS keys every road reads: each ODBC driver's, and the stored dbExpress strings that lead to a server.
        for (const TOdbcDriverRoad& driver : OdbcDriverRoads()) {
            const auto found = kOdbcRoads.find(driver.Name);
            if (found == kOdbcRoads.end()) {
                ADD_FAILURE() << "the ODBC road " << driver.Name << " has no case in this test";
                continue;
            }
            ++tried;
            ExpectEmptyRefused(
                "ODBC " + driver.Name, key, found->second.Fake,
                [&](int port) { return OdbcString(found->second, port, dir, key + "="); }, dir);
        }
        for (const auto& conversion :
             {std::pair{"DevartPostgreSQL", TFake::Pg}, std::pair{"DevartMySQLDirect", TFake::MySql}}) {
            const std::string driver = conversion.first;
            ExpectEmptyRefused(
                "dbExpress " + driver, key, conversion.second,
                [&](int port) {
                    return fmt::format("__ConnectionType=dbExpress;__DriverName={};HostName=127.0.0.1:{};Database=d;"
                                       "User_Name=u;Password={};{}=",
                                       driver, port, kMarker, key);
                },
                dir);
        }
    }
    EXPECT_GT(tried, 40u);
}

// A key that looks like a password's, spelt wrong, after the password or before it: the driver would get it unread.
TEST(FormsReadAsWritten, AMisspeltPasswordKeyIsRefusedByNameOnTheOdbcRoads)
{
    constexpr const char* kValue = "Zq8val";
    TempDir dir;
    for (const TOdbcDriverRoad& driver : OdbcDriverRoads()) {
        const auto found = kOdbcRoads.find(driver.Name);
        if (found == kOdbcRoads.end()) {
            ADD_FAILURE() << "the ODBC road " << driver.Name << " has no case in this test";
            continue;
        }
        for (const char* key : {"Pasword", "PDW", "Psw", "Pass", "Passphrase", "KeyPhrase", "Passwrd", "paswd"}) {
            const std::unique_ptr<TOneClientServer> server = StartFake(found->second.Fake);
            const std::string value =
                OdbcString(found->second, server ? server->Port() : 1, dir, fmt::format("{}={}", key, kValue));
            SCOPED_TRACE(value);
            const ProgramResult r = RunInProcess({"/VERSION", "/Timeout=5", "/Connect=" + value});
            if (DriverMissing(r)) break;
            EXPECT_EQ(r.exitCode, 1) << r.out;
            EXPECT_TRUE(r.out.find(std::string("key ") + key + " ") != std::string::npos) << r.out;
            EXPECT_FALSE(Contains(r.out + r.err, kValue) || Contains(r.out + r.err, kMarker)) << r.out << r.err;
            if (server) EXPECT_FALSE(server->Accepted()) << "the driver got the key unread";
            EXPECT_FALSE(std::filesystem::exists(dir.file("never-made.db")));
        }
    }
}

// Reads exactly size bytes into into, waiting 5 seconds at most for each piece.
bool ReadExactly(int fd, std::string& into, size_t size)
{
    pollfd q{fd, POLLIN, 0};
    while (size > 0 && poll(&q, 1, 5000) > 0) {
        char buffer[4096];
        const ssize_t n = read(fd, buffer, std::min(size, sizeof buffer));
        if (n <= 0) return false;
        into.append(buffer, static_cast<size_t>(n));
        size -= static_cast<size_t>(n);
    }
    return size == 0;
}

size_t BigEndian32(const std::string& bytes, size_t at)
{
    return static_cast<size_t>(static_cast<unsigned char>(bytes[at])) << 24 |
           static_cast<size_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           static_cast<size_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           static_cast<size_t>(static_cast<unsigned char>(bytes[at + 3]));
}

// A PostgreSQL server without TLS that asks for the password in clear text: what arrives is the start-up packet
// (user, database) and the password message, kept in record.
std::unique_ptr<TOneClientServer> PgRecorder(std::shared_ptr<std::string> record)
{
    return std::make_unique<TOneClientServer>([record](int c) {
        std::string head;
        if (!ReadExactly(c, head, 8)) return size_t{0};
        if (BigEndian32(head, 4) == 80877103) { // the request for TLS: declined, then the start-up packet
            if (write(c, "N", 1) != 1) return size_t{0};
            head.clear();
            if (!ReadExactly(c, head, 8)) return size_t{0};
        }
        std::string startup;
        if (!ReadExactly(c, startup, BigEndian32(head, 0) - 8)) return size_t{0};
        *record += startup;
        const char cleartext[] = {'R', 0, 0, 0, 8, 0, 0, 0, 3};
        if (write(c, cleartext, sizeof cleartext) != sizeof cleartext) return record->size();
        std::string password;
        if (ReadExactly(c, password, 5) && password[0] == 'p') ReadExactly(c, password, BigEndian32(password, 1) - 4);
        *record += password;
        return record->size();
    });
}

// A MariaDB server without TLS: what arrives is the client's answer to its greeting (user, database).
std::unique_ptr<TOneClientServer> MySqlRecorder(std::shared_ptr<std::string> record)
{
    return std::make_unique<TOneClientServer>([record](int c) {
        const std::string greeting = NoTlsMySqlGreeting("mysql_native_password");
        if (write(c, greeting.data(), greeting.size()) != static_cast<ssize_t>(greeting.size())) return size_t{0};
        std::string head;
        if (!ReadExactly(c, head, 4)) return size_t{0};
        const size_t length = static_cast<unsigned char>(head[0]) | static_cast<unsigned char>(head[1]) << 8 |
                              static_cast<unsigned char>(head[2]) << 16;
        ReadExactly(c, *record, length);
        return record->size();
    });
}

// An entry written whole in double quotes, as the settings store writes one, is read on every road: the database
// it names is the one the login asks for (or the file made), and a password holding ";" arrives whole.
TEST(FormsReadAsWritten, AnEntryWholeInDoubleQuotesIsReadOnEveryRoad)
{
    const std::string database = "kdn2_quoted_db";
    const std::string password = std::string("a;b") + kMarker;
    struct TCase {
        const char* Name;
        bool Pg;
        std::string Connect; // {port}
        bool PasswordSeen;
    };
    const std::string quoted = "\"Database=" + database + "\";\"Pwd=" + password + "\"";
    const std::vector<TCase> cases = {
        {"internal PostgreSQL", true,
         "__ConnectionType=Internal;ProviderName=PostgreSQL;ServerName=127.0.0.1;Port={port};UserName=u;\"Database=" +
             database + "\";\"Password=" + password + "\"",
         true},
        {"psqlODBC", true, "Driver=PostgreSQL Unicode;Server=127.0.0.1;Port={port};Uid=u;" + quoted, true},
        {"psqlODBC, a quote doubled", true,
         "Driver=PostgreSQL Unicode;Server=127.0.0.1;Port={port};Uid=u;\"Database=" + database +
             "\";\"Pwd=" + password + "\"\"\";SSLMODE=disable",
         true},
        {"internal MySQL", false,
         "__ConnectionType=Internal;ProviderName=MySQL;ServerName=127.0.0.1;Port={port};UserName=u;\"Database=" +
             database + "\";\"Password=" + password + "\"",
         false},
        {"MariaDB ODBC", false, "Driver=MariaDB Unicode;Server=127.0.0.1;Port={port};User=u;" + quoted, false},
    };
    for (const TCase& c : cases) {
        const auto record = std::make_shared<std::string>();
        const std::unique_ptr<TOneClientServer> server = c.Pg ? PgRecorder(record) : MySqlRecorder(record);
        const std::string connect = ReplaceTextAll(c.Connect, "{port}", std::to_string(server->Port()));
        SCOPED_TRACE(fmt::format("{}: {}", c.Name, connect));
        const ProgramResult r = RunInProcess({"/VERSION", "/Timeout=5", "/Connect=" + connect});
        if (DriverMissing(r)) continue;
        server->Received();
        EXPECT_NE(record->find(database + '\0'), std::string::npos) << r.out;
        const std::string sent = c.Name == std::string("psqlODBC, a quote doubled") ? password + "\"" : password;
        if (c.PasswordSeen) EXPECT_NE(record->find(sent + '\0'), std::string::npos) << r.out;
        EXPECT_FALSE(Contains(r.out + r.err, kMarker)) << r.out << r.err;
    }
    // A file's database: the road opens (and here makes) the file the quoted entry names.
    TempDir dir;
    WriteBytes(dir.file("make.sql"), "create table t (a integer);\n");
    const std::pair<std::string, std::string> files[] = {
        {"sqliteodbc", "Driver=SQLite3;\"Database=" + dir.file("odbc.db") + "\""},
        {"internal SQLite", "__ConnectionType=Internal;ProviderName=SQLite;\"Database=" + dir.file("internal.db") +
                                "\";\"CreateForce=True\""},
    };
    for (const auto& [name, connect] : files) {
        SCOPED_TRACE(name + ": " + connect);
        const ProgramResult r = RunInProcess(
            {"/RUNSQL", "/Connect=" + connect, "/FileName=" + dir.file("make.sql"), "/OutputFolder=" + dir.path()});
        if (DriverMissing(r)) continue;
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_TRUE(std::filesystem::exists(dir.file(name == "sqliteodbc" ? "odbc.db" : "internal.db")));
    }
}

// A SQLite file's cipher beside its password is a key of its own, not a piece of the password cut at ";": the run
// names the cipher this build cannot honour.
TEST(FormsReadAsWritten, ASqliteCipherAfterThePasswordIsReadAsItsOwnKey)
{
    TempDir dir;
    for (const std::string& tail :
         {"EncryptAlgorithm=AES128", "encryptalgorithm = AES256", "\"EncryptAlgorithm=RC4\""}) {
        const std::string connect =
            "__ConnectionType=Internal;ProviderName=SQLite;Database=" + dir.file("never-made.db") +
            ";Password=" + kMarker + ";" + tail;
        SCOPED_TRACE(connect);
        const ProgramResult r = RunInProcess({"/VERSION", "/Connect=" + connect});
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_TRUE(Contains(r.out, "EncryptAlgorithm=")) << r.out;
        EXPECT_FALSE(Contains(r.out, "cut")) << r.out;
        EXPECT_FALSE(Contains(r.out + r.err, kMarker)) << r.out << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("never-made.db")));
    }
}

} // namespace
} // namespace kdn2::test::forms
