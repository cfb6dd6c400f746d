// Field values as export text: each type's rule, the mended decimal, date-time and zone cases, binary text both ways.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "util/uFieldText.h"
#include "util/uFloatText.h"
#include "support/DateTimes.h"

namespace kdn2 {
namespace {

// The defaults a case gets with {}: hex for binary, no encoding, no scale padding, zero dates on,
// True/False booleans, and empty formats, which give the "yyyy/mm/dd hh:nn:ss" text seen in the
// cases.
struct Options {
    TBinaryExpressionMode binary = bemHex;
    const TEncoding* encoding = nullptr;
    bool numericScale = false;
    bool zeroDate = true;
    TBooleanStyle boolean = bsTrueFalse;
    std::string dateFormat;
    std::string timeFormat;
};

// For the decimal types the size argument acts as the scale: Def(ftBCD, 10, 2) turns 7 into
// "7.00". The sub argument carries the geometry subtypes.
TFieldDef Def(TFieldType type, int precision = 0, int size = 0, int sub = 0)
{
    TFieldDef d;
    d.FieldName = "c";
    d.DataType = type;
    d.Precision = precision;
    d.Size = size;
    d.SubDataType = sub;
    return d;
}

// Builds a one-row, one-column data set and reads it with true, the whole value rather than the
// 128-byte preview. Every case thus checks both FieldToText and AppendFieldText, and a conversion
// error is thrown from FieldToText before AppendFieldText runs.
std::string Text(const TFieldDef& def, TVariant value, const Options& o = {})
{
    TMemoryDataSet ds({def}, {{std::move(value)}});
    std::string text = FieldToText(ds.Fields(0), true, o.binary, o.encoding, o.numericScale, o.zeroDate, o.boolean,
                                   o.dateFormat, o.timeFormat);
    // Written after other text of a record, a value comes out the same: a point, colon or ".000" before it is no
    // part of it.
    const std::string before = "9.000:";
    std::string out = before;
    AppendFieldText(out, ds.Fields(0), true, o.binary, o.encoding, o.numericScale, o.zeroDate, o.boolean, o.dateFormat,
                    o.timeFormat);
    // EXPECT_EQ rather than ASSERT_EQ, so a mismatch is reported and the case still returns
    // FieldToText's text to be checked against its own expectation.
    EXPECT_EQ(out, before + text);
    return text;
}

using test::Dt;
// The argument counts nanoseconds on top of what Dt set: 123000 added to 644 milliseconds gives
// ".644123".
TDateTimeValue Micro(TDateTimeValue v, int nanoseconds)
{
    v.Nanosecond += nanoseconds;
    return v;
}

// Minutes east of UTC are positive: 540 is written "+09:00", and -330 is written "-05:30".
TDateTimeValue Zoned(TDateTimeValue v, int minutes)
{
    v.HasZone = true;
    v.ZoneMinutes = minutes;
    return v;
}

TEST(FieldText, ValuesOfEachType)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    Options tf;
    tf.boolean = bsTF;
    // The T/F style changes only boolean columns: an integer 1 stays "1". Floats are written with
    // the shortest digits that read back. 1e15 takes an exponent, while 123456789012345 stays
    // plain. A single's 0.1f, widened to a double, still prints "0.1".
    struct Case {
        const char* what;
        TFieldDef def;
        TVariant value;
        Options options;
        const char* text;
    } cases[] = {
        {"NULL", Def(ftInteger), TNull{}, {}, ""},
        {"NULL decimal", Def(ftBCD, 10, 2), TNull{}, {}, ""},
        {"Boolean own text", Def(ftBoolean), true, {}, "True"},
        {"Boolean T/F", Def(ftBoolean), false, tf, "F"},
        {"Boolean T/F other type", Def(ftInteger), int64_t{1}, tf, "1"},
        {"integer", Def(ftLargeint), int64_t{-9007199254740993}, {}, "-9007199254740993"},
        {"string", Def(ftString), std::string("日本語"), {}, "日本語"},
        {"memo", Def(ftMemo), std::string("a\r\nb"), {}, "a\r\nb"},
        {"float shortest", Def(ftFloat), 0.1, {}, "0.1"},
        {"float round trip digits", Def(ftFloat), 1.0 / 3, {}, "0.3333333333333333"},
        {"float 17 digits", Def(ftFloat), 0.1 + 0.2, {}, "0.30000000000000004"},
        {"float large", Def(ftFloat), 1e15, {}, "1E15"},
        {"float integer part of 15 digits", Def(ftFloat), 123456789012345.0, {}, "123456789012345"},
        {"float tiny", Def(ftFloat), 1.5e-7, {}, "1.5E-7"},
        {"float NaN", Def(ftFloat), nan, {}, "NaN"},
        {"float +inf", Def(ftFloat), inf, {}, "Infinity"},
        {"float -inf", Def(ftFloat), -inf, {}, "-Infinity"},
        {"single shortest of the float", Def(ftSingle), static_cast<double>(0.1f), {}, "0.1"},
        {"single large", Def(ftSingle), 12345678.0, {}, "1.2345678E7"},
        {"currency", Def(ftCurrency), 12.5, {}, "12.5"},
        {"bytes hex", Def(ftVarBytes), TBytes{0x4A, 0x00, 0xFF}, {}, "4A00FF"},
    };
    // The << c.what names the failing case, since every case shares one loop.
    for (const auto& c : cases) EXPECT_EQ(Text(c.def, c.value, c.options), c.text) << c.what;
}

// A declared scale pads but never cuts: "7" becomes "7.00", yet "-1.005" keeps its third digit.
// The unconstrained 32,32 column drops trailing zeros ("123.000" gives "123"). A column without a
// scale keeps the delivered fraction but drops leading zeros ("007" gives "7"). Negative zero
// loses its sign.
TEST(FieldText, Decimals)
{
    Options scale;
    scale.numericScale = true;
    // The value is decimal text, passed in as TDecimalText so it takes the decimal path, not the
    // string one.
    struct Case {
        const char* what;
        TFieldDef def;
        const char* value;
        Options options;
        const char* text;
    } cases[] = {
        {"unconstrained 2.5", Def(ftFMTBcd, 32, 32), "2.5000", {}, "2.5"},
        {"unconstrained 3", Def(ftFMTBcd, 32, 32), "3", {}, "3"},
        {"unconstrained 123.000", Def(ftFMTBcd, 32, 32), "123.000", {}, "123"},
        {"unconstrained keeps every digit",
         Def(ftFMTBcd, 32, 32),
         "12345678901234567890.123456789012345678901234",
         {},
         "12345678901234567890.123456789012345678901234"},
        {"scale 2 pads", Def(ftBCD, 10, 2), "7", {}, "7.00"},
        {"scale 2 negative", Def(ftBCD, 10, 2), "-0.5", {}, "-0.50"},
        // A driver may announce a scale the value does not keep to (psqlODBC: NUMERIC(28,6) for any numeric).
        {"digits beyond the scale are kept", Def(ftBCD, 10, 2), "-1.005", {}, "-1.005"},
        {"digits beyond an announced scale", Def(ftFMTBcd, 28, 6), "12.3456789", {}, "12.3456789"},
        {"tiny value beyond an announced scale",
         Def(ftFMTBcd, 28, 6),
         "1E-40",
         {},
         "0.0000000000000000000000000000000000000001"},
        {"delivered zeros beyond the scale are kept", Def(ftBCD, 10, 2), "1.5000", {}, "1.5000"},
        {"scale 0", Def(ftBCD, 10, 0), "42", {}, "42"},
        {"no declared scale keeps the delivered digits", Def(ftFMTBcd), "1.50", {}, "1.50"},
        {"no declared scale, leading zeros dropped", Def(ftFMTBcd), "007", {}, "7"},
        {"precision 32 scale 0 with a fraction", Def(ftFMTBcd, 32, 0), "1.25", {}, "1.25"},
        {"numeric scale, scale 9 already padded", Def(ftBCD, 18, 9), "1.5", scale, "1.500000000"},
        {"NaN passes", Def(ftFMTBcd, 32, 32), "NaN", {}, "NaN"},
        {"negative zero loses its sign", Def(ftBCD, 10, 2), "-0.00", {}, "0.00"},
        {"negative zero without a declared scale", Def(ftFMTBcd), "-0.0", {}, "0.0"},
        {"leading zeros of a negative value dropped", Def(ftBCD, 10, 2), "-000.10", {}, "-0.10"},
        {"no declared scale, many fraction digits", Def(ftFMTBcd), "-1.123456789", {}, "-1.123456789"},
        {"point without fraction digits", Def(ftBCD, 10, 2), "5.", {}, "5.00"},
        {"fraction without integer digits", Def(ftBCD, 10, 2), ".5", {}, "0.50"},
        {"plus sign", Def(ftBCD, 10, 2), "+3", {}, "3.00"},
        {"exponent", Def(ftBCD, 10, 2), "1.5E2", {}, "150.00"},
        {"numeric scale after plain padding", Def(ftBCD, 10, 3), "1.5", scale, "1.500"},
    };
    // "1.5E2" under scale 2 shows exponents expanded before padding: 150 becomes "150.00".
    for (const auto& c : cases) EXPECT_EQ(Text(c.def, TDecimalText{c.value}, c.options), c.text) << c.what;
    // Integers and doubles delivered for a decimal column are padded to its scale just as decimal
    // text is.
    EXPECT_EQ(Text(Def(ftBCD, 10, 2), int64_t{7}), "7.00") << "integer delivered for a decimal";
    EXPECT_EQ(Text(Def(ftBCD, 10, 2), 2.5), "2.50") << "double delivered for a decimal";
}

TEST(FieldText, DecimalConversionErrorIsRaisedNotWritten)
{
    // Each text throws EConvertError rather than being written, including the empty string.
    for (const char* bad : {"abc", "1.2.3", "", "--1", "1e"}) {
        EXPECT_THROW(Text(Def(ftBCD, 10, 2), TDecimalText{bad}), EConvertError) << bad;
    }
    // Bytes are not a value a decimal column converts, so they throw as well.
    EXPECT_THROW(Text(Def(ftBCD, 10, 2), TBytes{1, 2}), EConvertError);
}

// Milliseconds appear only when the value has some, except on ftTimeStampOffset, which always
// writes ".000". Digits below the millisecond are trimmed of trailing zeros but never cut into the
// three millisecond digits: 644 ms plus 100000 ns gives ".6441". A time writes its offset with no
// space before it, while a stamp puts a space before its zone. Years at or below 0 are written as
// 1 minus the year with "BC": 0 gives 1 BC, and -4712 gives 4713 BC. The number 45356.5 shows that
// the fraction of a day-count is the time, half a day being 12:00.
TEST(FieldText, DateTimes)
{
    Options noZero;
    noZero.zeroDate = false;
    Options custom;
    custom.dateFormat = "yyyy-mm-dd";
    custom.timeFormat = "hh:nn";
    struct Case {
        const char* what;
        // A column type rather than a TFieldDef, since every case here uses Def with no precision
        // or size.
        TFieldType type;
        TVariant value;
        Options options;
        const char* text;
    } cases[] = {
        {"date-time", ftDateTime, Dt(2024, 3, 5, 13, 45, 7), {}, "2024/03/05 13:45:07"},
        {"midnight keeps its time", ftDateTime, Dt(2024, 3, 5), {}, "2024/03/05 00:00:00"},
        {"milliseconds", ftTimeStamp, Dt(2024, 3, 5, 1, 2, 3, 120), {}, "2024/03/05 01:02:03.120"},
        {"time", ftTime, Dt(0, 0, 0, 23, 59, 58), {}, "23:59:58"},
        {"time with milliseconds", ftTime, Dt(0, 0, 0, 0, 0, 1, 5), {}, "00:00:01.005"},
        {"date", ftDate, Dt(2024, 12, 31), {}, "2024/12/31"},
        // 1 January of year 1 is a real date (Firebird's first): only the all-zero date is written as zeros.
        {"first date-time", ftDateTime, Dt(1, 1, 1), {}, "0001/01/01 00:00:00"},
        {"database's all-zero date", ftDateTime, Dt(0, 0, 0), {}, "0000-00-00 00:00:00"},
        {"first date", ftDate, Dt(1, 1, 1), {}, "0001/01/01"},
        {"database's all-zero date, date", ftDate, Dt(0, 0, 0), {}, "0000-00-00"},
        {"zero date off", ftDateTime, Dt(1, 1, 1), noZero, "0001/01/01 00:00:00"},
        {"zero date off, date", ftDate, Dt(1, 1, 1), noZero, "0001/01/01"},
        {"date-time number", ftDateTime, 45356.5, {}, "2024/03/05 12:00:00"},
        {"first date number", ftDateTime, -693593.0, {}, "0001/01/01 00:00:00"},
        {"infinity", ftDateTime, 1410065407.0, {}, "Infinity"},
        {"-infinity", ftTimeStamp, 1410065406.0, {}, "-Infinity"},
        {"date infinity", ftDate, 1410065407.0, {}, "infinity"},
        {"date -infinity", ftDate, 1410065406.0, {}, "-infinity"},
        {"text from the database passes", ftDate, std::string("infinity"), {}, "infinity"},
        {"custom formats", ftDateTime, Dt(2024, 3, 5, 13, 45, 7, 9), custom, "2024-03-05 13:45.009"},
        {"stamp with zone",
         ftTimeStampOffset,
         Zoned(Dt(2024, 3, 5, 1, 2, 3), 540),
         {},
         "2024/03/05 01:02:03.000 +09:00"},
        {"negative zone",
         ftTimeStampOffset,
         Zoned(Dt(2024, 3, 5, 1, 2, 3), -330),
         {},
         "2024/03/05 01:02:03.000 -05:30"},
        {"negative zone under an hour",
         ftTimeStampOffset,
         Zoned(Dt(2024, 3, 5), -30),
         {},
         "2024/03/05 00:00:00.000 -00:30"},
        {"zone 0", ftTimeStampOffset, Zoned(Dt(2024, 3, 5), 0), {}, "2024/03/05 00:00:00.000 +00:00"},
        // A time's offset is part of its value (PostgreSQL's time with time zone).
        {"time with its offset", ftTime, Zoned(Dt(0, 0, 0, 23, 59, 59, 500), 840), {}, "23:59:59.500+14:00"},
        {"time with an offset west", ftTime, Zoned(Dt(0, 0, 0, 12, 0, 0), -959), {}, "12:00:00-15:59"},
        {"end of the day", ftTime, Dt(0, 0, 0, 24, 0, 0), {}, "24:00:00"},
        // Years before 1 are counted back and marked, as the database writes them.
        {"1 BC", ftDate, Dt(0, 1, 1), {}, "0001/01/01 BC"},
        {"4713 BC with a time",
         ftDateTime,
         Micro(Dt(-4712, 1, 1, 12, 34, 56, 789), 12000),
         {},
         "4713/01/01 12:34:56.789012 BC"},
        {"BC midnight keeps its time", ftDateTime, Dt(0, 2, 29), {}, "0001/02/29 00:00:00 BC"},
        {"BC in a custom format", ftDateTime, Dt(-99, 3, 5, 13, 45, 7, 9), custom, "0100-03-05 13:45.009 BC"},
        {"year beyond 9999",
         ftDateTime,
         Micro(Dt(294276, 12, 31, 23, 59, 59, 999), 999000),
         {},
         "294276/12/31 23:59:59.999999"},
        // What the database keeps below the millisecond is written, so an export imports back unchanged.
        {"microseconds", ftTimeStamp, Micro(Dt(2024, 3, 5, 1, 2, 3, 644), 123000), {}, "2024/03/05 01:02:03.644123"},
        {"a tenth of a millisecond",
         ftTimeStamp,
         Micro(Dt(2024, 3, 5, 1, 2, 3, 644), 100000),
         {},
         "2024/03/05 01:02:03.6441"},
        {"nanoseconds", ftDateTime, Micro(Dt(2024, 3, 5, 1, 2, 3), 1), {}, "2024/03/05 01:02:03.000000001"},
        {"time under a millisecond", ftTime, Micro(Dt(0, 0, 0, 1, 2, 3), 456000), {}, "01:02:03.000456"},
        {"midnight and a microsecond", ftDateTime, Micro(Dt(2024, 3, 5), 1000), {}, "2024/03/05 00:00:00.000001"},
        {"custom formats", ftDateTime, Micro(Dt(2024, 3, 5, 13, 45, 7, 9), 5000), custom, "2024-03-05 13:45.009005"},
        {"with zone",
         ftTimeStampOffset,
         Zoned(Micro(Dt(2024, 3, 5, 1, 2, 3), 250000), 540),
         {},
         "2024/03/05 01:02:03.00025 +09:00"},
    };
    // The date type writes its infinities in lower case, and the date-time types in capitalised
    // form.
    for (const auto& c : cases) EXPECT_EQ(Text(Def(c.type), c.value, c.options), c.text) << c.what;
}

TEST(FieldText, DateTimeConversionErrorIsRaisedNotWritten)
{
    // Month 13, 30 February and hour 25 throw, although hour 24 with nothing after it is accepted
    // as the end of the day.
    EXPECT_THROW(Text(Def(ftDateTime), Dt(2024, 13, 1)), EConvertError);
    EXPECT_THROW(Text(Def(ftDate), Dt(2024, 2, 30)), EConvertError);
    EXPECT_THROW(Text(Def(ftTime), Dt(0, 0, 0, 25, 0, 0)), EConvertError);
    EXPECT_THROW(Text(Def(ftDateTime), TBytes{1}), EConvertError);
    // A NaN day number throws, where a NaN float column writes "NaN".
    EXPECT_THROW(Text(Def(ftDateTime), std::numeric_limits<double>::quiet_NaN()), EConvertError);
}

TEST(FieldText, DateTimePattern)
{
    // 7:08:09.045 on a Tuesday, so every field shows whether its pattern pads: "h" gives "7", "hh"
    // gives "07".
    const TDateTimeValue v = Dt(2024, 3, 5, 7, 8, 9, 45);
    struct Case {
        const char* pattern;
        const char* text;
    } cases[] = {
        {"yyyy/mm/dd", "2024/03/05"},       {"yy-m-d", "24-3-5"},   {"hh:mm:ss", "07:08:09"},
        {"h:n:s.zzz", "7:8:9.045"},         {"ddd mmm", "Tue Mar"}, {"'mm' mm", "mm 03"},
        {"dddd d mmmm", "Tuesday 5 March"},
    };
    // "mm" after an hour reads as minutes ("hh:mm:ss" gives "07:08:09"), and text in single quotes
    // is copied literally.
    for (const auto& c : cases) EXPECT_EQ(FormatDateTimePattern(c.pattern, v), c.text) << c.pattern;
}

TEST(FieldText, Binary)
{
    const TBytes blob300(300, 0xAB);
    Options none;
    none.binary = bemNone;
    Options b64;
    b64.binary = bemBase64;
    Options enc;
    enc.binary = bemEncodingString;
    Options utf8 = enc;
    utf8.encoding = TUTF8NEncoding::GetEncoding();
    // Hex writes two characters per byte: 300 bytes give 600.
    EXPECT_EQ(Text(Def(ftBlob), blob300).size(), 600u);
    EXPECT_EQ(Text(Def(ftBlob), blob300, none), "(Blob)");
    // The encoding-string mode with no encoding writes nothing, rather than raw bytes.
    EXPECT_EQ(Text(Def(ftBlob), blob300, enc), "") << "no encoding given";
    EXPECT_EQ(Text(Def(ftBlob), TBytes{0xE6, 0x97, 0xA5}, utf8), "日");
    EXPECT_EQ(Text(Def(ftBlob), TBytes{0, 1, 2}, b64), "AAEC");
    // 100 bytes come out as one base64 line, with no line breaks inserted.
    EXPECT_EQ(Text(Def(ftBlob), TBytes(100, 0xFF), b64).find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(Text(Def(ftFmtMemo), std::string("AB")), "4142") << "formatted memo goes the binary way";

    // The preview (not whole blobs) stops after 128 bytes.
    TMemoryDataSet ds({Def(ftBlob)}, {{blob300}});
    // false asks for the preview: only the first 128 of the 300 bytes, followed by " ...".
    const std::string preview = FieldToText(ds.Fields(0), false, bemHex, nullptr, false, true, bsTrueFalse, "", "");
    EXPECT_EQ(preview, BlobToText(TBytes(128, 0xAB), bemHex) + " ...");
}

TEST(FieldText, BlobAndTextConversions)
{
    EXPECT_TRUE(IsBinaryFieldType(ftBlob));
    EXPECT_TRUE(IsBinaryFieldType(ftVarBytes));
    EXPECT_FALSE(IsBinaryFieldType(ftMemo));
    // Large character types such as ftOraClob are text, not binary.
    EXPECT_FALSE(IsBinaryFieldType(ftOraClob));
    EXPECT_EQ(BlobToText(TBytes{0x0A, 0xFF}, bemHex), "0AFF");
    EXPECT_EQ(BlobToText(TBytes{1}, bemNone), "(Blob)");
    EXPECT_EQ(BlobToText(TBytes{1}, bemEncodingString), "");
    EXPECT_EQ(BlobToText(TBytes{'a', 'b', 'c', 'd'}, bemBase64), "YWJjZA==");

    struct Case {
        const char* text;
        bool base64First;
        TBytes bytes;
    } cases[] = {
        {"HEX:4a4B", false, {0x4A, 0x4B}},
        {"hex,0102", false, {1, 2}},
        {"data:image/png;base64,AAEC", false, {0, 1, 2}},
        {"BASE64:YWJj", false, {'a', 'b', 'c'}},
        {"base64,YWJjZA==", false, {'a', 'b', 'c', 'd'}},
        {"0x41", false, {0x04}},
        {"abc", false, {0xAB}},
        {"YWJj", true, {'a', 'b', 'c'}},
        {"4A-4", true, {0x4A}},
    };
    // A prefix such as "HEX:", "base64," or a data URL picks the decoding, in either case of
    // letters. Without one, base64First decides which reading comes first, as "YWJj" shows.
    for (const auto& c : cases) EXPECT_EQ(TextToBlob(c.text, c.base64First), c.bytes) << c.text;
    // A data URL whose payload does not decode throws, rather than giving empty bytes.
    EXPECT_THROW(TextToBlob("data:,@@@", false), EConvertError);
}

TEST(FieldText, GeometryColumns)
{
    // POINT(1 2) as little-endian WKB.
    const TBytes point = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0x40};
    // The same point as hex text, which a geography memo column must also turn back into WKT.
    const std::string hex = BlobToText(point, bemHex);
    // MySQL stores a four-byte prefix before the same WKB, written out as "SRID=4326".
    TBytes mysql = {0xE6, 0x10, 0, 0};
    mysql.insert(mysql.end(), point.begin(), point.end());
    struct Case {
        const char* what;
        TFieldDef def;
        TVariant value;
        const char* text;
    } cases[] = {
        {"PostGIS bytes", Def(ftBlob, 0, 0, kSubTypePgGeometry), point, "SRID=0;POINT(1 2)"},
        {"PostGIS hex text", Def(ftMemo, 0, 0, kSubTypePgGeography), hex, "SRID=0;POINT(1 2)"},
        {"PostGIS text already WKT", Def(ftString, 0, 0, kSubTypePgGeometry), std::string("POINT(1 2)"), "POINT(1 2)"},
        {"PostGIS SRID text", Def(ftString, 0, 0, kSubTypePgGeometry), std::string("SRID=4326;POINT(1 2)"),
         "SRID=4326;POINT(1 2)"},
        {"MySQL", Def(ftBlob, 0, 0, kSubTypeMySqlGeometry), mysql, "SRID=4326;POINT(1 2)"},
        {"unreadable", Def(ftBlob, 0, 0, kSubTypePgGeometry), TBytes{1, 1}, ""},
    };
    // Bytes that do not read as geometry give "" rather than a conversion error.
    for (const auto& c : cases) EXPECT_EQ(Text(c.def, c.value), c.text) << c.what;

    TMemoryDataSet other({Def(ftBlob), Def(ftString)}, {{point, std::string("x")}});
    // A blob with no geometry subtype is still read as WKB here, while a plain string column
    // passes through unchanged.
    EXPECT_EQ(GeometryFieldToText(other.Fields(0), 0), "SRID=0;POINT(1 2)");
    EXPECT_EQ(GeometryFieldToText(other.Fields(1), 0), "x");
    TMemoryDataSet my({Def(ftBlob, 0, 0, kSubTypeMySqlGeometry)}, {{mysql}});
    // An axis argument of 2 writes the coordinates swapped, POINT(2 1), where 0 keeps them as
    // stored.
    EXPECT_EQ(GeometryFieldToText(my.Fields(0), 2), "SRID=4326;POINT(2 1)");
}

TEST(FieldText, FloatTextReadsBack)
{
    // Each value, from the smallest subnormal to the largest double, must read back through strtod
    // to exactly the same double at 15 requested digits.
    for (double d : {0.1, 1.0 / 3, 2.0 / 3e-300, 123456.789e10, 5e-324, 1.7976931348623157e308, -0.000012345}) {
        const std::string s = FloatToText(d, 15);
        EXPECT_EQ(std::strtod(s.c_str(), nullptr), d) << s;
    }
    EXPECT_EQ(FloatToText(0.00001, 15), "0.00001");
    // Plain notation stops below 1E-5: 0.00001 stays plain, and 0.000001 takes an exponent.
    EXPECT_EQ(FloatToText(0.000001, 15), "1E-6");
    // Negative zero keeps its sign, so that it reads back as itself.
    EXPECT_EQ(FloatToText(-0.0, 15), "-0");
    EXPECT_EQ(FloatToText(100, 15), "100");
}

} // namespace
} // namespace kdn2
