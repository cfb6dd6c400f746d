// The catalogue of text encodings that the encoding switches name, and the UTF-8 encoding without a byte-order mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/uSysUtils.h"

namespace kdn2 {

// A text encoding: converts between its bytes and the program's UTF-8 text.
class TEncoding {
public:
    virtual ~TEncoding() = default;
    // The byte-order mark written before the text, empty when the encoding has none.
    virtual std::string GetPreamble() const = 0;
    // The byte-order mark that reading in this encoding skips at the start of a file; by default the written one.
    virtual std::string GetReadPreamble() const { return GetPreamble(); }
    // Bytes in this encoding to UTF-8 text; a byte-order mark is decoded as a character, not skipped.
    // Bytes the encoding cannot read become U+FFFD; nBadOffset receives the offset of the first of them, or npos.
    virtual std::string Decode(std::string_view bytes, size_t& nBadOffset) const = 0;
    // UTF-8 text to bytes in this encoding, without a byte-order mark; characters it cannot hold become "?", and
    // nBadOffset receives the text offset of the first of them, or npos. A character that would be written as
    // another one (read back as a look-alike) counts as one it cannot hold.
    virtual std::string Encode(std::string_view text, size_t& nBadOffset) const = 0;
    // Decode, with unreadable bytes left to U+FFFD.
    std::string GetString(std::string_view bytes) const
    {
        size_t ignored;
        return Decode(bytes, ignored);
    }
    // Encode, with unwritable characters left to "?".
    std::string GetBytes(std::string_view text) const
    {
        size_t ignored;
        return Encode(text, ignored);
    }
    // True when the meaning of a byte depends on escape sequences before it (ISO-2022-JP): such text may be cut
    // for decoding only where a line ends.
    virtual bool IsStateful() const { return false; }
    // True when every byte that is not the last of a character says so itself (UTF-8): the text may be cut before
    // any other byte, however long its runs of letters.
    virtual bool IsSelfSynchronizing() const { return false; }
    // The catalogue name ("UTF-8", "Shift_JIS", ...).
    virtual std::string Name() const = 0;
    // The name messages give the encoding: the catalogue name, unless that is a Windows code page's name for what
    // has a name of its own here (the locale's UTF-8 is catalogued as "Windows-65001").
    virtual std::string MessageName() const { return Name(); }
};

// True when s is well-formed UTF-8 (no overlong forms, surrogates or code points above U+10FFFF).
bool IsValidUtf8(std::string_view s);
// The offset of the first byte of s that is no part of well-formed UTF-8; npos when there is none.
size_t FirstInvalidUtf8(std::string_view s);

// s with every byte that is no part of well-formed UTF-8 replaced by U+FFFD; valid text comes back as it is.
std::string ReplaceInvalidUtf8(std::string_view s);

// s as it can be shown on a terminal or in a log: a byte that is no part of well-formed UTF-8, and a control
// character other than tab, CR and LF, written as \xNN.
std::string EscapeNonText(std::string_view s);

// UTF-8 written with its byte-order mark EF BB BF: the catalogue's "UTF-8".
class TUTF8Encoding : public TEncoding {
public:
    explicit TUTF8Encoding(std::string name = "UTF-8");
    // The shared instance.
    static const TUTF8Encoding* GetEncoding();

    std::string GetPreamble() const override;
    // Every UTF-8 flavour owns the UTF-8 mark when reading, whether or not it writes one.
    std::string GetReadPreamble() const override;
    // Invalid UTF-8 sequences become U+FFFD, so text inside the program is always valid UTF-8.
    std::string Decode(std::string_view bytes, size_t& nBadOffset) const override;
    std::string Encode(std::string_view text, size_t& nBadOffset) const override;
    std::string Name() const override;
    bool IsSelfSynchronizing() const override { return true; }

private:
    std::string m_sName;
};

// UTF-8 that writes no byte-order mark; the log file and "UTF-8N" use it.
class TUTF8NEncoding : public TUTF8Encoding {
public:
    explicit TUTF8NEncoding(std::string name = "UTF-8N", std::string messageName = "");
    // The shared instance, the catalogue's "UTF-8N".
    static const TUTF8NEncoding* GetEncoding();

    std::string GetPreamble() const override;
    std::string MessageName() const override;

private:
    std::string m_sMessageName;
};

// One catalogue entry that stands for the locale's charset.
struct TAnsiEntry {
    std::string Name;
    std::string DisplayName;
    // The iconv charset that converts it ("UTF-8" for UTF-8 without a mark).
    std::string Charset;
};

// The entries the catalogue begins with for a locale charset as nl_langinfo names it ("UTF-8", "SHIFT_JIS",
// "CP1252", "ISO-8859-1", ...): named as Windows names the same code page, else after the charset.
std::vector<TAnsiEntry> AnsiEntriesForCharset(std::string_view charset);

// The names list of the catalogue, in entry order.
const TStringList& GetEncodingList();
// The display-name list, parallel to the names list.
const TStringList& GetEncodingDisplayNameList();

// The entry named by name or display name (case-insensitive); the default for an empty name; nullptr when unknown.
const TEncoding* GetEncodingByName(std::string_view name);

// An encoding over a charset iconv knows (a code page an ER file names), called name in messages and writing no
// byte-order mark; raises when iconv does not know the charset.
std::unique_ptr<TEncoding> MakeIconvEncoding(std::string name, const std::string& charset);

// The entry at index; nullptr for a negative or too large index.
const TEncoding* GetEncodingByIndex(int index);

// Entry 0: the locale's charset (UTF-8 when even that could not be set up).
const TEncoding* GetDefaultEncoding();

// Guesses the encoding of bytes from a byte-order mark, a UTF-8 plausibility test and a scan of the first count
// bytes for the Japanese encodings; nullptr when nothing decides.
const TEncoding* DetectEncoding(std::string_view bytes, size_t count);

// The encoding whose byte-order mark begins bytes: "UTF-32LE", "UTF-32BE", "UTF-8", "UTF-16LE" or "UTF-16BE"
// (FF FE 00 00 is UTF-32LE's); empty when none does.
std::string ByteOrderMarkName(std::string_view bytes);

// The encoding whose byte-order mark (UTF-8, UTF-16LE, UTF-16BE) begins bytes; nullptr when none does, also for a
// mark of UTF-32, which no encoding here reads.
const TEncoding* EncodingByBom(std::string_view bytes);

// Raises "'<sSource>' is not valid <encoding>: byte offset 0 holds the byte-order mark of <other>." when bytes
// begin with a mark of UTF-32, which no encoding reads, or, for a UTF-16 encoding, with any mark but its own: read
// as encoding, every character would be another.
void CheckByteOrderMark(const TEncoding& encoding, std::string_view bytes, std::string_view sSource);

// Decodes bytes; the first unreadable byte raises "'<sSource>' is not valid <encoding>: byte offset <n>.", the
// offset counted from nBaseOffset (where bytes begin in the file).
std::string DecodeStrict(const TEncoding& encoding, std::string_view bytes, std::string_view sSource,
                         uint64_t nBaseOffset = 0);

// The character of UTF-8 text that begins at offset, and its code point as "U+XXXX"; a byte that begins no
// character as "byte 0xXX (not valid UTF-8)".
std::string CharacterAt(std::string_view text, size_t offset);

// Decodes the first count bytes with encoding, or with the detected or default encoding when it is nullptr.
std::string DecodeBytes(std::string_view bytes, size_t count, const TEncoding* encoding);

} // namespace kdn2
