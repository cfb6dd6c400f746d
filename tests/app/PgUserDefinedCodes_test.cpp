// Every user-defined code of Shift_JIS (0xF040-0xF9FC) and EUC (rows 0xF5-0xFE, and 0x8F before them), which code
// page 932 reads as private-use characters and PostgreSQL's SJIS and EUC_JP hold no character for: psql refuses each
// statement holding one, and so does the program at the door every statement of a script that set such a client
// encoding passes under /RUNSQL, asking the live server, code by code.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/uScriptRunner.h"
#include "base/uConvert.h"
#include "base/uTextUtils.h"
#include "connection/uKdExConnection.h"
#include "dbaccess/ServerFixture.h"
#include "dialects/uDialectChoice.h"
#include "script/uSqlExecSupport.h"
#include "sqltext/uSqlReading.h"
#include "support/ProgramRunner.h"
#include "support/TextPattern.h"

namespace kdn2::test {
namespace {

// The codes of a range of lead bytes (and EUC's 0x8F before them) whose trail bytes run from first to last.
std::vector<std::string> UserDefinedCodes(bool shiftJis)
{
    std::vector<std::string> codes;
    const auto add = [&](const std::string& prefix, int leadFrom, int leadTo, int first, int last) {
        for (int lead = leadFrom; lead <= leadTo; ++lead)
            for (int trail = first; trail <= last; ++trail)
                if (trail != 0x7F)
                    codes.push_back(prefix + std::string{static_cast<char>(lead), static_cast<char>(trail)});
    };
    if (shiftJis) {
        add("", 0xF0, 0xF9, 0x40, 0xFC);
    } else {
        add("", 0xF5, 0xFE, 0xA1, 0xFE);
        add("\x8f", 0xF5, 0xFE, 0xA1, 0xFE);
    }
    return codes;
}

// The bytes of code as PostgreSQL names them in its refusal: "0xf0 0x40".
std::string ServerNames(const std::string& code)
{
    std::string out;
    for (const unsigned char c : code) out += fmt::format("{}0x{:02x}", out.empty() ? "" : " ", c);
    return out;
}

TEST(PgUserDefinedCodes, EachIsRefusedAtItsStatementAsPsqlRefusesIt)
{
    const auto params = ServerParams("PostgreSQL");
    if (!params) {
        if (UnderCi()) FAIL() << "PostgreSQL test server was not started";
        GTEST_SKIP() << "PostgreSQL test server not started (run through ./test.sh)";
    }
    TKdExConnection conn;
    conn.SetConnectionString(
        fmt::format("__ConnectionType=Internal;ProviderName=PostgreSQL;ServerName={};Port={};UserName={};Password={};"
                    "Database=postgres",
                    params->Server, params->Port, params->Username, params->Password));
    conn.Connect();
    const std::unique_ptr<TDBVendorOp> dialect = ChooseVendorOp(conn);
    conn.SetVendorOp(dialect.get());
    TempDir dir;
    const std::tuple<const char*, const char*, bool> encodings[] = {{"SJIS", "Shift_JIS", true},
                                                                    {"EUC_JP", "EUC-JP", false}};
    for (const auto& [encoding, runEncoding, shiftJis] : encodings) {
        SCOPED_TRACE(encoding);
        const std::vector<std::string> codes = UserDefinedCodes(shiftJis);
        ASSERT_EQ(codes.size(), 1880u);
        const auto statement = [&](size_t i) { return fmt::format("insert into t values ({}, '{}');", i, codes[i]); };

        // psql over all of them, one statement a line from line 3; it goes on after each refusal, which it names by
        // its line.
        std::string script =
            fmt::format("SET client_encoding = '{}';\ncreate temp table t(id int, a text);\n", encoding);
        for (size_t i = 0; i < codes.size(); ++i) script += statement(i) + "\n";
        script += "select 'stored ' || count(*) from t;\n";
        WriteBytes(dir.file("codes.sql"), script);
        const std::string out = ShellOutput(
            fmt::format("PGPASSWORD='{}' psql -qXtA -h '{}' -p {} -U '{}' -d postgres -f '{}' 2>&1", params->Password,
                        params->Server, params->Port, params->Username, dir.file("codes.sql")));
        std::set<size_t> byPsql;
        const test::TTextPattern refusal(":([0-9]+): ERROR:");
        for (const test::TTextMatch& m : refusal.All(out)) byPsql.insert(std::stoul(m[1]) - 3);
        // The case this test stands on: psql refuses every one of them, and stores none.
        ASSERT_EQ(byPsql.size(), codes.size()) << out.substr(0, 2000);
        ASSERT_NE(out.find("stored 0"), std::string::npos)
            << out.substr(out.size() - std::min<size_t>(out.size(), 500));

        // The program: each statement as /RUNSQL reads it from the file, read by the server's table of the set.
        const TEncoding* reading = GetEncodingByName(runEncoding);
        ASSERT_NE(reading, nullptr);
        const std::unique_ptr<TEncoding> keeping = TwinKeepingEncoding(*reading, true);
        const TScriptServerSet set{encoding, "the client encoding", shiftJis, false};
        std::vector<std::string> differ;
        for (size_t i = 0; i < codes.size(); ++i) {
            std::map<std::string, std::string> known;
            std::string sql = keeping->GetString(statement(i));
            TScriptPlace place;
            place.Line = static_cast<TTextPos>(i + 3);
            std::string refused;
            try {
                ReadByServerTable(sql, place, *reading, PostgreSqlReading(), set, known,
                                  [&](const std::vector<std::string>& asked) {
                                      return dialect->ServerReadsCodes(conn, set, asked);
                                  });
            } catch (const Exception& e) {
                refused = e.what();
            }
            const bool named =
                refused.find(ServerNames(codes[i])) != std::string::npos &&
                refused.find(fmt::format("set the client encoding to {}", encoding)) != std::string::npos;
            if (named != byPsql.contains(i))
                differ.push_back(fmt::format("0x{}: psql {}, the program {}", BytesToHex(codes[i]),
                                             byPsql.contains(i) ? "refuses" : "stores",
                                             refused.empty() ? "reads \"" + sql + "\"" : refused));
        }
        EXPECT_EQ(differ, std::vector<std::string>{});
    }
    conn.Disconnect();
}

} // namespace
} // namespace kdn2::test
