// Reading a text file in an encoding as UTF-8, one block at a time.
#include "script/uStreamReader.h"
#include "platform/uGccRestrict.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kdn2 {

TStreamReader::TStreamReader(const std::string& path, const TEncoding* encoding, bool bDetectBom, size_t nBufferSize,
                             bool bCheckWhole)
    : m_sPath(path), m_Encoding(encoding ? encoding : TUTF8Encoding::GetEncoding()),
      m_nBufferSize(nBufferSize < 16 ? 16 : nBufferSize)
{
    m_Fd.n = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_Fd.n < 0) RaiseFileError(path, errno);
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
    if (bCheckWhole && m_nFileSize > 0) CheckWhole();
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
    while (Fill()) {}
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
            ssize_t n;
            do {
                n = ::read(m_Fd.n, m_sRaw.data() + old, m_nBufferSize);
            } while (n < 0 && errno == EINTR);
            if (n < 0) RaiseFileError(m_sPath, errno);
            m_sRaw.resize(old + static_cast<size_t>(n));
            if (n == 0) m_bEof = true;
        }
        const size_t cut = m_bEof ? m_sRaw.size() : CutPoint(m_nSearched);
        m_nSearched = m_sRaw.size();
        if (cut == 0) continue;
        m_sText = DecodeStrict(*m_Encoding, std::string_view(m_sRaw).substr(0, cut), m_sPath, m_nRawOffset);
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
        const int c = Read();
        if (c < 0) return true;
        if (c == '\n') {
            if (lineBreak) *lineBreak = "\n";
            return true;
        }
        if (c == '\r') {
            const bool crlf = Peek() == '\n';
            if (crlf) Read();
            if (lineBreak) *lineBreak = crlf ? "\r\n" : "\r";
            return true;
        }
        line += static_cast<char>(c);
    }
}
KDN2_GCC_RESTRICT_ON

} // namespace kdn2
