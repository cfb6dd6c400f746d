// The statement road of /RUNSQL.
#include "app/uScriptRunner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "app/uScriptLiteralCodes.h"
#include "base/uConvert.h"
#include "base/uLog.h"
#include "base/uTextFile.h"
#include "base/uTextUtils.h"
#include "connection/uKdExConnection.h"
#include "dbaccess/uDbAccess.h"
#include "platform/uInterrupt.h"
#include "platform/uPlatform.h"
#include "platform/uProcess.h"
#include "platform/uResourceLimits.h"
#include "script/CsvIo.h"
#include "base/uSafeFileWriter.h"
#include "script/uSqlExecSupport.h"
#include "base/uTextEncoder.h"
#include "script/uTempTableBackup.h"
#include "script/ufmParam.h"
#include "sqltext/uSqlReading.h"
#include "sqltext/uSqlSupport.h"

namespace kdn2 {

namespace {

// The folder the result files go to: /OutputFolder, or the current folder without it, with the folder the pattern
// names inside it ("out/Query-${num}.csv") where that folder is the same for every result.
std::string ResultFolder(const TScriptRunSettings& settings)
{
    const size_t slash = settings.FilePattern.find_last_of('/');
    std::string inner = slash == std::string::npos ? std::string() : settings.FilePattern.substr(0, slash + 1);
    if (inner.find("${") != std::string::npos) inner.clear();
    if (!settings.OutputFolder.empty()) return settings.OutputFolder + inner;
    // Without /OutputFolder the files go to the current folder, which a message names in full.
    std::error_code ec;
    std::string current = std::filesystem::current_path(ec).string();
    if (ec || current.empty()) return "./" + inner;
    if (current.back() != '/') current += '/';
    return current + inner;
}

// Stops the run before its first statement when the result files could not be written: a missing folder would
// otherwise surface only at the first query, after the updates before it had run.
void CheckOutputFolder(const std::string& folder)
{
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw Exception(fmt::format("The output folder \"{}\" does not exist.", folder));
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        throw Exception(fmt::format("The output folder \"{}\" is not writable. {}", folder, std::strerror(errno)));
}

// Runs work; a database error it raises names where the statement stands in the script.
template <class F>
auto AtPlace(const TScriptPlace& place, F&& work)
{
    try {
        return work();
    } catch (const EDbError& e) {
        throw EDbError(e.Backend(), std::string(e.what()) + "\r\n" + StatementPlaceText(place, e.Position()),
                       e.NativeCode(), e.SqlState(), e.Position());
    } catch (const std::bad_alloc&) {
        // A result too large for the memory left: the statement that asked for it is the one to look at.
        throw Exception(fmt::format("Out of memory while running the statement at line {} of the script{}.", place.Line,
                                    platform::MemoryLimitNote()));
    }
}

// Runs a statement carrying nBytes; when it ends the connection for its size, its error says so in the dialect's
// words (MariaDB itself says only that the server has gone away).
template <class F>
auto SizeNamed(const TDBVendorOp* dialect, int64_t nBytes, F&& work)
{
    try {
        return work();
    } catch (const EDbError& e) {
        const std::string cause = dialect ? dialect->StatementSizeCause(e, nBytes) : std::string();
        if (cause.empty()) throw;
        EDbError named(e.Backend(), std::string(e.what()) + ": " + cause, e.NativeCode(), e.SqlState(), e.Position());
        named.SetKind(e.Kind());
        throw named;
    }
}

// Runs a statement of a script read as its codes show (codes: its bytes in the script, where the program read it
// outside any set it reads by the server's table); a refusal the dialect reads as one of those codes says which.
template <class F>
auto CodesNamed(TDBVendorOp* dialect, TKdExConnection& connection, std::string_view codes, const TEncoding* reading,
                F&& work)
{
    try {
        return work();
    } catch (const EDbError& e) {
        const std::string note =
            dialect && reading && !codes.empty() ? dialect->ScriptCodesRefused(connection, e, codes, *reading) : "";
        if (note.empty()) throw;
        EDbError named(e.Backend(), std::string(e.what()) + "\r\n" + note, e.NativeCode(), e.SqlState(), e.Position());
        named.SetKind(e.Kind());
        throw named;
    }
}

// A statement that changes data or objects without RETURNING (which the splitter reads as a query): it runs as a
// plain statement.
bool GivesNoRows(std::string_view firstWord)
{
    for (const std::string_view word : {"INSERT", "UPDATE", "DELETE", "CREATE", "ALTER", "DROP", "COMMENT"})
        if (firstWord == word) return true;
    return false;
}

// The text of sql, which stands at place in the script, before the script's place at; empty when at is not in it.
std::string TextBefore(const std::string& sql, TScriptPlace place, const TScriptPlace& at)
{
    for (size_t i = 0; i < sql.size(); ++i) {
        if (place.Line == at.Line && place.Column == at.Column) return std::string(TrimRight(sql.substr(0, i)));
        place.Advance(std::string_view(sql).substr(i, 1));
    }
    return {};
}

// The quoted text SqlSpanAt found at sql[at] reads a backslash as an escape.
bool QuotedTakesEscapes(std::string_view sql, size_t at, const TSqlReading& rules)
{
    switch (sql[at]) {
    case 'E':
    case 'e': return true; // a quoted text begins at the letter only for an escape string
    case '\'': return rules.BackslashEscapes || rules.StringBackslashEscapes;
    case '"': return rules.BackslashEscapes;
    default: return false;
    }
}

// A byte that may end a word glued to a quote: a character set's introducer ("_utf8mb4'...'", "N'...'").
bool IsIntroducerByte(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// What MariaDB makes of a backslash before unit (a byte, or a code whole) inside a quoted text: "\%" and "\_" stay
// as written, for LIKE to read; a unit without an escape of its own stands for itself.
std::string UnescapedByServer(const std::string& unit)
{
    if (unit.size() != 1) return unit;
    switch (unit[0]) {
    case '0': return std::string(1, '\0');
    case 'b': return "\b";
    case 'n': return "\n";
    case 'r': return "\r";
    case 't': return "\t";
    case 'Z': return "\x1a";
    case '%':
    case '_': return "\\" + unit;
    default: return unit;
    }
}

// At most this many codes go in one question to the server, whose statement size may be limited (MariaDB's
// max_allowed_packet is at least 1 KB, as 1024 bytes; at most 8 hexadecimal digits a code).
constexpr size_t kCodesAsked = 100;

} // namespace

void ReadByServerTable(std::string& sql, const TScriptPlace& place, const TEncoding& reading, const TSqlReading& rules,
                       const TScriptServerSet& set, std::map<std::string, std::string>& known,
                       const TServerCodeReader& ask, bool pseudoCommands)
{
    if (IsAsciiText(sql) && sql.find_first_of(set.AsciiReadOtherwise) == std::string::npos) return;
    // The bytes of the pseudo-commands' SETPARAMETER lines, whose values are texts for the server.
    std::vector<bool> valueText(pseudoCommands ? sql.size() : 0);
    for (size_t at = 0; at < valueText.size();) {
        size_t end = sql.find('\n', at);
        end = end == std::string::npos ? sql.size() : end + 1;
        const size_t word = std::min(end, sql.find_first_not_of(" \t\r", at));
        const size_t wordEnd = std::min(end, sql.find_first_of(" \t\r\n", word));
        if (SameText(std::string_view(sql).substr(word, wordEnd - word), "SETPARAMETER"))
            std::fill(valueText.begin() + static_cast<std::ptrdiff_t>(at),
                      valueText.begin() + static_cast<std::ptrdiff_t>(end), true);
        at = end;
    }
    // The statement as ASCII text standing as it is and runs of characters beyond ASCII as their codes, each with
    // what the text it stands in makes of it.
    struct TPiece {
        std::string Ascii;
        std::vector<std::string> Codes;
        bool Escapes = false;
        bool Code = false;
    };
    std::vector<TPiece> pieces;
    // The string literals among the pieces: the first piece of each (its opening quote the first byte) and the one
    // after its last.
    struct TLiteral {
        size_t First = 0;
        size_t End = 0;
        bool Escapes = false;
    };
    std::vector<TLiteral> literals;
    std::vector<std::string> unknown;
    std::set<std::string> asked;
    // The codes of a run of characters beyond ASCII: each kept code as it stands, the text between them written
    // back by reading.
    const auto codesOf = [&](std::string_view run, std::vector<std::string>& codes) {
        const auto writeBack = [&](std::string_view text) {
            size_t bad = std::string::npos;
            const std::string bytes = reading.Encode(text, bad);
            if (bad != std::string::npos)
                throw Exception(fmt::format("The statement at line {} of the script holds text {} cannot write back "
                                            "as the bytes it was read from. Nothing of it was run.",
                                            place.Line, reading.MessageName()));
            for (size_t at = 0; at < bytes.size();) {
                codes.push_back(bytes.substr(at, CodeLength(std::string_view(bytes).substr(at), set.ShiftJisCodes)));
                at += codes.back().size();
            }
        };
        size_t from = 0;
        for (size_t at = 0; at < run.size(); ++at)
            if (std::string kept = KeptCodeAt(run, at); !kept.empty()) {
                writeBack(run.substr(from, at - from));
                codes.push_back(std::move(kept));
                from = at + 4;
                at += 3;
            }
        writeBack(run.substr(from));
    };
    for (size_t i = 0; i < sql.size();) {
        const TSqlSpan span = SqlSpanAt(sql, static_cast<TTextPos>(i) + 1, rules);
        const bool code = span.Kind == skCode;
        size_t end = code ? i + 1 : std::min(sql.size(), static_cast<size_t>(span.After) - 1);
        while (code && static_cast<unsigned char>(sql[i]) >= 0x80 && end < sql.size() &&
               static_cast<unsigned char>(sql[end]) >= 0x80)
            ++end;
        const bool escapes = set.ReadsCodesWhole && span.Kind == skQuoted && QuotedTakesEscapes(sql, i, rules);
        // A string literal without an introducer of its own, closed, may go as the set's own bytes.
        const bool literal = !set.BytesIntroducer.empty() && span.Kind == skQuoted &&
                             (sql[i] == '\'' || (sql[i] == '"' && !set.BytesEscaped)) && end - i >= 2 &&
                             (i == 0 || !(IsIntroducerByte(sql[i - 1]) || (set.BytesEscaped && sql[i - 1] == '&'))) &&
                             sql[end - 1] == sql[i];
        if (literal) literals.push_back(TLiteral{pieces.size(), 0, escapes});
        // A code beyond ASCII, or in a text an ASCII byte the server reads as another character.
        const auto byServer = [&](size_t at) {
            return static_cast<unsigned char>(sql[at]) >= 0x80 ||
                   ((pseudoCommands ? valueText[at] : !code) &&
                    set.AsciiReadOtherwise.find(sql[at]) != std::string::npos);
        };
        for (size_t k = i; k < end;) {
            size_t m = k;
            while (m < end && !byServer(m)) ++m;
            if (m > k) pieces.push_back(TPiece{sql.substr(k, m - k), {}, false, false});
            for (k = m; m < end && byServer(m);) ++m;
            if (m == k) continue;
            TPiece piece{{}, {}, escapes, code && set.ReadsCodesWhole};
            codesOf(std::string_view(sql).substr(k, m - k), piece.Codes);
            for (const std::string& one : piece.Codes)
                if (!known.contains(one) && asked.insert(one).second) unknown.push_back(one);
            pieces.push_back(std::move(piece));
            k = m;
        }
        if (literal) literals.back().End = pieces.size();
        i = end;
    }
    for (size_t from = 0; from < unknown.size(); from += kCodesAsked) {
        const auto first = unknown.begin() + static_cast<std::ptrdiff_t>(from);
        const std::vector<std::string> codes(first, first + static_cast<std::ptrdiff_t>(
                                                                std::min(kCodesAsked, unknown.size() - from)));
        const std::vector<std::string> read = ask(codes);
        for (size_t k = 0; k < codes.size(); ++k) known[codes[k]] = read.at(k);
    }
    const auto refuse = [&](const std::string& code, const std::string& how) {
        size_t bad = std::string::npos;
        const std::string asRead = reading.Decode(code, bad);
        return Exception(fmt::format("{} {}, whose text the program reads by the server's own table, and the "
                                     "server reads 0x{} ({} as the script is read, in {}) {}: the statement at line "
                                     "{} of the script was not run.",
                                     set.SessionSet ? "The connection's " + set.Setting + " is"
                                                    : "The script set " + set.Setting + " to",
                                     set.Name, BytesToHex(code),
                                     bad == std::string::npos ? "\"" + asRead + "\"" : std::string("no character"),
                                     reading.MessageName(), how, place.Line));
    };
    // A code the script's reading reads as it reads another, which a set that reads two codes as one writes back as
    // that other code from the text.
    const auto IsTwinCode = [&](const std::string& code) {
        size_t bad = std::string::npos;
        const std::string text = reading.Decode(code, bad);
        return bad == std::string::npos && reading.GetBytes(text) != code;
    };
    // The bytes a literal holds, unescaped as the server unescapes them, where one of them would reach a column of
    // the set as other bytes from the text the server reads: a code it reads as an ASCII character, or an ASCII
    // character it writes at other bytes. nullopt for any other literal, which goes as that text.
    const auto bytesWhereTextWouldNotArrive = [&](const TLiteral& at) -> std::optional<std::string> {
        // Each code whole: a Shift_JIS trail byte 0x5C escapes nothing.
        std::vector<std::string> units;
        for (size_t p = at.First; p < at.End; ++p) {
            for (const char c : pieces[p].Ascii) units.emplace_back(1, c);
            for (const std::string& code : pieces[p].Codes) units.push_back(code);
        }
        const std::string quote = units.front();
        std::string bytes;
        bool otherwise = false;
        for (size_t u = 1; u + 1 < units.size(); ++u) {
            std::string unit = units[u];
            if (unit == quote && u + 2 < units.size() && units[u + 1] == quote) {
                ++u;
            } else if (at.Escapes && unit == "\\" && u + 2 < units.size()) {
                unit = UnescapedByServer(units[++u]);
            }
            if (static_cast<unsigned char>(unit[0]) >= 0x80) {
                const std::string& read = known.at(unit);
                if (read.empty()) throw refuse(unit, "as no character of it");
                otherwise = otherwise || IsAsciiText(read) || (set.ReadsTwoCodesAsOne && IsTwinCode(unit));
            } else {
                otherwise = otherwise || unit.find_first_of(set.AsciiWrittenOtherwise) != std::string::npos;
            }
            bytes += unit;
        }
        if (!otherwise) return std::nullopt;
        return bytes;
    };
    std::string out;
    out.reserve(sql.size());
    auto literal = literals.begin();
    for (size_t p = 0; p < pieces.size(); ++p) {
        if (literal != literals.end() && literal->First == p) {
            const TLiteral& at = *literal++;
            if (const std::optional<std::string> bytes = bytesWhereTextWouldNotArrive(at)) {
                out += SetBytesLiteral(set, *bytes);
                p = at.End - 1;
                continue;
            }
        }
        const TPiece& piece = pieces[p];
        out += piece.Ascii;
        for (const std::string& code : piece.Codes) {
            const std::string& read = known.at(code);
            if (read.empty()) throw refuse(code, "as no character of it");
            if (piece.Code && IsAsciiText(read))
                throw refuse(code,
                             fmt::format("as \"{}\", which outside a quoted text or comment is read as code", read));
            out += piece.Escapes ? ReplaceTextAll(read, "\\", "\\\\") : read;
        }
    }
    sql = std::move(out);
}

std::string StatementPlaceText(const TScriptPlace& place, int position)
{
    if (position > 0) return fmt::format("(statement at line {} of the script, position {})", place.Line, position);
    return fmt::format("(statement at line {} of the script)", place.Line);
}

// A script's lines as its database's own client reads them: without the carriage return before each line feed where
// that client drops it (isql-fb), so a text spanning lines of a CR LF file is stored as that client stores it. Lines
// and columns of the statement stay as they were.
static void ReadLineEndsAsTheClient(const TDBVendorOp* op, std::string& sql)
{
    if (op == nullptr || !op->ScriptLineEndsAreLineFeeds() || sql.find("\r\n") == std::string::npos) return;
    std::string out;
    out.reserve(sql.size());
    for (size_t i = 0; i < sql.size(); ++i) {
        if (sql[i] == '\r') {
            size_t end = i;
            while (end < sql.size() && sql[end] == '\r') ++end;
            if (end < sql.size() && sql[end] == '\n') {
                i = end - 1;
                continue;
            }
        }
        out += sql[i];
    }
    sql = std::move(out);
}

void RefuseNul(std::string_view sql, const TScriptPlace& place)
{
    const size_t nul = sql.find('\0');
    if (nul == std::string_view::npos) return;
    TScriptPlace at = place;
    at.Advance(sql.substr(0, nul));
    throw Exception(fmt::format("The statement at line {} of the script holds a NUL character at line {}, column {}. "
                                "Nothing of it was run.",
                                place.Line, at.Line, at.Column));
}

void RefuseUnreadCodes(std::string_view sql, const TScriptPlace& place, const TEncoding& reading)
{
    for (size_t at = sql.find_first_of("\xF3\xF4"); at != std::string_view::npos;
         at = sql.find_first_of("\xF3\xF4", at + 1)) {
        const std::string code = KeptCodeAt(sql, at);
        if (code.empty()) continue;
        size_t bad = std::string::npos;
        reading.Decode(code, bad);
        if (bad == std::string::npos) {
            at += 3;
            continue;
        }
        TScriptPlace codeAt = place;
        codeAt.Advance(sql.substr(0, at));
        throw Exception(fmt::format("The statement at line {} of the script holds 0x{} at line {}, column {}, which "
                                    "is not valid {}, and the script set before it no character set the server reads "
                                    "it in. Nothing of it was run.",
                                    place.Line, BytesToHex(code), codeAt.Line, codeAt.Column, reading.MessageName()));
    }
}

void ReadDeclaredUtf8(std::string& sql, const TScriptPlace& place, const TEncoding& reading)
{
    if (dynamic_cast<const TUTF8Encoding*>(&reading) || IsAsciiText(sql)) return;
    size_t bad = std::string_view::npos;
    std::string bytes = reading.Encode(sql, bad);
    if (bad != std::string_view::npos || !IsValidUtf8(bytes))
        throw Exception(fmt::format("The statement at line {} of the script is written where the script set its "
                                    "client's character set to UTF-8, and its bytes are no UTF-8 (the script is read "
                                    "as {}). Nothing of it was run.",
                                    place.Line, reading.MessageName()));
    sql = std::move(bytes);
}

std::string ExpandEnvironmentVariables(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    const TTextPos len = static_cast<TTextPos>(text.size());
    TTextPos i = 1;
    while (i <= len) {
        if (text[i - 1] == '$' && i < len && text[i] == '{') {
            const TTextPos after = FindClosingBracket(text, i + 1, false, true, false, false);
            if (after > len + 1 || text[after - 2] != '}') {
                // No closing brace: nothing names a variable, so the text stays as the user wrote it.
                out.append(text.substr(i - 1));
                break;
            }
            const std::string name(text.substr(i + 1, after - 2 - (i + 1)));
            if (auto value = platform::GetEnv(name)) out += *value;
            i = after;
            continue;
        }
        out += text[i - 1];
        ++i;
    }
    return out;
}

std::string SafeFileTitle(std::string_view title)
{
    std::string out;
    out.reserve(title.size());
    for (size_t i = 0; i < title.size(); ++i) {
        const char c = title[i];
        if (c == '.' && i + 1 < title.size() && title[i + 1] == '.') {
            out += '_';
            ++i;
        } else if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            out += '_';
        } else {
            out += c;
        }
    }
    return out;
}

std::string ResultFileName(const TScriptRunSettings& settings, int nQuery, std::string_view title)
{
    std::string name = ReplaceTextAll(settings.FilePattern, "${num}", std::to_string(nQuery));
    name = ReplaceTextAll(name, "${date}", settings.DateText);
    name = ReplaceTextAll(name, "${time}", settings.TimeText);
    name = ReplaceTextAll(name, "${title}", SafeFileTitle(title));
    return settings.OutputFolder + name;
}

void RunHostCommand(const std::string& command, TLogger& log, const std::function<void(std::string_view)>& output)
{
    const std::string line(Trim(command));
    const platform::TProcessResult result = platform::RunShellCapture(line);
    // The shell's own 126 (not executable) and 127 (not found) mean the command never ran.
    if (!result.Started || result.ExitCode == 126 || result.ExitCode == 127)
        throw Exception(fmt::format("Cannot start the command [{}].", line));
    if (!result.Output.empty() && output) output(result.Output);
    if (result.ExitCode != 0)
        log.WriteWarn(fmt::format("@HOST command ended with status {}: {}", result.ExitCode, line));
}

TScriptRunner::TScriptRunner(TKdExConnection& connection, TScriptRunSettings settings)
    : m_Connection(connection), m_Settings(std::move(settings)),
      m_OnProgress([](std::string_view line) { WriteStdoutLine(line); }), m_OnHostOutput(WriteStdoutBytes)
{
}

void TScriptRunner::Run(std::string_view script)
{
    bool read = false;
    Run([&](std::string& piece) {
        if (read) return false;
        piece.append(script);
        read = true;
        return true;
    });
}

namespace {

// The session under the connection, where the program reaches it; none on a road that does not show it.
TDbConnection* SessionOf(TKdExConnection& connection)
{
    TKdConnectionProvider* provider = connection.ConnectionProvider();
    return provider ? provider->AccessConnection() : nullptr;
}

// A ROLLBACK of the whole transaction (not TO a savepoint).
bool RollsBackAll(std::string_view sql)
{
    const std::vector<std::string> words = LeadingWords(sql, 3);
    return !words.empty() && words[0] == "ROLLBACK" && std::find(words.begin() + 1, words.end(), "TO") == words.end();
}

// The script's transaction where the program can see the session's (none on a road that does not show it): which
// line opened the one open now, a ROLLBACK with nothing to undo, and the end of one the script left open.
class TScriptTransaction {
public:
    TScriptTransaction(TKdExConnection& connection, bool explain)
        : m_Connection(connection), m_Session(explain ? nullptr : SessionOf(connection))
    {
    }
    // Before the statement sql at line runs.
    void Before(std::string_view sql, TTextPos line)
    {
        m_bWasOpen = m_Session && m_Session->TransactionOpen();
        // Each statement before it was committed as it ran: the script's author meant to undo something.
        if (m_Session && RollsBackAll(sql) && m_Session->RollbackUndoesNothing())
            m_Connection.Log().WriteWarn(
                fmt::format("The ROLLBACK at line {} of the script had nothing to undo: no transaction was open, and "
                            "each statement before it was committed as it ran.",
                            line));
    }
    // Once the statement at line went through.
    void After(TTextPos line)
    {
        if (m_Session) m_nOpenedAt = !m_Session->TransactionOpen() ? 0 : m_bWasOpen ? m_nOpenedAt : line;
    }
    // A transaction the script left open ends here, as psql and the mariadb client end it (isql-fb would commit
    // it): its work was never committed, and the run says so rather than leave it to how the session closes.
    void End()
    {
        if (!m_Session || !m_Session->TransactionOpen()) return;
        m_Session->Rollback();
        m_Connection.Log().WriteWarn(fmt::format(
            "The transaction {} was still open at the end of the script: its work was rolled back, not committed.",
            m_nOpenedAt > 0 ? fmt::format("opened at line {} of the script", m_nOpenedAt)
                            : std::string("the script ran in")));
    }

private:
    TKdExConnection& m_Connection;
    TDbConnection* m_Session;
    bool m_bWasOpen = false;
    TTextPos m_nOpenedAt = 0;
};

} // namespace

void TScriptRunner::Run(const TScriptStatementReader::TReadPiece& read)
{
    if (!m_Settings.Explain) CheckOutputFolder(ResultFolder(m_Settings));
    // Checked before the first statement: an empty name would fail only at the first query, after the statements
    // before it had run.
    if (m_Settings.FilePattern.empty())
        throw Exception("Invalid parameter value. /FilePattern=: the result files need a name (the default is "
                        "Query-${num}.csv).");
    // The result files written so far. Which statements give rows is known only as they run, so a pattern naming one
    // file for every result (no ${num}) is refused at the second result, before it replaces the first.
    TStringList written;
    // A result file renamed over a database file of the connection would destroy it (SQLite: /FilePattern=shop.db
    // in the database's folder, or a file the script ATTACHes): the files are inputs of the run, asked for at the
    // start and again before the next result once a statement other than a query ran, never while a statement holds
    // the connection.
    TRunInputScope inputs;
    bool databaseFilesKnown = false;
    auto noteDatabaseFiles = [&] {
        if (databaseFilesKnown || m_Settings.Explain) return;
        if (TDBVendorOp* op = m_Connection.VendorOp())
            for (const std::string& file : op->DatabaseFiles(m_Connection)) {
                AddRunInput(file, "the database file of the connection");
                for (const std::string& side : op->DatabaseSideFiles(file))
                    AddRunInputName(side, "a file the database keeps beside its database file " + file);
            }
        databaseFilesKnown = true;
    };
    noteDatabaseFiles();
    // How the session reads a backslash decides where its statements end: known before the first is cut.
    if (TDBVendorOp* op = m_Settings.Explain ? nullptr : m_Connection.VendorOp()) op->ScriptStarts(m_Connection);
    TDirectiveContext context = MakeDirectiveContext(m_Connection);
    context.Params = m_Params;
    TScriptStatementReader statements(read, context.Dialect, m_Settings.Separator);

    TfrmParam& paramTable = m_Params ? *m_Params : TfrmParam::GetInstance();
    // The parameter scans read quoted texts and comments as the splitter does; the settings' backslash rule holds.
    TSqlReading reading = context.Dialect.ParamReading();
    reading.BackslashEscapes = m_Settings.BackslashEscape;
    TKdExParameters params;
    TCsvIo writer;
    TSqlData item;
    TScriptPlace place;
    // The line of the statement run without the comment the script ends inside; 0 when none.
    TTextPos ranBeforeComment = 0;
    TScriptTransaction transaction(m_Connection, m_Settings.Explain);
    while (statements.Next(item, place)) {
        // Cut where the script ends, it would reach the database as another statement than the one written.
        if (statements.HoldsEndsInside(item)) {
            if (!context.Dialect.EndInsideTextWarns || statements.EndsInside() != "comment") break;
            std::string before = TextBefore(item.Sql(), place, statements.EndsInsidePlace());
            if (before.empty()) break;
            item.SetSql(std::move(before));
            ranBeforeComment = place.Line;
        }
        platform::CheckInterrupted();
        // A NUL ends the text a client library sees: the rest of the statement (a WHERE clause) would be lost.
        RefuseNul(item.Sql(), place);
        params.Clear();
        if (m_Settings.UseEnvVar) item.SetSql(ExpandEnvironmentVariables(item.Sql()));
        TDBVendorOp* const dialect = m_Settings.InEncoding ? m_Connection.VendorOp() : nullptr;
        std::optional<TScriptServerSet> set =
            dialect && !m_Settings.Explain ? dialect->ScriptServerSet() : std::nullopt;
        if (set && set->SessionSet && m_Settings.InEncoding->Name() != (set->ShiftJisCodes ? "Shift_JIS" : "EUC-JP"))
            set.reset();
        if (set && !set->BytesIntroducer.empty()) {
            if (!m_AsciiWrittenOtherwise.contains(set->Name))
                m_AsciiWrittenOtherwise[set->Name] = dialect->ServerWritesAsciiOtherwise(m_Connection, *set);
            set->AsciiWrittenOtherwise = m_AsciiWrittenOtherwise[set->Name];
        }
        // In a set of the session itself the pseudo-commands are the script's text as much as its statements are: a
        // SETPARAMETER text is read as the server reads the statement's codes, so each goes to it as the code it is.
        std::string directives = item.Directives();
        // The statement's codes in the script (its pseudo-commands' too), where they were read by the program's
        // table of its encoding.
        std::string codes;
        if (set && set->SessionSet && !directives.empty()) {
            AtPlace(place, [&] {
                ReadByServerTable(
                    directives, place, *m_Settings.InEncoding, context.Dialect.Reading(), *set,
                    m_ServerCodes[set->Name],
                    [&](const std::vector<std::string>& codes) {
                        return dialect->ServerReadsCodes(m_Connection, *set, codes);
                    },
                    true);
            });
        } else if (m_Settings.TwinCodesKept && !IsAsciiText(directives)) {
            // A SETPARAMETER text is the script's text as its statement is: a code kept there goes as reading reads it.
            RefuseUnreadCodes(directives, place, *m_Settings.InEncoding);
            size_t bad;
            if (!set) codes = TwinCodesAsBytes(directives, *m_Settings.InEncoding, bad);
            directives = RestoreTwinCodes(directives, *m_Settings.InEncoding);
        }
        context.NearName = [&](std::string_view word, std::string_view name) {
            m_Connection.Log().WriteWarn(
                fmt::format("The pseudo-commands of the statement at line {} of the script end "
                            "at {}, which is no pseudo-command (is {} meant?): that line and "
                            "those after it go to the database as a comment.",
                            place.Line, word, name));
        };
        ApplySqlDirectives(context, directives, item);

        std::string sql = item.Sql();
        if (set) {
            AtPlace(place, [&] {
                ReadByServerTable(sql, place, *m_Settings.InEncoding, context.Dialect.Reading(), *set,
                                  m_ServerCodes[set->Name], [&](const std::vector<std::string>& codes) {
                                      return dialect->ServerReadsCodes(m_Connection, *set, codes);
                                  });
            });
        } else {
            if (m_Settings.TwinCodesKept) {
                RefuseUnreadCodes(sql, place, *m_Settings.InEncoding);
                size_t bad;
                if (!IsAsciiText(sql)) codes += TwinCodesAsBytes(sql, *m_Settings.InEncoding, bad);
                sql = RestoreTwinCodesOutsideLiterals(sql, *m_Settings.InEncoding, context.Dialect.Reading(), dialect);
            }
            if (dialect && dialect->ScriptDeclaresUtf8()) ReadDeclaredUtf8(sql, place, *m_Settings.InEncoding);
        }
        ReadLineEndsAsTheClient(m_Connection.VendorOp(), sql);
        // A Firebird procedure names its own variables ":x": they are no parameters of the table. A statement
        // without a colon names no parameter and has no ":1" to keep apart: most statements of a large script skip
        // both scans.
        if (TDBVendorOp* op = m_Connection.VendorOp();
            sql.find(':') != std::string::npos && (op == nullptr || !op->HoldsOwnVariables(sql))) {
            // The splitter's backslash rule holds for parameters too: ":x" inside 'it\'s :x' is text on MySQL.
            // A name the table lacks is found among many statements by the line it stands on.
            try {
                paramTable.ApplyParam(sql, params, reading);
            } catch (const std::exception& e) {
                throw Exception(std::string(e.what()) + "\r\n" + StatementPlaceText(place, 0));
            }
            // A PostgreSQL $$ body is text: a blank written into "10:30" there would change the data.
            sql = EscapeColonDigits(sql, nullptr, reading);
        }
        if (const std::string_view trimmed = Trim(sql); trimmed.size() != sql.size()) sql = std::string(trimmed);
        if (sql.empty()) continue;
        RefuseNul(sql, place);
        if (const TDBVendorOp* op = m_Connection.VendorOp())
            if (const std::string command = op->ScriptClientCommand(sql); !command.empty())
                throw Exception(fmt::format("The statement at line {} of the script is {}, a command of the "
                                            "database's own client, which the server does not read: take the line "
                                            "out of the script (the statements before it ran).",
                                            place.Line, command));
        item.SetSql(sql);

        if (StartsText("@", item.Statement())) {
            if (!SameText(item.Statement(), "@HOST")) throw Exception(fmt::format("Unknown @command [{}]", sql));
            if (!m_Settings.Explain)
                RunHostCommand(sql.size() > 5 ? sql.substr(5) : std::string(), m_Connection.Log(), m_OnHostOutput);
            continue;
        }
        auto writeRows = [&](TDataSet& result) {
            ApplyCaptions(result, item);
            const std::string fileName = ResultFileName(m_Settings, m_nQueryCount, item.Title());
            try {
                RefuseRunInput(fileName);
            } catch (const EFOpenError& e) {
                throw Exception(std::string(e.what()) + "\r\n" + StatementPlaceText(place, 0));
            }
            for (const std::string& earlier : written)
                if (SameOutputTarget(earlier, fileName))
                    throw Exception(
                        fmt::format("Cannot write the result of query {} to \"{}\": the result of an earlier "
                                    "query of the run went to the same file (\"{}\"); give /FilePattern a "
                                    "${{num}} to name a file for each.\r\n{}",
                                    m_nQueryCount, fileName, earlier, StatementPlaceText(place, 0)));
            written.push_back(fileName);
            writer.SetFileName(fileName);
            writer.SetDataSource(&result);
            writer.SetBinaryExpressionMode(bemHex);
            writer.SetNumericScale(true);
            writer.SetUseTitle(utDisplayLabel);
            writer.SetNullString(m_Settings.NullString);
            AtPlace(place, [&] { writer.OutputFile(m_Settings.OutEncoding, "\r\n"); });
            writer.SetDataSource(nullptr);
            m_OnProgress("Executed query.");
        };
        // A procedure's call may return several result sets: each is a result file of its own, counted as a
        // query's, streamed one after the other.
        auto writeSets = [&](TDataSet& result) {
            writeRows(result);
            while (AtPlace(place, [&] { return result.NextResultSet(); })) {
                ++m_nQueryCount;
                writeRows(result);
            }
        };
        TDBVendorOp* const watcher = m_Settings.Explain ? nullptr : m_Connection.VendorOp();
        transaction.Before(sql, place.Line);
        const auto nBytes = static_cast<int64_t>(sql.size());
        if (watcher) {
            AtPlace(place, [&] { watcher->ExpectStatementSize(m_Connection, nBytes); });
            AtPlace(place, [&] { watcher->ScriptStatementStarts(m_Connection, sql); });
        }
        // What a MySQL server runs of an executable comment depends on its version ("/*!99999 insert ... */
        // select 7" is a query to it): whether rows come back is its answer, not the script's first word.
        const bool askServer = HoldsExecutableComment(sql, context.Dialect.Reading()) ||
                               (item.SqlType() != stQuery && !GivesNoRows(item.Statement()));
        auto restore = [&] {
            if (!item.RestoreFromTempTable()) return;
            // The restore's own statements are the program's: the place to find is the script's statement.
            try {
                ExecRestoreFromTempTable(m_Connection, item);
            } catch (const platform::EInterrupted&) {
                throw;
            } catch (const std::exception& e) {
                throw Exception(std::string(e.what()) + "\r\n" + StatementPlaceText(place, 0));
            }
        };
        // The statement as the user wrote it, run as the database's own client runs a script's statements.
        auto scriptResultSet = [&] {
            std::unique_ptr<TDataSet> result;
            m_Connection.AsScriptStatement([&] {
                if (watcher && item.SqlType() == stQuery && !askServer)
                    result = watcher->OpenScriptQueryRows(m_Connection, sql, &params);
                if (!result) result = m_Connection.CreateResultSet(sql, &params, false, false, false);
            });
            return result;
        };
        auto namedResultSet = [&] {
            return CodesNamed(watcher, m_Connection, codes, m_Settings.InEncoding, scriptResultSet);
        };
        if (item.SqlType() == stQuery && !askServer) {
            ++m_nQueryCount;
            if (m_Settings.Explain) continue;
            noteDatabaseFiles();
            const std::unique_ptr<TDataSet> result =
                AtPlace(place, [&] { return SizeNamed(watcher, nBytes, namedResultSet); });
            if (result->FieldCount() > 0) {
                writeSets(*result);
            } else {
                // A driver may run a query and give no result set for it (sqliteodbc with a standalone VALUES): an
                // empty file would pass for the query's answer.
                m_Connection.Log().WriteWarn(fmt::format(
                    "The query at line {} of the script gave no result set through the connection's driver: no "
                    "result file was written for it (query {}).",
                    place.Line, m_nQueryCount));
                m_OnProgress("Executed SQL");
            }
        } else if (askServer) {
            // Only the database knows whether EXECUTE, CALL, PRAGMA, TABLE or FETCH gave rows: they are written
            // as a query's when it did.
            if (m_Settings.Explain) {
                if (item.SqlType() == stQuery) ++m_nQueryCount;
                continue;
            }
            noteDatabaseFiles();
            databaseFilesKnown = false;
            const std::unique_ptr<TDataSet> result =
                AtPlace(place, [&] { return SizeNamed(watcher, nBytes, namedResultSet); });
            if (result->FieldCount() > 0) {
                ++m_nQueryCount;
                writeSets(*result);
            } else {
                restore();
                m_OnProgress("Executed SQL");
            }
        } else {
            if (m_Settings.Explain) continue;
            databaseFilesKnown = false;
            AtPlace(place, [&] {
                SizeNamed(watcher, nBytes, [&] {
                    CodesNamed(watcher, m_Connection, codes, m_Settings.InEncoding,
                               [&] { m_Connection.AsScriptStatement([&] { m_Connection.ExecuteSQL(sql, &params); }); });
                });
            });
            restore();
            m_OnProgress("Executed SQL");
        }
        if (watcher && !codes.empty())
            AtPlace(place, [&] { watcher->ScriptCodesStored(m_Connection, *m_Settings.InEncoding); });
        transaction.After(place.Line);
        if (watcher)
            if (const std::string setBack =
                    AtPlace(place, [&] { return watcher->ScriptStatementEnded(m_Connection, sql); });
                !setBack.empty())
                m_Connection.Log().WriteWarn(
                    fmt::format("The statement at line {} of the script {}.", place.Line, setBack));
        // A statement that changed how the session reads a backslash (standard_conforming_strings, sql_mode):
        // the rest of the script is cut and scanned for parameters as its client reads it from here on.
        if (watcher)
            if (TScriptDialect now = watcher->ScriptRules(); !(now == context.Dialect)) {
                context.Dialect = now;
                statements.ChangeDialect(now);
                reading = now.ParamReading();
            }
    }
    if (!statements.EndsInside().empty()) {
        const TScriptPlace& open = statements.EndsInsidePlace();
        const std::string what = fmt::format("The script ends inside a {} opened at line {}, column {}",
                                             statements.EndsInside(), open.Line, open.Column);
        if (!context.Dialect.EndInsideTextWarns || statements.EndsInside() != "comment")
            throw Exception(what + ": the statement there and the rest of the script were not run.");
        if (ranBeforeComment > 0)
            m_Connection.Log().WriteWarn(fmt::format("{}: the statement at line {} was run without it, and the rest "
                                                     "of the script is part of it and was not run.",
                                                     what, ranBeforeComment));
        else
            m_Connection.Log().WriteWarn(what + ": the rest of the script is part of it and was not run.");
    }
    transaction.End();
}

} // namespace kdn2
