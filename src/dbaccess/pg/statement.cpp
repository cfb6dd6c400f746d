// PostgreSQL statements: execution with bound parameters, array execution in pipeline mode, and result sets
// streamed in single-row mode with their columns typed by OID, or as COPY text read on a thread of its own.
#include "dbaccess/pg/common.h"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fmt/format.h>
#include <optional>

#include "dbaccess/uDbValueText.h"
#include "dbaccess/uStatementWatchdog.h"

namespace kdn2::pg {

namespace {

// Built-in type OIDs (fixed in every PostgreSQL database).
enum : Oid {
    kBool = 16,
    kBytea = 17,
    kChar = 18,
    kName = 19,
    kInt8 = 20,
    kInt2 = 21,
    kInt4 = 23,
    kText = 25,
    kOid = 26,
    kJson = 114,
    kXml = 142,
    kFloat4 = 700,
    kFloat8 = 701,
    kMoney = 790,
    kBpchar = 1042,
    kVarchar = 1043,
    kDate = 1082,
    kTime = 1083,
    kTimestamp = 1114,
    kTimestampTz = 1184,
    kInterval = 1186,
    kTimeTz = 1266,
    kNumeric = 1700,
    kUuid = 2950,
    kJsonb = 3802
};

[[noreturn]] void RaiseTimedOut(const EDbError& e, int seconds)
{
    throw EDbError(e.Backend(), fmt::format("The statement was broken off after its time-out of {} seconds.", seconds),
                   e.NativeCode(), e.SqlState(), e.Position());
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsWordByte(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u >= 0x80;
}

// Byte range of "(...)" when the sent text is "INSERT ... VALUES ($a, $b, ...)": markers and commas alone in the
// one tuple, nothing after it but blanks and a semicolon. Anything else (expressions, ON CONFLICT, RETURNING)
// gives nullopt: repeating such a tuple could change what the statement means.
std::optional<std::pair<size_t, size_t>> FindValuesTuple(const SentSql& sent)
{
    const std::string& t = sent.Text;
    if (sent.Edits.empty()) return std::nullopt;
    size_t i = 0;
    while (i < t.size() && IsSpace(t[i])) ++i;
    if (t.size() < i + 7 || !SameText(std::string_view(t).substr(i, 6), "insert") || !IsSpace(t[i + 6]))
        return std::nullopt;
    // Before the first marker: "values" and "(".
    size_t b = sent.Edits.front().SentPos;
    while (b > 0 && IsSpace(t[b - 1])) --b;
    if (b == 0 || t[b - 1] != '(') return std::nullopt;
    const size_t begin = b - 1;
    b = begin;
    while (b > 0 && IsSpace(t[b - 1])) --b;
    if (b < 6 || !SameText(std::string_view(t).substr(b - 6, 6), "values") || (b > 6 && IsWordByte(t[b - 7])))
        return std::nullopt;
    // Between markers: one comma.
    for (size_t k = 1; k < sent.Edits.size(); ++k) {
        bool comma = false;
        for (size_t j = sent.Edits[k - 1].SentPos + sent.Edits[k - 1].SentLen; j < sent.Edits[k].SentPos; ++j) {
            if (t[j] == ',' && !comma)
                comma = true;
            else if (!IsSpace(t[j]))
                return std::nullopt;
        }
        if (!comma) return std::nullopt;
    }
    size_t e = sent.Edits.back().SentPos + sent.Edits.back().SentLen;
    while (e < t.size() && IsSpace(t[e])) ++e;
    if (e >= t.size() || t[e] != ')') return std::nullopt;
    const size_t end = e + 1;
    for (size_t j = end; j < t.size(); ++j)
        if (!IsSpace(t[j]) && t[j] != ';') return std::nullopt;
    return std::make_pair(begin, end);
}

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
// view, which COPY (...) TO STDOUT gives unchanged. Anything else (a limit, a function, a join) is read as it is.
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

struct CopyFreer {
    void operator()(char* p) const { PQfreemem(p); }
};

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

// The statement with the tuple repeated for rows tuples, each row's "$n" numbered on after the row before.
std::string ChunkText(const SentSql& sent, size_t begin, size_t end, int rows)
{
    const std::string& t = sent.Text;
    const int perRow = static_cast<int>(sent.SentParams.size());
    std::string out;
    out.reserve(begin + (end - begin + 8) * static_cast<size_t>(rows) + (t.size() - end));
    out.append(t, 0, begin);
    for (int r = 0; r < rows; ++r) {
        if (r > 0) out += ',';
        size_t last = begin;
        for (const SentSql::Edit& edit : sent.Edits) {
            out.append(t, last, edit.SentPos - last);
            int n = 0;
            std::from_chars(t.data() + edit.SentPos + 1, t.data() + edit.SentPos + edit.SentLen, n);
            out += '$';
            out += std::to_string(r * perRow + n);
            last = edit.SentPos + edit.SentLen;
        }
        out.append(t, last, end - last);
    }
    out.append(t, end, std::string::npos);
    return out;
}

// The parameters of several rows bound side by side, as one multi-row statement takes them.
struct ChunkBinding {
    BoundParams Bound;
    // The types of one row's parameters.
    std::vector<Oid> RowTypes;

    // Binds rows start .. start+rows-1.
    void Bind(PgConnection& conn, const SentSql& sent, const TDbParams& params, int start, int rows)
    {
        Bound.Storage.clear();
        Bound.Values.clear();
        Bound.Lengths.clear();
        Bound.Formats.clear();
        Bound.Types.clear();
        m_Nulls.clear();
        for (int r = start; r < start + rows; ++r) {
            BindParams(conn, sent, params, r, m_Row);
            for (size_t i = 0; i < static_cast<size_t>(m_Row.Count()); ++i) {
                Bound.Storage.push_back(std::move(m_Row.Storage[i]));
                m_Nulls.push_back(m_Row.Values[i] == nullptr);
                Bound.Lengths.push_back(m_Row.Lengths[i]);
                Bound.Formats.push_back(m_Row.Formats[i]);
                Bound.Types.push_back(m_Row.Types[i]);
            }
        }
        // Pointers only once the storage has stopped moving.
        for (size_t i = 0; i < Bound.Storage.size(); ++i)
            Bound.Values.push_back(m_Nulls[i] ? nullptr : Bound.Storage[i].data());
        RowTypes = m_Row.Types;
    }

private:
    BoundParams m_Row;
    std::vector<bool> m_Nulls;
};

// Pipeline mode for the life of the guard. Only a failed send leaves it open at the end; the connection is broken
// then, and leaving is best effort.
class PipelineGuard {
public:
    explicit PipelineGuard(PgConnection& conn) : m_Conn(conn)
    {
        if (!PQenterPipelineMode(conn.Pg())) RaiseConnError(conn);
    }
    ~PipelineGuard()
    {
        if (m_bIn) PQexitPipelineMode(m_Conn.Pg());
    }
    PipelineGuard(const PipelineGuard&) = delete;
    PipelineGuard& operator=(const PipelineGuard&) = delete;
    void Leave()
    {
        m_bIn = false;
        if (!PQexitPipelineMode(m_Conn.Pg())) RaiseConnError(m_Conn);
    }

private:
    PgConnection& m_Conn;
    bool m_bIn = true;
};

// The results of the commands queued in a pipeline, read after each sync. Each command has a tag: the number of
// the row it carries (or any number from 0 when it counts changed rows), -1 when its changed rows do not count.
struct PipelineResults {
    int64_t Total = 0;
    // The first failure the server gave a reason for, and the tag of its command.
    ResultHandle Failure;
    int FailedTag = -1;
    // A command failed, or was skipped after a failure.
    bool Failed = false;
    // The connection gave less than the commands sent: it is lost.
    bool Broken = false;

    // One queued command's result and the end marker after it.
    void ReadCommand(PGconn* c, int tag)
    {
        ResultHandle r(PQgetResult(c));
        if (!r) {
            Broken = true;
            return;
        }
        ResultHandle end(PQgetResult(c));
        switch (PQresultStatus(r.get())) {
        case PGRES_COMMAND_OK:
        case PGRES_TUPLES_OK: {
            const char* n = PQcmdTuples(r.get());
            if (tag >= 0 && n && *n) Total += std::strtoll(n, nullptr, 10);
            break;
        }
        case PGRES_PIPELINE_ABORTED: Failed = true; break;
        default:
            Failed = true;
            if (!Failure) {
                Failure = std::move(r);
                FailedTag = tag;
            }
            break;
        }
    }
    // Sends a sync and reads the results of the commands tagged in queued, then the sync's own marker.
    void Sync(PgConnection& conn, std::vector<int>& queued)
    {
        PGconn* c = conn.Pg();
        if (!PQpipelineSync(c)) RaiseConnError(conn);
        for (size_t k = 0; k < queued.size() && !Broken; ++k) ReadCommand(c, queued[k]);
        queued.clear();
        if (Broken) return;
        ResultHandle r(PQgetResult(c));
        if (!r || PQresultStatus(r.get()) != PGRES_PIPELINE_SYNC) Broken = true;
    }
};

// Queues a command without parameters.
bool SendPlain(PGconn* c, const char* sql)
{
    return PQsendQueryParams(c, sql, 0, nullptr, nullptr, nullptr, nullptr, 0);
}

} // namespace

TFieldDef FieldDefOfType(const PgConnection& conn, Oid type, int typmod, ValueRule& rule)
{
    TFieldDef def;
    rule = ValueRule::Text;
    const int mod = typmod >= 4 ? typmod - 4 : -1;
    switch (type) {
    case kBool:
        def.DataType = ftBoolean;
        rule = ValueRule::Boolean;
        break;
    case kInt2:
        def.DataType = ftSmallint;
        rule = ValueRule::Integer;
        break;
    case kInt4:
        def.DataType = ftInteger;
        rule = ValueRule::Integer;
        break;
    // Object identifiers read as integers, not as large-object references.
    case kOid:
        def.DataType = ftLargeint;
        rule = ValueRule::Integer;
        break;
    case kInt8:
        def.DataType = ftLargeint;
        rule = ValueRule::Integer;
        break;
    case kFloat4:
        def.DataType = ftSingle;
        rule = ValueRule::Float;
        break;
    case kFloat8:
        def.DataType = ftFloat;
        rule = ValueRule::Float;
        break;
    case kMoney:
        def.DataType = ftCurrency;
        rule = ValueRule::Money;
        break;
    case kNumeric:
        def.DataType = ftFMTBcd;
        rule = ValueRule::Decimal;
        if (typmod >= 4) {
            def.Precision = (mod >> 16) & 0xffff;
            def.Scale = mod & 0xffff;
        }
        def.Size = def.Scale;
        break;
    case kBytea:
        def.DataType = ftBlob;
        rule = ValueRule::Bytes;
        break;
    case kDate:
        def.DataType = ftDate;
        rule = ValueRule::Date;
        break;
    case kTime:
    case kTimeTz:
        def.DataType = ftTime;
        rule = ValueRule::Time;
        break;
    case kTimestamp:
    case kTimestampTz:
        def.DataType = ftDateTime;
        rule = ValueRule::DateTime;
        break;
    case kChar:
        def.DataType = ftFixedWideChar;
        def.Size = 1;
        break;
    case kName:
        def.DataType = ftWideString;
        def.Size = 63;
        break;
    case kBpchar:
        def.DataType = ftFixedWideChar;
        def.Size = mod > 0 ? mod : 1;
        break;
    case kVarchar:
        if (mod > 0) {
            def.DataType = ftWideString;
            def.Size = mod;
        } else {
            def.DataType = ftWideMemo;
        }
        break;
    case kUuid:
        def.DataType = ftGuid;
        def.Size = 38;
        break;
    case kText:
    case kJson:
    case kJsonb:
    case kXml: def.DataType = ftWideMemo; break;
    case kInterval:
        def.DataType = ftWideString;
        def.Size = 255;
        break;
    default:
        if (type != InvalidOid && type == conn.GeometryOid()) {
            def.DataType = ftBlob;
            def.SubDataType = kSubTypePgGeometry;
            rule = ValueRule::Geometry;
        } else if (type != InvalidOid && type == conn.GeographyOid()) {
            def.DataType = ftBlob;
            def.SubDataType = kSubTypePgGeography;
            rule = ValueRule::Geometry;
        } else {
            // Arrays, ranges, network addresses, enumerations, user types: their text.
            def.DataType = ftWideMemo;
        }
        break;
    }
    return def;
}

TVariant DecodeValue(const PgConnection& conn, ValueRule rule, const char* text, int length)
{
    const std::string_view s(text, static_cast<size_t>(length));
    switch (rule) {
    case ValueRule::Boolean: return s == "t";
    case ValueRule::Integer: {
        int64_t n = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
        if (ec == std::errc() && end == s.data() + s.size()) return n;
        return std::string(s);
    }
    case ValueRule::Float: {
        double d = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
        if (ec == std::errc() && end == s.data() + s.size()) return d;
        return std::string(s);
    }
    case ValueRule::Decimal: return TDecimalText{std::string(s)};
    case ValueRule::Money: return MoneyTextToDecimal(s);
    case ValueRule::Bytes:
        if (s.size() >= 2 && s[0] == '\\' && s[1] == 'x') {
            if (auto b = HexTextToBytes(s.substr(2))) return *b;
        }
        return TBytes(s.begin(), s.end());
    case ValueRule::Geometry:
        // PostGIS writes extended Well-Known Binary as hex.
        if (auto b = HexTextToBytes(s)) return *b;
        return TBytes(s.begin(), s.end());
    case ValueRule::Date:
    case ValueRule::Time:
    case ValueRule::DateTime:
        if (auto v = ParseIsoDateTime(s, rule == ValueRule::Date   ? TIsoDateKind::Date
                                         : rule == ValueRule::Time ? TIsoDateKind::Time
                                                                   : TIsoDateKind::DateTime))
            return *v;
        return std::string(s);
    case ValueRule::Text: break;
    }
    return conn.Converts() ? conn.FromServer(s) : std::string(s);
}

SentSql PgQuery::Sent() { return RewriteParamMarkers(Sql(), Markers(), Params(), TDbMarkerStyle::NumberedDollar); }

int64_t PgQuery::Execute()
{
    const SentSql sent = Sent();
    BoundParams bound;
    BindParams(m_Conn, sent, Params(), -1, bound);
    ResultHandle r;
    {
        TStatementWatchdog watchdog(CommandTimeout(), [this] { m_Conn.Cancel(); });
        try {
            r = m_Conn.Exec(sent, bound);
        } catch (const EDbError& e) {
            if (watchdog.Fired()) RaiseTimedOut(e, watchdog.Seconds());
            throw;
        }
    }
    if (PQresultStatus(r.get()) == PGRES_TUPLES_OK && PQntuples(r.get()) > 0) {
        // A statement that returns a row (RETURNING, a function call) hands its columns to output parameters of
        // that name.
        for (int i = 0; i < Params().Count(); ++i) {
            TDbParam& p = Params()[i];
            if (!p.IsOutput()) continue;
            for (int c = 0; c < PQnfields(r.get()); ++c) {
                if (!SameText(m_Conn.FromServer(PQfname(r.get(), c)), p.Name)) continue;
                if (PQgetisnull(r.get(), 0, c)) {
                    p.Value = TNull{};
                } else {
                    ValueRule rule;
                    FieldDefOfType(m_Conn, PQftype(r.get(), c), PQfmod(r.get(), c), rule);
                    p.Value = DecodeValue(m_Conn, rule, PQgetvalue(r.get(), 0, c), PQgetlength(r.get(), 0, c));
                }
                break;
            }
        }
    }
    const char* n = PQcmdTuples(r.get());
    return n && *n ? std::strtoll(n, nullptr, 10) : 0;
}

void PgQuery::CheckArrayRows(const SentSql& sent, int rowCount)
{
    for (int i : sent.SentParams) {
        if (static_cast<int>(Params()[i].ArrayValues.size()) < rowCount)
            throw EDbError(m_Conn.BackendName(),
                           fmt::format("Parameter '{}' has {} array values for {} rows.", Params()[i].Name,
                                       Params()[i].ArrayValues.size(), rowCount));
    }
}

std::optional<std::string> PgQuery::CopyTargetOf(const SentSql& sent)
{
    if (m_Conn.BackendName() != "PostgreSQL") return std::nullopt;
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

int64_t PgQuery::ExecuteArray(int rowCount)
{
    if (rowCount <= 0) return 0;
    const SentSql sent = Sent();
    CheckArrayRows(sent, rowCount);
    // The server spends most of a row's time on running its statement: a plain INSERT of one VALUES tuple goes
    // in bulk instead, as COPY or as multi-row statements. A failure undoes them, and the rows go again one by
    // one, which names the failing row with the server's message for that row alone.
    if (rowCount > 1) {
        if (const auto tuple = FindValuesTuple(sent)) {
            int64_t total = 0;
            if (const auto target = CopyTargetOf(sent)) {
                if (ExecuteCopy(sent, *target, rowCount, total)) return total;
            } else if (ExecuteInChunks(sent, tuple->first, tuple->second, rowCount, total)) {
                return total;
            }
        }
    }
    return ExecuteRows(sent, rowCount);
}

int64_t PgQuery::ExecuteRows(const SentSql& sent, int rowCount)
{
    // All rows are one unit of work: a transaction of their own, or a savepoint inside the caller's.
    m_Conn.FreeForCommand();
    TDbWorkGuard work(m_Conn, "BEGIN");
    PGconn* c = m_Conn.Pg();
    const std::string text = m_Conn.ToServer(sent.Text);
    BoundParams bound;
    BindParams(m_Conn, sent, Params(), 0, bound);
    PipelineResults results;
    std::vector<int> queued;
    TStatementWatchdog watchdog(CommandTimeout(), [this] { m_Conn.Cancel(); });
    SetLastErrorPosition(-1);
    {
        PipelineGuard pipeline(m_Conn);
        if (!PQsendPrepare(c, "", text.c_str(), bound.Count(), bound.Types.empty() ? nullptr : bound.Types.data()))
            RaiseConnError(m_Conn);
        queued.push_back(-1);
        // Rows go out in batches, each closed by a sync whose results are read before the next batch is sent,
        // so neither side's socket buffer fills while the other waits.
        constexpr int kBatch = 1000;
        for (int start = 0; start < rowCount && !results.Failed && !results.Broken; start += kBatch) {
            for (int row = start; row < std::min(rowCount, start + kBatch); ++row) {
                BindParams(m_Conn, sent, Params(), row, bound);
                if (!PQsendQueryPrepared(c, "", bound.Count(), bound.Values.empty() ? nullptr : bound.Values.data(),
                                         bound.Lengths.empty() ? nullptr : bound.Lengths.data(),
                                         bound.Formats.empty() ? nullptr : bound.Formats.data(), 0))
                    RaiseConnError(m_Conn);
                queued.push_back(row);
            }
            results.Sync(m_Conn, queued);
        }
        pipeline.Leave();
    }
    if (results.Broken) RaiseConnError(m_Conn);
    if (results.Failure) {
        try {
            RaiseResultError(m_Conn, results.Failure.get(), &sent);
        } catch (const EDbError& e) {
            if (watchdog.Fired()) RaiseTimedOut(e, watchdog.Seconds());
            if (results.FailedTag < 0) throw;
            throw EDbError(e.Backend(), fmt::format("{} (array row {})", e.what(), results.FailedTag + 1),
                           e.NativeCode(), e.SqlState(), e.Position());
        }
    }
    work.Commit();
    return results.Total;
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
    if (PQputCopyEnd(c, nullptr) != 1) RaiseConnError(m_Conn);
    ResultHandle failure;
    total = 0;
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
    TStatementWatchdog watchdog(CommandTimeout(), [this] { m_Conn.Cancel(); });
    std::unique_ptr<CopyLoad> load = OpenCopy(sent, target);
    if (!load) return false;
    PutCopyRows(*load, rowCount);
    const ResultHandle failure = EndCopy(*load, total);
    if (!failure) return true;
    if (watchdog.Fired()) {
        try {
            RaiseResultError(m_Conn, failure.get(), nullptr);
        } catch (const EDbError& e) {
            RaiseTimedOut(e, watchdog.Seconds());
        }
    }
    return false;
}

bool PgQuery::AppendArray(int rowCount)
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
    } catch (...) {
        BreakLoad();
        m_bLoadBroken = false;
        throw;
    }
    return true;
}

int64_t PgQuery::EndArray()
{
    if (m_bLoadBroken) {
        m_bLoadBroken = false;
        throw EDbError(m_Conn.BackendName(), "The bulk load was broken off by another command; its rows are undone.");
    }
    if (!m_Load) return 0;
    std::unique_ptr<CopyLoad> load = std::move(m_Load);
    m_Conn.m_Loading = nullptr;
    int64_t total = 0;
    ResultHandle failure;
    {
        TStatementWatchdog watchdog(CommandTimeout(), [this] { m_Conn.Cancel(); });
        failure = EndCopy(*load, total);
        if (failure && watchdog.Fired()) {
            try {
                RaiseResultError(m_Conn, failure.get(), nullptr);
            } catch (const EDbError& e) {
                RaiseTimedOut(e, watchdog.Seconds());
            }
        }
    }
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
        // The undo below reports nothing either: the command that needs the connection goes on.
    }
    load->Work.RollbackQuietly();
}

PgQuery::~PgQuery()
{
    BreakLoad();
    DropPrepared();
}

void PgQuery::DropPrepared()
{
    if (m_sPrepared.empty()) return;
    const std::string name = std::move(m_sPrepared);
    m_sPrepared.clear();
    m_nPreparedRows = 0;
    if (!m_Conn.Connected() || m_Conn.Session() != m_nPreparedSession) return;
    try {
        m_Conn.FreeForCommand();
        ResultHandle r(PQexec(m_Conn.Pg(), ("DEALLOCATE " + name).c_str()));
    } catch (...) {
        // A statement left behind goes with the session.
    }
}

bool PgQuery::ExecuteInChunks(const SentSql& sent, size_t tupleBegin, size_t tupleEnd, int rowCount, int64_t& total)
{
    // The server takes at most 65535 parameters in one statement; beyond some rows a statement gains little.
    constexpr int kMaxParams = 65535;
    constexpr int kMaxChunkRows = 100;
    // Statements sent before their results are read, so that neither side's socket buffer fills while the
    // other waits.
    constexpr int kChunksPerSync = 50;
    const int perRow = std::max<int>(1, static_cast<int>(sent.SentParams.size()));
    const int chunkRows = std::min({rowCount, kMaxChunkRows, std::max(1, kMaxParams / perRow)});

    m_Conn.FreeForCommand();
    PGconn* c = m_Conn.Pg();
    TDbWorkGuard work(m_Conn, "BEGIN", false, false);
    ChunkBinding chunk;
    std::string text;
    int textRows = 0;
    PipelineResults results;
    std::vector<int> queued;
    auto queue = [&](int ok, int tag) {
        if (!ok) RaiseConnError(m_Conn);
        queued.push_back(tag);
    };
    TStatementWatchdog watchdog(CommandTimeout(), [this] { m_Conn.Cancel(); });
    SetLastErrorPosition(-1);
    try {
        PipelineGuard pipeline(m_Conn);
        queue(SendPlain(c, work.BeginSql()), -1);
        for (int start = 0, chunks = 0; start < rowCount && !results.Failed && !results.Broken; ++chunks) {
            const int rows = std::min(chunkRows, rowCount - start);
            chunk.Bind(m_Conn, sent, Params(), start, rows);
            const BoundParams& b = chunk.Bound;
            // Whole chunks run one prepared statement, which the server parses and plans once.
            if (rows == chunkRows && rows > 1 &&
                (m_sPrepared.empty() || m_nPreparedSession != m_Conn.Session() || m_nPreparedRows != rows ||
                 m_PreparedTypes != chunk.RowTypes)) {
                DropPrepared();
                const std::string name = m_Conn.NewStatementName();
                const std::string prepared = m_Conn.ToServer(ChunkText(sent, tupleBegin, tupleEnd, rows));
                queue(PQsendPrepare(c, name.c_str(), prepared.c_str(), b.Count(), b.Types.data()), -1);
                m_sPrepared = name;
                m_nPreparedSession = m_Conn.Session();
                m_nPreparedRows = rows;
                m_PreparedTypes = chunk.RowTypes;
            }
            if (rows == m_nPreparedRows && !m_sPrepared.empty()) {
                queue(PQsendQueryPrepared(c, m_sPrepared.c_str(), b.Count(), b.Values.data(), b.Lengths.data(),
                                          b.Formats.data(), 0),
                      0);
            } else {
                if (rows != textRows) {
                    text = m_Conn.ToServer(ChunkText(sent, tupleBegin, tupleEnd, rows));
                    textRows = rows;
                }
                queue(PQsendQueryParams(c, text.c_str(), b.Count(), b.Types.data(), b.Values.data(), b.Lengths.data(),
                                        b.Formats.data(), 0),
                      0);
            }
            start += rows;
            if (start >= rowCount) queue(SendPlain(c, work.CommitSql()), -1);
            if (start >= rowCount || (chunks + 1) % kChunksPerSync == 0) results.Sync(m_Conn, queued);
        }
        pipeline.Leave();
        if (results.Broken) RaiseConnError(m_Conn);
    } catch (...) {
        m_sPrepared.clear();
        throw;
    }
    total = results.Total;
    if (!results.Failed) {
        work.Committed();
        return true;
    }
    // The failed pipeline may not have prepared the statement; a later call prepares it again.
    m_sPrepared.clear();
    // A failed COMMIT (a deferred constraint) has ended the transaction already; otherwise it is undone here.
    work.Rollback();
    if (watchdog.Fired() && results.Failure) {
        try {
            RaiseResultError(m_Conn, results.Failure.get(), &sent);
        } catch (const EDbError& e) {
            RaiseTimedOut(e, watchdog.Seconds());
        }
    }
    total = 0;
    return false;
}

std::unique_ptr<TDbDataSet> PgQuery::Open()
{
    SentSql sent = Sent();
    BoundParams bound;
    BindParams(m_Conn, sent, Params(), -1, bound);
    return std::make_unique<PgDataSet>(m_Conn, std::move(sent), bound, FetchRowsSetting(), MaxRecordsSetting(),
                                       CommandTimeout());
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

namespace {
// Lines are handed over in buffers of about this size, at most kCopyBuffers of them waiting.
constexpr size_t kCopyBufferBytes = size_t{128} << 10;
constexpr size_t kCopyBuffers = 4;
} // namespace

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
    : m_Connection(conn), m_Conn(conn.Pg()), m_Rules(std::move(rules)), m_Thread([this] { Run(); })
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

PgDataSet::PgDataSet(PgConnection& conn, SentSql sent, const BoundParams& bound, int fetchRows, int maxRecords,
                     int timeoutSeconds)
    : TDbDataSet(conn), m_Conn(conn), m_Sent(std::move(sent)), m_nTimeoutSeconds(timeoutSeconds)
{
    SetFetchRows(fetchRows);
    SetMaxRecords(maxRecords);
    m_Conn.FreeForCommand();
    m_Conn.m_Sets.push_back(this);
    try {
        Start(bound);
    } catch (...) {
        std::erase(m_Conn.m_Sets, this);
        throw;
    }
}

void PgDataSet::Start(const BoundParams& bound)
{
    SetLastErrorPosition(-1);
    PGconn* c = m_Conn.Pg();
    m_Conn.m_bInTransactionBeforeStream = m_Conn.InTransaction();
    // A result object per row costs more than the row's values: a whole table comes as COPY text instead. Only
    // in UTF-8, whose characters never hold the byte of a backslash or a tab (Shift_JIS's may).
    if (bound.Count() == 0 && MaxRecords() <= 0 && m_Conn.CopiesOut() &&
        std::string_view(pg_encoding_to_char(PQclientEncoding(c))) == "UTF8" && IsWholeTableSelect(m_Sent.Text)) {
        StartCopy();
        return;
    }
    const std::string text = m_Conn.ToServer(m_Sent.Text);
    if (!PQsendQueryParams(c, text.c_str(), bound.Count(), bound.Types.empty() ? nullptr : bound.Types.data(),
                           bound.Values.empty() ? nullptr : bound.Values.data(),
                           bound.Lengths.empty() ? nullptr : bound.Lengths.data(),
                           bound.Formats.empty() ? nullptr : bound.Formats.data(), 0))
        RaiseConnError(m_Conn);
    // Rows come one result each, so memory stays flat whatever the result's size.
    PQsetSingleRowMode(c);
    m_bStreaming = true;
    m_Conn.m_Streaming = this;

    ResultHandle first;
    bool timedOut = false;
    {
        TStatementWatchdog watchdog(m_nTimeoutSeconds, [this] { m_Conn.Cancel(); });
        first = NextResult();
        timedOut = watchdog.Fired();
    }
    if (!first) {
        Drain();
        RaiseConnError(m_Conn);
    }
    switch (PQresultStatus(first.get())) {
    case PGRES_SINGLE_TUPLE:
        Describe(first.get());
        LoadRow(first.get());
        Opened(true);
        return;
    case PGRES_TUPLES_OK:
        Describe(first.get());
        Drain();
        Opened(false);
        return;
    case PGRES_COMMAND_OK: {
        const char* n = PQcmdTuples(first.get());
        SetRowsAffected(n && *n ? std::strtoll(n, nullptr, 10) : 0);
        Drain();
        Opened(false);
        return;
    }
    default:
        Drain();
        try {
            RaiseResultError(m_Conn, first.get(), &m_Sent);
        } catch (const EDbError& e) {
            if (timedOut) RaiseTimedOut(e, m_nTimeoutSeconds);
            throw;
        }
    }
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
    TStatementWatchdog watchdog(m_nTimeoutSeconds, [this] { m_Conn.Cancel(); });
    try {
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
    } catch (const EDbError& e) {
        if (watchdog.Fired()) RaiseTimedOut(e, m_nTimeoutSeconds);
        throw;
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

void PgDataSet::TakeColumnsAsText(std::vector<bool> taken)
{
    for (size_t i = 0; i < taken.size(); ++i)
        if (taken[i] && ColumnTextKind(static_cast<int>(i)) == TColumnText::None) taken[i] = false;
    m_TakenAsText = std::move(taken);
}

PgDataSet::~PgDataSet()
{
    try {
        Drain();
    } catch (...) {
        // A connection lost while the rest is skipped has nothing left to free.
    }
    if (!m_bAbandoned) std::erase(m_Conn.m_Sets, this);
}

void PgDataSet::Abandon()
{
    StopReader(true);
    m_bStreaming = false;
    m_bAbandoned = true;
}

ResultHandle PgDataSet::NextResult()
{
    if (!m_Buffered.empty()) {
        ResultHandle r = std::move(m_Buffered.front());
        m_Buffered.pop_front();
        return r;
    }
    if (!m_bStreaming) return nullptr;
    ResultHandle r(PQgetResult(m_Conn.Pg()));
    if (!r) {
        m_bStreaming = false;
        if (m_Conn.m_Streaming == this) m_Conn.m_Streaming = nullptr;
    }
    return r;
}

void PgDataSet::Drain()
{
    StopReader(false);
    m_Buffered.clear();
    m_CopyChunks.clear();
    m_CopyChunk.Clear();
    m_nChunkLine = 0;
    if (!m_bStreaming || m_bAbandoned) return;
    m_bStreaming = false;
    if (m_Conn.m_Streaming == this) m_Conn.m_Streaming = nullptr;
    if (!m_Conn.Connected()) return;
    PGconn* c = m_Conn.Pg();
    if (m_bCopyData) {
        m_bCopyData = false;
        char* buffer = nullptr;
        while (PQgetCopyData(c, &buffer, 0) > 0) PQfreemem(buffer);
    }
    while (ResultHandle r{PQgetResult(c)}) {}
}

void PgDataSet::Detach()
{
    if (m_bAbandoned) return;
    if (m_bStreaming) {
        StopReader(true);
        PGconn* c = m_Conn.Pg();
        if (m_bCopyData) {
            m_bCopyData = false;
            PgCopyBuffer rest;
            char* buffer = nullptr;
            int n = 0;
            while ((n = PQgetCopyData(c, &buffer, 0)) > 0) {
                const std::unique_ptr<char, CopyFreer> line(buffer);
                rest.AddLine(std::string_view(buffer, static_cast<size_t>(n)));
            }
            if (!rest.LineEnds.empty()) m_CopyChunks.push_back(std::move(rest));
        }
        while (ResultHandle r{PQgetResult(c)}) m_Buffered.push_back(std::move(r));
    }
    m_bStreaming = false;
    if (m_Conn.m_Streaming == this) m_Conn.m_Streaming = nullptr;
}

void PgDataSet::CloseCursor() { Drain(); }

bool PgDataSet::FetchRow()
{
    if (m_bCopy) return FetchCopyRow();
    ResultHandle r = NextResult();
    if (!r) return false;
    switch (PQresultStatus(r.get())) {
    case PGRES_SINGLE_TUPLE: LoadRow(r.get()); return true;
    case PGRES_TUPLES_OK:
        // The end of the rows; the connection's end marker follows.
        Drain();
        return false;
    default: Drain(); RaiseResultError(m_Conn, r.get(), &m_Sent);
    }
}

void PgDataSet::Describe(const PGresult* result)
{
    const int count = PQnfields(result);
    for (int i = 0; i < count; ++i) {
        ValueRule rule;
        TFieldDef def = FieldDefOfType(m_Conn, PQftype(result, i), PQfmod(result, i), rule);
        def.FieldName = m_Conn.FromServer(PQfname(result, i));
        m_Rules.push_back(rule);
        AddField(std::move(def));
    }
}

void PgDataSet::LoadRow(const PGresult* result)
{
    for (int i = 0; i < FieldCount(); ++i) {
        TField& field = Fields(i);
        if (PQgetisnull(result, 0, i))
            field.SetValue(TNull{});
        else
            field.SetValue(DecodeValue(m_Conn, m_Rules[static_cast<size_t>(i)], PQgetvalue(result, 0, i),
                                       PQgetlength(result, 0, i)));
    }
}

} // namespace kdn2::pg
