// An sshd of a test's own on the loopback, in a scratch folder it makes, with host keys and client keys of its own
// and a known_hosts file that records its host key: what the SSH tunnel's tests run against.
#pragma once

#include <string>
#include <vector>

#include "support/ProgramRunner.h"

namespace kdn2::test {

struct TTestSshdSetup {
    // The types of its host keys ("host_<type>" in its folder), the first one recorded in "known_hosts".
    std::vector<std::string> HostKeyTypes = {"ed25519"};
    // Also a certificate for the ed25519 host key, for 127.0.0.1, signed by the key "ca" of the folder (made when
    // ClientKeys made none).
    bool HostCertificate = false;
    // Also on ::1, at a port free on both loopbacks.
    bool Ipv6 = false;
    // Takes passwords (by both methods that carry one) besides keys, and logs every attempt.
    bool Passwords = false;
    // Shell commands run in the folder once the host keys are made: the client keys, and "authorized_keys".
    std::string ClientKeys;
    // Shell commands run in the folder that write client keys in PuTTY's form; Putty() tells whether they ran.
    std::string PuttyKeys;
};

class TTestSshd {
public:
    explicit TTestSshd(const TTestSshdSetup& setup);
    // Stops the sshd and removes its folder.
    ~TTestSshd();
    TTestSshd(const TTestSshd&) = delete;
    TTestSshd& operator=(const TTestSshd&) = delete;

    // Why no sshd runs (not root, openssh-server missing, a key or the server that did not start); empty when one
    // runs.
    const std::string& Unavailable() const { return m_sUnavailable; }
    // Whether the PuTTY keys were written and plink can be run.
    bool Putty() const;
    int Port() const { return m_nPort; }
    // A file of its folder.
    std::string File(const std::string& name) const { return m_Dir.file(name); }
    const std::string& Folder() const { return m_Dir.path(); }
    // "type base64" of a public key of the folder ("host_rsa", "ca").
    std::string Key(const std::string& name) const;
    // What sshd logged.
    std::string Log() const { return ReadBytes(m_Dir.file("sshd.log")); }
    // The account the tests log in as.
    static std::string User();

private:
    TempDir m_Dir;
    std::string m_sUnavailable;
    int m_nPort = 0;
    int m_nPid = 0;
    bool m_bPutty = false;
};

// A word for sh -c, quoted whatever it holds.
std::string QuotedForSh(const std::string& word);

} // namespace kdn2::test
