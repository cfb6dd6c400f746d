// A PostgreSQL session in a forced client encoding (ForceEncoding) stores every character as itself or refuses it
// by name: never "?", never the look-alike the server's table reads the bytes as. Judged by the server, which
// gives the stored text back as the hex of its UTF-8 bytes.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "dbaccess/ServerFixture.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

std::string Utf8Hex(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
    return out;
}

struct ForcedCase {
    const char* encoding; // the ForceEncoding value
    const char* text;     // what the statement or the file holds
    const char* refused;  // the code point the refusal names, or nullptr when the text is stored exactly
};

const ForcedCase kForcedCases[] = {
    // The forms that the JIS tables share with the server read back as themselves.
    {"SJIS", "野家 ～ ∥ － ￠ ￡ ￢ ―", nullptr},
    {"SJIS", "𠮷野家", "U+20BB7"},
    {"SJIS", "an emoji 😀", "U+1F600"},
    {"SJIS", "café", "U+00E9"},
    // The server reads the bytes these are written as as their full-width look-alikes.
    {"SJIS", "〜", "U+301C"},
    {"SJIS", "‖", "U+2016"},
    {"SJIS", "−", "U+2212"},
    {"SJIS", "¢", "U+00A2"},
    {"SJIS", "—", "U+2014"},
    {"EUC-JP", "野家 ～ ∥ － ￠ café", nullptr},
    {"EUC-JP", "𠮷", "U+20BB7"},
    {"EUC-JP", "😀", "U+1F600"},
    {"EUC-JP", "〜", "U+301C"},
    {"EUC-JP", "‖", "U+2016"},
    {"EUC-JP", "−", "U+2212"},
    {"EUC-JP", "¢", "U+00A2"},
    {"LATIN1", "café ¢ £ ¬", nullptr},
    {"LATIN1", "〜", "U+301C"},
};

class ForcedClientEncoding : public ::testing::Test {
protected:
    void SetUp() override
    {
        KDN2_OPEN_SERVER_OR_SKIP(m_Db, "PostgreSQL");
        const TDbConnectParams& p = m_Db.Params();
        m_sConnect = fmt::format("/Connect=__ConnectionType=Internal;ProviderName=PostgreSQL;ServerName={};Port={};"
                                 "Database={};UserName={};Password={};SSLMODE=disable",
                                 p.Server, p.Port, p.Database, p.Username, p.Password);
    }
    // The stored texts of the table, in id order, as hex of their UTF-8 bytes, each followed by ";".
    std::string Stored(const std::string& table)
    {
        auto q = m_Db.Conn().CreateQuery();
        q->SetSql(fmt::format("select encode(convert_to(s, 'UTF8'), 'hex') from {} order by id", table));
        auto ds = q->Open();
        return ServerNames(*ds, "encode");
    }
    ScratchDb m_Db;
    std::string m_sConnect;
    TempDir m_Dir;
};

TEST_F(ForcedClientEncoding, ScriptAndImportStoreExactlyOrRefuseByName)
{
    int n = 0;
    for (const ForcedCase& c : kForcedCases) {
        const std::string connect = m_sConnect + ";ForceEncoding=" + c.encoding;
        const std::string table = fmt::format("{}.f{}", m_Db.Name(), n++);
        m_Db.Conn().ExecDirect("create table " + table + " (id int, s text)");
        const std::string expected = c.refused ? "" : Utf8Hex(c.text) + ";";

        const std::string script = m_Dir.file("s.sql");
        WriteBytes(script, fmt::format("insert into {} values (1, '{}');\n", table, c.text));
        ProgramResult r = RunInProcess({"/RUNSQL", connect, "/FileName=" + script, "/InEncoding=UTF-8N"});
        SCOPED_TRACE(fmt::format("{} '{}'\n{}{}", c.encoding, c.text, r.out, r.err));
        EXPECT_EQ(r.exitCode, c.refused ? 1 : 0);
        if (c.refused) EXPECT_NE(r.out.find(c.refused), std::string::npos);
        EXPECT_EQ(Stored(table), expected);

        m_Db.Conn().ExecDirect("delete from " + table);
        const std::string csv = m_Dir.file("in.csv");
        WriteBytes(csv, fmt::format("1,\"{}\"\r\n", c.text));
        r = RunInProcess(
            {"/IMPORT", connect, "/TableName=" + table, "/InFileName=" + csv, "/InEncoding=UTF-8N", "/UseTransaction"});
        SCOPED_TRACE(r.out + r.err);
        EXPECT_EQ(r.exitCode, c.refused ? 1 : 0);
        if (c.refused) EXPECT_NE(r.out.find(c.refused), std::string::npos);
        EXPECT_EQ(Stored(table), expected);
    }
}

// Texts stored in UTF-8 and read through the forced encoding: written as stored, or refused naming the character,
// its row (2, after a plain row 1) and its column. The server's own Shift_JIS and EUC-JP conversion would write the
// wave dash, U+2016, U+2212 and U+00A2 as the codes of their full-width look-alikes.
const ForcedCase kReadCases[] = {
    {"SJIS", "野家 ～ ∥ － ￠ ￡ ￢ ― \\ ~", nullptr},
    {"SJIS", "〜", "U+301C"},
    {"SJIS", "‖", "U+2016"},
    {"SJIS", "−", "U+2212"},
    {"SJIS", "¢", "U+00A2"},
    {"SJIS", "𠮷野家", "U+20BB7"},
    {"SJIS", "an emoji 😀", "U+1F600"},
    {"EUC-JP", "野家 ～ ∥ － ￠ café", nullptr},
    {"EUC-JP", "〜", "U+301C"},
    {"EUC-JP", "‖", "U+2016"},
    {"EUC-JP", "−", "U+2212"},
    {"EUC-JP", "¢", "U+00A2"},
    {"EUC-JP", "𠮷", "U+20BB7"},
    {"EUC-JP", "😀", "U+1F600"},
    {"LATIN1", "café ¢ £ ¬", nullptr},
    {"LATIN1", "〜", "U+301C"},
};

// The second field of every line after the title line of a CSV file, unquoted, as hex each followed by ";".
std::string SecondFieldsHex(const std::string& csv)
{
    std::string out;
    size_t line = csv.find("\r\n");
    while (line != std::string::npos && line + 2 < csv.size()) {
        const size_t begin = line + 2;
        line = csv.find("\r\n", begin);
        std::string row = csv.substr(begin, line - begin);
        std::string field = row.substr(row.find(',') + 1);
        if (field.size() >= 2 && field.front() == '"') field = field.substr(1, field.size() - 2);
        out += Utf8Hex(field) + ";";
    }
    return out;
}

TEST_F(ForcedClientEncoding, ExportAndQueryWriteWhatIsStoredOrRefuseByName)
{
    int n = 0;
    for (const ForcedCase& c : kReadCases) {
        const std::string connect = m_sConnect + ";ForceEncoding=" + c.encoding;
        const std::string table = fmt::format("{}.r{}", m_Db.Name(), n++);
        m_Db.Conn().ExecDirect("create table " + table + " (id int primary key, s text)");
        m_Db.Conn().ExecDirect(fmt::format("insert into {} values (1, 'a'), (2, '{}')", table, c.text));
        const std::string stored = Stored(table);
        const std::string file = m_Dir.file(fmt::format("r{}.csv", n));
        const std::string folder = m_Dir.file(fmt::format("q{}", n));
        std::filesystem::create_directory(folder);
        const std::string script = m_Dir.file("q.sql");
        // The script sets the session's client encoding itself, as the settings do, before it reads.
        std::string pgName = c.encoding;
        std::replace(pgName.begin(), pgName.end(), '-', '_');
        WriteBytes(script,
                   fmt::format("set client_encoding to '{}';\nselect id, s from {} order by id;\n", pgName, table));
        const std::vector<std::pair<ProgramResult, std::string>> runs = {
            {RunInProcess({"/EXPORT", connect, "/TableName=" + table, "/OutFileName=" + file, "/OutEncoding=UTF-8N",
                           "/SortPrimaryKey"}),
             file},
            {RunInProcess({"/RUNSQL", connect, "/FileName=" + script, "/InEncoding=UTF-8N", "/OutputFolder=" + folder,
                           "/OutEncoding=UTF-8N"}),
             folder + "/Query-1.csv"},
        };
        for (const auto& [r, written] : runs) {
            SCOPED_TRACE(fmt::format("{} '{}'\n{}{}", c.encoding, c.text, r.out, r.err));
            if (!c.refused) {
                EXPECT_EQ(r.exitCode, 0);
                EXPECT_EQ(SecondFieldsHex(ReadBytes(written)), stored);
                continue;
            }
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_NE(r.out.find(fmt::format("({}) of row 2, column \"s\"", c.refused)), std::string::npos);
        }
    }
}

} // namespace
} // namespace kdn2::test
