// Writing an output file so that a failure never leaves one that looks complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/uConvert.h"
#include "base/uSysUtils.h"

namespace kdn2 {

// Catches SIGINT, SIGTERM and the other signals of platform::kEndingSignals from now on (once per process), with the
// output files being written put back as they were (a temporary one removed, an appended one cut back) when an
// interrupt ends the run: platform::InstallInterruptHandler says how an interrupt ends it.
void InstallInterruptCleanup();

// Where the bytes go depends on what the target is, a symbolic link followed to its end:
// - a new file, or a regular file in a folder the user may write: written to a file without a name in that folder
//   (a named one beside it where the file system has none), which Commit links in its place, so that a run killed
//   or crashed leaves nothing there; the folder is held from the open, and one renamed or replaced while the run
//   writes is written into neither (the link stays a link; the replaced file's mode and owner are kept);
// - a regular file the user may write in a folder the user may not (or whose owner a new file could not keep):
//   gathered in an unnamed temporary file and copied over it by Commit;
// - an existing regular file when appending: written at its end and cut back to its old length unless Commit is
//   reached;
// - anything else (a device, a FIFO, a terminal): opened and written in place, never renamed over; there is nothing
//   to take back there;
// - a name of one of the process's own descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N, or a link leading
//   through one): written through a copy of that descriptor, at its place, whatever it leads to.
// A regular file the user may not write is refused as the open would refuse it. Either way a writer destroyed
// without Commit leaves a regular file as it was.
class TSafeFileWriter {
public:
    // Opens for writing; raises the file-open error naming path. With bAppend an existing file is appended to.
    TSafeFileWriter(const std::string& path, bool bAppend);
    ~TSafeFileWriter();
    TSafeFileWriter(const TSafeFileWriter&) = delete;
    TSafeFileWriter& operator=(const TSafeFileWriter&) = delete;

    // True when writing goes to the end of a regular file that already existed.
    bool Appending() const { return m_bAppendExisting; }
    // Buffers bytes, writing them out in large blocks; raises on a failed write.
    void Write(std::string_view bytes);
    // Writes what is buffered, closes, and puts the file in place.
    void Commit();

private:
    void Flush();
    void CopyIntoTarget();
    // Gives the file written in the folder held its target's name, replacing what had it.
    void PutInPlace();
    // Closes the file just linked in place; one whose close fails is removed again.
    void CloseLinked();
    // Raises the error of the unnamed copy, naming the target and the folder it is in.
    [[noreturn]] void RaiseStageError(int err) const;
    void Discard() noexcept;
    void Unregister() noexcept;

    std::string m_sPath;        // the target as the user named it, for messages
    std::string m_sFinal;       // the target with a symbolic link followed
    std::string m_sFolder;      // the folder of the target as named, for the check that it is still the one held
    std::string m_sName;        // the target's name in that folder
    std::string m_sTemp;        // a named stand-in's name in that folder, empty for none
    int m_nDirFd = -1;          // the target's folder, held while its new file is written there
    std::string m_sStageFolder; // the folder of the unnamed copy, for messages
    int m_nFd = -1;             // where Write goes
    int m_nTargetFd = -1;       // the target while its new text is gathered in the unnamed copy
    bool m_bAppendExisting = false;
    bool m_bCutBack = false; // appended bytes to remove if the write does not complete
    int64_t m_nOldSize = 0;
    int64_t m_nWritten = 0;
    std::string m_sBuffer;
    int m_nSlot = -1; // this writer's entry for the interrupt clean-up
};

// Creates or replaces the file with the bytes through TSafeFileWriter.
void WriteFileBytes(const std::string& path, std::string_view bytes);

// Writes the lines, each ended by CR LF, in encoding, preceded by the encoding's byte-order mark, through
// TSafeFileWriter.
void WriteTextFile(const std::string& path, const TStringList& lines, const TEncoding& encoding);

// True when both names lead to one existing file (same device and inode), whatever their spelling or links.
bool SameFile(const std::string& sFileName1, const std::string& sFileName2);

// True when two outputs named so would replace one regular file: the same folder and name once links, "." and ".."
// are resolved, or the same existing file under two names. Writes in place (a device, a FIFO, a descriptor of the
// program's own) are never the same target: each output's bytes reach them.
bool SameOutputTarget(const std::string& sFileName1, const std::string& sFileName2);

// While it lives, AddRunInput remembers inputs; when it ends, it forgets those remembered since it began. A run holds
// one from its start to its end; outside of any, nothing is remembered (code run on its own, as in the tests).
class TRunInputScope {
public:
    TRunInputScope();
    ~TRunInputScope();
    TRunInputScope(const TRunInputScope&) = delete;
    TRunInputScope& operator=(const TRunInputScope&) = delete;

private:
    size_t m_nStart;
    size_t m_nNameStart;
};

// Remembers the file path leads to, when it is a regular file, as an input of this run (the script, the parameter
// file, the diagram, a database file): no output of the run may replace it, whatever name or link leads to it. what
// names it in the refusal ("the script of the run"). Every TSafeFileWriter refuses such a target when it opens.
void AddRunInput(const std::string& path, const std::string& what);

// Remembers path by its folder and name as an input of this run, whether or not such a file exists now: a file the
// database makes and deletes beside its own (SQLite's journal), which an output of that name would be lost to.
void AddRunInputName(const std::string& path, const std::string& what);

// Raises "Cannot write "<path>": it is <what>." when path leads to a file AddRunInput remembered, or names one
// AddRunInputName remembered; for a mode that
// would rather fail before its work than at the write.
void RefuseRunInput(const std::string& path);

} // namespace kdn2
