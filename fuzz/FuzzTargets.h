// Entry functions of the fuzz targets: each feeds one parser hostile bytes and checks what it must never do. The
// libFuzzer programs and the unit test that replays the kept crashing inputs call the same functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kdn2::fuzz {

// The parser an entry exercises; a malformed input may raise kdn2::Exception (the user's clear error), anything
// else that escapes, a sanitizer report, a hang or a broken invariant (abort) is a fault.
using TFuzzEntry = void (*)(const uint8_t* data, size_t size);

// One fuzz target: its name (the program fuzz/<name>.cpp and the folder of its kept inputs) and entry.
struct TFuzzTarget {
    std::string_view Name;
    TFuzzEntry Entry;
};

// GetSqlToken over the whole text, and every skip routine at each token start.
void FuzzSqlToken(const uint8_t* data, size_t size);
// FormatSqlOneLine with the case, quote, comment and separator options the first byte chooses.
void FuzzFormatSqlOneLine(const uint8_t* data, size_t size);
// FormatSql with one of a few option sets the first byte chooses.
void FuzzFormatSql(const uint8_t* data, size_t size);
// SplitSqlStatements with the separator, dialect, run option and caret the first bytes choose.
void FuzzSplitSqlStatements(const uint8_t* data, size_t size);
// ApplyParam over the text after the first NUL; the text before it is the value of parameter "v".
void FuzzApplyParam(const uint8_t* data, size_t size);
// TCsvIo::ReadRecord over a file of the bytes, with the separator, quote mark, encoding and block size chosen.
void FuzzCsvReadRecord(const uint8_t* data, size_t size);
// TextToBlob with and without trying Base64 first.
void FuzzTextToBlob(const uint8_t* data, size_t size);
// The WKB readers: plain, SRID-prefixed (MySQL), each axis order.
void FuzzWkbToWkt(const uint8_t* data, size_t size);
// OpenDocument of an ER file from the bytes, then a save and the DDL of what was read.
void FuzzErOpenDocument(const uint8_t* data, size_t size);
// OpenDocument of an ER file from the bytes, then save, load and save again: both saves are the same lines.
void FuzzErRoundTrip(const uint8_t* data, size_t size);

// DecodeImage of the bytes as a PNG, JPEG, GIF or BMP file: a picture it gives is within the size limits and holds
// exactly its pixels.
void FuzzDecodeImage(const uint8_t* data, size_t size);

// Every target, in the order ./fuzz.sh runs them.
const std::vector<TFuzzTarget>& FuzzTargets();

} // namespace kdn2::fuzz
