// Writing an output file so that a failure never leaves one that looks complete.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kdn2 {

// Catches SIGINT, SIGTERM and the other signals of platform::kEndingSignals from now on (once per process), with the
// output files being written put back as they were (a temporary one removed, an appended one cut back) when an
// interrupt ends the run: platform::InstallInterruptHandler says how an interrupt ends it.
void InstallInterruptCleanup();

// A new or replaced file is written under a temporary name beside the target and renamed over it by Commit; when
// appending to an existing file, the file is cut back to its old length unless Commit is reached. Either way a
// writer destroyed without Commit leaves the target as it was.
class TSafeFileWriter {
public:
    // Opens for writing; raises the file-open error naming path. With bAppend an existing file is appended to.
    TSafeFileWriter(const std::string& path, bool bAppend);
    ~TSafeFileWriter();
    TSafeFileWriter(const TSafeFileWriter&) = delete;
    TSafeFileWriter& operator=(const TSafeFileWriter&) = delete;

    // True when writing goes to the end of a file that already existed.
    bool Appending() const { return m_bAppendExisting; }
    // Buffers bytes, writing them out in large blocks; raises on a failed write.
    void Write(std::string_view bytes);
    // Writes what is buffered, closes, and puts the file in place.
    void Commit();

private:
    void Flush();
    void Discard() noexcept;
    void Unregister() noexcept;

    std::string m_sPath;  // the target as the user named it, for messages
    std::string m_sFinal; // the target with a symbolic link followed
    std::string m_sTemp;  // temporary name, empty when appending
    int m_nFd = -1;
    bool m_bAppendExisting = false;
    bool m_bCutBack = false; // appended bytes to remove if the write does not complete
    int64_t m_nOldSize = 0;
    std::string m_sBuffer;
    int m_nSlot = -1; // this writer's entry for the interrupt clean-up
};

} // namespace kdn2
