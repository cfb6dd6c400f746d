// Whole-file text I/O with encodings, and the standard streams.
#include "base/uTextFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/uTextEncoder.h"

namespace kdn2 {

namespace {

// Owns a POSIX file descriptor.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

std::string ReadAll(int fd, const std::string& nameForErrors)
{
    std::string data;
    // A file's size known, the text is read into one block: grown as it is read, it was copied at each doubling,
    // and held twice while it was.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            data.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            return data;
        } else if (errno != EINTR) {
            RaiseFileError(nameForErrors, errno);
        }
    }
}

} // namespace

void RaiseWriteError(const std::string& path, int err)
{
    throw EFOpenError(fmt::format("Cannot write file \"{}\". {}", path, std::strerror(err)));
}

std::string ReadFileBytes(const std::string& path)
{
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) RaiseFileError(path, errno);
    return ReadAll(fd.get(), path);
}

std::string ReadTextFileText(const std::string& path, const TEncoding& encoding)
{
    std::string bytes = ReadFileBytes(path);
    std::string_view view = bytes;
    // Only the encoding's own mark is skipped: any other is text in this encoding, but for UTF-16's in the
    // other byte order, which is refused.
    CheckByteOrderMark(encoding, view, path);
    const std::string bom = encoding.GetReadPreamble();
    size_t skipped = 0;
    if (!bom.empty() && view.substr(0, bom.size()) == bom) skipped = bom.size();
    view.remove_prefix(skipped);
    // Valid UTF-8 read as UTF-8 is its own text: kept, not copied, so that a large file is not held twice.
    if (dynamic_cast<const TUTF8Encoding*>(&encoding) && IsValidUtf8(view)) {
        bytes.erase(0, skipped);
        return bytes;
    }
    // A byte the encoding cannot read stops the run: a script or text silently changed is worse than none.
    return DecodeStrict(encoding, view, path, skipped);
}

TStringList ReadTextFile(const std::string& path, const TEncoding& encoding)
{
    return SplitLines(ReadTextFileText(path, encoding));
}

TStringList ReadTextFileDetectBom(const std::string& path)
{
    const std::string bytes = ReadFileBytes(path);
    std::string_view view = bytes;
    const TEncoding* enc = EncodingByBom(view);
    size_t skipped = 0;
    if (enc)
        skipped = enc->GetReadPreamble().size();
    else
        enc = GetDefaultEncoding();
    view.remove_prefix(skipped);
    return SplitLines(DecodeStrict(*enc, view, path, skipped));
}

std::string ReadStdinText()
{
    std::string bytes = ReadAll(STDIN_FILENO, "standard input");
    if (dynamic_cast<const TUTF8Encoding*>(GetDefaultEncoding()) && IsValidUtf8(bytes)) return bytes;
    return DecodeStrict(*GetDefaultEncoding(), bytes, "standard input");
}

TStringList ReadStdinLines() { return SplitLines(ReadStdinText()); }

void WriteStdoutText(std::string_view text) { WriteStdoutBytes(GetDefaultEncoding()->GetBytes(text)); }

void WriteStdoutLine(std::string_view line)
{
    std::string out = GetDefaultEncoding()->GetBytes(line);
    out += '\n';
    WriteStdoutBytes(out);
}

void WriteStdoutLines(const TStringList& lines)
{
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += '\n';
    }
    WriteStdoutBytes(GetDefaultEncoding()->GetBytes(text));
}

void WriteStderrLine(std::string_view line) noexcept
{
    try {
        std::string out = GetDefaultEncoding()->GetBytes(line);
        out += '\n';
        std::string_view rest = out;
        while (!rest.empty()) {
            const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            rest.remove_prefix(static_cast<size_t>(n));
        }
    } catch (...) {
        // Standard error is the last place to tell anything: a line that cannot be made or written is dropped.
    }
}

} // namespace kdn2
