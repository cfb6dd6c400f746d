// A Firebird database whose texts are of no character set (NONE), attached with Charset=NONE: a file's text reaches
// such a column as the bytes the file holds, as isql-fb attached the same stores them, by /RUNSQL (literals and
// SETPARAMETER texts) and by /IMPORT, and /EXPORT writes those bytes back as held, or refuses by name bytes the
// file's encoding does not read.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/uTextUtils.h"
#include "dbaccess/ServerFixture.h"
#include "support/FirebirdDatabase.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

// The rows of isql-fb's SET LIST output of "id, n, s": the hexadecimal of n and s, joined by "|", by id.
std::map<std::string, std::string> HeldRows(const std::string& out) { return IsqlRowsByKey(out, "ID", {"N", "S"}); }

// Each file's text holds a backslash among characters beyond ASCII, which Firebird's Japanese sets read otherwise
// than code page 932 does. Under Charset=NONE the program sent the UTF-8 of its reading of the file, which a column of
// no set kept as such (isql-fb: the file's bytes), a column of the file's own set got 0x815F for a Shift_JIS 0x5C,
// and the export of a column of no set holding a file's bytes dropped every byte that is not UTF-8, exit 0.
TEST(FirebirdNoSetTexts, AFilesTextArrivesAndLeavesAsTheBytesTheFileHolds)
{
    TFirebirdDatabase db;
    if (!db.Create("noset", 3, "NONE")) KDN2_SKIP_WITHOUT_SERVER("InterBase");
    struct TCase {
        const char* Encoding;
        // Firebird's set of the file's shape, of column S.
        const char* Set;
        std::string Text;
        // An encoding that does not read the file's bytes: an export to it is refused by name.
        const char* Refusing;
    };
    const TCase cases[] = {
        {"Shift_JIS", "SJIS_0208",
         "\x93\xFA\x96\x7B\x8C\xEA\x5C"
         "1\xB6",
         "UTF-8"},
        {"EUC-JP", "EUCJ_0208",
         "\xC6\xFC\xCB\xDC\xB8\xEC\x5C"
         "1",
         "UTF-8"},
        // A UTF-8 file's text goes as its UTF-8, as before.
        {"UTF-8N", "UTF8",
         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\x5C"
         "1",
         nullptr},
    };
    const TDbConnectParams& params = db.Params();
    const std::string connect = fmt::format(
        "/Connect=__ConnectionType=Internal;ProviderName=Interbase;ServerName={};Port={};Database={};UserName={};"
        "Password={};Charset=NONE",
        params.Server, params.Port, params.Database, params.Username, params.Password);
    const std::string held = "set list on;\nselect id, cast(n as varchar(40) character set octets) as n, cast(s as "
                             "varchar(40) character set octets) as s from t order by id;\n";
    TempDir dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Encoding);
        ASSERT_EQ(db.Isql(fmt::format("create table t (id integer primary key, n varchar(20), s varchar(20) character "
                                      "set {});\ncommit;\n",
                                      c.Set)),
                  "");
        // Row 0 as isql-fb attached in NONE stores the file's text.
        ASSERT_EQ(db.Isql(fmt::format("insert into t values (0, '{0}', '{0}');\ncommit;\n", c.Text), "NONE"), "");
        const std::string bytes = BytesToHex(c.Text);
        ASSERT_EQ(HeldRows(db.Isql(held)).at("0"), bytes + "|" + bytes);

        const std::string script = dir.file(fmt::format("{}.sql", c.Set));
        WriteBytes(script,
                   fmt::format("insert into t values (1, '{0}', '{0}');\n--* SETPARAMETER p '{0}' S\ninsert into "
                               "t (id, n) values (2, :p);\n",
                               c.Text));
        auto r = RunProgram({"/RUNSQL", connect, "/FileName=" + script, std::string("/InEncoding=") + c.Encoding});
        EXPECT_EQ(r.exitCode, 0) << r.out;
        const std::string csv = dir.file(fmt::format("{}.csv", c.Set));
        WriteBytes(csv, fmt::format("3,{0},{0}\r\n", c.Text));
        r = RunProgram(
            {"/IMPORT", connect, "/TableName=t", "/InFileName=" + csv, std::string("/InEncoding=") + c.Encoding});
        EXPECT_EQ(r.exitCode, 0) << r.out;
        const std::map<std::string, std::string> expected = {{"0", bytes + "|" + bytes},
                                                             {"1", bytes + "|" + bytes},
                                                             {"2", bytes + "|<null>"},
                                                             {"3", bytes + "|" + bytes}};
        EXPECT_EQ(HeldRows(db.Isql(held)), expected);

        // The export writes every row's bytes as held.
        const std::string out = dir.file(fmt::format("{}_out.csv", c.Set));
        r = RunProgram({"/EXPORT", connect, "/TableName=t", "/OutFileName=" + out,
                        std::string("/OutEncoding=") + c.Encoding, "/UseTitle=False", "/SortPrimaryKey"});
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(ReadBytes(out),
                  fmt::format("0,\"{0}\",\"{0}\"\r\n1,\"{0}\",\"{0}\"\r\n2,\"{0}\",\r\n3,\"{0}\",\"{0}\"\r\n", c.Text));
        if (c.Refusing) {
            // Bytes of no set that the file's encoding does not read are refused naming their row and column.
            r = RunProgram({"/EXPORT", connect, "/TableName=t", "/OutFileName=" + dir.file("refused.csv"),
                            std::string("/OutEncoding=") + c.Refusing, "/UseTitle=False", "/SortPrimaryKey"});
            EXPECT_NE(r.exitCode, 0) << r.out;
            EXPECT_NE(r.out.find("not valid UTF-8"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("row 1, column \"N\""), std::string::npos) << r.out;
        }
        ASSERT_EQ(db.Isql("drop table t;\ncommit;\n"), "");
    }
}

// A text blob of Firebird's Japanese sets holding codes the server's conversion reads alike (SJIS_0208's 0x815F and
// 0x5C as "\" and "¥", EUCJ_0208's 0xA1C0 and 0x5C both as "\"), exported to a file of its set's shape under any
// attachment set, is written with the bytes it holds and imported back as them. It came through the attachment's set
// and the export ended at "¥", or wrote the two codes as one.
TEST(FirebirdNoSetTexts, AJapaneseTextBlobIsWrittenWithTheBytesItHolds)
{
    TFirebirdDatabase db;
    if (!db.Create("jablob")) KDN2_SKIP_WITHOUT_SERVER("InterBase");
    struct TCase {
        const char* Set;
        const char* Encoding;
        std::string Codes;
    };
    const TCase cases[] = {
        {"SJIS_0208", "Shift_JIS", "\x81\x5F\x5C\x93\xFA"},
        {"EUCJ_0208", "EUC-JP", "\xA1\xC0\x5C\xC6\xFC"},
    };
    const TDbConnectParams& params = db.Params();
    const auto connect = [&params](const std::string& charset) {
        return fmt::format(
            "/Connect=__ConnectionType=Internal;ProviderName=Interbase;ServerName={};Port={};Database={};UserName={};"
            "Password={};Charset={}",
            params.Server, params.Port, params.Database, params.Username, params.Password, charset);
    };
    const std::string held = "set list on;\nselect id, cast(b as varchar(40) character set octets) as n from {};\n";
    TempDir dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Set);
        ASSERT_EQ(db.Isql(fmt::format("create table ta (id integer primary key, b blob sub_type text character set "
                                      "{0});\ncreate table tb (id integer primary key, b blob sub_type text character "
                                      "set {0});\ncommit;\n",
                                      c.Set)),
                  "");
        ASSERT_EQ(db.Isql(fmt::format("insert into ta values (1, '{}');\ncommit;\n", c.Codes), c.Set), "");
        ASSERT_EQ(HeldRows(db.Isql(fmt::format(fmt::runtime(held), "ta"))).at("1"), BytesToHex(c.Codes));
        for (const char* attachment : {"UTF8", "NONE", c.Set}) {
            SCOPED_TRACE(attachment);
            const std::string file = dir.file(fmt::format("{}_{}.csv", c.Set, attachment));
            auto r = RunProgram({"/EXPORT", connect(attachment), "/TableName=ta", "/OutFileName=" + file,
                                 std::string("/OutEncoding=") + c.Encoding, "/UseTitle=False"});
            EXPECT_EQ(r.exitCode, 0) << r.out;
            if (r.exitCode != 0) continue;
            EXPECT_EQ(ReadBytes(file), fmt::format("1,\"{}\"\r\n", c.Codes));
        }
        const auto r = RunProgram({"/IMPORT", connect(c.Set), "/TableName=tb",
                                   "/InFileName=" + dir.file(fmt::format("{0}_{0}.csv", c.Set)),
                                   std::string("/InEncoding=") + c.Encoding});
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(HeldRows(db.Isql(fmt::format(fmt::runtime(held), "tb"))).at("1"), BytesToHex(c.Codes));
        // A blob longer than the server's cast to OCTETS takes is refused by name where only that cast keeps its codes.
        ASSERT_EQ(db.Isql(fmt::format("set term ^;\nexecute block as declare i integer = 0; declare s blob sub_type "
                                      "text character set {} = ''; begin while (i < 7000) do begin s = s || cast(x'{}' "
                                      "as varchar(5) character set octets); i = i + 1; end insert into ta values (2, "
                                      ":s); end^\nset term ;^\ncommit;\n",
                                      c.Set, BytesToHex(c.Codes))),
                  "");
        for (const char* attachment : {"UTF8", "NONE"}) {
            SCOPED_TRACE(attachment);
            const auto longer =
                RunProgram({"/EXPORT", connect(attachment), "/TableName=ta", "/OutFileName=" + dir.file("long.csv"),
                            std::string("/OutEncoding=") + c.Encoding, "/UseTitle=False"});
            EXPECT_EQ(longer.exitCode, std::string_view(attachment) == "NONE" ? 0 : 1) << longer.out;
            if (std::string_view(attachment) != "NONE")
                EXPECT_NE(longer.out.find("Column \"B\" holds a text blob"), std::string::npos) << longer.out;
        }
        ASSERT_EQ(db.Isql("drop table ta;\ndrop table tb;\ncommit;\n"), "");
    }
}

} // namespace
} // namespace kdn2::test
