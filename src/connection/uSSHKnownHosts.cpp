// The host keys known_hosts files record for a host, the keys they mark revoked, and the fingerprints of both.
#include "connection/uSSHKnownHosts.h"

#include <unistd.h>

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/hmac.h>
#include <cryptopp/sha.h>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <libssh/libssh.h>
#include <sstream>
#include <string_view>

#include "platform/uPlatform.h"

namespace kdn2 {

namespace {

// The password database, as ssh reads it: HOME may name another user's folder under sudo.
std::string UserHome() { return platform::GetAccountHome(); }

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

} // namespace

std::string HostPortText(const std::string& host, int port)
{
    return port == 22 ? host : fmt::format("[{}]:{}", host, port);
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
    if (!sGiven.empty()) return {sGiven};
    return {UserHome() + "/.ssh/known_hosts", "/etc/ssh/ssh_known_hosts"};
}

std::vector<TKnownHostKey> KnownHostKeys(const std::string& sFile, const std::string& sHost, int nPort)
{
    std::vector<TKnownHostKey> out;
    std::ifstream in(sFile);
    // ssh matches host names without regard to case, and hashes them in lower case.
    const std::string hostPort = AsciiLower(HostPortText(sHost, nPort));
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string field, type, blob;
        if (!(words >> field) || field.empty() || field[0] == '#') continue;
        // "@revoked" and "@cert-authority" lines do not vouch for a host key.
        if (field[0] == '@') continue;
        if (!(words >> type >> blob) || !HostFieldMatches(field, hostPort)) continue;
        std::string fp = Fingerprint(type, blob);
        if (!fp.empty()) out.push_back({type, std::move(fp)});
    }
    return out;
}

std::vector<std::string> KnownHostKeyFingerprints(const std::string& sFile, const std::string& sHost, int nPort)
{
    std::vector<std::string> out;
    for (TKnownHostKey& k : KnownHostKeys(sFile, sHost, nPort)) out.push_back(std::move(k.Fingerprint));
    return out;
}

std::set<std::string> RevokedHostKeyFingerprints(const std::vector<std::string>& files)
{
    std::set<std::string> out;
    for (const std::string& file : files) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string marker, hosts, type, blob;
            if (!(words >> marker) || marker != "@revoked") continue;
            // A revoked key is refused whichever host offers it, so the host field is not matched.
            if (!(words >> hosts >> type >> blob)) continue;
            if (std::string fp = Fingerprint(type, blob); !fp.empty()) out.insert(std::move(fp));
        }
    }
    return out;
}

} // namespace kdn2
