// Entry functions of the fuzz targets: hostile bytes into each parser, with the invariants its callers rely on.
#include "FuzzTargets.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "base/uConvert.h"
#include "base/uSysUtils.h"
#include "connection/uKdExParams.h"
#include "dialects/uDBVendorOp_MySQL.h"
#include "dialects/uDBVendorOp_Oracle.h"
#include "dialects/uDBVendorOp_PostgreSQL.h"
#include "dialects/uDBVendorOp_SQLServer.h"
#include "er/uER.h"
#include "er_render/uERCreateDDL.h"
#include "platform/uImageDecoders.h"
#include "script/CsvIo.h"
#include "util/uFieldText.h"
#include "util/uGeometryText.h"
#include "script/uScriptDialect.h"
#include "script/uSqlExecSupport.h"
#include "script/uStreamReader.h"
#include "script/ufmParam.h"
#include "sqltext/uSqlFormat.h"
#include "sqltext/uSqlSupport.h"

namespace kdn2::fuzz {
namespace {

// A broken invariant: says which and aborts, so libFuzzer keeps the input and the replay test dies loudly.
[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

void Check(bool ok, const char* what)
{
    if (!ok) Fail(what);
}

// The input split into option bytes (missing ones read as 0) and the text that follows them.
struct TInput {
    TInput(const uint8_t* data, size_t size, size_t optionBytes)
    {
        const size_t n = size < optionBytes ? size : optionBytes;
        for (size_t i = 0; i < n; ++i) Options.push_back(data[i]);
        Options.resize(optionBytes, 0);
        Text.assign(reinterpret_cast<const char*>(data) + n, size - n);
    }
    std::vector<uint8_t> Options;
    std::string Text;
};

// The end position a skip routine may report: one past the text, or two after an unclosed text ending in "\".
void CheckSkip(std::string_view s, TTextPos from, TTextPos to, const char* what)
{
    Check(to >= from, what);
    Check(to <= TextLength(s) + 2, what);
}

} // namespace

void FuzzSqlToken(const uint8_t* data, size_t size)
{
    const TInput in(data, size, 1);
    const std::string_view s = in.Text;
    const bool stopAtNonAscii = in.Options[0] & 1;
    const bool backSlash = in.Options[0] & 2;
    const TTextPos len = TextLength(s);
    TTextPos pos = 1;
    while (pos <= len) {
        const std::string_view token = GetSqlToken(s, pos, stopAtNonAscii, backSlash);
        Check(!token.empty(), "GetSqlToken returned nothing inside the text");
        Check(token.data() == s.data() + (pos - 1), "GetSqlToken token does not start at pos");
        Check(token.size() <= static_cast<size_t>(len - pos + 1), "GetSqlToken token runs past the text");

        CheckSkip(s, pos, SkipBlanks(s, pos, true), "SkipBlanks");
        CheckSkip(s, pos, SkipBlanks(s, pos, false), "SkipBlanks");
        CheckSkip(s, pos, SkipBlanksAndComments(s, pos), "SkipBlanksAndComments");
        const char c = CharAt(s, pos);
        if (c == '-' && CharAt(s, pos + 1) == '-') CheckSkip(s, pos, SkipLineComment(s, pos), "SkipLineComment");
        if (c == '/' && CharAt(s, pos + 1) == '*') CheckSkip(s, pos, SkipBlockComment(s, pos), "SkipBlockComment");
        if (c == '\'' || c == '"' || c == '`' || c == '[')
            CheckSkip(s, pos, SkipQuotedText(s, pos, backSlash), "SkipQuotedText");
        if (c == '(' || c == '[' || c == '{' || c == '"' || c == '\'' || c == '`') {
            CheckSkip(s, pos, FindClosingBracket(s, pos, in.Options[0] & 4, in.Options[0] & 8, backSlash, false),
                      "FindClosingBracket");
            try {
                FindClosingBracket(s, pos, in.Options[0] & 4, in.Options[0] & 8, backSlash, true);
            } catch (const Exception&) {
            }
        }
        pos += static_cast<TTextPos>(token.size());
    }
    Check(GetSqlToken(s, len + 1, stopAtNonAscii, backSlash).empty(), "GetSqlToken past the end");
    Check(Utf16Position(s, len + 1) == Utf16Length(s) + 1, "Utf16Position at the end");
    DefaultWidthSupport().Width(s);
    IsIdentifierText(s);
    DoubleSingleQuotes(s);
}

void FuzzFormatSqlOneLine(const uint8_t* data, size_t size)
{
    const TInput in(data, size, 2);
    const uint8_t a = in.Options[0], b = in.Options[1];
    const std::string_view s = in.Text;
    FormatSqlOneLine(s, 1, TextLength(s), static_cast<TSqlFormatCase>(a % 3), static_cast<TSqlFormatCase>((a / 3) % 3),
                     (a / 9) % 4, a & 0x40, a & 0x80, b % 3, (b / 3) % 3);
    // A stretch inside the text, as the formatter takes the selection of an editor.
    if (s.size() > 2) {
        const TTextPos start = 1 + static_cast<TTextPos>(b % s.size());
        FormatSqlOneLine(s, start, TextLength(s) - 1, sfcUpperCase, sfcLowerCase, sfqNone, false, false, 0, 0);
    }
}

void FuzzFormatSql(const uint8_t* data, size_t size)
{
    const TInput in(data, size, 2);
    const uint8_t a = in.Options[0], b = in.Options[1];
    TSqlFormatOptions o;
    switch (a % 4) {
    case 0: // the /FORMATSQL defaults
        break;
    case 1: // narrow lines, everything moved and aligned
        o.LineFeedPos = 1 + b % 40;
        o.ParenthesesLineFeedPos = b % 20;
        o.KeywordCaseOption = sfcUpperCase;
        o.IdentifierCaseOption = sfcLowerCase;
        o.CommaPosition = scpAfter;
        o.AndOrPosition = scpAfter;
        o.ChangeCommaComment = true;
        o.AlignColumn = true;
        o.LineCommentPos = -1;
        o.QuoteOption = sfqDoubleQuote;
        o.JoinOnLineEnd = true;
        break;
    case 2: // tabs, double indent, glued comments, backslash escapes
        o.IndentType = true;
        o.DoubleIndent = true;
        o.CommentAfterNoSpace = true;
        o.BackSlashEscape = true;
        o.BlockCommentIndependentLine = false;
        o.IndependentSemicolon = true;
        o.QuoteOption = sfqBracket;
        o.LineCommentPos = b % 80;
        break;
    default: // extreme widths from the input
        o.LineFeedPos = b;
        o.ParenthesesLineFeedPos = 255 - b;
        o.IndentWidth = b % 9;
        o.AlignColumn = b & 1;
        o.ChangeCommaComment = b & 2;
        o.QuoteOption = sfqBackQuote;
        o.KeywordCaseOption = sfcLowerCase;
        break;
    }
    FormatSql(in.Text, (a / 4) % 8, o);
}

void FuzzSplitSqlStatements(const uint8_t* data, size_t size)
{
    const TInput in(data, size, 3);
    const uint8_t a = in.Options[0], b = in.Options[1];
    const std::string_view s = in.Text;
    // The rules of the generic dialect and of each dialect with rules of its own.
    static TDBVendorOp_Oracle oracle;
    static TDBVendorOp_SQLServer sqlServer;
    static TDBVendorOp_PostgreSQL postgreSql;
    static TDBVendorOp_MySQL mySql(false);
    TDBVendorOp* const dialects[] = {nullptr, &oracle, &sqlServer, &postgreSql, &mySql};
    TScriptDialect dialect = ScriptDialectOf(dialects[a % 5]);
    dialect.BackSlashEscape = (a / 5) & 1;
    dialect.MongoDB = (a / 5) & 2;
    const auto separator = static_cast<TMultiSqlSeparator>(b % 3);
    const auto runOption = static_cast<TSqlRunOption>((b / 3) % 4);
    const auto runMode = static_cast<TQueryRunMode>((b / 12) % 6);
    const TTextPos caret = s.empty() ? 1 : 1 + static_cast<TTextPos>(in.Options[2] * 131 % (s.size() + 1));
    std::vector<TSqlData> list;
    try {
        SplitSqlStatements(s, list, dialect, 1, TextLength(s), caret, runMode, runOption, separator);
    } catch (const Exception&) {
        Check(dialect.MongoDB, "SplitSqlStatements raised for a SQL dialect");
    }
    for (const TSqlData& d : list) {
        Check(d.StartPos() >= 0 && d.Length() >= 0, "statement has a negative start or length");
        Check(d.StartPos() + d.Length() <= TextLength(s), "statement runs past the script");
    }
    EscapeColonDigits(s, nullptr, dialect.BackSlashEscape);
    EscapeColonDigits(s, nullptr, dialect.ParamReading());
    RemoveTrailingSlashLine(s);

    // /RUNSQL cuts the script while it reads it: wherever its pieces end, the statements are those of the whole.
    if (dialect.MongoDB) return;
    list.clear();
    SplitSqlStatements(s, list, dialect, 1, TextLength(s), 1, rmNormalRun, roAll, separator);
    const size_t feed = 1 + in.Options[2] % 13;
    size_t at = 0;
    TScriptStatementReader reader(
        [&](std::string& piece) {
            if (at >= s.size()) return false;
            piece.append(s.substr(at, feed));
            at += feed;
            return true;
        },
        dialect, separator, 1 + in.Options[2] / 13);
    TSqlData item;
    TScriptPlace place;
    size_t n = 0;
    TScriptPlace walked;
    TTextPos walkedTo = 0;
    while (reader.Next(item, place)) {
        Check(n < list.size(), "the reader gives more statements than the whole script holds");
        const TSqlData& whole = list[n++];
        Check(item.Sql() == whole.Sql() && item.Statement() == whole.Statement() && item.SqlType() == whole.SqlType() &&
                  item.StartPos() == whole.StartPos() && item.Length() == whole.Length() &&
                  item.Directives() == whole.Directives(),
              "the reader cut a statement otherwise than the whole script");
        walked.Advance(s.substr(static_cast<size_t>(walkedTo), static_cast<size_t>(item.StartPos() - walkedTo)));
        walkedTo = item.StartPos();
        Check(place.Line == walked.Line && place.Column == walked.Column, "a statement's line or column is wrong");
    }
    Check(n == list.size(), "the reader lost statements of the whole script");
}

void FuzzApplyParam(const uint8_t* data, size_t size)
{
    const TInput in(data, size, 1);
    const uint8_t a = in.Options[0];
    const size_t nul = in.Text.find('\0');
    const std::string value = nul == std::string::npos ? std::string() : in.Text.substr(0, nul);
    const std::string source = nul == std::string::npos ? in.Text : in.Text.substr(nul + 1);
    TfrmParam params;
    params.SetParameter("id", "5", false, ftInteger);
    params.SetParameter("name", "x", false, ftString);
    params.SetParameter("n", "", true, ftString);
    // One of the eleven types of the parameter table for the value taken from the input.
    params.SetParameter("v", value, (a & 0x80) != 0, static_cast<TFieldType>(1 + (a % 11)));
    std::string sql = source;
    TSourcePositionMap map;
    TKdExParameters list;
    // The bits below 0x10 choose a database's reading of quoted texts and comments over the two plain switches.
    TSqlReading reading;
    reading.BackslashEscapes = a & 0x10;
    reading.DollarQuotes = a & 0x20;
    reading.EscapeStrings = a & 0x01;
    reading.HashComments = a & 0x02;
    reading.ExecutableComments = a & 0x04;
    reading.NestedComments = a & 0x08;
    try {
        params.ApplyParam(sql, list, reading, &map);
    } catch (const Exception&) {
        Check(sql == source, "ApplyParam changed the statement it raised for");
        return;
    }
    Check(map.size() == sql.size() + 1, "ApplyParam position map size");
    for (size_t k = 1; k < map.size(); ++k)
        Check(map[k] >= 1 && map[k] <= TextLength(source), "ApplyParam maps a byte outside the statement");
    params.IncludeParam(source, a & 0x10);
}

void FuzzCsvReadRecord(const uint8_t* data, size_t size)
{
    const TInput in(data, size, 2);
    const uint8_t a = in.Options[0], b = in.Options[1];
    // The reader takes a file name; an anonymous memory file keeps the disk out of the loop.
    const int fd = memfd_create("kdn2fuzz", MFD_CLOEXEC);
    Check(fd >= 0, "memfd_create");
    struct TCloser {
        int fd;
        ~TCloser() { close(fd); }
    } closer{fd};
    for (size_t done = 0; done < in.Text.size();) {
        const ssize_t n = write(fd, in.Text.data() + done, in.Text.size() - done);
        Check(n > 0, "write to memfd");
        done += static_cast<size_t>(n);
    }
    TCsvIo csv;
    csv.SetFieldSeparater(static_cast<TFieldSeparater>(a % 3));
    csv.SetQuotateMark(static_cast<TQuotateMark>((a / 3) % 3));
    if (a & 0x10) csv.SetNullString("NULL");
    const TEncoding* encoding = nullptr;
    switch ((a >> 5) % 4) {
    case 1: encoding = GetEncodingByName("Shift_JIS"); break;
    case 2: encoding = GetEncodingByName("EUC-JP"); break;
    case 3: encoding = GetEncodingByName("UTF-16"); break;
    default: break;
    }
    // Small blocks put block boundaries inside quotes, line breaks and characters.
    // A small record limit lets the fuzzer reach the refusal of endless records too.
    if (b & 0x80) csv.SetMaxRecordBytes(64);
    TCsvRecord record;
    size_t records = 0;
    try {
        // The reader checks the whole input as it opens it, so a bad byte anywhere is refused here.
        TStreamReader reader("/proc/self/fd/" + std::to_string(fd), encoding, encoding == nullptr, 16 + (b & 0x7F));
        while (!reader.EndOfStream()) {
            csv.ReadRecord(reader, record);
            Check(!record.empty(), "ReadRecord returned no field");
            Check(++records <= in.Text.size() + 1, "ReadRecord does not advance");
        }
    } catch (const ECsvRecordError&) {
        // An unclosed quote or an overlong record: the import's row error.
    } catch (const Exception& e) {
        // Bytes the encoding cannot read: the reader's own message, nothing else.
        Check(std::strstr(e.what(), " is not valid ") != nullptr, "unexpected reader error");
    }
}

void FuzzTextToBlob(const uint8_t* data, size_t size)
{
    const std::string_view s(reinterpret_cast<const char*>(data), size);
    for (bool base64First : {false, true}) {
        try {
            const TBytes bytes = TextToBlob(s, base64First);
            Check(bytes.size() <= s.size(), "TextToBlob made more bytes than its text");
        } catch (const EConvertError&) {
        }
    }
}

void FuzzWkbToWkt(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    WkbToWkt(bytes, false);
    WkbToWkt(bytes, true);
    SridWkbToWkt(bytes, true, 0);
    SridWkbToWkt(bytes, false, 2);
}

void FuzzErOpenDocument(const uint8_t* data, size_t size)
{
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
    TERDocument doc;
    try {
        doc.OpenDocument(stream, "fuzz.er");
    } catch (const Exception&) {
        return;
    }
    TStringList saved;
    doc.SaveDocument(saved, smComplate);
    // /ERDDL writes the DDL of whatever a file held, for the database the file names.
    TERCreateDDL writer;
    writer.SetDocument(&doc);
    try {
        writer.CreateDDL();
    } catch (const Exception&) {
    }
}

void FuzzErRoundTrip(const uint8_t* data, size_t size)
{
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
    TERDocument doc;
    try {
        doc.OpenDocument(stream, "fuzz.er");
    } catch (const Exception&) {
        return;
    }
    TStringList first;
    doc.SaveDocument(first, smComplate);
    // Whatever was read and saved once must load again and save the very same lines.
    TERDocument copy;
    try {
        copy.OpenDocument(first, "fuzz.er");
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        Fail("a saved ER file does not load");
    }
    TStringList second;
    copy.SaveDocument(second, smComplate);
    if (second != first) {
        // The first saved lines from the first difference on, and the second ones, for the report.
        size_t i = 0;
        while (i < first.size() && i < second.size() && first[i] == second[i]) ++i;
        for (const TStringList* lines : {&first, &second}) {
            std::fprintf(stderr, "%s save from line %zu:\n", lines == &first ? "first" : "second", i + 1);
            for (size_t k = i; k < lines->size() && k < i + 12; ++k)
                std::fprintf(stderr, "  %s\n", (*lines)[k].c_str());
        }
        Fail("save, load and save of an ER file changed it");
    }
}

void FuzzDecodeImage(const uint8_t* data, size_t size)
{
    const std::unique_ptr<TDrawImage> image = DecodeImage(std::string(reinterpret_cast<const char*>(data), size));
    if (!image) return;
    Check(image->Width > 0 && image->Height > 0, "DecodeImage gave a picture without pixels");
    Check(image->Width <= kMaxPictureSide && image->Height <= kMaxPictureSide, "DecodeImage passed the side limit");
    Check(static_cast<long long>(image->Width) * image->Height <= kMaxPicturePixels,
          "DecodeImage passed the pixel limit");
    Check(image->Pixels.size() == static_cast<size_t>(image->Width) * static_cast<size_t>(image->Height),
          "DecodeImage pixels do not fill the picture");
}

const std::vector<TFuzzTarget>& FuzzTargets()
{
    static const std::vector<TFuzzTarget> targets = {
        {"sql_token", FuzzSqlToken},       {"format_one_line", FuzzFormatSqlOneLine},
        {"format_sql", FuzzFormatSql},     {"split_sql", FuzzSplitSqlStatements},
        {"apply_param", FuzzApplyParam},   {"csv_read", FuzzCsvReadRecord},
        {"text_to_blob", FuzzTextToBlob},  {"wkb_to_wkt", FuzzWkbToWkt},
        {"er_open", FuzzErOpenDocument},   {"er_roundtrip", FuzzErRoundTrip},
        {"image_decode", FuzzDecodeImage},
    };
    return targets;
}

} // namespace kdn2::fuzz
