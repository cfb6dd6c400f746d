// The limits a failed thread start or allocation is told with.
#include "platform/uResourceLimits.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace kdn2::platform {

namespace {

// The soft limit of resource, nothing when there is none.
std::string SoftLimit(int resource)
{
    struct rlimit limit {};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {};
    return std::to_string(resource == RLIMIT_AS ? limit.rlim_cur >> 10 : limit.rlim_cur);
}

} // namespace

std::string MemoryLimitNote()
{
    const std::string kib = SoftLimit(RLIMIT_AS);
    return kib.empty() ? std::string() : " under a memory limit of " + kib + " KiB (ulimit -v)";
}

std::string ThreadNotStartedMessage(std::string_view purpose, int err)
{
    const std::string what = "a thread " + std::string(purpose) + " cannot start";
    // EAGAIN is all pthread_create says of a stack it cannot map and of a process count at its limit alike; the
    // memory limit is the one a CI job sets more often.
    if (err == EAGAIN) {
        if (const std::string note = MemoryLimitNote(); !note.empty()) return "Out of memory: " + what + note + ".";
        if (const std::string count = SoftLimit(RLIMIT_NPROC); !count.empty())
            return "Too many processes: " + what + " under a limit of " + count + " processes (ulimit -u).";
    }
    std::string message = what + ": " + std::strerror(err) + ".";
    message[0] = 'A';
    return message;
}

} // namespace kdn2::platform
