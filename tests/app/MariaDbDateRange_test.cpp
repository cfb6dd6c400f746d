// MariaDB dates and time stamps a column cannot hold: a year after 9999 or before 1, the end of a day, and an instant
// whose wall clock in the session's zone lies in year 10000. Bound as values, the server stored each as a zero date in
// any sql_mode; in a text it read some as other dates. Each must fail its row on both roads as the mariadb client
// refuses the same literal, naming the row, the column and the field as the file writes it, before anything of the
// row is sent: the rows before it stored and counted in the message, the rows after it not.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "dbaccess/ServerFixture.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

struct RangeCase {
    const char* type;
    // The field as the file writes it, and the zone the run is in.
    const char* field;
    const char* zone;
};

// A field of the column's type the column holds, in year 2024 whatever the zone.
const char* GoodField(const std::string& type) { return type == "date" ? "2024/01/15" : "2024/01/15 12:00:00"; }

TEST(MariaDbDateRange, AValueTheColumnCannotHoldFailsItsRowByNameOnBothRoads)
{
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, "MySQL");
    TempDir dir;
    const TDbConnectParams& p = db.Params();
    const std::vector<std::pair<std::string, std::string>> roads = {
        {"internal", fmt::format("/Connect=mysql:{}/{}@{}:{}/{}", p.Username, p.Password, p.Server, p.Port, db.Name())},
        {"ODBC", "/Connect=" + OdbcServerString("MySQL", p)}};
    static const RangeCase kCases[] = {
        {"date", "10000/01/01", "UTC"},
        {"date", "12345/01/01", "UTC"},
        {"date", "0044/03/15 BC", "UTC"},
        {"datetime", "2024/02/29 24:00:00", "UTC"},
        {"datetime", "12345/01/01 00:00:00", "UTC"},
        {"datetime", "0044/03/15 12:00:00 BC", "UTC"},
        // What PostgreSQL's 9999-12-31 23:59:59+00 is exported as under this zone: year 10000 at the session's offset.
        {"datetime", "10000/01/01 08:59:59+09:00", "Asia/Tokyo"},
        {"timestamp", "10000/01/01 08:59:59+09:00", "Asia/Tokyo"},
        {"timestamp", "2024/02/29 24:00:00", "UTC"},
    };
    int n = 0;
    for (size_t k = 0; k < roads.size(); ++k) {
        const auto& [road, connect] = roads[k];
        for (size_t i = 0; i < std::size(kCases); ++i) {
            const RangeCase& c = kCases[i];
            // Each case once with /UseTransaction, where nothing of the run stays, on one road or the other.
            const bool transaction = (i + k) % 2 == 1;
            SCOPED_TRACE(fmt::format("{}: {} '{}' under {}{}", road, c.type, c.field, c.zone,
                                     transaction ? " with /UseTransaction" : ""));
            const std::string table = fmt::format("r{}", ++n), file = dir.file(table + ".csv");
            db.Conn().ExecDirect(
                fmt::format("create table {} (id int not null primary key, c {} null)", table, c.type));
            const std::string good = GoodField(c.type);
            WriteBytes(file, fmt::format("1,{0}\r\n2,{1}\r\n3,{0}\r\n", good, c.field));
            std::vector<std::string> args = {"/IMPORT", connect, "/TableName=" + table, "/InFileName=" + file,
                                             "/MultiRowInsert=50"};
            if (transaction) args.emplace_back("/UseTransaction");
            const ProgramResult r = RunProgram(args, "", {{"TZ", c.zone}});
            EXPECT_EQ(r.exitCode, 1) << r.out;
            EXPECT_NE(r.out.find(fmt::format("Import error - {}({}:2)", table, file)), std::string::npos) << r.out;
            // A TIMESTAMP is an instant: where the server's zone tables lack the machine's zone, the program hands it
            // over at UTC, inside the years but past the column's 2038, and the server refuses it naming the column.
            const bool serverRefused = std::string_view(c.type) == "timestamp" &&
                                       r.out.find("Incorrect datetime value") != std::string::npos &&
                                       r.out.find(".`c` at row") != std::string::npos;
            if (!serverRefused) {
                EXPECT_NE(r.out.find(fmt::format("column 'c' ({})", c.type)), std::string::npos) << r.out;
                EXPECT_NE(r.out.find(fmt::format("'{}'", c.field)), std::string::npos) << r.out;
            }
            const std::string stored = transaction ? "0" : "1";
            if (!transaction)
                EXPECT_NE(r.out.find("(1 rows of the file stored before it)"), std::string::npos) << r.out;
            EXPECT_EQ(Scalar(db.Conn(), "select count(*) from " + table), stored) << "rows stored";
            EXPECT_EQ(Scalar(db.Conn(), fmt::format("select count(*) from {} where id = 1 and year(c) = 2024", table)),
                      stored)
                << "the row before it stored otherwise";
        }
    }
}

} // namespace
} // namespace kdn2::test
