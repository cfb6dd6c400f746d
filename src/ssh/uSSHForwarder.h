// The built-in SSH client: one libssh session that checks the server's host key, authenticates, listens on the
// loopback and forwards each accepted connection through a channel of its own, on a thread of its own.
#pragma once

#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ssh/uSSHBridge.h"
#include "ssh/uSSHKnownHosts.h"
#include "ssh/uSSHLoopback.h"

struct ssh_session_struct;
struct ssh_key_struct;
struct ssh_channel_struct;

namespace kdn2 {

// One SSH session with its listeners, run by one thread that owns every libssh call once it has started:
// libssh sessions are not thread-safe.
class TSSHForwarder {
public:
    ~TSSHForwarder();

    // Reads a private key (OpenSSH or PEM text) with its pass phrase.
    void ImportKey(const std::string& text, const std::string& passPhrase);

    // Connects, checks the server's key against the known_hosts files ssh's configuration names for the host (the
    // given one in place of the user's), under the name ssh looks it up by, and authenticates.
    void Connect(const std::string& host, int port, const std::string& user, const std::string& password,
                 TIPVersion ipVersion, const std::string& knownHostsFile);

    // Listens on the loopback at port (0: any free one), on ::1 too where the host has it; returns the port.
    int Listen(int port);

    void Start(const std::string& destHost, int destPort);

    // Ends the forwarding thread. A thread held in a libssh call by a server that stopped answering (a window that
    // never opens, a channel that is never confirmed) is freed by shutting the session's socket down: the tunnel's
    // end never waits for a frozen link.
    void Stop();

    // The server's reason for the last forwarding it refused; empty when none was refused.
    std::string Refusal() const;

    // What the session negotiated, for the debug log (before Start only).
    std::vector<std::pair<std::string, std::string>> Negotiated() const;

private:
    // One forwarded connection: the accepted socket and its direct-tcpip channel.
    struct TLink {
        TSocket Sock;
        ssh_channel_struct* Channel = nullptr;
        // Bytes from the channel that the socket has not taken yet.
        std::string Pending;
        bool SockEof = false;
        bool ChannelEof = false;
        bool Broken = false;
    };

    // Logs in with the password, by the password method and then keyboard-interactive, as the server offers them;
    // returns libssh's last answer (SSH_AUTH_*).
    int LogInWithPassword(const std::string& host, int port, const std::string& user, const std::string& password);

    void CheckHostKey(const std::string& host, int port, const TKnownHosts& knownHosts);

    void Accept(int listener);

    // Moves what waits in both directions; true when anything moved.
    bool Pump(TLink& l, bool sockReadable);

    bool Flush(TLink& l);

    void Run();

    ssh_session_struct* m_Session = nullptr;
    ssh_key_struct* m_Key = nullptr;
    std::vector<TSocket> m_Listeners;
    std::list<TLink> m_Links;
    std::string m_sDestHost;
    int m_nDestPort = 0;
    int m_nPort = 0;
    std::thread m_Thread;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bEnded{false};
    // Written by the forwarding thread, read by the connection's.
    mutable std::mutex m_RefusalLock;
    std::string m_sRefusal;
};

} // namespace kdn2
