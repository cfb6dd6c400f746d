// Texts in every character set the Firebird test server knows, written and read by the program under the attachment
// sets NONE and UTF8, judged by the bytes isql-fb (Firebird's own client) finds stored; and values Firebird itself
// never reads from text.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "dbaccess/ServerFixture.h"
#include "support/FirebirdDatabase.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

std::string Unhex(std::string_view h)
{
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
    return out;
}

// A database file of its own on the test server; isql-fb and the program reach it.
class FirebirdCharsets : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!m_Db.Create("charsets")) KDN2_SKIP_WITHOUT_SERVER("InterBase");
        m_Params = m_Db.Params();
    }
    // The /Connect switch attaching in the character set charset.
    std::string Connect(const std::string& charset) const
    {
        return fmt::format(
            "/Connect=__ConnectionType=Internal;ProviderName=Interbase;ServerName={};Port={};Database={};UserName={};"
            "Password={};Charset={}",
            m_Params.Server, m_Params.Port, m_Params.Database, m_Params.Username, m_Params.Password, charset);
    }
    // What isql-fb prints for script, attached in UTF8, as "NAME=value" pairs of SET LIST output (one map a row).
    std::vector<std::map<std::string, std::string>> Isql(const std::string& script)
    {
        const std::string out = m_Db.Isql("set list on;\n" + script, "UTF8");
        std::vector<std::map<std::string, std::string>> rows(1);
        for (size_t at = 0; at < out.size();) {
            size_t end = out.find('\n', at);
            if (end == std::string::npos) end = out.size();
            const std::string line = out.substr(at, end - at);
            at = end + 1;
            if (line.empty()) {
                if (!rows.back().empty()) rows.emplace_back();
                continue;
            }
            const size_t blank = line.find(' ');
            const size_t value = line.find_first_not_of(' ', blank);
            rows.back()[line.substr(0, blank)] =
                blank == std::string::npos || value == std::string::npos ? std::string() : line.substr(value);
        }
        if (rows.back().empty()) rows.pop_back();
        return rows;
    }
    TFirebirdDatabase m_Db;
    TDbConnectParams m_Params;
    TempDir m_Dir;
};

// A set, and a text it holds: the text's codes in the set and its UTF-8 as the server reads them.
struct SetText {
    std::string Name;
    int Bytes = 1;
    std::string Codes;
    std::string Text;
};

// Every set the server lists but NONE and OCTETS, each with a text of a few characters it holds, as the server
// itself reads their codes.
std::vector<SetText> SetsWithTexts(
    const std::function<std::vector<std::map<std::string, std::string>>(const std::string&)>& isql)
{
    const std::map<std::string, std::vector<std::string>> wide = {
        {"UTF8", {"C3A9", "E697A5"}},  {"UNICODE_FSS", {"C3A9", "E697A5"}}, {"SJIS_0208", {"93FA", "967B"}},
        {"CP943C", {"93FA", "967B"}},  {"EUCJ_0208", {"C6FC", "CBDC"}},     {"KSC_5601", {"B0A1", "C7D1"}},
        {"BIG_5", {"A4A4", "A4E5"}},   {"GB_2312", {"D6D0", "CEC4"}},       {"GBK", {"D6D0", "CEC4"}},
        {"GB18030", {"D6D0", "CEC4"}},
    };
    std::vector<SetText> sets;
    for (auto& row : isql("select trim(rdb$character_set_name) as n, rdb$bytes_per_character as b from "
                          "rdb$character_sets order by rdb$character_set_id;\n")) {
        if (row["N"] == "NONE" || row["N"] == "OCTETS") continue;
        sets.push_back({row["N"], std::stoi(row["B"]), {}, {}});
    }
    // Each candidate code as the server reads it in its set; one it refuses or reads as no character is left out.
    std::string probe;
    std::vector<std::pair<size_t, std::string>> asked;
    for (size_t i = 0; i < sets.size(); ++i) {
        std::vector<std::string> codes = {"41"};
        if (wide.contains(sets[i].Name))
            codes = wide.at(sets[i].Name);
        else if (sets[i].Name != "ASCII")
            codes.insert(codes.end(), {"C1", "C9", "D3", "E4", "F5", "B5"});
        for (const std::string& code : codes) {
            probe += fmt::format("select {} as k, cast(cast(cast(cast(x'{}' as varchar(4) character set octets) as "
                                 "varchar(4) character set {}) as varchar(4) character set utf8) as varchar(16) "
                                 "character set octets) as v from rdb$database;\n",
                                 asked.size(), code, sets[i].Name);
            asked.emplace_back(i, code);
        }
    }
    for (auto& row : isql(probe)) {
        if (!row.contains("K")) continue;
        const auto& [set, code] = asked.at(std::stoul(row["K"]));
        const std::string text = Unhex(row["V"]);
        const auto lead = static_cast<unsigned char>(text.empty() ? 0 : text[0]);
        // U+0000, U+FFFD and the private use area (EE.., EF 80..A3) are the server's marks of no character.
        if (text.empty() || text[0] == '\0' || text == "\xEF\xBF\xBD" || lead == 0xEE ||
            (lead == 0xEF && static_cast<unsigned char>(text[1]) < 0xA4) ||
            (lead == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0))
            continue;
        sets[set].Codes += code;
        sets[set].Text += text;
    }
    return sets;
}

// Every set written and read by the program under NONE and UTF8: an export and a query of a row isql-fb stored give
// its texts, an import and a parameter store the bytes isql-fb stores; a column in a set the program cannot read is
// refused by name before anything is written, never read or written as other bytes, and no run ends by a signal.
TEST_F(FirebirdCharsets, EverySetIsWrittenAndReadAsTheServerKeepsItOrRefusedByName)
{
    const std::vector<SetText> sets = SetsWithTexts([this](const std::string& s) { return Isql(s); });
    ASSERT_GE(sets.size(), 40u);
    for (const char* charset : {"NONE", "UTF8"}) {
        SCOPED_TRACE(charset);
        std::string create = "create table cs (id integer", insert = "insert into cs values (0";
        for (const SetText& s : sets) {
            ASSERT_FALSE(s.Text.empty()) << s.Name;
            create += fmt::format(", c_{} varchar(8) character set {}", s.Name, s.Name);
            insert += fmt::format(", cast(cast(x'{}' as varchar(16) character set octets) as varchar(8) character set "
                                  "{})",
                                  s.Codes, s.Name);
        }
        ASSERT_TRUE(Isql(create + ");\n" + insert + ");\ncommit;\n").empty());
        std::set<std::string> refused;
        const auto kept = [&] {
            std::vector<const SetText*> k;
            for (const SetText& s : sets)
                if (!refused.contains(s.Name)) k.push_back(&s);
            return k;
        };
        // Export and query: the same texts, or the same column refused by both, with no file left behind.
        for (size_t round = 0;; ++round) {
            ASSERT_LT(round, sets.size());
            const std::string out = m_Dir.file("cs.csv");
            std::filesystem::remove(out);
            std::filesystem::remove(m_Dir.file("Query-1.csv"));
            auto e = RunProgram({"/EXPORT", Connect(charset), "/TableName=cs", "/OutFileName=" + out});
            WriteBytes(m_Dir.file("q.sql"), "select * from cs;\n");
            auto q = RunProgram(
                {"/RUNSQL", Connect(charset), "/FileName=" + m_Dir.file("q.sql"), "/OutputFolder=" + m_Dir.path()});
            std::string title = "\"ID\"", line = "0";
            for (const SetText* s : kept()) {
                title += ",\"C_" + s->Name + "\"";
                line += ",\"" + s->Text + "\"";
            }
            if (e.exitCode == 0) {
                EXPECT_EQ(ReadBytes(out), title + "\r\n" + line + "\r\n");
                ASSERT_EQ(q.exitCode, 0) << q.out;
                EXPECT_EQ(ReadBytes(m_Dir.file("Query-1.csv")), title + "\r\n" + line + "\r\n");
                break;
            }
            ASSERT_EQ(e.exitCode, 1) << e.out << e.err;
            EXPECT_EQ(q.exitCode, 1) << q.out << q.err;
            EXPECT_FALSE(std::filesystem::exists(out));
            EXPECT_FALSE(std::filesystem::exists(m_Dir.file("Query-1.csv")));
            const size_t at = e.out.find("Column \"C_");
            ASSERT_NE(at, std::string::npos) << e.out;
            const std::string name = e.out.substr(at + 10, e.out.find('"', at + 10) - at - 10);
            EXPECT_NE(q.out.find("Column \"C_" + name + "\""), std::string::npos) << q.out;
            // Only a set of more than one byte a character may lack a table; the server's own reads the others.
            for (const SetText& s : sets)
                if (s.Name == name) EXPECT_GT(s.Bytes, 1) << name;
            ASSERT_TRUE(refused.insert(name).second) << name;
            Isql(fmt::format("alter table cs drop c_{};\ncommit;\n", name));
        }
        // Import and parameter: the bytes isql-fb stored for row 0.
        std::string csv = "1", script, columns = "id";
        for (const SetText* s : kept()) {
            csv += ",\"" + s->Text + "\"";
            script += fmt::format("--* SETPARAMETER p_{0} {1} S\nupdate cs set c_{0} = :p_{0} where id = 2;\n", s->Name,
                                  s->Text);
        }
        WriteBytes(m_Dir.file("in.csv"), csv + "\r\n");
        auto r = RunProgram({"/IMPORT", Connect(charset), "/TableName=cs", "/InFileName=" + m_Dir.file("in.csv")});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        ASSERT_TRUE(Isql("insert into cs (id) values (2);\ncommit;\n").empty());
        WriteBytes(m_Dir.file("p.sql"), script);
        r = RunProgram(
            {"/RUNSQL", Connect(charset), "/FileName=" + m_Dir.file("p.sql"), "/OutputFolder=" + m_Dir.path()});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        std::string hex = "select id";
        for (const SetText* s : kept())
            hex += fmt::format(", cast(c_{0} as varchar(32) character set octets) as c_{0}", s->Name);
        const auto rows = Isql(hex + " from cs order by id;\n");
        ASSERT_EQ(rows.size(), 3u);
        for (const SetText* s : kept()) {
            const std::string column = "C_" + s->Name;
            EXPECT_EQ(rows[1].at(column), s->Codes) << column << " imported";
            EXPECT_EQ(rows[2].at(column), s->Codes) << column << " by parameter";
        }
        Isql("drop table cs;\ncommit;\n");
    }
}

// A set that sends one byte for two characters (SJIS_0208's 0x7E for '~' and '\u203E' of another set's column) can
// only be refused by name: an export in each attachment set is the UTF8 one, or ends naming row, column and set
// without a file.
TEST_F(FirebirdCharsets, AnExportThroughASetThatMergesTwoCharactersEqualsTheUtf8OneOrIsRefused)
{
    ASSERT_TRUE(Isql("create table tw (id integer, u varchar(8) character set utf8, w varchar(8) character set "
                     "win1252);\ncommit;\n")
                    .empty());
    const std::pair<const char*, const char*> values[] = {{"a~b", "a~b"}, {"~user/x", nullptr}, {"\u203E", nullptr},
                                                          {"\\", "\\"},   {"\u00A5", "\u00A5"}, {"x", "~"}};
    const std::string out = m_Dir.file("tw.csv");
    for (const auto& [u, w] : values) {
        SCOPED_TRACE(u);
        ASSERT_TRUE(Isql(fmt::format("delete from tw;\ninsert into tw values (1, '{}', {});\ncommit;\n", u,
                                     w ? fmt::format("'{}'", w) : std::string("null")))
                        .empty());
        auto r = RunProgram({"/EXPORT", Connect("UTF8"), "/TableName=tw", "/OutFileName=" + out});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        const std::string utf8 = ReadBytes(out);
        ASSERT_EQ(utf8, fmt::format("\"ID\",\"U\",\"W\"\r\n1,\"{}\",{}\r\n", u, w ? fmt::format("\"{}\"", w) : ""));
        for (const char* charset : {"SJIS_0208", "EUCJ_0208", "NONE"}) {
            SCOPED_TRACE(charset);
            std::filesystem::remove(out);
            r = RunProgram({"/EXPORT", Connect(charset), "/TableName=tw", "/OutFileName=" + out});
            if (r.exitCode == 0) {
                EXPECT_EQ(ReadBytes(out), utf8);
                continue;
            }
            EXPECT_EQ(r.exitCode, 1) << r.out;
            // The server's refusal to hand a row over in the set names the row and its text columns.
            EXPECT_NE(r.out.find("row 1, "), std::string::npos) << r.out;
            EXPECT_NE(r.out.find(w && std::string_view(u) == "x" ? "\"W\"" : "\"U\""), std::string::npos) << r.out;
            EXPECT_FALSE(std::filesystem::exists(out));
        }
    }
    // The merged byte names its set.
    ASSERT_TRUE(Isql("delete from tw;\ninsert into tw values (1, 'a~b', null);\ncommit;\n").empty());
    auto r = RunProgram({"/EXPORT", Connect("SJIS_0208"), "/TableName=tw", "/OutFileName=" + out});
    EXPECT_NE(r.out.find("row 1, column \"U\" stands for both '~' and '\u203E' in the character set SJIS_0208"),
              std::string::npos)
        << r.out;
}

} // namespace
} // namespace kdn2::test
