// The test database servers that test.sh starts are reachable where it says they listen.
#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// True only when a blocking TCP connect to host and port succeeds; the socket is closed on both
// outcomes, so each call makes and drops one connection.
bool Accepts(const char* host, int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host, &addr.sin_addr);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

class Servers : public ::testing::TestWithParam<const char*> {};

TEST_P(Servers, ListenOnLoopback)
{
    const std::string prefix = GetParam();
    // Each prefix names a pair of variables, for example KDN2_PG_HOST and KDN2_PG_PORT.
    const char* host = std::getenv((prefix + "_HOST").c_str());
    const char* port = std::getenv((prefix + "_PORT").c_str());
    // Without both variables the server was not started: with CI set to "true" that is a failure,
    // and anywhere else the case is skipped.
    if (!host || !port) {
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true") FAIL() << prefix << " server was not started";
        GTEST_SKIP() << prefix << " server not started (run through ./test.sh)";
    }
    EXPECT_EQ(std::string(host), "127.0.0.1");
    EXPECT_TRUE(Accepts(host, std::atoi(port))) << prefix << " on port " << port;
}

// substr(5) drops the "KDN2_" prefix, so the cases are named PG, MYSQL and FB.
INSTANTIATE_TEST_SUITE_P(All, Servers, ::testing::Values("KDN2_PG", "KDN2_MYSQL", "KDN2_FB"),
                         [](const auto& info) { return std::string(info.param).substr(5); });

} // namespace
