// Spatial values as text: Well-Known Binary to Well-Known Text.
#include "util/uGeometryText.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/uSysUtils.h"
#include "util/uFloatText.h"

namespace kdn2 {

namespace {

// Raised for data that ends early or nests too deep; the public functions turn it into empty text.
class EGeometryParse : public Exception {
public:
    EGeometryParse() : Exception("Geometry parse error.") {}
};

constexpr uint32_t kFlagZ = 0x80000000u;
constexpr uint32_t kFlagM = 0x40000000u;
constexpr uint32_t kFlagSrid = 0x20000000u;

// Coordinates print in the general format with 15 significant digits' notation rule, as every float of an export.
void AppendCoordinate(std::string& out, double v) { out += FloatToText(v, 15); }

void Need(std::span<const uint8_t> bytes, size_t nPos, size_t n)
{
    if (nPos > bytes.size() || bytes.size() - nPos < n) throw EGeometryParse();
}

uint8_t ReadByte(std::span<const uint8_t> bytes, size_t& nPos)
{
    Need(bytes, nPos, 1);
    return bytes[nPos++];
}

uint64_t ReadRaw(std::span<const uint8_t> bytes, size_t& nPos, size_t n, bool bLittleEndian)
{
    Need(bytes, nPos, n);
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = bytes[nPos + (bLittleEndian ? n - 1 - i : i)];
        v = (v << 8) | b;
    }
    nPos += n;
    return v;
}

// One coordinate position: X Y [Z] [M], X and Y exchanged when bSwap.
void AppendPosition(std::string& out, std::span<const uint8_t> bytes, size_t& nPos, int nDims, bool bLittle, bool bSwap)
{
    double c[4];
    for (int i = 0; i < nDims; ++i) c[i] = ReadWkbDouble(bytes, nPos, bLittle);
    if (bSwap) std::swap(c[0], c[1]);
    for (int i = 0; i < nDims; ++i) {
        if (i > 0) out += ' ';
        AppendCoordinate(out, c[i]);
    }
}

// A count, then that many positions separated by ",". Nothing is reserved from the count: data that claims more
// than it holds fails at the first read past its end.
void AppendPositionList(std::string& out, std::span<const uint8_t> bytes, size_t& nPos, int nDims, bool bLittle,
                        bool bSwap)
{
    const int32_t count = ReadWkbInt32(bytes, nPos, bLittle);
    for (int32_t i = 0; i < count; ++i) {
        if (i > 0) out += ',';
        AppendPosition(out, bytes, nPos, nDims, bLittle, bSwap);
    }
}

const char* TypeName(unsigned type)
{
    static const char* const names[] = {nullptr,          "POINT",           "LINESTRING",   "POLYGON",
                                        "MULTIPOINT",     "MULTILINESTRING", "MULTIPOLYGON", "GEOMETRYCOLLECTION",
                                        "CIRCULARSTRING", "COMPOUNDCURVE",   "CURVEPOLYGON", "MULTICURVE",
                                        "MULTISURFACE"};
    return type >= 1 && type <= 12 ? names[type] : nullptr;
}

// Type number of the element that starts at nPos, without consuming it; 0 when it cannot be read.
unsigned PeekType(std::span<const uint8_t> bytes, size_t nPos)
{
    if (nPos > bytes.size() || bytes.size() - nPos < 5) return 0;
    const bool little = bytes[nPos] == 1;
    size_t p = nPos + 1;
    const auto code = static_cast<uint32_t>(ReadRaw(bytes, p, 4, little));
    return static_cast<uint8_t>((code & 0xFFFF) % 1000);
}

} // namespace

int32_t ReadWkbInt32(std::span<const uint8_t> bytes, size_t& nPos, bool bLittleEndian)
{
    return static_cast<int32_t>(static_cast<uint32_t>(ReadRaw(bytes, nPos, 4, bLittleEndian)));
}

double ReadWkbDouble(std::span<const uint8_t> bytes, size_t& nPos, bool bLittleEndian)
{
    const uint64_t raw = ReadRaw(bytes, nPos, 8, bLittleEndian);
    double v;
    std::memcpy(&v, &raw, sizeof v);
    return v;
}

std::string ReadWkbGeometry(std::span<const uint8_t> bytes, size_t& nPos, bool bWithTypeName, int32_t& nSrid,
                            bool bSwap, int nDepth)
{
    if (nDepth > kMaxWkbNesting) throw EGeometryParse();
    const bool little = ReadByte(bytes, nPos) == 1;
    const auto code = static_cast<uint32_t>(ReadWkbInt32(bytes, nPos, little));
    const unsigned low = code & 0xFFFF;
    const auto type = static_cast<uint8_t>(low % 1000);
    const unsigned iso = low / 1000;
    const bool hasZ = (code & kFlagZ) != 0 || iso == 1 || iso == 3;
    const bool hasM = (code & kFlagM) != 0 || iso == 2 || iso == 3;
    const int dims = 2 + (hasZ ? 1 : 0) + (hasM ? 1 : 0);
    nSrid = (code & kFlagSrid) != 0 ? ReadWkbInt32(bytes, nPos, little) : 0;

    const char* name = TypeName(type);
    if (!name) return "Unknown geometry";

    std::string body;
    int32_t nestedSrid = 0;
    // Elements that are complete geometries of their own; their SRIDs are read and dropped.
    auto elements = [&](bool bElementNames, auto nameOf) {
        const int32_t count = ReadWkbInt32(bytes, nPos, little);
        for (int32_t i = 0; i < count; ++i) {
            if (i > 0) body += ',';
            const bool named = bElementNames && nameOf(PeekType(bytes, nPos));
            body += ReadWkbGeometry(bytes, nPos, named, nestedSrid, bSwap, nDepth + 1);
        }
    };
    switch (type) {
    case 1: AppendPosition(body, bytes, nPos, dims, little, bSwap); break;
    case 2:
    case 8: AppendPositionList(body, bytes, nPos, dims, little, bSwap); break;
    case 3: {
        const int32_t rings = ReadWkbInt32(bytes, nPos, little);
        for (int32_t i = 0; i < rings; ++i) {
            if (i > 0) body += ',';
            body += '(';
            AppendPositionList(body, bytes, nPos, dims, little, bSwap);
            body += ')';
        }
        break;
    }
    case 4:
    case 5:
    case 6: elements(false, [](unsigned) { return false; }); break;
    case 7: elements(true, [](unsigned) { return true; }); break;
    // Curve collections as PostGIS writes them: plain line strings (and plain polygons of a multi-surface)
    // go bare, curved elements carry their type name.
    case 9:
    case 10:
    case 11: elements(true, [](unsigned t) { return t != 2; }); break;
    case 12: elements(true, [](unsigned t) { return t != 3; }); break;
    }

    std::string out;
    if (bWithTypeName) {
        out = name;
        if (hasZ && hasM)
            out += " ZM";
        else if (hasM)
            out += " M";
    }
    // PostGIS writes an empty point as not-a-number coordinates. An empty list is EMPTY too: "()" reads back as no
    // geometry at all.
    if (body.empty() || (body.size() >= 3 && SameText(std::string_view(body).substr(0, 3), "NaN"))) {
        out += " EMPTY";
    } else {
        out += '(';
        out += body;
        out += ')';
    }
    return out;
}

std::string WkbToWkt(std::span<const uint8_t> bytes, bool bSridPrefix)
{
    try {
        size_t pos = 0;
        int32_t srid = 0;
        std::string text = ReadWkbGeometry(bytes, pos, true, srid, false);
        if (!bSridPrefix) return text;
        return "SRID=" + std::to_string(srid) + ";" + text;
    } catch (const EGeometryParse&) {
        // Bytes that are no geometry (cut short, an unknown type, nested too deep): the empty text callers are
        // promised for data that cannot be read, so that one bad value does not end a listing.
        return {};
    }
}

std::string SridWkbToWkt(std::span<const uint8_t> bytes, bool bSridPrefix, int nAxisOrder)
{
    try {
        size_t pos = 0;
        const int32_t srid = ReadWkbInt32(bytes, pos, true);
        int32_t embedded = 0;
        std::string text = ReadWkbGeometry(bytes, pos, true, embedded, nAxisOrder != 0 && nAxisOrder != 1);
        if (!bSridPrefix) return text;
        return "SRID=" + std::to_string(srid) + ";" + text;
    } catch (const EGeometryParse&) {
        // Bytes that are no geometry (cut short, an unknown type, nested too deep): the empty text callers are
        // promised for data that cannot be read, so that one bad value does not end a listing.
        return {};
    }
}

namespace {

// Reads Well-Known Text one token at a time and writes its little-endian WKB.
class TWktReader {
public:
    // Reads text; a failure names whole, the text with its "SRID=" prefix.
    TWktReader(std::string_view text, std::string_view whole) : m_Text(text), m_Whole(whole) {}

    void Geometry(std::vector<uint8_t>& out, int nDepth)
    {
        if (nDepth > kMaxWkbNesting) Fail();
        std::string name;
        SkipBlanks();
        while (m_nPos < m_Text.size() && std::isalpha(static_cast<unsigned char>(m_Text[m_nPos])))
            name += static_cast<char>(std::toupper(static_cast<unsigned char>(m_Text[m_nPos++])));
        static const char* const names[] = {"POINT",           "LINESTRING",   "POLYGON",           "MULTIPOINT",
                                            "MULTILINESTRING", "MULTIPOLYGON", "GEOMETRYCOLLECTION"};
        uint32_t type = 0;
        for (uint32_t i = 0; i < 7; ++i)
            if (name == names[i]) type = i + 1;
        if (type == 0) Fail();
        out.push_back(1);
        PutInt(out, type);
        // An empty geometry: only collections have one here (MySQL keeps no empty point).
        const bool emptyWord = Word("EMPTY");
        if (emptyWord || (type >= 4 && Peek("(") && PeekAfterOpen(')'))) {
            if (type == 1) Fail();
            if (!emptyWord) {
                Expect('(');
                Expect(')');
            }
            PutInt(out, 0);
            return;
        }
        Expect('(');
        switch (type) {
        case 1: Position(out); break;
        case 2: Positions(out); break;
        case 3: Rings(out); break;
        case 4:
            Elements(out, [&] {
                // A point of a multi-point, with or without its own parentheses.
                out.push_back(1);
                PutInt(out, 1);
                if (Accept('(')) {
                    Position(out);
                    Expect(')');
                } else {
                    Position(out);
                }
            });
            break;
        case 5:
            Elements(out, [&] {
                out.push_back(1);
                PutInt(out, 2);
                Expect('(');
                Positions(out);
                Expect(')');
            });
            break;
        case 6:
            Elements(out, [&] {
                out.push_back(1);
                PutInt(out, 3);
                Expect('(');
                Rings(out);
                Expect(')');
            });
            break;
        case 7: Elements(out, [&] { Geometry(out, nDepth + 1); }); break;
        }
        Expect(')');
    }

    // True when only blanks are left.
    bool AtEnd()
    {
        SkipBlanks();
        return m_nPos == m_Text.size();
    }

    [[noreturn]] void Fail() const
    {
        throw EConvertError("'" + std::string(m_Whole) + "' is not a two-dimensional geometry text.");
    }

private:
    void SkipBlanks()
    {
        while (m_nPos < m_Text.size() && std::isspace(static_cast<unsigned char>(m_Text[m_nPos]))) ++m_nPos;
    }
    bool Peek(std::string_view s)
    {
        SkipBlanks();
        return m_Text.substr(m_nPos, s.size()) == s;
    }
    // True when the "(" at the position is followed, blanks aside, by c.
    bool PeekAfterOpen(char c) const
    {
        size_t p = m_nPos + 1;
        while (p < m_Text.size() && std::isspace(static_cast<unsigned char>(m_Text[p]))) ++p;
        return p < m_Text.size() && m_Text[p] == c;
    }
    bool Word(std::string_view word)
    {
        SkipBlanks();
        if (m_Text.size() - m_nPos < word.size()) return false;
        for (size_t i = 0; i < word.size(); ++i)
            if (std::toupper(static_cast<unsigned char>(m_Text[m_nPos + i])) != word[i]) return false;
        m_nPos += word.size();
        return true;
    }
    bool Accept(char c)
    {
        SkipBlanks();
        if (m_nPos < m_Text.size() && m_Text[m_nPos] == c) {
            ++m_nPos;
            return true;
        }
        return false;
    }
    void Expect(char c)
    {
        if (!Accept(c)) Fail();
    }
    double Number()
    {
        SkipBlanks();
        const std::string rest(m_Text.substr(m_nPos, 64));
        char* end = nullptr;
        const double v = std::strtod(rest.c_str(), &end);
        if (end == rest.c_str()) Fail();
        m_nPos += static_cast<size_t>(end - rest.c_str());
        return v;
    }
    static void PutInt(std::vector<uint8_t>& out, uint32_t v)
    {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    static void PutDouble(std::vector<uint8_t>& out, double d)
    {
        uint64_t raw;
        std::memcpy(&raw, &d, sizeof raw);
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(raw >> (8 * i)));
    }
    void Position(std::vector<uint8_t>& out)
    {
        PutDouble(out, Number());
        PutDouble(out, Number());
    }
    // A count, then what each element writes; the count is filled in once the elements are read.
    template <typename Fn>
    void Elements(std::vector<uint8_t>& out, Fn element)
    {
        const size_t at = out.size();
        PutInt(out, 0);
        uint32_t n = 0;
        do {
            element();
            ++n;
        } while (Accept(','));
        for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (8 * i));
    }
    void Positions(std::vector<uint8_t>& out)
    {
        Elements(out, [&] { Position(out); });
    }
    void Rings(std::vector<uint8_t>& out)
    {
        Elements(out, [&] {
            Expect('(');
            Positions(out);
            Expect(')');
        });
    }

    std::string_view m_Text;
    std::string_view m_Whole;
    size_t m_nPos = 0;
};

} // namespace

std::vector<uint8_t> WktToSridWkb(std::string_view text)
{
    TWktReader reader(text, text);
    uint32_t srid = 0;
    std::string_view body = text;
    if (StartsText("SRID=", body)) {
        const size_t semicolon = body.find(';');
        if (semicolon == std::string_view::npos) reader.Fail();
        const std::string digits(body.substr(5, semicolon - 5));
        char* end = nullptr;
        const unsigned long n = std::strtoul(digits.c_str(), &end, 10);
        if (digits.empty() || *end != '\0' || n > UINT32_MAX) reader.Fail();
        srid = static_cast<uint32_t>(n);
        body.remove_prefix(semicolon + 1);
    }
    std::vector<uint8_t> out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(srid >> (8 * i)));
    TWktReader geometry(body, text);
    geometry.Geometry(out, 0);
    if (!geometry.AtEnd()) reader.Fail();
    return out;
}

} // namespace kdn2
