// What a run tells when the system will not give it a thread or memory: what ran out and under which limit.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace kdn2::platform {

// " under a memory limit of <n> KiB (ulimit -v)" while the process has one; empty without.
std::string MemoryLimitNote();

// Raised for a thread the system would not start.
class EThreadNotStarted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The message of a thread for purpose ("to watch the time limit") that failed to start with err.
std::string ThreadNotStartedMessage(std::string_view purpose, int err);

// Starts a thread running body. One the system will not start (its stack cannot be mapped under `ulimit -v`, or
// `ulimit -u` is reached) raises EThreadNotStarted naming what ran out and the limit, in place of std::system_error's
// bare "Resource temporarily unavailable", which also aborts the process where nothing catches it.
template <class F>
std::thread StartThread(std::string_view purpose, F&& body)
{
    try {
        return std::thread(std::forward<F>(body));
    } catch (const std::system_error& e) {
        throw EThreadNotStarted(ThreadNotStartedMessage(purpose, e.code().value()));
    }
}

} // namespace kdn2::platform
