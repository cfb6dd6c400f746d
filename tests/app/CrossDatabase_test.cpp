// Tables moved between databases: a table of the common column types is exported from one database (on each road
// that reaches it) and imported into the corresponding types of each other one (on each road), and the receiving
// database compares the copy with the same values written there as its own literals.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "dbaccess/ServerFixture.h"
#include "dbaccess/uDbAccess.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

// One database of a move: its connection, the /Connect switches of its roads and how it writes the rows' values.
class Side {
public:
    // False when the server is missing.
    bool Open(const std::string& backend, const TempDir& dir)
    {
        m_Backend = backend;
        if (backend == "SQLite") {
            const std::string file = dir.file("side.db");
            TDbConnectParams p;
            p.ProviderName = "SQLite";
            p.Database = file;
            p.SpecificOptions.Set("ForceCreateDatabase", "True");
            m_Own = CreateDbConnection("SQLite");
            m_Own->Open(p);
            m_Db = m_Own.get();
            m_Internal = "/Connect=SQLITE:@/" + file;
            return true;
        }
        if (!m_Server.Open(backend)) return false;
        m_Db = &m_Server.Conn();
        const TDbConnectParams& p = m_Server.Params();
        if (backend == "InterBase") {
            m_Internal =
                fmt::format("/Connect=IB:{}/{}@{}:{}/{}", p.Username, p.Password, p.Server, p.Port, p.Database);
            return true;
        }
        m_Internal = fmt::format("/Connect={}:{}/{}@{}:{}/{}", backend == "MySQL" ? "mysql" : "pg", p.Username,
                                 p.Password, p.Server, p.Port, backend == "MySQL" ? m_Server.Name() : "postgres");
        m_Odbc = "/Connect=" + OdbcServerString(backend, p);
        if (backend == "PostgreSQL") m_Prefix = m_Server.Name() + ".";
        return true;
    }

    TDbConnection& Db() { return *m_Db; }
    // The /Connect switches of the roads that reach it: the internal one, then its ODBC driver's where there is one.
    std::vector<std::string> Roads() const
    {
        return m_Odbc.empty() ? std::vector<std::string>{m_Internal} : std::vector<std::string>{m_Internal, m_Odbc};
    }
    std::string Table(const std::string& name) const { return m_Prefix + name; }

    // The corresponding column types: integer, double, exact decimal, text, date, time stamp, Boolean, binary.
    std::string Ddl() const
    {
        const bool pg = m_Backend == "PostgreSQL", my = m_Backend == "MySQL", fb = m_Backend == "InterBase";
        if (m_Backend == "SQLite")
            return "(id integer primary key, i integer, f real, n numeric, s text, d date, ts datetime, bo boolean, "
                   "b blob)";
        return fmt::format("(id int not null primary key, i bigint, f {}, n {}, s varchar(60), d date, ts {}, "
                           "bo boolean, b {})",
                           my ? "double" : "double precision", my ? "decimal(18,4)" : "numeric(18,4)",
                           pg   ? "timestamp(3)"
                           : my ? "datetime(3)"
                                : "timestamp",
                           pg   ? "bytea"
                           : my ? "longblob"
                           : fb ? "blob sub_type binary"
                                : "blob");
    }

    // The rows, each value as this database's literal.
    std::vector<std::string> Rows() const
    {
        struct Row {
            const char* i;
            const char* f;
            const char* n;
            std::string s;
            const char* d;
            const char* ts;
            const char* bo;
            const char* b; // hex digits, or null
        };
        const std::vector<Row> rows = {
            {"9223372036854775807", "0.1", "12345678.1234", "日本語の\"テキスト\", comma", "2024-02-29",
             "2024-02-29 12:34:56.789", "true", "00ff410d0a2c22"},
            {"-9223372036854775807", "-1.5e300", "-0.0001", "line1\r\nline2\nit's", "1970-01-01",
             "1999-12-31 23:59:59.999", "false", "41"},
            {"0", "1e-300", "0", "", "9999-12-31", "2000-01-01 00:00:00", "false", "00"},
            {"null", "null", "null", "null", "null", "null", "null", "null"},
        };
        std::vector<std::string> out;
        int id = 0;
        for (const Row& r : rows) {
            std::string s = "null";
            if (r.s != "null") {
                s = "'";
                for (char c : r.s) s += c == '\'' ? std::string("''") : std::string(1, c);
                s += "'";
            }
            const auto quoted = [](const char* v) {
                return std::string(v) == "null" ? "null" : fmt::format("'{}'", v);
            };
            std::string b = "null";
            if (std::string(r.b) != "null")
                b = m_Backend == "PostgreSQL" ? fmt::format("'\\x{}'::bytea", r.b) : fmt::format("X'{}'", r.b);
            out.push_back(fmt::format("({}, {}, {}, {}, {}, {}, {}, {}, {})", ++id, r.i, r.f, r.n, s, quoted(r.d),
                                      quoted(r.ts), r.bo, b));
        }
        return out;
    }

    void Fill(const std::string& table)
    {
        for (const std::string& row : Rows())
            m_Db->ExecDirect(fmt::format("insert into {} values {}", Table(table), row));
    }

    // Rows of one table that the other lacks, counted by this database.
    std::string Differing(const std::string& a, const std::string& b)
    {
        const char* columns[] = {"i", "f", "n", "s", "d", "ts", "bo", "b"};
        if (m_Backend == "InterBase") {
            std::string differ;
            for (const char* c : columns) differ += fmt::format(" or x.{0} is distinct from y.{0}", c);
            return Scalar(*m_Db, fmt::format("select count(*) from {} x full join {} y on x.id = y.id where x.id is "
                                             "null or y.id is null{}",
                                             Table(a), Table(b), differ));
        }
        // SQLite keeps a date-time as the text it was given: its own reading of the text is compared.
        std::string list = "id";
        for (const char* c : columns)
            list += m_Backend == "SQLite" && (std::string(c) == "d" || std::string(c) == "ts")
                        ? fmt::format(", strftime('%Y-%m-%d %H:%M:%f', {})", c)
                        : fmt::format(", {}", c);
        return Scalar(*m_Db, fmt::format("select count(*) from (select {0} from {1} except select {0} from {2}) x",
                                         list, Table(a), Table(b)));
    }

private:
    std::string m_Backend, m_Internal, m_Odbc, m_Prefix;
    ScratchDb m_Server;
    std::unique_ptr<TDbConnection> m_Own;
    TDbConnection* m_Db = nullptr;
};

struct Move {
    const char* from;
    const char* to;
};

class CrossDatabase : public ::testing::TestWithParam<Move> {};

TEST_P(CrossDatabase, EveryCommonTypeComesBackEqual)
{
    const Move move = GetParam();
    TempDir sourceDir, targetDir;
    Side source, target;
    for (auto [side, backend, dir] : {std::tuple{&source, move.from, &sourceDir}, {&target, move.to, &targetDir}}) {
        if (!side->Open(backend, *dir)) {
            if (UnderCi()) FAIL() << backend << " test server was not started";
            GTEST_SKIP() << backend << " test server not started";
        }
    }
    source.Db().ExecDirect("create table " + source.Table("o") + " " + source.Ddl());
    source.Fill("o");
    target.Db().ExecDirect("create table " + target.Table("e") + " " + target.Ddl());
    target.Fill("e");

    // The file of each road that reads the source, into each road that reaches the target.
    int copy = 0;
    for (const std::string& from : source.Roads()) {
        const std::string file = sourceDir.file(fmt::format("o{}.csv", copy));
        const ProgramResult exported =
            RunProgram({"/EXPORT", from, "/TableName=" + source.Table("o"), "/OutFileName=" + file});
        ASSERT_EQ(exported.exitCode, 0) << from.substr(0, 20) << ": " << exported.out;
        for (const std::string& to : target.Roads()) {
            const std::string table = fmt::format("c{}", ++copy);
            const std::string trace = from.substr(0, 20) + " -> " + to.substr(0, 20);
            target.Db().ExecDirect("create table " + target.Table(table) + " " + target.Ddl());
            const ProgramResult r = RunProgram(
                {"/IMPORT", to, "/SkipFirstRow", "/TableName=" + target.Table(table), "/InFileName=" + file});
            EXPECT_EQ(r.exitCode, 0) << trace << ": " << r.out;
            EXPECT_EQ(Scalar(target.Db(), "select count(*) from " + target.Table(table)), "4") << trace;
            EXPECT_EQ(target.Differing("e", table), "0") << trace << ": rows only in the literal copy";
            EXPECT_EQ(target.Differing(table, "e"), "0") << trace << ": rows only in the imported copy";
        }
    }
}

std::vector<Move> EveryMove()
{
    const char* const backends[] = {"SQLite", "PostgreSQL", "MySQL", "InterBase"};
    std::vector<Move> moves;
    for (const char* from : backends)
        for (const char* to : backends)
            if (std::string(from) != to) moves.push_back({from, to});
    return moves;
}

INSTANTIATE_TEST_SUITE_P(Databases, CrossDatabase, ::testing::ValuesIn(EveryMove()),
                         [](const ::testing::TestParamInfo<Move>& info) {
                             const auto name = [](std::string b) { return b == "InterBase" ? "Firebird" : b; };
                             return name(info.param.from) + "To" + name(info.param.to);
                         });

} // namespace
} // namespace kdn2::test
