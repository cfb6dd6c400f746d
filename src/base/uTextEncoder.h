// The one way program text goes into an output in its encoding: written so that it reads back as the same text, or
// refused naming the character and where it stands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/uConvert.h"

namespace kdn2 {

// Encodes the text of one output (a file, or standard output) in order, piece by piece. A "?" or a look-alike in
// place of a character would leave a file that looks complete and reads back as other text (a string literal of a
// script changed), so nothing is ever replaced: such a character stops the writer.
class TTextEncoder {
public:
    // sTarget names the output in messages: a file name, or "standard output".
    TTextEncoder(const TEncoding& encoding, std::string sTarget);

    // The bytes of the next piece of the output's text; a stateful encoding needs pieces cut where a line ends.
    // Raises "Cannot write the character '<c>' (U+XXXX) of line <n> to '<target>' in <encoding>." for a character
    // the encoding cannot hold or would write as a look-alike, and "... the byte 0xNN (not valid UTF-8) of line
    // <n> ..." for a byte of the text that is no UTF-8; lines are counted over all pieces from 1.
    std::string Encode(std::string_view piece);

    // The bytes of text, for a writer that names the place of a refused character its own way (a row and column):
    // bad receives the text offset of the first character that cannot be written as itself, or npos.
    std::string TryEncode(std::string_view text, size_t& bad) const;
    // TryEncode in place: text becomes its bytes, or stays as it was when bad is not npos. UTF-8 text, which goes
    // out as it stands, is not copied.
    void TryEncodeInPlace(std::string& text, size_t& bad) const;

    // Raises the refusal of the character of text at offset bad; where says where it stands ("line 3", "row 2,
    // column 'name'").
    [[noreturn]] void Refuse(std::string_view text, size_t bad, std::string_view where) const;

    const TEncoding& Encoding() const { return m_Encoding; }

private:
    const TEncoding& m_Encoding;
    std::string m_sTarget;
    bool m_bUtf8;
    int64_t m_nLine = 1; // the line the next piece begins on
};

// Writes bytes (text a TTextEncoder made for standard output) as they stand to standard output; raises "Cannot
// write to standard output. <reason>" when the write fails. Bytes for a standard output that was closed when the
// program started are dropped instead, and StandardOutputLost tells it: the run does its work (a script's
// statements) and ends failed afterwards.
void WriteStdoutBytes(std::string_view bytes);

// The message of a run whose output was dropped by WriteStdoutBytes; nothing when none was.
std::optional<std::string> StandardOutputLost();

} // namespace kdn2
