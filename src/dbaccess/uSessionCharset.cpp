// Texts held to a session character set the user chose: refused by name where the set cannot carry them.
#include "dbaccess/uSessionCharset.h"

#include <fmt/format.h>

#include "dbaccess/uDbAccess.h"

namespace kdn2 {

namespace {

// The character at offset as messages name it: "character 'x' (U+0078)", or "byte 0xNN (not valid UTF-8)".
std::string Named(std::string_view text, size_t offset)
{
    // Puts "character " before what CharacterAt returns unless that already begins with "byte ",
    // so messages read either "the character …" or "the byte …".
    const std::string what = CharacterAt(text, offset);
    return what.starts_with("byte ") ? what : "character " + what;
}

} // namespace

// Takes ownership of the encoding; every method dereferences m_Encoding without a check, so it
// must not be null.
TSessionCharset::TSessionCharset(std::string backend, std::string kind, std::string setting,
                                 std::unique_ptr<TEncoding> encoding)
    : m_sBackend(std::move(backend)), m_sKind(std::move(kind)), m_sSetting(std::move(setting)),
      m_Encoding(std::move(encoding))
{
}

std::string TSessionCharset::Encode(std::string_view text, std::string_view name, std::string_view where,
                                    int position) const
{
    // bad is set by the encoder and stays npos only when every character of text could be carried.
    size_t bad;
    std::string bytes = m_Encoding->Encode(text, bad);
    // RefuseToSend never returns, so bytes is returned only when the whole text encoded.
    if (bad != std::string_view::npos) RefuseToSend(text, bad, name, where, position);
    return bytes;
}

std::string TSessionCharset::Decode(std::string_view bytes, std::string_view name, std::string_view where) const
{
    size_t bad;
    std::string text = m_Encoding->Decode(bytes, bad);
    // bad is an offset into the raw bytes, not into decoded text. The cast through unsigned char
    // makes a high byte print as two hex digits: 0xFF at offset 3 gives "byte 0xFF at offset 3",
    // SQLSTATE 22021.
    if (bad != std::string_view::npos)
        throw EDbError(m_sBackend,
                       fmt::format("The server sent text that is not valid {} ({}): byte 0x{:02X} at offset {} of a "
                                   "value{}.",
                                   name, m_sSetting, static_cast<unsigned char>(bytes[bad]), bad, where),
                       0, "22021");
    return text;
}

void TSessionCharset::RefuseToSend(std::string_view text, size_t bad, std::string_view name, std::string_view where,
                                   int position) const
{
    // SQLSTATE 22P05 marks an untranslatable character, and position is passed through so the
    // error can point at the character's place in a statement.
    throw EDbError(
        m_sBackend,
        fmt::format("Cannot send the {}{} to the server in the {} {} ({}): the {} cannot carry it as itself.",
                    Named(text, bad), where, m_sKind, name, m_sSetting, m_sKind),
        0, "22P05", position);
}

void TSessionCharset::RefuseToRead(std::string_view text, size_t bad, std::string_view name,
                                   std::string_view where) const
{
    // Same wording as RefuseToSend, but no position. It names the UTF8 setting because the stored
    // value is intact and only this session's set cannot carry it.
    throw EDbError(m_sBackend,
                   fmt::format("Cannot read the {}{} in the {} {} ({}): the {} cannot carry it as itself; read it with "
                               "{}=UTF8.",
                               Named(text, bad), where, m_sKind, name, m_sSetting, m_sKind, m_sSetting),
                   0, "22P05");
}

} // namespace kdn2
