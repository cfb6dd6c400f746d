// The catalogue of text encodings that the encoding switches name, and the UTF-8 encoding without a byte-order mark.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/uSysUtils.h"

namespace kdn2 {

// A text encoding: converts between its bytes and the program's UTF-8 text.
class TEncoding {
public:
    virtual ~TEncoding() = default;
    // The byte-order mark written before the text, empty when the encoding has none.
    virtual std::string GetPreamble() const = 0;
    // Bytes in this encoding to UTF-8 text; a byte-order mark is decoded as a character, not skipped.
    virtual std::string GetString(std::string_view bytes) const = 0;
    // UTF-8 text to bytes in this encoding, without a byte-order mark.
    virtual std::string GetBytes(std::string_view text) const = 0;
    // The catalogue name ("UTF-8", "Shift_JIS", ...).
    virtual std::string Name() const = 0;
};

// UTF-8 that writes no byte-order mark; the log file and "UTF-8N" use it.
class TUTF8NEncoding {
public:
    static const TEncoding* GetEncoding();
};

// The names list of the catalogue, in entry order.
const TStringList& GetEncodingList();
// The display-name list, parallel to the names list.
const TStringList& GetEncodingDisplayNameList();

// The entry named by name or display name (case-insensitive); the default for an empty name; nullptr when unknown.
const TEncoding* GetEncodingByName(std::string_view name);

// The entry at index; nullptr for a negative or too large index.
const TEncoding* GetEncodingByIndex(int index);

// Entry 0: the locale's charset.
const TEncoding* GetDefaultEncoding();

// Guesses the encoding of the first count bytes; nullptr when nothing decides.
const TEncoding* DetectEncoding(std::string_view bytes, size_t count);

// Decodes the first count bytes with encoding, or with the detected or default encoding when it is nullptr.
std::string DecodeBytes(std::string_view bytes, size_t count, const TEncoding* encoding);

} // namespace kdn2
