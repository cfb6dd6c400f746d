// The Firebird connection: attaching to a server or a database file, lc_ctype and conversions, transactions with
// their parameter blocks, direct execution, cancel and versions.
#include "dbaccess/firebird/common.h"
#include "dbaccess/firebird/uFirebirdBackend.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>

#include <fmt/format.h>

#include "base/uSysUtils.h"
#include "dbaccess/uStatementWatchdog.h"
#include "platform/uInterrupt.h"
#include "platform/uSanitizer.h"
#include "sqltext/uSqlReading.h"
#include "sqltext/uSqlSupport.h"

#if defined(KDN2_LEAK_CHECKED)
// The client library keeps process-wide state (character-set converters, its SRP numbers) that it never frees;
// sanitizer builds are told so instead of failing every run that attached once.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfbclient.so\nleak:libEngine12.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

namespace kdn2::firebird {

namespace {

// iconv's name for a Firebird character set; none where the text is UTF-8 already (or taken as it is). A set left
// out (BIG_5, whose symbol, kana and Cyrillic rows no table of iconv's reads as Firebird does) is converted by the
// server alone.
struct CharsetInfo {
    const char* Firebird;
    const char* Iconv;
};

const CharsetInfo kCharsets[] = {
    {"UTF8", nullptr},
    {"UNICODE_FSS", nullptr},
    {"NONE", nullptr},
    {"OCTETS", nullptr},
    {"SJIS_0208", "SJIS"},
    {"EUCJ_0208", "EUC-JP"},
    {"ISO8859_1", "ISO-8859-1"},
    {"WIN1250", "CP1250"},
    {"WIN1251", "CP1251"},
    {"WIN1252", "CP1252"},
    {"KOI8R", "KOI8-R"},
    {"KOI8U", "KOI8-U"},
    {"GB_2312", "GB2312"},
    {"KSC_5601", "CP949"},
    {"TIS620", "CP874"},
    {"GBK", "GBK"},
    {"ISO8859_15", "ISO-8859-15"},
};

// Firebird's set of a file's encoding (as the program's catalogue names it), which marks a script's literal that goes
// as the file's bytes; none where the server has no set that reads the file's codes (its literal goes unmarked).
std::string_view FileSetOf(std::string_view encoding)
{
    static constexpr std::pair<std::string_view, std::string_view> kSets[] = {
        {"Shift_JIS", "SJIS_0208"},    {"EUC-JP", "EUCJ_0208"},     {"Windows-1250", "WIN1250"},
        {"Windows-1251", "WIN1251"},   {"Windows-1252", "WIN1252"}, {"ISO-8859-1", "ISO8859_1"},
        {"ISO-8859-15", "ISO8859_15"}, {"KOI8-R", "KOI8R"},         {"KOI8-U", "KOI8U"},
    };
    for (const auto& [name, set] : kSets)
        if (SameText(encoding, name)) return set;
    return {};
}

// An encoding another owns, for a TSessionCharset that holds its own.
class BorrowedEncoding : public TEncoding {
public:
    explicit BorrowedEncoding(const TEncoding& encoding) : m_Encoding(encoding) {}
    std::string GetPreamble() const override { return {}; }
    std::string Decode(std::string_view bytes, size_t& nBadOffset) const override
    {
        return m_Encoding.Decode(bytes, nBadOffset);
    }
    std::string Encode(std::string_view text, size_t& nBadOffset) const override
    {
        return m_Encoding.Encode(text, nBadOffset);
    }
    std::string Name() const override { return m_Encoding.Name(); }
    std::string MessageName() const override { return m_Encoding.MessageName(); }

private:
    const TEncoding& m_Encoding;
};

// A ";" that ends the statement, followed only by blanks and comments, becomes a blank: Firebird's parser takes
// one statement without a terminator. Offsets stay where they were, so error places still map back.
void BlankTerminator(std::string& text)
{
    for (int round = 0; round < 8 && !FindSecondStatement(text); ++round) {
        if (!FindSecondStatement(text + "\nx")) return;
        // The first ";" outside quotes and comments: the shortest prefix that already holds one.
        size_t lo = 0, hi = text.size();
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            if (FindSecondStatement(text.substr(0, mid + 1) + "\nx"))
                hi = mid;
            else
                lo = mid + 1;
        }
        if (lo >= text.size() || text[lo] != ';') return;
        text[lo] = ' ';
    }
}

// The end (just after its closing quote) of Firebird's alternative text q'<d>...<d>' whose opening quote is at
// quote; the text's end when it is not closed.
size_t AlternativeQuoteEnd(std::string_view s, size_t quote)
{
    if (quote + 1 >= s.size()) return s.size();
    const char open = s[quote + 1];
    const char close = open == '(' ? ')' : open == '[' ? ']' : open == '{' ? '}' : open == '<' ? '>' : open;
    const size_t end = s.find(std::string{close, '\''}, quote + 2);
    return end == std::string_view::npos ? s.size() : end + 2;
}

bool IsWordByte(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// The spans (start, end) of the text literals of sql that hold a character beyond ASCII and name no character set:
// neither "_SET '...'" nor a hex literal X'...'. dynamic: whether the code runs EXECUTE STATEMENT.
std::vector<std::pair<size_t, size_t>> LiteralsInNoSet(std::string_view s, bool& dynamic)
{
    std::vector<std::pair<size_t, size_t>> found;
    const TSqlReading reading;
    dynamic = false;
    std::string lastWord;
    // The last word before the place read begins with "_": a character set's introducer.
    bool afterIntroducer = false;
    const auto literal = [&](size_t from, size_t to) {
        if (!afterIntroducer &&
            std::any_of(s.begin() + static_cast<ptrdiff_t>(from), s.begin() + static_cast<ptrdiff_t>(to),
                        [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
            found.emplace_back(from, to);
        afterIntroducer = false;
    };
    for (size_t i = 0; i < s.size();) {
        if (IsWordByte(s[i])) {
            size_t end = i;
            while (end < s.size() && IsWordByte(s[end])) ++end;
            const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
            if (end == i + 1 && end < s.size() && s[end] == '\'' && (c == 'Q' || c == 'X')) {
                const size_t after =
                    c == 'Q' ? AlternativeQuoteEnd(s, end)
                             : static_cast<size_t>(SqlSpanAt(s, static_cast<TTextPos>(end) + 1, reading).After) - 1;
                if (c == 'Q') literal(i, after);
                afterIntroducer = false;
                i = after;
                continue;
            }
            afterIntroducer = s[i] == '_';
            std::string word = UpperCase(std::string(s.substr(i, end - i)));
            dynamic = dynamic || (lastWord == "EXECUTE" && word == "STATEMENT");
            lastWord = std::move(word);
            i = end;
            continue;
        }
        const TSqlSpan span = SqlSpanAt(s, static_cast<TTextPos>(i) + 1, reading);
        const size_t after = span.Kind == skCode ? i + 1 : static_cast<size_t>(span.After) - 1;
        if (span.Kind == skQuoted && s[i] == '\'')
            literal(i, after);
        else if (span.Kind != skComment && !std::isspace(static_cast<unsigned char>(s[i])))
            afterIntroducer = false;
        i = after;
    }
    return found;
}

// True when the statement makes or changes a definition whose source the server keeps beside it: a routine, a
// view, a table's or domain's default, check or computed column, an index's expression. An exception's message and
// a user's names and password are kept as values, and a comment is no definition.
bool DefinesWithSource(std::string_view sql)
{
    std::vector<std::string> words = LeadingWords(sql, 4);
    if (words.size() >= 3 && words[0] == "CREATE" && words[1] == "OR" && words[2] == "ALTER")
        words.erase(words.begin() + 1, words.begin() + 3);
    if (words.size() >= 2 && words[0] == "ALTER" && words[1] == "CURRENT") words.erase(words.begin() + 1);
    return !words.empty() &&
           (words[0] == "CREATE" || words[0] == "ALTER" || words[0] == "RECREATE" || words[0] == "DECLARE") &&
           !(words.size() > 1 && (words[1] == "EXCEPTION" || words[1] == "USER"));
}

// Under the attachment set NONE the server takes a text literal as bytes of no set and stores them as they stand
// into a column of any set. A literal beyond ASCII goes marked as UTF-8, as every literal of a UTF8 attachment is:
// the server transliterates it into its column's set by its own table, or refuses a character the set cannot carry.
// Where the statement is a file's text (a script's, FbConnection::NoSetCharset), the literal goes instead as the
// bytes the file holds, marked with the file's set where the server has one (introducer "_SJIS_0208 ", empty where
// it has none, as the file's own client sends them): a column of the set NONE stores the file's bytes and a column
// of another set what the server reads them as, as under isql-fb. fileBytes gives a literal's bytes in the file, or
// raises for a character the file's encoding cannot write (at: its offset in sent.Text). A literal that names its
// set, a hex literal and an ASCII one go as written. The marks are edits of sent, so a place the server names leads
// back into the original text. Where the mark is not enough the statement is refused at the literal before anything
// is sent: a definition whose source the server keeps would keep the marked literal in the server's hex form (and
// an unmarked one as "?"s), and EXECUTE STATEMENT reads the text it runs in the attachment's set, where a literal
// inside it is again bytes of no set.
void MarkLiterals(SentSql& sent, std::string_view introducer = "_UTF8 ",
                  const std::function<std::string(std::string_view literal, size_t at)>& fileBytes = nullptr)
{
    bool dynamic = false;
    const std::vector<std::pair<size_t, size_t>> marks = LiteralsInNoSet(sent.Text, dynamic);
    if (marks.empty()) return;
    if (dynamic || DefinesWithSource(sent.Text))
        throw EDbError(kBackendName,
                       fmt::format("Cannot send the text beyond ASCII of the statement under Charset=NONE: {}; attach "
                                   "with Charset=UTF8.",
                                   dynamic ? "EXECUTE STATEMENT would read it in the set NONE, as bytes of no set"
                                           : "the source the server keeps of a definition would hold it changed"),
                       0, "22P05",
                       static_cast<int>(Utf16Position(sent.Original, static_cast<TTextPos>(
                                                                         sent.ToOriginal(marks.front().first) + 1))));
    std::string text;
    std::vector<SentSql::Edit> edits;
    size_t copied = 0, edit = 0;
    for (const auto& [from, to] : marks) {
        for (; edit < sent.Edits.size() && sent.Edits[edit].SentPos < from; ++edit) {
            edits.push_back(sent.Edits[edit]);
            edits.back().SentPos += text.size() - copied;
        }
        text.append(sent.Text, copied, from - copied);
        if (!fileBytes) {
            edits.push_back({text.size(), introducer.size(), sent.ToOriginal(from), 0});
            text += introducer;
            copied = from;
            continue;
        }
        // The literal's bytes stand for the whole of it: a place inside leads back to its start.
        const std::string bytes = fileBytes(std::string_view(sent.Text).substr(from, to - from), from);
        edits.push_back({text.size(), introducer.size() + bytes.size(), sent.ToOriginal(from), to - from});
        text += introducer;
        text += bytes;
        while (edit < sent.Edits.size() && sent.Edits[edit].SentPos < to) ++edit;
        copied = to;
    }
    for (; edit < sent.Edits.size(); ++edit) {
        edits.push_back(sent.Edits[edit]);
        edits.back().SentPos += text.size() - copied;
    }
    text.append(sent.Text, copied);
    sent.Text = std::move(text);
    sent.Edits = std::move(edits);
}

// Asked by the library before it shuts every attachment down: refused when its own handler of SIGINT or SIGTERM
// asks, which it does while it holds the disposition (from the first attachment's start until the run's own is put
// back) and over a signal the run inherited ignored. The run answers its signals itself: a shutdown would close the
// attachment under a fetch, a statement or the attach still running on it.
int RefuseShutdownBySignal(const int reason, const int, void*) { return reason == fb_shutrsn_signal ? 1 : 0; }

void AddText(std::string& dpb, char tag, const std::string& value)
{
    if (value.size() > 255) throw EDbError(kBackendName, "A connection setting is longer than 255 bytes.");
    dpb += tag;
    dpb += static_cast<char>(value.size());
    dpb += value;
}

} // namespace

void Sqlda::Resize(int n)
{
    if (n < 1) n = 1;
    m_Memory.assign((XSQLDA_LENGTH(n) + sizeof(ISC_QUAD) - 1) / sizeof(ISC_QUAD), ISC_QUAD{});
    XSQLDA* da = get();
    da->version = SQLDA_VERSION1;
    da->sqln = static_cast<ISC_SHORT>(n);
}

Transaction& Transaction::operator=(Transaction&& o) noexcept
{
    if (this != &o) {
        RollbackQuietly();
        m_Handle = o.m_Handle;
        o.m_Handle = 0;
    }
    return *this;
}

void Transaction::Commit()
{
    ISC_STATUS_ARRAY status;
    if (isc_commit_transaction(status, &m_Handle)) RaiseStatus(status);
    m_Handle = 0;
}

void Transaction::Rollback()
{
    ISC_STATUS_ARRAY status;
    if (isc_rollback_transaction(status, &m_Handle)) RaiseStatus(status);
    m_Handle = 0;
}

void Transaction::RollbackQuietly() noexcept
{
    if (!m_Handle) return;
    ISC_STATUS_ARRAY status;
    // A lost attachment cannot roll back either; the handle is gone with it.
    isc_rollback_transaction(status, &m_Handle);
    m_Handle = 0;
}

void Statement::Drop() noexcept
{
    if (!m_Handle) return;
    ISC_STATUS_ARRAY status;
    isc_dsql_free_statement(status, &m_Handle, DSQL_drop);
    m_Handle = 0;
}

StatementTransaction::StatementTransaction(FbConnection& conn)
{
    if (conn.UserTransaction().Active()) {
        m_pHandle = conn.UserTransaction().Ptr();
    } else {
        m_Own = conn.Begin();
        m_pHandle = m_Own.Ptr();
    }
}

FbConnection::~FbConnection()
{
    Close();
    EndWatch(*this);
}

isc_db_handle* FbConnection::Db()
{
    if (!m_Db) throw EDbError(kBackendName, "The InterBase connection is not open.");
    return &m_Db;
}

const TSessionCharset* FbConnection::NoSetCharset() const
{
    if (m_Charset || m_sCharset != "NONE") return nullptr;
    const TEncoding* file = NoSetEncoding() ? NoSetEncoding() : TUTF8Encoding::GetEncoding();
    if (!m_NoSetCharset || m_pNoSetFile != file) {
        m_NoSetCharset = std::make_unique<TSessionCharset>(kBackendName, "file's encoding",
                                                           "a text of the set NONE under Charset=NONE",
                                                           std::make_unique<BorrowedEncoding>(*file));
        m_pNoSetFile = file;
    }
    return m_NoSetCharset.get();
}

const TSessionCharset* FbConnection::CharsetOf(int charset, std::string* name) const
{
    if (name) *name = m_sCharset;
    if (m_Charset || charset < 0) return m_Charset.get();
    // A text of no set is the file's (or UTF-8), held to its encoding both ways.
    if (charset == kCharsetNone) {
        const TSessionCharset* file = NoSetCharset();
        if (file && name) *name = file->Encoding().MessageName();
        return file;
    }
    const auto it = m_ColumnCharsets.find(charset);
    if (it == m_ColumnCharsets.end()) return nullptr;
    // Prepare refuses a statement with a value in such a set; nothing goes or comes unconverted past that.
    if (!it->second) throw EDbError(kBackendName, NoTableMessage(charset, {}));
    if (name) *name = it->second->Encoding().Name();
    return it->second.get();
}

std::string FbConnection::NoTableMessage(int charset, std::string_view what) const
{
    const auto known =
        std::find_if(m_Charsets.begin(), m_Charsets.end(), [&](const auto& c) { return c.first == charset; });
    return fmt::format("{}{} is in the character set {}, which the program holds no table of that reads it as "
                       "Firebird does: attach with Charset=UTF8, and the server converts the texts of its columns.",
                       what.empty() ? "A value" : "", what,
                       known == m_Charsets.end() ? std::to_string(charset) : known->second.Name);
}

std::unique_ptr<TEncoding> FbConnection::ServerByteTable(const std::string& name)
{
    // The name comes from the catalogue; it is written into the statement only as the identifier it must be.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return IsWordByte(c) && c != '$'; }))
        throw EDbError(kBackendName, fmt::format("The character set name '{}' is no identifier.", name));
    // Each byte as the server reads it in the set; a byte it reads as no character raises, or reads as U+0000.
    auto q = CreateQuery();
    q->SetSql(fmt::format("EXECUTE BLOCK RETURNS (B INTEGER, U VARCHAR(1) CHARACTER SET UTF8) AS BEGIN B = 0; "
                          "WHILE (B < 256) DO BEGIN BEGIN U = CAST(CAST(ASCII_CHAR(B) AS VARCHAR(1) CHARACTER SET "
                          "OCTETS) AS VARCHAR(1) CHARACTER SET {}); WHEN ANY DO U = NULL; END SUSPEND; B = B + 1; "
                          "END END",
                          name));
    std::array<std::string, 256> chars;
    for (auto ds = q->Open(); !ds->Eof(); ds->Next()) {
        const int64_t b = ds->Fields(0).AsLargeInt();
        if (b < 0 || b > 255 || ds->Fields(1).IsNull()) continue;
        std::string ch = ds->Fields(1).AsString();
        // U+0000 from another byte, U+FFFD and the private use area are the server's marks of an unassigned byte.
        const bool none =
            ch.empty() || (ch == std::string(1, '\0') && b != 0) || ch == "\xEF\xBF\xBD" ||
            (ch.size() == 3 && static_cast<unsigned char>(ch[0]) == 0xEE) ||
            (ch.size() == 3 && static_cast<unsigned char>(ch[0]) == 0xEF && static_cast<unsigned char>(ch[1]) < 0xA4);
        if (!none) chars[static_cast<size_t>(b)] = std::move(ch);
    }
    return MakeByteTableEncoding(name, std::move(chars));
}

void FbConnection::LearnColumnCharsets(const XSQLDA& da, const SentSql* sent)
{
    if (m_Charset || m_sCharset != "NONE") return;
    for (int i = 0; i < da.sqld; ++i) {
        const XSQLVAR& v = da.sqlvar[i];
        const int type = v.sqltype & ~1;
        const int id = type == SQL_TEXT || type == SQL_VARYING ? v.sqlsubtype & 0xFF
                       : type == SQL_BLOB && v.sqlsubtype == 1 ? v.sqlscale
                                                               : -1;
        // NONE, OCTETS, ASCII, UNICODE_FSS and UTF8 (the catalogue's own sets among them) are taken as they stand.
        if (id <= 4) continue;
        if (!m_ColumnCharsets.contains(id)) {
            const TCharset set = Charset(id);
            std::unique_ptr<TEncoding> encoding;
            // A set of one byte a character the program has no proved table of is read by the server's own.
            if (const std::string iconvName = FirebirdCharsetIconvName(set.Name);
                !iconvName.empty() && platform::IconvKnows(iconvName))
                encoding = MakeFirebirdEncoding(set.Name, iconvName);
            else if (set.Bytes == 1)
                encoding = ServerByteTable(set.Name);
            m_ColumnCharsets.emplace(id, encoding
                                             ? std::make_unique<TSessionCharset>(kBackendName, "column's character set",
                                                                                 "Charset=NONE", std::move(encoding))
                                             : nullptr);
        }
        if (m_ColumnCharsets.at(id)) continue;
        // Refused before a row is read or written: the bytes of such a value would go or come unconverted.
        std::string column = sent ? InsertColumnOf(*sent, static_cast<size_t>(i))
                                  : std::string(v.aliasname, static_cast<size_t>(v.aliasname_length));
        const std::string what =
            column.empty() ? fmt::format("Parameter {}", i + 1) : fmt::format("Column \"{}\"", column);
        throw EDbError(kBackendName, NoTableMessage(id, what));
    }
}

std::string FbConnection::ToServer(std::string_view text, size_t& bad, int charset) const
{
    if (const TSessionCharset* cs = CharsetOf(charset)) return cs->TryEncode(text, bad);
    bad = std::string_view::npos;
    return std::string(text);
}

void FbConnection::RefuseToSend(std::string_view text, size_t bad, std::string_view where, int position,
                                int charset) const
{
    std::string name;
    CharsetOf(charset, &name)->RefuseToSend(text, bad, name, where, position);
}

std::string FbConnection::StatementToServer(const SentSql& sent) const
{
    size_t bad;
    std::string bytes = ToServer(sent.Text, bad);
    if (bad != std::string_view::npos)
        RefuseToSend(sent.Text, bad, " of the statement",
                     static_cast<int>(Utf16Position(sent.Original, static_cast<TTextPos>(sent.ToOriginal(bad) + 1))));
    return bytes;
}

std::string FbConnection::FromServer(std::string_view bytes, std::string_view column, int64_t row, int charset) const
{
    std::string name;
    const TSessionCharset* cs = CharsetOf(charset, &name);
    if (!cs) return std::string(bytes);
    size_t bad;
    std::string text = cs->Encoding().Decode(bytes, bad);
    const std::string where = column.empty() ? std::string()
                              : row > 0      ? fmt::format(" of row {}, column \"{}\"", row, column)
                                             : fmt::format(" of column \"{}\"", column);
    if (bad != std::string_view::npos) return cs->Decode(bytes, name, where);
    // SJIS_0208 sends one byte, 0x7E, for the tilde and the overline of a column of another set: which of the two
    // the byte stood for, only a set that holds both can tell.
    constexpr std::string_view kOverline = "\xE2\x80\xBE";
    if (!m_bTildeIsOverline || cs != m_Charset.get() || text.find(kOverline) == std::string::npos) return text;
    size_t at = 0;
    while (at < bytes.size() && bytes[at] != '\x7E') {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        at += (lead >= 0x81 && lead <= 0x9F) || lead >= 0xE0 ? 2 : 1;
    }
    throw EDbError(kBackendName, fmt::format("The byte 0x7E at offset {} of a value{} stands for both '~' and "
                                             "'\u203E' in the character set {} (Charset): read it with Charset=UTF8.",
                                             at, where, name));
}

void FbConnection::DoOpen(const TDbConnectParams& params)
{
    if (m_Db) return;
    m_Params = params;
    // Texts are UTF-8 inside; another character set of the attachment is converted on the way.
    std::string charset = params.SpecificOptions.Get("Charset");
    if (charset.empty()) charset = "UTF8";
    charset = UpperCase(charset);
    m_Charset.reset();
    m_bTildeIsOverline = false;
    m_ColumnCharsets.clear();
    m_sCharset = charset;
    if (const std::string iconvName = FirebirdCharsetIconvName(charset); !iconvName.empty()) {
        if (!platform::IconvKnows(iconvName))
            throw EDbError(kBackendName,
                           fmt::format("The program holds no table of the character set '{}' that reads it as "
                                       "Firebird does: attach with Charset=UTF8, and the server converts the texts of "
                                       "its columns.",
                                       charset));
        // The server stores "?" for a character the attachment's set lacks, and the library would send one for
        // a character iconv cannot write: a text goes only when every character of it reads back as itself.
        m_Charset = std::make_unique<TSessionCharset>(kBackendName, "character set", "Charset",
                                                      MakeFirebirdEncoding(charset, iconvName));
        m_bTildeIsOverline = charset == "SJIS_0208";
    }

    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    AddText(dpb, isc_dpb_user_name, params.Username);
    AddText(dpb, isc_dpb_password, params.Password);
    AddText(dpb, isc_dpb_lc_ctype, charset);
    // The file name is UTF-8 whatever the attachment's character set.
    dpb += static_cast<char>(isc_dpb_utf8_filename);
    dpb += '\0';
    // Without a limit of its own the library waits 180 seconds for a server that accepts and never answers.
    const int timeout = std::atoi(params.SpecificOptions.Get("ConnectionTimeout").c_str());
    if (timeout > 0) {
        dpb += static_cast<char>(isc_dpb_connect_timeout);
        dpb += static_cast<char>(4);
        for (int shift = 0; shift < 32; shift += 8) dpb += static_cast<char>((timeout >> shift) & 0xFF);
    }
    // The library reads "host/port:file"; an IPv6 address goes in brackets, or its colons would make the whole a
    // local file name.
    const std::string host = OneAddressOr(params.ServerAddresses, UnbracketedHost(params.Server));
    const std::string where =
        params.Server.empty() ? params.Database
                              : fmt::format("{}/{}:{}", host.find(':') != std::string::npos ? "[" + host + "]" : host,
                                            params.Port > 0 ? params.Port : 3050, params.Database);
    ISC_STATUS_ARRAY status;
    static std::once_flag refusing;
    std::call_once(refusing, [] {
        ISC_STATUS_ARRAY ignored;
        fb_shutdown_callback(ignored, RefuseShutdownBySignal, fb_shut_confirmation, nullptr);
    });
    isc_db_handle db = 0;
    const auto started = std::chrono::steady_clock::now();
    const std::map<int, std::string> socketsBefore = OpenSockets();
    const ISC_STATUS failed =
        isc_attach_database(status, 0, where.c_str(), &db, static_cast<short>(dpb.size()), dpb.data());
    // The library puts its own SIGINT and SIGTERM handlers in at its first attachment, over ignored ones too.
    platform::ReclaimInterruptSignals();
    if (failed) {
        if (db) {
            ISC_STATUS_ARRAY ignored;
            isc_detach_database(ignored, &db);
        }
        // The library's words for its time-out ("connection rejected by remote interface") would send the user
        // looking for a refusal.
        if (timeout > 0 && !params.Server.empty() &&
            std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(timeout * 1000 - 250))
            throw EDbError(kBackendName,
                           fmt::format("The Firebird server at {}:{} did not answer within the connection time-out "
                                       "of {} seconds.",
                                       params.Server, params.Port > 0 ? params.Port : 3050, timeout));
        RaiseStatus(status);
    }
    {
        std::lock_guard lock(m_CancelLock);
        m_Db = db;
        m_Sockets = SocketsOpenedSince(socketsBefore);
    }
    m_Charsets.clear();
    m_nDatabaseDialect = 0;
    ++m_nSession;
}

void FbConnection::DoClose()
{
    for (FbDataSet* set : std::vector<FbDataSet*>(m_Sets)) set->Abandon();
    m_Sets.clear();
    m_Trans.RollbackQuietly();
    std::lock_guard lock(m_CancelLock);
    if (m_Db) {
        ISC_STATUS_ARRAY status;
        isc_detach_database(status, &m_Db);
        m_Db = 0;
    }
}

Transaction FbConnection::Begin(TDbIsolationLevel level, bool readOnly)
{
    std::string tpb;
    tpb += static_cast<char>(isc_tpb_version3);
    tpb += static_cast<char>(readOnly ? isc_tpb_read : isc_tpb_write);
    switch (level) {
    case dilReadUncommitted:
    case dilReadCommitted:
        tpb += static_cast<char>(isc_tpb_read_committed);
        tpb += static_cast<char>(isc_tpb_rec_version);
        break;
    case dilRepeatableRead: tpb += static_cast<char>(isc_tpb_concurrency); break;
    case dilSerializable: tpb += static_cast<char>(isc_tpb_consistency); break;
    }
    tpb += static_cast<char>(isc_tpb_wait);
    Transaction t;
    ISC_STATUS_ARRAY status;
    if (isc_start_transaction(status, t.Ptr(), 1, Db(), static_cast<unsigned short>(tpb.size()), tpb.data()))
        RaiseStatus(status);
    return t;
}

void FbConnection::DoStartTransaction(TDbIsolationLevel level, bool readOnly)
{
    if (m_Trans.Active()) throw EDbError(kBackendName, "A transaction is already open on this connection.");
    m_Trans = Begin(level, readOnly);
    m_bDdlCommitted = false;
}

void FbConnection::BeginFromText(const std::string& sql)
{
    if (m_Trans.Active()) throw EDbError(kBackendName, "A transaction is already open on this connection.");
    SentSql sent;
    sent.Text = sent.Original = sql;
    const std::string text = StatementToServer(sent);
    ISC_STATUS_ARRAY status;
    // With no transaction given, the statement starts one and hands back its handle.
    if (isc_dsql_execute_immediate(status, Db(), m_Trans.Ptr(), static_cast<unsigned short>(text.size()), text.c_str(),
                                   SQL_DIALECT_V6, nullptr))
        RaiseStatus(status, &sent);
    m_bDdlCommitted = false;
}

void FbConnection::DetachSets()
{
    for (FbDataSet* set : std::vector<FbDataSet*>(m_Sets))
        if (set->InUserTransaction()) set->Detach();
}

void FbConnection::DoCommit()
{
    if (!m_Trans.Active()) return;
    DetachSets();
    m_Trans.Commit();
}

void FbConnection::DoRollback()
{
    if (!m_Trans.Active()) return;
    DetachSets();
    m_Trans.Rollback();
}

int64_t FbConnection::DoExecDirect(const std::string& sql)
{
    FbQuery q(*this);
    q.SetSql(sql);
    return q.Execute();
}

std::unique_ptr<TDbQuery> FbConnection::DoCreateQuery() { return std::make_unique<FbQuery>(*this); }

void FbConnection::Cancel()
{
    std::lock_guard lock(m_CancelLock);
    if (!m_Db) return;
    ISC_STATUS_ARRAY status;
    // A failed request leaves the statement running, which is all the caller can be told anyway.
    fb_cancel_operation(status, &m_Db, fb_cancel_raise);
}

void FbConnection::Drop()
{
    // Without the cancel's lock: a cancel the server does not take must not hold back the drop. The sockets stay
    // until Close has stopped the watch.
    ShutdownSockets(m_Sockets);
}

std::string FbConnection::DoServerVersion()
{
    auto q = CreateQuery();
    q->SetSql("SELECT rdb$get_context('SYSTEM', 'ENGINE_VERSION') FROM rdb$database");
    auto ds = q->Open();
    return ds->Eof() ? std::string() : ds->Fields(0).AsString();
}

std::string FbConnection::DoServerVersionFull() { return "Firebird " + DoServerVersion(); }

FbConnection::TCharset FbConnection::Charset(int id)
{
    for (const auto& [k, cs] : m_Charsets)
        if (k == id) return cs;
    auto q = CreateQuery();
    q->SetSql("SELECT rdb$character_set_name, rdb$bytes_per_character FROM rdb$character_sets "
              "WHERE rdb$character_set_id = :id");
    q->Params().ByName("id").Value = int64_t{id};
    auto ds = q->Open();
    TCharset cs{"NONE", 1};
    if (!ds->Eof())
        cs = {std::string(TrimRightChars(ds->Fields(0).AsString(), " ")), static_cast<int>(ds->Fields(1).AsLargeInt())};
    m_Charsets.emplace_back(id, cs);
    return cs;
}

unsigned short FbConnection::DatabaseDialect()
{
    if (m_nDatabaseDialect != 0) return m_nDatabaseDialect;
    const char item = isc_info_db_sql_dialect;
    char buffer[16] = {};
    ISC_STATUS_ARRAY status;
    if (isc_database_info(status, Db(), 1, &item, sizeof buffer, buffer)) RaiseStatus(status);
    // A server too old to answer speaks dialect 1 only.
    m_nDatabaseDialect = SQL_DIALECT_V5;
    if (buffer[0] == isc_info_db_sql_dialect) {
        const auto length = static_cast<short>(isc_vax_integer(buffer + 1, 2));
        if (isc_vax_integer(buffer + 3, length) >= SQL_DIALECT_V6) m_nDatabaseDialect = SQL_DIALECT_V6;
    }
    return m_nDatabaseDialect;
}

void FbConnection::Prepare(Prepared& p, isc_tr_handle* trans)
{
    RefuseNulInStatement(p.Sent.Original);
    ISC_STATUS_ARRAY status;
    p.Stmt.Drop();
    if (!IsFirebirdRoutineText(p.Sent.Original)) BlankTerminator(p.Sent.Text);
    if (const TSessionCharset* file = NoSetEncoding() ? NoSetCharset() : nullptr)
        MarkLiterals(p.Sent,
                     FileSetOf(file->Encoding().Name()).empty()
                         ? std::string()
                         : "_" + std::string(FileSetOf(file->Encoding().Name())) + " ",
                     [&](std::string_view literal, size_t at) {
                         size_t bad;
                         std::string bytes = file->TryEncode(literal, bad);
                         if (bad != std::string_view::npos)
                             RefuseToSend(p.Sent.Text, at + bad, " of the statement",
                                          static_cast<int>(
                                              Utf16Position(p.Sent.Original,
                                                            static_cast<TTextPos>(p.Sent.ToOriginal(at + bad) + 1))),
                                          kCharsetNone);
                         return bytes;
                     });
    else if (!m_Charset && m_sCharset == "NONE")
        MarkLiterals(p.Sent);
    if (isc_dsql_allocate_statement(status, Db(), p.Stmt.Ptr())) RaiseStatus(status);
    const std::string text = StatementToServer(p.Sent);
    if (text.size() > 0xFFFF) throw EDbError(kBackendName, "The statement is longer than 65535 bytes.");
    p.Out.Resize(8);
    if (isc_dsql_prepare(status, trans, p.Stmt.Ptr(), static_cast<unsigned short>(text.size()), text.c_str(), p.Dialect,
                         p.Out.get())) {
        // Two statements are a syntax error at the second one; every back end says this in the same words.
        if (const std::optional<size_t> second =
                IsFirebirdRoutineText(p.Sent.Original) ? std::nullopt : FindSecondStatement(p.Sent.Original)) {
            const int position = static_cast<int>(Utf16Position(p.Sent.Original, static_cast<TTextPos>(*second + 1)));
            char state[6] = {};
            fb_sqlstate(state, status);
            throw EDbError(kBackendName, MoreThanOneStatementMessage(position), static_cast<int>(isc_sqlcode(status)),
                           state, position);
        }
        RaiseStatus(status, &p.Sent);
    }
    if (p.Out.get()->sqld > p.Out.get()->sqln) {
        p.Out.Resize(p.Out.get()->sqld);
        if (isc_dsql_describe(status, p.Stmt.Ptr(), SQLDA_VERSION1, p.Out.get())) RaiseStatus(status);
    }
    p.In.Resize(8);
    if (isc_dsql_describe_bind(status, p.Stmt.Ptr(), SQLDA_VERSION1, p.In.get())) RaiseStatus(status);
    if (p.In.get()->sqld > p.In.get()->sqln) {
        p.In.Resize(p.In.get()->sqld);
        if (isc_dsql_describe_bind(status, p.Stmt.Ptr(), SQLDA_VERSION1, p.In.get())) RaiseStatus(status);
    }
    p.InDescribed.assign(p.In.get()->sqlvar, p.In.get()->sqlvar + p.In.get()->sqld);
    LearnColumnCharsets(*p.Out.get());
    LearnColumnCharsets(*p.In.get(), &p.Sent);
    const char item = isc_info_sql_stmt_type;
    char buffer[16] = {};
    if (isc_dsql_sql_info(status, p.Stmt.Ptr(), 1, &item, sizeof buffer, buffer)) RaiseStatus(status);
    p.Type = buffer[0] == isc_info_sql_stmt_type
                 ? static_cast<int>(isc_vax_integer(buffer + 3, static_cast<short>(isc_vax_integer(buffer + 1, 2))))
                 : 0;
    p.Session = m_nSession;
}

std::unique_ptr<TDataSet> FbConnection::DoOpenMetaData(const std::string& kind, const TDbOptions& restrictions)
{
    return firebird::OpenMetaData(*this, kind, restrictions);
}

} // namespace kdn2::firebird

namespace kdn2 {

std::string FirebirdCharsetIconvName(std::string_view charset)
{
    for (const auto& c : firebird::kCharsets)
        if (SameText(charset, c.Firebird)) return c.Iconv ? c.Iconv : "";
    return std::string(charset);
}

} // namespace kdn2
