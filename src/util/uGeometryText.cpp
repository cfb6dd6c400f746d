// Spatial values as text: Well-Known Binary to Well-Known Text.
#include "util/uGeometryText.h"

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
        return {};
    }
}

} // namespace kdn2
