// The test database servers that ./test.sh starts, reached through the access layer: settings from the
// environment, and a scratch schema (PostgreSQL) or database (MySQL) of its own for every test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <cstdlib>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <string>

#include "dbaccess/uDbAccess.h"

namespace kdn2::test {

// The environment prefix of a back end's test server.
inline std::string ServerPrefix(const std::string& backend)
{
    return backend == "MySQL" ? "KDN2_MYSQL" : backend == "InterBase" ? "KDN2_FB" : "KDN2_PG";
}

// The folder the Firebird test server keeps database files in; empty when it was not started.
inline std::string FirebirdDir()
{
    const char* d = std::getenv("KDN2_FB_DIR");
    return d ? d : "";
}

// Makes a new UTF8 Firebird database file through isql-fb (the client library has no other way for a fixture to
// make one before it can attach); the settings reach it.
inline void CreateFirebirdDatabase(const TDbConnectParams& p)
{
    FILE* isql = popen("isql-fb -q >&2", "w");
    if (!isql) throw std::runtime_error("cannot start isql-fb");
    const std::string sql =
        fmt::format("create database '{}/{}:{}' user '{}' password '{}' default character set UTF8;\n", p.Server,
                    p.Port, p.Database, p.Username, p.Password);
    fputs(sql.c_str(), isql);
    if (pclose(isql) != 0) throw std::runtime_error("isql-fb could not create " + p.Database);
}

// Settings of the test server of backend, the short way the test servers are reached (no TLS settings); nullopt
// when ./test.sh did not start one.
inline std::optional<TDbConnectParams> ServerParams(const std::string& backend)
{
    const std::string prefix = ServerPrefix(backend);
    auto env = [&](const char* suffix) -> std::optional<std::string> {
        const char* v = std::getenv((prefix + suffix).c_str());
        if (!v) return std::nullopt;
        return std::string(v);
    };
    const auto host = env("_HOST"), port = env("_PORT"), user = env("_USER"), password = env("_PASSWORD");
    if (!host || !port || !user || !password) return std::nullopt;
    TDbConnectParams p;
    p.ProviderName = backend;
    p.Server = *host;
    p.Port = std::atoi(port->c_str());
    p.Username = *user;
    p.Password = *password;
    p.Database = backend == "MySQL" ? "" : backend == "InterBase" ? FirebirdDir() + "/t.fdb" : "postgres";
    p.SpecificOptions.Set("ConnectionTimeout", "15");
    return p;
}

// Settings that reach a new database file of the Firebird test server, named after stem; nullopt when ./test.sh did
// not start the server.
inline std::optional<TDbConnectParams> NewFirebirdDatabase(const std::string& stem)
{
    auto p = ServerParams("InterBase");
    if (!p) return std::nullopt;
    static std::atomic<int> counter{0};
    p->Database = fmt::format("{}/{}{}_{}.fdb", FirebirdDir(), stem, static_cast<long>(getpid()), counter++);
    CreateFirebirdDatabase(*p);
    return p;
}

inline bool UnderCi()
{
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

// A connection to one test server with a scratch schema or database made for the test and dropped after it.
class ScratchDb {
public:
    // False when the server is missing (the caller skips, or fails under CI).
    bool Open(const std::string& backend)
    {
        auto p = ServerParams(backend);
        if (!p) return false;
        m_Backend = backend;
        static std::atomic<int> counter{0};
        m_sName = fmt::format("kdn2_t{}_{}", static_cast<long>(getpid()), counter++);
        m_Conn = CreateDbConnection(backend);
        if (backend == "InterBase") {
            // No schemas: a database file of its own.
            p->Database = FirebirdDir() + "/" + m_sName + ".fdb";
            CreateFirebirdDatabase(*p);
        }
        m_Conn->Open(*p);
        if (backend == "InterBase") {
        } else if (backend == "MySQL") {
            m_Conn->ExecDirect("CREATE DATABASE " + m_sName + " CHARACTER SET utf8mb4");
            m_Conn->ExecDirect("USE " + m_sName);
            p->Database = m_sName;
        } else {
            m_Conn->ExecDirect("CREATE SCHEMA " + m_sName);
            m_Conn->ExecDirect("SET search_path TO " + m_sName);
        }
        m_Params = *p;
        return true;
    }
    ~ScratchDb()
    {
        if (!m_Conn) return;
        try {
            if (m_Conn->InTransaction()) m_Conn->Rollback();
            if (m_Backend == "InterBase") {
                m_Conn->Close();
                std::remove(m_Params.Database.c_str());
                return;
            }
            m_Conn->ExecDirect(m_Backend == "MySQL" ? "DROP DATABASE " + m_sName
                                                    : "DROP SCHEMA " + m_sName + " CASCADE");
        } catch (const std::exception&) {
            // A test that broke its connection leaves the scratch schema to the throwaway server.
        }
    }
    TDbConnection& Conn() { return *m_Conn; }
    // Settings that reach the scratch database (for a second connection, the schema set again by the caller).
    const TDbConnectParams& Params() const { return m_Params; }
    const std::string& Name() const { return m_sName; }

private:
    std::string m_Backend;
    std::string m_sName;
    TDbConnectParams m_Params;
    std::unique_ptr<TDbConnection> m_Conn;
};

// Fails under CI and skips elsewhere when a test server was not started.
#define KDN2_SKIP_WITHOUT_SERVER(backend)                                                 \
    do {                                                                                  \
        if (::kdn2::test::UnderCi()) FAIL() << backend << " test server was not started"; \
        GTEST_SKIP() << backend << " test server not started (run through ./test.sh)";    \
    } while (0)

// The DSN-less ODBC string of the driver Debian registers for a test server, reaching the database of params.
inline std::string OdbcServerString(const std::string& backend, const TDbConnectParams& p)
{
    if (backend == "MySQL")
        return fmt::format("Driver=MariaDB Unicode;Server={};Port={};Database={};User={};Password={}", p.Server, p.Port,
                           p.Database, p.Username, p.Password);
    return fmt::format("Driver=PostgreSQL Unicode;Server={};Port={};Database={};Uid={};Pwd={}", p.Server, p.Port,
                       p.Database, p.Username, p.Password);
}

// A second connection to the scratch database of db through the server's ODBC driver, in its scratch schema.
inline std::unique_ptr<TDbConnection> OpenOdbcTo(ScratchDb& db)
{
    const std::string backend = db.Conn().BackendName();
    TDbConnectParams p;
    p.ProviderName = "ODBC";
    p.SpecificOptions.Set("ConnectionString", OdbcServerString(backend, db.Params()));
    auto conn = CreateDbConnection("ODBC");
    conn->Open(p);
    if (backend != "MySQL") conn->ExecDirect("SET search_path TO " + db.Name());
    return conn;
}

// Fails under CI and skips elsewhere when the server of backend was not started.
#define KDN2_OPEN_SERVER_OR_SKIP(db, backend)                                                 \
    do {                                                                                      \
        if (!(db).Open(backend)) {                                                            \
            if (::kdn2::test::UnderCi()) FAIL() << backend << " test server was not started"; \
            GTEST_SKIP() << backend << " test server not started (run through ./test.sh)";    \
        }                                                                                     \
    } while (0)

// The first field of the first row of sql, as text.
inline std::string Scalar(TDbConnection& conn, const std::string& sql)
{
    auto q = conn.CreateQuery();
    q->SetSql(sql);
    auto ds = q->Open();
    return ds->Eof() ? std::string("<no row>") : ds->Fields(0).AsString();
}

// The field of every row of ds, each followed by ";".
inline std::string ServerNames(TDataSet& ds, const char* field)
{
    std::string out;
    for (; !ds.Eof(); ds.Next()) out += ds.FieldByName(field).AsString() + ";";
    return out;
}

} // namespace kdn2::test
