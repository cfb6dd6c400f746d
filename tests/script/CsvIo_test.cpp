// The CSV writer and reader: record and title text, files with their byte-order mark and appends, exports that fail
// half way, cancelling, and write-then-read round trips of hard values in several encodings.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "base/uTextFile.h"
#include "support/ProgramRunner.h"
#include "script/CsvIo.h"
#include "base/uSafeFileWriter.h"

namespace kdn2 {
namespace {

namespace fs = std::filesystem;

// Builds a column definition from a name, a type and an optional label; a null label is stored as
// empty text, and the title then falls back to the field name (see the "b" and "hidden" titles
// below).
TFieldDef Col(const char* name, TFieldType type, const char* label = nullptr)
{
    TFieldDef d;
    d.FieldName = name;
    d.DisplayLabel = label ? label : "";
    d.DataType = type;
    return d;
}

// A forward-only set of n generated rows (id, text) whose fetch fails on reaching row failAt.
class TFailingDataSet : public TDataSet {
public:
    // Load() here makes row 0 current before any Next(). With the default sleepAt of -1 the sleep
    // never happens, because m_nPos starts at 0 and only grows; a failAt of -1 never throws, for
    // the same reason.
    TFailingDataSet(int rows, int failAt, int sleepAt = -1) : m_nRows(rows), m_nFailAt(failAt), m_nSleepAt(sleepAt)
    {
        AddField(Col("id", ftInteger));
        AddField(Col("name", ftString));
        Load();
    }
    // With rows 5000 and failAt 3000, Eof() is never reached: the throw in Next() comes first.
    bool Eof() const override { return m_nPos >= m_nRows; }
    void Next() override
    {
        ++m_nPos;
        // The throw comes before Load(), so row failAt is never current. For failAt 3000, rows 0
        // to 2999 were handed out and the 3000th call to Next() fails.
        if (m_nPos == m_nFailAt) throw Exception("connection lost while fetching");
        // Lets the progress event's half second pass once.
        if (m_nPos == m_nSleepAt) std::this_thread::sleep_for(std::chrono::milliseconds(600));
        Load();
    }

private:
    void Load()
    {
        // Each row's id equals its position from 0, and its text is "row " plus that number, so a
        // row is known by its values alone.
        m_Fields[0]->SetValue(int64_t{m_nPos});
        m_Fields[1]->SetValue(std::string("row ") + std::to_string(m_nPos));
    }
    int m_nRows, m_nFailAt, m_nSleepAt;
    int m_nPos = 0;
};

// Gives each test its own folder, named by process id and test name, so concurrent test programs
// and the tests of one run do not share files.
class CsvIoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Dir = fs::temp_directory_path() / ("kdn2-csv-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an earlier run with the same pid and test name is cleared first, so
        // FileCount starts from nothing.
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir);
    }
    void TearDown() override { fs::remove_all(m_Dir); }
    std::string Path(const char* name) const { return (m_Dir / name).string(); }
    // Files of the folder other than the named ones: a temporary file left behind shows here.
    size_t FileCount() const
    {
        // Every entry of the folder is counted, the test's own files included, so each expected
        // count adds those files to any leftover.
        return static_cast<size_t>(std::distance(fs::directory_iterator(m_Dir), fs::directory_iterator()));
    }
    fs::path m_Dir;
};

TEST(CsvRecord, RecordText)
{
    // Each case is one single-row data set. When set is empty the TCsvIo keeps its defaults, and
    // the record text is compared whole.
    struct Case {
        const char* what;
        std::function<void(TCsvIo&)> set;
        TFieldDef def;
        TVariant value;
        const char* text;
    } cases[] = {
        {"quote doubled", {}, Col("c", ftString), std::string("a\"b"), "\"a\"\"b\""},
        {"separator and break inside quotes", {}, Col("c", ftWideString), std::string("a,b\r\nc"), "\"a,b\r\nc\""},
        {"empty string quoted", {}, Col("c", ftString), std::string(""), "\"\""},
        {"NULL bare", {}, Col("c", ftString), TNull{}, ""},
        {"NULL word", [](TCsvIo& c) { c.SetNullString("NULL"); }, Col("c", ftString), TNull{}, "NULL"},
        {"NULL quoted",
         [](TCsvIo& c) {
             // The NULL word itself is quoted when QuotateNull is on, even in an integer column,
             // which is otherwise written bare.
             c.SetNullString("N");
             c.SetQuotateNull(true);
         },
         Col("c", ftInteger), TNull{}, "\"N\""},
        {"number bare", {}, Col("c", ftInteger), int64_t{-5}, "-5"},
        {"number with QuotateAll", [](TCsvIo& c) { c.SetQuotateAll(true); }, Col("c", ftFloat), 1.5, "\"1.5\""},
        {"integer with QuotateAll", [](TCsvIo& c) { c.SetQuotateAll(true); }, Col("c", ftLargeint),
         int64_t{-9223372036854775807 - 1}, "\"-9223372036854775808\""},
        {"Boolean words", {}, Col("c", ftBoolean), true, "True"},
        {"Boolean letters", [](TCsvIo& c) { c.SetBooleanStyle(bsTF); }, Col("c", ftBoolean), false, "F"},
        {"Boolean of a check box", [](TCsvIo& c) { c.SetBooleanStyle(bsCheckBox); }, Col("c", ftBoolean), false,
         "False"},
        {"integer column holding text", {}, Col("c", ftInteger), std::string("1,5"), "\"1,5\""},
        {"formatted memo is binary: hex", {}, Col("c", ftFmtMemo), std::string("A"), "\"41\""},
        {"single quote mark", [](TCsvIo& c) { c.SetQuotateMark(qmSingle); }, Col("c", ftString), std::string("it's"),
         "'it''s'"},
        {"no quote mark", [](TCsvIo& c) { c.SetQuotateMark(qmNone); }, Col("c", ftString), std::string("a'b c"),
         "a'b c"},
        {"trim right", [](TCsvIo& c) { c.SetStringTrimR(true); }, Col("c", ftString), std::string("ab \t "), "\"ab\""},
        {"trim right keeps blanks only", [](TCsvIo& c) { c.SetStringTrimR(true); }, Col("c", ftString),
         std::string("   "), "\"   \""},
        {"ISO 8601", [](TCsvIo& c) { c.SetISO8601Separator(true); }, Col("c", ftDateTime),
         TDateTimeValue{2024, 1, 2, 3, 4, 5}, "2024/01/02T03:04:05"},
        {"binary is text: hex quoted", {}, Col("c", ftBlob), TBytes{1, 0xAB}, "\"01AB\""},
        // Another type whose text holds the separator would shift every later column: it is quoted like text.
        {"array value with separator", {}, Col("c", ftArray), std::string("{1,2}"), "\"{1,2}\""},
        {"custom date with quote under QuotateAll",
         [](TCsvIo& c) {
             // The date format's quoted '"' puts a double quote into the text. Under QuotateAll
             // that quote is doubled like any other: 2024"01 is written as "2024""01".
             c.SetQuotateAll(true);
             c.SetDateFormat("yyyy'\"'mm");
         },
         Col("c", ftDate), TDateTimeValue{2024, 1, 2}, "\"2024\"\"01\""},
    };
    // Each case gets a new TCsvIo, so a setter from one case cannot carry over into the next.
    for (const auto& c : cases) {
        TMemoryDataSet ds({c.def}, {{c.value}});
        TCsvIo csv;
        // An empty std::function tests false, so cases without a setter run on the defaults.
        if (c.set) c.set(csv);
        csv.SetDataSource(&ds);
        // RecordString formats the current record, here the single row.
        EXPECT_EQ(csv.RecordString(), c.text) << c.what;
    }
}

// Without quote marks a value holding the separator, a double quote or a line break would not read back as itself.
TEST(CsvRecord, WithoutQuoteMarksAValueThatWouldSplitFails)
{
    // Each of these values contains the separator, a double quote, LF or CR, any of which would
    // end or split the field if written unquoted.
    for (const char* value : {"a,b", "a\"b", "a\nb", "a\rb"}) {
        TMemoryDataSet ds({Col("c", ftString)}, {{std::string(value)}});
        TCsvIo csv;
        csv.SetQuotateMark(qmNone);
        csv.SetDataSource(&ds);
        // The same check applies to the title: a field name holding such a character makes
        // TitleString throw as well.
        EXPECT_THROW(csv.RecordString(), Exception) << value;
        // A data set with no rows is enough here, because the title needs only the field
        // definitions.
        TMemoryDataSet named({Col(value, ftString)}, {});
        csv.SetDataSource(&named);
        EXPECT_THROW(csv.TitleString(), Exception) << value;
    }
}

TEST(CsvRecord, SeparatorsTitleAndInvisibleFields)
{
    TMemoryDataSet ds({Col("a", ftInteger, "Label \"A\""), Col("b", ftString), Col("hidden", ftString)},
                      {{int64_t{1}, std::string("x"), std::string("h")}});
    // The hidden column is still written until SetOutputInvisibleField(false), because invisible
    // fields are output by default.
    ds.Fields(2).Def().Visible = false;
    TCsvIo csv;
    // Without a data source RecordString gives empty text and does not throw.
    EXPECT_EQ(csv.RecordString(), "") << "no data set";
    csv.SetDataSource(&ds);
    // By default the title uses the display label where one is set and the field name otherwise;
    // the label's own quotes are doubled.
    EXPECT_EQ(csv.TitleString(), "\"Label \"\"A\"\"\",\"b\",\"hidden\"") << "a label's quotes are doubled";
    EXPECT_EQ(csv.RecordString(), "1,\"x\",\"h\"");
    csv.SetOutputInvisibleField(false);
    // utFieldName uses "a" in place of its label.
    csv.SetUseTitle(utFieldName);
    csv.SetFieldSeparater(fsTab);
    EXPECT_EQ(csv.TitleString(), "\"a\"\t\"b\"");
    EXPECT_EQ(csv.RecordString(), "1\t\"x\"");
    csv.SetFieldSeparater(fsSemicolon);
    EXPECT_EQ(csv.RecordString(), "1;\"x\"");
    // QuoteCount counts only the characters of the current quote mark: 2 double quotes in a"b"'
    // under qmDouble, 1 single quote under qmSingle, and 0 under qmNone.
    EXPECT_EQ(csv.QuoteCount("a\"b\"'"), 2);
    csv.SetQuotateMark(qmSingle);
    EXPECT_EQ(csv.QuoteCount("a\"b\"'"), 1);
    csv.SetQuotateMark(qmNone);
    EXPECT_EQ(csv.QuoteCount("a\"b\"'"), 0);
}

TEST_F(CsvIoTest, FileWithMarkTitleAndAppend)
{
    TMemoryDataSet ds({Col("id", ftInteger), Col("name", ftString)},
                      {{int64_t{1}, std::string("a")}, {int64_t{2}, TNull{}}});
    TCsvIo csv;
    csv.SetDataSource(&ds);
    csv.SetFileName(Path("out.csv"));
    // OutputFile returns the number of records written, 2, not counting the title. The UTF-8 file
    // begins with EF BB BF, and the NULL in row 2 is written as an empty, unquoted field.
    EXPECT_EQ(csv.OutputFile(GetEncodingByName("UTF-8"), "\r\n"), 2);
    EXPECT_EQ(ReadFileBytes(Path("out.csv")), "\xEF\xBB\xBF\"id\",\"name\"\r\n1,\"a\"\r\n2,\r\n");

    // The first export read the set through, so First() starts the next export again from row 1.
    ds.First();
    // Appending adds the title and rows after the existing bytes, with no second byte-order mark.
    csv.SetFileAppend(true);
    EXPECT_EQ(csv.OutputFile(GetEncodingByName("UTF-8"), "\r\n"), 2);
    EXPECT_EQ(ReadFileBytes(Path("out.csv")),
              "\xEF\xBB\xBF\"id\",\"name\"\r\n1,\"a\"\r\n2,\r\n\"id\",\"name\"\r\n1,\"a\"\r\n2,\r\n")
        << "no second mark, title again";

    // Appending to a file that does not exist yet creates it with the mark.
    ds.First();
    csv.SetFileName(Path("new.csv"));
    // utNone writes no title line.
    csv.SetUseTitle(utNone);
    // The file starts with FF FE, and each ASCII character is followed by a zero byte: 2 + 6×2 +
    // 3×2 = 20 bytes in all.
    EXPECT_EQ(csv.OutputFile(GetEncodingByName("UTF-16LE"), "\n"), 2);
    // The count of 20 is needed because the literal holds zero bytes, which would end a C string
    // early.
    EXPECT_EQ(ReadFileBytes(Path("new.csv")), std::string("\xFF\xFE"
                                                          "1\0,\0\"\0a\0\"\0\n\0"
                                                          "2\0,\0\n\0",
                                                          20));

    // Without a data set nothing is written.
    TCsvIo empty;
    empty.SetFileName(Path("none.csv"));
    // With neither data set nor encoding given, OutputFile writes nothing, returns 0 and creates
    // no file.
    EXPECT_EQ(empty.OutputFile(), 0);
    EXPECT_FALSE(fs::exists(Path("none.csv")));
    // Only out.csv and new.csv are here: none.csv was never made, and no temporary file stayed
    // behind.
    EXPECT_EQ(FileCount(), 2u);
}

TEST_F(CsvIoTest, EmptyResultStillWritesTitle)
{
    TMemoryDataSet ds({Col("id", ftInteger)});
    TCsvIo csv;
    csv.SetDataSource(&ds);
    csv.SetFileName(Path("t.csv"));
    // Zero records are written, yet the title line still is; UTF-8N writes no byte-order mark, as
    // the bytes show.
    EXPECT_EQ(csv.OutputFile(GetEncodingByName("UTF-8N"), "\r\n"), 0);
    EXPECT_EQ(ReadFileBytes(Path("t.csv")), "\"id\"\r\n");
}

TEST_F(CsvIoTest, FetchErrorEndsExportAndLeavesNoCompleteLookingFile)
{
    // New file: the error propagates and no file (not even a temporary one) stays.
    {
        // 3000 rows are written before the fetch fails, so a file written in place would look
        // complete enough to use.
        TFailingDataSet ds(5000, 3000);
        TCsvIo csv;
        csv.SetDataSource(&ds);
        csv.SetFileName(Path("new.csv"));
        // The inner catch checks the message and then rethrows it, so EXPECT_THROW also sees the
        // exception's type.
        EXPECT_THROW(
            try { csv.OutputFile(); } catch (const Exception& e) {
                EXPECT_STREQ(e.what(), "connection lost while fetching");
                throw;
            },
            Exception);
        // Not even a temporary file is left in the folder.
        EXPECT_EQ(FileCount(), 0u);
    }
    // Replaced file: the old content stays whole.
    WriteFileBytes(Path("old.csv"), "old content\r\n");
    {
        TFailingDataSet ds(5000, 3000);
        TCsvIo csv;
        csv.SetDataSource(&ds);
        csv.SetFileName(Path("old.csv"));
        EXPECT_THROW(csv.OutputFile(), Exception);
        // Replacing keeps the old content until the export ends, so a failed export leaves the
        // file as it was.
        EXPECT_EQ(ReadFileBytes(Path("old.csv")), "old content\r\n");
    }
    // Appended file: cut back to what it held before.
    {
        TFailingDataSet ds(5000, 3000);
        TCsvIo csv;
        csv.SetDataSource(&ds);
        csv.SetFileName(Path("old.csv"));
        // Appending writes into the existing file, so after the failure it is cut back to its
        // length before the export.
        csv.SetFileAppend(true);
        EXPECT_THROW(csv.OutputFile(), Exception);
        EXPECT_EQ(ReadFileBytes(Path("old.csv")), "old content\r\n");
    }
    // A value that cannot be converted stops the export the same way.
    {
        // In the second row "x" is no decimal number, so converting it fails after the first row
        // was written.
        TFieldDef dec = Col("d", ftBCD);
        dec.Precision = 10;
        dec.Size = 2;
        TMemoryDataSet ds({dec}, {{TDecimalText{"1"}}, {TDecimalText{"x"}}});
        TCsvIo csv;
        csv.SetDataSource(&ds);
        csv.SetFileName(Path("dec.csv"));
        EXPECT_THROW(csv.OutputFile(), EConvertError);
        EXPECT_FALSE(fs::exists(Path("dec.csv")));
    }
    // Only old.csv is left from the four exports above.
    EXPECT_EQ(FileCount(), 1u);
}

TEST_F(CsvIoTest, FileErrorsNameTheFile)
{
    TMemoryDataSet ds({Col("id", ftInteger)}, {{int64_t{1}}});
    TCsvIo csv;
    csv.SetDataSource(&ds);
    // The folder does not exist, so opening the file fails, and the message carries the path as
    // given.
    csv.SetFileName(Path("missing/dir/out.csv"));
    try {
        csv.OutputFile();
        FAIL() << "no error";
    } catch (const EFOpenError& e) {
        EXPECT_NE(std::string(e.what()).find("missing/dir/out.csv"), std::string::npos) << e.what();
    }
    csv.SetFileName(Path("nothing.csv"));
    TCsvRecord rec;
    // Reading a title from a file that is not there fails the same way; with a null encoding the
    // encoding would be taken from the file's mark, as in ReadTitleFindsTheEncodingByItsMark.
    EXPECT_THROW(csv.ReadTitle(rec, nullptr), EFOpenError);
}

TEST_F(CsvIoTest, CancelFromProgressEventKeepsTheRecordsSoFar)
{
    // No failure (-1), and a 600 ms pause on reaching row 150, so more than half a second passes
    // once during the export.
    TFailingDataSet ds(1000, -1, 150);
    TCsvIo csv;
    csv.SetDataSource(&ds);
    csv.SetFileName(Path("c.csv"));
    std::vector<int64_t> calls;
    csv.SetOnIntervalCallback([&](TCsvIo& sender, int64_t n, bool& cancel) {
        EXPECT_EQ(&sender, &csv);
        calls.push_back(n);
        // Cancel is set only on the call reporting 200 records; the test expects two calls, both
        // with 200.
        cancel = n == 200;
    });
    EXPECT_EQ(csv.OutputFile(), 200);
    EXPECT_EQ(calls, (std::vector<int64_t>{200, 200}));
    // 201 lines: the title and the 200 records written before the cancel.
    EXPECT_EQ(ReadTextFileDetectBom(Path("c.csv")).size(), 201u);
}

// Hard values: NULL against empty, quotes of both kinds, separators, every line break, leading zeros, Japanese.
const std::vector<TVariant> kHardValues = {
    std::string(""),         TNull{},
    std::string("a\"b"),     std::string("\"\""),
    std::string("x,y"),      std::string("line\r\nbreak"),
    std::string("lf\nonly"), std::string("cr\ronly"),
    std::string("007"),      std::string("日本語のテキスト、全角"),
    std::string(" padded "), std::string("'single'"),
    std::string(",\"\r\n,"), std::string("NULL"),
};

TEST_F(CsvIoTest, WriteThenReadGivesBackWhatWentIn)
{
    // Each row holds value i, value (i + 3) mod 14, and i as an integer. Row 12, for example,
    // pairs ",\"\r\n," with index 15 mod 14 = 1, the NULL, so every value also appears in the
    // second column.
    std::vector<std::vector<TVariant>> rows;
    for (size_t i = 0; i < kHardValues.size(); ++i)
        rows.push_back({kHardValues[i], kHardValues[(i + 3) % kHardValues.size()], int64_t{static_cast<int64_t>(i)}});

    // With detectBom true the reader finds the encoding from the file's mark and gets no encoding;
    // otherwise the encoding is passed to it.
    struct Setup {
        const char* encoding;
        TQuotateMark mark;
        TFieldSeparater sep;
        const char* nullText;
        bool detectBom;
    } setups[] = {
        {"UTF-8", qmDouble, fsComma, "", true},       {"UTF-8N", qmDouble, fsComma, "", false},
        {"Shift_JIS", qmDouble, fsTab, "", false},    {"UTF-16LE", qmDouble, fsSemicolon, "", true},
        {"UTF-16LE", qmSingle, fsComma, "", false},   {"EUC-JP", qmDouble, fsComma, "\\N", false},
        {"UTF-8", qmDouble, fsComma, "<null>", true},
    };
    for (const auto& s : setups) {
        // The quote mark appears as its enum number.
        SCOPED_TRACE(std::string(s.encoding) + " null=" + s.nullText + " mark=" + std::to_string(s.mark));
        const TEncoding* enc = GetEncodingByName(s.encoding);
        ASSERT_NE(enc, nullptr);
        TMemoryDataSet ds({Col("v", ftString, "見出し"), Col("w", ftMemo), Col("n", ftInteger)}, rows);
        TCsvIo csv;
        csv.SetDataSource(&ds);
        csv.SetFileName(Path("rt.csv"));
        csv.SetQuotateMark(s.mark);
        csv.SetFieldSeparater(s.sep);
        csv.SetNullString(s.nullText);
        // All 14 rows must be reported as written.
        ASSERT_EQ(csv.OutputFile(enc, "\r\n"), static_cast<int64_t>(rows.size()));

        // Tiny blocks make the reader cut the file between characters' lines many times.
        for (size_t block : {size_t{16}, size_t{65536}}) {
            // A block of 16 bytes makes the reader refill many times within a record, and within
            // multi-byte characters.
            TStreamReader reader(Path("rt.csv"), s.detectBom ? nullptr : enc, s.detectBom, block);
            TCsvRecord rec;
            ASSERT_FALSE(reader.EndOfStream());
            csv.ReadRecord(reader, rec);
            // The title comes back as the label of v and the field names of w and n.
            EXPECT_EQ(rec, (TCsvRecord{{"見出し", false, true}, {"w", false, true}, {"n", false, true}}));
            size_t row = 0;
            while (!reader.EndOfStream()) {
                csv.ReadRecord(reader, rec);
                ASSERT_LT(row, rows.size());
                ASSERT_EQ(rec.size(), 3u);
                for (size_t c = 0; c < 2; ++c) {
                    const TVariant& in = rows[row][c];
                    // NULL and empty text must stay apart: as in RecordText, empty text is written
                    // as "" and NULL as the null text, so a bare empty field reads as NULL.
                    const bool isNull = VarIsNull(in);
                    EXPECT_EQ(rec[c].IsNull, isNull) << "row " << row << " col " << c;
                    if (!isNull) {
                        EXPECT_EQ(rec[c].Text, std::get<std::string>(in)) << "row " << row << " col " << c;
                    }
                }
                // The integer column is written bare and read back as its digits.
                EXPECT_EQ(rec[2].Text, std::to_string(row));
                ++row;
            }
            // The row count must match exactly: a line break or separator inside a value would
            // otherwise add or merge records.
            EXPECT_EQ(row, rows.size());
        }
    }
}

TEST_F(CsvIoTest, ACharacterTheEncodingCannotHoldFailsNamingFileRowAndCharacter)
{
    struct Case {
        const char* encoding;
        const char* value;
        const char* character;
    } cases[] = {
        {"Shift_JIS", "café", "'é' (U+00E9)"},
        {"EUC-JP", "ok \xF0\x9F\x98\x80", "'\xF0\x9F\x98\x80' (U+1F600)"},
        {"ISO-2022-JP", "naïve", "'ï' (U+00EF)"},
        // Characters these charsets would write as a look-alike, so that the file read back as other text.
        {"Shift_JIS", "10\u301C20", "'\u301C' (U+301C)"},
        {"EUC-JP", "\u22125", "'\u2212' (U+2212)"},
        {"ISO-2022-JP", "a\u2014b", "'\u2014' (U+2014)"},
        {"Shift_JIS",
         "\u00A3"
         "5",
         "'\u00A3' (U+00A3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        // The first two rows fit every one of these encodings, so the error is raised on row 3,
        // after some text was already encoded.
        std::vector<std::vector<TVariant>> rows = {{std::string("日本")}, {std::string("語")}, {std::string(c.value)}};
        TMemoryDataSet ds({Col("v", ftString)}, rows);
        TCsvIo csv;
        csv.SetDataSource(&ds);
        csv.SetFileName(Path("enc.csv"));
        std::string message;
        try {
            csv.OutputFile(GetEncodingByName(c.encoding), "\r\n");
        } catch (const Exception& e) {
            message = e.what();
        }
        // The message names the character with its code point, the row counted from 1, the column,
        // the file and the encoding.
        EXPECT_EQ(message, std::string("Cannot write the character ") + c.character + " of row 3, column 'v' to '" +
                               Path("enc.csv") + "' in " + c.encoding + ".");
        // The rows before the bad one are not left behind in a file either.
        EXPECT_FALSE(std::filesystem::exists(Path("enc.csv")));
    }
}

TEST_F(CsvIoTest, AFailedWriteNamesTheFileAndWhatFailed)
{
    std::vector<std::vector<TVariant>> rows = {{std::string("x")}};
    TMemoryDataSet ds({Col("v", ftString)}, rows);
    TCsvIo csv;
    csv.SetDataSource(&ds);
    const std::string full = Path("full");
    // The node made here refuses writes with "No space left on device", as the expected message
    // shows; where no node can be made the test is skipped.
    if (!test::MakeCharDevice(full, 1, 7)) GTEST_SKIP() << "cannot make a device node";
    csv.SetFileName(full);
    // In append mode the export adds to the existing node, whose writes then fail.
    csv.SetFileAppend(true);
    std::string message;
    try {
        csv.OutputFile(GetEncodingByName("UTF-8"), "\r\n");
    } catch (const Exception& e) {
        message = e.what();
    }
    // The message joins the quoted path and the system's text for the failed write.
    EXPECT_EQ(message, "Cannot write file \"" + full + "\". No space left on device");
}

TEST_F(CsvIoTest, ReadRecordEdgeCases)
{
    struct Case {
        const char* what;
        std::string file;
        const char* nullText;
        std::vector<TCsvRecord> records;
        // Empty text means that no error is expected; otherwise the error follows after the
        // records listed.
        const char* error = ""; // raised after the records above
    } cases[] = {
        {"three separators give four fields", "a,,b,\r\n", "", {{{"a"}, {"", true}, {"b"}, {"", true}}}},
        {"empty line is one NULL field", "\r\nx\n", "", {{{"", true}}, {{"x"}}}},
        {"NULL word: bare, quoted, empty", "NULL,\"NULL\",\n", "NULL", {{{"", true}, {"NULL", false, true}, {""}}}},
        {"breaks inside quotes kept as read", "\"a\r\nb\rc\nd\",e\r\n", "", {{{"a\r\nb\rc\nd", false, true}, {"e"}}}},
        {"end of file inside quotes",
         "x,\"open\r\nvalue",
         "",
         {},
         "A quoted field is not closed before the end of the file."},
        {"stray quote opens a field that never closes",
         "1,a\n2,\"b\n3,c\n",
         "",
         {{{"1"}, {"a"}}},
         "A quoted field is not closed before the end of the file."},
        {"quote inside an unquoted value", "ab\"c,d\"e,f\n", "", {{{"ab\"c"}, {"d\"e"}, {"f"}}}},
        {"doubled quotes inside quotes",
         "\"a\"\"\"\"b\",\"\"\"\"\n",
         "",
         {{{"a\"\"b", false, true}, {"\"", false, true}}}},
        {"text after the closing quote breaks the record",
         "x\n\"a\"b,c\n",
         "",
         {{{"x"}}},
         "A quoted field is followed by text other than a separator or a line end after its closing quote."},
        {"a closing quote before a separator, a line end or the end",
         "\"a\",\"b\"\r\n\"c\"\r\"d\"\n\"e\"",
         "",
         {{{"a", false, true}, {"b", false, true}}, {{"c", false, true}}, {{"d", false, true}}, {{"e", false, true}}}},
        {"NUL bytes are characters",
         std::string("a\0b,\"\0\"\n", 8),
         "",
         {{{std::string("a\0b", 3)}, {std::string(1, '\0'), false, true}}}},
        {"no final line break", "1,2", "", {{{"1"}, {"2"}}}},
        {"lone CR ends a record", "1\r2\r", "", {{{"1"}}, {{"2"}}}},
    };
    // A new TCsvIo and reader per case, with the null text of that case.
    for (const auto& c : cases) {
        WriteFileBytes(Path("r.csv"), c.file);
        TCsvIo csv;
        csv.SetNullString(c.nullText);
        // UTF-8N with no detection of a mark, so the bytes are read exactly as written.
        TStreamReader reader(Path("r.csv"), GetEncodingByName("UTF-8N"), false);
        std::vector<TCsvRecord> got;
        TCsvRecord rec;
        std::string error;
        try {
            // Records read before an error are kept in got, so each case checks both what came
            // before the error and the message.
            while (!reader.EndOfStream()) {
                csv.ReadRecord(reader, rec);
                got.push_back(rec);
            }
        } catch (const ECsvRecordError& e) {
            error = e.what();
        }
        EXPECT_EQ(got, c.records) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
}

// The flat list an import keeps of rows the server has not confirmed gives every record back as it went in,
// NULL and empty text told apart, also after its first records are dropped.
TEST(CsvRecordList, GivesBackEachRecordAsItWentIn)
{
    const std::vector<TCsvRecord> records = {
        {{"1"}, {"", true}, {"x,y"}},
        {},
        {{""}, {std::string("a\0b", 3)}},
        {{"only"}},
    };
    TCsvRecordList list;
    for (const TCsvRecord& r : records) list.Add(r);
    // The empty record counts as one entry, as the others do.
    ASSERT_EQ(list.Size(), records.size());
    TCsvRecord got;
    for (size_t i = 0; i < records.size(); ++i) {
        list.Get(i, got);
        EXPECT_EQ(got, records[i]) << i;
    }
    // EraseFront(2) drops the first two records, and the indexes shift: Get(0) now gives
    // records[2].
    list.EraseFront(2);
    ASSERT_EQ(list.Size(), 2u);
    list.Get(0, got);
    EXPECT_EQ(got, records[2]);
    list.Get(1, got);
    EXPECT_EQ(got, records[3]);
    list.Clear();
    EXPECT_EQ(list.Size(), 0u);
    // Clear also brings the count of text bytes back to zero.
    EXPECT_EQ(list.TextBytes(), 0u);
}

// A quoted field of many megabytes, with doubled quotes and line breaks all through it: read whole, as a short
// one is, and the records after it as well.
TEST_F(CsvIoTest, AFieldOfManyMegabytesReadsWhole)
{
    std::string inFile;
    std::string expected;
    // Each step adds 15 bytes to the file text and 13 to the expected text, since each doubled
    // quote reads as one; the loop ends once the expected text reaches 24 MiB (25,165,824 bytes).
    while (expected.size() < (size_t{24} << 20)) {
        inFile += "abc,\"\"q\"\"\r\nxyz ";
        expected += "abc,\"q\"\r\nxyz ";
    }
    // The long field is quoted and followed by ",tail", then a second record, 2 and "", to check
    // that reading goes on correctly after it.
    WriteFileBytes(Path("long.csv"), "\"" + inFile + "\",tail\r\n2,\"\"\r\n");
    TCsvIo csv;
    TStreamReader reader(Path("long.csv"), GetEncodingByName("UTF-8N"), false);
    TCsvRecord rec;
    ASSERT_TRUE(csv.ReadRecord(reader, rec));
    ASSERT_EQ(rec.size(), 2u);
    // EXPECT_TRUE with == prints only the two sizes on failure, not 24 MiB of text.
    EXPECT_TRUE(rec[0].Text == expected) << rec[0].Text.size() << " bytes against " << expected.size();
    EXPECT_EQ(rec[1], (TCsvValue{"tail"}));
    ASSERT_TRUE(csv.ReadRecord(reader, rec));
    // A quoted empty field is empty text, not NULL.
    EXPECT_EQ(rec, (TCsvRecord{{"2"}, {"", false, true}}));
    EXPECT_TRUE(reader.EndOfStream());
}

TEST_F(CsvIoTest, ARecordWithoutEndStopsAtTheLengthLimit)
{
    TCsvIo csv;
    csv.SetMaxRecordBytes(1 << 20);
    // /dev/zero gives zero bytes without end and never a line end, so only the 1 MiB limit can end
    // the record, with ECsvRecordError.
    TStreamReader reader("/dev/zero", GetEncodingByName("UTF-8N"), false);
    TCsvRecord rec;
    EXPECT_THROW(csv.ReadRecord(reader, rec), ECsvRecordError);
}

// A reader that refuses its file while it opens it (a bad byte found by the check of the whole file, a byte-order
// mark of the other byte order) closes the file again: a script or a fuzz run that meets thousands of such inputs
// in one process ran out of descriptors, and the sanitizers' own checks then failed on every later exception.
TEST_F(CsvIoTest, AReaderRefusingItsFileAsItOpensClosesIt)
{
    const TEncoding* utf16 = GetEncodingByName("UTF-16LE");
    // A bad byte at the end of 200,000 good ones is found because the whole file is checked on
    // opening; a big-endian mark does not match the UTF-16LE encoding given.
    const struct Case {
        const char* what;
        std::string bytes;
        const TEncoding* encoding;
    } cases[] = {
        {"a bad byte at the end of a large file", std::string(200000, 'a') + "\n\xFF", GetEncodingByName("UTF-8N")},
        {"the other byte order's mark", "\xFE\xFF" + utf16->GetBytes("a,b\r\n"), utf16},
    };
    // The lowest free descriptor is the one open() hands out next: a descriptor left open moves it.
    const auto nextFree = [&] {
        // open() returns the lowest free descriptor, and closing it at once leaves that descriptor
        // free again.
        const int fd = ::open(Path("probe").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
        ::close(fd);
        return fd;
    };
    for (const Case& c : cases) {
        WriteFileBytes(Path("bad.csv"), c.bytes);
        const int before = nextFree();
        // Three failed opens in a row: if any of them left its descriptor open, the next free
        // number would move.
        for (int i = 0; i < 3; ++i)
            EXPECT_THROW(TStreamReader(Path("bad.csv"), c.encoding, false, 4096), Exception) << c.what;
        EXPECT_EQ(nextFree(), before) << c.what;
    }
}

// A pipe is checked before its first character is used, as a file is, as far as its first bound bytes, which are
// kept in an unnamed temporary file of TMPDIR; past them it is read on and checked as it arrives. An endless pipe
// still ends at the record limit, its temporary file no longer than the bound and gone with the reader.
TEST_F(CsvIoTest, APipeIsCheckedBeforeUseUpToItsBound)
{
    // The pipe's first 4096 bytes are kept and checked before use. rows is 1000 lines of
    // "1,abc\n", 6000 bytes, so offset 3000 lies within the bound and offset 6000 past it.
    constexpr uint64_t bound = 4096;
    std::string rows;
    while (rows.size() < 6000) rows += "1,abc\n";
    const struct Case {
        const char* what;
        std::string bytes; // empty: an endless run of one digit, never a line end
        const char* openError;
        const char* readError;
    } cases[] = {
        {"a bad byte at the end, within the bound", rows.substr(0, 3000) + "\xFF", "byte offset 3000.", nullptr},
        {"a bad byte past the bound", rows + "\xFF", nullptr, "byte offset 6000."},
        {"no bad byte, past the bound", rows, nullptr, nullptr},
        {"an endless pipe", "", nullptr, "The record is longer than 65536 bytes."},
    };
    // TMPDIR points into the test folder, where the reader's temporary file can be found, and is
    // restored at the end.
    const std::string oldTmp = test::Env("TMPDIR");
    ::setenv("TMPDIR", m_Dir.c_str(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        // The writer runs on its own thread, because a pipe holds only a limited amount while the
        // reader is not reading.
        std::thread writer([&] {
            // The reader's end closed, the write fails with EPIPE instead of ending the test program.
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            // With no bytes given, 65536 '0' characters are written again and again until a write
            // fails.
            const std::string endless(65536, '0');
            const std::string& bytes = c.bytes.empty() ? endless : c.bytes;
            do {
                for (size_t done = 0; done < bytes.size();) {
                    const ssize_t n = ::write(ends[1], bytes.data() + done, bytes.size() - done);
                    // The write fails once the read end is closed, which is how the endless writer
                    // stops.
                    if (n < 0) return;
                    done += static_cast<size_t>(n);
                }
            } while (c.bytes.empty());
            ::close(ends[1]);
            ends[1] = -1;
        });
        std::string openError, readError;
        uint64_t kept = 0;
        std::string text;
        try {
            // The pipe is opened by name through /proc, as a named input would be.
            TStreamReader reader("/proc/self/fd/" + std::to_string(ends[0]), GetEncodingByName("UTF-8N"), false, 512,
                                 true, bound);
            // The temporary file the reader keeps the pipe in, seen through its descriptor.
            for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
                std::error_code ec;
                const std::string target = fs::read_symlink(fd.path(), ec).string();
                if (!ec && target.rfind(m_Dir.string() + "/", 0) == 0) kept = fs::file_size(fd.path());
            }
            TCsvIo csv;
            // With this limit the endless run of '0' ends as an over-long record.
            csv.SetMaxRecordBytes(65536);
            TCsvRecord rec;
            try {
                while (!reader.EndOfStream()) {
                    csv.ReadRecord(reader, rec);
                    // Only the first field is collected: anything handed on from a refused pipe
                    // would show here.
                    text += rec[0].Text;
                }
            } catch (const Exception& e) {
                readError = e.what();
            }
        } catch (const Exception& e) {
            openError = e.what();
        }
        ::close(ends[0]);
        writer.join();
        // The end is still open here only when the writer returned early after a failed write.
        if (ends[1] >= 0) ::close(ends[1]);
        EXPECT_TRUE(c.openError ? openError.find(c.openError) != std::string::npos : openError.empty()) << openError;
        EXPECT_TRUE(c.readError ? readError.find(c.readError) != std::string::npos : readError.empty()) << readError;
        if (!openError.empty()) EXPECT_TRUE(text.empty()) << "nothing of a refused pipe is handed on";
        // The case of 3001 bytes is the first one: that pipe ends before the bound, so its kept
        // part is shorter than 4096.
        if (c.bytes.size() != 3001) EXPECT_EQ(kept, bound) << "the pipe's first part, kept on disk";
        // A file with a name would raise the count; the kept part must have none.
        EXPECT_EQ(FileCount(), 0u) << "the kept part has no name in the folder";
    }
    // An empty saved value is taken to mean TMPDIR was not set, and it is removed again.
    if (oldTmp.empty())
        ::unsetenv("TMPDIR");
    else
        ::setenv("TMPDIR", oldTmp.c_str(), 1);
}

// Text of letters alone has no place where a Shift_JIS character surely ends (a letter may be a character's second
// byte): held undecoded, an endless such input took all memory. Past a bound the reader refuses it by name and
// offset. UTF-8 can be cut before any byte that begins a character, so the same text is read through.
TEST_F(CsvIoTest, TextWithNoPlaceToCutIsRefusedPastTheBound)
{
    const struct {
        const char* encoding;
        bool refused;
    } cases[] = {{"Shift_JIS", true}, {"UTF-8N", false}, {"UTF-8", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        // The file is one 64 KiB block longer than the reader's bound on text it cannot cut.
        const size_t size = TStreamReader::kMaxUncutBytes + 65536;
        WriteFileBytes(Path("letters.csv"), std::string(size, 'a'));
        std::string error;
        size_t read = 0;
        try {
            TStreamReader reader(Path("letters.csv"), GetEncodingByName(c.encoding), false, 65536, false);
            // The loop takes all buffered bytes and skips past them until none are left, adding up
            // how much was read.
            while (!reader.Buffered().empty()) {
                read += reader.Buffered().size();
                reader.Skip(reader.Buffered().size());
            }
        } catch (const Exception& e) {
            error = e.what();
        }
        if (c.refused) {
            EXPECT_NE(error.find("has no line end or other place to cut its"), std::string::npos) << error;
            // The run without a place to cut starts at the file's first byte, so the reported
            // offset is 0.
            EXPECT_NE(error.find("from byte offset 0"), std::string::npos) << error;
        } else {
            EXPECT_EQ(error, "");
            EXPECT_EQ(read, size);
        }
    }
}

TEST_F(CsvIoTest, ReadTitleFindsTheEncodingByItsMark)
{
    const TEncoding* utf16 = GetEncodingByName("UTF-16LE");
    WriteFileBytes(Path("t.csv"), utf16->GetPreamble() + utf16->GetBytes("\"名前\",\"b\"\r\n1,2\r\n"));
    TCsvIo csv;
    csv.SetFileName(Path("t.csv"));
    TCsvRecord rec;
    // With a null encoding the UTF-16LE mark is detected; passing UTF-16LE explicitly must give
    // the same record.
    EXPECT_TRUE(csv.ReadTitle(rec, nullptr));
    EXPECT_EQ(rec, (TCsvRecord{{"名前", false, true}, {"b", false, true}}));
    EXPECT_TRUE(csv.ReadTitle(rec, utf16));
    EXPECT_EQ(rec, (TCsvRecord{{"名前", false, true}, {"b", false, true}}));
}

TEST_F(CsvIoTest, InputFileAppendsTypedRecords)
{
    // The lines test spaces around values, a quoted line break, single quotes, a date with dashes,
    // an extra field, an empty line and a row after it.
    WriteFileBytes(Path("in.csv"), "id,name,born,amount\r\n"
                                   " 1 , \"multi\r\nline\" ,2024/03/05 10:20:30,12.50\r\n"
                                   "2,'it''s',,\r\n"
                                   "3,plain,2024-01-02,-1,ignored\r\n"
                                   "\r\n"
                                   "4,after the empty record,,\r\n");
    TFieldDef amount = Col("amount", ftBCD);
    TMemoryDataSet ds({Col("id", ftInteger), Col("name", ftString), Col("born", ftDateTime), amount});
    TCsvIo csv;
    csv.SetDataSource(&ds);
    csv.SetFileName(Path("in.csv"));
    // Three records are appended: the title is no record, and nothing from the empty line on is
    // counted.
    EXPECT_EQ(csv.InputFile(), 3);
    ds.First();
    // " 1 " is read as 1, and the spaces around "multi\r\nline" in its quotes are dropped.
    EXPECT_EQ(ds.Fields(0).AsLargeInt(), 1);
    EXPECT_EQ(ds.Fields(1).AsString(), "multi\r\nline");
    EXPECT_EQ(std::get<TDateTimeValue>(ds.Fields(2).Value()), (TDateTimeValue{2024, 3, 5, 10, 20, 30}));
    // A BCD value keeps its decimal text, including its trailing zero.
    EXPECT_EQ(std::get<TDecimalText>(ds.Fields(3).Value()).Text, "12.50");
    ds.Next();
    EXPECT_EQ(ds.Fields(1).AsString(), "it's");
    // The empty born field becomes NULL.
    EXPECT_TRUE(ds.Fields(2).IsNull());
    ds.Next();
    // A date written with dashes and no time is read as midnight of that day.
    EXPECT_EQ(std::get<TDateTimeValue>(ds.Fields(2).Value()), (TDateTimeValue{2024, 1, 2}));

    WriteFileBytes(Path("bad.csv"), "id\r\nx1\r\n");
    TMemoryDataSet ints({Col("id", ftInteger)});
    csv.SetDataSource(&ints);
    csv.SetFileName(Path("bad.csv"));
    // "x1" is not an integer, so the import of the ftInteger column fails with EConvertError.
    EXPECT_THROW(csv.InputFile(), EConvertError);
}

} // namespace
} // namespace kdn2
