// Text into an output's encoding, refusing what would not read back as written.
#include "base/uTextEncoder.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/uInterrupt.h"
#include "platform/uPlatform.h"

namespace kdn2 {

TTextEncoder::TTextEncoder(const TEncoding& encoding, std::string sTarget)
    : m_Encoding(encoding), m_sTarget(std::move(sTarget)),
      m_bUtf8(dynamic_cast<const TUTF8Encoding*>(&encoding) != nullptr)
{
}

std::string TTextEncoder::TryEncode(std::string_view text, size_t& bad) const
{
    // UTF-8 holds every character; what it cannot carry is a byte of the text that is no UTF-8 (a value read
    // from a database as it was stored), which would make the file no UTF-8 either.
    if (m_bUtf8) {
        bad = FirstInvalidUtf8(text);
        return bad == std::string_view::npos ? std::string(text) : std::string();
    }
    return m_Encoding.Encode(text, bad);
}

void TTextEncoder::TryEncodeInPlace(std::string& text, size_t& bad) const
{
    if (m_bUtf8) {
        bad = FirstInvalidUtf8(text);
        return;
    }
    std::string bytes = m_Encoding.Encode(text, bad);
    if (bad == std::string_view::npos) text.swap(bytes);
}

std::string TTextEncoder::Encode(std::string_view piece)
{
    size_t bad;
    std::string bytes = TryEncode(piece, bad);
    if (bad != std::string_view::npos) {
        const auto before = piece.substr(0, bad);
        Refuse(piece, bad, fmt::format("line {}", m_nLine + std::count(before.begin(), before.end(), '\n')));
    }
    m_nLine += std::count(piece.begin(), piece.end(), '\n');
    return bytes;
}

void TTextEncoder::Refuse(std::string_view text, size_t bad, std::string_view where) const
{
    const std::string what = CharacterAt(text, bad);
    throw Exception(fmt::format("Cannot write the {}{} of {} to '{}' in {}.",
                                what.starts_with("byte ") ? "" : "character ", what, where, m_sTarget,
                                m_Encoding.MessageName()));
}

namespace {

std::atomic<bool> g_bStdoutDropped{false};

// What the message of a standard output lost adds once a server committed work of the run: the run ends failed, and
// a user who reads that as "nothing happened" would run it again over work already stored.
std::string CommittedNote()
{
    return platform::WorkCommitted() ? "; the server had committed work of this run before it: what it committed "
                                       "stays in the database"
                                     : "";
}

} // namespace

void WriteStdoutBytes(std::string_view bytes)
{
    if (platform::StandardStreamWasClosed(STDOUT_FILENO)) {
        if (!bytes.empty()) g_bStdoutDropped.store(true);
        return;
    }
    while (!bytes.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Exception(
                fmt::format("Cannot write to standard output. {}{}", std::strerror(errno), CommittedNote()));
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

std::optional<std::string> StandardOutputLost()
{
    if (!g_bStdoutDropped.load()) return std::nullopt;
    return fmt::format("Cannot write to standard output. {}: it was closed when the run started{}.",
                       std::strerror(EBADF), CommittedNote());
}

} // namespace kdn2
