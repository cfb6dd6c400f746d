// Reading and writing whole text files and the standard streams in a chosen encoding.
#pragma once

#include <string>
#include <string_view>

#include "base/uConvert.h"
#include "base/uSysUtils.h"

namespace kdn2 {

// Raises "Cannot write file "<path>". <reason>": a write or close that failed after the file was opened.
[[noreturn]] void RaiseWriteError(const std::string& path, int err);

// The whole file as bytes; raises the file-open error when it cannot be read.
std::string ReadFileBytes(const std::string& path);

// Lines of a file read in encoding; a byte-order mark is skipped only when it is that encoding's own. A byte the
// encoding cannot read raises "'<path>' is not valid <encoding>: byte offset <n>." (so do the readers below).
TStringList ReadTextFile(const std::string& path, const TEncoding& encoding);

// The text of a file read in encoding, line breaks as they stand; the byte-order mark and errors as ReadTextFile.
std::string ReadTextFileText(const std::string& path, const TEncoding& encoding);

// The text of a file (standard input when the name is empty) read as ReadTextFileText reads it, for a pass that goes
// through it once from its start: the pass tells how far it has come (Release) and the text before is let go of,
// so that a large script is not held whole beside what is made of it. A regular file whose bytes are already the
// text (UTF-8 read as UTF-8) is mapped, not read: its pages let go of come back from the file should the pass read
// them again. Any other input is read whole and let go of only by Drop.
class TReleasableText {
public:
    TReleasableText(const std::string& path, const TEncoding& encoding);
    ~TReleasableText();
    TReleasableText(const TReleasableText&) = delete;
    TReleasableText& operator=(const TReleasableText&) = delete;

    std::string_view Text() const { return m_Text; }
    // The text before offset need not stay in memory; what is read of it again still reads the same.
    void Release(size_t offset);
    // None of the text is read again: Text() is empty from now on.
    void Drop();

private:
    std::string m_Read;
    void* m_Map = nullptr;
    size_t m_MapSize = 0;
    std::string_view m_Text;
};

// Lines of a file whose encoding is told by its byte-order mark (UTF-8, UTF-16LE/BE), else the locale's charset.
TStringList ReadTextFileDetectBom(const std::string& path);

// Standard input to its end, as lines in the locale's charset.
TStringList ReadStdinLines();

// Standard input to its end as one text in the locale's charset, line breaks as they stand.
std::string ReadStdinText();

// Writes the text as it stands to standard output in the locale's charset; raises when the write fails.
void WriteStdoutText(std::string_view text);

// The lines below are messages: each passes the mask of the run's secrets (RunSecrets) before it is written.

// Writes one line and LF to standard output in the locale's charset; raises when the write fails.
void WriteStdoutLine(std::string_view line);

// Writes every line, each followed by LF, to standard output in one go.
void WriteStdoutLines(const TStringList& lines);

// Writes one line and LF to standard error in the locale's charset, in one write call where it fits, so that lines
// of threads writing at once do not interleave; a line that cannot be written is dropped.
void WriteStderrLine(std::string_view line) noexcept;

} // namespace kdn2
