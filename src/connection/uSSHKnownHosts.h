// The host keys known_hosts files record for a host, the keys they mark revoked, and the fingerprints of both.
#pragma once

#include <set>
#include <string>
#include <vector>

struct ssh_key_struct;

namespace kdn2 {

// A host key a known_hosts file records: its type name ("ssh-ed25519") and SHA256 fingerprint.
struct TKnownHostKey {
    std::string Type;
    std::string Fingerprint;
};

// The keys a known_hosts file holds for host and port, as ssh matches its lines: plain and hashed entries,
// "[host]:port" unless the port is 22, "*" and "?" wildcards, and a negated pattern withholding the line.
std::vector<TKnownHostKey> KnownHostKeys(const std::string& sFile, const std::string& sHost, int nPort);

// The SHA256 fingerprints ("SHA256:...") of the keys a known_hosts file holds for host and port (plain and hashed
// entries, as KnownHostKeys matches them); empty when it has none.
std::vector<std::string> KnownHostKeyFingerprints(const std::string& sFile, const std::string& sHost, int nPort);

// The SHA256 fingerprints of the keys the "@revoked" lines of the files name, for any host.
std::set<std::string> RevokedHostKeyFingerprints(const std::vector<std::string>& files);

// The known_hosts files the checks read: the given one, else the user's (home from the password database) and the
// system's.
std::vector<std::string> KnownHostsFiles(const std::string& sGiven);

// "SHA256:..." of a public key; empty when it cannot be hashed.
std::string KeyFingerprint(ssh_key_struct* key);

// A host as known_hosts names it: "[host]:port" unless the port is 22.
std::string HostPortText(const std::string& host, int port);

} // namespace kdn2
