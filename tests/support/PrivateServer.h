// A throwaway database server of a test's own (PostgreSQL 15, MariaDB 10.11 or Firebird 3) on 127.0.0.1 at a free
// port with a random password (PostgreSQL's is one for all of a test program's servers), in a scratch folder it makes:
// a test may stop every process of it (SIGSTOP), as a server whose machine hangs looks to its clients, and resume it,
// without touching the servers other tests share. Firebird's wire is not enciphered, so that a test sees the
// statements on it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <set>
#include <string>

#include "dbaccess/ServerFixture.h"
#include "dbaccess/uDbAccess.h"

namespace kdn2::test {

class TempDir;

class TPrivateServer {
public:
    // Starts a server for backend ("PostgreSQL", "MySQL" or "InterBase"); throws with the server's log when it
    // cannot.
    explicit TPrivateServer(const std::string& backend);
    // Resumes the server, stops it and removes its folder.
    ~TPrivateServer();
    TPrivateServer(const TPrivateServer&) = delete;
    TPrivateServer& operator=(const TPrivateServer&) = delete;

    // Why a server of backend cannot be started on this machine (not installed, not root); empty when it can.
    static std::string Unavailable(const std::string& backend);

    // Settings that reach the server's database as its administrator.
    const TDbConnectParams& Params() const { return m_Params; }
    // Stops the server's first process and then every descendant of it, and returns once each is stopped.
    void StopAll();
    // Resumes every process StopAll stopped and any descendant of the server's first process.
    void ResumeAll();
    // The processes the last StopAll stopped.
    size_t Stopped() const { return m_Stopped.size(); }

private:
    void StartPostgres();
    void StartMariaDb();
    void StartFirebird();
    // The server's first process, when it is still the one this fixture started (its command line or environment
    // names the fixture's folder); 0 otherwise.
    pid_t Root() const;
    void Shutdown();

    std::string m_sBackend;
    std::unique_ptr<TempDir> m_Dir;
    // The server's own folder inside m_Dir.
    std::string m_sHome;
    // Where the first process's id is written.
    std::string m_sPidFile;
    TDbConnectParams m_Params;
    std::set<pid_t> m_Stopped;
};

} // namespace kdn2::test

// In a test body: fails under CI, and skips elsewhere, when a server of backend of the test's own cannot be started
// on this machine.
#define KDN2_PRIVATE_SERVER_OR_SKIP(backend)                                                              \
    do {                                                                                                  \
        if (const std::string why_ = ::kdn2::test::TPrivateServer::Unavailable(backend); !why_.empty()) { \
            if (::kdn2::test::UnderCi()) FAIL() << why_;                                                  \
            GTEST_SKIP() << why_;                                                                         \
        }                                                                                                 \
    } while (false)
