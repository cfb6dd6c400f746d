// A TLS file's name written in braces reaches the client library as the name inside, braces of its own kept: the
// connection string's braces are read once, where the string is split. Judged by the client libraries themselves:
// libpq's refusal names the authority file it was handed, and MariaDB's server takes a login verified by the
// authority in the file of that name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <vector>

#include "dbaccess/ServerFixture.h"
#include "support/OneClientServer.h"
#include "support/ProgramRunner.h"
#include "base/uTextUtils.h"

namespace kdn2::test {
namespace {

// How each name is written in the string, and the file's name the library must be handed.
struct TWrittenName {
    std::string Written;
    std::string Handed;
};

const std::vector<TWrittenName> kWrittenNames = {
    {"{{x}}}", "{x}"},
    {"{x}", "x"},
    {"{{{x}}}}}", "{{x}}"},
    {"{x}}y}", "x}y"},
};

// Answers PostgreSQL's request for TLS with "S", so that libpq loads its files, and then waits for the client to give
// up: libpq names a missing authority file before its first TLS byte.
size_t AcceptTlsRequest(int fd)
{
    char request[8];
    size_t got = 0;
    while (got < sizeof request) {
        const ssize_t n = read(fd, request + got, sizeof request - got);
        if (n <= 0) return 0;
        got += static_cast<size_t>(n);
    }
    if (write(fd, "S", 1) != 1) return 0;
    char rest[256];
    while (read(fd, rest, sizeof rest) > 0) {}
    return 0;
}

TEST(TlsFileNames, PostgreSqlLibraryIsHandedTheNameInsideTheBraces)
{
    for (const TWrittenName& name : kWrittenNames) {
        TempDir dir;
        const TOneClientServer server(AcceptTlsRequest);
        const std::string connect =
            fmt::format("__ConnectionType=Internal;ProviderName=PostgreSQL;ServerName=127.0.0.1;"
                        "Port={};UserName=u;Password=p;Database=d;SSLMODE=verify-ca;"
                        "SSLCACert={}",
                        server.Port(), name.Written);
        SCOPED_TRACE(connect);
        const ProgramResult r = RunProgram({"/VERSION", "/Connect=" + connect}, "", {}, dir.path());
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_NE(r.out.find("root certificate file \"" + name.Handed + "\" does not exist"), std::string::npos)
            << r.out;
    }
}

TEST(TlsFileNames, MariaDbLogsInVerifiedByTheFileOfTheNameInsideTheBraces)
{
    const auto p = ServerParams("MySQL");
    const char* cert = std::getenv("KDN2_MYSQL_TLS_CERT");
    if (!p || !cert) {
        if (UnderCi()) FAIL() << "the MariaDB test server with TLS was not started";
        GTEST_SKIP() << "the MariaDB test server with TLS was not started";
    }
    for (const TWrittenName& name : kWrittenNames) {
        TempDir dir;
        std::filesystem::copy_file(cert, dir.file(name.Handed));
        const std::string connect =
            fmt::format("__ConnectionType=Internal;ProviderName=MySQL;ServerName=127.0.0.1;"
                        "Port={};UserName={};Password={{{}}};Database=mysql;SSLCACert={}",
                        p->Port, p->Username, ReplaceTextAll(p->Password, "}", "}}"), name.Written);
        SCOPED_TRACE(name.Written);
        const ProgramResult r = RunProgram({"/VERSION", "/Connect=" + connect}, "", {}, dir.path());
        EXPECT_EQ(r.exitCode, 0) << r.out;
    }
}

} // namespace
} // namespace kdn2::test
