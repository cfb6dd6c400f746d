// The host keys known_hosts files record for a host, the keys they mark revoked, and the fingerprints of both.
#pragma once

#include <string>
#include <vector>

struct ssh_key_struct;

namespace kdn2 {

// A host key a known_hosts file records: its type name ("ssh-ed25519") and SHA256 fingerprint.
struct TKnownHostKey {
    std::string Type;
    std::string Fingerprint;
};

// What the files say of the key a server shows, judged as ssh judges it.
enum class THostKeyVerdict { Known, Revoked, Changed, Unknown };

// The lines of the known_hosts files a check reads, matched as ssh matches them: plain and hashed entries,
// "[host]:port" unless the port is 22, "*" and "?" wildcards, names without regard to case, a numeric address in
// its canonical spelling ("127.1" is 127.0.0.1), and a negated pattern withholding the line from the host.
class TKnownHosts {
public:
    // Reads the files; one that does not exist or cannot be read holds nothing, as for ssh, and one that is not a
    // regular file (a FIFO, a device, a folder) ends the run naming it, before it is opened. With an alias (ssh's
    // HostKeyAlias) every lookup below is of that name as it stands, whatever the host and port: ssh then looks up
    // neither "[host]:port" nor the bare host.
    explicit TKnownHosts(const std::vector<std::string>& files, std::string alias = {});

    // The keys recorded for the host under the name ssh looks up first ("[host]:port" unless the port is 22),
    // revoked ones left out: ssh offers their types to the server first.
    std::vector<TKnownHostKey> Recorded(const std::string& host, int port) const;
    // The keys a server may show to pass the check: those recorded under "[host]:port", or, where no key at all is
    // recorded so and the port is not 22, those recorded under the bare host name; revoked ones left out, and
    // revokedLeftOut (when given) says whether there were any.
    std::vector<TKnownHostKey> Vouched(const std::string& host, int port, bool* revokedLeftOut = nullptr) const;
    // The verdict on a key (its SHA256 fingerprint) the server shows: a key marked "@revoked" on a line naming the
    // host is refused, one recorded is known, and where another key is recorded it has changed. ssh looks under the
    // bare host name too when nothing at all is recorded under "[host]:port".
    THostKeyVerdict Judge(const std::string& host, int port, const std::string& fingerprint) const;
    // The keys (Base64 blobs) of the certificate authorities that vouch for the host's certificate: those of the
    // "@cert-authority" lines naming "[host]:port", or, where none does and the port is not 22, the bare host
    // name; an authority whose key a line naming the host marks "@revoked" is left out.
    std::vector<std::string> Authorities(const std::string& host, int port) const;
    // The files, comma-separated, for a message.
    std::string FileList() const;

private:
    struct TLine {
        std::string Marker;
        std::string Hosts;
        std::string Type;
        std::string Fingerprint;
        std::string Blob;
    };
    // The lines with the marker whose host field names the host as ssh spells it ("[host]:port" or bare).
    std::vector<const TLine*> Naming(const std::string& name, const std::string& marker) const;
    THostKeyVerdict JudgeUnder(const std::string& name, const std::string& fingerprint) const;
    std::vector<TKnownHostKey> KeysUnder(const std::string& name, bool* revokedLeftOut = nullptr) const;

    // The name ssh looks a key up under first: the alias, or "[host]:port" (the host in its canonical spelling).
    std::string FirstName(const std::string& host, int port) const;
    // The name it turns to where nothing at all is recorded under the first: the bare host, for a port that is not
    // 22 and no alias; empty when there is none.
    std::string SecondName(const std::string& host, int port) const;

    std::vector<std::string> m_Files;
    std::string m_sAlias;
    std::vector<TLine> m_Lines;
};

// The keys one known_hosts file records under the name ssh looks up first for host and port (plain and hashed
// entries, as TKnownHosts matches them).
std::vector<TKnownHostKey> KnownHostKeys(const std::string& sFile, const std::string& sHost, int nPort);

// The SHA256 fingerprints ("SHA256:...") of the keys KnownHostKeys finds; empty when it finds none.
std::vector<std::string> KnownHostKeyFingerprints(const std::string& sFile, const std::string& sHost, int nPort);

// The known_hosts files the checks read, those ssh reads by default: the given one (ssh's UserKnownHostsFile) or
// the user's ~/.ssh/known_hosts and ~/.ssh/known_hosts2 (home from the password database), then the system's
// /etc/ssh/ssh_known_hosts and /etc/ssh/ssh_known_hosts2.
std::vector<std::string> KnownHostsFiles(const std::string& sGiven);

// Where ssh looks for a host's key, as its configuration gives it for the host.
struct THostKeyLookup {
    // The known_hosts files, the user's (UserKnownHostsFile) and then the system's (GlobalKnownHostsFile).
    std::vector<std::string> Files;
    // HostKeyAlias, as ssh spells it (in lower case); empty when the configuration sets none.
    std::string Alias;
};

// Asks ssh (ssh -G) which known_hosts files and which HostKeyAlias its configuration (~/.ssh/config of the home the
// password database gives, and /etc/ssh/ssh_config, as ssh reads them) names for the host, port and user; the file
// given (__SSHKnownHostsFile) takes the place of UserKnownHostsFile, as ssh's -o UserKnownHostsFile does. Ends the
// run naming what the configuration asks of the check that the program cannot do as ssh does (KnownHostsCommand,
// RevokedHostKeys, CheckHostIP for a host name, a HostName other than the host), and naming the file where ssh
// is not on PATH to read a configuration that exists. Without ssh and without a configuration: ssh's defaults.
THostKeyLookup SshHostKeyLookup(const std::string& host, int port, const std::string& user, const std::string& given);

// Ends the run naming the first of the files that exists and is not a regular file: a FIFO nobody writes would
// hold its reader past every time limit.
void RefuseIrregularKnownHostsFiles(const std::vector<std::string>& files);

// "SHA256:..." of a public key; empty when it cannot be hashed.
std::string KeyFingerprint(ssh_key_struct* key);

// A host as known_hosts names it: "[host]:port" unless the port is 22.
std::string HostPortText(const std::string& host, int port);

// A host as ssh looks it up: a numeric address in its canonical spelling ("127.1" and "0x7f.0.0.1" are
// "127.0.0.1"), anything else in lower case.
std::string CanonicalHost(const std::string& host);

} // namespace kdn2
