// Spatial values as text: Well-Known Binary (OGC, PostGIS extended, ISO SQL/MM, MySQL's SRID form) to Well-Known Text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kdn2 {

// Deepest nesting of collections read before the data counts as unreadable; keeps hostile data off the stack.
constexpr int kMaxWkbNesting = 64;

// Text of the geometry at the first byte, with "SRID=<n>;" in front when bSridPrefix (0 when none is embedded);
// empty text when the data cannot be read.
std::string WkbToWkt(std::span<const uint8_t> bytes, bool bSridPrefix);

// Text of MySQL's form (4-byte little-endian SRID, then the geometry); axis order 0 or 1 keeps X before Y, any
// other value writes the second coordinate first. Empty text when the data cannot be read.
std::string SridWkbToWkt(std::span<const uint8_t> bytes, bool bSridPrefix, int nAxisOrder);

// MySQL's form of a geometry (4-byte little-endian SRID, then little-endian WKB) from the text SridWkbToWkt writes:
// Well-Known Text of two-dimensional points, line strings, polygons, their multi forms and collections, with an
// optional "SRID=<n>;" in front (0 without). Raises "'<text>' is not a two-dimensional geometry text." otherwise.
std::vector<uint8_t> WktToSridWkb(std::string_view text);

// Reads one geometry at nPos and advances past it; raises "Geometry parse error." when the data ends early or nests
// deeper than kMaxWkbNesting. nSrid receives the embedded SRID (0 when absent).
std::string ReadWkbGeometry(std::span<const uint8_t> bytes, size_t& nPos, bool bWithTypeName, int32_t& nSrid,
                            bool bSwap, int nDepth = 0);

// A 4-byte integer at nPos in the given byte order; advances by 4.
int32_t ReadWkbInt32(std::span<const uint8_t> bytes, size_t& nPos, bool bLittleEndian);

// An 8-byte IEEE double at nPos in the given byte order; advances by 8.
double ReadWkbDouble(std::span<const uint8_t> bytes, size_t& nPos, bool bLittleEndian);

} // namespace kdn2
