// A session character set the user chose other than UTF-8 (Firebird's Charset, PostgreSQL's ForceEncoding): the one
// way texts are held to it, through the encoder that writes output files, so that a character it cannot carry as
// itself is refused by name before anything is sent, never stored as "?" or as a look-alike.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/uConvert.h"

namespace kdn2 {

class TSessionCharset {
public:
    // kind names what the server calls it in messages ("client encoding", "character set"), setting the connection
    // string entry that chose it ("ForceEncoding", "Charset").
    TSessionCharset(std::string backend, std::string kind, std::string setting, std::unique_ptr<TEncoding> encoding);

    // The bytes of text; bad receives the offset of the first character the set cannot carry as itself, or npos.
    std::string TryEncode(std::string_view text, size_t& bad) const { return m_Encoding->Encode(text, bad); }
    // The bytes of text, or the refusal of its first character the set cannot carry (RefuseToSend).
    std::string Encode(std::string_view text, std::string_view name, std::string_view where = {},
                       int position = -1) const;
    // UTF-8 text of bytes the server sent, or raises "The server sent text that is not valid <name> (<setting>):
    // byte 0xNN at offset <n> of a value<where>.".
    std::string Decode(std::string_view bytes, std::string_view name, std::string_view where = {}) const;

    // Raises EDbError "Cannot send the character '<c>' (U+XXXX)<where> to the server in the <kind> <name>
    // (<setting>): the <kind> cannot carry it as itself.", where says where the text stands (" of column 'U'"),
    // position the character's place in a statement (from 1, -1 when the text is none).
    [[noreturn]] void RefuseToSend(std::string_view text, size_t bad, std::string_view name, std::string_view where,
                                   int position = -1) const;
    // Raises EDbError "Cannot read the character '<c>' (U+XXXX)<where> in the <kind> <name> (<setting>): the <kind>
    // cannot carry it as itself; read it with <setting>=UTF8." for a stored character the set cannot carry.
    [[noreturn]] void RefuseToRead(std::string_view text, size_t bad, std::string_view name,
                                   std::string_view where) const;

    const TEncoding& Encoding() const { return *m_Encoding; }

private:
    std::string m_sBackend;
    std::string m_sKind;
    std::string m_sSetting;
    std::unique_ptr<TEncoding> m_Encoding;
};

} // namespace kdn2
