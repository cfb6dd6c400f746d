// A test's own throwaway database server that can be stopped whole and resumed.
#include "support/PrivateServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/ProgramRunner.h"

namespace kdn2::test {

namespace {

const char* const kPgBin = "/usr/lib/postgresql/15/bin";

// The kernel picks the port for a socket bound to port 0, and the socket is closed again so the
// server can bind the number itself.
int FreePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool ok = s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    if (s >= 0) ::close(s);
    if (!ok) throw std::runtime_error("no free port on 127.0.0.1");
    return ntohs(a.sin_port);
}

std::string RandomPassword()
{
    // The pool holds 57 characters, with no l, I, O, 0 or 1. sizeof counts the terminating NUL, so
    // pick ranges over 0..56. No character of it needs quoting in the shell and SQL commands it is
    // put into.
    static const char kLetters[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device random;
    std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
    std::string pw;
    for (int i = 0; i < 20; ++i) pw += kLetters[pick(random)];
    return pw;
}

// A file that cannot be opened gives an empty string. ProcessStat and Root take that as a process
// or pid file that is gone.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a shell command whose output goes to log; throws with the log when it fails.
void Shell(const std::string& command, const std::string& log)
{
    // Each command appends to the same log, so a failure shows every step before it. Standard
    // input from /dev/null keeps a command from reading the test's own input.
    if (std::system(("(" + command + "\n) >>" + log + " 2>&1 </dev/null").c_str()) != 0)
        throw std::runtime_error("`" + command + "` failed:\n" + ReadFile(log));
}

// The parent and state of a process from /proc; false when it is gone.
bool ProcessStat(pid_t pid, pid_t& parent, char& state)
{
    const std::string stat = ReadFile(fmt::format("/proc/{}/stat", pid));
    // The command name in parentheses may hold anything: the fields follow its last ')'.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(stat.substr(close + 1));
    long ppid = 0;
    // For "42 (a) b) S 7 ...", rfind finds the second ')', and the rest " S 7 ..." gives state 'S'
    // and parent 7.
    rest >> state >> ppid;
    parent = static_cast<pid_t>(ppid);
    return !rest.fail();
}

// Every descendant of root now running, parents before their children.
std::vector<pid_t> Descendants(pid_t root)
{
    // One pass over /proc maps each parent to its children. The walk from root then appends each
    // child when its parent is taken, so parents come first. It is a snapshot: a process started
    // after it is missing.
    std::map<pid_t, std::vector<pid_t>> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t parent = 0;
        char state = 0;
        const auto pid = static_cast<pid_t>(std::atol(name.c_str()));
        if (ProcessStat(pid, parent, state)) children[parent].push_back(pid);
    }
    std::vector<pid_t> out;
    std::vector<pid_t> next{root};
    while (!next.empty()) {
        const pid_t p = next.back();
        next.pop_back();
        for (pid_t c : children[p]) {
            out.push_back(c);
            next.push_back(c);
        }
    }
    return out;
}

// A process that has ended (gone, or a zombie its parent has not reaped yet).
bool Ended(pid_t pid)
{
    pid_t parent = 0;
    char state = 0;
    // 'Z' (zombie) and 'X' (dead) count as ended, since such a process runs no more code.
    return !ProcessStat(pid, parent, state) || state == 'Z' || state == 'X';
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit)
{
    // done is checked every 20 ms, and at least once. The result is false only when the limit
    // passed with done still false.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A PostgreSQL cluster made by initdb once per test program and copied for each private server: initdb was most of
// a server's start, and its result depends on nothing a server changes (the port and the socket folder are given at
// the start). Its administrator's password is random, one for this program's servers.
struct TPgTemplate {
    std::unique_ptr<TempDir> Dir;
    std::string Password;
    std::string Error;
};

const TPgTemplate& PgTemplate()
{
    // The function-local static runs initdb on the first call only. A failure is kept in Error
    // instead of being thrown, because a throwing initializer would be run again by the next call;
    // this way every later server reports the one failure.
    static const TPgTemplate made = [] {
        TPgTemplate t{std::make_unique<TempDir>(), RandomPassword(), ""};
        ::chmod(t.Dir->path().c_str(), 0755);
        const std::string home = t.Dir->path() + "/pg";
        const std::string log = t.Dir->path() + "/setup.log";
        try {
            std::filesystem::create_directory(home);
            WriteBytes(home + "/pw", t.Password + "\n");
            Shell(fmt::format("chown -R postgres:postgres {}", home), log);
            Shell(fmt::format("su postgres -c '{}/initdb -N -D {}/data -U postgres -A scram-sha-256 --pwfile={}/pw "
                              "-E UTF8 --locale=C.UTF-8'",
                              kPgBin, home, home),
                  log);
        } catch (const std::exception& e) {
            t.Error = e.what();
        }
        return t;
    }();
    return made;
}

} // namespace

std::string TPrivateServer::Unavailable(const std::string& backend)
{
    // The root check comes first. Any backend other than PostgreSQL and MySQL is taken as
    // Firebird.
    if (::geteuid() != 0) return "a private server is started as root only";
    namespace fs = std::filesystem;
    if (backend == "PostgreSQL")
        return fs::exists(std::string(kPgBin) + "/initdb") ? "" : "PostgreSQL 15 is not installed";
    if (backend == "MySQL")
        return fs::exists("/usr/sbin/mariadbd") && fs::exists("/usr/bin/mariadb-install-db")
                   ? ""
                   : "MariaDB is not installed";
    return fs::exists("/usr/sbin/firebird") && fs::exists("/usr/bin/isql-fb") ? "" : "Firebird 3 is not installed";
}

TPrivateServer::TPrivateServer(const std::string& backend) : m_sBackend(backend), m_Dir(std::make_unique<TempDir>())
{
    // The PostgreSQL server runs as its own user, which must reach its folder inside this one.
    ::chmod(m_Dir->path().c_str(), 0755);
    m_Params.ProviderName = backend;
    m_Params.Server = "127.0.0.1";
    // The password is replaced by the template's one when the backend is PostgreSQL.
    m_Params.Port = FreePort();
    m_Params.Password = RandomPassword();
    m_Params.SpecificOptions.Set("ConnectionTimeout", "15");
    try {
        if (backend == "PostgreSQL")
            StartPostgres();
        else if (backend == "MySQL")
            StartMariaDb();
        else
            StartFirebird();
    } catch (...) {
        // A constructor that throws runs no destructor. Shutdown ends whatever part of the server
        // started and removes the folder.
        Shutdown();
        throw;
    }
}

TPrivateServer::~TPrivateServer() { Shutdown(); }

void TPrivateServer::StartPostgres()
{
    const TPgTemplate& cluster = PgTemplate();
    if (!cluster.Error.empty()) throw std::runtime_error(cluster.Error);
    m_sHome = m_Dir->path() + "/pg";
    std::filesystem::create_directory(m_sHome);
    m_Params.Password = cluster.Password;
    const std::string log = m_sHome + "/setup.log";
    Shell(fmt::format("chown -R postgres:postgres {}", m_sHome), log);
    // The copy keeps the owner (postgres) and the modes initdb gave.
    Shell(fmt::format("cp -a {}/pg/data {}/data", cluster.Dir->path(), m_sHome), log);
    // Root reads the postmaster's pid from the leading number of this file. pg_ctl -w returns only
    // once the server takes connections, and -k keeps its socket in m_sHome.
    m_sPidFile = m_sHome + "/data/postmaster.pid";
    Shell(fmt::format("su postgres -c \"{}/pg_ctl -D {}/data -l {}/log -o '-k {} -p {} -c listen_addresses=127.0.0.1 "
                      "-c fsync=off' -w -t 60 start\"",
                      kPgBin, m_sHome, m_sHome, m_sHome, m_Params.Port),
          log);
    m_Params.Username = "postgres";
    m_Params.Database = "postgres";
}

void TPrivateServer::StartMariaDb()
{
    m_sHome = m_Dir->path() + "/my";
    // Its temporary tables in a folder of its own: two installs at once in the shared /tmp fail on each other's.
    std::filesystem::create_directories(m_sHome + "/tmp");
    const std::string log = m_sHome + "/setup.log";
    Shell(fmt::format("mariadb-install-db --no-defaults --user=root --datadir={0}/data --tmpdir={0}/tmp "
                      "--auth-root-authentication-method=normal --skip-test-db",
                      m_sHome),
          log);
    m_sPidFile = m_sHome + "/pid";
    // The trailing & lets Shell return while mariadbd runs. The server is only known to be up once
    // the ping below answers over the socket.
    Shell(fmt::format(
              "mariadbd --no-defaults --user=root --datadir={0}/data --tmpdir={0}/tmp --socket={0}/sock --port={1} "
              "--bind-address=127.0.0.1 --connect-timeout=60 --pid-file={0}/pid --log-error={0}/err.log "
              ">{0}/server.out 2>&1 "
              "</dev/null &",
              m_sHome, m_Params.Port),
          log);
    const std::string ping = fmt::format("mariadb-admin --no-defaults -uroot --socket={}/sock ping", m_sHome);
    if (!WaitUntil([&] { return ShellSucceeds(ping); }, std::chrono::seconds(60)))
        throw std::runtime_error("the private MariaDB server did not start:\n" + ReadFile(m_sHome + "/err.log"));
    Shell(fmt::format("mariadb --no-defaults -uroot --socket={}/sock -e \"ALTER USER root@localhost IDENTIFIED BY "
                      "'{}'; CREATE OR REPLACE USER root@'127.0.0.1' IDENTIFIED BY '{}'; GRANT ALL ON *.* TO "
                      "root@'127.0.0.1' WITH GRANT OPTION; CREATE DATABASE kdn2 CHARACTER SET utf8mb4\"",
                      m_sHome, m_Params.Password, m_Params.Password),
          log);
    m_Params.Username = "root";
    m_Params.Database = "kdn2";
}

void TPrivateServer::StartFirebird()
{
    m_sHome = m_Dir->path() + "/fb";
    namespace fs = std::filesystem;
    fs::create_directories(m_sHome + "/lock");
    fs::create_directories(m_sHome + "/data");
    // m_sHome serves as the FIREBIRD root folder. The installed messages, character sets and
    // plugins are linked into it, while the configuration is its own: this port and address, and a
    // security database in m_sHome.
    const std::string lib = "/usr/lib/x86_64-linux-gnu/firebird/3.0";
    for (const char* f : {"firebird.msg", "intl", "plugins", "lib", "UDF"})
        fs::create_symlink(lib + "/" + f, m_sHome + "/" + f);
    for (const char* f : {"plugins.conf", "fbtrace.conf"})
        fs::copy_file(std::string("/etc/firebird/3.0/") + f, m_sHome + "/" + f);
    WriteBytes(m_sHome + "/firebird.conf",
               fmt::format("RemoteServicePort = {}\nRemoteBindAddress = 127.0.0.1\nUdfAccess = None\n"
                           "SecurityDatabase = {}/security3.fdb\nWireCrypt = Disabled\n",
                           m_Params.Port, m_sHome));
    const std::string log = m_sHome + "/setup.log";
    const std::string env = fmt::format("FIREBIRD={0} FIREBIRD_LOCK={0}/lock FIREBIRD_TMP={0}/lock", m_sHome);
    WriteBytes(m_sHome + "/security.sql", fmt::format("create database '{}/security3.fdb';\n", m_sHome));
    // The security database is made before any server runs, by isql-fb without a server. SYSDBA's
    // password is then set in it.
    Shell(fmt::format("{} isql-fb -q -user SYSDBA -i {}/security.sql", env, m_sHome), log);
    WriteBytes(m_sHome + "/sysdba.sql",
               fmt::format("create user SYSDBA password '{}' using plugin Srp; commit;\n", m_Params.Password));
    Shell(fmt::format("{0} isql-fb -q -user SYSDBA -i {1}/sysdba.sql {1}/security3.fdb", env, m_sHome), log);
    m_sPidFile = m_sHome + "/pid";
    // $! goes to the pid file Root reads. Root accepts that process because the exported FIREBIRD
    // names m_sHome in its environment.
    Shell(fmt::format("export {0}; setsid /usr/sbin/firebird >{1}/server.out 2>&1 </dev/null & echo $! >{1}/pid", env,
                      m_sHome),
          log);
    m_Params.Username = "SYSDBA";
    m_Params.Database = m_sHome + "/data/t.fdb";
    WriteBytes(
        m_sHome + "/create.sql",
        fmt::format("create database '127.0.0.1/{}:{}' user 'SYSDBA' password '{}' default character set UTF8;\n",
                    m_Params.Port, m_Params.Database, m_Params.Password));
    // The server takes connections a moment after it starts.
    const std::string create = fmt::format("isql-fb -q -i {}/create.sql", m_sHome);
    // The database is made over TCP at this port, so the first attempt that succeeds also shows
    // the server has started.
    if (!WaitUntil([&] { return std::system((create + " >>" + log + " 2>&1 </dev/null").c_str()) == 0; },
                   std::chrono::seconds(60)))
        throw std::runtime_error("the private Firebird server did not start:\n" + ReadFile(log) +
                                 ReadFile(m_sHome + "/server.out"));
}

pid_t TPrivateServer::Root() const
{
    if (m_sPidFile.empty()) return 0;
    // atol on an empty or missing pid file gives 0. pid 1 is never taken as the server.
    const auto pid = static_cast<pid_t>(std::atol(ReadFile(m_sPidFile).c_str()));
    if (pid <= 1 || Ended(pid)) return 0;
    // A process id read from a file may have been reused since: the server named its folder when it started.
    for (const char* what : {"cmdline", "environ"})
        if (ReadFile(fmt::format("/proc/{}/{}", pid, what)).find(m_sHome) != std::string::npos) return pid;
    return 0;
}

void TPrivateServer::StopAll()
{
    const pid_t root = Root();
    if (!root) throw std::runtime_error("the private " + m_sBackend + " server is not running");
    // The first process first, so that it starts no child while its children are stopped.
    ::kill(root, SIGSTOP);
    m_Stopped = {root};
    for (bool more = true; more;) {
        more = false;
        for (pid_t p : Descendants(root)) {
            if (!m_Stopped.insert(p).second) continue;
            ::kill(p, SIGSTOP);
            more = true;
        }
    }
    // A signal is delivered a moment after it is sent: the server is stopped once each process shows it.
    WaitUntil(
        [&] {
            for (pid_t p : m_Stopped) {
                pid_t parent = 0;
                char state = 0;
                // 'T' is stopped. A process that is gone also counts. The result of the wait is
                // not checked: StopAll returns after 5 seconds at most either way.
                if (ProcessStat(p, parent, state) && state != 'T' && state != 'Z') return false;
            }
            return true;
        },
        std::chrono::seconds(5));
}

void TPrivateServer::ResumeAll()
{
    const pid_t root = Root();
    // Resuming follows the tree that runs now, not m_Stopped. With no root it only forgets the
    // stopped set.
    m_Stopped.clear();
    if (!root) return;
    ::kill(root, SIGCONT);
    for (pid_t p : Descendants(root)) ::kill(p, SIGCONT);
}

void TPrivateServer::Shutdown()
{
    // A process under SIGSTOP acts on neither SIGTERM nor pg_ctl's stop until it is continued.
    ResumeAll();
    const pid_t root = Root();
    if (root && m_sBackend == "PostgreSQL")
        (void)std::system(
            fmt::format("su postgres -c '{0}/pg_ctl -D {1}/data -m immediate -w stop' >>{1}/stop.log 2>&1", kPgBin,
                        m_sHome)
                .c_str());
    else if (root)
        ::kill(root, SIGTERM);
    if (root && !WaitUntil([&] { return Ended(root); }, std::chrono::seconds(20))) {
        // Descendants is listed before root is killed, because once root is gone its children get
        // a new parent and can no longer be found from root.
        for (pid_t p : Descendants(root)) ::kill(p, SIGKILL);
        ::kill(root, SIGKILL);
        WaitUntil([&] { return Ended(root); }, std::chrono::seconds(5));
    }
    // Removing the folder also removes the pid file, so a later Root finds nothing and gives 0.
    m_Dir.reset();
}

} // namespace kdn2::test
