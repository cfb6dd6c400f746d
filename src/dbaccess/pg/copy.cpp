// PostgreSQL's COPY: array execution of a plain INSERT as COPY FROM STDIN (at once, or kept open across calls as a
// bulk load), and whole tables read as COPY TO STDOUT text, split and decoded on a thread of its own.
#include "dbaccess/pg/copy.h"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fmt/format.h>

#include "dbaccess/pg/statement.h"
#include "dbaccess/uStatementWatchdog.h"
#include "platform/uResourceLimits.h"

namespace kdn2::pg {

namespace {

// Length of the name (plain or double-quoted) at i of t, 0 when none starts there.
size_t NameLength(std::string_view t, size_t i)
{
    if (i >= t.size()) return 0;
    if (t[i] == '"') {
        size_t j = i + 1;
        while (j < t.size()) {
            if (t[j] == '"') {
                if (j + 1 < t.size() && t[j + 1] == '"') {
                    j += 2;
                    continue;
                }
                return j > i + 1 ? j + 1 - i : 0;
            }
            ++j;
        }
        return 0;
    }
    const auto u = static_cast<unsigned char>(t[i]);
    if (!((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || u >= 0x80)) return 0;
    size_t j = i + 1;
    while (j < t.size() && (IsWordByte(t[j]) || t[j] == '$')) ++j;
    return j - i;
}

// True for "SELECT * FROM name[.name] [ORDER BY name, ...]" and nothing more: a read of every row of one table or

// The COPY target of "INSERT INTO name[.name] (col, ...) VALUES (...)": the table's name and the whole target,
// when the statement is that plain and names one marker per column, each once and in order.
std::optional<std::pair<std::string, std::string>> CopyTarget(const SentSql& sent, size_t tupleBegin)
{
    const std::string_view t = sent.Text;
    for (size_t k = 0; k < sent.Edits.size(); ++k) {
        const SentSql::Edit& e = sent.Edits[k];
        size_t n = 0;
        const char* digits = t.data() + e.SentPos + 1;
        const auto [end, ec] = std::from_chars(digits, t.data() + e.SentPos + e.SentLen, n);
        if (ec != std::errc() || end != t.data() + e.SentPos + e.SentLen || n != k + 1) return std::nullopt;
    }
    if (sent.Edits.size() != sent.SentParams.size()) return std::nullopt;
    size_t i = 0;
    auto blanks = [&] {
        while (i < t.size() && IsSpace(t[i])) ++i;
    };
    blanks();
    i += 6; // "insert", checked by FindValuesTuple
    blanks();
    if (!SameText(t.substr(i, 4), "into") || i + 4 >= t.size() || !IsSpace(t[i + 4])) return std::nullopt;
    i += 4;
    blanks();
    const size_t start = i;
    for (;;) {
        const size_t n = NameLength(t, i);
        if (n == 0) return std::nullopt;
        i += n;
        if (i < t.size() && t[i] == '.') {
            ++i;
            continue;
        }
        break;
    }
    const std::string table(t.substr(start, i - start));
    blanks();
    if (i >= t.size() || t[i] != '(') return std::nullopt;
    ++i;
    size_t columns = 0;
    for (;;) {
        blanks();
        const size_t n = NameLength(t, i);
        if (n == 0) return std::nullopt;
        i += n;
        ++columns;
        blanks();
        if (i < t.size() && t[i] == ',') {
            ++i;
            continue;
        }
        if (i < t.size() && t[i] == ')') break;
        return std::nullopt;
    }
    const size_t end = ++i;
    blanks();
    // "values" follows, then the tuple.
    if (i + 6 > tupleBegin || !SameText(t.substr(i, 6), "values")) return std::nullopt;
    if (columns != sent.Edits.size()) return std::nullopt;
    return std::make_pair(table, std::string(t.substr(start, end - start)));
}

// Appends a value to COPY's text format: the characters that format gives a meaning escaped.
void AppendCopyValue(std::string& out, std::string_view value)
{
    size_t from = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        const char* escaped = nullptr;
        switch (value[i]) {
        case '\\': escaped = "\\\\"; break;
        case '\n': escaped = "\\n"; break;
        case '\r': escaped = "\\r"; break;
        case '\t': escaped = "\\t"; break;
        default: continue;
        }
        out.append(value, from, i - from);
        out += escaped;
        from = i + 1;
    }
    out.append(value, from);
}

// Appends bytes as bytea's hex text in COPY's text format, whose backslash is doubled.
void AppendCopyBytea(std::string& out, std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    const size_t at = out.size();
    out.resize(at + 3 + bytes.size() * 2);
    char* p = out.data() + at;
    *p++ = '\\';
    *p++ = '\\';
    *p++ = 'x';
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *p++ = kDigits[b >> 4];
        *p++ = kDigits[b & 15];
    }
}

// Lines are handed over in buffers of about this size, at most kCopyBuffers of them waiting.
constexpr size_t kCopyBufferBytes = size_t{128} << 10;
constexpr size_t kCopyBuffers = 4;

} // namespace

bool IsWholeTableSelect(std::string_view t)
{
    size_t i = 0;
    auto blanks = [&] {
        const size_t from = i;
        while (i < t.size() && IsSpace(t[i])) ++i;
        return i > from;
    };
    auto word = [&](std::string_view w) {
        if (t.size() - i < w.size() || !SameText(t.substr(i, w.size()), w)) return false;
        if (i + w.size() < t.size() && (IsWordByte(t[i + w.size()]) || t[i + w.size()] == '$')) return false;
        i += w.size();
        return true;
    };
    auto name = [&] {
        const size_t n = NameLength(t, i);
        i += n;
        return n > 0;
    };
    blanks();
    if (!word("select")) return false;
    blanks();
    if (i >= t.size() || t[i++] != '*') return false;
    blanks();
    if (!word("from") || !blanks() || !name()) return false;
    while (i < t.size() && t[i] == '.') {
        ++i;
        if (!name()) return false;
    }
    const bool gap = blanks();
    if (i == t.size()) return true;
    if (!gap || !word("order") || !blanks() || !word("by") || !blanks() || !name()) return false;
    for (;;) {
        blanks();
        if (i == t.size()) return true;
        if (t[i++] != ',') return false;
        blanks();
        if (!name()) return false;
    }
}

std::optional<std::string> PgQuery::CopyTargetOf(const SentSql& sent)
{
    if (!m_Conn.CopiesIn()) return std::nullopt;
    const auto tuple = FindValuesTuple(sent);
    if (!tuple) return std::nullopt;
    // COPY reads each value as the column's type reads it, which is what a value of unknown type in an INSERT
    // amounts to. A binary value goes as bytea's own text, which reads as the INSERT's bytea value only where the
    // column is bytea; into any other column (one that casts from bytea) it keeps to the statements.
    auto target = CopyTarget(sent, tuple->first);
    if (!target) return std::nullopt;
    BoundParams probe;
    BindParams(m_Conn, sent, Params(), 0, probe);
    if (!CopyBehavesAsInsert(target->first)) return std::nullopt;
    if (std::any_of(probe.Formats.begin(), probe.Formats.end(), [](int f) { return f != 0; }) &&
        !CopyTakesBinaryAsBytea(target->first, target->second, probe.Formats))
        return std::nullopt;
    return target->second;
}

bool PgQuery::CopyTakesBinaryAsBytea(const std::string& table, const std::string& target,
                                     const std::vector<int>& formats)
{
    std::string key = target + '\n';
    for (int f : formats) key += f != 0 ? '1' : '0';
    if (m_nCopyByteaSession == m_Conn.Session() && m_sCopyByteaKey == key) return m_bCopyByteaAllowed;
    // The names of the columns that take binary values, as the catalog spells them: a quoted name unquoted, a
    // plain one folded to lower case as the server folds it.
    std::string names;
    size_t wanted = 0;
    const std::string_view t = target;
    size_t i = t.find('(', table.size());
    for (size_t k = 0; i != std::string_view::npos && i < t.size() && t[i] != ')'; ++k) {
        ++i;
        while (i < t.size() && IsSpace(t[i])) ++i;
        const size_t n = NameLength(t, i);
        if (n == 0 || k >= formats.size()) return false;
        if (formats[k] != 0) {
            std::string name;
            if (t[i] == '"') {
                for (size_t j = i + 1; j + 1 < i + n; ++j) {
                    name += t[j];
                    if (t[j] == '"') ++j;
                }
            } else {
                for (char c : t.substr(i, n)) name += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
            }
            if (name.find('\n') != std::string::npos) return false;
            if (wanted++ > 0) names += '\n';
            names += name;
        }
        i += n;
        while (i < t.size() && IsSpace(t[i])) ++i;
    }
    // Asked of the catalog, which answers without failing the caller's transaction.
    SentSql sent;
    sent.Text = sent.Original = "SELECT count(DISTINCT a.attname) FROM pg_catalog.pg_attribute a JOIN "
                                "pg_catalog.pg_type y ON y.oid = a.atttypid"
                                " WHERE a.attrelid = pg_catalog.to_regclass($1) AND a.attnum > 0 AND NOT a.attisdropped"
                                " AND a.attname = ANY (pg_catalog.string_to_array($2, E'\\n'))"
                                " AND 'pg_catalog.bytea'::pg_catalog.regtype::pg_catalog.oid"
                                " IN (a.atttypid, CASE WHEN y.typtype = 'd' THEN y.typbasetype END)";
    const std::string tableName = m_Conn.ToServer(table);
    const std::string columnNames = m_Conn.ToServer(names);
    BoundParams bound;
    bound.Storage = {tableName, columnNames};
    bound.Values = {bound.Storage[0].c_str(), bound.Storage[1].c_str()};
    bound.Lengths = {static_cast<int>(tableName.size()), static_cast<int>(columnNames.size())};
    bound.Formats = {0, 0};
    bound.Types = {25, 25};
    ResultHandle r = m_Conn.Exec(sent, bound);
    const bool allowed =
        wanted > 0 && PQntuples(r.get()) == 1 &&
        std::strtoull(PQgetvalue(r.get(), 0, 0), nullptr, 10) == static_cast<unsigned long long>(wanted);
    m_sCopyByteaKey = std::move(key);
    m_nCopyByteaSession = m_Conn.Session();
    m_bCopyByteaAllowed = allowed;
    return allowed;
}

bool PgQuery::CopyBehavesAsInsert(const std::string& table)
{
    if (m_nCopySession == m_Conn.Session() && m_sCopyTable == table) return m_bCopyAllowed;
    SentSql sent;
    sent.Text = sent.Original =
        "SELECT c.relkind IN ('r', 'p') AND NOT c.relhasrules"
        " AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_attribute a WHERE a.attrelid = c.oid AND a.attnum > 0"
        " AND NOT a.attisdropped AND a.attidentity = 'a')"
        " AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_trigger g WHERE g.tgrelid = c.oid AND NOT g.tgisinternal"
        " AND (g.tgtype & 1) = 0)"
        " FROM pg_catalog.pg_class c WHERE c.oid = pg_catalog.to_regclass($1)";
    const std::string name = m_Conn.ToServer(table);
    BoundParams bound;
    bound.Storage = {name};
    bound.Values = {bound.Storage[0].c_str()};
    bound.Lengths = {static_cast<int>(name.size())};
    bound.Formats = {0};
    bound.Types = {25};
    ResultHandle r = m_Conn.Exec(sent, bound);
    m_bCopyAllowed = PQntuples(r.get()) == 1 && std::string_view(PQgetvalue(r.get(), 0, 0)) == "t";
    m_sCopyTable = table;
    m_nCopySession = m_Conn.Session();
    return m_bCopyAllowed;
}

std::unique_ptr<PgQuery::CopyLoad> PgQuery::OpenCopy(const SentSql& sent, const std::string& target)
{
    m_Conn.FreeForCommand();
    // The transaction or savepoint starts and ends in the same round trips as the COPY: after the rows the server
    // goes on with the rest of the text, which a failed COPY skips.
    auto load = std::make_unique<CopyLoad>(m_Conn, sent);
    const std::string copy = m_Conn.ToServer(std::string(load->Work.BeginSql()) + "; COPY " + target + " FROM STDIN; " +
                                             load->Work.CommitSql());
    SetLastErrorPosition(-1);
    ResultHandle start(PQexec(m_Conn.Pg(), copy.c_str()));
    if (!start) RaiseConnError(m_Conn);
    if (PQresultStatus(start.get()) != PGRES_COPY_IN) {
        load->Work.RollbackQuietly();
        return nullptr;
    }
    return load;
}

void PgQuery::PutCopyRows(CopyLoad& load, int rowCount)
{
    PGconn* c = m_Conn.Pg();
    // Pieces small enough that the server parses one while the next is made, and memory stays flat.
    constexpr size_t kPiece = 1 << 16;
    std::string& data = load.Data;
    for (int r = 0; r < rowCount; ++r) {
        BindParams(m_Conn, load.Sent, Params(), r, load.Row);
        const size_t before = data.size();
        for (int k = 0; k < load.Row.Count(); ++k) {
            const size_t i = static_cast<size_t>(k);
            if (k > 0) data += '\t';
            if (!load.Row.Values[i])
                data += "\\N";
            else if (load.Row.Formats[i] != 0)
                AppendCopyBytea(data, load.Row.Storage[i]);
            else
                AppendCopyValue(data, load.Row.Storage[i]);
        }
        data += '\n';
        load.Bytes += static_cast<int64_t>(data.size() - before);
        if (data.size() >= kPiece) {
            if (PQputCopyData(c, data.data(), static_cast<int>(data.size())) != 1) RaiseConnError(m_Conn);
            data.clear();
        }
    }
}

ResultHandle PgQuery::EndCopy(CopyLoad& load, int64_t& total)
{
    PGconn* c = m_Conn.Pg();
    if (!load.Data.empty()) {
        if (PQputCopyData(c, load.Data.data(), static_cast<int>(load.Data.size())) != 1) RaiseConnError(m_Conn);
        load.Data.clear();
    }
    ResultHandle failure;
    total = 0;
    // The end of the rows lets the server go on to the COMMIT sent with the COPY.
    load.Work.SendingCommit([&] {
        if (PQputCopyEnd(c, nullptr) != 1) RaiseConnError(m_Conn);
        while (ResultHandle r{PQgetResult(c)}) {
            const ExecStatusType status = PQresultStatus(r.get());
            if (status == PGRES_COMMAND_OK) {
                const char* n = PQcmdTuples(r.get());
                if (n && *n) total += std::strtoll(n, nullptr, 10);
            } else if (!failure) {
                failure = std::move(r);
            }
        }
        if (!failure && PQstatus(c) != CONNECTION_OK) RaiseConnError(m_Conn);
        return !failure;
    });
    if (!failure) {
        load.Work.Committed();
        return nullptr;
    }
    // A failed COMMIT (a deferred constraint) has ended the transaction; the undo finds nothing to roll back then.
    // A savepoint the failure kept from being made is no news either: the first error is the one to report.
    load.Work.RollbackQuietly();
    total = 0;
    return failure;
}

bool PgQuery::ExecuteCopy(const SentSql& sent, const std::string& target, int rowCount, int64_t& total)
{
    total = 0;
    std::unique_ptr<CopyLoad> load = OpenCopy(sent, target);
    if (!load) return false;
    PutCopyRows(*load, rowCount);
    const ResultHandle failure = EndCopy(*load, total);
    if (!failure) return true;
    // Broken off by the time-out: no second try of the rows one by one.
    if (WatchOf(m_Conn).TimedOut()) {
        try {
            RaiseResultError(m_Conn, failure.get(), nullptr);
        } catch (const EDbError& e) {
            WatchOf(m_Conn).Raise(e);
        }
    }
    return false;
}

bool PgQuery::DoAppendArray(int rowCount)
{
    if (rowCount <= 0) return m_Load != nullptr;
    if (m_bLoadBroken) return true; // EndArray reports it
    if (!m_Load) {
        const SentSql sent = Sent();
        CheckArrayRows(sent, rowCount);
        const auto target = CopyTargetOf(sent);
        if (!target) return false;
        const bool inTransaction = m_Conn.InTransaction();
        m_Load = OpenCopy(sent, *target);
        if (!m_Load) return false;
        m_Conn.m_Loading = this;
        m_Conn.m_bInTransactionBeforeLoad = inTransaction;
    } else {
        CheckArrayRows(m_Load->Sent, rowCount);
    }
    try {
        PutCopyRows(*m_Load, rowCount);
        // libpq keeps a failed write to itself until it reads: rows it took over a link dropped under it are lost.
        if (WatchOf(m_Conn).TimedOut()) throw EDbError(m_Conn.BackendName(), "The link was dropped.");
    } catch (...) {
        BreakLoad();
        m_bLoadBroken = false;
        throw;
    }
    return true;
}

int64_t PgQuery::DoEndArray()
{
    if (m_bLoadBroken) {
        m_bLoadBroken = false;
        throw EDbError(m_Conn.BackendName(), "The bulk load was broken off by another command; its rows are undone.");
    }
    if (!m_Load) return 0;
    std::unique_ptr<CopyLoad> load = std::move(m_Load);
    m_Conn.m_Loading = nullptr;
    int64_t total = 0;
    const ResultHandle failure = EndCopy(*load, total);
    if (failure) RaiseResultError(m_Conn, failure.get(), nullptr);
    return total;
}

int64_t PgQuery::ArrayLoadBytes() const { return m_Load ? m_Load->Bytes : 0; }

void PgQuery::BreakLoad() noexcept
{
    if (!m_Load) return;
    std::unique_ptr<CopyLoad> load = std::move(m_Load);
    if (m_Conn.m_Loading == this) m_Conn.m_Loading = nullptr;
    m_bLoadBroken = true;
    try {
        if (m_Conn.Connected()) {
            PGconn* c = m_Conn.Pg();
            if (PQputCopyEnd(c, "broken off") == 1)
                while (ResultHandle r{PQgetResult(c)}) {}
        }
    } catch (...) {
        // Cleanup that must not raise (noexcept, called on the way out of a failure): the undo below reports
        // nothing either, and the command that needs the connection goes on.
    }
    load->Work.RollbackQuietly();
}

void PgCopyBuffer::Clear()
{
    Bytes.clear();
    Values.clear();
    LineEnds.clear();
    Decoded.clear();
}

void PgCopyBuffer::AddLine(std::string_view line)
{
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    size_t i = Bytes.size();
    Bytes.append(line);
    const size_t end = Bytes.size();
    char* b = Bytes.data();
    for (;;) {
        if (end - i >= 2 && b[i] == '\\' && b[i + 1] == 'N' && (i + 2 == end || b[i + 2] == '\t')) {
            Values.push_back(kNull);
            Values.push_back(kNull);
            i += 2;
        } else {
            // The field's end, then its escapes: most fields have none and stay as they are.
            const void* tab = std::memchr(b + i, '\t', end - i);
            const size_t fieldEnd = tab ? static_cast<size_t>(static_cast<const char*>(tab) - b) : end;
            const void* slash = std::memchr(b + i, '\\', fieldEnd - i);
            Values.push_back(i);
            if (!slash) {
                Values.push_back(fieldEnd);
            } else {
                // The escapes COPY's text format writes, and the octal and hexadecimal ones it reads; a backslash
                // that ends the field (COPY writes none) is dropped.
                size_t w = static_cast<size_t>(static_cast<const char*>(slash) - b);
                size_t r = w;
                while (r < fieldEnd) {
                    if (b[r] != '\\') {
                        b[w++] = b[r++];
                        continue;
                    }
                    if (++r >= fieldEnd) break;
                    const char c = b[r++];
                    switch (c) {
                    case 'b': b[w++] = '\b'; break;
                    case 'f': b[w++] = '\f'; break;
                    case 'n': b[w++] = '\n'; break;
                    case 'r': b[w++] = '\r'; break;
                    case 't': b[w++] = '\t'; break;
                    case 'v': b[w++] = '\v'; break;
                    case 'x': {
                        int v = 0, digits = 0;
                        while (digits < 2 && r < fieldEnd && std::isxdigit(static_cast<unsigned char>(b[r]))) {
                            const char h = b[r++];
                            v = v * 16 + (h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
                            ++digits;
                        }
                        b[w++] = digits == 0 ? 'x' : static_cast<char>(v);
                        break;
                    }
                    default:
                        if (c >= '0' && c <= '7') {
                            int v = c - '0';
                            for (int digits = 1; digits < 3 && r < fieldEnd && b[r] >= '0' && b[r] <= '7'; ++digits)
                                v = v * 8 + (b[r++] - '0');
                            b[w++] = static_cast<char>(v);
                        } else {
                            b[w++] = c;
                        }
                        break;
                    }
                }
                Values.push_back(w);
            }
            i = fieldEnd;
        }
        if (i >= end) break;
        ++i; // the tab
    }
    LineEnds.push_back(Values.size());
}

bool DecodedAhead(ValueRule rule)
{
    switch (rule) {
    case ValueRule::Text:
    case ValueRule::Integer:
    case ValueRule::Boolean: return false;
    default: return true;
    }
}

PgCopyReader::PgCopyReader(PgConnection& conn, std::vector<ValueRule> rules)
    : m_Connection(conn), m_Conn(conn.Pg()), m_Rules(std::move(rules)),
      m_Thread(platform::StartThread("to read the COPY data", [this] { Run(); }))
{
}

PgCopyReader::~PgCopyReader() { Stop(); }

void PgCopyReader::Run()
{
    PgCopyBuffer chunk;
    int end = 0;
    auto handOver = [&] {
        std::unique_lock lock(m_Lock);
        m_Changed.wait(lock, [&] { return m_Full.size() < kCopyBuffers || m_bStop; });
        m_Full.push_back(std::move(chunk));
        chunk = std::move(m_Spent);
        chunk.Clear();
        m_bHungry = false;
        m_Changed.notify_all();
    };
    try {
        while (!m_bStop) {
            char* buffer = nullptr;
            const int n = PQgetCopyData(m_Conn, &buffer, 1);
            if (n > 0) {
                const std::unique_ptr<char, CopyFreer> line(buffer);
                if (chunk.Bytes.capacity() < kCopyBufferBytes) chunk.Bytes.reserve(kCopyBufferBytes);
                chunk.AddLine(std::string_view(buffer, static_cast<size_t>(n)));
                const size_t to = chunk.LineEnds.back();
                const size_t from = chunk.LineEnds.size() > 1 ? chunk.LineEnds[chunk.LineEnds.size() - 2] : 0;
                // A line of another length is an error the row's reader raises; its slots only keep the count.
                const bool whole = to - from == 2 * m_Rules.size();
                for (size_t c = 0; c < m_Rules.size(); ++c) {
                    if (!DecodedAhead(m_Rules[c])) continue;
                    const size_t k = from + 2 * c;
                    if (!whole || chunk.Values[k] == PgCopyBuffer::kNull)
                        chunk.Decoded.emplace_back(TNull{});
                    else
                        chunk.Decoded.push_back(DecodeValue(m_Connection, m_Rules[c],
                                                            chunk.Bytes.data() + chunk.Values[k],
                                                            static_cast<int>(chunk.Values[k + 1] - chunk.Values[k])));
                }
                if (chunk.Bytes.size() >= kCopyBufferBytes) handOver();
                continue;
            }
            if (n < 0) {
                end = n;
                break;
            }
            // Nothing more has come yet: rows the other side waits for go over now, not with the next ones.
            if (!chunk.LineEnds.empty() && m_bHungry) handOver();
            // A short wait, so that a stop or a hungry reader is seen while the server is slow.
            pollfd wait{PQsocket(m_Conn), POLLIN, 0};
            if (::poll(&wait, 1, 20) < 0 && errno != EINTR) {
                end = -2;
                break;
            }
            if (!PQconsumeInput(m_Conn)) {
                end = -2;
                break;
            }
        }
    } catch (...) {
        std::lock_guard lock(m_Lock);
        m_Failure = std::current_exception();
    }
    std::lock_guard lock(m_Lock);
    if (!chunk.LineEnds.empty()) m_Full.push_back(std::move(chunk));
    m_nEnd = end;
    m_bDone = true;
    m_Changed.notify_all();
}

bool PgCopyReader::Take(PgCopyBuffer& chunk)
{
    std::unique_lock lock(m_Lock);
    if (m_Full.empty() && !m_bDone) {
        m_bHungry = true;
        m_Changed.wait(lock, [&] { return !m_Full.empty() || m_bDone; });
    }
    if (!m_Full.empty()) {
        if (chunk.Bytes.capacity() > m_Spent.Bytes.capacity()) m_Spent = std::move(chunk);
        chunk = std::move(m_Full.front());
        m_Full.pop_front();
        m_Changed.notify_all();
        return true;
    }
    lock.unlock();
    if (m_Thread.joinable()) m_Thread.join();
    if (m_Failure) std::rethrow_exception(std::exchange(m_Failure, nullptr));
    return false;
}

void PgCopyReader::Stop()
{
    {
        std::lock_guard lock(m_Lock);
        m_bStop = true;
        m_Changed.notify_all();
    }
    if (m_Thread.joinable()) m_Thread.join();
}

void PgDataSet::StartCopy()
{
    PGconn* c = m_Conn.Pg();
    const std::string text = m_Conn.ToServer(m_Sent.Text);
    // The server places an error of the COPY in its own text: the prefix maps back to the start of the original.
    m_CopySent = m_Sent;
    m_CopySent.Text = "COPY (" + m_Sent.Text + ") TO STDOUT";
    m_CopySent.Edits.insert(m_CopySent.Edits.begin(), SentSql::Edit{0, 6, 0, 0});
    ResultHandle described;
    ResultHandle first;
    bool hasRow = false;
    {
        // COPY tells no column types: the statement's description gives them, and its errors as the query's own.
        ResultHandle prepared(PQprepare(c, "", text.c_str(), 0, nullptr));
        if (!prepared) RaiseConnError(m_Conn);
        if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) RaiseResultError(m_Conn, prepared.get(), &m_Sent);
        described.reset(PQdescribePrepared(c, ""));
        if (!described) RaiseConnError(m_Conn);
        if (PQresultStatus(described.get()) != PGRES_COMMAND_OK) RaiseResultError(m_Conn, described.get(), &m_Sent);
        if (!PQsendQuery(c, ("COPY (" + text + ") TO STDOUT").c_str())) RaiseConnError(m_Conn);
        m_bStreaming = true;
        m_Conn.m_Streaming = this;
        m_bCopy = true;
        first = NextResult();
        if (!first) {
            Drain();
            RaiseConnError(m_Conn);
        }
        if (PQresultStatus(first.get()) != PGRES_COPY_OUT) {
            Drain();
            RaiseResultError(m_Conn, first.get(), &m_CopySent);
        }
        Describe(described.get());
        m_bCopyData = true;
        m_nDecodedAhead = static_cast<size_t>(std::ranges::count_if(m_Rules, DecodedAhead));
        m_Reader = std::make_unique<PgCopyReader>(m_Conn, m_Rules);
        hasRow = FetchCopyRow();
    }
    Opened(hasRow);
}

bool PgDataSet::FetchCopyRow()
{
    if (NextCopyLine()) {
        LoadCopyRow();
        return true;
    }
    // The rows have ended: the COPY's own result says whether all of them came.
    ResultHandle r = NextResult();
    if (!r) {
        Drain();
        RaiseConnError(m_Conn);
    }
    if (PQresultStatus(r.get()) == PGRES_COMMAND_OK) {
        Drain();
        return false;
    }
    Drain();
    RaiseResultError(m_Conn, r.get(), &m_CopySent);
}

bool PgDataSet::NextCopyLine()
{
    for (;;) {
        const PgCopyBuffer& b = m_CopyChunk;
        if (m_nChunkLine < b.LineEnds.size()) {
            const size_t from = m_nChunkLine == 0 ? 0 : b.LineEnds[m_nChunkLine - 1];
            const size_t to = b.LineEnds[m_nChunkLine];
            m_CopyDecoded =
                m_CopyChunk.Decoded.empty() ? nullptr : m_CopyChunk.Decoded.data() + m_nChunkLine * m_nDecodedAhead;
            ++m_nChunkLine;
            m_CopyValues.clear();
            for (size_t k = from; k < to; k += 2) {
                if (b.Values[k] == PgCopyBuffer::kNull)
                    m_CopyValues.emplace_back();
                else
                    m_CopyValues.emplace_back(b.Bytes.data() + b.Values[k], b.Values[k + 1] - b.Values[k]);
            }
            return true;
        }
        m_CopyChunk.Clear();
        m_nChunkLine = 0;
        if (!m_CopyChunks.empty()) {
            m_CopyChunk = std::move(m_CopyChunks.front());
            m_CopyChunks.pop_front();
            continue;
        }
        if (!m_Reader) return false;
        if (m_Reader->Take(m_CopyChunk)) continue;
        const int end = m_Reader->End();
        m_Reader.reset();
        m_bCopyData = false;
        if (end == -2) {
            Drain();
            RaiseConnError(m_Conn);
        }
        return false;
    }
}

void PgDataSet::StopReader(bool keep)
{
    if (!m_Reader) return;
    m_Reader->Stop();
    PgCopyBuffer chunk;
    while (m_Reader->Take(chunk))
        if (keep) m_CopyChunks.push_back(std::move(chunk));
    // Stopped before the end, the rest of the stream is still the connection's to give.
    if (m_Reader->End() != 0) m_bCopyData = false;
    m_Reader.reset();
}

void PgDataSet::LoadCopyRow()
{
    const int count = FieldCount();
    if (count == 0) return;
    if (m_CopyValues.size() != static_cast<size_t>(count))
        throw EDbError(m_Conn.BackendName(),
                       fmt::format("A COPY row holds {} values for {} columns.", m_CopyValues.size(), count));
    const bool taking = !m_TakenAsText.empty();
    TVariant* decoded = m_CopyDecoded;
    for (int i = 0; i < count; ++i) {
        const auto column = static_cast<size_t>(i);
        const bool ahead = decoded && DecodedAhead(m_Rules[column]);
        if (taking && m_TakenAsText[column]) {
            if (ahead) ++decoded;
            continue;
        }
        if (ahead) {
            Fields(i).SetValue(std::move(*decoded++));
            continue;
        }
        TField& field = Fields(i);
        const std::string_view value = m_CopyValues[column];
        if (!value.data())
            field.SetValue(TNull{});
        else
            field.SetValue(DecodeValue(m_Conn, m_Rules[column], value.data(), static_cast<int>(value.size())));
    }
}

TColumnText PgDataSet::ColumnTextKind(int i) const
{
    if (!m_bCopy || i < 0 || i >= FieldCount()) return TColumnText::None;
    // The kinds whose text DecodeValue reads without changing it, or reads exactly as the kind says.
    switch (m_Rules[static_cast<size_t>(i)]) {
    case ValueRule::Text: return m_Conn.Converts() ? TColumnText::None : TColumnText::String;
    case ValueRule::Integer: return TColumnText::Integer;
    case ValueRule::Boolean: return TColumnText::Boolean;
    case ValueRule::Decimal: return TColumnText::Decimal;
    default: return TColumnText::None;
    }
}

void PgDataSet::TakeColumnsAsText(std::vector<bool> taken) { m_TakenAsText = TakenWithText(std::move(taken)); }

} // namespace kdn2::pg
