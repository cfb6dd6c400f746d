// Whole-file text I/O with encodings, and the standard streams.
#include "base/uTextFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/uSecrets.h"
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

namespace {

// The length of the byte-order mark bytes begin with when it is encoding's own: only that mark is skipped, any
// other is text in this encoding, but for UTF-16's in the other byte order, which is refused.
size_t OwnMarkLength(const TEncoding& encoding, std::string_view bytes, const std::string& path)
{
    CheckByteOrderMark(encoding, bytes, path);
    const std::string bom = encoding.GetReadPreamble();
    return !bom.empty() && bytes.substr(0, bom.size()) == bom ? bom.size() : 0;
}

// Valid UTF-8 read as UTF-8 is its own text, to be kept as it stands rather than converted.
bool IsOwnText(const TEncoding& encoding, std::string_view text)
{
    return dynamic_cast<const TUTF8Encoding*>(&encoding) && IsValidUtf8(text);
}

std::string TextOfBytes(std::string bytes, const TEncoding& encoding, const std::string& path)
{
    const size_t skipped = OwnMarkLength(encoding, bytes, path);
    const std::string_view view = std::string_view(bytes).substr(skipped);
    // Kept, not copied, so that a large file is not held twice.
    if (IsOwnText(encoding, view)) {
        bytes.erase(0, skipped);
        return bytes;
    }
    // A byte the encoding cannot read stops the run: a script or text silently changed is worse than none.
    return DecodeStrict(encoding, view, path, skipped);
}

} // namespace

std::string ReadTextFileText(const std::string& path, const TEncoding& encoding)
{
    return TextOfBytes(ReadFileBytes(path), encoding, path);
}

TReleasableText::TReleasableText(const std::string& path, const TEncoding& encoding)
{
    if (path.empty()) {
        m_Read = ReadStdinText();
        m_Text = m_Read;
        return;
    }
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) RaiseFileError(path, errno);
    struct stat st {};
    if (dynamic_cast<const TUTF8Encoding*>(&encoding) && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_size > 0) {
        const size_t size = static_cast<size_t>(st.st_size);
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (map != MAP_FAILED) {
            m_Map = map;
            m_MapSize = size;
            const std::string_view bytes(static_cast<const char*>(map), size);
            try {
                const std::string_view text = bytes.substr(OwnMarkLength(encoding, bytes, path));
                if (IsOwnText(encoding, text)) {
                    m_Text = text;
                    return;
                }
            } catch (...) {
                Drop();
                throw;
            }
            Drop(); // text to convert: read as any other
        }
    }
    m_Read = TextOfBytes(ReadAll(fd.get(), path), encoding, path);
    m_Text = m_Read;
}

TReleasableText::~TReleasableText() { Drop(); }

void TReleasableText::Release(size_t offset)
{
    if (!m_Map || m_Text.empty()) return;
    // Whole pages only; those of a private read-only mapping that are dropped are read from the file again if
    // touched, so the text stays what it was.
    const auto base = reinterpret_cast<uintptr_t>(m_Map);
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t end = (reinterpret_cast<uintptr_t>(m_Text.data()) + std::min(offset, m_Text.size())) & ~(page - 1);
    if (end > base) ::madvise(m_Map, end - base, MADV_DONTNEED);
}

void TReleasableText::Drop()
{
    m_Text = {};
    std::string().swap(m_Read);
    if (m_Map) ::munmap(m_Map, m_MapSize);
    m_Map = nullptr;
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
    std::string out = GetDefaultEncoding()->GetBytes(MaskedBySecrets(line));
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
    WriteStdoutBytes(GetDefaultEncoding()->GetBytes(MaskedBySecrets(text)));
}

void WriteStderrLine(std::string_view line) noexcept
{
    try {
        std::string out = GetDefaultEncoding()->GetBytes(MaskedBySecrets(line));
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
