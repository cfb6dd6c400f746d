// Connection-string splitting and joining, dbExpress conversions and the one-time-password command.
#include "connection/uInternalDBConnect.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/uConvert.h"
#include "base/uSecrets.h"
#include "base/uTextUtils.h"
#include "dbaccess/uConnectionKeys.h"
#include "dbaccess/uTlsKeys.h"
#include "platform/uProcess.h"

namespace kdn2 {

namespace {

// Message of the exception GetOneTimePassword throws when the command cannot start or exits with a
// nonzero code.
constexpr std::string_view kOtpError = "OTPコマンドの実行でエラーが発生しました。";

// The name is everything before the first "=", untrimmed. An entry with no "=" also gets an empty
// name, so callers check HasName first to tell "=x" from "x".
std::string_view EntryName(std::string_view entry)
{
    const size_t eq = entry.find('=');
    return eq == std::string_view::npos ? std::string_view() : entry.substr(0, eq);
}

bool HasName(std::string_view entry) { return entry.find('=') != std::string_view::npos; }

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Splits at every ":" keeping empty parts; an empty text has no parts.
TStringList SplitColons(std::string_view text)
{
    TStringList parts;
    if (text.empty()) return parts;
    size_t start = 0;
    for (;;) {
        const size_t colon = text.find(':', start);
        if (colon == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        // For "a::b" this yields "a", "" and "b"; a trailing ":" yields an empty last part.
        parts.emplace_back(text.substr(start, colon - start));
        start = colon + 1;
    }
}

// The dbExpress entries of a string and the new list being built from them.
struct TDbxConversion {
    // The parsed input entries, read only through V.
    TStringList In;
    // The converted entries. StartDbx seeds them with __ConnectionType=Internal, and Set keeps at
    // most one entry per key and drops it when the value is empty, so a key absent from In never
    // appears here as "key=".
    TStringList Out;

    std::string V(std::string_view key) const { return ConnectionValue(In, key); }
    void Set(std::string_view key, std::string_view value) { SetConnectionValue(Out, key, value); }
    void Copy(std::string_view key) { Set(key, V(key)); }

    // Host "name:port" split at its last ":".
    void SetHostAndPort()
    {
        // For "dbhost:5432" this gives ServerName "dbhost" and Port "5432". The last ":" is used,
        // so earlier colons stay in the server name. "dbhost:" writes no Port, because an empty
        // value is dropped.
        const std::string host = V("HostName");
        const size_t colon = host.rfind(':');
        if (colon == std::string::npos) {
            Set("ServerName", host);
            return;
        }
        Set("ServerName", host.substr(0, colon));
        Set("Port", host.substr(colon + 1));
    }

    // The login: the user under its internal name, and the password.
    void CopyLogin()
    {
        Set("UserName", V("User_Name"));
        Copy("Password");
    }

    // Server and port, database and login.
    void CopyServerAndLogin()
    {
        SetHostAndPort();
        Copy("Database");
        CopyLogin();
    }

    // The conversion is total for what keeps a connection private: every TLS entry not carried by name yet goes
    // over as written, for the internal road to read or refuse by name (its value or a second, differing entry
    // included); a secret the conversion has no place for is refused by name, never dropped.
    void CarryTlsAndSecrets()
    {
        // The trimmed text after an entry's first "=", used to compare an input entry with the one
        // already in Out.
        const auto value = [](std::string_view e) { return Trim(e.substr(e.find('=') + 1)); };
        for (const auto& entry : In) {
            if (!HasName(entry)) continue;
            const std::string key(Trim(EntryName(entry)));
            // Internal "__" entries are skipped here, and "__SSH" ones are carried later by
            // CopySshEntries.
            if (key.starts_with("__")) continue;
            // Out is searched afresh for each entry, so a TLS entry appended earlier is what a
            // later same-named input entry is compared against.
            const auto carried = std::find_if(Out.begin(), Out.end(), [&](const std::string& e) {
                return HasName(e) && SameText(Trim(EntryName(e)), key);
            });
            if (IsTlsKeyName(key)) {
                // A TLS entry already written with the same trimmed value is not repeated. One
                // with a different value is appended whole, as written, beside it.
                if (carried == Out.end() || value(*carried) != value(entry)) Out.push_back(entry);
                continue;
            }
            // A secret is refused only when nothing of its name reached Out and its value is
            // non-empty, so an empty or already carried password passes. This holds only because
            // each converter calls this after all its Copy and Set calls.
            if (IsSecretConnectionKey(key) && carried == Out.end() && !value(entry).empty())
                throw EConvertError(fmt::format("The stored dbExpress connection string's key {} has no place in "
                                                "the connection it converts to, and would be dropped: leave it out "
                                                "(its value is not shown).",
                                                key));
        }
    }

    // Every "__SSH" entry (name case counting) carried over in input order.
    void CopySshEntries()
    {
        for (const auto& entry : In) {
            const std::string_view name = EntryName(entry);
            // Name and value are taken untrimmed. Set replaces a same-named entry, so of repeated
            // input entries the last value is kept in the first one's place.
            if (HasName(entry) && name.substr(0, 5) == "__SSH") Set(name, entry.substr(name.size() + 1));
        }
    }
};

// The entries of a dbExpress string of one of the drivers, or nothing.
std::optional<TDbxConversion> StartDbx(std::string_view connectionString,
                                       std::initializer_list<std::string_view> drivers)
{
    TDbxConversion c;
    c.In = DelimitedTextToList(connectionString);
    // Both the type and the driver name must match exactly, case included; otherwise the converter
    // returns an empty string.
    if (c.V("__ConnectionType") != "dbExpress") return std::nullopt;
    const std::string driver = c.V("__DriverName");
    if (std::find(drivers.begin(), drivers.end(), driver) == drivers.end()) return std::nullopt;
    c.Set("__ConnectionType", "Internal");
    return c;
}

} // namespace

TStringList DelimitedTextToList(std::string_view text, char delimiter)
{
    TStringList entries;
    size_t i = 0;
    while (i < text.size()) {
        std::string entry;
        if (text[i] == '"') {
            // ReadQuotedRun fills entry and returns the position to continue from.
            i = ReadQuotedRun(text, i, entry);
        } else {
            const size_t end = std::min(text.find(delimiter, i), text.size());
            entry.assign(text.substr(i, end - i));
            i = end;
        }
        entries.push_back(std::move(entry));
        if (i < text.size() && text[i] == delimiter) {
            ++i;
            // A delimiter at the very end adds an empty last entry, so "a;b;" gives "a", "b" and
            // "", while an empty text gives no entries.
            if (i == text.size()) entries.emplace_back();
        }
    }
    return entries;
}

std::string ListToDelimitedText(const TStringList& entries)
{
    // A lone empty entry becomes a pair of quotes, so it is not written as the empty text, which
    // stands for no entries.
    if (entries.size() == 1 && entries[0].empty()) return "\"\"";
    std::string out;
    for (size_t n = 0; n < entries.size(); ++n) {
        if (n > 0) out += ';';
        const std::string& e = entries[n];
        // Entries holding ";", a quote, "{" or a NUL byte are quoted, with inner quotes doubled:
        // a"b becomes "a""b". The explicit length keeps the NUL in the set.
        if (e.find_first_of(std::string_view(";\"{\0", 4)) == std::string::npos) {
            out += e;
            continue;
        }
        out += '"';
        for (char c : e) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

bool IsAdoTypeConnectionString(const TStringList& entries)
{
    bool hasType = false;
    for (const auto& e : entries) {
        // Only this exact text matches, case aside, so "__ConnectionType = ADO" counts as a type
        // but not as ADO.
        if (SameText(e, "__ConnectionType=ADO")) return true;
        if (HasName(e) && SameText(EntryName(e), "__ConnectionType")) hasType = true;
    }
    // A list with no __ConnectionType entry at all, including an empty list, is treated as ADO.
    return !hasType;
}

std::vector<TConnectionEntrySpan> ConnectionEntrySpans(std::string_view text)
{
    std::vector<TConnectionEntrySpan> spans;
    // An empty text has no spans, while "a;" has two: the second is empty and starts at the text's
    // end.
    if (text.empty()) return spans;
    for (size_t pos = 0;;) {
        TConnectionEntrySpan span;
        span.Begin = pos;
        bool inQuotes = false;
        size_t eq = std::string_view::npos;
        size_t i = pos;
        // A ";" inside double quotes does not end the entry. Quotes toggle wherever they appear,
        // in key or value.
        while (i < text.size() && (text[i] != ';' || inQuotes)) {
            const char c = text[i];
            // Only the first "=" divides key from value.
            if (c == '=' && eq == std::string_view::npos) {
                eq = i;
            } else if (c == '{' && eq != std::string_view::npos && !inQuotes && !span.Braced &&
                       Trim(text.substr(eq + 1, i - eq - 1)).empty()) {
                // A value in braces, as ODBC writes one: ";", "=" and quotes inside are the value's, "}}" is "}".
                span.Braced = true;
                // Braces count only when nothing but blanks lies between the "=" and the "{",
                // outside quotes, and only once per entry. ValueBegin and ValueEnd then include
                // the braces themselves.
                span.ValueBegin = i;
                size_t close = i + 1;
                for (; close < text.size(); ++close) {
                    if (text[close] != '}') continue;
                    // "}}" is stepped over as one escaped "}", so in "{a}}b}" the scan stops at
                    // the final brace.
                    if (close + 1 < text.size() && text[close + 1] == '}') {
                        ++close;
                        continue;
                    }
                    break;
                }
                // With no closing brace the value takes the rest of the text and the scan ends.
                // ConnectionStringToList refuses such a span.
                if (close >= text.size()) {
                    span.Unclosed = true;
                    i = span.ValueEnd = text.size();
                    break;
                }
                // Scanning resumes after the "}". Any non-blank character before the next ";" then
                // sets AfterBrace.
                i = span.ValueEnd = close + 1;
                continue;
            } else if (c == '"') {
                inQuotes = !inQuotes;
            }
            if (span.Braced && !Blank(c)) span.AfterBrace = true;
            ++i;
        }
        span.End = i;
        // WholeQuoted needs a quote as both the first and the last character of the entry.
        span.WholeQuoted = span.End - span.Begin >= 2 && text[span.Begin] == '"' && text[span.End - 1] == '"';
        if (eq != std::string_view::npos && !span.Braced) {
            span.ValueBegin = eq + 1;
            while (span.ValueBegin < span.End && Blank(text[span.ValueBegin])) ++span.ValueBegin;
            // The value starts after the blanks following "=". For a whole-quoted entry it stops
            // before the closing quote, and it never ends before it begins.
            span.ValueEnd = std::max(span.ValueBegin, span.WholeQuoted ? span.End - 1 : span.End);
        }
        // The key is the text before "=", with blanks and surrounding quotes trimmed. An entry
        // with no "=" has an empty key.
        span.Key = eq == std::string_view::npos
                       ? std::string()
                       : std::string(Trim(TrimChars(text.substr(span.Begin, eq - span.Begin), "\"")));
        spans.push_back(std::move(span));
        if (i >= text.size()) return spans;
        pos = i + 1;
    }
}

TStringList ConnectionStringToList(std::string_view connectionString)
{
    // The ADO test runs on a plain split first. ADO strings are kept exactly as written, while the
    // program's own strings have their quoting and braces undone.
    const bool ado = IsAdoTypeConnectionString(DelimitedTextToList(connectionString));
    TStringList entries;
    for (const TConnectionEntrySpan& span : ConnectionEntrySpans(connectionString)) {
        const auto where = [&] {
            // The entry number counts from one, since the current entry is pushed only after these
            // checks. The value never enters a message.
            return fmt::format("The connection string's entry {} ({}=)", entries.size() + 1, span.Key);
        };
        if (span.Unclosed)
            throw EConvertError(where() + " opens its value with \"{\" and never closes it, so every entry after it "
                                          "would be read as part of the value: end the value with \"}\" (a \"}\" "
                                          "inside it is written \"}}\"). The value is not shown.");
        if (span.AfterBrace)
            throw EConvertError(where() + " has text after the \"}\" that ends its value: a \"}\" inside a value in "
                                          "braces is written \"}}\". The value is not shown.");
        std::string entry(connectionString.substr(span.Begin, span.End - span.Begin));
        if (!ado && span.Braced) {
            // The program's own strings keep the value alone: braces are read once, here.
            const std::string_view braced =
                connectionString.substr(span.ValueBegin + 1, span.ValueEnd - span.ValueBegin - 2);
            // For example "Password={a;b}}c}" becomes "Password=a;b}c". Blanks between "=" and "{"
            // stay in the kept prefix.
            entry = std::string(connectionString.substr(span.Begin, span.ValueBegin - span.Begin)) +
                    ReplaceTextAll(braced, "}}", "}");
        } else if (!ado && span.WholeQuoted) {
            std::string unquoted;
            // Drops the outer quotes and turns each doubled quote into one, so "a=b""c" in quotes
            // becomes a=b"c. The i + 2 test keeps the closing quote from pairing.
            for (size_t i = 1; i + 1 < entry.size(); ++i) {
                unquoted += entry[i];
                if (entry[i] == '"' && i + 2 < entry.size() && entry[i + 1] == '"') ++i;
            }
            entry = std::move(unquoted);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string ListToConnectionString(const TStringList& entries)
{
    // Non-ADO lists are quoted where needed. ADO entries were kept raw and are joined with ";"
    // unchanged.
    if (!IsAdoTypeConnectionString(entries)) return ListToDelimitedText(entries);
    std::string out;
    for (const auto& e : entries) {
        if (!out.empty()) out += ';';
        out += e;
    }
    return out;
}

std::string ConnectionValue(const TStringList& entries, std::string_view key)
{
    // The first entry whose trimmed name matches, case aside, wins. No match gives an empty
    // string, the same as an empty value.
    for (const auto& e : entries) {
        if (!HasName(e)) continue;
        const std::string_view name = EntryName(e);
        if (!SameText(Trim(name), key)) continue;
        const std::string value = e.substr(name.size() + 1);
        // An entry written with blanks around its key ("Password = x") has them around its value too; one written
        // flush keeps its value as written, a password that ends in a blank among them.
        return name == Trim(name) ? value : std::string(Trim(value));
    }
    return {};
}

void SetConnectionValue(TStringList& entries, std::string_view key, std::string_view value)
{
    // The name is compared as written, case aside. Only the first match is replaced or removed,
    // and it keeps its position.
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const std::string& e) { return HasName(e) && SameText(EntryName(e), key); });
    // An empty value removes the entry rather than writing "key=", which lets converters copy keys
    // that may be missing.
    if (value.empty()) {
        if (it != entries.end()) entries.erase(it);
        return;
    }
    std::string entry = std::string(key) + "=" + std::string(value);
    if (it != entries.end())
        *it = std::move(entry);
    else
        entries.push_back(std::move(entry));
}

std::string ConvertDBXOracleToInternal(std::string_view connectionString)
{
    auto c = StartDbx(connectionString, {"DevartOracle", "DevartOracleDirect"});
    if (!c) return {};
    c->Set("ProviderName", "Oracle");
    c->Set("SavePassword", c->V("__SavePassword"));
    if (c->V("__DriverName") == "DevartOracleDirect") {
        c->Set("Direct", "True");
        // In Direct mode Database holds server, port and service joined by ":". With four or more
        // parts, every part but the last two is the server, so "a::b:1521:db1" gives server
        // "a::b", port 1521 and database db1.
        const TStringList parts = SplitColons(c->V("Database"));
        if (parts.size() >= 4) {
            std::string server;
            for (size_t i = 0; i + 2 < parts.size(); ++i) server += (i ? ":" : "") + parts[i];
            c->Set("ServerName", server);
            c->Set("Port", parts[parts.size() - 2]);
            c->Set("Database", parts.back());
        } else if (parts.size() == 3) {
            c->Set("ServerName", parts[0]);
            c->Set("Port", parts[1]);
            c->Set("Database", parts[2]);
        } else if (parts.size() == 2) {
            c->Set("ServerName", parts[0]);
            c->Set("Port", "1521");
            c->Set("Database", parts[1]);
        }
        c->Copy("IPVersion");
    } else {
        c->Set("Direct", "False");
        // Without Direct, the Database value is kept whole as a TNS name.
        c->Set("TNSNAME", c->V("Database"));
        c->Copy("RoleName");
    }
    c->CopyLogin();
    c->Copy("UseUnicode");
    c->Set("UseUnicodeMetaData", c->V("__UseUnicodeMetaData"));
    c->Copy("InitialSchemaName");
    // Called after every copy, so each key already written counts as carried.
    c->CarryTlsAndSecrets();
    // SSH entries come after the TLS and secret pass, which skips "__" keys.
    c->CopySshEntries();
    return ListToDelimitedText(c->Out);
}

std::string ConvertDBXSQLServerToInternal(std::string_view connectionString)
{
    auto c = StartDbx(connectionString, {"DevartSQLServer", "DevartSQLServerCompact"});
    if (!c) return {};
    c->Set("ProviderName", "SQL Server");
    // The Compact variant gets only database, password and the save flag, with no server or user.
    if (c->V("__DriverName") == "DevartSQLServerCompact") {
        c->Set("ProviderSubType", "Compact");
        c->Set("SavePassword", c->V("__SavePassword"));
        c->Copy("Database");
        c->Copy("Password");
    } else {
        c->Set("SavePassword", c->V("__SavePassword"));
        // The host is taken whole here, with no port split.
        c->Set("ServerName", c->V("HostName"));
        c->Copy("Database");
        const std::string auth = c->V("Authentication");
        // Only these two values are translated; any other Authentication value is not written.
        if (auth == "auWindows")
            c->Set("Authentication", "OS");
        else if (auth == "auServer")
            c->Set("Authentication", "SQLServer");
        c->CopyLogin();
    }
    c->Copy("InitialSchemaName");
    // No SSH entries are carried for either SQL Server variant.
    c->CarryTlsAndSecrets();
    return ListToDelimitedText(c->Out);
}

std::string ConvertDBXPostgreSQLToInternal(std::string_view connectionString)
{
    auto c = StartDbx(connectionString, {"DevartPostgreSQL"});
    if (!c) return {};
    c->Set("ProviderName", "PostgreSQL");
    c->Set("SavePassword", c->V("__SavePassword"));
    c->CopyServerAndLogin();
    const std::string protocol = c->V("ProtocolVersion");
    // Only pv20 and pv30 are translated; any other value is not written.
    if (protocol == "pv20")
        c->Set("ProtocolVersion", "20");
    else if (protocol == "pv30")
        c->Set("ProtocolVersion", "30");
    c->Copy("IPVersion");
    c->Copy("UseUnicode");
    c->Set("UseUnicodeMetaData", c->V("__UseUnicodeMetaData"));
    // These are copied by name before CarryTlsAndSecrets, so that pass finds them in Out and
    // appends only an input entry whose value differs.
    for (std::string_view key : {"InitialSchemaName", "SSLMode", "SSLCACert", "SSLCert", "SSLCipherList", "SSLKey"})
        c->Copy(key);
    c->CarryTlsAndSecrets();
    c->CopySshEntries();
    return ListToDelimitedText(c->Out);
}

std::string ConvertDBXMySQLToInternal(std::string_view connectionString)
{
    auto c = StartDbx(connectionString, {"DevartMySQLDirect"});
    if (!c) return {};
    c->Set("ProviderName", "MySQL");
    c->Set("SavePassword", c->V("__SavePassword"));
    c->CopyServerAndLogin();
    c->Copy("IPVersion");
    c->Copy("UseUnicode");
    c->Set("UseUnicodeMetaData", c->V("__UseUnicodeMetaData"));
    // Same pattern as PostgreSQL, without the protocol translation and SSLMode.
    for (std::string_view key : {"SSLCACert", "SSLCert", "SSLCipherList", "SSLKey", "InitialSchemaName"}) c->Copy(key);
    c->CarryTlsAndSecrets();
    c->CopySshEntries();
    return ListToDelimitedText(c->Out);
}

int RunCommandCaptureOutput(const std::string& commandLine, std::string& output)
{
    const platform::TProcessResult r = platform::RunShellCapture(commandLine);
    // Bytes are decoded in the default encoding. No bytes give an empty string without decoding.
    output = r.Output.empty() ? std::string() : DecodeBytes(r.Output, r.Output.size(), GetDefaultEncoding());
    // -1 stands for a process that never started, so callers treat it like any nonzero exit.
    return r.Started ? r.ExitCode : -1;
}

std::string OtpCommandLine(const std::string& otpCommand)
{
    // The suffix test is case-sensitive: "x.ps1" gets "pwsh " in front, "x.PS1" does not. A
    // command already starting with PowerShell or pwsh is left as it is.
    const bool script = otpCommand.size() >= 4 && otpCommand.compare(otpCommand.size() - 4, 4, ".ps1") == 0;
    if (script && !StartsText("PowerShell", otpCommand) && !StartsText("pwsh", otpCommand)) return "pwsh " + otpCommand;
    return otpCommand;
}

std::string GetOneTimePassword(const std::string& otpCommand)
{
    std::string output;
    // Any nonzero result, -1 included, throws before the output is looked at.
    if (RunCommandCaptureOutput(OtpCommandLine(otpCommand), output) != 0) throw Exception(std::string(kOtpError));
    // Only the first line is kept, so "123456\r\n" becomes "123456". Cutting at "\r" and then at
    // "\n" handles both line endings.
    output.resize(std::min(output.find('\r'), output.size()));
    output.resize(std::min(output.find('\n'), output.size()));
    // A password read at run time is masked in every line written from now on, as one read from the arguments is.
    RunSecrets().Add(output);
    return output;
}

} // namespace kdn2
