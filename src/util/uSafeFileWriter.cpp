// Writing an output file so that a failure never leaves one that looks complete.
#include "util/uSafeFileWriter.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/uSysUtils.h"

namespace kdn2 {

namespace {

constexpr size_t kBlock = 1 << 16;

// The file a symbolic link points at, so that the rename replaces the file and keeps the link.
std::string FollowLink(const std::string& path)
{
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) return resolved;
    return path;
}

mode_t NewFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

TSafeFileWriter::TSafeFileWriter(const std::string& path, bool bAppend) : m_sPath(path), m_sFinal(FollowLink(path))
{
    struct stat st{};
    const bool exists = ::stat(m_sFinal.c_str(), &st) == 0;
    if (bAppend && exists) {
        m_nFd = ::open(m_sFinal.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (m_nFd < 0) RaiseFileError(path, errno);
        m_bAppendExisting = true;
        m_bCutBack = true;
        m_nOldSize = st.st_size;
        return;
    }
    const size_t slash = m_sFinal.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : m_sFinal.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? m_sFinal : m_sFinal.substr(slash + 1);
    m_sTemp = dir + "." + base + ".XXXXXX";
    m_nFd = ::mkstemp(m_sTemp.data());
    if (m_nFd < 0) {
        const int err = errno;
        m_sTemp.clear();
        RaiseFileError(path, err);
    }
    ::fcntl(m_nFd, F_SETFD, FD_CLOEXEC);
    // The replaced file keeps its permissions; a new one gets the usual ones, not mkstemp's private 0600.
    ::fchmod(m_nFd, exists ? (st.st_mode & 07777) : NewFileMode());
}

TSafeFileWriter::~TSafeFileWriter()
{
    Discard();
}

void TSafeFileWriter::Write(std::string_view bytes)
{
    if (m_sBuffer.size() + bytes.size() > kBlock) {
        Flush();
        if (bytes.size() >= kBlock) {
            m_sBuffer.assign(bytes);
            Flush();
            return;
        }
    }
    m_sBuffer.append(bytes);
}

void TSafeFileWriter::Flush()
{
    std::string_view rest = m_sBuffer;
    while (!rest.empty()) {
        const ssize_t n = ::write(m_nFd, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            RaiseFileError(m_sPath, errno);
        }
        rest.remove_prefix(static_cast<size_t>(n));
    }
    m_sBuffer.clear();
}

void TSafeFileWriter::Commit()
{
    Flush();
    const int fd = m_nFd;
    m_nFd = -1;
    if (::close(fd) != 0) {
        const int err = errno;
        Discard();
        RaiseFileError(m_sPath, err);
    }
    if (!m_sTemp.empty()) {
        if (::rename(m_sTemp.c_str(), m_sFinal.c_str()) != 0) {
            const int err = errno;
            Discard();
            RaiseFileError(m_sPath, err);
        }
        m_sTemp.clear();
    }
    m_bCutBack = false;
}

void TSafeFileWriter::Discard() noexcept
{
    if (m_bCutBack) {
        // Cut back what this run appended; the old lines stay.
        if (m_nFd >= 0) {
            (void)::ftruncate(m_nFd, m_nOldSize);
        } else {
            (void)::truncate(m_sFinal.c_str(), m_nOldSize);
        }
        m_bCutBack = false;
    }
    if (m_nFd >= 0) {
        ::close(m_nFd);
        m_nFd = -1;
    }
    if (!m_sTemp.empty()) {
        ::unlink(m_sTemp.c_str());
        m_sTemp.clear();
    }
}

} // namespace kdn2
