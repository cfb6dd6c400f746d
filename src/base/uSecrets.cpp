// The run's secrets and the mask of every line written.
#include "base/uSecrets.h"

#include <algorithm>
#include <cctype>

#include "base/uTextUtils.h"

namespace kdn2 {

namespace {

constexpr std::string_view kMask = "****";
constexpr std::string_view kCut = "... (cut)";

bool WordByte(char c) { return std::isalnum(static_cast<unsigned char>(c)) || (static_cast<unsigned char>(c) & 0x80); }

} // namespace

void TSecretSet::Add(std::string_view secret)
{
    std::lock_guard lock(m_Lock);
    for (std::string_view form : {secret, Trim(secret)}) {
        if (form.empty() || std::ranges::find(m_Secrets, form) != m_Secrets.end()) continue;
        m_Secrets.emplace_back(form);
    }
}

std::string TSecretSet::Masked(std::string_view text) const
{
    std::lock_guard lock(m_Lock);
    if (m_Secrets.empty() || text.empty()) return std::string(text);
    // Bytes to hide, marked for every secret first, so that secrets that overlap or touch hide as one run.
    std::vector<bool> hidden(text.size(), false);
    bool any = false;
    for (const std::string& secret : m_Secrets) {
        const bool shortOne = secret.size() < kShortSecret;
        for (size_t at = text.find(secret); at != std::string_view::npos; at = text.find(secret, at + 1)) {
            const size_t end = at + secret.size();
            if (shortOne && ((at > 0 && WordByte(text[at - 1]) && WordByte(secret.front())) ||
                             (end < text.size() && WordByte(text[end]) && WordByte(secret.back()))))
                continue;
            std::fill(hidden.begin() + static_cast<std::ptrdiff_t>(at),
                      hidden.begin() + static_cast<std::ptrdiff_t>(end), true);
            any = true;
        }
    }
    // A message cuts a long value short ("... (cut)", ShownInMessage): the start of a secret may stand before it.
    for (size_t cut = text.find(kCut); cut != std::string_view::npos; cut = text.find(kCut, cut + 1)) {
        for (const std::string& secret : m_Secrets) {
            for (size_t k = std::min(secret.size() - 1, cut); k > 0; --k) {
                if (text.substr(cut - k, k) != std::string_view(secret).substr(0, k)) continue;
                std::fill(hidden.begin() + static_cast<std::ptrdiff_t>(cut - k),
                          hidden.begin() + static_cast<std::ptrdiff_t>(cut), true);
                any = true;
                break;
            }
        }
    }
    if (!any) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (!hidden[i]) {
            out += text[i];
        } else if (i == 0 || !hidden[i - 1]) {
            out += kMask;
        }
    }
    return out;
}

void TSecretSet::Clear()
{
    std::lock_guard lock(m_Lock);
    m_Secrets.clear();
}

TSecretSet& RunSecrets()
{
    // Never destroyed: a line written while the process ends (the log's last lines) still passes the mask.
    static TSecretSet* secrets = new TSecretSet;
    return *secrets;
}

std::string MaskedBySecrets(std::string_view text) { return RunSecrets().Masked(text); }

} // namespace kdn2
