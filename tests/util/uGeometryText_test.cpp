// Well-Known Binary to Well-Known Text: the example table, byte orders and flags, and data that is cut short,
// nests without end or claims more than it holds.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "util/uGeometryText.h"
#include "support/ErrorOf.h"

namespace kdn2 {
namespace {

// Builds Well-Known Binary in one byte order.
class Wkb {
public:
    // m_bLittle decides the byte order that U32 and D use for every value they write; nothing
    // written earlier is changed when a different order is needed, so each order needs its own
    // builder.
    explicit Wkb(bool little = true) : m_bLittle(little) {}
    // Writes one raw byte with no check, so a test can give a byte-order value that disagrees with
    // the builder, such as 2 in the big-endian case below.
    Wkb& Order(uint8_t b)
    {
        m_Bytes.push_back(b);
        return *this;
    }
    // Byte-order byte of this builder, then the type code.
    Wkb& Head(uint32_t code) { return Order(m_bLittle ? 1 : 0).U32(code); }
    Wkb& U32(uint32_t v)
    {
        // Byte i is taken from the low end when little-endian and from the high end otherwise, so
        // the value 1 becomes 01 00 00 00 or 00 00 00 01.
        for (int i = 0; i < 4; ++i) Put(static_cast<uint8_t>(v >> (m_bLittle ? 8 * i : 8 * (3 - i))));
        return *this;
    }
    Wkb& D(double d)
    {
        uint64_t v;
        // memcpy moves the double's bits into an integer so that shifts can split it into eight
        // bytes, using the same order rule as U32.
        std::memcpy(&v, &d, 8);
        for (int i = 0; i < 8; ++i) Put(static_cast<uint8_t>(v >> (m_bLittle ? 8 * i : 8 * (7 - i))));
        return *this;
    }
    // Writes as many doubles as it is given, so one call covers two, three or four coordinates;
    // how many the reader expects is set by the type code in Head, not by this call.
    Wkb& Pt(std::initializer_list<double> coords)
    {
        for (double c : coords) D(c);
        return *this;
    }
    // Copies the other builder's bytes as they are, used both for whole child geometries that
    // carry their own head and for bare rings that carry none.
    Wkb& Append(const Wkb& other)
    {
        m_Bytes.insert(m_Bytes.end(), other.m_Bytes.begin(), other.m_Bytes.end());
        return *this;
    }
    const std::vector<uint8_t>& Bytes() const { return m_Bytes; }

private:
    void Put(uint8_t b) { m_Bytes.push_back(b); }
    bool m_bLittle;
    std::vector<uint8_t> m_Bytes;
};

// Type code 1 followed by x and y, in the order chosen by little.
Wkb Point(double x, double y, bool little = true) { return Wkb(little).Head(1).Pt({x, y}); }

// With prefix set, the expected text starts with "SRID=n;", and n is 0 when the bytes carry no
// SRID.
std::string Text(const Wkb& w, bool prefix = false) { return WkbToWkt(w.Bytes(), prefix); }

TEST(GeometryText, ExampleTable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Rings have a point count but no byte-order byte or type code, because they are parts of a
    // polygon body and not geometries of their own.
    const Wkb ring1 = Wkb().U32(4).Pt({0, 0}).Pt({4, 0}).Pt({4, 4}).Pt({0, 0});
    const Wkb ring2 = Wkb().U32(4).Pt({1, 1}).Pt({2, 1}).Pt({2, 2}).Pt({1, 1});
    struct Case {
        const char* what;
        Wkb wkb;
        bool prefix;
        const char* text;
    } cases[] = {
        {"2D point", Point(1, 2), false, "POINT(1 2)"},
        {"point with Z", Wkb().Head(1001).Pt({1, 2, 3}), false, "POINT(1 2 3)"},
        {"point with M", Wkb().Head(2001).Pt({1, 2, 3}), false, "POINT M(1 2 3)"},
        {"point with Z and M", Wkb().Head(3001).Pt({1, 2, 3, 4}), false, "POINT ZM(1 2 3 4)"},
        {"empty point", Wkb().Head(1).Pt({nan, nan}), false, "POINT EMPTY"},
        {"polygon with a hole", Wkb().Head(3).U32(2).Append(ring1).Append(ring2), false,
         "POLYGON((0 0,4 0,4 4,0 0),(1 1,2 1,2 2,1 1))"},
        {"multi-point", Wkb().Head(4).U32(2).Append(Point(1, 2)).Append(Point(3, 4)), false, "MULTIPOINT((1 2),(3 4))"},
        {"collection", Wkb().Head(7).U32(2).Append(Point(1, 2)).Append(Wkb().Head(2).U32(2).Pt({0, 0}).Pt({1, 1})),
         false, "GEOMETRYCOLLECTION(POINT(1 2),LINESTRING(0 0,1 1))"},
        {"embedded SRID, prefix asked", Wkb().Head(0x20000001).U32(4326).Pt({1, 2}), true, "SRID=4326;POINT(1 2)"},
        {"no SRID, prefix asked", Point(1, 2), true, "SRID=0;POINT(1 2)"},
    };
    // Streaming c.what names the failing row, since every row goes through the same EXPECT_EQ.
    for (const auto& c : cases) EXPECT_EQ(Text(c.wkb, c.prefix), c.text) << c.what;
}

TEST(GeometryText, ByteOrdersFlagsAndCounts)
{
    struct Case {
        const char* what;
        Wkb wkb;
        const char* text;
    } cases[] = {
        {"big-endian point", Point(1.5, -2, false), "POINT(1.5 -2)"},
        {"byte order 2 reads big-endian", Wkb(false).Order(2).U32(1).Pt({1.5, -2}), "POINT(1.5 -2)"},
        {"PostGIS Z flag", Wkb().Head(0x80000001).Pt({1, 2, 3}), "POINT(1 2 3)"},
        {"PostGIS Z and M flags", Wkb().Head(0xC0000001).Pt({1, 2, 3, 4}), "POINT ZM(1 2 3 4)"},
        {"line string without points", Wkb().Head(2).U32(0), "LINESTRING EMPTY"},
        {"negative count is no items", Wkb().Head(2).U32(0xFFFFFFFF), "LINESTRING EMPTY"},
        {"collection without elements", Wkb().Head(7).U32(0), "GEOMETRYCOLLECTION EMPTY"},
        {"nested SRID consumed and ignored", Wkb().Head(4).U32(1).Append(Wkb().Head(0x20000001).U32(4326).Pt({1, 2})),
         "MULTIPOINT((1 2))"},
        {"unknown type", Wkb().Head(15).Pt({1, 2}), "Unknown geometry"},
        {"unknown type inside a collection", Wkb().Head(7).U32(2).Append(Wkb().Head(17)).Append(Point(1, 2)),
         "GEOMETRYCOLLECTION(Unknown geometry,POINT(1 2))"},
        {"bytes after the geometry ignored", Point(1, 2).Append(Wkb().U32(99)), "POINT(1 2)"},
        {"shortest coordinates", Point(0.1, 1e20), "POINT(0.1 1E20)"},
        {"circular string", Wkb().Head(8).U32(3).Pt({0, 0}).Pt({1, 1}).Pt({1, 0}), "CIRCULARSTRING(0 0,1 1,1 0)"},
        {"compound curve: curved part named, straight part bare",
         Wkb()
             .Head(9)
             .U32(2)
             .Append(Wkb().Head(8).U32(3).Pt({0, 0}).Pt({1, 1}).Pt({1, 0}))
             .Append(Wkb().Head(2).U32(2).Pt({1, 0}).Pt({0, 1})),
         "COMPOUNDCURVE(CIRCULARSTRING(0 0,1 1,1 0),(1 0,0 1))"},
        {"multi-surface: plain polygon bare",
         Wkb().Head(12).U32(1).Append(Wkb().Head(3).U32(1).U32(3).Pt({0, 0}).Pt({1, 0}).Pt({0, 0})),
         "MULTISURFACE(((0 0,1 0,0 0)))"},
    };
    for (const auto& c : cases) EXPECT_EQ(Text(c.wkb), c.text) << c.what;
    // A geometry of unknown type still gets the SRID=0 prefix when a prefix is asked for.
    EXPECT_EQ(Text(Wkb().Head(15), true), "SRID=0;Unknown geometry");
}

TEST(GeometryText, MySqlForm)
{
    // The MySQL form is a four-byte SRID in front of ordinary WKB; here it is 0, written
    // little-endian by the default builder.
    const Wkb point = Wkb().U32(0).Append(Point(1, 2));
    EXPECT_EQ(SridWkbToWkt(point.Bytes(), true, 0), "SRID=0;POINT(1 2)");
    // The leading SRID 4326 differs from the SRID 3857 embedded in the point, so the next check
    // shows which one is printed.
    const Wkb withSrid = Wkb().U32(4326).Append(Wkb().Head(0x20000001).U32(3857).Pt({1, 2}));
    EXPECT_EQ(SridWkbToWkt(withSrid.Bytes(), true, 1), "SRID=4326;POINT(1 2)") << "the leading SRID wins";
    // Axis order 2 prints the point (1, 2) as "2 1", while axis order 1 above leaves it as it is.
    EXPECT_EQ(SridWkbToWkt(withSrid.Bytes(), false, 2), "POINT(2 1)") << "axis order 2 swaps";
    // Three bytes cannot even hold the leading SRID, so the result is empty text rather than an
    // error.
    EXPECT_EQ(SridWkbToWkt(std::vector<uint8_t>{1, 0, 0}, true, 0), "");
}

TEST(GeometryText, UnreadableDataGivesEmptyText)
{
    // Empty input gives empty text even when a prefix is asked for, not "SRID=0;".
    EXPECT_EQ(WkbToWkt({}, true), "");
    // Every cut of a valid collection: nothing readable, nothing crashes.
    const Wkb full = Wkb().Head(7).U32(2).Append(Point(1, 2)).Append(Wkb().Head(2).U32(2).Pt({0, 0}).Pt({1, 1}));
    // n stops one short of the full size, so every proper prefix is tried, starting with the empty
    // one.
    for (size_t n = 0; n < full.Bytes().size(); ++n) {
        const std::vector<uint8_t> cut(full.Bytes().begin(), full.Bytes().begin() + static_cast<long>(n));
        EXPECT_EQ(WkbToWkt(cut, true), "") << "cut at " << n;
    }
    // A count far beyond the data fails at the first read past the end instead of reserving or looping.
    EXPECT_EQ(Text(Wkb().Head(2).U32(0x7FFFFFFF).Pt({1, 2})), "");
    EXPECT_EQ(Text(Wkb().Head(7).U32(0x7FFFFFFF).Append(Point(1, 2))), "");
    EXPECT_EQ(Text(Wkb().Head(3).U32(0x7FFFFFFF)), "");
}

// The text of a point inside n collections.
std::string Nested(int n)
{
    // Nested(2) gives "GEOMETRYCOLLECTION(GEOMETRYCOLLECTION(POINT(1 2)))".
    std::string text = "POINT(1 2)";
    for (int i = 0; i < n; ++i) text = "GEOMETRYCOLLECTION(" + text + ")";
    return text;
}

TEST(GeometryText, DeepNestingGivesEmptyText)
{
    // 100,000 collections each holding the next: refused at the nesting cap, not by exhausting the stack.
    Wkb deep;
    // Each pass writes a five-byte head with type 7 and a count of 1, so the bytes that follow are
    // its only child.
    for (int i = 0; i < 100000; ++i) deep.Head(7).U32(1);
    deep.Append(Point(1, 2));
    EXPECT_EQ(Text(deep, true), "");

    // Nesting up to the cap still reads.
    Wkb allowed;
    // Exactly kMaxWkbNesting collections wrap the point, the most that the expectation below still
    // accepts.
    for (int i = 0; i < kMaxWkbNesting; ++i) allowed.Head(7).U32(1);
    allowed.Append(Point(1, 2));
    const std::string text = Text(allowed);
    EXPECT_EQ(text, Nested(kMaxWkbNesting));
}

// The text the export writes of MySQL's form reads back into the same bytes; other texts are refused by name.
TEST(GeometryText, MySqlFormFromItsText)
{
    // Written exactly as the export writes them: upper-case names, no spaces after commas, an
    // upper-case E in exponents, and inner parentheses around each point of a multi-point.
    const char* texts[] = {
        "SRID=4326;POINT(1 2)",
        "SRID=0;POINT(-0.1 1E300)",
        "SRID=3857;LINESTRING(0 0,1.5 2.25,3 -4)",
        "SRID=0;POLYGON((0 0,10 0,10 10,0 10,0 0),(1 1,2 1,2 2,1 1))",
        "SRID=0;MULTIPOINT((1 2),(3 4))",
        "SRID=0;MULTILINESTRING((0 0,1 1),(2 2,3 3))",
        "SRID=0;MULTIPOLYGON(((0 0,1 0,1 1,0 0)),((5 5,6 5,6 6,5 5)))",
        "SRID=0;GEOMETRYCOLLECTION(POINT(1 2),GEOMETRYCOLLECTION(LINESTRING(0 0,1 1)))",
        "SRID=0;GEOMETRYCOLLECTION EMPTY",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        // Text goes to bytes with WktToSridWkb, then back with a prefix and axis order 0, and must
        // come out unchanged.
        EXPECT_EQ(SridWkbToWkt(WktToSridWkb(text), true, 0), text);
    }
    // Spelling the export does not write reads too.
    EXPECT_EQ(SridWkbToWkt(WktToSridWkb(" point ( 1  2 ) "), true, 0), "SRID=0;POINT(1 2)");
    // The bare-point form of MULTIPOINT is accepted, but it comes back in the parenthesised form.
    EXPECT_EQ(SridWkbToWkt(WktToSridWkb("MULTIPOINT(1 2,3 4)"), true, 0), "SRID=0;MULTIPOINT((1 2),(3 4))");
    EXPECT_EQ(SridWkbToWkt(WktToSridWkb("GEOMETRYCOLLECTION()"), true, 0), "SRID=0;GEOMETRYCOLLECTION EMPTY");
    // Refused inputs include an empty point and Z coordinates, which the two-dimensional reader
    // rejects even though WkbToWkt prints such forms.
    for (const char* bad : {"", "POINT", "POINT(1)", "POINT(1 2", "POINT(1 2) x", "POINT EMPTY", "CIRCLE(1 2)",
                            "SRID=x;POINT(1 2)", "SRID=4326POINT(1 2)", "POINT Z(1 2 3)", "00000000010100"}) {
        SCOPED_TRACE(bad);
        // test::ErrorOf runs the lambda and returns the message of the error that the call raises.
        const std::string message = test::ErrorOf([&] { WktToSridWkb(bad); });
        // The message quotes the input exactly as given, with an empty string shown as ''.
        EXPECT_EQ(message, std::string("'") + bad + "' is not a two-dimensional geometry text.");
    }
}

TEST(GeometryText, RandomBytesNeverCrash)
{
    // A fixed seed makes every run see the same 20,000 inputs, so a crash can be repeated.
    std::mt19937 rng(12345);
    for (int round = 0; round < 20000; ++round) {
        // Lengths run from 0 to 63 bytes.
        std::vector<uint8_t> bytes(rng() % 64);
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
        // Small type numbers and counts make the reader go deep into the bodies.
        if (bytes.size() > 5) {
            // bytes[0] is set to 0 or 1 as the byte order, which puts the type code's low byte at
            // offset 4 for big-endian and offset 1 for little-endian, and values 0 to 13 keep the
            // type mostly known.
            bytes[0] = static_cast<uint8_t>(rng() % 2);
            bytes[bytes[0] ? 1 : 4] = static_cast<uint8_t>(rng() % 14);
        }
        (void)WkbToWkt(bytes, true);
        (void)SridWkbToWkt(bytes, true, 2);
    }
}

} // namespace
} // namespace kdn2
