// Writing an output file so that a failure never leaves one that looks complete.
#include "util/uSafeFileWriter.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <mutex>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <fmt/format.h>

#include "base/uSysUtils.h"
#include "base/uTextFile.h"
#include "platform/uInterrupt.h"

namespace kdn2 {

namespace {

constexpr size_t kBlock = 1 << 16;

// What the signal handler undoes, in memory it may touch: the handler calls only unlink, ftruncate, write and
// _exit. A slot is taken by storing its path first and then marking it used.
struct TCleanupSlot {
    std::atomic<bool> Used{false};
    char Path[PATH_MAX]{};
    int Fd = -1; // an appended file to cut back, else -1
    off_t OldSize = 0;
};
TCleanupSlot g_Slots[32];
std::atomic_flag g_SlotLock = ATOMIC_FLAG_INIT;

// Puts back every output file being written; called by the interrupt handling, inside a signal handler too.
void UndoUnfinishedFiles()
{
    for (TCleanupSlot& slot : g_Slots) {
        if (!slot.Used.load()) continue;
        if (slot.Fd >= 0)
            (void)::ftruncate(slot.Fd, slot.OldSize);
        else
            (void)::unlink(slot.Path);
    }
}

int RegisterCleanup(const std::string& path, int fd, off_t oldSize)
{
    if (path.size() >= PATH_MAX) return -1;
    while (g_SlotLock.test_and_set()) {}
    int found = -1;
    for (int i = 0; i < static_cast<int>(std::size(g_Slots)); ++i) {
        TCleanupSlot& slot = g_Slots[i];
        if (slot.Used.load()) continue;
        std::memcpy(slot.Path, path.c_str(), path.size() + 1);
        slot.Fd = fd;
        slot.OldSize = oldSize;
        slot.Used.store(true);
        found = i;
        break;
    }
    g_SlotLock.clear();
    return found;
}

// The file a symbolic link points at, so that the rename replaces the file and keeps the link.
std::string FollowLink(const std::string& path)
{
    struct stat st {};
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

void InstallInterruptCleanup() { platform::InstallInterruptHandler(UndoUnfinishedFiles); }

TSafeFileWriter::TSafeFileWriter(const std::string& path, bool bAppend) : m_sPath(path), m_sFinal(FollowLink(path))
{
    InstallInterruptCleanup();
    struct stat st {};
    const bool exists = ::stat(m_sFinal.c_str(), &st) == 0;
    if (bAppend && exists) {
        m_nFd = ::open(m_sFinal.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (m_nFd < 0) RaiseFileError(path, errno);
        m_bAppendExisting = true;
        m_bCutBack = true;
        m_nOldSize = st.st_size;
        m_nSlot = RegisterCleanup(m_sFinal, m_nFd, st.st_size);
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
    m_nSlot = RegisterCleanup(m_sTemp, -1, 0);
    ::fcntl(m_nFd, F_SETFD, FD_CLOEXEC);
    // The replaced file keeps its permissions; a new one gets the usual ones, not mkstemp's private 0600.
    ::fchmod(m_nFd, exists ? (st.st_mode & 07777) : NewFileMode());
}

TSafeFileWriter::~TSafeFileWriter() { Discard(); }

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
            RaiseWriteError(m_sPath, errno);
        }
        rest.remove_prefix(static_cast<size_t>(n));
    }
    m_sBuffer.clear();
}

void TSafeFileWriter::Commit()
{
    Flush();
    // An appended file is complete now; its descriptor must leave the handler's hands before it is closed.
    if (m_sTemp.empty()) Unregister();
    const int fd = m_nFd;
    m_nFd = -1;
    if (::close(fd) != 0) {
        const int err = errno;
        Discard();
        RaiseWriteError(m_sPath, err);
    }
    if (!m_sTemp.empty()) {
        // Until the handler forgets it, the temporary name may be removed: after the rename nothing is there.
        if (::rename(m_sTemp.c_str(), m_sFinal.c_str()) != 0) {
            const int err = errno;
            Discard();
            throw EFOpenError(
                fmt::format("Cannot put the written file in place of \"{}\". {}", m_sPath, std::strerror(err)));
        }
        m_sTemp.clear();
    }
    m_bCutBack = false;
    Unregister();
}

void TSafeFileWriter::Unregister() noexcept
{
    if (m_nSlot >= 0) g_Slots[m_nSlot].Used.store(false);
    m_nSlot = -1;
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
        Unregister(); // before the descriptor can be reused by another file
        ::close(m_nFd);
        m_nFd = -1;
    }
    if (!m_sTemp.empty()) {
        ::unlink(m_sTemp.c_str());
        Unregister();
        m_sTemp.clear();
    }
}

} // namespace kdn2
