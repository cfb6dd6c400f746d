// Reading a text file in an encoding as UTF-8, one block at a time, so memory does not grow with the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <string>
#include <string_view>

#include "base/uConvert.h"

namespace kdn2 {

// A buffered text reader over a file: bytes are decoded block by block, each block cut where no character is
// split between two decodings (after a line end, or for encodings without shift state after any byte that cannot
// be part of a longer character). Only the bytes read since the last cut are searched, so the work stays linear
// in the file's size whatever its line lengths, and a file without line ends is still decoded block by block.
class TStreamReader {
public:
    // How much of a pipe is kept on disk to be checked before its first character is used: an endless or huge
    // pipe must not fill the disk, while any script and most piped imports fit.
    static constexpr uint64_t kPipeCheckBytes = uint64_t{64} << 20;
    // The most bytes held undecoded while no place to cut them is found (text of letters alone in an encoding whose
    // characters may end in a letter): beyond it an endless input would take all memory.
    static constexpr size_t kMaxUncutBytes = size_t{64} << 20;

    // With bDropEucThirdByteEscapes an EUC-JP file's backslash between the second and the third byte of a
    // three-byte character (0x8F lead) is dropped, as the server that reads a dump written so drops it.
    // Opens path; raises the file-open error. encoding nullptr means UTF-8. With bDetectBom a byte-order mark
    // (UTF-8, UTF-16LE/BE) chooses the encoding; without it only the given encoding's own mark is skipped.
    // Reading raises "'<path>' is not valid <encoding>: byte offset <n>." at the first unreadable byte; with
    // bCheckWhole a regular file is read through once here and raises before its first character is handed on; a
    // pipe is first kept in an unnamed temporary file of TMPDIR (/tmp) up to nPipeCheckBytes, which is checked so,
    // and a pipe longer than that has the rest checked as it is read, said on standard error.
    TStreamReader(const std::string& path, const TEncoding* encoding, bool bDetectBom, size_t nBufferSize = 65536,
                  bool bCheckWhole = true, uint64_t nPipeCheckBytes = kPipeCheckBytes,
                  bool bDropEucThirdByteEscapes = false);
    // Stands for the process's standard input in place of a path.
    struct TStandardInput {};
    // Reads the descriptor the process was given as its standard input (named "standard input" in messages), as
    // the path form reads a file: a path such as /dev/stdin is opened again with the reader's own rights, which
    // another user's redirected file or pipe refuses (a run under sudo).
    TStreamReader(TStandardInput, const TEncoding* encoding, bool bDetectBom, size_t nBufferSize = 65536,
                  bool bCheckWhole = true, uint64_t nPipeCheckBytes = kPipeCheckBytes,
                  bool bDropEucThirdByteEscapes = false);
    ~TStreamReader();
    TStreamReader(const TStreamReader&) = delete;
    TStreamReader& operator=(const TStreamReader&) = delete;

    // True once every character has been read.
    bool EndOfStream() { return m_nPos >= m_sText.size() && !Fill(); }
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
    // The decoded text not read yet of the current block, reading the next block when it is used up; empty at the
    // end. Lets a caller take a run of ordinary bytes at once.
    std::string_view Buffered()
    {
        if (m_nPos >= m_sText.size() && !Fill()) return {};
        return std::string_view(m_sText).substr(m_nPos);
    }
    // Consumes n bytes of Buffered().
    void Skip(size_t n) { m_nPos += n; }
    // About how many bytes of text are left to read: those of the file not read yet and those buffered; 0 when
    // the size is not known (a pipe).
    uint64_t BytesLeftHint() const
    {
        const uint64_t read = m_nRawOffset + m_sRaw.size();
        const uint64_t unread = m_nFileSize > read ? m_nFileSize - read : 0;
        return m_nFileSize == 0 ? 0 : unread + m_sRaw.size() + (m_sText.size() - m_nPos);
    }
    // The next line without its break (CR LF, CR or LF); false at the end of the stream. lineBreak, when given,
    // receives the break as the file has it, empty for a last line without one.
    bool ReadLine(std::string& line, std::string* lineBreak = nullptr);
    // The encoding the text is decoded with.
    const TEncoding& CurrentEncoding() const { return *m_Encoding; }

private:
    // Reads the first bytes of the open m_Fd (a byte-order mark among them) and checks the text as the constructors
    // say.
    void Start(bool bDetectBom, bool bCheckWhole, uint64_t nPipeCheckBytes);
    // Decodes the next block; false when nothing is left.
    bool Fill();
    // Decodes the rest of the file block by block, then goes back to where it was.
    void CheckWhole();
    // Moves up to nBound bytes of a pipe into an unnamed temporary file, which is read first, then the pipe.
    void SpoolPipe(uint64_t nBound);
    // read(2) of the current source; the end of a partly kept pipe's file goes on with the pipe itself.
    ssize_t ReadSome(char* buffer, size_t nBytes);
    // Where the undecoded bytes may be cut, looking only at those from nFrom on; 0 when nowhere yet.
    size_t CutPoint(size_t nFrom) const;

    // Closes the file in its own destructor, which also runs when the constructor raises after opening it: the
    // reader's destructor does not, and each refused file would keep a descriptor until the process ran out.
    struct TFd {
        TFd() = default;
        TFd(const TFd&) = delete;
        TFd& operator=(const TFd&) = delete;
        ~TFd();
        int n = -1;
    };

    std::string m_sPath;
    TFd m_Fd;
    TFd m_Rest;                   // a pipe read on once its first part, kept in m_Fd's temporary file, is used up
    bool m_bCheckingPart = false; // CheckWhole over that first part: its end is where the check stops
    const TEncoding* m_Encoding = nullptr;
    std::string m_sLineFeed;   // the encoding's bytes of a line feed: where a block may be cut
    std::string m_sReturn;     // and of a carriage return
    std::string m_sRaw;        // bytes read but not yet decoded
    size_t m_nSearched = 0;    // leading bytes of m_sRaw known to hold no cut point
    uint64_t m_nRawOffset = 0; // file offset of m_sRaw's first byte, for messages
    uint64_t m_nFileSize = 0;  // of a regular file, else 0
    std::string m_sText;       // decoded text of the current block
    size_t m_nPos = 0;
    size_t m_nBufferSize;
    bool m_bEof = false;
    bool m_bDropEucThirdByteEscapes = false;
};

} // namespace kdn2
