// The look-up of a server's host name as one wait of the program's own: the resolver a library would call itself
// waits as long as the name server's settings say (30 seconds a try, five tries), beyond any limit of the run.
#pragma once

#include <string>
#include <vector>

namespace kdn2 {

// True when host is a numeric IPv4 or IPv6 address (an IPv6 one with or without its brackets): nothing to look up.
bool IsNumericHost(const std::string& host);

// The host name a client library would look up for server: empty for none, a numeric address, or anything but a
// plain host name (a socket folder, a list of hosts, a SQL Server instance).
std::string HostNameToLookUp(const std::string& server);

// The numeric addresses of host, in the order the resolver gives them to a client library, looked up on a thread of
// its own and waited for at most seconds (0 or less: as long as it takes). Raises EDbError of backend naming the host
// when the time passes first ("... did not resolve ... within ...") or the name does not resolve.
std::vector<std::string> LookUpHost(const std::string& host, int seconds, const std::string& backend);

// What a library that takes one host is given for name, which resolved to addresses: the address when there is one;
// else the name, whose addresses the library tries in turn, from a name server that has just answered for it.
std::string OneAddressOr(const std::vector<std::string>& addresses, const std::string& name);

} // namespace kdn2
