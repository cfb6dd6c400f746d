// Firebird statements: prepared DSQL (its values bound and read in values.cpp), a transaction per statement outside
// the user's one, cursors streamed row by row, and array execution as EXECUTE BLOCK batches replayed row by row on
// failure.
#include "dbaccess/firebird/common.h"

#include <cstring>
#include <ctime>
#include <fmt/format.h>

#include "base/uSysUtils.h"
#include "dbaccess/uDbValueText.h"
#include "dbaccess/uStatementWatchdog.h"

namespace kdn2::firebird {

namespace {

// The parameter message and the text of one EXECUTE BLOCK stay below Firebird's 64 KB.
constexpr size_t kBlockLimit = 60000;

} // namespace

Prepared& FbQuery::Prepare(isc_tr_handle* trans)
{
    if (!m_Prepared || m_Prepared->Session != m_Conn.Session() || !m_Prepared->Stmt.Valid()) {
        auto p = std::make_unique<Prepared>();
        // Such a text names its own variables ":name": it is no parameterised statement and goes as it stands.
        if (IsFirebirdRoutineText(Sql()))
            p->Sent.Text = p->Sent.Original = Sql();
        else
            p->Sent = RewriteParamMarkers(Sql(), Markers(), Params(), TDbMarkerStyle::Question);
        p->Script = m_Conn.ScriptStatements();
        if (p->Script) p->Dialect = m_Conn.DatabaseDialect();
        Transaction lookup;
        if (trans == m_Conn.UserTransaction().Ptr() && m_Conn.DdlCommittedInTransaction()) {
            lookup = m_Conn.Begin(dilReadCommitted, true);
            m_Conn.Prepare(*p, lookup.Ptr());
            lookup.Commit();
        } else {
            m_Conn.Prepare(*p, trans);
        }
        m_Prepared = std::move(p);
    }
    return *m_Prepared;
}

int64_t FbQuery::Run(isc_tr_handle* trans, int row, Sqlda* out)
{
    Prepared& p = Prepare(trans);
    BoundParams bound;
    BindParams(m_Conn, trans, p, p.Sent.MarkerParams, Params(), row, bound);
    // isql-fb runs a script's DDL in a transaction of its own that it commits at once, even inside the transaction
    // the script opened: the next statement finds the new object, and a ROLLBACK of the script's leaves it.
    Transaction ddl;
    if (p.Script && p.Type == isc_info_sql_stmt_ddl && trans == m_Conn.UserTransaction().Ptr() &&
        m_Conn.UserTransaction().Active()) {
        ddl = m_Conn.Begin();
        trans = ddl.Ptr();
    }
    ISC_STATUS_ARRAY status;
    if (isc_dsql_execute2(status, trans, p.Stmt.Ptr(), SQLDA_VERSION1, p.In.get()->sqld > 0 ? p.In.get() : nullptr,
                          out ? out->get() : nullptr))
        RaiseStatus(status, &p.Sent);
    const int64_t affected = AffectedRows(p.Stmt.Ptr());
    if (ddl.Active()) {
        ddl.Commit();
        m_Conn.NoteDdlCommitted();
    }
    return affected;
}

int64_t FbQuery::DoExecute()
{
    // Transaction statements act on the connection's transaction, not on the one a statement runs in.
    const std::vector<std::string> words = LeadingWords(Sql(), 3);
    if (!words.empty() && (words[0] == "COMMIT" || words[0] == "ROLLBACK") &&
        !(words.size() > 1 && (words[1] == "TO" || words[1] == "RETAIN")) &&
        !(words.size() > 2 && words[2] == "RETAIN")) {
        words[0] == "COMMIT" ? m_Conn.Commit() : m_Conn.Rollback();
        return 0;
    }
    if (words.size() > 1 && words[0] == "SET" && words[1] == "TRANSACTION") {
        m_Conn.BeginFromText(Sql());
        return 0;
    }
    StatementTransaction trans(m_Conn);
    Prepared& p = Prepare(trans.Handle());
    int64_t affected = 0;
    const bool singleton =
        p.Out.get()->sqld > 0 && p.Type != isc_info_sql_stmt_select && p.Type != isc_info_sql_stmt_select_for_upd;
    if (singleton) {
        // EXECUTE PROCEDURE and RETURNING hand one row to output parameters of the same name.
        std::vector<std::vector<char>> buffers;
        std::vector<short> nulls;
        AllocateOutput(p.Out, buffers, nulls);
        affected = Run(trans.Handle(), -1, &p.Out);
        for (int i = 0; i < p.Out.Count(); ++i) {
            const TFieldDef def = FieldDefOf(m_Conn, p.Out[i]);
            if (TDbParam* param = Params().Find(def.FieldName); param && param->IsOutput())
                param->Value = DecodeValue(m_Conn, trans.Handle(), p.Out[i], def.FieldName);
        }
    } else if (p.Out.get()->sqld > 0) {
        // A query run for its effect: its first row goes to output parameters too.
        auto set = Open();
        if (!set->Eof())
            for (int i = 0; i < Params().Count(); ++i) {
                TDbParam& param = Params()[i];
                if (!param.IsOutput()) continue;
                if (TField* f = set->FindField(param.Name)) param.Value = f->Value();
            }
        return 0;
    } else {
        affected = Run(trans.Handle(), -1, nullptr);
    }
    trans.Commit();
    return affected;
}

std::unique_ptr<TDbDataSet> FbQuery::DoOpen()
{
    const std::vector<std::string> words = LeadingWords(Sql(), 2);
    if (!words.empty() && (words[0] == "COMMIT" || words[0] == "ROLLBACK" || words[0] == "SET")) {
        const int64_t n = Execute();
        return std::make_unique<FbDataSet>(m_Conn, nullptr, nullptr, false, n);
    }
    StatementTransaction trans(m_Conn);
    Prepare(trans.Handle());
    Prepared& p = *m_Prepared;
    if (p.Out.get()->sqld == 0) {
        const int64_t n = Run(trans.Handle(), -1, nullptr);
        trans.Commit();
        return std::make_unique<FbDataSet>(m_Conn, nullptr, nullptr, false, n);
    }
    if (p.Type != isc_info_sql_stmt_select && p.Type != isc_info_sql_stmt_select_for_upd) {
        std::unique_ptr<Prepared> taken = std::move(m_Prepared);
        std::vector<std::vector<char>> buffers;
        std::vector<short> nulls;
        AllocateOutput(taken->Out, buffers, nulls);
        BoundParams bound;
        BindParams(m_Conn, trans.Handle(), *taken, taken->Sent.MarkerParams, Params(), -1, bound);
        ISC_STATUS_ARRAY status;
        if (isc_dsql_execute2(status, trans.Handle(), taken->Stmt.Ptr(), SQLDA_VERSION1,
                              taken->In.get()->sqld > 0 ? taken->In.get() : nullptr, taken->Out.get()))
            RaiseStatus(status, &taken->Sent);
        const int64_t n = AffectedRows(taken->Stmt.Ptr());
        // The row is read in the statement's transaction before it ends.
        auto set = std::make_unique<FbDataSet>(m_Conn, std::move(taken), trans.Handle(), true, n);
        trans.Commit();
        return set;
    }
    BoundParams bound;
    BindParams(m_Conn, trans.Handle(), p, p.Sent.MarkerParams, Params(), -1, bound);
    ISC_STATUS_ARRAY status;
    if (isc_dsql_execute(status, trans.Handle(), p.Stmt.Ptr(), SQLDA_VERSION1,
                         p.In.get()->sqld > 0 ? p.In.get() : nullptr))
        RaiseStatus(status, &p.Sent);
    // The set takes the statement and the statement's own transaction over; the query prepares anew.
    const bool own = trans.Own();
    isc_tr_handle* user = own ? nullptr : trans.Handle();
    return std::make_unique<FbDataSet>(m_Conn, std::move(m_Prepared), trans.Take(), user, FetchRowsSetting(),
                                       MaxRecordsSetting());
}

int64_t FbQuery::DoExecuteArray(int rowCount)
{
    if (rowCount <= 0) return 0;
    for (const auto& m : Markers()) {
        const TDbParam& p = *Params().Find(m.Name);
        if (static_cast<int>(p.ArrayValues.size()) < rowCount)
            throw EDbError(kBackendName, fmt::format("Parameter '{}' has {} array values for {} rows.", p.Name,
                                                     p.ArrayValues.size(), rowCount));
    }
    isc_tr_handle* trans = m_Conn.UserTransaction().Ptr();
    int64_t total = 0;
    TConnectionWatch& watch = WatchOf(m_Conn);
    // Rows that fit one block are one statement, done whole or not at all: inside the caller's transaction they need
    // no savepoint unless the block fails and its rows run again one by one.
    if (m_Conn.InTransaction() && ExecuteInBlocks(trans, rowCount, total, true)) return total;
    // A block broken off by the time-out is not tried again row by row.
    if (watch.TimedOut()) watch.Raise(EDbError(kBackendName, ""));
    // All rows are one unit of work: a transaction of their own, or a savepoint inside the caller's.
    TDbWorkGuard work(m_Conn, "SET TRANSACTION");
    trans = m_Conn.UserTransaction().Ptr();
    if (!ExecuteInBlocks(trans, rowCount, total, false)) {
        if (watch.TimedOut()) watch.Raise(EDbError(kBackendName, ""));
        for (int row = 0; row < rowCount; ++row) {
            try {
                total += Run(trans, row, nullptr);
            } catch (const EDbError& e) {
                if (watch.TimedOut()) throw;
                throw ArrayRowError(e, row);
            }
        }
    }
    work.Commit();
    return total;
}

namespace {

// The declared type of an EXECUTE BLOCK parameter that takes what var takes; empty when there is none.
std::string BlockParamType(FbConnection& conn, const XSQLVAR& v, size_t& bytes)
{
    bytes = 16;
    switch (BaseType(v)) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
        if (v.sqlscale < 0) return fmt::format("NUMERIC(18,{})", -v.sqlscale);
        return BaseType(v) == SQL_SHORT ? "SMALLINT" : BaseType(v) == SQL_LONG ? "INTEGER" : "BIGINT";
    case SQL_FLOAT: return "FLOAT";
    case SQL_DOUBLE: return "DOUBLE PRECISION";
    case SQL_TYPE_DATE: return "DATE";
    case SQL_TYPE_TIME: return "TIME";
    case SQL_TIMESTAMP: return "TIMESTAMP";
    case SQL_BOOLEAN: return "BOOLEAN";
    case SQL_TEXT:
    case SQL_VARYING: {
        // A CHAR parameter would pad what goes into a VARCHAR column.
        const FbConnection::TCharset cs = conn.Charset(v.sqlsubtype & 0xFF);
        bytes += static_cast<size_t>(v.sqllen);
        return fmt::format("VARCHAR({}) CHARACTER SET {}", std::max(v.sqllen / std::max(cs.Bytes, 1), 1), cs.Name);
    }
    case SQL_BLOB:
        if (v.sqlsubtype == 1 && v.sqlscale > 0)
            return "BLOB SUB_TYPE TEXT CHARACTER SET " + conn.Charset(v.sqlscale).Name;
        return fmt::format("BLOB SUB_TYPE {}", v.sqlsubtype);
    default: return std::string();
    }
}

} // namespace

bool FbQuery::ExecuteInBlocks(isc_tr_handle* trans, int rowCount, int64_t& total, bool wholeOnly)
{
    Prepared& single = Prepare(trans);
    if (rowCount < 2 || single.InDescribed.empty() ||
        (single.Type != isc_info_sql_stmt_insert && single.Type != isc_info_sql_stmt_update &&
         single.Type != isc_info_sql_stmt_delete))
        return false;
    const std::vector<int> markerParams = single.Sent.MarkerParams;
    std::vector<std::string> types;
    size_t rowBytes = 0;
    for (const XSQLVAR& v : single.InDescribed) {
        size_t bytes = 0;
        types.push_back(BlockParamType(m_Conn, v, bytes));
        if (types.back().empty()) return false;
        rowBytes += bytes;
    }
    // The statement once more, its markers naming the block's parameters of one row (A0, A1, ... numbered through
    // the block: short names leave room for more rows).
    std::string body = Sql();
    while (!body.empty() && (std::isspace(static_cast<unsigned char>(body.back())) || body.back() == ';'))
        body.pop_back();
    const auto& markers = Markers();
    const size_t perRow = types.size();
    auto rowText = [&](int r) {
        std::string text;
        size_t at = 0;
        for (size_t k = 0; k < markers.size(); ++k) {
            text.append(body, at, markers[k].Pos - at);
            text += fmt::format(":A{}", static_cast<size_t>(r) * perRow + k);
            at = markers[k].Pos + markers[k].Length;
        }
        text.append(body, at, std::string::npos);
        return text + ";\nN=N+ROW_COUNT;\n";
    };
    auto rowHead = [&](int r) {
        std::string head;
        for (size_t k = 0; k < perRow; ++k)
            head +=
                fmt::format("{}A{} {}=?", r == 0 && k == 0 ? "" : ",", static_cast<size_t>(r) * perRow + k, types[k]);
        return head;
    };
    constexpr const char* kOpen = "EXECUTE BLOCK (";
    constexpr const char* kBegin = ") RETURNS (N INTEGER) AS BEGIN\nN=0;\n";
    constexpr const char* kEnd = "SUSPEND;\nEND";
    // As many rows as keep the text and the parameter message under the limit; each row's statement is a context
    // of its own, and a statement holds at most 256. Worked out once per statement and attachment: measuring the
    // texts of every row again for each batch cost an import more than binding its values.
    if (m_nBlockSession != single.Session) {
        int rows = 0;
        for (size_t text = std::strlen(kOpen) + std::strlen(kBegin) + std::strlen(kEnd), message = 0; rows < 250;
             ++rows) {
            text += rowHead(rows).size() + rowText(rows).size();
            message += rowBytes;
            if (text > kBlockLimit || message > kBlockLimit) break;
        }
        m_nBlockRows = rows;
        m_nBlockSession = single.Session;
    }
    const int perBlock = m_nBlockRows;
    if (perBlock < 2 || (wholeOnly && rowCount > perBlock)) return false;

    auto blockOf = [&](int rows) {
        auto p = std::make_unique<Prepared>();
        std::string head = kOpen;
        std::string text;
        for (int r = 0; r < rows; ++r) {
            head += rowHead(r);
            text += rowText(r);
        }
        p->Sent.Text = p->Sent.Original = head + kBegin + text + kEnd;
        p->RowSent = single.Sent;
        m_Conn.Prepare(*p, trans);
        return p;
    };
    auto prepared = [&](int rows) -> Prepared& {
        std::unique_ptr<Prepared>& block = m_Blocks[rows];
        if (!block || block->Session != m_Conn.Session()) block = blockOf(rows);
        return *block;
    };
    // A statement the block cannot hold (too many contexts, a construct PSQL refuses) runs row by row instead.
    try {
        prepared(std::min(perBlock, rowCount));
    } catch (const EDbError&) {
        // The server's refusal of the block: the caller runs the rows one by one, where a real fault shows.
        return false;
    }
    Sqlda* out = nullptr;
    ISC_LONG changed = 0;
    short changedNull = 0;
    for (int first = 0; first < rowCount; first += perBlock) {
        const int rows = std::min(perBlock, rowCount - first);
        if (rows < 2) {
            try {
                total += Run(trans, first, nullptr);
            } catch (const EDbError& e) {
                throw ArrayRowError(e, first);
            }
            continue;
        }
        Prepared* block = &prepared(rows);
        out = &block->Out;
        (*out)[0].sqldata = reinterpret_cast<char*>(&changed);
        (*out)[0].sqlind = &changedNull;
        (*out)[0].sqltype = SQL_LONG | 1;
        BoundParams bound;
        BindParams(m_Conn, trans, *block, markerParams, Params(), first, bound, true);
        ISC_STATUS_ARRAY status;
        // The block hands its count back as one row, read as a singleton: one round trip instead of an execution,
        // a fetch and a close.
        if (isc_dsql_execute2(status, trans, block->Stmt.Ptr(), SQLDA_VERSION1, block->In.get(), out->get()) == 0) {
            total += changed;
            continue;
        }
        // A failed statement leaves nothing behind: its rows run again one at a time, so that the failing one
        // and its own message are named.
        if (status[1] == isc_cancelled) RaiseStatus(status, &block->Sent);
        if (wholeOnly) return false;
        for (int row = first; row < first + rows; ++row) {
            try {
                total += Run(trans, row, nullptr);
            } catch (const EDbError& e) {
                throw ArrayRowError(e, row);
            }
        }
    }
    return true;
}

FbDataSet::FbDataSet(FbConnection& conn, std::unique_ptr<Prepared> prepared, Transaction own, isc_tr_handle* trans,
                     int fetchRows, int maxRecords)
    : TDbDataSet(conn), m_Conn(conn), m_Prepared(std::move(prepared)), m_Own(std::move(own))
{
    m_pTrans = trans ? trans : m_Own.Ptr();
    m_bUserTransaction = trans != nullptr;
    m_bCursor = true;
    m_Conn.m_Sets.push_back(this);
    SetFetchRows(fetchRows);
    SetMaxRecords(maxRecords);
    try {
        Describe();
        Opened(FetchRow());
    } catch (...) {
        // A set whose constructor fails is never destroyed: the connection must not keep it, whatever the closing
        // does. The closing goes over the same link, which a time-out has shut: its error ("Error writing data to
        // the connection") would hide the one that ended the open.
        std::erase(m_Conn.m_Sets, this);
        try {
            CloseCursor();
        } catch (const std::exception&) {
        }
        throw;
    }
}

FbDataSet::FbDataSet(FbConnection& conn, std::unique_ptr<Prepared> prepared, isc_tr_handle* trans, bool hasRow,
                     int64_t rowsAffected)
    : TDbDataSet(conn), m_Conn(conn), m_Prepared(std::move(prepared)), m_pTrans(trans)
{
    m_Conn.m_Sets.push_back(this);
    SetRowsAffected(rowsAffected);
    try {
        if (hasRow && m_Prepared) {
            // The row sits in the output area already, in the caller's storage: new storage would read zeros. The
            // caller's transaction is still open to read its blobs.
            Describe(false);
            m_Buffered.push_back(ReadRow());
        }
        m_Prepared.reset();
        m_pTrans = nullptr;
        Opened(FetchRow());
    } catch (...) {
        std::erase(m_Conn.m_Sets, this);
        throw;
    }
}

FbDataSet::~FbDataSet()
{
    // A lost attachment has nothing left to close.
    Release();
    if (!m_bAbandoned) std::erase(m_Conn.m_Sets, this);
}

void FbDataSet::Describe(bool allocate)
{
    Sqlda& out = m_Prepared->Out;
    if (allocate) AllocateOutput(out, m_Buffers, m_Null);
    for (int i = 0; i < out.Count(); ++i) {
        TFieldDef def = FieldDefOf(m_Conn, out[i]);
        // Array slices have no value form here; their text would be a blob id, which must not pass for data.
        if ((out[i].sqltype & ~1) == SQL_ARRAY)
            throw EDbError(kBackendName,
                           fmt::format("Column '{}' is an array, which cannot be read as a value.", def.FieldName));
        AddField(std::move(def));
    }
}

std::vector<TVariant> FbDataSet::ReadRow()
{
    std::vector<TVariant> row;
    row.reserve(static_cast<size_t>(FieldCount()));
    ++m_nRowsRead;
    for (int i = 0; i < FieldCount(); ++i)
        row.push_back(DecodeValue(m_Conn, m_pTrans, m_Prepared->Out[i], Fields(i).FieldName(), m_nRowsRead));
    return row;
}

void FbDataSet::Show(std::vector<TVariant> row)
{
    for (int i = 0; i < FieldCount(); ++i) Fields(i).SetValue(std::move(row[static_cast<size_t>(i)]));
}

void FbDataSet::RaiseFetchStatus(const ISC_STATUS* status)
{
    bool transliteration = false;
    for (const ISC_STATUS* p = status; *p != isc_arg_end; p += p[0] == isc_arg_cstring ? 3 : 2)
        transliteration = transliteration || (p[0] == isc_arg_gds && p[1] == isc_transliteration_failed);
    if (!transliteration) RaiseStatus(status, &m_Prepared->Sent);
    // The server refuses a row it cannot hand over in the attachment's character set without naming the value: the
    // row is named, and its text columns, one of which holds it (each is described in the attachment's set).
    std::string columns;
    for (int i = 0; i < FieldCount(); ++i) {
        const XSQLVAR& v = m_Prepared->Out[i];
        const bool text = BaseType(v) == SQL_BLOB ? v.sqlsubtype == 1
                                                  : (BaseType(v) == SQL_TEXT || BaseType(v) == SQL_VARYING) &&
                                                        (v.sqlsubtype & 0xFF) != kCharsetOctets;
        if (text) columns += fmt::format("{}\"{}\"", columns.empty() ? "" : ", ", Fields(i).FieldName());
    }
    try {
        RaiseStatus(status, &m_Prepared->Sent);
    } catch (const EDbError& e) {
        if (columns.empty()) throw;
        EDbError named(e.Backend(),
                       fmt::format("{} (row {}, {} {}, in the character set {} (Charset))", e.what(), m_nRowsRead + 1,
                                   columns.find(',') == std::string::npos ? "column" : "one of the columns", columns,
                                   m_Conn.CharsetName()),
                       e.NativeCode(), e.SqlState(), e.Position());
        named.SetKind(e.Kind());
        throw named;
    }
}

bool FbDataSet::FetchRow()
{
    if (!m_Buffered.empty()) {
        Show(std::move(m_Buffered.front()));
        m_Buffered.pop_front();
        return true;
    }
    if (!m_bCursor || m_bAbandoned) return false;
    ISC_STATUS_ARRAY status;
    const ISC_STATUS rc = isc_dsql_fetch(status, m_Prepared->Stmt.Ptr(), SQLDA_VERSION1, m_Prepared->Out.get());
    if (rc == 100) {
        CloseCursor();
        return false;
    }
    try {
        if (rc != 0) RaiseFetchStatus(status);
        Show(ReadRow());
    } catch (...) {
        CloseCursor();
        throw;
    }
    return true;
}

void FbDataSet::Detach()
{
    if (!m_bCursor || m_bAbandoned) return;
    ISC_STATUS_ARRAY status;
    for (;;) {
        const ISC_STATUS rc = isc_dsql_fetch(status, m_Prepared->Stmt.Ptr(), SQLDA_VERSION1, m_Prepared->Out.get());
        if (rc == 100) break;
        if (rc != 0) RaiseStatus(status, &m_Prepared->Sent);
        m_Buffered.push_back(ReadRow());
    }
    m_bCursor = false;
    m_Prepared->Stmt.Drop();
    m_bUserTransaction = false;
}

void FbDataSet::Abandon()
{
    m_bCursor = false;
    m_bAbandoned = true;
    m_Buffered.clear();
    // The attachment takes the statement and the transaction with it.
    if (m_Prepared) m_Prepared->Stmt.Drop();
    m_Own.RollbackQuietly();
}

void FbDataSet::CloseCursor()
{
    if (m_bAbandoned) return;
    m_Buffered.clear();
    if (m_bCursor) {
        m_bCursor = false;
        m_Prepared->Stmt.Drop();
    }
    // The statement's own transaction ends with its cursor, so that no later DDL meets the table still in use.
    if (m_Own.Active()) m_Own.Commit();
}

} // namespace kdn2::firebird
