// PostgreSQL statements: execution with bound parameters, the choice of how an array of rows goes (COPY, multi-row
// INSERTs or one statement per row), and result sets streamed in single-row mode with their columns typed by OID.
#include "dbaccess/pg/statement.h"

#include <charconv>
#include <cstdlib>
#include <fmt/format.h>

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

} // namespace

// Works outward from the markers: back from the first marker past blanks to "(" and then "values",
// forward from the last marker to ")". For "INSERT INTO t (a, b) VALUES ($1, $2);" the pair starts
// at the "(" before $1 and ends one past the ")" after $2, a half-open byte range.
std::optional<std::pair<size_t, size_t>> FindValuesTuple(const SentSql& sent)
{
    const std::string& t = sent.Text;
    // With no markers there is no tuple to repeat per row.
    if (sent.Edits.empty()) return std::nullopt;
    size_t i = 0;
    while (i < t.size() && IsSpace(t[i])) ++i;
    // Leading blanks are skipped; "insert" must be followed by a blank, and the length test keeps
    // t[i + 6] inside the text.
    if (t.size() < i + 7 || !SameText(std::string_view(t).substr(i, 6), "insert") || !IsSpace(t[i + 6]))
        return std::nullopt;
    // Before the first marker: "values" and "(".
    size_t b = sent.Edits.front().SentPos;
    while (b > 0 && IsSpace(t[b - 1])) --b;
    // The b == 0 test comes first so that t[b - 1] is never read before the text's start.
    if (b == 0 || t[b - 1] != '(') return std::nullopt;
    const size_t begin = b - 1;
    b = begin;
    while (b > 0 && IsSpace(t[b - 1])) --b;
    // A word byte just before "values" rejects names that merely end in it, such as "myvalues"; b
    // == 6 means "values" opens the text.
    if (b < 6 || !SameText(std::string_view(t).substr(b - 6, 6), "values") || (b > 6 && IsWordByte(t[b - 7])))
        return std::nullopt;
    // Between markers: one comma.
    for (size_t k = 1; k < sent.Edits.size(); ++k) {
        bool comma = false;
        // The gap runs from the byte after the previous marker up to the next marker's first byte.
        for (size_t j = sent.Edits[k - 1].SentPos + sent.Edits[k - 1].SentLen; j < sent.Edits[k].SentPos; ++j) {
            // A second comma in a gap, as in "$1,,$2", counts as a foreign byte and rejects the
            // text.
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
    // Only blanks and semicolons may follow the tuple, so RETURNING or ON CONFLICT after it gives
    // nullopt.
    for (size_t j = end; j < t.size(); ++j)
        if (!IsSpace(t[j]) && t[j] != ';') return std::nullopt;
    return std::make_pair(begin, end);
}

// Also sets rule, which tells DecodeValue how to read the column's text. Rule stays Text for
// character, name, uuid, interval, memo and unknown types.
TFieldDef FieldDefOfType(const PgConnection& conn, Oid type, int typmod, ValueRule& rule)
{
    TFieldDef def;
    rule = ValueRule::Text;
    // A typmod below 4 (such as -1) means no modifier, and mod becomes -1. Otherwise the 4 is
    // taken off first, so varchar(50), sent as 54, gives mod 50.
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
            // Precision is in the high 16 bits of mod and scale in the low 16: numeric(10,2)
            // arrives as typmod 655370, mod 655366, giving precision 10 and scale 2.
            def.Precision = (mod >> 16) & 0xffff;
            def.Scale = mod & 0xffff;
        }
        // Size copies Scale even when there was no modifier and Scale kept its default.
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
        // A bpchar without a length modifier is sized 1.
        def.Size = mod > 0 ? mod : 1;
        break;
    case kVarchar:
        // A varchar without a length has no size to give, so it becomes a memo.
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
        // Each comparison first excludes InvalidOid, so a connection whose GeometryOid or
        // GeographyOid is InvalidOid never matches a column.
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

// Turns one value in libpq's text format into a variant by rule. A value that does not parse as
// its rule expects comes back as its raw text rather than raising.
TVariant DecodeValue(const PgConnection& conn, ValueRule rule, const char* text, int length, const ValueAt* at)
{
    const std::string_view s(text, static_cast<size_t>(length));
    switch (rule) {
    // Anything but "t" reads as false.
    case ValueRule::Boolean: return s == "t";
    case ValueRule::Integer: {
        int64_t n = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
        // The whole text must parse: "12a", or a number beyond int64, comes back as the string
        // itself.
        if (ec == std::errc() && end == s.data() + s.size()) return n;
        return std::string(s);
    }
    case ValueRule::Float: {
        double d = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
        if (ec == std::errc() && end == s.data() + s.size()) return d;
        return std::string(s);
    }
    // Numeric stays as its text, so no digit is lost in a binary float.
    case ValueRule::Decimal: return TDecimalText{std::string(s)};
    case ValueRule::Money: return MoneyTextToDecimal(s);
    case ValueRule::Bytes:
        // Hex output starts with "\x": "\x0a0b" gives the bytes 0x0a 0x0b. Other text, or hex that
        // does not decode, is kept byte for byte.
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
    // Only Text values pass through FromServer, and only when the connection converts; at names
    // the row and column.
    return conn.Converts() ? conn.FromServer(s, at) : std::string(s);
}

// Markers are rewritten to the $1, $2 form that libpq expects.
SentSql PgQuery::Sent() { return RewriteParamMarkers(Sql(), Markers(), Params(), TDbMarkerStyle::NumberedDollar); }

int64_t PgQuery::DoExecute()
{
    const SentSql sent = Sent();
    BoundParams bound;
    BindParams(m_Conn, sent, Params(), -1, bound);
    const ResultHandle r = m_Conn.Exec(sent, bound);
    // Output parameters are filled only from the first row, and only when the statement returned
    // rows.
    if (PQresultStatus(r.get()) == PGRES_TUPLES_OK && PQntuples(r.get()) > 0) {
        // A statement that returns a row (RETURNING, a function call) hands its columns to output parameters of
        // that name.
        for (int i = 0; i < Params().Count(); ++i) {
            TDbParam& p = Params()[i];
            if (!p.IsOutput()) continue;
            for (int c = 0; c < PQnfields(r.get()); ++c) {
                // Column names are converted from the server encoding and compared
                // case-insensitively. The break below means the first matching column wins.
                if (!SameText(m_Conn.FromServer(PQfname(r.get(), c)), p.Name)) continue;
                if (PQgetisnull(r.get(), 0, c)) {
                    p.Value = TNull{};
                } else {
                    ValueRule rule;
                    // Only the rule is used here; the field definition is thrown away.
                    FieldDefOfType(m_Conn, PQftype(r.get(), c), PQfmod(r.get(), c), rule);
                    const ValueAt at{1, p.Name};
                    p.Value = DecodeValue(m_Conn, rule, PQgetvalue(r.get(), 0, c), PQgetlength(r.get(), 0, c), &at);
                }
                break;
            }
        }
    }
    // PQcmdTuples gives an empty string for commands without a row count, which counts as 0.
    const char* n = PQcmdTuples(r.get());
    return n && *n ? std::strtoll(n, nullptr, 10) : 0;
}

void PgQuery::CheckArrayRows(const SentSql& sent, int rowCount)
{
    // Only parameters the text actually names are checked. With rowCount 5, a parameter holding 3
    // values raises "Parameter 'x' has 3 array values for 5 rows."
    for (int i : sent.SentParams) {
        if (static_cast<int>(Params()[i].ArrayValues.size()) < rowCount)
            throw EDbError(m_Conn.BackendName(),
                           fmt::format("Parameter '{}' has {} array values for {} rows.", Params()[i].Name,
                                       Params()[i].ArrayValues.size(), rowCount));
    }
}

int64_t PgQuery::DoExecuteArray(int rowCount)
{
    // A zero or negative row count runs nothing and reports 0 rows.
    if (rowCount <= 0) return 0;
    const SentSql sent = Sent();
    CheckArrayRows(sent, rowCount);
    // The server spends most of a row's time on running its statement: a plain INSERT of one VALUES tuple goes
    // in bulk instead, as COPY or as multi-row statements. A failure undoes them, and the rows go again one by
    // one, which names the failing row with the server's message for that row alone.
    if (rowCount > 1) {
        // COPY is tried when a target exists. If it fails, multi-row chunks are not tried; control
        // drops to the row-by-row run below.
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

PgQuery::~PgQuery() { Release(); }

void PgQuery::ReleaseStatement()
{
    // The open load is broken off before the prepared statement is freed.
    BreakLoad();
    DropPrepared();
}

std::unique_ptr<TDbDataSet> PgQuery::DoOpen()
{
    SentSql sent = Sent();
    BoundParams bound;
    BindParams(m_Conn, sent, Params(), -1, bound);
    // The data set sends the statement in its constructor, so errors raise from DoOpen itself.
    return std::make_unique<PgDataSet>(m_Conn, std::move(sent), bound, FetchRowsSetting(), MaxRecordsSetting());
}

PgDataSet::PgDataSet(PgConnection& conn, SentSql sent, const BoundParams& bound, int fetchRows, int maxRecords)
    : TDbDataSet(conn), m_Conn(conn), m_Sent(std::move(sent))
{
    SetFetchRows(fetchRows);
    SetMaxRecords(maxRecords);
    // The connection is freed for a command before this set joins m_Sets, so the step acts only on
    // sets opened earlier.
    m_Conn.FreeForCommand();
    m_Conn.m_Sets.push_back(this);
    try {
        Start(bound);
    } catch (...) {
        // A throwing constructor skips the destructor, so the set must leave m_Sets here or the
        // connection would keep a pointer to it.
        std::erase(m_Conn.m_Sets, this);
        throw;
    }
}

void PgDataSet::Start(const BoundParams& bound)
{
    SetLastErrorPosition(-1);
    PGconn* c = m_Conn.Pg();
    // The transaction state is taken before the stream starts and stored on the connection.
    m_Conn.m_bInTransactionBeforeStream = m_Conn.InTransaction();
    // A result object per row costs more than the row's values: a whole table comes as COPY text instead. Only
    // in UTF-8, whose characters never hold the byte of a backslash or a tab (Shift_JIS's may), and not under a
    // forced encoding, whose check every value passes one by one.
    if (bound.Count() == 0 && MaxRecords() <= 0 && m_Conn.CopiesOut() && !m_Conn.Converts() &&
        std::string_view(pg_encoding_to_char(PQclientEncoding(c))) == "UTF8" && IsWholeTableSelect(m_Sent.Text)) {
        StartCopy();
        return;
    }
    // The text is converted to the connection's encoding before sending; it must outlive the send
    // call.
    const std::string text = m_Conn.ToServer(m_Sent.Text);
    // Empty vectors go as null pointers. The last argument, 0, asks for every column in text
    // format, which DecodeValue expects.
    if (!PQsendQueryParams(c, text.c_str(), bound.Count(), bound.Types.empty() ? nullptr : bound.Types.data(),
                           bound.Values.empty() ? nullptr : bound.Values.data(),
                           bound.Lengths.empty() ? nullptr : bound.Lengths.data(),
                           bound.Formats.empty() ? nullptr : bound.Formats.data(), 0))
        RaiseConnError(m_Conn);
    // Rows come one result each, so memory stays flat whatever the result's size.
    PQsetSingleRowMode(c);
    m_bStreaming = true;
    // The connection records this set as the one whose results it is still delivering.
    m_Conn.m_Streaming = this;

    ResultHandle first = NextResult();
    // A missing first result means a connection failure; what is left is drained before the
    // connection error is raised.
    if (!first) {
        Drain();
        RaiseConnError(m_Conn);
    }
    switch (PQresultStatus(first.get())) {
    case PGRES_SINGLE_TUPLE:
        Describe(first.get());
        // m_nRow counts rows from 1, so the first row read here is row 1.
        m_nRow = 1;
        LoadRow(first.get());
        Opened(true);
        return;
    case PGRES_TUPLES_OK:
        Describe(first.get());
        // TUPLES_OK as the first result means no rows: the fields are still described, and the
        // closing null result is drained.
        Drain();
        Opened(false);
        return;
    case PGRES_COMMAND_OK: {
        const char* n = PQcmdTuples(first.get());
        // A command without rows reports its count here, as DoExecute does.
        SetRowsAffected(n && *n ? std::strtoll(n, nullptr, 10) : 0);
        Drain();
        m_Conn.KeepUtf8Wire();
        Opened(false);
        return;
    }
    default:
        // A client COPY result is not drained before the error is raised.
        if (!IsClientCopy(first.get())) Drain();
        RaiseResultError(m_Conn, first.get(), &m_Sent);
    }
}

PgDataSet::~PgDataSet()
{
    // A connection lost while the rest is skipped has nothing left to free.
    Release();
    if (!m_bAbandoned) std::erase(m_Conn.m_Sets, this);
}

void PgDataSet::ReleaseCursor() { Drain(); }

void PgDataSet::Abandon()
{
    // The reader's data is kept, and the connection is not touched again; the destructor then
    // skips m_Sets.
    StopReader(true);
    m_bStreaming = false;
    m_bAbandoned = true;
}

ResultHandle PgDataSet::NextResult()
{
    // Results read ahead by Detach come out first, in the order they arrived.
    if (!m_Buffered.empty()) {
        ResultHandle r = std::move(m_Buffered.front());
        m_Buffered.pop_front();
        return r;
    }
    if (!m_bStreaming) return nullptr;
    ResultHandle r(PQgetResult(m_Conn.Pg()));
    // A null result ends the stream; the connection's streaming mark is cleared only if it still
    // points at this set.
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
    // A set that is not streaming, or that is abandoned, only drops what it holds in memory.
    if (!m_bStreaming || m_bAbandoned) return;
    m_bStreaming = false;
    if (m_Conn.m_Streaming == this) m_Conn.m_Streaming = nullptr;
    // With the connection lost, there is nothing left to read from it.
    if (!m_Conn.Connected()) return;
    PGconn* c = m_Conn.Pg();
    if (m_bCopyData) {
        m_bCopyData = false;
        char* buffer = nullptr;
        while (PQgetCopyData(c, &buffer, 0) > 0) PQfreemem(buffer);
    }
    // libpq takes no new command until PQgetResult has returned null, so every remaining result is
    // read and freed.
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
            // A blocking read: each line goes into rest, then its libpq buffer is freed by
            // CopyFreer.
            while ((n = PQgetCopyData(c, &buffer, 0)) > 0) {
                const std::unique_ptr<char, CopyFreer> line(buffer);
                rest.AddLine(std::string_view(buffer, static_cast<size_t>(n)));
            }
            // Lines left on the wire join the queue after the chunks the reader already kept.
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
    case PGRES_SINGLE_TUPLE:
        ++m_nRow;
        LoadRow(r.get());
        return true;
    case PGRES_TUPLES_OK:
        // The end of the rows; the connection's end marker follows.
        Drain();
        return false;
    // Any other status is treated as an error: the stream is drained first so the connection stays
    // usable, then the error is raised.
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
        // m_Rules keeps the field order, so LoadRow finds a column's rule by its field index.
        m_Rules.push_back(rule);
        AddField(std::move(def));
    }
}

void PgDataSet::LoadRow(const PGresult* result)
{
    // A single-row-mode result holds exactly one row, so row 0 is always read.
    for (int i = 0; i < FieldCount(); ++i) {
        TField& field = Fields(i);
        if (PQgetisnull(result, 0, i))
            field.SetValue(TNull{});
        else {
            // m_Nrow gives the 1-based row number used to name the value when decoding it.
            const ValueAt at{m_nRow, field.FieldName()};
            field.SetValue(DecodeValue(m_Conn, m_Rules[static_cast<size_t>(i)], PQgetvalue(result, 0, i),
                                       PQgetlength(result, 0, i), &at));
        }
    }
}

} // namespace kdn2::pg
