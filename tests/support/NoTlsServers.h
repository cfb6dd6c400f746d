// Fake PostgreSQL and MariaDB servers on 127.0.0.1 that offer no TLS and count what a client sends past the point
// where TLS would have begun: where a man in the middle stripped TLS, those bytes are the login.
#pragma once

#include <string>

#include "support/OneClientServer.h"

namespace kdn2::test {

// How long a fake reads past its handshake: until the client is quiet, every byte counted; or until the first byte
// or the client's close, for a test that asks only whether anything of the login left (a client that sends its login
// and waits for an answer would otherwise hold every run for the quiet spell).
enum class TListen { UntilQuiet, FirstByte };

// Answers PostgreSQL's request for TLS with "N" (no TLS here) and counts the bytes a client sends after that: the
// start-up packet carries the user name, and a password follows it on request. A client that sends no request for
// TLS first has all it sends counted.
class TNoTlsPgServer : public TOneClientServer {
public:
    explicit TNoTlsPgServer(TListen listen = TListen::UntilQuiet);
};

// Greets as MariaDB 10.11 would, offering no TLS, and counts every byte a client sends after the greeting.
class TNoTlsMySqlServer : public TOneClientServer {
public:
    explicit TNoTlsMySqlServer(TListen listen = TListen::UntilQuiet);
};

// The greeting packet of a MariaDB 10.11 server that offers no TLS, naming method as its authentication method.
std::string NoTlsMySqlGreeting(const std::string& method);

// Answers a TDS client's first packet (PRELOGIN) as a SQL Server without encryption would (ENCRYPT_NOT_SUP), and
// counts every byte the client sends after that: the LOGIN7 packet carries the user name and the password.
class TNoTlsTdsServer : public TOneClientServer {
public:
    explicit TNoTlsTdsServer(TListen listen = TListen::UntilQuiet);
};

} // namespace kdn2::test
