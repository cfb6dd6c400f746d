// Reading a text file in an encoding as UTF-8, one block at a time.
#include "script/uStreamReader.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kdn2 {

TStreamReader::TStreamReader(const std::string& path, const TEncoding* encoding, bool bDetectBom, size_t nBufferSize)
    : m_sPath(path), m_Encoding(encoding ? encoding : TUTF8Encoding::GetEncoding()),
      m_nBufferSize(nBufferSize < 16 ? 16 : nBufferSize)
{
    m_nFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_nFd < 0) RaiseFileError(path, errno);
    // Enough bytes for any byte-order mark.
    while (m_sRaw.size() < 4 && !m_bEof) {
        char buf[4];
        const ssize_t n = ::read(m_nFd, buf, 4 - m_sRaw.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            RaiseFileError(path, errno);
        }
        if (n == 0) m_bEof = true;
        m_sRaw.append(buf, static_cast<size_t>(n));
    }
    if (bDetectBom)
        if (const TEncoding* byBom = EncodingByBom(m_sRaw)) m_Encoding = byBom;
    const std::string bom = m_Encoding->GetReadPreamble();
    if (!bom.empty() && m_sRaw.compare(0, bom.size(), bom) == 0) m_sRaw.erase(0, bom.size());
    m_sLineFeed = m_Encoding->GetBytes("\n");
}

TStreamReader::~TStreamReader()
{
    if (m_nFd >= 0) ::close(m_nFd);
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
                n = ::read(m_nFd, m_sRaw.data() + old, m_nBufferSize);
            } while (n < 0 && errno == EINTR);
            if (n < 0) RaiseFileError(m_sPath, errno);
            m_sRaw.resize(old + static_cast<size_t>(n));
            if (n == 0) m_bEof = true;
        }
        size_t cut = m_sRaw.size();
        if (!m_bEof) {
            // Cut after the last line feed that starts on a character boundary of a fixed-width encoding; with
            // none in the data yet, read on (a block grows only as long as its longest line).
            cut = 0;
            const size_t unit = m_sLineFeed.size();
            if (unit > 0) {
                size_t at = m_sRaw.rfind(m_sLineFeed);
                while (at != std::string::npos && at % unit != 0) at = at == 0 ? std::string::npos : m_sRaw.rfind(m_sLineFeed, at - 1);
                if (at != std::string::npos) cut = at + unit;
            }
            if (cut == 0) continue;
        }
        m_sText = m_Encoding->GetString(std::string_view(m_sRaw).substr(0, cut));
        m_sRaw.erase(0, cut);
    }
    return true;
}

bool TStreamReader::ReadLine(std::string& line)
{
    line.clear();
    if (EndOfStream()) return false;
    for (;;) {
        const int c = Read();
        if (c < 0 || c == '\n') return true;
        if (c == '\r') {
            if (Peek() == '\n') Read();
            return true;
        }
        line += static_cast<char>(c);
    }
}

} // namespace kdn2
