// The secrets a run has read (passwords, pass phrases, keys) and the one mask every line it writes passes through.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kdn2 {

// A set of secrets and the mask they give a text. Safe to use from any thread.
class TSecretSet {
public:
    // Keeps secret, and its form without the blanks at its ends; an empty one is passed over.
    void Add(std::string_view secret);
    // text with each occurrence of a kept secret replaced by "****", wherever it stands: in the program's own
    // message, a library's or a server's. A secret of fewer than kShortSecret bytes is masked only where it stands
    // as a word of its own (no letter or digit beside it), so that a one-letter password does not take every word.
    // The start of a secret that stands before "... (cut)", where a message cut a long value short, is masked too.
    std::string Masked(std::string_view text) const;
    // Forgets every secret kept.
    void Clear();

    static constexpr size_t kShortSecret = 4;

private:
    mutable std::mutex m_Lock;
    std::vector<std::string> m_Secrets;
};

// The secrets of this run. What writes a line to standard output, standard error or the log masks it here; what
// reads a secret (an argument, a parameter file, a one-time password) keeps it here before any message can be written.
TSecretSet& RunSecrets();

// text masked by the run's secrets.
std::string MaskedBySecrets(std::string_view text);

} // namespace kdn2
