// A catalogue query that fails on the live PostgreSQL server, through the program: a failure the reader expects (a
// privilege the user lacks) leaves that fact out of the pages and says so in the log; any other failure ends the run
// with the server's message instead of a page that silently lacks the fact.
#include <filesystem>
#include <fmt/format.h>

#include <gtest/gtest.h>

#include "support/TestPaths.h"
#include "base/uSysUtils.h"
#include "dbaccess/ServerFixture.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

namespace fs = std::filesystem;

// The login that reads the catalogue: its search path puts the scratch schema before pg_catalog, so the schema's own
// pg_get_constraintdef answers the constraint query in place of the server's, and raises the error the case names.
class CatalogueTrap {
public:
    CatalogueTrap(ScratchDb& db, const std::string& sqlState) : m_Db(db), m_sRole(db.Name() + "_reader")
    {
        TDbConnection& c = db.Conn();
        c.ExecDirect("create table orders (id int primary key, qty int check (qty > 0))");
        c.ExecDirect(fmt::format("create function {}.pg_get_constraintdef(oid) returns text language plpgsql as $$ "
                                 "begin raise exception 'catalogue trap' using errcode = '{}'; end $$",
                                 db.Name(), sqlState));
        c.ExecDirect(fmt::format("create role {} login password 'reader'", m_sRole));
        c.ExecDirect(fmt::format("grant usage on schema {} to {}", db.Name(), m_sRole));
        c.ExecDirect(fmt::format("grant select on all tables in schema {} to {}", db.Name(), m_sRole));
        c.ExecDirect(fmt::format("alter role {} set search_path = {}, pg_catalog", m_sRole, db.Name()));
    }
    ~CatalogueTrap()
    {
        try {
            m_Db.Conn().ExecDirect(fmt::format("drop owned by {}", m_sRole));
            m_Db.Conn().ExecDirect(fmt::format("drop role {}", m_sRole));
        } catch (...) {
            // Cleanup after the test: a role left behind names the test that made it and harms no other.
        }
    }
    std::string Connect() const
    {
        const TDbConnectParams& p = m_Db.Params();
        return fmt::format("/Connect=PGSQL:{}/reader@{}:{}/postgres", m_sRole, p.Server, p.Port);
    }

private:
    ScratchDb& m_Db;
    std::string m_sRole;
};

TEST(CatalogueFailures, OnlyAnExpectedFailureLeavesAFactOutOfTheDefinition)
{
    const struct {
        const char* sqlState;
        bool runFails;
    } cases[] = {
        {"42501", false}, // insufficient_privilege: the constraints are left out and the log says so
        {"P0001", true},  // an error raised for another reason
        {"57014", true},  // query_canceled, as a statement time-out ends a query
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sqlState);
        ScratchDb db;
        KDN2_OPEN_SERVER_OR_SKIP(db, "PostgreSQL");
        CatalogueTrap trap(db, c.sqlState);
        TempDir dir;
        const std::string program = dir.file("kdn2cmd");
        fs::copy_file(kdn2::test::ProgramPath(), program);
        WriteBytes(program + ".log", "");
        const std::string folder = dir.file("out");
        fs::create_directory(folder);
        const auto r =
            RunProgramAt(program, {"/DEFINITION", trap.Connect(), "/SchemaName=" + db.Name(), "/FolderName=" + folder});
        const std::string log = ReadBytes(program + ".log");
        if (c.runFails) {
            EXPECT_NE(r.exitCode, 0) << r.out;
            EXPECT_NE((r.out + r.err).find("catalogue trap"), std::string::npos) << r.out << r.err;
            EXPECT_FALSE(fs::exists(folder + "/index.html"));
        } else {
            EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
            EXPECT_TRUE(fs::exists(folder + "/index.html"));
            EXPECT_NE(log.find("PostgreSQL constraints of"), std::string::npos) << log;
            EXPECT_NE(log.find("catalogue trap"), std::string::npos) << log;
            // The user hears of the fact left out without a log too: as a warning on standard error.
            EXPECT_NE(r.err.find("Warning: PostgreSQL constraints of"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("catalogue trap"), std::string::npos) << r.err;
        }
    }
}

} // namespace
} // namespace kdn2::test
