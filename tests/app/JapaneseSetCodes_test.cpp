// A Shift_JIS or EUC-JP file loaded into columns of the servers' Japanese sets (Firebird's SJIS_0208 and EUCJ_0208,
// MariaDB's ujis), by /RUNSQL and by /IMPORT: each code of it arrives as the code it is, as the server's own client
// stores it, whatever table the program reads the file by.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "base/uTextUtils.h"
#include "dbaccess/ServerFixture.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

// The ids of isql-fb's SET LIST output of a table: its "ID" lines.
std::set<std::string> Ids(const std::string& out)
{
    std::set<std::string> ids;
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        if (line.starts_with("ID ")) ids.insert(line.substr(line.find_last_of(' ') + 1));
        at = end + 1;
    }
    return ids;
}

// The rows of isql-fb's SET LIST output of a table's id and x: the hexadecimal of x by id.
std::map<std::string, std::string> Rows(const std::string& out)
{
    std::map<std::string, std::string> rows;
    std::string id;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const std::string value = line.substr(line.find_last_of(' ') + 1);
        if (line.starts_with("ID ")) id = value;
        if (line.starts_with("X ")) rows[id] = value;
    }
    return rows;
}

// A database file of its own on the test server, and what isql-fb, Firebird's own client, prints for a script in it.
class JapaneseSetCodes : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto p = NewFirebirdDatabase("jpcodes");
        if (!p) KDN2_SKIP_WITHOUT_SERVER("InterBase");
        m_sFile = p->Database;
        m_Params = *p;
    }
    void TearDown() override
    {
        if (!m_sFile.empty()) std::remove(m_sFile.c_str());
    }
    std::string Isql(const std::string& script, const char* charset = nullptr)
    {
        const std::string file = m_Dir.file("isql.sql");
        WriteBytes(file, script);
        const std::string command =
            fmt::format("ISC_USER='{}' ISC_PASSWORD='{}' isql-fb -q {}-i '{}' '{}/{}:{}' 2>&1", m_Params.Username,
                        m_Params.Password, charset ? fmt::format("-ch {} ", charset) : std::string(), file,
                        m_Params.Server, m_Params.Port, m_Params.Database);
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) throw std::runtime_error("cannot start isql-fb");
        std::string out;
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        pclose(pipe);
        return out;
    }
    // The rows of table as isql-fb prints them: each id and the hexadecimal of the bytes its column holds.
    std::string Stored(const std::string& table)
    {
        return Isql(fmt::format("set list on;\nselect id, cast(x as varchar(40) character set octets) as x from {} "
                                "order by id;\n",
                                table));
    }
    std::string Connect(const std::string& charset) const
    {
        return fmt::format("/Connect=__ConnectionType=Internal;ProviderName=Interbase;ServerName={};Port={};"
                           "Database={};UserName={};Password={};Charset={}",
                           m_Params.Server, m_Params.Port, m_Params.Database, m_Params.Username, m_Params.Password,
                           charset);
    }
    std::string m_sFile;
    TDbConnectParams m_Params;
    TempDir m_Dir;
};

// The codes where Firebird's SJIS_0208 and EUCJ_0208 read other characters than code page 932 (0x815F "\" for "＼",
// 0x8160 "〜" for "～", 0x8161 "‖" for "∥", 0x817C "−" for "－", 0x8191 "¢", 0x8192 "£" and 0x81CA "¬" for their
// full-width forms; SJIS_0208's 0x5C "¥" and 0x7E "‾" for ASCII's "\" and "~"), and a plain kanji: isql-fb attached in
// the file's own set stores each in columns of SJIS_0208, EUCJ_0208, UTF8 and WIN1252, or refuses it where the column's
// set lacks what the server read. The program, attached the same, stores the same bytes; what isql-fb refuses it
// refuses too, never naming code page 932's character, which the server never sees, be the codes text literals or
// SETPARAMETER texts. They were refused naming "～", or stored as code page 932's characters; a Shift_JIS "C:\data"
// reached a SJIS_0208 column as 0x815F, a UTF8 one as "\" and a tilde was refused. Attached in UTF8 or NONE, it imports
// the same bytes into a column of the file's own set.
TEST_F(JapaneseSetCodes, CodesArriveAsTheCodesTheyAreInTheAttachmentsSet)
{
    struct Encoding {
        const char* name;    // the program's /Encoding of the file
        const char* charset; // the attachment's set, isql-fb's -ch
        std::vector<std::string> codes;
        std::vector<std::string> cp932; // code page 932's characters of the codes
        size_t win1252Refused;          // the codes isql-fb cannot store in a WIN1252 column
    };
    // The kanji reads alike in every table. The last code is a twin code page 932 reads as it reads another (IBM's
    // 0xFA4A as NEC's 0x8754 "Ⅰ", JIS X 0212's tilde 0x8FA2B7 as 0xA1C1 "～"), which no set of the server holds.
    const std::vector<std::string> cp932 = {"＼", "～", "∥", "－", "￠", "￡", "￢", "\\", "~", ""};
    const auto with = [&](const char* twin) {
        std::vector<std::string> all = cp932;
        all.emplace_back(twin);
        return all;
    };
    const Encoding encodings[] = {
        {"Shift_JIS",
         "SJIS_0208",
         {"\x81\x5f", "\x81\x60", "\x81\x61", "\x81\x7c", "\x81\x91", "\x81\x92", "\x81\xca", "\x5c", "\x7e",
          "\x8a\xbf", "\xfa\x4a"},
         with("Ⅰ"),
         6},
        {"EUC-JP",
         "EUCJ_0208",
         {"\xa1\xc0", "\xa1\xc1", "\xa1\xc2", "\xa1\xdd", "\xa1\xf1", "\xa1\xf2", "\xa2\xcc", "\x5c", "\x7e",
          "\xb4\xc1", "\x8f\xa2\xb7"},
         with("～"),
         5},
    };
    for (const Encoding& e : encodings) {
        SCOPED_TRACE(e.name);
        for (const char* set : {"SJIS_0208", "EUCJ_0208", "UTF8", "WIN1252"}) {
            SCOPED_TRACE(set);
            std::string ddl;
            for (const char* t : {"ta", "tb", "tc"})
                ddl += fmt::format("create table {} (id integer, x varchar(10) character set {});\n", t, set);
            Isql(ddl + "commit;\n");
            const auto insert = [&](const char* table, size_t i) {
                return fmt::format("insert into {} (id, x) values ({}, '{}');\n", table, i, e.codes[i]);
            };
            std::string script;
            for (size_t i = 0; i < e.codes.size(); ++i) script += insert("ta", i);
            Isql(script + "commit;\n", e.charset);
            const std::string byIsql = Stored("ta");
            std::vector<size_t> stored, refused;
            for (size_t i = 0; i < e.codes.size(); ++i)
                (Ids(byIsql).contains(std::to_string(i)) ? stored : refused).push_back(i);
            // The cases this test stands on: the plain kanji goes everywhere but to WIN1252, the seven codes in their
            // own sets, the server's "〜" into WIN1252 never, and the twin nowhere.
            // (EUCJ_0208 holds neither "¥" nor "‾", which SJIS_0208 reads at 0x5C and 0x7E.)
            const size_t twin = e.codes.size() - 1;
            ASSERT_GE(stored.size(), 4u) << byIsql;
            std::vector<size_t> refusedBeyondAscii;
            for (const size_t i : refused)
                if (e.codes[i].size() > 1) refusedBeyondAscii.push_back(i);
            if (std::string_view(set) != "WIN1252") ASSERT_EQ(refusedBeyondAscii, std::vector<size_t>{twin}) << byIsql;
            if (std::string_view(set) == "WIN1252") ASSERT_EQ(refused.size(), e.win1252Refused) << byIsql;

            // The codes as text literals, and as SETPARAMETER texts bound to the statements' parameters.
            std::string accepted, bound, csv;
            for (const size_t i : stored) {
                accepted += insert("tb", i);
                bound += fmt::format("--* SETPARAMETER p{0} {1} S\ninsert into tb (id, x) values ({0}, :p{0});\n", i,
                                     e.codes[i]);
                csv += fmt::format("{},\"{}\"\r\n", i, e.codes[i]);
            }
            WriteBytes(m_Dir.file("s.sql"), accepted);
            WriteBytes(m_Dir.file("p.sql"), bound);
            WriteBytes(m_Dir.file("tc.csv"), csv);
            // Attached in another set (UTF8, NONE), the program reads the file by code page 932's table, but a column
            // of the file's own set gets the file's codes all the same: an import stores what isql-fb does, and a
            // script, whose text the attachment's set cannot always name so, does that or is refused storing nothing.
            // Under UTF8 no text names EUC's 0xA1C0, which the server reads as "\" and stores as 0x5C: its row is
            // refused naming the code and the column, and the others arrive. It was imported as 0x5C under both.
            std::vector<std::string> attachments = {e.charset};
            if (std::string_view(set) == e.charset) attachments.insert(attachments.end(), {"UTF8", "NONE"});
            for (const std::string& attached : attachments) {
                SCOPED_TRACE(attached);
                for (const char* script : {"s.sql", "p.sql"}) {
                    SCOPED_TRACE(script);
                    Isql("delete from tb;\ncommit;\n");
                    const auto r = RunProgram({"/RUNSQL", Connect(attached), "/FileName=" + m_Dir.file(script),
                                               std::string("/Encoding=") + e.name, "/OutputFolder=" + m_Dir.path()});
                    if (attached == e.charset || r.exitCode == 0) {
                        EXPECT_EQ(r.exitCode, 0) << r.out;
                        EXPECT_EQ(Stored("tb"), byIsql);
                    } else {
                        // Refused at the line of a code it cannot send; where the server refused it, naming no
                        // character, the first statement's code is named. What went before is as isql-fb stores it.
                        EXPECT_EQ(r.exitCode, 1) << r.out;
                        EXPECT_NE(r.out.find("line"), std::string::npos) << r.out;
                        if (r.out.find("Cannot transliterate") != std::string::npos)
                            EXPECT_NE(r.out.find(fmt::format("holds 0x{} ({}", BytesToHex(e.codes[0]), e.name)),
                                      std::string::npos)
                                << r.out;
                        const auto expected = Rows(byIsql);
                        for (const auto& [id, hex] : Rows(Stored("tb"))) EXPECT_EQ(hex, expected.at(id)) << id;
                    }
                }
                Isql("delete from tc;\ncommit;\n");
                auto r = RunProgram({"/IMPORT", Connect(attached), "/TableName=tc",
                                     "/InFileName=" + m_Dir.file("tc.csv"), std::string("/InEncoding=") + e.name});
                if (attached == "UTF8" && std::string_view(set) == "EUCJ_0208") {
                    EXPECT_EQ(r.exitCode, 1) << r.out;
                    EXPECT_NE(r.out.find("0xA1C0"), std::string::npos) << r.out;
                    EXPECT_NE(r.out.find("\"X\""), std::string::npos) << r.out;
                    EXPECT_TRUE(Ids(Stored("tc")).empty());
                    WriteBytes(m_Dir.file("rest.csv"), csv.substr(csv.find('\n') + 1));
                    r = RunProgram({"/IMPORT", Connect(attached), "/TableName=tc",
                                    "/InFileName=" + m_Dir.file("rest.csv"), std::string("/InEncoding=") + e.name});
                    EXPECT_EQ(r.exitCode, 0) << r.out;
                    Isql("delete from ta where id = 0;\ncommit;\n");
                    EXPECT_EQ(Stored("tc"), Stored("ta"));
                    continue;
                }
                // An EUC file's "~" the server writes in SJIS_0208 at 0x7E, which that set reads as "‾": the
                // import refuses it naming its row and the value, after the rows before it.
                if (std::string_view(e.charset) == "EUCJ_0208" && std::string_view(set) == "SJIS_0208") {
                    const size_t tilde = std::find(e.codes.begin(), e.codes.end(), "~") - e.codes.begin();
                    const size_t row = std::find(stored.begin(), stored.end(), tilde) - stored.begin() + 1;
                    EXPECT_EQ(r.exitCode, 1) << r.out;
                    EXPECT_NE(r.out.find(fmt::format("tc.csv:{}) : The value '~'", row)), std::string::npos) << r.out;
                    EXPECT_EQ(Ids(Stored("tc")).size(), row - 1) << r.out;
                    continue;
                }
                EXPECT_EQ(r.exitCode, 0) << r.out;
                EXPECT_EQ(Stored("tc"), byIsql);
            }

            // What isql-fb refuses the program refuses, naming the twin's code, attached in the set or, into a column
            // of the set, in UTF8 or NONE, by script and by import. Imported, the twin was refused naming code page
            // 932's character, or stored as the code that character is, exit 0; run as a script under UTF8 or NONE, the
            // server's refusal named neither code nor character.
            for (const size_t i : refused) {
                SCOPED_TRACE(e.cp932[i]);
                Isql("delete from tb;\ndelete from tc;\ncommit;\n");
                WriteBytes(m_Dir.file("s.sql"), insert("tb", i));
                auto r = RunProgram({"/RUNSQL", Connect(e.charset), "/FileName=" + m_Dir.file("s.sql"),
                                     std::string("/Encoding=") + e.name, "/OutputFolder=" + m_Dir.path()});
                EXPECT_EQ(r.exitCode, 1) << r.out;
                // The twin's character is named as the script reads it, beside the code.
                if (i == twin) EXPECT_NE(r.out.find("0x" + BytesToHex(e.codes[i])), std::string::npos) << r.out;
                if (!e.cp932[i].empty() && i != twin)
                    EXPECT_EQ((r.out + r.err).find(e.cp932[i]), std::string::npos) << r.out;
                WriteBytes(m_Dir.file("tc.csv"), fmt::format("{},\"{}\"\r\n", i, e.codes[i]));
                r = RunProgram({
                    "/IMPORT",
                    Connect(e.charset),
                    "/TableName=tc",
                    "/InFileName=" + m_Dir.file("tc.csv"),
                    std::string("/InEncoding=") + e.name,
                });
                EXPECT_EQ(r.exitCode, 1) << r.out;
                if (!e.cp932[i].empty()) EXPECT_EQ((r.out + r.err).find(e.cp932[i]), std::string::npos) << r.out;
                EXPECT_TRUE(Ids(Stored("tb") + Stored("tc")).empty());
                if (i != twin) continue;
                EXPECT_NE(r.out.find("tc.csv:1"), std::string::npos) << r.out;
                EXPECT_NE(r.out.find("0x" + BytesToHex(e.codes[i])), std::string::npos) << r.out;
                if (std::string_view(set) != e.charset) continue;
                for (const char* attached : {"UTF8", "NONE"}) {
                    SCOPED_TRACE(attached);
                    r = RunProgram({"/RUNSQL", Connect(attached), "/FileName=" + m_Dir.file("s.sql"),
                                    std::string("/Encoding=") + e.name, "/OutputFolder=" + m_Dir.path()});
                    EXPECT_EQ(r.exitCode, 1) << r.out;
                    EXPECT_NE(r.out.find(fmt::format("holds 0x{} ({}", BytesToHex(e.codes[i]), e.name)),
                              std::string::npos)
                        << r.out;
                    r = RunProgram({"/IMPORT", Connect(attached), "/TableName=tc",
                                    "/InFileName=" + m_Dir.file("tc.csv"), std::string("/InEncoding=") + e.name});
                    EXPECT_EQ(r.exitCode, 1) << r.out;
                    EXPECT_NE(r.out.find("0x" + BytesToHex(e.codes[i])), std::string::npos) << r.out;
                    EXPECT_NE(r.out.find("column X"), std::string::npos) << r.out;
                    EXPECT_TRUE(Ids(Stored("tb") + Stored("tc")).empty());
                }
            }
            Isql("drop table ta;\ndrop table tb;\ndrop table tc;\ncommit;\n");
        }
    }
}

// What the mariadb client prints for statements, without column names; empty where the test server is not started.
std::string MariaDb(const std::string& statements, const std::string& options = {})
{
    return ShellOutput(fmt::format("MYSQL_PWD='{}' mariadb --no-defaults --skip-ssl -h {} -P {} -u {} --batch "
                                   "--skip-column-names {} 2>&1 <<'EOF'\n{}\nEOF",
                                   Env("KDN2_MYSQL_PASSWORD"), Env("KDN2_MYSQL_HOST"), Env("KDN2_MYSQL_PORT"),
                                   Env("KDN2_MYSQL_USER"), options, statements));
}

// A real EUC-JP file of a few thousand rows holding "ｉ－ＭＯＤＥ", "〜", "‖" and "¢" (0xA1DD, 0xA1C1, 0xA1C2 and
// 0xA1F1, which code page 932 reads as "－", "～", "∥" and "￠") imports whole into an EUCJ_0208 column under
// EUCJ_0208 and into a MariaDB ujis column, each row's bytes as the servers' own clients store them from the same
// rows written as a script. It stopped at its first row: Firebird's set has no "－", MariaDB's ujis no U+FF0D.
TEST_F(JapaneseSetCodes, ARealEucJpFileImportsWholeIntoEucColumns)
{
    constexpr int kRows = 3000;
    std::string csv, script;
    for (int id = 1; id <= kRows; ++id) {
        // ｉ－ＭＯＤＥ 〜‖¢ 漢字 and the row's number.
        const std::string text =
            fmt::format("\xa3\xe9\xa1\xdd\xa3\xcd\xa3\xcf\xa3\xc4\xa3\xc5 \xa1\xc1\xa1\xc2\xa1\xf1 "
                        "\xb4\xc1\xbb\xfa{}",
                        id);
        csv += fmt::format("{},\"{}\"\r\n", id, text);
        script += fmt::format("insert into ta (id, x) values ({}, '{}');\n", id, text);
    }
    WriteBytes(m_Dir.file("rows.csv"), csv);

    Isql("create table ta (id integer, x varchar(40) character set eucj_0208);\ncreate table tb (id integer, x "
         "varchar(40) character set eucj_0208);\ncommit;\n");
    Isql(script + "commit;\n", "EUCJ_0208");
    auto r = RunProgram({"/IMPORT", Connect("EUCJ_0208"), "/TableName=tb", "/InFileName=" + m_Dir.file("rows.csv"),
                         "/InEncoding=EUC-JP", "/MultiRowInsert=100"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(Ids(Isql("set list on;\nselect count(*) as id from ta a join tb b on a.id = b.id and cast(a.x as "
                       "varchar(80) character set octets) = cast(b.x as varchar(80) character set octets);\n")),
              std::set<std::string>{std::to_string(kRows)});

    if (Env("KDN2_MYSQL_HOST").empty()) {
        if (UnderCi()) FAIL() << "MYSQL test server was not started";
        return;
    }
    const std::string db = fmt::format("kdn2_ujis_{}", static_cast<long>(getpid()));
    MariaDb(fmt::format("create database {0};\ncreate table {0}.ta (id int, x varchar(40)) character set ujis;\n"
                        "create table {0}.tb (id int, x varchar(40)) character set ujis;",
                        db));
    WriteBytes(m_Dir.file("rows.sql"), script);
    ShellOutput(fmt::format("MYSQL_PWD='{}' mariadb --no-defaults --skip-ssl -h {} -P {} -u {} "
                            "--default-character-set=ujis {} < '{}' 2>&1",
                            Env("KDN2_MYSQL_PASSWORD"), Env("KDN2_MYSQL_HOST"), Env("KDN2_MYSQL_PORT"),
                            Env("KDN2_MYSQL_USER"), db, m_Dir.file("rows.sql")));
    r = RunProgram({"/IMPORT",
                    fmt::format("/Connect=MYSQL:{}/{}@{}:{}/{}", Env("KDN2_MYSQL_USER"), Env("KDN2_MYSQL_PASSWORD"),
                                Env("KDN2_MYSQL_HOST"), Env("KDN2_MYSQL_PORT"), db),
                    "/TableName=tb", "/InFileName=" + m_Dir.file("rows.csv"), "/InEncoding=EUC-JP",
                    "/MultiRowInsert=100"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(MariaDb(fmt::format("select count(*), sum(hex(a.x) = hex(b.x)) from {0}.ta a left join {0}.tb b on "
                                  "a.id = b.id;\ndrop database {0};",
                                  db)),
              fmt::format("{0}\t{0}\n", kRows));
}

// The roads to a MariaDB database: the program's own connection and MariaDB's ODBC driver.
enum class TMariaDbRoad { Internal, Odbc };

const char* RoadName(TMariaDbRoad road) { return road == TMariaDbRoad::Internal ? "Internal" : "Odbc"; }

// The /Connect of a road to the database db of the test server; empty where the road's driver is not registered.
std::string MariaDbConnect(TMariaDbRoad road, const std::string& db)
{
    if (road == TMariaDbRoad::Internal)
        return fmt::format("/Connect=MYSQL:{}/{}@{}:{}/{}", Env("KDN2_MYSQL_USER"), Env("KDN2_MYSQL_PASSWORD"),
                           Env("KDN2_MYSQL_HOST"), Env("KDN2_MYSQL_PORT"), db);
    if (ShellOutput("odbcinst -q -d").find("[MariaDB Unicode]") == std::string::npos) return {};
    return fmt::format("/Connect=Driver=MariaDB Unicode;Server={};Port={};Database={};User={};Password={}",
                       Env("KDN2_MYSQL_HOST"), Env("KDN2_MYSQL_PORT"), db, Env("KDN2_MYSQL_USER"),
                       Env("KDN2_MYSQL_PASSWORD"));
}

// The codes MariaDB's sjis and ujis read as "\" (0x815F, EUC 0xA1C0), beside a kanji and a plain backslash, and
// ujis's JIS X 0212 tilde 0x8FA2B7, which code page 932 reads as it reads 0xA1C1, imported into a column of the set
// arrive as those codes, as the mariadb client stores the same rows written as a script, on every road. ujis's 0xA1C0
// arrived as 0x5C, where the server writes "\"; through MariaDB's ODBC driver so did it, sjis's plain backslash
// arrived as 0x815F, and 0x8FA2B7 as 0xA1C1, exit 0.
TEST(JapaneseSetColumns, CodesReadAsBackslashImportAsTheClientStoresThem)
{
    if (Env("KDN2_MYSQL_HOST").empty()) {
        if (UnderCi()) FAIL() << "MYSQL test server was not started";
        GTEST_SKIP() << "MYSQL test server not started";
    }
    TempDir dir;
    struct Case {
        const char* set;
        const char* encoding;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"sjis", "Shift_JIS", {"\x81\x5f", "a\x81\x5f\x8a\xbf", "\\\x81\x5f", "a\\b"}},
        {"ujis", "EUC-JP", {"\xa1\xc0", "a\xa1\xc0\xb4\xc1", "\\\xa1\xc0", "\x8f\xa2\xb7", "a\x8f\xa2\xb7\xa1\xc1"}},
    };
    for (const TMariaDbRoad road : {TMariaDbRoad::Internal, TMariaDbRoad::Odbc}) {
        SCOPED_TRACE(RoadName(road));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.set);
            const std::string db =
                fmt::format("kdn2_{}_codes_{}_{}", c.set, RoadName(road), static_cast<long>(getpid()));
            const std::string connect = MariaDbConnect(road, db);
            if (connect.empty()) {
                if (UnderCi()) FAIL() << "the ODBC driver MariaDB Unicode is not registered";
                GTEST_SKIP() << "the ODBC driver MariaDB Unicode is not registered";
            }
            MariaDb(fmt::format("create database {0};\ncreate table {0}.ta (id int, x varchar(10)) character set {1};\n"
                                "create table {0}.tb (id int, x varchar(10)) character set {1};",
                                db, c.set));
            std::string script, csv;
            for (size_t i = 0; i < c.texts.size(); ++i) {
                script += fmt::format("insert into ta (id, x) values ({}, '{}');\n", i,
                                      ReplaceTextAll(c.texts[i], "\\", "\\\\"));
                csv += fmt::format("{},\"{}\"\r\n", i, c.texts[i]);
            }
            WriteBytes(dir.file("rows.sql"), script);
            WriteBytes(dir.file("rows.csv"), csv);
            MariaDb(fmt::format("source {}", dir.file("rows.sql")),
                    fmt::format("--default-character-set={} {}", c.set, db));
            const std::string byClient = MariaDb(fmt::format("select id, hex(x) from {}.ta order by id;", db));
            EXPECT_EQ(byClient.substr(0, 6), "0\t" + BytesToHex(c.texts[0]).substr(0, 4)) << byClient;
            const ProgramResult r =
                RunProgram({"/IMPORT", connect, "/TableName=tb", "/InFileName=" + dir.file("rows.csv"),
                            std::string("/InEncoding=") + c.encoding});
            EXPECT_EQ(r.exitCode, 0) << r.out;
            EXPECT_EQ(MariaDb(fmt::format("select id, hex(x) from {}.tb order by id;", db)), byClient);
            MariaDb(fmt::format("drop database {};", db));
        }
    }
}

// A code the column's set holds no character for (code page 932's "①", which the file's encoding reads) is refused
// naming the row, the column and the code, on every road, where the server took the bytes as they stand (exit 0).
TEST(JapaneseSetColumns, ACodeTheColumnsSetLacksIsRefusedNamingIt)
{
    if (Env("KDN2_MYSQL_HOST").empty()) {
        if (UnderCi()) FAIL() << "MYSQL test server was not started";
        GTEST_SKIP() << "MYSQL test server not started";
    }
    TempDir dir;
    // With code page 932's twins of codes the set holds or lacks: 0xEEF9 reads as 0x81CA's "￢" and was stored as
    // 0x81CA, exit 0; 0xFA4A reads as 0x8754's "Ⅰ" and was refused naming 0x8754.
    const std::tuple<const char*, const char*, const char*> cases[] = {{"ujis", "EUC-JP", "\xad\xa1"},
                                                                       {"sjis", "Shift_JIS", "\x87\x40"},
                                                                       {"sjis", "Shift_JIS", "\xee\xf9"},
                                                                       {"sjis", "Shift_JIS", "\xfa\x4a"}};
    for (const TMariaDbRoad road : {TMariaDbRoad::Internal, TMariaDbRoad::Odbc}) {
        SCOPED_TRACE(RoadName(road));
        for (const auto& [set, encoding, code] : cases) {
            SCOPED_TRACE(set);
            const std::string db = fmt::format("kdn2_{}_lacks_{}_{}", set, RoadName(road), static_cast<long>(getpid()));
            const std::string connect = MariaDbConnect(road, db);
            if (connect.empty()) {
                if (UnderCi()) FAIL() << "the ODBC driver MariaDB Unicode is not registered";
                GTEST_SKIP() << "the ODBC driver MariaDB Unicode is not registered";
            }
            MariaDb(fmt::format("create database {0};\ncreate table {0}.tb (id int, x varchar(10)) character set {1};",
                                db, set));
            WriteBytes(dir.file("rows.csv"), fmt::format("1,\"a\"\r\n2,\"b{}\"\r\n", code));
            const ProgramResult r =
                RunProgram({"/IMPORT", connect, "/TableName=tb", "/InFileName=" + dir.file("rows.csv"),
                            std::string("/InEncoding=") + encoding});
            EXPECT_EQ(r.exitCode, 1) << r.out;
            EXPECT_NE(r.out.find("rows.csv:2)"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find(fmt::format("The column x is in the server's {}, which holds no character for the "
                                             "file's code 0x{}",
                                             set, BytesToHex(code))),
                      std::string::npos)
                << r.out;
            EXPECT_EQ(MariaDb(fmt::format("select count(*) from {}.tb where id = 2;\ndrop database {};", db, db)),
                      "0\n");
        }
    }
}

// A script in sjis or ujis, which it declares as a dump does, loads into a column of its set and a utf8mb4 one as the
// mariadb client in that set loads it, on every road: a literal holding a code the server reads as "\" or "~" (ujis's
// 0xA1C0 and 0x8FA2B7), or a plain backslash sjis writes at 0x815F, reaches the set's column as the code the script
// holds. They were stored as 0x5C, 0x7E and 0x815F, exit 0. A Shift_JIS trail byte 0x5C ends no literal.
TEST(JapaneseSetColumns, ScriptCodesReachAColumnOfTheSetAsTheClientStoresThem)
{
    if (Env("KDN2_MYSQL_HOST").empty()) {
        if (UnderCi()) FAIL() << "MYSQL test server was not started";
        GTEST_SKIP() << "MYSQL test server not started";
    }
    TempDir dir;
    struct Case {
        const char* set;
        const char* encoding;
        const char* literal; // as the script writes it between quotes
    };
    const Case cases[] = {
        {"ujis", "EUC-JP", "\xa1\xc0"},
        {"ujis", "EUC-JP", "a\xa1\xc0\xb4\xc1\\\\b''c"},
        {"ujis", "EUC-JP", "\x8f\xa2\xb7\\n\xb4\xc1"},
        {"sjis", "Shift_JIS", "a\\\\b\x8a\xbf"},
        {"sjis", "Shift_JIS", "\x95\x5c\\\\\x81\x5f"},
        {"sjis", "Shift_JIS", "\\\\\x95\x5c"},
    };
    for (const TMariaDbRoad road : {TMariaDbRoad::Internal, TMariaDbRoad::Odbc}) {
        SCOPED_TRACE(RoadName(road));
        for (const Case& c : cases) {
            SCOPED_TRACE(BytesToHex(c.literal));
            const std::string db =
                fmt::format("kdn2_{}_script_{}_{}", c.set, RoadName(road), static_cast<long>(getpid()));
            const std::string connect = MariaDbConnect(road, db);
            if (connect.empty()) {
                if (UnderCi()) FAIL() << "the ODBC driver MariaDB Unicode is not registered";
                GTEST_SKIP() << "the ODBC driver MariaDB Unicode is not registered";
            }
            WriteBytes(dir.file("rows.sql"),
                       fmt::format("/*!40101 SET NAMES {0} */;\ncreate table t (id int, x varchar(10) character set "
                                   "{0}, u varchar(10) character set utf8mb4);\ninsert into t values (1, '{1}', "
                                   "'{1}');\ninsert into t values (2, 'z', 'z');\n",
                                   c.set, c.literal));
            const auto stored = [&](const std::string& name) {
                return MariaDb(fmt::format("select id, hex(x), hex(u) from {}.t order by id;", name));
            };
            MariaDb(fmt::format("create database {0}_a;\ncreate database {0};", db));
            MariaDb(fmt::format("source {}", dir.file("rows.sql")),
                    fmt::format("--default-character-set={} {}_a", c.set, db));
            const std::string byClient = stored(db + "_a");
            ASSERT_NE(byClient.find("2\t7A\t7A"), std::string::npos) << byClient;
            const ProgramResult r = RunProgram({"/RUNSQL", connect, "/FileName=" + dir.file("rows.sql"),
                                                std::string("/Encoding=") + c.encoding, "/OutputFolder=" + dir.path()});
            EXPECT_EQ(r.exitCode, 0) << r.out;
            EXPECT_EQ(stored(db), byClient);
            MariaDb(fmt::format("drop database {0}_a;\ndrop database {0};", db));
        }
    }
}

// A Shift_JIS or EUC-JP script that sets no character set is read by code page 932 and sent as UTF-8: a session
// that is not strict stores "?" in a sjis or ujis column for a character the set lacks ("＼" of 0x815F, EUC 0xA1C0),
// where the mariadb client in the set stores the script's codes. The run stops there naming the server's warning, on
// every road; it went on, exit 0. A kanji both read alike arrives as the client stores it.
TEST(JapaneseSetColumns, AScriptWithoutItsSetInASessionThatIsNotStrictStopsWhereTextBecameQuestionMarks)
{
    if (Env("KDN2_MYSQL_HOST").empty()) {
        if (UnderCi()) FAIL() << "MYSQL test server was not started";
        GTEST_SKIP() << "MYSQL test server not started";
    }
    TempDir dir;
    struct Case {
        const char* set;
        const char* encoding;
        const char* literal;
        bool stored; // as the client stores it, exit 0
    };
    const Case cases[] = {{"ujis", "EUC-JP", "\xa1\xc0", false},
                          {"sjis", "Shift_JIS", "a\x8a\xbf\x81\x5f", false},
                          {"ujis", "EUC-JP", "\xb4\xc1\xbb\xfa", true}};
    for (const TMariaDbRoad road : {TMariaDbRoad::Internal, TMariaDbRoad::Odbc}) {
        SCOPED_TRACE(RoadName(road));
        for (const Case& c : cases) {
            SCOPED_TRACE(BytesToHex(c.literal));
            const std::string db = fmt::format("kdn2_{}_lax_{}_{}", c.set, RoadName(road), static_cast<long>(getpid()));
            const std::string connect = MariaDbConnect(road, db);
            if (connect.empty()) {
                if (UnderCi()) FAIL() << "the ODBC driver MariaDB Unicode is not registered";
                GTEST_SKIP() << "the ODBC driver MariaDB Unicode is not registered";
            }
            WriteBytes(dir.file("rows.sql"),
                       fmt::format("SET SESSION sql_mode = '';\ncreate table t (id int, x varchar(10) character set "
                                   "{0});\ninsert into t values (1, '{1}');\ninsert into t values (2, 'z');\n",
                                   c.set, c.literal));
            MariaDb(fmt::format("create database {0}_a;\ncreate database {0};", db));
            MariaDb(fmt::format("source {}", dir.file("rows.sql")),
                    fmt::format("--default-character-set={} {}_a", c.set, db));
            const auto stored = [&](const std::string& name) {
                return MariaDb(fmt::format("select id, hex(x) from {}.t order by id;", name));
            };
            const std::string byClient = stored(db + "_a");
            ASSERT_EQ(byClient, fmt::format("1\t{}\n2\t7A\n", BytesToHex(c.literal)));
            const ProgramResult r = RunProgram({"/RUNSQL", connect, "/FileName=" + dir.file("rows.sql"),
                                                std::string("/Encoding=") + c.encoding, "/OutputFolder=" + dir.path()});
            if (c.stored) {
                EXPECT_EQ(r.exitCode, 0) << r.out;
                EXPECT_EQ(stored(db), byClient);
            } else {
                EXPECT_EQ(r.exitCode, 1) << r.out;
                EXPECT_NE(r.out.find("Incorrect string value"), std::string::npos) << r.out;
                EXPECT_NE(r.out.find("line 3 of the script"), std::string::npos) << r.out;
                EXPECT_EQ(stored(db).find("2\t7A"), std::string::npos);
            }
            MariaDb(fmt::format("drop database {0}_a;\ndrop database {0};", db));
        }
    }
}

} // namespace
} // namespace kdn2::test
