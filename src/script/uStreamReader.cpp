// Reading a text file in an encoding as UTF-8, one block at a time.
#include "script/uStreamReader.h"
#include "platform/uGccRestrict.h"
#include "base/uLog.h"
#include "platform/uPlatform.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kdn2 {

namespace {

// The bytes with each backslash between the second and the third byte of a three-byte EUC-JP character dropped. No
// such backslash falls on a cut: the reader cuts EUC-JP after a byte below 0x40 only.
std::string DropEucThirdByteEscapes(std::string_view bytes)
{
    const auto high = [&](size_t i) { return i < bytes.size() && static_cast<unsigned char>(bytes[i]) >= 0xA1; };
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        out += bytes[i];
        if (static_cast<unsigned char>(bytes[i]) == 0x8F && high(i + 1) && i + 2 < bytes.size() &&
            bytes[i + 2] == '\\' && high(i + 3)) {
            out += bytes[i + 1];
            out += bytes[i + 3];
            i += 3;
        }
    }
    return out;
}

} // namespace

TStreamReader::TStreamReader(const std::string& path, const TEncoding* encoding, bool bDetectBom, size_t nBufferSize,
                             bool bCheckWhole, uint64_t nPipeCheckBytes, bool bDropEucThirdByteEscapes)
    : m_sPath(path), m_Encoding(encoding ? encoding : TUTF8Encoding::GetEncoding()),
      m_nBufferSize(nBufferSize < 16 ? 16 : nBufferSize), m_bDropEucThirdByteEscapes(bDropEucThirdByteEscapes)
{
    m_Fd.n = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_Fd.n < 0) RaiseFileError(path, errno);
    Start(bDetectBom, bCheckWhole, nPipeCheckBytes);
}

TStreamReader::TStreamReader(TStandardInput, const TEncoding* encoding, bool bDetectBom, size_t nBufferSize,
                             bool bCheckWhole, uint64_t nPipeCheckBytes, bool bDropEucThirdByteEscapes)
    : m_sPath("standard input"), m_Encoding(encoding ? encoding : TUTF8Encoding::GetEncoding()),
      m_nBufferSize(nBufferSize < 16 ? 16 : nBufferSize), m_bDropEucThirdByteEscapes(bDropEucThirdByteEscapes)
{
    // A copy of the descriptor: the reader closes its own, and standard input stays open for the rest of the run.
    m_Fd.n = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    if (m_Fd.n < 0) RaiseFileError(m_sPath, errno);
    Start(bDetectBom, bCheckWhole, nPipeCheckBytes);
}

void TStreamReader::Start(bool bDetectBom, bool bCheckWhole, uint64_t nPipeCheckBytes)
{
    const std::string& path = m_sPath;
    struct stat st {};
    if (::fstat(m_Fd.n, &st) == 0 && S_ISREG(st.st_mode)) m_nFileSize = static_cast<uint64_t>(st.st_size);
    // Enough bytes for any byte-order mark.
    while (m_sRaw.size() < 4 && !m_bEof) {
        char buf[4];
        const ssize_t n = ::read(m_Fd.n, buf, 4 - m_sRaw.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            RaiseFileError(path, errno);
        }
        if (n == 0) m_bEof = true;
        m_sRaw.append(buf, static_cast<size_t>(n));
    }
    if (bDetectBom)
        if (const TEncoding* byBom = EncodingByBom(m_sRaw)) m_Encoding = byBom;
    CheckByteOrderMark(*m_Encoding, m_sRaw, path);
    const std::string bom = m_Encoding->GetReadPreamble();
    if (!bom.empty() && m_sRaw.compare(0, bom.size(), bom) == 0) {
        m_sRaw.erase(0, bom.size());
        m_nRawOffset = bom.size();
    }
    m_sLineFeed = m_Encoding->GetBytes("\n");
    m_sReturn = m_Encoding->GetBytes("\r");
    if (bCheckWhole && m_nFileSize == 0 && !m_bEof) {
        struct stat st {};
        if (::fstat(m_Fd.n, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) SpoolPipe(nPipeCheckBytes);
    }
    if (bCheckWhole && (m_nFileSize > 0 || m_Rest.n >= 0)) CheckWhole();
}

void TStreamReader::SpoolPipe(uint64_t nBound)
{
    // A pipe can be read only once: its text is kept in a temporary file without a name, so that it too is checked
    // before its first character is used. The bound keeps an endless or huge pipe from filling the disk; past it,
    // the rest is read from the pipe and checked as it arrives, and the user is told so.
    std::string folder = platform::GetEnv("TMPDIR").value_or("");
    if (folder.empty()) folder = "/tmp";
    TFd spool;
    spool.n = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (spool.n < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
        // A file system without unnamed files: a named one, removed at once.
        std::string name = folder + "/kdn2-pipe-XXXXXX";
        spool.n = ::mkostemp(name.data(), O_CLOEXEC);
        if (spool.n >= 0) ::unlink(name.c_str());
    }
    if (spool.n < 0)
        throw EFOpenError(fmt::format("Cannot make the temporary file in \"{}\" that keeps \"{}\" to check it before "
                                      "use. {}",
                                      folder, m_sPath, std::strerror(errno)));
    std::string buffer(std::max<size_t>(m_nBufferSize, 65536), '\0');
    uint64_t kept = 0;
    bool ended = false;
    while (!ended && kept < nBound) {
        const ssize_t n =
            ::read(m_Fd.n, buffer.data(), static_cast<size_t>(std::min<uint64_t>(buffer.size(), nBound - kept)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) RaiseFileError(m_sPath, errno);
        ended = n == 0;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(spool.n, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0)
                throw EFOpenError(
                    fmt::format("Cannot keep \"{}\" in a temporary file in \"{}\" to check it before use. "
                                "{}",
                                m_sPath, folder, std::strerror(errno)));
            done += w;
        }
        kept += static_cast<uint64_t>(n);
    }
    if (::lseek(spool.n, 0, SEEK_SET) < 0) RaiseFileError(folder, errno);
    std::swap(m_Fd.n, spool.n);
    if (ended) {
        // Known whole now: a size as a file's, the bytes taken for the byte-order mark counted.
        m_nFileSize = kept + m_nRawOffset + m_sRaw.size();
        return;
    }
    std::swap(m_Rest.n, spool.n);
    const std::string size =
        nBound % (uint64_t{1} << 20) == 0 ? fmt::format("{} MiB", nBound >> 20) : fmt::format("{} bytes", nBound);
    Logger().WriteWarn(fmt::format("\"{}\" is a pipe longer than {}: its first {} were checked for bytes not valid {} "
                                   "before use, the rest is checked as it is read, and a bad byte there ends the run "
                                   "after what was read before it was used",
                                   m_sPath, size, size, m_Encoding->MessageName()));
}

ssize_t TStreamReader::ReadSome(char* buffer, size_t nBytes)
{
    for (;;) {
        const ssize_t n = ::read(m_Fd.n, buffer, nBytes);
        if (n < 0 && errno == EINTR) continue;
        if (n != 0 || m_Rest.n < 0 || m_bCheckingPart) return n;
        std::swap(m_Fd.n, m_Rest.n);
        ::close(m_Rest.n);
        m_Rest.n = -1;
    }
}

void TStreamReader::CheckWhole()
{
    // Readers run a statement or store a row as soon as it is read: a byte the encoding cannot read near the end
    // of a large file would stop the run after much of it was used. So the file is decoded once before its first
    // character is handed on, a block at a time, and read again from where it was.
    const off_t resume = ::lseek(m_Fd.n, 0, SEEK_CUR);
    if (resume < 0) return;
    const std::string raw = m_sRaw;
    const uint64_t rawOffset = m_nRawOffset;
    const bool eof = m_bEof;
    m_bCheckingPart = m_Rest.n >= 0;
    try {
        while (Fill()) {}
    } catch (...) {
        m_bCheckingPart = false;
        throw;
    }
    m_bCheckingPart = false;
    if (::lseek(m_Fd.n, resume, SEEK_SET) < 0) RaiseFileError(m_sPath, errno);
    m_sRaw = raw;
    m_nRawOffset = rawOffset;
    m_bEof = eof;
    m_nSearched = 0;
    m_sText.clear();
    m_nPos = 0;
}

TStreamReader::~TStreamReader() = default;

TStreamReader::TFd::~TFd()
{
    if (n >= 0) ::close(n);
}

size_t TStreamReader::CutPoint(size_t nFrom) const
{
    const size_t unit = m_sLineFeed.size();
    if (unit == 0 || m_sReturn.size() != unit) return 0;
    const std::string_view raw = m_sRaw;
    const size_t end = raw.size() - raw.size() % unit;
    const size_t from = nFrom - nFrom % unit;
    // A line end is a cut point in every encoding: text in a shift state returns to ASCII before it ends a line.
    if (unit == 1) {
        if (end <= from) return 0;
        const auto* lf = static_cast<const char*>(::memrchr(raw.data() + from, m_sLineFeed[0], end - from));
        const auto* cr = static_cast<const char*>(::memrchr(raw.data() + from, m_sReturn[0], end - from));
        const char* last = !lf ? cr : !cr ? lf : std::max(lf, cr);
        if (last) return static_cast<size_t>(last - raw.data()) + 1;
    } else {
        for (size_t at = end; at > from; at -= unit) {
            const std::string_view u = raw.substr(at - unit, unit);
            if (u == m_sLineFeed || u == m_sReturn) return at;
        }
    }
    if (m_Encoding->IsStateful()) return 0;
    if (unit == 1 && m_Encoding->IsSelfSynchronizing()) {
        // Before any byte that begins a character: continuation bytes are 10xxxxxx.
        for (size_t at = end; at > from; --at)
            if ((static_cast<unsigned char>(raw[at - 1]) & 0xC0) != 0x80) return at - 1 > 0 ? at - 1 : 0;
        return 0;
    }
    if (unit == 1) {
        // No multi-byte character of an ASCII-compatible encoding (UTF-8, Shift_JIS, EUC, GBK, Big5) holds a
        // byte below 0x40, so the text may be cut after one.
        for (size_t at = end; at > from; --at)
            if (static_cast<unsigned char>(raw[at - 1]) < 0x40) return at;
        return 0;
    }
    if (unit == 2) {
        // UTF-16: anywhere but after the high half of a surrogate pair.
        const bool bigEndian = m_sLineFeed[0] == '\0';
        for (size_t at = end; at > from; at -= 2) {
            const auto hi = static_cast<unsigned char>(raw[at - (bigEndian ? 2 : 1)]);
            if (hi < 0xD8 || hi > 0xDB) return at;
        }
    }
    return 0;
}

bool TStreamReader::Fill()
{
    m_sText.clear();
    m_nPos = 0;
    while (m_sText.empty()) {
        if (m_bEof && m_sRaw.empty()) return false;
        if (!m_bEof) {
            const size_t old = m_sRaw.size();
            m_sRaw.resize(old + m_nBufferSize);
            const ssize_t n = ReadSome(m_sRaw.data() + old, m_nBufferSize);
            if (n < 0) RaiseFileError(m_sPath, errno);
            m_sRaw.resize(old + static_cast<size_t>(n));
            // The check of a pipe's kept part ends with it; the bytes after its last cut are checked as they come.
            if (n == 0 && m_bCheckingPart) return false;
            if (n == 0) m_bEof = true;
        }
        const size_t cut = m_bEof ? m_sRaw.size() : CutPoint(m_nSearched);
        m_nSearched = m_sRaw.size();
        if (cut == 0 && m_sRaw.size() > kMaxUncutBytes)
            throw Exception(fmt::format("'{}' has no line end or other place to cut its {} text in {} bytes from byte "
                                        "offset {}: no statement or record that long is read.",
                                        m_sPath, m_Encoding->MessageName(), kMaxUncutBytes, m_nRawOffset));
        if (cut == 0) continue;
        m_sText =
            DecodeStrict(*m_Encoding,
                         m_bDropEucThirdByteEscapes ? DropEucThirdByteEscapes(std::string_view(m_sRaw).substr(0, cut))
                                                    : std::string_view(m_sRaw).substr(0, cut),
                         m_sPath, m_nRawOffset);
        m_sRaw.erase(0, cut);
        m_nRawOffset += cut;
        m_nSearched = m_sRaw.size();
    }
    return true;
}

KDN2_GCC_RESTRICT_OFF
bool TStreamReader::ReadLine(std::string& line, std::string* lineBreak)
{
    line.clear();
    if (lineBreak) lineBreak->clear();
    if (EndOfStream()) return false;
    for (;;) {
        // The bytes up to the block's first line break go at once: a script of many short lines is read mostly here.
        const std::string_view block = Buffered();
        if (block.empty()) return true;
        const char* begin = block.data();
        const char* end = begin + block.size();
        const auto* lf = static_cast<const char*>(std::memchr(begin, '\n', block.size()));
        const auto* cr =
            static_cast<const char*>(std::memchr(begin, '\r', static_cast<size_t>((lf ? lf : end) - begin)));
        const char* at = cr ? cr : lf;
        line.append(begin, static_cast<size_t>((at ? at : end) - begin));
        if (!at) {
            Skip(block.size());
            continue;
        }
        Skip(static_cast<size_t>(at - begin) + 1);
        if (*at == '\n') {
            if (lineBreak) *lineBreak = "\n";
            return true;
        }
        const bool crlf = Peek() == '\n';
        if (crlf) Read();
        if (lineBreak) *lineBreak = crlf ? "\r\n" : "\r";
        return true;
    }
}
KDN2_GCC_RESTRICT_ON

} // namespace kdn2
