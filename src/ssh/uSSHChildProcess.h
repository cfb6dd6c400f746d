// The ssh and plink children of the SSH tunnel: how they are started and stopped, their argument vectors, the
// hand-over of a password or pass phrase, and the wait for their forwarded port.
#pragma once

#include <string>
#include <vector>

namespace kdn2 {

// Starts and stops the ssh and plink children; tests put a recording one in its place.
class TSSHProcessSpawner {
public:
    virtual ~TSSHProcessSpawner() = default;
    // The process id, or -1 when the program could not be started.
    virtual int Spawn(const std::vector<std::string>& argv);
    virtual bool Running(int pid);
    virtual void Stop(int pid);
    // True when the child itself listens on port.
    virtual bool Listens(int pid, int port);
};

} // namespace kdn2
