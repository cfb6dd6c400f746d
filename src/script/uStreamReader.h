// Reading a text file in an encoding as UTF-8, one block at a time, so memory does not grow with the file.
#pragma once

#include <cstddef>
#include <string>

#include "base/uConvert.h"

namespace kdn2 {

// A buffered text reader over a file: bytes are decoded block by block, each block cut after a line feed so that
// no character is split between two decodings.
class TStreamReader {
public:
    // Opens path; raises the file-open error. encoding nullptr means UTF-8. With bDetectBom a byte-order mark
    // (UTF-8, UTF-16LE/BE) chooses the encoding; without it only the given encoding's own mark is skipped.
    TStreamReader(const std::string& path, const TEncoding* encoding, bool bDetectBom, size_t nBufferSize = 65536);
    ~TStreamReader();
    TStreamReader(const TStreamReader&) = delete;
    TStreamReader& operator=(const TStreamReader&) = delete;

    // True once every character has been read.
    bool EndOfStream()
    {
        return m_nPos >= m_sText.size() && !Fill();
    }
    // The next byte of the UTF-8 text, or -1 at the end.
    int Read()
    {
        if (m_nPos >= m_sText.size() && !Fill()) return -1;
        return static_cast<unsigned char>(m_sText[m_nPos++]);
    }
    // The next byte without consuming it, or -1 at the end.
    int Peek()
    {
        if (m_nPos >= m_sText.size() && !Fill()) return -1;
        return static_cast<unsigned char>(m_sText[m_nPos]);
    }
    // The next line without its break (CR LF, CR or LF); false at the end of the stream.
    bool ReadLine(std::string& line);
    // The encoding the text is decoded with.
    const TEncoding& CurrentEncoding() const { return *m_Encoding; }

private:
    // Decodes the next block; false when nothing is left.
    bool Fill();

    std::string m_sPath;
    int m_nFd = -1;
    const TEncoding* m_Encoding = nullptr;
    std::string m_sLineFeed; // the encoding's bytes of a line feed: where a block may be cut
    std::string m_sRaw;      // bytes read but not yet decoded
    std::string m_sText;     // decoded text of the current block
    size_t m_nPos = 0;
    size_t m_nBufferSize;
    bool m_bEof = false;
};

} // namespace kdn2
