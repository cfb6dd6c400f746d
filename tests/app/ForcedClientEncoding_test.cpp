// A PostgreSQL session in a forced client encoding (ForceEncoding) stores every character as itself or refuses it
// by name: never "?", never the look-alike the server's table reads the bytes as. Judged by the server, which
// gives the stored text back as the hex of its UTF-8 bytes.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <string>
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

} // namespace
} // namespace kdn2::test
