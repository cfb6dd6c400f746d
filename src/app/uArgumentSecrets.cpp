// The secrets of the arguments, kept before any message, and the name of an argument the program cannot read.
#include "app/uArgumentSecrets.h"

#include <cctype>

#include <fmt/format.h>

#include "app/uModeSwitches.h"
#include "base/uSecrets.h"
#include "base/uTextUtils.h"
#include "dbaccess/uConnectionKeys.h"

namespace kdn2 {

namespace {

bool NameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool Blank(char c) { return c == ' ' || c == '\t'; }

// Whether name is a secret's key or switch, or looks like one misspelt ("Pasword", "PDW", "KeyPhrase"). A key of the
// program's own table, or a switch of its switch table, is what its row says.
bool LooksSecret(std::string_view name)
{
    if (name.empty()) return false;
    if (const TConnectionKey* row = FindConnectionKey(name)) return row->Kind == TConnectionKeyKind::Secret;
    const std::string asSwitch = "/" + std::string(name);
    for (const TSwitchDef& def : AllSwitches())
        if (def.Named(asSwitch)) return false;
    if (IsSecretConnectionKey(name)) return true;
    const std::string lower = LowerCase(name);
    for (std::string_view part : {"pas", "pw", "psw", "pdw", "phrase", "secr", "token", "cred"})
        if (lower.find(part) != std::string::npos) return true;
    return false;
}

void AddPiece(std::string_view piece, std::vector<std::string>& out)
{
    if (!Trim(piece).empty()) out.emplace_back(piece);
}

// The value that starts at text[from], after a secret's key: the whole rest of the argument (where the separator
// is unclear, all of it may be the secret), the value as a key's value is read (in braces or quotes, "}}" or a
// doubled quote for one; else up to the first separator), what follows a closing brace up to the next ";", and the
// entries after a ";" that name no key (the secret's own tail, cut there). Returns whether the value runs to the
// argument's end, so that the next argument may be its tail.
bool AddValueAt(std::string_view text, size_t from, std::vector<std::string>& out)
{
    while (from < text.size() && Blank(text[from])) ++from;
    const std::string_view rest = text.substr(std::min(from, text.size()));
    if (rest.empty()) return true;
    AddPiece(rest, out);
    const char open = rest.front();
    if (open == '{' || open == '"' || open == '\'') {
        const char close = open == '{' ? '}' : open;
        std::string inner;
        size_t i = 1;
        bool closed = false;
        for (; i < rest.size(); ++i) {
            if (rest[i] != close) {
                inner += rest[i];
            } else if (i + 1 < rest.size() && rest[i + 1] == close) {
                inner += close;
                ++i;
            } else {
                closed = true;
                break;
            }
        }
        AddPiece(inner, out);
        AddPiece(rest.substr(1, i - 1), out);
        if (!closed) return true;
        const std::string_view after = rest.substr(i + 1);
        AddPiece(after.substr(0, after.find(';')), out);
        return false;
    }
    const size_t end = rest.find_first_of(";, \t&)}]'\"");
    AddPiece(rest.substr(0, end), out);
    if (end == std::string_view::npos) return true;
    if (rest[end] == ';') {
        for (size_t at = end + 1; at < rest.size();) {
            const size_t next = rest.find(';', at);
            const std::string_view piece = rest.substr(at, next == std::string_view::npos ? next : next - at);
            if (piece.find('=') != std::string_view::npos) break;
            AddPiece(piece, out);
            if (next == std::string_view::npos) break;
            at = next + 1;
        }
    }
    return false;
}

// The values of every secret's key in text, wherever they stand: "Password=", "Pwd=" inside another key's value
// (a "," or blank typed for ";"), "password=" in braces handed on to a client library, "Pasword:" with a colon for
// the "=". Returns whether the last one runs to the argument's end.
bool AddKeyedSecrets(std::string_view text, std::vector<std::string>& out)
{
    bool open = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '=' && text[i] != ':') continue;
        size_t end = i;
        // A blank may stand before "=", not before a colon, which is read as "=" only right after a key's name.
        if (text[i] == '=')
            while (end > 0 && Blank(text[end - 1])) --end;
        size_t begin = end;
        while (begin > 0 && NameChar(text[begin - 1])) --begin;
        if (begin == end || !LooksSecret(text.substr(begin, end - begin))) continue;
        open = AddValueAt(text, i + 1, out);
    }
    return open;
}

// The short form's password (the account from its keyword's ":" to the last "@", the password after the account's
// first "/", or after its ":" as copied from a URI's user:password@); the account runs to the end of value where it
// has no "@". Returns whether the password may go on in the next argument.
bool AddShortFormPassword(std::string_view value, std::vector<std::string>& out)
{
    value = Trim(value);
    const size_t colon = value.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    for (char c : value.substr(0, colon))
        if (!NameChar(c) && c != '-' && c != '+') return false;
    size_t start = colon + 1;
    if (value.substr(start).starts_with("//")) start += 2;
    const size_t at = value.rfind('@');
    const bool ended = at != std::string_view::npos && at >= start;
    const std::string_view account = value.substr(start, (ended ? at : value.size()) - start);
    size_t separator = account.find('/');
    if (separator == std::string_view::npos) separator = account.find(':');
    if (separator == std::string_view::npos) return false;
    AddPiece(account.substr(separator + 1), out);
    return !ended;
}

// The text of a switch after its name and the one character that ends the name ("=", ":" or a blank).
std::string_view SwitchValue(std::string_view entry)
{
    const std::string name = SwitchNameOf(entry);
    if (name.empty()) return entry;
    std::string_view rest = entry.substr(name.size());
    if (!rest.empty() && (rest.front() == '=' || rest.front() == ':' || Blank(rest.front()))) rest.remove_prefix(1);
    return rest;
}

} // namespace

std::vector<std::string> ArgumentSecrets(const TStringList& arguments)
{
    std::vector<std::string> secrets;
    bool open = false;
    for (const std::string& argument : arguments) {
        // The argument before ended inside a secret: this one, unless it is a switch of its own, may be its tail
        // (a blank in an unquoted password, a parameter-file line wrapped inside it).
        if (open && !argument.starts_with("/")) {
            AddPiece(argument, secrets);
            AddPiece(std::string_view(argument).substr(0, argument.find_first_of("@;")), secrets);
        }
        const bool keyed = AddKeyedSecrets(argument, secrets);
        const bool shortForm = AddShortFormPassword(SwitchValue(argument), secrets);
        open = keyed || shortForm;
    }
    return secrets;
}

void KeepArgumentSecrets(const TStringList& arguments)
{
    for (const std::string& secret : ArgumentSecrets(arguments)) RunSecrets().Add(secret);
}

std::string SwitchNameOf(std::string_view entry)
{
    if (!entry.starts_with("/")) return {};
    size_t end = 1;
    while (end < entry.size() && NameChar(entry[end])) ++end;
    return end == 1 ? std::string() : std::string(entry.substr(0, end));
}

std::string UnreadEntryName(std::string_view entry, std::string_view place)
{
    const std::string name = SwitchNameOf(entry);
    if (name.empty()) return fmt::format("{}, which is no switch (not shown: it may be a part of a password)", place);
    if (name.size() == entry.size()) return fmt::format("{} ({})", name, place);
    // The character after the name tells a ":" or blank typed for "=".
    const char after = entry[name.size()];
    const std::string separator = after == '=' || after == ':' ? std::string(1, after) : after == ' ' ? " " : "";
    return fmt::format("{}{}... ({})", name, separator, place);
}

} // namespace kdn2
