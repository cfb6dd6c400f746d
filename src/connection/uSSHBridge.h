// The SSH tunnel a provider opens for its connection (its forwarding comes with the tunnel's own work).
#pragma once

namespace kdn2 {

// An open SSH tunnel; owned by the connection object, closed when freed.
class TSSHBridge {
public:
    virtual ~TSSHBridge() = default;
};

} // namespace kdn2
