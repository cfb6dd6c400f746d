// A host name looked up on a worker thread that the caller stops waiting for at its limit.
#include "dbaccess/uHostLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <thread>

#include "base/uTextUtils.h"
#include "dbaccess/uDbAccess.h"
#include "platform/uResourceLimits.h"

namespace kdn2 {

namespace {

// What the worker found, shared with a caller that may have gone already.
struct TLookup {
    // Lock guards Finished, Error and Addresses: the worker writes all three in one locked step,
    // and the caller reads them while still holding it, so it sees either none or all of them.
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    int Error = 0;
    std::vector<std::string> Addresses;
};

// Runs on the worker thread and calls the blocking getaddrinfo without the lock held, so a caller
// that has already timed out is never held up by it; only the final publish takes the lock.
void Resolve(const std::string& host, TLookup& lookup)
{
    // AF_UNSPEC asks for IPv4 and IPv6 alike; SOCK_STREAM limits the list to one entry per address
    // instead of one per socket type.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    std::vector<std::string> addresses;
    if (rc == 0) {
        char text[INET6_ADDRSTRLEN] = {};
        for (const addrinfo* a = found; a; a = a->ai_next) {
            const void* bytes = nullptr;
            if (a->ai_family == AF_INET) bytes = &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
            if (a->ai_family == AF_INET6) bytes = &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
            // Entries of other families, and addresses inet_ntop cannot write, are skipped
            // silently rather than failing the lookup.
            if (!bytes || !::inet_ntop(a->ai_family, bytes, text, sizeof text)) continue;
            // Keeps the resolver's order and only the first occurrence, so an address listed under
            // two entries appears once.
            if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) addresses.emplace_back(text);
        }
        ::freeaddrinfo(found);
    }
    {
        std::lock_guard lock(lookup.Lock);
        lookup.Finished = true;
        // A lookup that succeeds yet yields no usable address is reported as EAI_NONAME. For
        // example, rc 0 with only non-IP families gives Error EAI_NONAME, and the caller then
        // raises "does not resolve".
        lookup.Error = rc != 0 ? rc : addresses.empty() ? EAI_NONAME : 0;
        lookup.Addresses = std::move(addresses);
    }
    // Notified after the lock is released; if the caller has already given up, nobody waits, and
    // the TLookup lives on through the thread's shared_ptr.
    lookup.Done.notify_all();
}

} // namespace

bool IsNumericHost(const std::string& host)
{
    // inet_pton does not accept brackets, so they are removed first; bytes is sized for an IPv6
    // address, the larger one, because both calls write into it.
    const std::string bare = UnbracketedHost(host);
    unsigned char bytes[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, bare.c_str(), bytes) == 1 || ::inet_pton(AF_INET6, bare.c_str(), bytes) == 1;
}

std::string HostNameToLookUp(const std::string& server)
{
    const bool plain = std::all_of(server.begin(), server.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_';
    });
    return plain && !IsNumericHost(server) ? server : std::string();
}

std::vector<std::string> LookUpHost(const std::string& host, int seconds, const std::string& backend)
{
    // Shared ownership lets a worker that outlives this call still write into live memory; the
    // last owner to let go frees it.
    auto lookup = std::make_shared<TLookup>();
    // Nothing ends a getaddrinfo that waits for a silent name server: the thread is left to finish by itself, and the
    // process may end before it does.
    platform::StartThread("to look up the host name", [host, lookup] { Resolve(host, *lookup); }).detach();
    std::unique_lock lock(lookup->Lock);
    const auto finished = [&] { return lookup->Finished; };
    // With seconds 0 or less the wait has no limit. Otherwise wait_for returns false only when the
    // time passed with Finished still false: seconds 5 throws HYT00 after five seconds.
    if (seconds <= 0)
        lookup->Done.wait(lock, finished);
    else if (!lookup->Done.wait_for(lock, std::chrono::seconds(seconds), finished))
        throw EDbError(backend,
                       fmt::format("The name server did not resolve the host name \"{}\" within the login time-out of "
                                   "{} seconds.",
                                   ShownInMessage(host), seconds),
                       0, "HYT00");
    // The lock is still held here. The detail behind EAI_SYSTEM sits in the worker thread's errno,
    // out of reach from this thread, hence the generic phrase.
    if (lookup->Error != 0)
        throw EDbError(backend,
                       fmt::format("The host name \"{}\" does not resolve: {}.", ShownInMessage(host),
                                   lookup->Error == EAI_SYSTEM ? "a system error" : ::gai_strerror(lookup->Error)));
    return lookup->Addresses;
}

std::string OneAddressOr(const std::vector<std::string>& addresses, const std::string& name)
{
    return addresses.size() == 1 ? addresses.front() : name;
}

} // namespace kdn2
