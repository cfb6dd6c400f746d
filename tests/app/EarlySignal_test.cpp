// An ending signal in the first instants of a run ends it as the run's own end says: "Interrupted." and exit code 1,
// nothing of it stored; only while the system still loads the program and its libraries, before its own first
// instruction, does the signal's default action end it, with nothing written either. A signal already pending when
// the program starts (sent while its parent held it blocked across the exec) is there at its first instruction,
// whatever the machine's load: the moment that the handlers must cover without a race. A signal that comes once the
// program's own code runs, before main() put its handlers in place, waits for them: the program holds the signals
// itself, not only when its parent started it with them blocked.
#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fmt/format.h>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dbaccess/ServerFixture.h"
#include "dbaccess/uDbAccess.h"
#include "support/ProgramRunner.h"
#include "support/TestPaths.h"

namespace kdn2::test {
namespace {

struct TEnd {
    int exitCode = -1;
    // The signal that ended the process by its default action; 0 when it exited.
    int signal = 0;
    std::string out;
};

// What the child pid wrote on the pipe whose reading end is out (closed here), and how it ended.
TEnd EndOfChild(pid_t pid, int out)
{
    TEnd end;
    char buffer[4096];
    for (pollfd p{out, POLLIN, 0}; ::poll(&p, 1, 60000) > 0;) {
        const ssize_t n = ::read(out, buffer, sizeof buffer);
        if (n <= 0) break;
        end.out.append(buffer, static_cast<size_t>(n));
    }
    ::close(out);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    return end;
}

// Runs args; sig is sent before the exec with the ending signals blocked (pending at the program's first
// instruction) when delay is negative, else delay after the start, the signals as the caller had them.
TEnd RunSignalled(const std::vector<std::string>& args, int sig, std::chrono::milliseconds delay)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> all{ProgramPath()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const bool pending = delay.count() < 0;
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        sigset_t ending;
        sigemptyset(&ending);
        sigaddset(&ending, SIGINT);
        sigaddset(&ending, SIGTERM);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        ::sigprocmask(pending ? SIG_BLOCK : SIG_UNBLOCK, &ending, nullptr);
        if (pending) ::kill(::getpid(), sig);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    if (!pending) {
        std::this_thread::sleep_for(delay);
        ::kill(pid, sig);
    }
    return EndOfChild(pid, out[0]);
}

// The address main() has in the program file at path (its symbol's value), and where the file's first loaded segment
// begins; nullopt when the file names no main.
struct TMainSymbol {
    std::uint64_t Value = 0;
    std::uint64_t FirstSegment = 0;
};

std::optional<TMainSymbol> MainSymbolOf(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    Elf64_Ehdr header{};
    if (!f.read(reinterpret_cast<char*>(&header), sizeof header)) return std::nullopt;
    TMainSymbol found;
    found.FirstSegment = UINT64_MAX;
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        f.seekg(static_cast<std::streamoff>(header.e_phoff + static_cast<std::uint64_t>(i) * header.e_phentsize));
        if (!f.read(reinterpret_cast<char*>(&segment), sizeof segment)) return std::nullopt;
        if (segment.p_type == PT_LOAD)
            found.FirstSegment = std::min<std::uint64_t>(found.FirstSegment, segment.p_vaddr & ~std::uint64_t{0xFFF});
    }
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    f.seekg(static_cast<std::streamoff>(header.e_shoff));
    if (!f.read(reinterpret_cast<char*>(sections.data()),
                static_cast<std::streamsize>(sections.size() * sizeof(Elf64_Shdr))))
        return std::nullopt;
    for (const Elf64_Shdr& table : sections) {
        if (table.sh_type != SHT_SYMTAB && table.sh_type != SHT_DYNSYM) continue;
        const Elf64_Shdr& strings = sections.at(table.sh_link);
        std::string names(strings.sh_size, '\0');
        f.seekg(static_cast<std::streamoff>(strings.sh_offset));
        f.read(names.data(), static_cast<std::streamsize>(names.size()));
        std::vector<Elf64_Sym> symbols(table.sh_size / sizeof(Elf64_Sym));
        f.seekg(static_cast<std::streamoff>(table.sh_offset));
        f.read(reinterpret_cast<char*>(symbols.data()),
               static_cast<std::streamsize>(symbols.size() * sizeof(Elf64_Sym)));
        for (const Elf64_Sym& symbol : symbols)
            if (ELF64_ST_TYPE(symbol.st_info) == STT_FUNC && symbol.st_value != 0 && symbol.st_name < names.size() &&
                std::string_view(names.c_str() + symbol.st_name) == "main") {
                found.Value = symbol.st_value;
                return found;
            }
    }
    return std::nullopt;
}

// Where the program file of process pid is loaded: the start of its mapping at offset 0; 0 when none is.
std::uint64_t LoadedAtAddress(pid_t pid)
{
    char exe[4096];
    const ssize_t n = ::readlink(fmt::format("/proc/{}/exe", pid).c_str(), exe, sizeof exe - 1);
    if (n <= 0) return 0;
    const std::string file(exe, static_cast<size_t>(n));
    std::ifstream maps(fmt::format("/proc/{}/maps", pid));
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, mode, offset, device, inode, path;
        fields >> range >> mode >> offset >> device >> inode >> path;
        if (path == file && std::stoull(offset, nullptr, 16) == 0) return std::stoull(range, nullptr, 16);
    }
    return 0;
}

// The signals process pid holds blocked, as its status says.
std::uint64_t BlockedSignalsOf(pid_t pid)
{
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("SigBlk:")) return std::stoull(line.substr(7), nullptr, 16);
    return 0;
}

// A run of args started with the ending signals unblocked and at their default action, stopped by a tracer at the
// first instruction of main() (the program's own constructors have run, its handlers are not yet in place), sent sig
// there, and let go: what it blocked at that moment, and how it ended. Empty why when the machine lets no process be
// traced.
struct TAtMain {
    std::string Why;
    bool HeldInt = false;
    bool HeldTerm = false;
    TEnd End;
};

TAtMain SignalledAtMain(const std::vector<std::string>& args, int sig)
{
    TAtMain at;
#if defined(__x86_64__)
    const std::optional<TMainSymbol> symbol = MainSymbolOf(ProgramPath());
    if (!symbol) {
        at.Why = "the program file names no main()";
        return at;
    }
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> all{ProgramPath()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        sigset_t ending;
        sigemptyset(&ending);
        sigaddset(&ending, SIGINT);
        sigaddset(&ending, SIGTERM);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        ::sigprocmask(SIG_UNBLOCK, &ending, nullptr);
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFSTOPPED(status)) {
        at.Why = "the machine lets no process be traced";
        at.End = EndOfChild(pid, out[0]);
        return at;
    }
    // A breakpoint at main(): the program is loaded, its constructors not yet run.
    const std::uint64_t address = LoadedAtAddress(pid) + symbol->Value - symbol->FirstSegment;
    const long word = ::ptrace(PTRACE_PEEKTEXT, pid, reinterpret_cast<void*>(address), nullptr);
    ::ptrace(PTRACE_POKETEXT, pid, reinterpret_cast<void*>(address), reinterpret_cast<void*>((word & ~0xFFL) | 0xCC));
    ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    user_regs_struct regs{};
    for (;;) {
        ::waitpid(pid, &status, 0);
        if (!WIFSTOPPED(status)) {
            at.Why = "the program ended before main()";
            at.End = EndOfChild(pid, out[0]);
            return at;
        }
        ::ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
        if (WSTOPSIG(status) == SIGTRAP && regs.rip == address + 1) break;
        ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(WSTOPSIG(status))));
    }
    const std::uint64_t blocked = BlockedSignalsOf(pid);
    at.HeldInt = (blocked >> (SIGINT - 1) & 1) != 0;
    at.HeldTerm = (blocked >> (SIGTERM - 1) & 1) != 0;
    ::ptrace(PTRACE_POKETEXT, pid, reinterpret_cast<void*>(address), reinterpret_cast<void*>(word));
    regs.rip = address;
    ::ptrace(PTRACE_SETREGS, pid, nullptr, &regs);
    ::kill(pid, sig);
    ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
    at.End = EndOfChild(pid, out[0]);
#else
    (void)args;
    (void)sig;
    at.Why = "the breakpoint is written for x86-64 only";
#endif
    return at;
}

class EarlySignal : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_sDb = m_Dir.path() + "/t.db";
        auto conn = CreateDbConnection("SQLite");
        TDbConnectParams p;
        p.ProviderName = "SQLite";
        p.Database = m_sDb;
        p.SpecificOptions.Set("ForceCreateDatabase", "True");
        conn->Open(p);
        conn->ExecDirect("create table t (a int, s text)");
        std::string csv;
        for (int i = 0; i < kRows; ++i) csv += fmt::format("{},x\n", i);
        WriteBytes(m_Dir.path() + "/t.csv", csv);
    }

    std::vector<std::string> Import() const
    {
        return {"/IMPORT", "/Connect=SQLITE:@/" + m_sDb, "/TableName=t", "/InFileName=" + m_Dir.path() + "/t.csv",
                "/UseTransaction"};
    }

    std::unique_ptr<TDbConnection> Connect() const
    {
        auto conn = CreateDbConnection("SQLite");
        TDbConnectParams p;
        p.ProviderName = "SQLite";
        p.Database = m_sDb;
        conn->Open(p);
        return conn;
    }

    // The table as each run finds it: empty.
    void Empty() const
    {
        auto conn = Connect();
        conn->ExecDirect("delete from t");
        if (conn->InTransaction()) conn->Commit();
    }

    int64_t Rows() const
    {
        auto conn = Connect();
        auto q = conn->CreateQuery();
        q->SetSql("select count(*) from t");
        auto rows = q->Open();
        return rows->Fields(0).AsLargeInt();
    }

    static constexpr int kRows = 20000;
    TempDir m_Dir;
    std::string m_sDb;
};

TEST_F(EarlySignal, PendingAtTheFirstInstructionEndsTheRunAsInterrupted)
{
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
        Empty();
        const TEnd end = RunSignalled(Import(), sig, std::chrono::milliseconds(-1));
        EXPECT_EQ(end.signal, 0) << "ended by the signal's default action\n" << end.out;
        EXPECT_EQ(end.exitCode, 1) << end.out;
        EXPECT_EQ(end.out, "Interrupted.\n");
        EXPECT_EQ(Rows(), 0);
    }
}

// A signal that comes once the program's own code runs and before main() put its handlers in place (at main()'s
// first instruction, the program stopped there by a tracer) waits for them, though the program was started with the
// signals unblocked: it ends the run as interrupted, never by the default action.
TEST_F(EarlySignal, AtMainsFirstInstructionTheProgramHoldsThemItself)
{
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
        Empty();
        const TAtMain at = SignalledAtMain(Import(), sig);
        if (!at.Why.empty()) {
            if (UnderCi()) FAIL() << at.Why << "\n" << at.End.out;
            GTEST_SKIP() << at.Why;
        }
        EXPECT_TRUE(at.HeldInt && at.HeldTerm)
            << "the program reached main() with the ending signals not held blocked: one that comes before its "
               "handlers are in place ends it by the default action";
        EXPECT_EQ(at.End.signal, 0) << "ended by the signal's default action\n" << at.End.out;
        EXPECT_EQ(at.End.exitCode, 1) << at.End.out;
        EXPECT_EQ(at.End.out, "Interrupted.\n");
        EXPECT_EQ(Rows(), 0);
    }
}

// At any moment the run ends as the doc allows for it: by the default action (only before the program's own code,
// which no test can tell from outside), "Interrupted." with exit 1 and no row stored, or, the signal come too late,
// the whole import done. Each run starts from an empty table.
TEST_F(EarlySignal, AtAnyMomentOfTheStartTheEndIsOneTheDocAllows)
{
    for (const int sig : {SIGINT, SIGTERM})
        for (const int ms : {0, 10, 50, 200}) {
            SCOPED_TRACE(fmt::format("signal {} at {} ms", sig, ms));
            Empty();
            const TEnd end = RunSignalled(Import(), sig, std::chrono::milliseconds(ms));
            const int64_t rows = Rows();
            if (end.signal != 0) {
                EXPECT_EQ(end.signal, sig);
                EXPECT_EQ(end.out, "");
                EXPECT_EQ(rows, 0);
            } else if (end.exitCode == 0) {
                EXPECT_EQ(rows, kRows) << end.out;
            } else {
                EXPECT_EQ(end.exitCode, 1) << end.out;
                EXPECT_EQ(end.out, "Interrupted.\n");
                EXPECT_EQ(rows, 0);
            }
        }
}

} // namespace
} // namespace kdn2::test
