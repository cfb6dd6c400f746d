// Temporary SQLite database files for the data-access tests: a fresh folder per test, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "dbaccess/uDbAccess.h"

namespace kdn2::test {

// A connection to the SQLite file at path, made when it is missing.
inline std::unique_ptr<TDbConnection> OpenSQLiteFile(const std::string& path)
{
    auto conn = CreateDbConnection("SQLite");
    TDbConnectParams p;
    p.ProviderName = "SQLite";
    p.Database = path;
    p.SpecificOptions.Set("ForceCreateDatabase", "True");
    conn->Open(p);
    return conn;
}

class SQLiteFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kdn2-sqlite-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Dir = pattern;
        m_Path = (m_Dir / "test.db").string();
    }
    void TearDown() override
    {
        m_Conn.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_Dir, ec);
    }
    // Opens (creating) the test file.
    TDbConnection& Conn()
    {
        if (!m_Conn) m_Conn = OpenSQLiteFile(m_Path);
        return *m_Conn;
    }
    void Exec(const std::string& sql) { Conn().ExecDirect(sql); }
    // The first field of the first row of sql, as text.
    std::string Scalar(const std::string& sql)
    {
        auto q = Conn().CreateQuery();
        q->SetSql(sql);
        auto ds = q->Open();
        return ds->Eof() ? std::string("<no row>") : ds->Fields(0).AsString();
    }

    std::filesystem::path m_Dir;
    std::string m_Path;
    std::unique_ptr<TDbConnection> m_Conn;
};

} // namespace kdn2::test
