// The diagnostic log: callers append lines under one lock, a low-priority thread appends them to the log file.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/uSysUtils.h"

namespace kdn2 {

// Severity of a log line, lowest first; the letters D, I, W and E stand for them in the file.
enum TLogLevel : uint8_t { llDebug, llInfo, llWarn, llError };

// Buffers log lines and, once started on a file, has a writer thread append them every half second.
// The log exists only where the user created the file: an unstarted logger writes nothing.
class TLogger {
public:
    TLogger();
    // Terminates the writer, so the lines buffered so far reach the file.
    ~TLogger();
    TLogger(const TLogger&) = delete;
    TLogger& operator=(const TLogger&) = delete;

    // Starts the writer thread on the file; the logger counts as started from now.
    void Start(const std::string& fileName);
    // Starts on the file only when it exists; returns whether it started.
    bool StartWhenExists(const std::string& fileName);
    // Asks the writer to write what is buffered and stop, and waits for it; the logger is unstarted afterwards.
    void Terminate();
    // True while a writer runs; callers test it before building costly log texts.
    bool IsStarted() const;
    // Whether every warning also goes to standard error as "Warning: <text>", whether or not the log is started:
    // what a run left out or fell back over must reach the user, who rarely has a log. On for the process-wide
    // logger; a logger of its own (a test's) keeps its warnings to itself.
    void SetWarningsToStderr(bool on) { m_bWarningsToStderr = on; }

    // Appends text as one line, unformatted. Dropped once the writer has given up on a file error.
    void AddLine(std::string text);
    // Appends the empty line.
    void AddEmptyLine();
    // Moves every buffered line, oldest first, to the end of target.
    void FlushBuffer(TStringList& target);

    // Appends "yyyy/MM/dd hh:mm:ss.zzz : <level letter> : <text>" when started and level reaches the threshold; a
    // warning also goes to standard error when SetWarningsToStderr is on.
    void Write(std::string_view text, TLogLevel level);
    // Write at llInfo.
    void Write(std::string_view text);
    void WriteDebug(std::string_view text);
    void WriteWarn(std::string_view text);
    void WriteError(std::string_view text);

private:
    // The writer thread's body: drains the buffer into the file until asked to stop, then once more.
    void WriterLoop(std::string fileName);

    TLogLevel m_OutoutLogLevel = llDebug;
    mutable std::mutex m_CriticalSection; // guards m_ssBuffer, m_bStopRequested and the setting of m_bWriterFailed
    TStringList m_ssBuffer;
    std::condition_variable m_StopSignal;
    bool m_bStopRequested = false;
    std::thread m_LogWriterThread;
    std::atomic<bool> m_bStarted{false};
    std::atomic<bool> m_bWriterFailed{false};
    std::atomic<bool> m_bWarningsToStderr{false};
};

// One log line as the file holds it, without its line end: local time, level letter and text.
std::string FormatLogLine(std::string_view text, TLogLevel level);

// The process-wide logger. Created on the first call, which starts it when the log file beside the program
// (the program path and ".log") exists; call it at program start. Its destructor at exit terminates it.
TLogger& Logger();

// The log file beside the program.
std::string LogFileName();

} // namespace kdn2
