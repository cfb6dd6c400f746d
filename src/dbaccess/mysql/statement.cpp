// MySQL statements: server-side prepared statements with bound parameters, array execution as one unit of work,
// and result sets fetched row by row without buffering.
#include "dbaccess/mysql/common.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <fmt/format.h>

#include "dbaccess/mysql/uMySqlBackend.h"
#include "dbaccess/uDbValueText.h"
#include "dbaccess/uStatementWatchdog.h"
#include "platform/uResourceLimits.h"

namespace kdn2 {

TDbErrorKind MySqlErrorKind(unsigned int errorNumber)
{
    // A syntax error (1064), a lost connection (2006, 2013), a kill (1317) or a time-out (3024, 1969) are Other.
    static const std::pair<unsigned int, TDbErrorKind> kNumbers[] = {
        {1146, TDbErrorKind::MissingObject}, // no such table or view
        {1109, TDbErrorKind::MissingObject}, // unknown table in a statement's list
        {1051, TDbErrorKind::MissingObject}, // unknown table to drop
        {1054, TDbErrorKind::MissingObject}, // unknown column
        {1049, TDbErrorKind::MissingObject}, // unknown database
        {1305, TDbErrorKind::MissingObject}, // no such procedure or function
        {1360, TDbErrorKind::MissingObject}, // no such trigger
        {1356, TDbErrorKind::MissingObject}, // a view over a table, column or function that is gone
        {1044, TDbErrorKind::NoPrivilege},   // no access to the database
        {1045, TDbErrorKind::NoPrivilege},   // login refused
        {1142, TDbErrorKind::NoPrivilege},   // a command the user may not run on the table
        {1143, TDbErrorKind::NoPrivilege},   // a command the user may not run on the column
        {1227, TDbErrorKind::NoPrivilege},   // a privilege such as PROCESS or SUPER is needed
        {1370, TDbErrorKind::NoPrivilege},   // a command the user may not run on the routine
        {1235, TDbErrorKind::NotSupported},  // this version does not yet support it
        {1289, TDbErrorKind::NotSupported},  // a feature the server was built without
    };
    for (const auto& [number, kind] : kNumbers)
        if (number == errorNumber) return kind;
    return TDbErrorKind::Other;
}

} // namespace kdn2

namespace kdn2::mysql {

namespace {

// The character-set number MySQL gives binary strings.
constexpr unsigned int kBinaryCharset = 63;

// Reads what a statement still has (rows and the status results of a CALL), so the connection is free again.
void Finish(MYSQL_STMT* stmt)
{
    mysql_stmt_free_result(stmt);
    while (mysql_stmt_next_result(stmt) == 0) mysql_stmt_free_result(stmt);
}

} // namespace

EDbError ServerError(const char* message, unsigned int errorNumber, const char* sqlState)
{
    EDbError error(kBackendName, message, static_cast<int>(errorNumber), sqlState);
    error.SetKind(MySqlErrorKind(errorNumber));
    return error;
}

void RaiseError(MySqlConnection& conn, MYSQL_STMT* stmt)
{
    if (stmt && mysql_stmt_errno(stmt) != 0)
        throw ServerError(mysql_stmt_error(stmt), mysql_stmt_errno(stmt), mysql_stmt_sqlstate(stmt));
    MYSQL* m = conn.Connected() ? conn.My() : nullptr;
    if (m && mysql_errno(m) != 0) throw ServerError(mysql_error(m), mysql_errno(m), mysql_sqlstate(m));
    throw EDbError(kBackendName, "The MySQL client library reported an error without a message.");
}

enum_field_types BindTypeOf(const TDbParam& p, const TVariant& value)
{
    if (std::holds_alternative<bool>(value)) return MYSQL_TYPE_TINY;
    if (std::holds_alternative<int64_t>(value)) return MYSQL_TYPE_LONGLONG;
    if (std::holds_alternative<double>(value)) return MYSQL_TYPE_DOUBLE;
    if (std::holds_alternative<std::string>(value))
        return IsBinaryBindType(p.DataType) ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
    if (std::holds_alternative<TBytes>(value)) return MYSQL_TYPE_BLOB;
    if (std::holds_alternative<TDecimalText>(value)) return MYSQL_TYPE_NEWDECIMAL;
    if (std::holds_alternative<TDateTimeValue>(value))
        return p.DataType == ftDate ? MYSQL_TYPE_DATE : p.DataType == ftTime ? MYSQL_TYPE_TIME : MYSQL_TYPE_DATETIME;
    return MYSQL_TYPE_NULL;
}

MYSQL_TIME MysqlTimeOf(const TDateTimeValue& dt, enum_field_types type)
{
    MYSQL_TIME t{};
    t.year = static_cast<unsigned>(dt.Year > 0 ? dt.Year : 0);
    t.month = static_cast<unsigned>(dt.Month);
    t.day = static_cast<unsigned>(dt.Day);
    t.hour = static_cast<unsigned>(dt.Hour);
    t.minute = static_cast<unsigned>(dt.Minute);
    t.second = static_cast<unsigned>(dt.Second);
    t.second_part = static_cast<unsigned long>(dt.Nanosecond / 1000);
    if (type == MYSQL_TYPE_DATE) {
        t.time_type = MYSQL_TIMESTAMP_DATE;
    } else if (type == MYSQL_TYPE_TIME) {
        t.time_type = MYSQL_TIMESTAMP_TIME;
        t.year = t.month = t.day = 0;
    } else {
        t.time_type = MYSQL_TIMESTAMP_DATETIME;
    }
    return t;
}

void BindParams(MySqlConnection& conn, MYSQL_STMT* stmt, const SentSql& sent, const TDbParams& params, int row,
                BoundParams& bound)
{
    const size_t count = sent.MarkerParams.size();
    bound.Slots.assign(count, BoundParams::Slot{});
    bound.Binds.assign(count, MYSQL_BIND{});
    for (size_t k = 0; k < count; ++k) {
        const TDbParam& p = params[sent.MarkerParams[k]];
        const TVariant& value = row < 0 ? p.Value : p.ArrayValues.at(static_cast<size_t>(row));
        BoundParams::Slot& s = bound.Slots[k];
        MYSQL_BIND& b = bound.Binds[k];
        b.buffer_type = BindTypeOf(p, value);
        if (auto* v = std::get_if<bool>(&value)) {
            s.Tiny = *v ? 1 : 0;
            b.buffer = &s.Tiny;
        } else if (auto* n = std::get_if<int64_t>(&value)) {
            s.Integer = *n;
            b.buffer = &s.Integer;
        } else if (auto* d = std::get_if<double>(&value)) {
            s.Float = *d;
            b.buffer = &s.Float;
        } else if (auto* str = std::get_if<std::string>(&value)) {
            s.Text = *str;
        } else if (auto* bytes = std::get_if<TBytes>(&value)) {
            s.Text.assign(bytes->begin(), bytes->end());
        } else if (auto* dec = std::get_if<TDecimalText>(&value)) {
            s.Text = dec->Text;
        } else if (auto* dt = std::get_if<TDateTimeValue>(&value)) {
            s.Time = MysqlTimeOf(*dt, b.buffer_type);
            b.buffer = &s.Time;
        }
        if (b.buffer_type == MYSQL_TYPE_STRING || b.buffer_type == MYSQL_TYPE_BLOB ||
            b.buffer_type == MYSQL_TYPE_NEWDECIMAL) {
            s.Length = static_cast<unsigned long>(s.Text.size());
            b.buffer = s.Text.data();
            b.buffer_length = s.Length;
            b.length = &s.Length;
        }
    }
    if (count > 0 && mysql_stmt_bind_param(stmt, bound.Binds.data()) != 0) RaiseError(conn, stmt);
}

namespace {

// Integer, floating-point, decimal and BIT columns; false for any other type.
bool NumberDefOf(const MYSQL_FIELD& f, TFieldDef& def, ValueRule& rule)
{
    const bool isUnsigned = (f.flags & UNSIGNED_FLAG) != 0;
    switch (f.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
        def.DataType = isUnsigned && f.type == MYSQL_TYPE_SHORT ? ftInteger : ftSmallint;
        rule = ValueRule::Integer;
        return true;
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
        def.DataType = isUnsigned && f.type == MYSQL_TYPE_LONG ? ftLargeint : ftInteger;
        rule = ValueRule::Integer;
        return true;
    case MYSQL_TYPE_LONGLONG:
        def.DataType = isUnsigned ? ftLargeUint : ftLargeint;
        rule = isUnsigned ? ValueRule::Unsigned : ValueRule::Integer;
        return true;
    case MYSQL_TYPE_YEAR:
        def.DataType = ftSmallint;
        rule = ValueRule::Year;
        return true;
    case MYSQL_TYPE_FLOAT:
        def.DataType = ftSingle;
        rule = ValueRule::Float;
        return true;
    case MYSQL_TYPE_DOUBLE:
        def.DataType = ftFloat;
        rule = ValueRule::Double;
        return true;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        def.DataType = ftFMTBcd;
        rule = ValueRule::Decimal;
        def.Scale = static_cast<int>(f.decimals);
        def.Precision = static_cast<int>(f.length) - (f.decimals > 0 ? 1 : 0) - (isUnsigned ? 0 : 1);
        def.Size = def.Scale;
        return true;
    case MYSQL_TYPE_BIT:
        // The bits as the unsigned number they spell: BIT(64) reaches beyond the signed range.
        def.DataType = ftLargeUint;
        rule = ValueRule::Bit;
        return true;
    default: return false;
    }
}

// Date and time columns; false for any other type.
bool DateTimeDefOf(const MYSQL_FIELD& f, TFieldDef& def, ValueRule& rule)
{
    switch (f.type) {
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
        def.DataType = ftDate;
        rule = ValueRule::Date;
        return true;
    case MYSQL_TYPE_TIME:
        def.DataType = ftTime;
        rule = ValueRule::Time;
        return true;
    case MYSQL_TYPE_DATETIME:
        def.DataType = ftDateTime;
        rule = ValueRule::DateTime;
        return true;
    case MYSQL_TYPE_TIMESTAMP:
        def.DataType = ftDateTime;
        rule = ValueRule::Instant;
        return true;
    default: return false;
    }
}

// Text, binary and spatial columns, and every type newer than these lists, as their text.
void StringDefOf(const MYSQL_FIELD& f, TFieldDef& def, ValueRule& rule)
{
    const bool binary = f.charsetnr == kBinaryCharset;
    // Characters of a text column: its byte length over utf8mb4's four bytes a character.
    const int chars = static_cast<int>(f.length / 4 > 0 ? f.length / 4 : f.length);
    rule = binary ? ValueRule::Bytes : ValueRule::Text;
    switch (f.type) {
    case MYSQL_TYPE_GEOMETRY:
        def.DataType = ftBlob;
        def.SubDataType = kSubTypeMySqlGeometry;
        rule = ValueRule::Bytes;
        break;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB: def.DataType = binary ? ftBlob : ftWideMemo; break;
    case MYSQL_TYPE_STRING:
        def.DataType = binary ? ftBytes : ftFixedWideChar;
        def.Size = binary ? static_cast<int>(f.length) : chars;
        break;
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
        def.DataType = binary ? ftVarBytes : ftWideString;
        def.Size = binary ? static_cast<int>(f.length) : chars;
        break;
    default:
        // JSON, ENUM, SET and anything newer: their text.
        def.DataType = ftWideMemo;
        rule = ValueRule::Text;
        break;
    }
}

} // namespace

TFieldDef FieldDefOf(const MYSQL_FIELD& f, ValueRule& rule)
{
    TFieldDef def;
    def.Required = (f.flags & NOT_NULL_FLAG) != 0 && (f.flags & AUTO_INCREMENT_FLAG) == 0;
    if (!NumberDefOf(f, def, rule) && !DateTimeDefOf(f, def, rule)) StringDefOf(f, def, rule);
    return def;
}

TVariant DecodeText(ValueRule rule, std::string_view s)
{
    switch (rule) {
    case ValueRule::Integer:
    case ValueRule::Year: {
        int64_t n = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
        if (ec == std::errc() && end == s.data() + s.size()) return n;
        return std::string(s);
    }
    case ValueRule::Unsigned: {
        int64_t n = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
        if (ec == std::errc() && end == s.data() + s.size()) return n;
        // Above the signed range: the exact digits.
        return TDecimalText{std::string(s)};
    }
    case ValueRule::Float:
    case ValueRule::Double: {
        double d = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
        if (ec == std::errc() && end == s.data() + s.size()) return d;
        return std::string(s);
    }
    case ValueRule::Decimal: return TDecimalText{std::string(s)};
    case ValueRule::Bytes: return TBytes(s.begin(), s.end());
    case ValueRule::Bit: {
        // Bits arrive as big-endian bytes; above the signed range the value is its exact digits.
        uint64_t n = 0;
        for (unsigned char c : s) n = (n << 8) | c;
        if (n > static_cast<uint64_t>(INT64_MAX)) return TDecimalText{std::to_string(n)};
        return static_cast<int64_t>(n);
    }
    case ValueRule::Date:
        if (auto v = ParseIsoDateTime(s, TIsoDateKind::Date)) return *v;
        return std::string(s);
    case ValueRule::Time:
        if (auto v = ParseIsoDateTime(s, TIsoDateKind::Time)) return *v;
        return std::string(s);
    case ValueRule::DateTime:
    case ValueRule::Instant:
        if (auto v = ParseIsoDateTime(s, TIsoDateKind::DateTime)) return *v;
        return std::string(s);
    case ValueRule::Text: break;
    }
    return std::string(s);
}

MYSQL_STMT* MySqlQuery::Prepared()
{
    if (!m_Stmt) {
        m_Sent = RewriteParamMarkers(Sql(), Markers(), Params(), TDbMarkerStyle::Question);
        m_Stmt = m_Conn.Prepare(m_Sent);
    } else {
        m_Conn.FreeForCommand();
    }
    return m_Stmt.get();
}

namespace {

// MariaDB and MySQL refuse some statements in the prepared-statement protocol (PREPARE, EXECUTE and DEALLOCATE
// PREPARE among them); such a statement without parameters can still run as plain text.
bool RunsOnlyAsText(const EDbError& e, const TDbSentSql& sent)
{
    constexpr int kUnsupportedPs = 1295;
    return e.NativeCode() == kUnsupportedPs && sent.MarkerParams.empty();
}

} // namespace

bool MySqlQuery::RunsAsText()
{
    if (m_Stmt) return false;
    m_Sent = RewriteParamMarkers(Sql(), Markers(), Params(), TDbMarkerStyle::Question);
    if (!m_Sent.MarkerParams.empty()) return false;
    for (int i = 0; i < Params().Count(); ++i)
        if (Params()[i].IsOutput()) return false;
    return true;
}

int64_t MySqlQuery::DoExecute()
{
    // A statement without parameters goes as its text, in one round trip instead of a prepare and an execute.
    if (RunsAsText()) return m_Conn.RunText(m_Sent.Text, false);
    MYSQL_STMT* stmt = nullptr;
    try {
        stmt = Prepared();
    } catch (const EDbError& e) {
        if (!RunsOnlyAsText(e, m_Sent)) throw;
        return m_Conn.ExecDirect(m_Sent.Text);
    }
    BoundParams bound;
    BindParams(m_Conn, stmt, m_Sent, Params(), -1, bound);
    if (mysql_stmt_execute(stmt) != 0) RaiseError(m_Conn, stmt);
    int64_t affected = static_cast<int64_t>(mysql_stmt_affected_rows(stmt));
    if (mysql_stmt_field_count(stmt) > 0) {
        // A statement that returns a row hands its columns to output parameters of that name: the row is read
        // through a set, which also drains the result.
        StmtHandle taken = std::move(m_Stmt);
        MySqlDataSet set(m_Conn, std::move(taken), 0, 0);
        if (!set.Eof()) {
            for (int i = 0; i < Params().Count(); ++i) {
                TDbParam& p = Params()[i];
                if (!p.IsOutput()) continue;
                if (TField* f = set.FindField(p.Name)) p.Value = f->Value();
            }
        }
        affected = 0;
        return affected;
    }
    Finish(stmt);
    return affected < 0 ? 0 : affected;
}

void MySqlQuery::CheckArrayRows(int rowCount)
{
    for (int i : m_Sent.MarkerParams) {
        if (static_cast<int>(Params()[i].ArrayValues.size()) < rowCount)
            throw EDbError(kBackendName, fmt::format("Parameter '{}' has {} array values for {} rows.",
                                                     Params()[i].Name, Params()[i].ArrayValues.size(), rowCount));
    }
}

int64_t MySqlQuery::DoExecuteArray(int rowCount)
{
    if (rowCount <= 0) return 0;
    Prepared();
    CheckArrayRows(rowCount);
    // The server parses and plans a statement once for a whole bulk execution. A failure undoes it, and the rows
    // go again one by one, which names the failing row with the server's message for that row alone.
    if (rowCount > 1 && !ArrayLoading() && LoadsArrays()) {
        try {
            AppendArray(rowCount);
            return EndArray();
        } catch (const EDbError& e) {
            // Undone: the rows below find the failing one; the time-out ends the work.
            if (IsWaitTimeOut(e)) throw;
        }
    }
    // All rows are one unit of work: a transaction of their own, or a savepoint inside the caller's.
    TDbWorkGuard work(m_Conn, "START TRANSACTION");
    int64_t total = 0;
    {
        MYSQL_STMT* stmt = Prepared();
        BoundParams bound;
        for (int row = 0; row < rowCount; ++row) {
            BindParams(m_Conn, stmt, m_Sent, Params(), row, bound);
            if (mysql_stmt_execute(stmt) != 0) {
                try {
                    RaiseError(m_Conn, stmt);
                } catch (const EDbError& e) {
                    throw ArrayRowError(e, row);
                }
            }
            const auto n = static_cast<int64_t>(mysql_stmt_affected_rows(stmt));
            if (n > 0) total += n;
            Finish(stmt);
        }
    }
    work.Commit();
    return total;
}

MySqlQuery::~MySqlQuery() { Release(); }

void MySqlQuery::ReleaseStatement() { BreakLoad(); }

bool MySqlQuery::LoadsArrays()
{
    if (!m_Conn.Connected() || !m_Conn.BulkExecution()) return false;
    // Only statements with parameters: the rows are what the arrays carry.
    Prepared();
    return !m_Sent.MarkerParams.empty();
}

bool MySqlQuery::DoAppendArray(int rowCount)
{
    if (m_LoadFailure) return true; // EndArray reports it
    if (!m_Load) {
        const bool loads = LoadsArrays();
        if (rowCount <= 0 || !loads) return loads && rowCount <= 0;
        CheckArrayRows(rowCount);
        m_Load = std::make_unique<Load>(m_Conn);
        m_Conn.m_Loading = this;
    } else {
        CheckArrayRows(rowCount);
    }
    // Rows are held until one execution carries enough of them that its round trip and the server's start of it
    // cost little, yet its packet stays far below the server's limit.
    constexpr int kRowsPerExecution = 20000;
    constexpr int64_t kBytesPerExecution = 4 << 20;
    for (int row = 0; row < rowCount && m_Load; ++row) {
        if (!m_Load->Held.Add(m_Sent, Params(), row)) {
            SendLoadRows();
            if (m_Load) m_Load->Held.Add(m_Sent, Params(), row);
        }
        if (m_Load && (m_Load->Held.Rows() >= kRowsPerExecution || m_Load->Held.Bytes() >= kBytesPerExecution))
            SendLoadRows();
    }
    return true;
}

void MySqlQuery::SendLoadRows()
{
    AwaitLoadRows();
    if (!m_Load || m_Load->Held.Rows() == 0) return;
    Load& load = *m_Load;
    load.Bytes += load.Held.Bytes();
    std::swap(load.Held, load.Sent);
    MYSQL_STMT* stmt = m_Stmt.get();
    // The wait for it is the caller's, in AwaitLoadRows: the connection's watch is armed by one thread only.
    load.Runner = platform::StartThread("to send the rows", [&load, stmt] {
        try {
            int64_t affected = 0;
            load.SentOk = load.Sent.Execute(stmt, affected);
            load.SentAffected = affected;
        } catch (...) {
            load.SentOk = false;
            load.SentFailure = std::current_exception();
        }
    });
}

void MySqlQuery::AwaitLoadRows()
{
    if (!m_Load || !m_Load->Runner.joinable()) return;
    Load& load = *m_Load;
    load.Runner.join();
    load.TimedOut = WatchOf(m_Conn).TimedOut();
    if (load.SentOk) {
        load.Total += load.SentAffected;
        return;
    }
    m_LoadFailure = load.SentFailure;
    if (!m_LoadFailure) {
        try {
            RaiseError(m_Conn, m_Stmt.get());
        } catch (const EDbError& e) {
            m_LoadFailure =
                load.TimedOut ? std::make_exception_ptr(WatchOf(m_Conn).TimedOutError(e)) : std::current_exception();
        }
    }
    // The whole load is undone; its remaining rows are dropped as they come.
    std::unique_ptr<Load> failed = std::move(m_Load);
    m_Conn.m_Loading = nullptr;
    failed->Work.RollbackQuietly();
}

int64_t MySqlQuery::DoEndArray()
{
    SendLoadRows();
    AwaitLoadRows();
    if (m_LoadFailure) {
        const std::exception_ptr failure = m_LoadFailure;
        m_LoadFailure = nullptr;
        std::rethrow_exception(failure);
    }
    if (!m_Load) return 0;
    std::unique_ptr<Load> load = std::move(m_Load);
    m_Conn.m_Loading = nullptr;
    load->Work.Commit();
    return load->Total;
}

int64_t MySqlQuery::ArrayLoadBytes() const
{
    // A load that failed counts as full, so that its caller ends it at once instead of reading rows to drop.
    if (m_LoadFailure) return INT64_MAX;
    return m_Load ? m_Load->Bytes + m_Load->Held.Bytes() : 0;
}

void MySqlQuery::BreakLoad() noexcept
{
    if (!m_Load) return;
    if (m_Load->Runner.joinable()) m_Load->Runner.join();
    std::unique_ptr<Load> load = std::move(m_Load);
    if (m_Conn.m_Loading == this) m_Conn.m_Loading = nullptr;
    m_LoadFailure = std::make_exception_ptr(
        EDbError(kBackendName, "The bulk load was broken off by another command; its rows are undone."));
    if (m_Conn.Connected()) load->Work.RollbackQuietly();
}

std::unique_ptr<TDbDataSet> MySqlQuery::DoOpen()
{
    if (m_Conn.QueriesAsText() && RunsAsText()) return OpenAsText();
    MYSQL_STMT* stmt = nullptr;
    try {
        stmt = Prepared();
    } catch (const EDbError& e) {
        if (!RunsOnlyAsText(e, m_Sent)) throw;
        return OpenAsText();
    }
    BoundParams bound;
    BindParams(m_Conn, stmt, m_Sent, Params(), -1, bound);
    if (mysql_stmt_execute(stmt) != 0) RaiseError(m_Conn, stmt);
    if (mysql_stmt_field_count(stmt) == 0) {
        const auto n = static_cast<int64_t>(mysql_stmt_affected_rows(stmt));
        Finish(stmt);
        return std::make_unique<MySqlDataSet>(m_Conn, n < 0 ? 0 : n);
    }
    // The set takes the statement over (the time-out covers its first row too); the query prepares a new one when
    // it runs again.
    return std::make_unique<MySqlDataSet>(m_Conn, std::move(m_Stmt), FetchRowsSetting(), MaxRecordsSetting());
}

std::unique_ptr<TDbDataSet> MySqlQuery::OpenAsText()
{
    m_Conn.FreeForCommand();
    MYSQL* m = m_Conn.My();
    ResultHandle result;
    int64_t affected = 0;
    if (mysql_real_query(m, m_Sent.Text.c_str(), m_Sent.Text.size()) != 0) RaiseError(m_Conn);
    // EXECUTE of a prepared SELECT gives rows; they are read whole, as the protocol leaves no other way to free the
    // connection for the status results behind them.
    result.reset(mysql_store_result(m));
    if (!result && mysql_field_count(m) != 0) RaiseError(m_Conn);
    if (!result) affected = static_cast<int64_t>(mysql_affected_rows(m));
    while (mysql_more_results(m)) {
        if (mysql_next_result(m) > 0) RaiseError(m_Conn);
        ResultHandle more(mysql_store_result(m));
    }
    if (!result) return std::make_unique<MySqlDataSet>(m_Conn, affected < 0 ? 0 : affected);
    return std::make_unique<MySqlDataSet>(m_Conn, std::move(result));
}

namespace {

// The columns of a statement just executed. The server prepares a statement again when its table changed since the
// prepare (a column moved) and sends the new description with the rows; the library takes the types from it and
// keeps the names of the first preparation, which would head one order's values with the other's names. The
// connection holds the description sent until its next command, and none when the server sent none (the statement's
// own, unchanged).
const MYSQL_FIELD* ExecutedFields(MYSQL_STMT* stmt, MYSQL_RES* meta)
{
    const MYSQL* my = stmt->mysql;
    if (my && my->fields && my->field_count == mysql_num_fields(meta)) return my->fields;
    return mysql_fetch_fields(meta);
}

} // namespace

MySqlDataSet::MySqlDataSet(MySqlConnection& conn, ResultHandle result)
    : TDbDataSet(conn), m_Conn(conn), m_Result(std::move(result))
{
    m_Conn.m_Sets.push_back(this);
    try {
        Describe(m_Result.get());
        Opened(FetchRow());
    } catch (...) {
        std::erase(m_Conn.m_Sets, this);
        throw;
    }
}

MySqlDataSet::MySqlDataSet(MySqlConnection& conn, int64_t rowsAffected) : TDbDataSet(conn), m_Conn(conn)
{
    m_Conn.m_Sets.push_back(this);
    SetRowsAffected(rowsAffected);
    Opened(false);
}

MySqlDataSet::MySqlDataSet(MySqlConnection& conn, StmtHandle stmt, int fetchRows, int maxRecords)
    : TDbDataSet(conn), m_Conn(conn), m_Stmt(std::move(stmt))
{
    m_Conn.m_Sets.push_back(this);
    SetFetchRows(fetchRows);
    SetMaxRecords(maxRecords);
    m_bStreaming = true;
    m_Conn.m_Streaming = this;
    try {
        ResultHandle meta(mysql_stmt_result_metadata(m_Stmt.get()));
        if (!meta) RaiseError(m_Conn, m_Stmt.get());
        Describe(ExecutedFields(m_Stmt.get(), meta.get()), mysql_num_fields(meta.get()));
        const bool hasRow = FetchRow();
        Opened(hasRow);
    } catch (...) {
        CloseCursor();
        std::erase(m_Conn.m_Sets, this);
        throw;
    }
}

MySqlDataSet::~MySqlDataSet()
{
    // A lost connection has nothing left to read.
    Release();
    if (!m_bAbandoned) std::erase(m_Conn.m_Sets, this);
}

void MySqlDataSet::Abandon()
{
    m_Stmt.reset();
    m_bStreaming = false;
    m_bAbandoned = true;
}

void MySqlDataSet::Describe(MYSQL_RES* meta) { Describe(mysql_fetch_fields(meta), mysql_num_fields(meta)); }

void MySqlDataSet::Describe(const MYSQL_FIELD* fields, unsigned int count)
{
    m_Columns.resize(count);
    m_Binds.assign(count, MYSQL_BIND{});
    m_RowTexts.assign(count, std::string_view());
    std::string table, database;
    bool oneTable = true;
    std::vector<std::string> columns;
    for (unsigned int i = 0; i < count; ++i) {
        const MYSQL_FIELD& f = fields[i];
        ValueRule rule;
        TFieldDef def = FieldDefOf(f, rule);
        def.FieldName = std::string(f.name, f.name_length);
        def.NativeTypeName = std::to_string(static_cast<int>(f.type));
        Column& c = m_Columns[i];
        MYSQL_BIND& b = m_Binds[i];
        b.is_null = &c.IsNull;
        b.error = &c.Error;
        b.length = &c.Length;
        b.is_unsigned = rule == ValueRule::Unsigned;
        switch (rule) {
        case ValueRule::Integer:
        case ValueRule::Unsigned:
        case ValueRule::Year:
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &c.Integer;
            break;
        case ValueRule::Float:
        case ValueRule::Double:
            // Floats are widened by the library itself, exactly.
            b.buffer_type = MYSQL_TYPE_DOUBLE;
            b.buffer = &c.Float;
            break;
        case ValueRule::Date:
        case ValueRule::Time:
        case ValueRule::DateTime:
            // As the library's own time record: written out as text by it (sprintf) only to be read back here, a
            // date took a tenth of an export's time.
            b.buffer_type = rule == ValueRule::Date   ? MYSQL_TYPE_DATE
                            : rule == ValueRule::Time ? MYSQL_TYPE_TIME
                                                      : MYSQL_TYPE_DATETIME;
            b.buffer = &c.Time;
            b.buffer_length = sizeof c.Time;
            break;
        default:
            // Everything else arrives as text or as the raw bytes.
            c.Text.resize(64);
            b.buffer_type = rule == ValueRule::Bytes || rule == ValueRule::Bit ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
            b.buffer = c.Text.data();
            b.buffer_length = static_cast<unsigned long>(c.Text.size());
            break;
        }
        m_Rules.push_back(rule);
        if (f.org_table_length > 0 && f.org_name_length > 0) {
            const std::string t(f.org_table, f.org_table_length), d(f.db, f.db_length);
            if (table.empty()) {
                table = t;
                database = d;
            } else if (table != t || database != d) {
                oneTable = false;
            }
            columns.emplace_back(f.org_name, f.org_name_length);
        } else {
            def.ReadOnly = true;
            columns.emplace_back();
        }
        AddField(std::move(def));
    }
    if (m_Stmt && count > 0 && mysql_stmt_bind_result(m_Stmt.get(), m_Binds.data()) != 0)
        RaiseError(m_Conn, m_Stmt.get());
    if (oneTable && !table.empty()) {
        std::string quoted = m_Conn.QuoteName(table);
        if (!database.empty()) quoted = m_Conn.QuoteName(database) + "." + quoted;
        SetUpdatingTable(std::move(quoted), std::move(columns));
    }
}

bool MySqlDataSet::FetchRow()
{
    if (m_Result) {
        // A plain-text row: every value arrives as its text.
        const MYSQL_ROW row = mysql_fetch_row(m_Result.get());
        if (!row) {
            m_Result.reset();
            return false;
        }
        const unsigned long* lengths = mysql_fetch_lengths(m_Result.get());
        for (int i = 0; i < FieldCount(); ++i) {
            const auto k = static_cast<size_t>(i);
            if (!row[k])
                Fields(i).SetValue(TNull{});
            else
                Fields(i).SetValue(Decoded(m_Rules[k], std::string_view(row[k], lengths[k])));
        }
        return true;
    }
    if (!m_Stmt || m_bNextResult) return false;
    const int rc = mysql_stmt_fetch(m_Stmt.get());
    // The statement stays open for the result sets a CALL may still return.
    if (rc == MYSQL_NO_DATA) return false;
    if (rc == 1) {
        try {
            RaiseError(m_Conn, m_Stmt.get());
        } catch (...) {
            CloseCursor();
            throw;
        }
    }
    // MYSQL_DATA_TRUNCATED: the text columns that did not fit are read again below, whole.
    LoadRow();
    return true;
}

namespace {

// The value of a date, time or date and time as its text would read (ParseIsoDateTime); none for what the text
// keeps as written: a zero date, a negative time or one beyond a day.
std::optional<TDateTimeValue> DayOrTimeOf(const MYSQL_TIME& t, ValueRule rule)
{
    TDateTimeValue v;
    if (rule != ValueRule::Time) {
        if (t.month == 0 || t.day == 0) return std::nullopt;
        v.Year = static_cast<int>(t.year);
        v.Month = static_cast<int>(t.month);
        v.Day = static_cast<int>(t.day);
        if (rule == ValueRule::Date) return v;
    } else if (t.neg || t.day != 0 || t.hour > 24) {
        return std::nullopt;
    }
    v.Hour = static_cast<int>(t.hour);
    v.Minute = static_cast<int>(t.minute);
    v.Second = static_cast<int>(t.second);
    v.Nanosecond = static_cast<int>(t.second_part) * 1000;
    return v;
}

} // namespace

std::string MySqlDataSet::FetchColumnText(int i)
{
    char buffer[64];
    MYSQL_BIND text{};
    text.buffer_type = MYSQL_TYPE_STRING;
    text.buffer = buffer;
    text.buffer_length = sizeof buffer;
    unsigned long length = 0;
    text.length = &length;
    if (mysql_stmt_fetch_column(m_Stmt.get(), &text, static_cast<unsigned int>(i), 0) != 0)
        RaiseError(m_Conn, m_Stmt.get());
    return std::string(buffer, std::min<size_t>(length, sizeof buffer));
}

TVariant MySqlDataSet::Decoded(ValueRule rule, std::string_view text) const
{
    // The server writes a TIMESTAMP at the session's zone, which names no offset in the value: the instant is told
    // apart from the same wall clock at another offset only by the offset it is given here.
    if (rule == ValueRule::Instant) return SessionInstant(DecodeText(rule, text), m_Conn.SessionZone());
    return DecodeText(rule, text);
}

void MySqlDataSet::LoadRow()
{
    bool grow = false;
    const bool taking = !m_TakenAsText.empty();
    for (int i = 0; i < FieldCount(); ++i) {
        const size_t k = static_cast<size_t>(i);
        Column& c = m_Columns[k];
        TField& field = Fields(i);
        const bool taken = taking && m_TakenAsText[k];
        if (c.IsNull) {
            m_RowTexts[k] = std::string_view();
            if (!taken) field.SetValue(TNull{});
            continue;
        }
        const ValueRule rule = m_Rules[k];
        switch (rule) {
        case ValueRule::Integer:
        case ValueRule::Year: field.SetValue(c.Integer); break;
        case ValueRule::Unsigned:
            if (c.Integer >= 0)
                field.SetValue(c.Integer);
            else
                field.SetValue(TDecimalText{std::to_string(static_cast<uint64_t>(c.Integer))});
            break;
        case ValueRule::Float:
        case ValueRule::Double: field.SetValue(c.Float); break;
        case ValueRule::Date:
        case ValueRule::Time:
        case ValueRule::DateTime:
            if (const std::optional<TDateTimeValue> v = DayOrTimeOf(c.Time, rule))
                field.SetValue(*v);
            else
                field.SetValue(DecodeText(rule, FetchColumnText(i)));
            break;
        default: {
            MYSQL_BIND& b = m_Binds[k];
            std::string_view text(c.Text.data(), std::min<size_t>(c.Length, c.Text.size()));
            if (c.Length > b.buffer_length) {
                // Longer than the buffer: fetched again in full, and the buffer grows for the rows to come.
                c.Whole.resize(c.Length);
                MYSQL_BIND again{};
                again.buffer_type = b.buffer_type;
                again.buffer = c.Whole.data();
                again.buffer_length = c.Length;
                unsigned long length = 0;
                again.length = &length;
                if (mysql_stmt_fetch_column(m_Stmt.get(), &again, static_cast<unsigned int>(i), 0) != 0)
                    RaiseError(m_Conn, m_Stmt.get());
                text = std::string_view(c.Whole.data(), std::min<size_t>(length, c.Whole.size()));
            }
            m_RowTexts[k] = text;
            if (!taken) field.SetValue(Decoded(rule, text));
            if (c.Length > b.buffer_length && c.Length <= 65536) grow = true;
            break;
        }
        }
    }
    if (!grow) return;
    // Buffers grow to the longest value seen (up to a limit), bound anew once the row has been read whole.
    for (size_t k = 0; k < m_Columns.size(); ++k) {
        Column& c = m_Columns[k];
        MYSQL_BIND& b = m_Binds[k];
        if (b.buffer != c.Text.data() || c.IsNull || c.Length <= b.buffer_length || c.Length > 65536) continue;
        c.Text.resize(c.Length);
        b.buffer = c.Text.data();
        b.buffer_length = static_cast<unsigned long>(c.Text.size());
    }
    if (mysql_stmt_bind_result(m_Stmt.get(), m_Binds.data()) != 0) RaiseError(m_Conn, m_Stmt.get());
}

TColumnText MySqlDataSet::ColumnTextKind(int i) const
{
    if (!m_Stmt || i < 0 || i >= FieldCount()) return TColumnText::None;
    // The rules whose value is the fetched text as it is (Decoded).
    switch (m_Rules[static_cast<size_t>(i)]) {
    case ValueRule::Text: return TColumnText::String;
    case ValueRule::Decimal: return TColumnText::Decimal;
    default: return TColumnText::None;
    }
}

void MySqlDataSet::TakeColumnsAsText(std::vector<bool> taken) { m_TakenAsText = TakenWithText(std::move(taken)); }

void MySqlDataSet::Detach()
{
    if (m_bAbandoned) return;
    if (m_bStreaming && m_Stmt) {
        // The rows left move into client memory; fetching goes on from there.
        if (mysql_stmt_store_result(m_Stmt.get()) != 0) RaiseError(m_Conn, m_Stmt.get());
    }
    m_bStreaming = false;
    if (m_Conn.m_Streaming == this) m_Conn.m_Streaming = nullptr;
}

void MySqlDataSet::RowsEnded()
{
    if (m_bAbandoned || !m_Stmt || !m_Conn.Connected()) {
        CloseCursor();
        return;
    }
    try {
        // The rest of this set (past a row limit) is dropped; the status results of a CALL have no columns.
        mysql_stmt_free_result(m_Stmt.get());
        int rc = 0;
        while ((rc = mysql_stmt_next_result(m_Stmt.get())) == 0) {
            if (mysql_stmt_field_count(m_Stmt.get()) > 0) {
                m_bNextResult = true;
                return;
            }
            mysql_stmt_free_result(m_Stmt.get());
        }
        // A statement of the procedure that failed after a set was returned fails the call.
        if (rc > 0) RaiseError(m_Conn, m_Stmt.get());
    } catch (...) {
        CloseCursor();
        throw;
    }
    CloseCursor();
}

std::optional<bool> MySqlDataSet::OpenNextResult()
{
    if (!m_bNextResult || !m_Stmt) {
        CloseCursor();
        return std::nullopt;
    }
    m_bNextResult = false;
    try {
        m_Columns.clear();
        m_Binds.clear();
        m_Rules.clear();
        m_TakenAsText.clear();
        ResultHandle meta(mysql_stmt_result_metadata(m_Stmt.get()));
        if (!meta) RaiseError(m_Conn, m_Stmt.get());
        Describe(meta.get());
        return FetchRow();
    } catch (...) {
        CloseCursor();
        throw;
    }
}

void MySqlDataSet::CloseCursor()
{
    m_bNextResult = false;
    if (m_bAbandoned) return;
    if (m_Conn.m_Streaming == this) m_Conn.m_Streaming = nullptr;
    m_bStreaming = false;
    m_Result.reset();
    if (!m_Stmt) return;
    if (m_Conn.Connected()) Finish(m_Stmt.get());
    m_Stmt.reset();
}

} // namespace kdn2::mysql
