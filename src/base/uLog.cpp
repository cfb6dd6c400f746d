// The logger: a locked line buffer and the writer thread that appends it to the log file in batches.
#include "base/uLog.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <system_error>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/uConvert.h"
#include "base/uSecrets.h"
#include "base/uTextFile.h"
#include "platform/uPlatform.h"

namespace kdn2 {

namespace {

constexpr auto kBatchInterval = std::chrono::milliseconds(500);

char LevelLetter(TLogLevel level)
{
    switch (level) {
    case llDebug: return 'D';
    case llInfo: return 'I';
    case llWarn: return 'W';
    case llError: return 'E';
    }
    return '?';
}

// Appends the lines, each ended by CR LF, in UTF-8 without a mark. The file is opened per batch and so is
// created again when someone deleted it meanwhile. False on any file error.
bool AppendLines(const std::string& fileName, const TStringList& lines)
{
    const TEncoding* utf8n = TUTF8NEncoding::GetEncoding();
    std::string data;
    for (const auto& line : lines) {
        data += utf8n->GetBytes(line);
        data += "\r\n";
    }
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    std::string_view rest = data;
    bool ok = true;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        rest.remove_prefix(static_cast<size_t>(n));
    }
    if (::close(fd) != 0) ok = false;
    return ok;
}

// A failed write is not reported: a warning never ends the run it describes.
void WriteWarningLine(std::string_view text) { WriteStderrLine("Warning: " + std::string(text)); }

} // namespace

std::string FormatLogLine(std::string_view text, TLogLevel level)
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    // The date and time separators are the program's fixed regional ones.
    return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}.{:03} : {} : {}", local.tm_year + 1900, local.tm_mon + 1,
                       local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis, LevelLetter(level), text);
}

TLogger::TLogger() = default;

TLogger::~TLogger() { Terminate(); }

void TLogger::Start(const std::string& fileName)
{
    Terminate();
    {
        std::lock_guard lock(m_CriticalSection);
        m_bStopRequested = false;
    }
    m_bWriterFailed = false;
    try {
        m_LogWriterThread = std::thread(&TLogger::WriterLoop, this, fileName);
        m_bStarted = true;
    } catch (const std::system_error&) {
        // No thread, no log: the logger never reports an error to its callers.
    }
}

bool TLogger::StartWhenExists(const std::string& fileName)
{
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0) return false;
    Start(fileName);
    return true;
}

void TLogger::Terminate()
{
    if (!m_LogWriterThread.joinable()) return;
    {
        std::lock_guard lock(m_CriticalSection);
        m_bStopRequested = true;
    }
    m_StopSignal.notify_all();
    m_LogWriterThread.join();
    m_bStarted = false;
}

bool TLogger::IsStarted() const { return m_bStarted && !m_bWriterFailed; }

void TLogger::AddLine(std::string text)
{
    std::lock_guard lock(m_CriticalSection);
    // A writer that gave up would never drain the buffer: keep memory flat by dropping the line.
    if (m_bWriterFailed) return;
    m_ssBuffer.push_back(MaskedBySecrets(text));
}

void TLogger::AddEmptyLine() { AddLine(std::string()); }

void TLogger::FlushBuffer(TStringList& target)
{
    std::lock_guard lock(m_CriticalSection);
    if (target.empty()) {
        target.swap(m_ssBuffer);
    } else {
        target.insert(target.end(), std::make_move_iterator(m_ssBuffer.begin()),
                      std::make_move_iterator(m_ssBuffer.end()));
        m_ssBuffer.clear();
    }
}

void TLogger::Write(std::string_view text, TLogLevel level)
{
    if (level == llWarn && m_bWarningsToStderr) WriteWarningLine(text);
    if (level < m_OutoutLogLevel || !IsStarted()) return;
    AddLine(FormatLogLine(text, level));
}

void TLogger::Write(std::string_view text) { Write(text, llInfo); }

void TLogger::WriteDebug(std::string_view text) { Write(text, llDebug); }

void TLogger::WriteWarn(std::string_view text) { Write(text, llWarn); }

void TLogger::WriteError(std::string_view text) { Write(text, llError); }

void TLogger::WriterLoop(std::string fileName)
{
    // The log must never compete with the work it records.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
    TStringList lines;
    for (;;) {
        bool stop;
        {
            std::unique_lock lock(m_CriticalSection);
            m_StopSignal.wait_for(lock, kBatchInterval, [this] { return m_bStopRequested; });
            stop = m_bStopRequested;
        }
        // Drained after the wait even when it ended on the stop request, so the last lines are written.
        FlushBuffer(lines);
        if (!lines.empty()) {
            if (!AppendLines(fileName, lines)) {
                // Give up silently; the program goes on without its log.
                std::lock_guard lock(m_CriticalSection);
                m_bWriterFailed = true;
                m_ssBuffer.clear();
                return;
            }
            lines.clear();
        }
        if (stop) return;
    }
}

std::string LogFileName() { return platform::GetProgramPath() + ".log"; }

TLogger& Logger()
{
    // The UTF-8 encoding the writer uses is made first so that it outlives the logger's own destruction.
    struct Instance {
        TLogger logger;
        Instance()
        {
            TUTF8NEncoding::GetEncoding();
            GetDefaultEncoding();
            logger.SetWarningsToStderr(true);
            logger.StartWhenExists(LogFileName());
        }
    };
    static Instance instance;
    return instance.logger;
}

} // namespace kdn2
