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

// For every client encoding ForceEncoding takes, the bytes where published tables of a set differ (the yen sign and
// overline of Shift_JIS, the wave dash, double bar and minus of JIS X 0208, the symbol rows of the Chinese and Korean
// sets, the upper half of a one-byte set) read as the server reads them, through /EXPORT, and go back as the same
// characters through /IMPORT. An encoding the server reads by a table of its own is refused by name instead.
TEST_F(ForcedClientEncoding, EveryForcedEncodingTranslatesAsTheServerDoes)
{
    // The program's own list of the encodings it takes, as its refusal of an unknown one names them.
    ProgramResult r = RunInProcess(
        {"/EXPORT", m_sConnect + ";ForceEncoding=NO_SUCH_SET", "/TableName=x", "/OutFileName=" + m_Dir.file("x.csv")});
    const size_t takes = r.out.find("it takes ");
    ASSERT_NE(takes, std::string::npos) << r.out;
    std::vector<std::string> names;
    for (size_t at = takes + 9; at < r.out.size() && r.out[at] != '.';) {
        const size_t end = std::min(r.out.find(", ", at), r.out.find('.', at));
        names.push_back(r.out.substr(at, end - at));
        at = r.out[end] == ',' ? end + 2 : end;
    }
    ASSERT_GE(names.size(), 30u) << r.out;
    const auto row = [](int from, int to, int lead = -1) {
        std::vector<std::string> codes;
        for (int b = from; b <= to; ++b)
            codes.push_back(lead < 0 ? fmt::format("{:02x}", b) : fmt::format("{:02x}{:02x}", lead, b));
        return codes;
    };
    const std::vector<std::string> sjis = {"5c",   "7e",   "815f", "8160", "8161", "817c", "8191",
                                           "8192", "81ca", "8740", "8790", "fa40", "b1"};
    const std::vector<std::string> euc = {"5c",   "7e",   "a1c0", "a1c1", "a1c2",   "a1dd",  "a1f1",
                                          "a1f2", "a2cc", "8eb1", "ada1", "8fa2c3", "8ff3f3"};
    std::vector<std::string> chinese = row(0xA1, 0xFE, 0xA1);
    for (const std::string& c : row(0x40, 0x7E, 0xA1)) chinese.push_back(c);
    for (const std::string& c : row(0x80, 0xA0, 0xA1)) chinese.push_back(c);
    chinese.insert(chinese.end(), {"5c", "7e"});
    size_t probed = 0;
    for (const std::string& name : names) {
        if (name == "UTF8") continue;
        SCOPED_TRACE(name);
        const std::string table = fmt::format("{}.p{}", m_Db.Name(), probed);
        m_Db.Conn().ExecDirect("create table " + table + " (id int primary key, s text)");
        const bool oneByte =
            Scalar(m_Db.Conn(), fmt::format("select pg_encoding_max_length(pg_char_to_encoding('{}'))", name)) == "1";
        const std::vector<std::string> codes = oneByte            ? row(0x80, 0xFF)
                                               : name == "SJIS"   ? sjis
                                               : name == "EUC_JP" ? euc
                                                                  : chinese;
        // What the server reads each code as; a code it refuses, or reads as U+FFFD or a control, the set does not hold.
        // One statement for all codes, each read in a block of its own whose refusal of the bytes stores nothing:
        // a statement a code cost more than the rest of the case.
        std::string block = "do $$ begin\n";
        for (size_t i = 0; i < codes.size(); ++i)
            block += fmt::format("  begin insert into {} select {}, t from (select convert_from('\\x{}'::bytea, '{}') "
                                 "as t) v where t !~ '[\\u0080-\\u009f\\ufffd]'; exception when others then null; "
                                 "end;\n",
                                 table, i, codes[i], name);
        m_Db.Conn().ExecDirect(block + "end $$");
        const std::string stored = Stored(table);
        ASSERT_FALSE(stored.empty());
        ++probed;
        const std::string connect = m_sConnect + ";ForceEncoding=" + name;
        const std::string file = m_Dir.file(fmt::format("p{}.csv", probed));
        r = RunInProcess({"/EXPORT", connect, "/TableName=" + table, "/OutFileName=" + file, "/OutEncoding=UTF-8N",
                          "/SortPrimaryKey"});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(SecondFieldsHex(ReadBytes(file)), stored);
        m_Db.Conn().ExecDirect("delete from " + table);
        const std::string csv = ReadBytes(file);
        WriteBytes(file, csv.substr(csv.find("\r\n") + 2));
        r = RunInProcess({"/IMPORT", connect, "/TableName=" + table, "/InFileName=" + file, "/InEncoding=UTF-8N"});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(Stored(table), stored);
    }
    EXPECT_GE(probed, 30u);
}

} // namespace
} // namespace kdn2::test
