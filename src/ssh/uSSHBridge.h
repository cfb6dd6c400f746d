// The SSH tunnel a provider opens for its connection: local port forwarding by the built-in client (libssh), by
// ssh from PATH or by plink; the free-port search and the port check. The built-in client, the children and the
// host-key lookup are units of their own (uSSHForwarder, uSSHChildProcess, uSSHKnownHosts).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/uSysUtils.h"
#include "ssh/uSSHChildProcess.h"
#include "ssh/uSSHKnownHosts.h"

namespace kdn2 {

// Which client builds the tunnel.
enum TSSHMode { smInternal, smSshCommand, smPutty };
// IP version towards a host.
enum TIPVersion { ipV4, ipV6, ipBoth };
// Who picks the local port: the built-in client's listener, or the program's search of a range.
enum TFindLocalPortMode { flpmBind, flpmApp };

class TSSHForwarder;

// An SSH tunnel; owned by the connection object, closed when freed.
class TSSHBridge {
public:
    TSSHBridge();
    virtual ~TSSHBridge();
    TSSHBridge(const TSSHBridge&) = delete;
    TSSHBridge& operator=(const TSSHBridge&) = delete;

    bool Active() const { return m_bActive; }
    TFindLocalPortMode FindLocalPortMode = flpmBind;
    int FindLocalPortMin = 49152;
    int FindLocalPortMax = 65535;
    // known_hosts file the server's key must be found in ("__SSHKnownHostsFile", read as ssh's UserKnownHostsFile,
    // with the system's files); empty: the user's ~/.ssh/known_hosts and known_hosts2, and the system's.
    std::string KnownHostsFile;
    // Local port of the last Open.
    int LocalPort() const { return m_nLocalPort; }
    // How ssh and plink are started (the real posix_spawn unless a test sets another).
    void SetSpawner(std::unique_ptr<TSSHProcessSpawner> spawner) { m_Spawner = std::move(spawner); }
    // How long Open waits for the forwarded port of ssh or plink before it gives up (60 s, or /Timeout when shorter).
    int StartTimeoutMs = 60000;

    // Opens the tunnel and returns its local port.
    int Open(TSSHMode mode, const std::string& sSSHHost, int nSSHPort, const std::string& sDestHost, int nDestPort,
             const std::string& sUser, const std::string& sPassword, const std::string& sKeyFile,
             TIPVersion sshIPVersion, TIPVersion destIPVersion);
    int OpenByInternal(const std::string& sSSHHost, int nSSHPort, const std::string& sDestHost, int nDestPort,
                       const std::string& sUser, const std::string& sPassword, const std::string& sKeyFile,
                       TIPVersion sshIPVersion, TIPVersion destIPVersion);
    // ssh asks nothing on the terminal: a password or pass phrase given reaches it through an askpass program.
    int OpenBySSHCommand(const std::string& sSSHHost, int nSSHPort, const std::string& sDestHost, int nDestPort,
                         const std::string& sUser, const std::string& sKeyFile, TIPVersion sshIPVersion,
                         const std::string& sPassword = "");
    int OpenByPutty(const std::string& sSSHHost, int nSSHPort, const std::string& sDestHost, int nDestPort,
                    const std::string& sUser, const std::string& sPassword, const std::string& sKeyFile);
    // Ends the tunnel: stops the forwarding thread, or ends the child and waits for it.
    void Close();
    // The SSH server's reason for the last forwarding it refused ("administratively prohibited"), as the built-in
    // client or ssh learnt it; empty when none was refused or the client does not tell (plink).
    std::string ForwardingRefusal() const;
    // First usable local port of the range.
    int FindFreeLocalPort();
    // Whether something accepts TCP connections on the loopback at nPort.
    bool PortCheck(int nPort);

    // The argument vectors of the two external clients (the program first).
    std::vector<std::string> SshArguments(const std::string& sProgram, const std::string& sSSHHost, int nSSHPort,
                                          int nLocalPort, const std::string& sDestHost, int nDestPort,
                                          const std::string& sUser, const std::string& sKeyFile,
                                          bool bPasswordGiven = false, bool bIPv6Loopback = false) const;
    std::vector<std::string> PlinkArguments(const std::string& sProgram, const std::string& sSSHHost, int nSSHPort,
                                            int nLocalPort, const std::string& sDestHost, int nDestPort,
                                            const std::string& sUser, const std::string& sKeyFile,
                                            const std::string& sPasswordFile,
                                            const std::vector<std::string>& hostKeys) const;

private:
    // How the start of an ssh or plink child went.
    enum TChildStart { csListening, csEnded, csTimedOut, csClash };
    // Waits until the child's forwarded port accepts connections. A child that did not get there by the time limit,
    // or (bOthersPortIsClash) while another process listens on its port, is stopped.
    TChildStart WaitForChild(int pid, int nPort, bool bOthersPortIsClash);
    // The local port for the next ssh child: the search of the range with flpmApp, else one the system gives.
    int ChooseChildPort();
    std::unique_ptr<TSSHProcessSpawner> m_Spawner;
    std::unique_ptr<TSSHForwarder> m_Forwarder;
    // Reads the refusal out of the ssh child's log.
    std::function<std::string()> m_ChildRefusal;
    // plink's settings folder, kept while plink runs.
    std::shared_ptr<const void> m_PlinkSettings;
    bool m_bActive = false;
    int m_hSshProcessHandle = 0;
    int m_nLocalPort = 0;
};

// True when the program runs under Wine; never on Linux.
bool DetectWine();

} // namespace kdn2
