// The ODBC drivers that can stream a result do so unless the connection string says otherwise: told by the
// database itself while a query is half read (psqlODBC's cursor in pg_cursors, sqliteodbc's read lock on the file).
#include <gtest/gtest.h>

#include <filesystem>

#include "dbaccess/ServerFixture.h"

namespace kdn2::test {
namespace {

struct TStreamingCase {
    const char* Name;
    const char* Backend;
    // Added to the connection string.
    const char* Extra;
    bool Streams;
};

const TStreamingCase kCases[] = {
    {"PsqlOdbc", "PostgreSQL", "", true},
    // The string's own choice wins, in any case of the key, and so does the driver's short name of it.
    {"PsqlOdbcOwnChoice", "PostgreSQL", ";usedeclarefetch=0", false},
    {"PsqlOdbcOwnChoiceShortName", "PostgreSQL", ";B6=0", false},
    {"SqliteOdbc", "SQLite", "", true},
    {"SqliteOdbcOwnChoice", "SQLite", ";STEPAPI=0", false},
};

class OdbcStreaming : public ::testing::TestWithParam<TStreamingCase> {
protected:
    void TearDown() override
    {
        if (!m_Dir.empty()) std::filesystem::remove_all(m_Dir);
    }
    std::string SqliteFile()
    {
        if (m_Dir.empty()) {
            char pattern[] = "/tmp/kdn2-odbcstream-XXXXXX";
            if (!mkdtemp(pattern)) return {};
            m_Dir = pattern;
        }
        return (m_Dir / "t.db").string();
    }
    std::unique_ptr<TDbConnection> OpenOdbc(const std::string& text)
    {
        TDbConnectParams p;
        p.ProviderName = "ODBC";
        p.SpecificOptions.Set("ConnectionString", text);
        auto conn = CreateDbConnection("ODBC");
        conn->Open(p);
        return conn;
    }
    ScratchDb m_Db;
    std::filesystem::path m_Dir;
};

TEST_P(OdbcStreaming, AQueryHalfReadIsStillOpenOnTheServerWhenTheDriverStreams)
{
    const TStreamingCase& c = GetParam();
    if (std::string(c.Backend) == "PostgreSQL") {
        KDN2_OPEN_SERVER_OR_SKIP(m_Db, c.Backend);
        auto conn = OpenOdbc(OdbcServerString(c.Backend, m_Db.Params()) + c.Extra);
        // Read through a cursor, the query finds that cursor among the session's open ones (the unnamed one of the
        // protocol's plain execution holds the whole result as the query's rows are sent).
        auto q = conn->CreateQuery();
        q->SetSql("select name from pg_cursors where name <> ''");
        auto ds = q->Open();
        std::string cursors;
        for (; !ds->Eof(); ds->Next()) cursors += ds->Fields(0).AsString() + " ";
        EXPECT_EQ(!cursors.empty(), c.Streams) << cursors;
        return;
    }
    const std::string file = SqliteFile();
    ASSERT_FALSE(file.empty());
    auto conn = OpenOdbc("Driver=SQLite3;Database=" + file + c.Extra);
    conn->ExecDirect("create table n (id integer)");
    conn->ExecDirect("insert into n values (1), (2), (3)");
    auto q = conn->CreateQuery();
    q->SetSql("select id from n order by id");
    q->SetFetchRows(1);
    auto ds = q->Open();
    ASSERT_FALSE(ds->Eof());
    // A statement stepping through its rows keeps the file's read lock until its last row: another connection
    // cannot take the file for itself meanwhile. One read whole at once holds nothing.
    auto other = OpenOdbc("Driver=SQLite3;Timeout=1;Database=" + file);
    bool locked = false;
    try {
        other->ExecDirect("begin exclusive");
        other->ExecDirect("rollback");
    } catch (const EDbError& e) {
        locked = true;
        EXPECT_NE(std::string(e.what()).find("locked"), std::string::npos) << e.what();
    }
    EXPECT_EQ(locked, c.Streams);
    int rows = 0;
    for (; !ds->Eof(); ds->Next()) EXPECT_EQ(ds->Fields(0).AsLargeInt(), ++rows);
    EXPECT_EQ(rows, 3);
}

INSTANTIATE_TEST_SUITE_P(Drivers, OdbcStreaming, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace kdn2::test
