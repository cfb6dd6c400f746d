// The sanitizers' options of every program the tests start, and the check after each test for a report.
#include "support/SanitizerReports.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

namespace kdn2::test {

namespace {

// The options a test cannot weaken: they come after whatever the environment gave. The sanitizers parse
// UBSAN_OPTIONS after ASAN_OPTIONS and share these, so both get them. An abort, an illegal instruction or a bus error
// is reported with its stack too, and ends the process with the same code.
std::string SanitizerCommonOptions(const std::string& folder)
{
    return "exitcode=" + std::to_string(kSanitizerExitCode) +
           ":handle_segv=1:handle_sigbus=1:handle_sigfpe=1:handle_sigill=1:handle_abort=1:log_path=" + folder +
           "/report";
}

// The sanitizers do not handle these signals: the signal ends the process.
constexpr const char* kLetSignalsThrough =
    "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";

std::string InheritedSanitizerOptions(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) + ":" : std::string();
}

// The folder of the process that made it, for the copies of the test program it starts.
constexpr const char* kFolderVariable = "KDN2_SANITIZER_REPORTS";

std::string SanitizerReportText(const std::filesystem::path& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The folder the reports go to, the runs started so far, and the reports already told.
class TSanitizerReports : public ::testing::EmptyTestEventListener {
public:
    TSanitizerReports()
    {
        namespace fs = std::filesystem;
        // A copy of this program a death test starts (it ends without running destructors) writes to its parent's
        // folder, where the parent's check reads its report and the parent's end removes it.
        std::error_code ec;
        const char* parents = std::getenv(kFolderVariable);
        if (parents && *parents && fs::is_directory(parents, ec)) {
            m_sFolder = parents;
        } else {
            std::string templ = (fs::temp_directory_path() / "kdn2sanitizer-XXXXXX").string();
            if (!::mkdtemp(templ.data())) throw std::runtime_error("cannot make the folder of the sanitizers' reports");
            m_sFolder = templ;
            m_bOwned = true;
            ::setenv(kFolderVariable, m_sFolder.c_str(), 1);
            // A run as another account (nobody) writes its report here too; only this program lists the folder.
            fs::permissions(m_sFolder, fs::perms::owner_all | fs::perms::group_write | fs::perms::group_exec |
                                           fs::perms::others_write | fs::perms::others_exec | fs::perms::sticky_bit);
        }
        // The leak scan at exit is a fifth of each start of the sanitized program, and the same code is
        // leak-checked in process by the unit tests; an inherited value still wins for it.
        const std::string common = SanitizerCommonOptions(m_sFolder);
        ::setenv("ASAN_OPTIONS", ("detect_leaks=0:" + InheritedSanitizerOptions("ASAN_OPTIONS") + common).c_str(), 1);
        ::setenv(
            "UBSAN_OPTIONS",
            ("print_stacktrace=1:" + InheritedSanitizerOptions("UBSAN_OPTIONS") + common + ":halt_on_error=1").c_str(),
            1);
    }
    ~TSanitizerReports() override
    {
        std::error_code ec;
        if (m_bOwned) std::filesystem::remove_all(m_sFolder, ec);
    }

    void Remember(pid_t pid, const std::string& commandLine)
    {
        std::lock_guard lock(m_Lock);
        m_Runs[pid] = commandLine;
    }

    // A report written during the test fails it: the test's own runs and every process they started.
    void OnTestEnd(const ::testing::TestInfo& test) override
    {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(m_sFolder, ec)) {
            const std::string name = entry.path().filename().string();
            if (!m_Told.insert(name).second) continue;
            const pid_t pid = static_cast<pid_t>(std::atol(name.substr(name.rfind('.') + 1).c_str()));
            std::string run;
            {
                std::lock_guard lock(m_Lock);
                const auto it = m_Runs.find(pid);
                run = it != m_Runs.end() ? "the run `" + it->second + "`" : "a process a run started";
            }
            // The brief output names no test that fails here: the message does.
            ADD_FAILURE() << test.test_suite_name() << "." << test.name() << ": a sanitizer reported a crash of " << run
                          << " (pid " << pid << "):\n"
                          << SanitizerReportText(entry.path());
        }
        std::lock_guard lock(m_Lock);
        m_Runs.clear();
    }

private:
    std::string m_sFolder;
    bool m_bOwned = false;
    std::mutex m_Lock;
    std::map<pid_t, std::string> m_Runs;
    std::set<std::string> m_Told;
};

// Set before any test runs, so that every child of this process inherits the options; GoogleTest owns the
// listener and ends it with the program.
TSanitizerReports& SanitizerReports()
{
    static TSanitizerReports* reports = [] {
        auto owned = std::make_unique<TSanitizerReports>();
        TSanitizerReports* p = owned.get();
        ::testing::UnitTest::GetInstance()->listeners().Append(owned.release());
        return p;
    }();
    return *reports;
}

[[maybe_unused]] const bool kSanitizerOptionsSet = (SanitizerReports(), true);

} // namespace

std::map<std::string, std::string> CrashSignalSentOnPurpose()
{
    SanitizerReports();
    return {{"ASAN_OPTIONS", InheritedSanitizerOptions("ASAN_OPTIONS") + kLetSignalsThrough},
            {"UBSAN_OPTIONS", InheritedSanitizerOptions("UBSAN_OPTIONS") + kLetSignalsThrough}};
}

void RememberRun(pid_t pid, const std::string& commandLine) { SanitizerReports().Remember(pid, commandLine); }

void ExpectNoSanitizerExit(const std::string& commandLine, int exitCode)
{
    EXPECT_NE(exitCode, kSanitizerExitCode)
        << "the run `" << commandLine << "` ended with the sanitizers' exit code: a crash, whose report follows";
}

} // namespace kdn2::test
