// The fake servers that offer no TLS.
#include "support/NoTlsServers.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace kdn2::test {

namespace {

// Reads up to size bytes; returns how many came. A client sends its first packet or closes: the long limit only ends
// one that hangs, since on two busy cores a sanitized client took more than 3 seconds from its connect to its TLS
// question, which a shorter wait then counted as sent in clear.
size_t ReadSome(int c, unsigned char* into, size_t size)
{
    size_t got = 0;
    pollfd q{c, POLLIN, 0};
    while (got < size && poll(&q, 1, 60000) > 0) {
        const ssize_t n = read(c, into + got, size - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

// What the client sends past the handshake: all of it, or whether anything comes before the client closes. A client
// that sends nothing closes at once, so the long limit only ends a client that hangs.
size_t Rest(int c, TListen listen)
{
    if (listen == TListen::UntilQuiet) return ReadUntilQuiet(c);
    unsigned char first = 0;
    pollfd q{c, POLLIN, 0};
    return poll(&q, 1, 60000) > 0 && read(c, &first, 1) == 1 ? 1 : 0;
}

size_t PgHandshake(int c, TListen listen)
{
    const unsigned char sslRequest[] = {0, 0, 0, 8, 0x04, 0xd2, 0x16, 0x2f};
    unsigned char first[8];
    const size_t got = ReadSome(c, first, sizeof first);
    // Anything but the TLS question counts as sent in clear; after it, what follows the "N".
    if (got != sizeof first || !std::equal(first, first + 8, sslRequest)) return got + Rest(c, listen);
    if (write(c, "N", 1) != 1) return 0;
    return Rest(c, listen);
}

} // namespace

std::string NoTlsMySqlGreeting(const std::string& method)
{
    // Protocol 10 greeting: capabilities with PROTOCOL_41, SECURE_CONNECTION and PLUGIN_AUTH, and no SSL.
    const uint32_t caps = 0x0000F7FFu & ~0x00000800u;
    const uint32_t upper = 0x0008u;
    std::string g;
    g += '\x0a';
    g += std::string("5.5.5-10.11.0-MariaDB") + '\0';
    g += std::string("\x07\0\0\0", 4);
    g += std::string("abcdefgh") + '\0';
    g += static_cast<char>(caps & 0xFF);
    g += static_cast<char>((caps >> 8) & 0xFF);
    g += '\x2d';
    g += std::string("\x02\0", 2);
    g += static_cast<char>(upper & 0xFF);
    g += static_cast<char>((upper >> 8) & 0xFF);
    g += '\x15';
    g += std::string(10, '\0');
    g += std::string("ijklmnopqrst") + '\0';
    g += method + '\0';
    std::string packet = {static_cast<char>(g.size()), 0, 0, 0};
    return packet + g;
}

namespace {

size_t MySqlHandshake(int c, TListen listen)
{
    const std::string packet = NoTlsMySqlGreeting("mysql_native_password");
    if (write(c, packet.data(), packet.size()) != static_cast<ssize_t>(packet.size())) return 0;
    return Rest(c, listen);
}

size_t TdsHandshake(int c, TListen listen)
{
    unsigned char header[8];
    const size_t got = ReadSome(c, header, sizeof header);
    // Anything but a PRELOGIN packet counts as sent in clear.
    if (got != sizeof header || header[0] != 0x12) return got + Rest(c, listen);
    unsigned char body[512];
    const size_t length = static_cast<size_t>(header[2] << 8 | header[3]);
    if (length < sizeof header || length - sizeof header > sizeof body ||
        ReadSome(c, body, length - sizeof header) != length - sizeof header)
        return got + Rest(c, listen);
    // VERSION (6 bytes at 11) and ENCRYPTION (1 byte at 17: not supported), then the terminator.
    const unsigned char answer[] = {0x04, 0x01, 0x00, 26,   0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x06,
                                    0x01, 0x00, 0x11, 0x00, 0x01, 0xFF, 0x0F, 0x00, 0x07, 0xD0, 0x00, 0x00, 0x02};
    if (write(c, answer, sizeof answer) != static_cast<ssize_t>(sizeof answer)) return 0;
    return Rest(c, listen);
}

} // namespace

TNoTlsTdsServer::TNoTlsTdsServer(TListen listen) : TOneClientServer([listen](int c) { return TdsHandshake(c, listen); })
{
}

TNoTlsPgServer::TNoTlsPgServer(TListen listen) : TOneClientServer([listen](int c) { return PgHandshake(c, listen); }) {}

TNoTlsMySqlServer::TNoTlsMySqlServer(TListen listen)
    : TOneClientServer([listen](int c) { return MySqlHandshake(c, listen); })
{
}

} // namespace kdn2::test
