// The host keys known_hosts files record for a host, the keys they mark revoked, and the fingerprints of both.
#include "ssh/uSSHKnownHosts.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/hmac.h>
#include <cryptopp/sha.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>
#include <libssh/libssh.h>
#include <sstream>
#include <string_view>
#include <utility>

#include "base/uSysUtils.h"
#include "dbaccess/uHostLookup.h"
#include "platform/uPlatform.h"
#include "platform/uProcess.h"

namespace kdn2 {

namespace {

std::string UserHome()
{
    // The password database, as ssh reads it: HOME may name another user's folder under sudo.
    if (std::string home = platform::GetAccountHome(); !home.empty()) return home;
    return platform::GetEnv("HOME").value_or("");
}

std::string Base64Decode(const std::string& text)
{
    std::string out;
    try {
        CryptoPP::StringSource(text, true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(out)));
    } catch (const CryptoPP::Exception&) {
        out.clear();
    }
    return out;
}

std::string Base64Encode(const std::string& bytes)
{
    std::string out;
    CryptoPP::StringSource(bytes, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), false));
    return out;
}

// Whether text matches a pattern in which "*" stands for any run of characters and "?" for one.
bool WildcardMatches(std::string_view text, std::string_view pattern)
{
    size_t t = 0, p = 0, starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starT = t;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::string AsciiLower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Whether a known_hosts host field (comma list of patterns, or one hashed "|1|salt|hash" entry) names hostPort
// (lower case). A negated pattern ("!name") that names the host withholds the line from it whatever else in the
// list names it, as ssh reads the file: "*.corp,!db.corp" is no key of db.corp.
bool HostFieldMatches(const std::string& field, const std::string& hostPort)
{
    if (field.rfind("|1|", 0) == 0) {
        const size_t bar = field.find('|', 3);
        if (bar == std::string::npos) return false;
        const std::string salt = Base64Decode(field.substr(3, bar - 3));
        const std::string hash = Base64Decode(field.substr(bar + 1));
        CryptoPP::HMAC<CryptoPP::SHA1> hmac(reinterpret_cast<const CryptoPP::byte*>(salt.data()), salt.size());
        std::string mac;
        CryptoPP::StringSource(hostPort, true, new CryptoPP::HashFilter(hmac, new CryptoPP::StringSink(mac)));
        return !hash.empty() && mac == hash;
    }
    bool named = false;
    std::istringstream names(field);
    for (std::string name; std::getline(names, name, ',');) {
        const bool negated = name.starts_with('!');
        if (!WildcardMatches(hostPort, AsciiLower(negated ? name.substr(1) : name))) continue;
        if (negated) return false;
        named = true;
    }
    return named;
}

// "SHA256:..." of a key given as its type name and Base64 blob.
std::string Fingerprint(const std::string& type, const std::string& blob)
{
    ssh_key key = nullptr;
    if (ssh_pki_import_pubkey_base64(blob.c_str(), ssh_key_type_from_name(type.c_str()), &key) != SSH_OK) return {};
    std::string text = KeyFingerprint(key);
    ssh_key_free(key);
    return text;
}

std::string IrregularFileMessage(const std::string& file)
{
    return fmt::format("The known_hosts file \"{}\" is not a regular file (a FIFO, a device or a folder): it is not "
                       "read, and the SSH connection is refused.",
                       file);
}

// A known_hosts file's text; empty when it does not exist or cannot be read, as ssh takes such a file. Opened without
// waiting, so a FIFO put in its place after the check holds nobody either.
std::string ReadKnownHostsFile(const std::string& file)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return {};
    if (!S_ISREG(st.st_mode)) throw Exception(IrregularFileMessage(file));
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buffer[8192];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    }
    const bool regular = S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) throw Exception(IrregularFileMessage(file));
    return text;
}

// A word for sh -c, whatever it holds.
std::string ShellWord(const std::string& word)
{
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The words of one setting of ssh -G's answer ("userknownhostsfile /a /b"), empty when it does not print it.
std::vector<std::string> SettingWords(const std::string& answer, const std::string& name)
{
    std::istringstream lines(answer);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string key;
        if (!(words >> key) || key != name) continue;
        std::vector<std::string> out;
        for (std::string word; words >> word;) out.push_back(word);
        return out;
    }
    return {};
}

std::string Joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
    return text;
}

// Files named by a setting of ssh -G's answer, "none" (no file) left out.
std::vector<std::string> SettingFiles(const std::string& answer, const std::string& name)
{
    std::vector<std::string> files;
    for (std::string& file : SettingWords(answer, name))
        if (file != "none") files.push_back(std::move(file));
    return files;
}

} // namespace

THostKeyLookup SshHostKeyLookup(const std::string& host, int port, const std::string& user, const std::string& given)
{
    const std::string defaults[] = {UserHome() + "/.ssh/config", "/etc/ssh/ssh_config"};
    if (platform::FindOnPath("ssh").empty()) {
        // ssh alone reads its configuration as ssh does; the program keeps no copy of its rules.
        for (const std::string& file : defaults)
            if (::access(file.c_str(), F_OK) == 0)
                throw Exception(fmt::format("ssh's configuration \"{}\" may name other known_hosts files or a "
                                            "HostKeyAlias for the SSH server {}, and ssh, which reads it, is not on "
                                            "PATH (package openssh-client): the connection is refused.",
                                            file, HostPortText(host, port)));
        return {KnownHostsFiles(given), {}};
    }
    std::string command = fmt::format("exec ssh -G -p {}", port);
    if (!user.empty()) command += " -l " + ShellWord(user);
    command += " -- " + ShellWord(host) + " </dev/null 2>&1";
    const platform::TProcessResult run = platform::RunShellCapture(command);
    const std::string& answer = run.Output;
    // ssh's first words say what it could not read; the rest may repeat the host, whatever its length.
    if (run.ExitCode != 0)
        throw Exception(fmt::format("ssh could not read its configuration for the SSH server (ssh -G): {} The "
                                    "connection is refused.",
                                    answer.substr(0, std::min<size_t>(answer.find('\n'), 300))));
    auto refuse = [&](const std::string& setting, const std::string& why) {
        throw Exception(fmt::format("ssh's configuration sets {} for the SSH server {}, {}: the connection is "
                                    "refused. Use ssh itself (__SSHMode=ssh_command).",
                                    setting, HostPortText(host, port), why));
    };
    if (const auto words = SettingWords(answer, "knownhostscommand"); !words.empty())
        refuse("KnownHostsCommand " + Joined(words), "whose keys only ssh can ask for");
    if (const auto words = SettingWords(answer, "revokedhostkeys"); !words.empty())
        refuse("RevokedHostKeys " + Joined(words), "a list of revoked keys only ssh reads");
    const auto hostName = SettingWords(answer, "hostname");
    // ssh -G gives a numeric address in its canonical spelling ("127.1" is "127.0.0.1").
    if (!hostName.empty() && CanonicalHost(hostName[0]) != CanonicalHost(host))
        refuse("HostName " + hostName[0], "which ssh connects to instead, and checks the key of");
    THostKeyLookup lookup;
    if (const auto alias = SettingWords(answer, "hostkeyalias"); !alias.empty()) lookup.Alias = alias[0];
    // ssh compares the key of a name's address too, but not under an alias, and a numeric host is its own address.
    const auto checkHostIp = SettingWords(answer, "checkhostip");
    if (lookup.Alias.empty() && !checkHostIp.empty() && checkHostIp[0] == "yes" && !IsNumericHost(host))
        refuse("CheckHostIP yes", "whose check of the address's key only ssh makes");
    lookup.Files = given.empty() ? SettingFiles(answer, "userknownhostsfile") : std::vector<std::string>{given};
    for (std::string& file : SettingFiles(answer, "globalknownhostsfile")) lookup.Files.push_back(std::move(file));
    return lookup;
}

std::string HostPortText(const std::string& host, int port)
{
    return port == 22 ? host : fmt::format("[{}]:{}", host, port);
}

std::string CanonicalHost(const std::string& host)
{
    // ssh rewrites a numeric address as the resolver prints it before it looks the host up.
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string name = host;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found) {
        char text[NI_MAXHOST];
        if (::getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
            name = text;
    }
    if (found) ::freeaddrinfo(found);
    return AsciiLower(name);
}

std::string KeyFingerprint(ssh_key_struct* key)
{
    unsigned char* hash = nullptr;
    size_t len = 0;
    std::string text;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) == 0) {
        char* fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
        if (fp) text = fp;
        ssh_string_free_char(fp);
        ssh_clean_pubkey_hash(&hash);
    }
    return text;
}

std::vector<std::string> KnownHostsFiles(const std::string& sGiven)
{
    std::vector<std::string> files;
    if (!sGiven.empty())
        files = {sGiven};
    else
        files = {UserHome() + "/.ssh/known_hosts", UserHome() + "/.ssh/known_hosts2"};
    files.insert(files.end(), {"/etc/ssh/ssh_known_hosts", "/etc/ssh/ssh_known_hosts2"});
    return files;
}

void RefuseIrregularKnownHostsFiles(const std::vector<std::string>& files)
{
    for (const std::string& file : files) {
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) throw Exception(IrregularFileMessage(file));
    }
}

TKnownHosts::TKnownHosts(const std::vector<std::string>& files, std::string alias)
    : m_Files(files), m_sAlias(std::move(alias))
{
    RefuseIrregularKnownHostsFiles(files);
    for (const std::string& file : files) {
        std::istringstream in(ReadKnownHostsFile(file));
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            TLine entry;
            if (!(words >> entry.Hosts) || entry.Hosts[0] == '#') continue;
            if (entry.Hosts[0] == '@') {
                entry.Marker = entry.Hosts;
                if (!(words >> entry.Hosts)) continue;
            }
            if (!(words >> entry.Type >> entry.Blob)) continue;
            // A line whose key does not parse is passed over, as ssh passes it over.
            entry.Fingerprint = Fingerprint(entry.Type, entry.Blob);
            if (!entry.Fingerprint.empty()) m_Lines.push_back(std::move(entry));
        }
    }
}

std::vector<const TKnownHosts::TLine*> TKnownHosts::Naming(const std::string& name, const std::string& marker) const
{
    std::vector<const TLine*> out;
    for (const TLine& line : m_Lines)
        if (line.Marker == marker && HostFieldMatches(line.Hosts, name)) out.push_back(&line);
    return out;
}

std::vector<TKnownHostKey> TKnownHosts::KeysUnder(const std::string& name, bool* revokedLeftOut) const
{
    std::vector<TKnownHostKey> out;
    const std::vector<const TLine*> revoked = Naming(name, "@revoked");
    for (const TLine* line : Naming(name, "")) {
        const bool isRevoked = std::any_of(revoked.begin(), revoked.end(),
                                           [&](const TLine* r) { return r->Fingerprint == line->Fingerprint; });
        if (!isRevoked)
            out.push_back({line->Type, line->Fingerprint});
        else if (revokedLeftOut)
            *revokedLeftOut = true;
    }
    return out;
}

std::string TKnownHosts::FirstName(const std::string& host, int port) const
{
    return m_sAlias.empty() ? HostPortText(CanonicalHost(host), port) : m_sAlias;
}

std::string TKnownHosts::SecondName(const std::string& host, int port) const
{
    return m_sAlias.empty() && port != 22 ? CanonicalHost(host) : std::string();
}

std::vector<TKnownHostKey> TKnownHosts::Recorded(const std::string& host, int port) const
{
    return KeysUnder(FirstName(host, port));
}

std::vector<TKnownHostKey> TKnownHosts::Vouched(const std::string& host, int port, bool* revokedLeftOut) const
{
    const std::string first = FirstName(host, port), second = SecondName(host, port);
    if (revokedLeftOut) *revokedLeftOut = false;
    // ssh turns to the bare name only where nothing is recorded under "[host]:port", a revoked key included.
    if (second.empty() || !Naming(first, "").empty()) return KeysUnder(first, revokedLeftOut);
    return KeysUnder(second, revokedLeftOut);
}

THostKeyVerdict TKnownHosts::JudgeUnder(const std::string& name, const std::string& fingerprint) const
{
    for (const TLine* line : Naming(name, "@revoked"))
        if (line->Fingerprint == fingerprint) return THostKeyVerdict::Revoked;
    const std::vector<const TLine*> plain = Naming(name, "");
    if (std::any_of(plain.begin(), plain.end(), [&](const TLine* l) { return l->Fingerprint == fingerprint; }))
        return THostKeyVerdict::Known;
    return plain.empty() ? THostKeyVerdict::Unknown : THostKeyVerdict::Changed;
}

THostKeyVerdict TKnownHosts::Judge(const std::string& host, int port, const std::string& fingerprint) const
{
    const THostKeyVerdict verdict = JudgeUnder(FirstName(host, port), fingerprint);
    const std::string second = SecondName(host, port);
    if (verdict != THostKeyVerdict::Unknown || second.empty()) return verdict;
    return JudgeUnder(second, fingerprint);
}

std::vector<std::string> TKnownHosts::Authorities(const std::string& host, int port) const
{
    std::string under = FirstName(host, port);
    if (const std::string second = SecondName(host, port); !second.empty() && Naming(under, "@cert-authority").empty())
        under = second;
    const std::vector<const TLine*> revoked = Naming(under, "@revoked");
    std::vector<std::string> out;
    for (const TLine* line : Naming(under, "@cert-authority"))
        if (std::none_of(revoked.begin(), revoked.end(),
                         [&](const TLine* r) { return r->Fingerprint == line->Fingerprint; }))
            out.push_back(line->Blob);
    return out;
}

std::string TKnownHosts::FileList() const
{
    std::string files;
    for (const std::string& f : m_Files) files += (files.empty() ? "" : ", ") + f;
    return files;
}

std::vector<TKnownHostKey> KnownHostKeys(const std::string& sFile, const std::string& sHost, int nPort)
{
    return TKnownHosts({sFile}).Recorded(sHost, nPort);
}

std::vector<std::string> KnownHostKeyFingerprints(const std::string& sFile, const std::string& sHost, int nPort)
{
    std::vector<std::string> out;
    for (TKnownHostKey& k : KnownHostKeys(sFile, sHost, nPort)) out.push_back(std::move(k.Fingerprint));
    return out;
}

} // namespace kdn2
