// PostgreSQL statements: execution with bound parameters, array execution in pipeline mode, and result sets
// streamed in single-row mode with their columns typed by OID.
#include "platform/dbaccess/pg/common.h"

#include <charconv>
#include <cstring>
#include <fmt/format.h>
#include <optional>

#include "platform/dbaccess/uDbValueText.h"
#include "platform/dbaccess/uStatementWatchdog.h"

namespace kdn2::pg {

namespace {

// Built-in type OIDs (fixed in every PostgreSQL database).
enum : Oid {
    kBool = 16, kBytea = 17, kChar = 18, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kOid = 26,
    kJson = 114, kXml = 142, kFloat4 = 700, kFloat8 = 701, kMoney = 790, kBpchar = 1042, kVarchar = 1043,
    kDate = 1082, kTime = 1083, kTimestamp = 1114, kTimestampTz = 1184, kInterval = 1186, kTimeTz = 1266,
    kNumeric = 1700, kUuid = 2950, kJsonb = 3802
};

// Only the message changes; backend, native code, SQLSTATE and position are kept from the server's
// error.
[[noreturn]] void RaiseTimedOut(const EDbError& e, int seconds) {
    throw EDbError(e.Backend(), fmt::format("The statement was broken off after its time-out of {} seconds.", seconds),
                   e.NativeCode(), e.SqlState(), e.Position());
}

}  // namespace

// The rule comes back through the out parameter and starts as Text. Any case that does not set it
// decodes its values as converted text.
TFieldDef FieldDefOfType(const PgConnection& conn, Oid type, int typmod, ValueRule& rule) {
    TFieldDef def;
    rule = ValueRule::Text;
    // The type modifier of varchar, bpchar and numeric carries 4 extra; mod is the declared value,
    // or -1 when there is none. varchar(50) reports 54, which gives 50.
    const int mod = typmod >= 4 ? typmod - 4 : -1;
    switch (type) {
        case kBool: def.DataType = ftBoolean; rule = ValueRule::Boolean; break;
        case kInt2: def.DataType = ftSmallint; rule = ValueRule::Integer; break;
        case kInt4: def.DataType = ftInteger; rule = ValueRule::Integer; break;
        // Object identifiers read as integers, not as large-object references.
        case kOid: def.DataType = ftLargeint; rule = ValueRule::Integer; break;
        case kInt8: def.DataType = ftLargeint; rule = ValueRule::Integer; break;
        case kFloat4: def.DataType = ftSingle; rule = ValueRule::Float; break;
        case kFloat8: def.DataType = ftFloat; rule = ValueRule::Float; break;
        case kMoney: def.DataType = ftCurrency; rule = ValueRule::Money; break;
        case kNumeric:
            def.DataType = ftFMTBcd;
            rule = ValueRule::Decimal;
            if (typmod >= 4) {
                // Numeric packs precision in the upper 16 bits and scale in the lower.
                // numeric(10,2) reports (10 << 16 | 2) + 4, which gives precision 10 and scale 2.
                def.Precision = (mod >> 16) & 0xffff;
                def.Scale = mod & 0xffff;
            }
            // Size takes the scale. Without a modifier, precision and scale keep TFieldDef's own
            // values.
            def.Size = def.Scale;
            break;
        case kBytea: def.DataType = ftBlob; rule = ValueRule::Bytes; break;
        case kDate: def.DataType = ftDate; rule = ValueRule::Date; break;
        case kTime: case kTimeTz: def.DataType = ftTime; rule = ValueRule::Time; break;
        case kTimestamp: case kTimestampTz: def.DataType = ftDateTime; rule = ValueRule::DateTime; break;
        case kChar: def.DataType = ftFixedWideChar; def.Size = 1; break;
        case kName: def.DataType = ftWideString; def.Size = 63; break;
        // bpchar with no declared length is taken as one character.
        case kBpchar: def.DataType = ftFixedWideChar; def.Size = mod > 0 ? mod : 1; break;
        case kVarchar:
            // varchar with no declared length becomes a memo instead of a sized string.
            if (mod > 0) {
                def.DataType = ftWideString;
                def.Size = mod;
            } else {
                def.DataType = ftWideMemo;
            }
            break;
        case kUuid: def.DataType = ftGuid; def.Size = 38; break;
        case kText: case kJson: case kJsonb: case kXml: def.DataType = ftWideMemo; break;
        case kInterval: def.DataType = ftWideString; def.Size = 255; break;
        default:
            // Geometry and geography OIDs are looked up per connection. The InvalidOid checks stop
            // an unset lookup from matching.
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

// Decodes one value in PostgreSQL's text format under the column's rule. A value that does not
// parse comes back as its raw text.
TVariant DecodeValue(const PgConnection& conn, ValueRule rule, const char* text, int length) {
    const std::string_view s(text, static_cast<size_t>(length));
    switch (rule) {
        case ValueRule::Boolean:
            // Booleans arrive as "t" or "f"; anything but "t" is false.
            return s == "t";
        case ValueRule::Integer: {
            int64_t n = 0;
            const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
            // The whole text must be consumed and fit in 64 bits, so "12abc" or an out-of-range
            // value stays a string.
            if (ec == std::errc() && end == s.data() + s.size()) return n;
            return std::string(s);
        }
        case ValueRule::Float: {
            double d = 0;
            const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
            if (ec == std::errc() && end == s.data() + s.size()) return d;
            return std::string(s);
        }
        case ValueRule::Decimal:
            // Numeric stays text inside TDecimalText, so no digit is lost to a binary float.
            return TDecimalText{std::string(s)};
        case ValueRule::Money: {
            // "-$1,234.56" in the server's monetary locale: the digits and the point are the amount.
            std::string digits;
            bool negative = false;
            // Only digits and '.' are kept, so grouping commas and currency signs drop out. A '-'
            // or '(' anywhere marks the amount negative, so "($1,234.56)" gives -1234.56.
            for (char c : s) {
                if ((c >= '0' && c <= '9') || c == '.') digits += c;
                if (c == '-' || c == '(') negative = true;
            }
            double d = 0;
            // A text with no digits leaves d at 0.
            std::from_chars(digits.data(), digits.data() + digits.size(), d);
            return negative ? -d : d;
        }
        case ValueRule::Bytes:
            // Hex output "\x..." is decoded; any other form, or hex that does not decode, is
            // returned as its raw bytes.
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
            if (auto v = ParseIsoDateTime(s, rule == ValueRule::Date     ? TIsoDateKind::Date
                                           : rule == ValueRule::Time ? TIsoDateKind::Time
                                                                     : TIsoDateKind::DateTime))
                return *v;
            return std::string(s);
        case ValueRule::Text:
            break;
    }
    // Text is converted from the server's encoding only when the connection converts.
    return conn.Converts() ? conn.FromServer(s) : std::string(s);
}

// SentSql carries the text with markers rewritten for the server, plus which parameters it sends,
// in order.
SentSql PgQuery::Sent() { return RewriteMarkers(Sql(), Markers(), Params()); }

int64_t PgQuery::Execute() {
    const SentSql sent = Sent();
    BoundParams bound;
    // Row -1 binds each parameter's single value; ExecuteArray passes row indices instead.
    BindParams(m_Conn, sent, Params(), -1, bound);
    ResultHandle r;
    {
        // The watchdog covers only the Exec call. If it fired, the error is rethrown with the
        // time-out message.
        TStatementWatchdog watchdog(CommandTimeout(), [this] { m_Conn.Cancel(); });
        try {
            r = m_Conn.Exec(sent, bound);
        } catch (const EDbError& e) {
            if (watchdog.Fired()) RaiseTimedOut(e, watchdog.Seconds());
            throw;
        }
    }
    // Output parameters take values from the first row only. Columns are matched by name without
    // regard to case, and parameters with no matching column keep their values.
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
    // Commands that report no row count give an empty string here, which returns 0.
    const char* n = PQcmdTuples(r.get());
    return n && *n ? std::strtoll(n, nullptr, 10) : 0;
}

int64_t PgQuery::ExecuteArray(int rowCount) {
    // A non-positive row count sends nothing and opens no transaction.
    if (rowCount <= 0) return 0;
    const SentSql sent = Sent();
    // Every sent parameter needs at least rowCount array values; extra values are ignored.
    for (int i : sent.SentParams) {
        if (static_cast<int>(Params()[i].ArrayValues.size()) < rowCount)
            throw EDbError(m_Conn.BackendName(), fmt::format("Parameter '{}' has {} array values for {} rows.",
                                                             Params()[i].Name, Params()[i].ArrayValues.size(),
                                                             rowCount));
    }
    // All rows are one unit of work: a transaction of their own, or a savepoint inside the caller's.
    m_Conn.FreeForCommand();
    // With no open transaction the rows get their own; otherwise a fixed-name savepoint inside the
    // caller's.
    const bool own = !m_Conn.InTransaction();
    m_Conn.ExecDirect(own ? "BEGIN" : "SAVEPOINT kdn2_array");
    PGconn* c = m_Conn.Pg();
    const std::string text = m_Conn.ToServer(sent.Text);
    BoundParams bound;
    // The first row is bound once before the loop to supply the parameter types for the prepare.
    BindParams(m_Conn, sent, Params(), 0, bound);
    int64_t total = 0;
    // -2 means no failure seen; -1 means the prepare failed.
    int failedRow = -2;
    ResultHandle failure;
    bool broken = false;

    // One result per queued command (the prepare counts as row -1), each followed by the end marker.
    auto readCommand = [&](int row) {
        // A missing result where a command's result is due means the stream is broken. Each result
        // is followed by a null end marker, read into end and discarded.
        ResultHandle r(PQgetResult(c));
        if (!r) {
            broken = true;
            return;
        }
        ResultHandle end(PQgetResult(c));
        switch (PQresultStatus(r.get())) {
            case PGRES_COMMAND_OK:
            case PGRES_TUPLES_OK: {
                const char* n = PQcmdTuples(r.get());
                // The prepare's result, row -1, adds nothing to the total.
                if (row >= 0 && n && *n) total += std::strtoll(n, nullptr, 10);
                break;
            }
            // After a failure, the server reports every later command in the batch as aborted
            // until the sync, so those are skipped.
            case PGRES_PIPELINE_ABORTED:
                break;
            default:
                if (!failure) {
                    // Only the first failing result is kept, together with its row.
                    failure = std::move(r);
                    failedRow = row;
                }
                break;
        }
    };
    auto readSync = [&] {
        ResultHandle r(PQgetResult(c));
        // Each batch ends in exactly one sync result; anything else marks the stream broken.
        if (!r || PQresultStatus(r.get()) != PGRES_PIPELINE_SYNC) broken = true;
    };

    // This watchdog covers the whole pipeline, from prepare to the last batch's sync.
    TStatementWatchdog watchdog(CommandTimeout(), [this] { m_Conn.Cancel(); });
    SetLastErrorPosition(-1);
    bool inPipeline = false;
    try {
        if (!PQenterPipelineMode(c)) RaiseConnError(m_Conn);
        inPipeline = true;
        // The unnamed statement is prepared once and executed for every row.
        if (!PQsendPrepare(c, "", text.c_str(), bound.Count(), bound.Types.empty() ? nullptr : bound.Types.data()))
            RaiseConnError(m_Conn);
        // Rows go out in batches, each closed by a sync whose results are read before the next batch is sent,
        // so neither side's socket buffer fills while the other waits.
        constexpr int kBatch = 1000;
        for (int start = 0; start < rowCount && !failure && !broken; start += kBatch) {
            // 2500 rows go out as 0–999, 1000–1999 and 2000–2499, each with its own sync. Once a
            // batch holds a failure or breaks, no more batches are sent.
            const int end = std::min(rowCount, start + kBatch);
            for (int row = start; row < end; ++row) {
                BindParams(m_Conn, sent, Params(), row, bound);
                if (!PQsendQueryPrepared(c, "", bound.Count(), bound.Values.empty() ? nullptr : bound.Values.data(),
                                         bound.Lengths.empty() ? nullptr : bound.Lengths.data(),
                                         bound.Formats.empty() ? nullptr : bound.Formats.data(), 0))
                    RaiseConnError(m_Conn);
            }
            if (!PQpipelineSync(c)) RaiseConnError(m_Conn);
            // The prepare's result is queued before the first batch's rows, so it is read first.
            if (start == 0) readCommand(-1);
            for (int row = start; row < end && !broken; ++row) readCommand(row);
            if (!broken) readSync();
        }
        // The flag is cleared before leaving, so a failed exit is not repeated in the handler
        // below.
        inPipeline = false;
        if (!PQexitPipelineMode(c)) RaiseConnError(m_Conn);
        // A broken stream is reported only after the pipeline has been left.
        if (broken) RaiseConnError(m_Conn);
        if (failure) {
            try {
                RaiseResultError(m_Conn, failure.get(), &sent);
            } catch (const EDbError& e) {
                if (watchdog.Fired()) RaiseTimedOut(e, watchdog.Seconds());
                // A failed prepare is rethrown as it is. A row failure gets its 1-based row
                // appended, so failedRow 41 reads "(array row 42)".
                if (failedRow < 0) throw;
                throw EDbError(e.Backend(), fmt::format("{} (array row {})", e.what(), failedRow + 1), e.NativeCode(),
                               e.SqlState(), e.Position());
            }
        }
    } catch (...) {
        // Only a failed send leaves the pipeline open; the connection is broken then, and leaving is best effort.
        if (inPipeline) PQexitPipelineMode(c);
        // The caller's transaction survives: the savepoint is rolled back and then released, while
        // an own transaction is rolled back whole.
        try {
            if (own)
                m_Conn.ExecDirect("ROLLBACK");
            else {
                m_Conn.ExecDirect("ROLLBACK TO SAVEPOINT kdn2_array");
                m_Conn.ExecDirect("RELEASE SAVEPOINT kdn2_array");
            }
        } catch (const EDbError&) {
            // The first error is the one to report; a lost connection fails the undo as well.
        }
        // The original error is rethrown.
        throw;
    }
    // On success the own transaction is committed, or the savepoint released into the caller's.
    m_Conn.ExecDirect(own ? "COMMIT" : "RELEASE SAVEPOINT kdn2_array");
    return total;
}

// The data set starts the query in its constructor, so Open returns with the first result already
// read.
std::unique_ptr<TDbDataSet> PgQuery::Open() {
    SentSql sent = Sent();
    BoundParams bound;
    BindParams(m_Conn, sent, Params(), -1, bound);
    return std::make_unique<PgDataSet>(m_Conn, std::move(sent), bound, FetchRowsSetting(), MaxRecordsSetting(),
                                       CommandTimeout());
}

// The set is registered in the connection's list before Start. If Start throws, no destructor
// runs, so it is removed by hand here.
PgDataSet::PgDataSet(PgConnection& conn, SentSql sent, const BoundParams& bound, int fetchRows, int maxRecords,
                     int timeoutSeconds)
    : TDbDataSet(conn), m_Conn(conn), m_Sent(std::move(sent)), m_nTimeoutSeconds(timeoutSeconds) {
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

void PgDataSet::Start(const BoundParams& bound) {
    SetLastErrorPosition(-1);
    PGconn* c = m_Conn.Pg();
    // Whether a transaction was open is recorded on the connection before this stream begins.
    m_Conn.m_bInTransactionBeforeStream = m_Conn.InTransaction();
    const std::string text = m_Conn.ToServer(m_Sent.Text);
    if (!PQsendQueryParams(c, text.c_str(), bound.Count(), bound.Types.empty() ? nullptr : bound.Types.data(),
                           bound.Values.empty() ? nullptr : bound.Values.data(),
                           bound.Lengths.empty() ? nullptr : bound.Lengths.data(),
                           bound.Formats.empty() ? nullptr : bound.Formats.data(), 0))
        RaiseConnError(m_Conn);
    // Rows come one result each, so memory stays flat whatever the result's size.
    PQsetSingleRowMode(c);
    // While its results are pending, the connection's m_Streaming points at this set; NextResult,
    // Drain and Detach clear it.
    m_bStreaming = true;
    m_Conn.m_Streaming = this;

    ResultHandle first;
    bool timedOut = false;
    {
        // The watchdog covers only the wait for the first result.
        TStatementWatchdog watchdog(m_nTimeoutSeconds, [this] { m_Conn.Cancel(); });
        first = NextResult();
        timedOut = watchdog.Fired();
    }
    // No result at all means a connection failure; the rest is drained before raising.
    if (!first) {
        Drain();
        RaiseConnError(m_Conn);
    }
    switch (PQresultStatus(first.get())) {
        // The first row has arrived: columns are described and the row loaded, so the set opens on
        // data.
        case PGRES_SINGLE_TUPLE:
            Describe(first.get());
            LoadRow(first.get());
            Opened(true);
            return;
        // A completed result with no single-row result first means zero rows; the columns are
        // still described.
        case PGRES_TUPLES_OK:
            Describe(first.get());
            Drain();
            Opened(false);
            return;
        // A command without rows opens an empty set that keeps its affected-row count.
        case PGRES_COMMAND_OK: {
            const char* n = PQcmdTuples(first.get());
            SetRowsAffected(n && *n ? std::strtoll(n, nullptr, 10) : 0);
            Drain();
            Opened(false);
            return;
        }
        // The rest of this query's results are drained before the error is raised, so the
        // connection is free for the next command.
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

PgDataSet::~PgDataSet() {
    try {
        // Errors while draining are swallowed; a destructor must not throw.
        Drain();
    } catch (...) {
        // A connection lost while the rest is skipped has nothing left to free.
    }
    // An abandoned set does not remove itself from the connection's list.
    if (!m_bAbandoned) std::erase(m_Conn.m_Sets, this);
}

// Once abandoned, Drain and Detach do nothing with the connection.
void PgDataSet::Abandon() {
    m_bStreaming = false;
    m_bAbandoned = true;
}

// Results kept by Detach are served first, then live results while streaming. A null ends the
// stream and releases the connection's m_Streaming.
ResultHandle PgDataSet::NextResult() {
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

// Buffered results are discarded. The server's remaining results are read and freed so the
// connection can take a new command; this is skipped when abandoned, not streaming or
// disconnected.
void PgDataSet::Drain() {
    m_Buffered.clear();
    if (!m_bStreaming || m_bAbandoned) return;
    m_bStreaming = false;
    if (m_Conn.m_Streaming == this) m_Conn.m_Streaming = nullptr;
    if (!m_Conn.Connected()) return;
    while (ResultHandle r{PQgetResult(m_Conn.Pg())}) {
    }
}

// All pending results are read into memory, freeing the connection while this set keeps its rows;
// NextResult then serves them from the buffer.
void PgDataSet::Detach() {
    if (m_bAbandoned) return;
    if (m_bStreaming) {
        PGconn* c = m_Conn.Pg();
        while (ResultHandle r{PQgetResult(c)}) m_Buffered.push_back(std::move(r));
    }
    m_bStreaming = false;
    if (m_Conn.m_Streaming == this) m_Conn.m_Streaming = nullptr;
}

void PgDataSet::CloseCursor() { Drain(); }

bool PgDataSet::FetchRow() {
    ResultHandle r = NextResult();
    if (!r) return false;
    // Each single-row result is one row; the completed result ends the rows.
    switch (PQresultStatus(r.get())) {
        case PGRES_SINGLE_TUPLE:
            LoadRow(r.get());
            return true;
        case PGRES_TUPLES_OK:
            // The end of the rows; the connection's end marker follows.
            Drain();
            return false;
        default:
            // Any other status is an error, raised after draining.
            Drain();
            RaiseResultError(m_Conn, r.get(), &m_Sent);
    }
}

// m_Rules holds one rule per column, in the same order as the fields, for LoadRow to index.
void PgDataSet::Describe(const PGresult* result) {
    const int count = PQnfields(result);
    for (int i = 0; i < count; ++i) {
        ValueRule rule;
        TFieldDef def = FieldDefOfType(m_Conn, PQftype(result, i), PQfmod(result, i), rule);
        def.FieldName = m_Conn.FromServer(PQfname(result, i));
        m_Rules.push_back(rule);
        AddField(std::move(def));
    }
}

// A single-row result holds its row at index 0; NULLs become TNull, and every other value is
// decoded under its column's rule.
void PgDataSet::LoadRow(const PGresult* result) {
    for (int i = 0; i < FieldCount(); ++i) {
        TField& field = Fields(i);
        if (PQgetisnull(result, 0, i))
            field.SetValue(TNull{});
        else
            field.SetValue(DecodeValue(m_Conn, m_Rules[static_cast<size_t>(i)], PQgetvalue(result, 0, i),
                                       PQgetlength(result, 0, i)));
    }
}

}  // namespace kdn2::pg
