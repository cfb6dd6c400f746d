// Writing an output file so that a failure never leaves one that looks complete.
#include "base/uSafeFileWriter.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>

#include <fmt/format.h>

#include "base/uSysUtils.h"
#include "base/uTextEncoder.h"
#include "base/uTextFile.h"
#include "platform/uInterrupt.h"
#include "platform/uPlatform.h"
#include "platform/uProcess.h"

namespace kdn2 {

namespace {

constexpr size_t kBlock = 1 << 16;

// The names of a file's extended attributes (the ACL among them, as system.posix_acl_access); false when they cannot
// be read.
bool AttributeNames(int fd, std::vector<std::string>& names)
{
    names.clear();
    std::vector<char> list;
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) return errno == ENOTSUP;
        list.resize(static_cast<size_t>(size));
        const ssize_t got = ::flistxattr(fd, list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<size_t>(got));
            break;
        }
        // Grown between the two calls: asked again.
        if (errno != ERANGE) return false;
    }
    for (size_t at = 0; at < list.size();) {
        const std::string name(list.data() + at);
        at += name.size() + 1;
        if (!name.empty()) names.push_back(name);
    }
    return true;
}

// Gives the file to the extended attributes of the file from, and only those (an ACL the new file took from its
// folder's default goes); false when one cannot be read or set, and the file is then written in place.
bool CopyAttributes(int from, int to)
{
    std::vector<std::string> names, present;
    if (!AttributeNames(from, names) || !AttributeNames(to, present)) return false;
    for (const std::string& name : present)
        if (std::find(names.begin(), names.end(), name) == names.end() && ::fremovexattr(to, name.c_str()) != 0)
            return false;
    std::vector<char> value;
    for (const std::string& name : names) {
        const ssize_t size = ::fgetxattr(from, name.c_str(), nullptr, 0);
        if (size < 0) return false;
        value.resize(static_cast<size_t>(size));
        const ssize_t got = ::fgetxattr(from, name.c_str(), value.data(), value.size());
        if (got < 0 || ::fsetxattr(to, name.c_str(), value.data(), static_cast<size_t>(got), 0) != 0) return false;
    }
    return true;
}

// What the signal handler undoes, in memory it may touch: the handler calls only unlink, ftruncate, write and
// _exit. A slot is taken by storing its path first and then marking it used.
struct TCleanupSlot {
    std::atomic<bool> Used{false};
    char Path[PATH_MAX]{};
    int Fd = -1;    // an appended file to cut back, else -1
    int DirFd = -1; // the folder Path is a name in, else -1 (Path is a whole path)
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
        else if (slot.DirFd >= 0)
            (void)::unlinkat(slot.DirFd, slot.Path, 0);
        else
            (void)::unlink(slot.Path);
    }
}

int RegisterCleanup(const std::string& path, int fd, off_t oldSize, int dirFd = -1)
{
    if (path.size() >= PATH_MAX) return -1;
    while (g_SlotLock.test_and_set()) {}
    int found = -1;
    for (int i = 0; i < static_cast<int>(std::size(g_Slots)); ++i) {
        TCleanupSlot& slot = g_Slots[i];
        if (slot.Used.load()) continue;
        std::memcpy(slot.Path, path.c_str(), path.size() + 1);
        slot.Fd = fd;
        slot.DirFd = dirFd;
        slot.OldSize = oldSize;
        slot.Used.store(true);
        found = i;
        break;
    }
    g_SlotLock.clear();
    return found;
}

// The name a rename would replace: a chain of symbolic links followed to its end by hand, so that the link stays a
// link and the file it leads to is replaced. A link that does not end in a name (/proc/self/fd/1 of a pipe) gives its
// own name; the caller tells by comparing with what the kernel opens.
std::string FollowLinks(const std::string& path)
{
    std::string name = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(name.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<size_t>(n) >= target.size()) return name;
        target.resize(static_cast<size_t>(n));
        if (target[0] != '/') {
            const size_t slash = name.rfind('/');
            if (slash != std::string::npos) target = name.substr(0, slash + 1) + target;
        }
        name = std::move(target);
    }
    RaiseFileError(path, ELOOP);
}

bool SameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The descriptor of this process a name stands for (/dev/stdout, /dev/fd/N, /proc/self/fd/N, or a link leading
// through one of them); -1 for any other name. Opening such a name again would start at the beginning of a file the
// shell redirected to ("> out.csv", ">> log") and renaming over it would cut the shell's descriptor off: the bytes go
// through a copy of the descriptor itself, at its place, as for a program writing to its standard output.
int OwnDescriptorOf(const std::string& path)
{
    std::string name = path;
    const std::string self = "/proc/" + std::to_string(::getpid()) + "/fd/";
    for (int hops = 0; hops < 40; ++hops) {
        for (const std::string& prefix : {std::string("/proc/self/fd/"), std::string("/dev/fd/"), self}) {
            if (!name.starts_with(prefix)) continue;
            const std::string number = name.substr(prefix.size());
            if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos)
                continue;
            return std::stoi(number);
        }
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return -1;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(name.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<size_t>(n) >= target.size()) return -1;
        target.resize(static_cast<size_t>(n));
        if (target[0] != '/') {
            const size_t slash = name.rfind('/');
            if (slash != std::string::npos) target = name.substr(0, slash + 1) + target;
        }
        name = std::move(target);
    }
    return -1;
}

// The folder of temporary files, ending in "/".
std::string TemporaryFolder()
{
    std::string folder = platform::GetEnv("TMPDIR").value_or("");
    if (folder.empty()) folder = "/tmp";
    if (folder.back() != '/') folder += '/';
    return folder;
}

// An unnamed temporary file (removed as soon as made) in folder; -1 with errno set when none can be made there.
int OpenUnnamedTemporary(const std::string& folder)
{
    std::string name = folder + ".kdn2-out.XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return -1;
    ::unlink(name.c_str());
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

// The folder of final, its name in it, and that folder held open: however the folder is renamed or replaced by a
// link while the run writes, the file is made and put in place in the folder the target was in when it was opened.
int OpenFolderOf(const std::string& final, std::string& sFolder, std::string& sName)
{
    const size_t slash = final.rfind('/');
    sFolder = slash == std::string::npos ? "." : slash == 0 ? "/" : final.substr(0, slash);
    sName = slash == std::string::npos ? final : final.substr(slash + 1);
    return ::open(sFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// A name for a file of the writer's own (".kdn2cmd-" and six letters, which do not grow with the target's name: a
// target of NAME_MAX bytes is written like any other), different at each call.
std::string TemporaryName()
{
    static std::atomic<unsigned> counter{0};
    constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    uint64_t seed = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ULL ^
                    static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                    (static_cast<uint64_t>(counter.fetch_add(1)) << 40);
    std::string name = ".kdn2cmd-";
    for (int i = 0; i < 6; ++i, seed /= 62) name += kLetters[seed % 62];
    return name;
}

// A new file of a name no other file in the folder has; -1 with errno set.
int MakeNamedIn(int dirFd, mode_t mode, std::string& sName)
{
    for (int tries = 0; tries < 1000; ++tries) {
        sName = TemporaryName();
        const int fd = ::openat(dirFd, sName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    const int err = errno;
    sName.clear();
    errno = err;
    return -1;
}

// The file the output is written to until Commit puts it in place: a file without a name in the target's folder,
// which nothing outlives, a run killed or crashed included; where the file system has no such files (EOPNOTSUPP, or
// a kernel without them: EISDIR), a named one, sTemp, which the interrupt clean-up removes. -1 with errno set.
int MakeTemporaryIn(int dirFd, mode_t mode, std::string& sTemp)
{
    sTemp.clear();
    const int fd = ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    return MakeNamedIn(dirFd, mode, sTemp);
}

// Gives the unnamed file fd the name sName in the folder dirFd; false with errno set (EEXIST when the name is
// taken).
bool LinkUnnamed(int fd, int dirFd, const std::string& sName)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), dirFd, sName.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    // Without /proc: the descriptor itself, which needs the capability to read any file.
    if (errno != ENOENT) return false;
    return ::linkat(fd, "", dirFd, sName.c_str(), AT_EMPTY_PATH) == 0;
}

// The inputs of the run, by device and inode as they were when read, with the words naming each in a refusal.
struct TRunInput {
    dev_t Device;
    ino_t Inode;
    std::string What;
};
// Inputs known by name in a folder, which may not exist yet (a journal the database makes while it writes).
struct TRunInputName {
    dev_t FolderDevice;
    ino_t FolderInode;
    std::string Name;
    std::string What;
};
std::mutex g_InputLock;
std::vector<TRunInput> g_Inputs;
std::vector<TRunInputName> g_InputNames;
int g_InputScopes = 0;

// The folder of path (its links followed) and the name path has in it; false when the folder cannot be read.
bool FolderAndName(const std::string& path, struct stat& folder, std::string& name)
{
    const std::string final = FollowLinks(path);
    const size_t slash = final.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : final.substr(0, slash);
    name = slash == std::string::npos ? final : final.substr(slash + 1);
    return !name.empty() && ::stat(dir.c_str(), &folder) == 0;
}

// Raises the refusal when st is an input of the run.
void RefuseInput(const std::string& path, const struct stat& st)
{
    if (!S_ISREG(st.st_mode)) return;
    std::lock_guard lock(g_InputLock);
    for (const TRunInput& input : g_Inputs)
        if (input.Device == st.st_dev && input.Inode == st.st_ino)
            throw EFOpenError(fmt::format("Cannot write \"{}\": it is {}.", path, input.What));
}

// Raises the refusal when path names a file the run knows by name, whether or not it exists now.
void RefuseInputName(const std::string& path)
{
    {
        std::lock_guard lock(g_InputLock);
        if (g_InputNames.empty()) return;
    }
    struct stat folder {};
    std::string name;
    if (!FolderAndName(path, folder, name)) return;
    std::lock_guard lock(g_InputLock);
    for (const TRunInputName& input : g_InputNames)
        if (input.FolderDevice == folder.st_dev && input.FolderInode == folder.st_ino && input.Name == name)
            throw EFOpenError(fmt::format("Cannot write \"{}\": it is {}.", path, input.What));
}

} // namespace

void InstallInterruptCleanup() { platform::InstallInterruptHandler(UndoUnfinishedFiles); }

TSafeFileWriter::TSafeFileWriter(const std::string& path, bool bAppend) : m_sPath(path), m_sFinal(FollowLinks(path))
{
    InstallInterruptCleanup();
    RefuseInputName(path);
    if (const int own = OwnDescriptorOf(path); own >= 0) {
        // A standard stream closed when the program started holds the null device, which would lose the file
        // without a word: the descriptor named was closed.
        if (platform::StandardStreamWasClosed(own)) RaiseFileError(path, EBADF);
        struct stat st {};
        if (::fstat(own, &st) == 0) RefuseInput(path, st);
        m_nFd = ::fcntl(own, F_DUPFD_CLOEXEC, 0);
        if (m_nFd < 0) RaiseFileError(path, errno);
        return;
    }
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) RaiseFileError(path, errno);
    if (exists) RefuseInput(path, st);
    if (exists && S_ISDIR(st.st_mode)) RaiseFileError(path, EISDIR);
    if (exists && !S_ISREG(st.st_mode)) {
        // A device, a FIFO or a terminal takes the bytes as they come; renaming over it would replace the node.
        m_nFd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (bAppend ? O_APPEND : 0));
        if (m_nFd < 0) RaiseFileError(path, errno);
        return;
    }
    if (exists) {
        // The file's own permissions decide, as the kernel applies them (mode, ACL, read-only mount, immutable
        // flag): a file that may not be opened for writing is not replaced either, whatever the folder allows.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (bAppend ? O_APPEND : 0));
        if (fd < 0) RaiseFileError(path, errno);
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            const int err = errno;
            ::close(fd);
            RaiseFileError(path, err ? err : EINVAL);
        }
        if (bAppend) {
            m_nFd = fd;
            m_bAppendExisting = true;
            m_bCutBack = true;
            m_nOldSize = opened.st_size;
            m_nSlot = RegisterCleanup(m_sFinal, m_nFd, opened.st_size);
            return;
        }
        struct stat named {};
        // A file with other names is written in place: a new file would leave them with the old text.
        const bool renameable =
            opened.st_nlink == 1 && ::lstat(m_sFinal.c_str(), &named) == 0 && SameInode(named, opened);
        if (renameable) {
            // Replaced by rename, keeping the owner, the permissions, the ACL and the extended attributes; where the
            // new file could not keep them, or the folder takes no new file, it is written in place instead.
            m_nDirFd = OpenFolderOf(m_sFinal, m_sFolder, m_sName);
            const int tempFd = m_nDirFd < 0 ? -1 : MakeTemporaryIn(m_nDirFd, 0600, m_sTemp);
            if (tempFd < 0) {
                const int err = errno;
                if (err != EACCES && err != EPERM && err != EROFS) {
                    ::close(fd);
                    Discard();
                    RaiseFileError(path, err);
                }
                Discard();
            } else {
                if (!m_sTemp.empty()) m_nSlot = RegisterCleanup(m_sTemp, -1, 0, m_nDirFd);
                m_nFd = tempFd;
                struct stat created {};
                const bool owned = ::fstat(m_nFd, &created) == 0 &&
                                   (created.st_uid == opened.st_uid || ::fchown(m_nFd, opened.st_uid, -1) == 0) &&
                                   (created.st_gid == opened.st_gid || ::fchown(m_nFd, -1, opened.st_gid) == 0);
                // After the owner: changing it clears set-user-id bits. The attributes after the mode: the ACL's
                // mask is the mode's group bits, which a mode set later would put in its place.
                if (owned && ::fchmod(m_nFd, opened.st_mode & 07777) == 0 && CopyAttributes(fd, m_nFd)) {
                    ::close(fd);
                    return;
                }
                Discard();
            }
        }
        // In place: the new text is gathered aside and copied over the file by Commit, so a failed run leaves the
        // file as it was.
        m_nTargetFd = fd;
        m_nOldSize = opened.st_size;
        m_sStageFolder = TemporaryFolder();
        m_nFd = OpenUnnamedTemporary(m_sStageFolder);
        if (m_nFd < 0) {
            const int err = errno;
            Discard();
            RaiseStageError(err);
        }
        return;
    }
    m_nDirFd = OpenFolderOf(m_sFinal, m_sFolder, m_sName);
    if (m_nDirFd < 0) RaiseFileError(path, errno);
    // A new file gets the usual permissions: those the folder and the umask give a file made there.
    m_nFd = MakeTemporaryIn(m_nDirFd, 0666, m_sTemp);
    if (m_nFd < 0) {
        const int err = errno;
        Discard();
        RaiseFileError(path, err);
    }
    if (!m_sTemp.empty()) m_nSlot = RegisterCleanup(m_sTemp, -1, 0, m_nDirFd);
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
            if (m_nTargetFd >= 0) RaiseStageError(errno);
            RaiseWriteError(m_sPath, errno);
        }
        rest.remove_prefix(static_cast<size_t>(n));
        m_nWritten += n;
    }
    m_sBuffer.clear();
}

void TSafeFileWriter::RaiseStageError(int err) const
{
    throw EFOpenError(fmt::format("Cannot write file \"{}\": its new text is gathered in \"{}\" first. {}", m_sPath,
                                  m_sStageFolder, std::strerror(err)));
}

void TSafeFileWriter::CopyIntoTarget()
{
    // Nothing of the file changes before its new length is known to fit: on the disk, and under `ulimit -f`.
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(m_nWritten) > limit.rlim_cur)
        RaiseWriteError(m_sPath, EFBIG);
    if (m_nWritten > m_nOldSize && ::fallocate(m_nTargetFd, FALLOC_FL_KEEP_SIZE, 0, m_nWritten) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS)
        RaiseWriteError(m_sPath, errno);
    // Ending signals wait while the file is overwritten in place: the handler could not take the copy back.
    platform::TInterruptHeld held;
    char block[kBlock];
    for (off_t at = 0; at < m_nWritten;) {
        const ssize_t got = ::pread(m_nFd, block, std::min<int64_t>(sizeof block, m_nWritten - at), at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) RaiseStageError(got < 0 ? errno : EIO);
        for (ssize_t done = 0; done < got;) {
            const ssize_t n = ::pwrite(m_nTargetFd, block + done, static_cast<size_t>(got - done), at + done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) RaiseWriteError(m_sPath, errno);
            done += n;
        }
        at += got;
    }
    if (::ftruncate(m_nTargetFd, m_nWritten) != 0) RaiseWriteError(m_sPath, errno);
    const int fd = m_nTargetFd;
    m_nTargetFd = -1;
    if (::close(fd) != 0) RaiseWriteError(m_sPath, errno);
}

void TSafeFileWriter::Commit()
{
    Flush();
    // An input the run read after this file was opened (a picture of the diagram being printed) is not replaced
    // either.
    if (struct stat st{}; (m_nTargetFd >= 0 || m_nDirFd >= 0 || m_bCutBack) && ::stat(m_sPath.c_str(), &st) == 0) {
        try {
            RefuseInput(m_sPath, st);
        } catch (...) {
            Discard();
            throw;
        }
    }
    if (m_nTargetFd >= 0) {
        CopyIntoTarget();
        Discard();
        return;
    }
    if (m_nDirFd >= 0) {
        try {
            PutInPlace();
        } catch (...) {
            Discard();
            throw;
        }
        Discard();
        return;
    }
    // An appended file is complete now; its descriptor must leave the handler's hands before it is closed.
    Unregister();
    const int fd = m_nFd;
    m_nFd = -1;
    if (::close(fd) != 0) {
        const int err = errno;
        Discard();
        RaiseWriteError(m_sPath, err);
    }
    m_bCutBack = false;
}

void TSafeFileWriter::PutInPlace()
{
    // The folder the name leads to now must be the one the file was made in: a folder renamed and replaced (by a
    // link, or another folder) while the run wrote is written into neither.
    struct stat held {};
    struct stat named {};
    if (::fstat(m_nDirFd, &held) != 0 || ::stat(m_sFolder.c_str(), &named) != 0 || !SameInode(held, named))
        throw EFOpenError(fmt::format("Cannot put the written file in place of \"{}\": its folder \"{}\" was moved "
                                      "or replaced while the run wrote it.",
                                      m_sPath, m_sFolder));
    // What the name leads to now must still be a regular file or nothing: a node or link put there since the open is
    // not renamed over.
    struct stat now {};
    if (::fstatat(m_nDirFd, m_sName.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(now.st_mode))
        throw EFOpenError(
            fmt::format("Cannot put the written file in place of \"{}\": it is no longer a regular file.", m_sPath));
    // An ending signal waits until the file is in place or gone: a name given to it is never left behind.
    platform::TInterruptHeld interruptHeld;
    const bool unnamed = m_sTemp.empty();
    if (!unnamed) {
        // The named stand-in is closed first: a write the close reports failed never reaches the target.
        Unregister();
        const int fd = m_nFd;
        m_nFd = -1;
        if (::close(fd) != 0) RaiseWriteError(m_sPath, errno);
    } else if (LinkUnnamed(m_nFd, m_nDirFd, m_sName)) {
        return CloseLinked();
    } else if (errno != EEXIST) {
        RaiseFileError(m_sPath, errno);
    } else {
        // A file of that name is replaced at once by rename: linked under a name of its own first.
        for (int tries = 0;; ++tries) {
            m_sTemp = TemporaryName();
            if (LinkUnnamed(m_nFd, m_nDirFd, m_sTemp)) break;
            const int err = errno;
            m_sTemp.clear();
            if (err != EEXIST || tries > 100) RaiseFileError(m_sPath, err);
        }
    }
    if (::renameat(m_nDirFd, m_sTemp.c_str(), m_nDirFd, m_sName.c_str()) != 0)
        throw EFOpenError(
            fmt::format("Cannot put the written file in place of \"{}\". {}", m_sPath, std::strerror(errno)));
    m_sTemp.clear();
    if (unnamed) CloseLinked();
}

void TSafeFileWriter::CloseLinked()
{
    const int fd = m_nFd;
    m_nFd = -1;
    if (::close(fd) == 0) return;
    // A file whose last writes failed must not stand there looking complete.
    const int err = errno;
    ::unlinkat(m_nDirFd, m_sName.c_str(), 0);
    RaiseWriteError(m_sPath, err);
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
    if (m_nTargetFd >= 0) {
        ::close(m_nTargetFd);
        m_nTargetFd = -1;
    }
    if (!m_sTemp.empty()) {
        ::unlinkat(m_nDirFd, m_sTemp.c_str(), 0);
        Unregister();
        m_sTemp.clear();
    }
    if (m_nDirFd >= 0) {
        ::close(m_nDirFd);
        m_nDirFd = -1;
    }
}

void WriteFileBytes(const std::string& path, std::string_view bytes)
{
    TSafeFileWriter writer(path, false);
    writer.Write(bytes);
    writer.Commit();
}

void WriteTextFile(const std::string& path, const TStringList& lines, const TEncoding& encoding)
{
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += "\r\n";
    }
    const std::string bytes = TTextEncoder(encoding, path).Encode(text);
    TSafeFileWriter writer(path, false);
    writer.Write(encoding.GetPreamble());
    writer.Write(bytes);
    writer.Commit();
}

bool SameFile(const std::string& sFileName1, const std::string& sFileName2)
{
    struct stat a {};
    struct stat b {};
    return ::stat(sFileName1.c_str(), &a) == 0 && ::stat(sFileName2.c_str(), &b) == 0 && SameInode(a, b);
}

bool SameOutputTarget(const std::string& sFileName1, const std::string& sFileName2)
{
    struct stat a {};
    struct stat b {};
    const bool aExists = ::stat(sFileName1.c_str(), &a) == 0;
    const bool bExists = ::stat(sFileName2.c_str(), &b) == 0;
    if ((aExists && !S_ISREG(a.st_mode)) || (bExists && !S_ISREG(b.st_mode))) return false;
    if (OwnDescriptorOf(sFileName1) >= 0 || OwnDescriptorOf(sFileName2) >= 0) return false;
    if (aExists && bExists) return SameInode(a, b);
    struct stat folderA {};
    struct stat folderB {};
    std::string nameA, nameB;
    return FolderAndName(sFileName1, folderA, nameA) && FolderAndName(sFileName2, folderB, nameB) &&
           SameInode(folderA, folderB) && nameA == nameB;
}

TRunInputScope::TRunInputScope()
{
    std::lock_guard lock(g_InputLock);
    m_nStart = g_Inputs.size();
    m_nNameStart = g_InputNames.size();
    ++g_InputScopes;
}

TRunInputScope::~TRunInputScope()
{
    std::lock_guard lock(g_InputLock);
    if (g_Inputs.size() > m_nStart) g_Inputs.resize(m_nStart);
    if (g_InputNames.size() > m_nNameStart) g_InputNames.resize(m_nNameStart);
    --g_InputScopes;
}

void AddRunInput(const std::string& path, const std::string& what)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    std::lock_guard lock(g_InputLock);
    if (g_InputScopes == 0) return;
    for (const TRunInput& input : g_Inputs)
        if (input.Device == st.st_dev && input.Inode == st.st_ino) return;
    g_Inputs.push_back({st.st_dev, st.st_ino, what});
}

void AddRunInputName(const std::string& path, const std::string& what)
{
    struct stat folder {};
    std::string name;
    if (!FolderAndName(path, folder, name)) return;
    std::lock_guard lock(g_InputLock);
    if (g_InputScopes == 0) return;
    for (const TRunInputName& input : g_InputNames)
        if (input.FolderDevice == folder.st_dev && input.FolderInode == folder.st_ino && input.Name == name) return;
    g_InputNames.push_back({folder.st_dev, folder.st_ino, name, what});
}

void RefuseRunInput(const std::string& path)
{
    RefuseInputName(path);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) RefuseInput(path, st);
}

} // namespace kdn2
