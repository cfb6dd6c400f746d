// ODBC statements: prepared statements with "?" markers, parameters bound column-wise (arrays where the driver
// takes them, else one execution per row, and a failing array re-run row by row), and forward-only result sets
// read with SQLGetData, exact numerics as text.
#include "dbaccess/odbc/common.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <fmt/format.h>

#include "base/uTextUtils.h"
#include "dbaccess/uDbValueText.h"
#include "dbaccess/uStatementWatchdog.h"
#include "sqltext/uSqlSupport.h"

namespace kdn2::odbc {

namespace {

// How a parameter's values travel.
enum class BindKind { Null, Integer, Boolean, Double, Decimal, Text, Bytes, Date, Time, DateTime };

BindKind NaturalKind(const TVariant& v, TFieldType type)
{
    if (std::holds_alternative<bool>(v)) return BindKind::Boolean;
    if (std::holds_alternative<int64_t>(v)) return BindKind::Integer;
    if (std::holds_alternative<double>(v)) return BindKind::Double;
    if (std::holds_alternative<TDecimalText>(v)) return BindKind::Decimal;
    if (std::holds_alternative<TBytes>(v)) return BindKind::Bytes;
    if (std::holds_alternative<std::string>(v)) return IsBinaryBindType(type) ? BindKind::Bytes : BindKind::Text;
    if (std::holds_alternative<TDateTimeValue>(v)) {
        if (type == ftDate) return BindKind::Date;
        if (type == ftTime) return BindKind::Time;
        return BindKind::DateTime;
    }
    return BindKind::Null;
}

// The SQL type a text value is sent as: the parameter's own type, so the driver converts the text to it.
SQLSMALLINT SqlTypeOfFieldType(TFieldType t)
{
    switch (t) {
    case ftSmallint:
    case ftShortint:
    case ftByte:
    case ftWord:
    case ftInteger:
    case ftLargeint:
    case ftAutoInc:
    case ftLongWord:
    case ftLargeUint: return SQL_BIGINT;
    case ftFloat:
    case ftSingle:
    case ftExtended:
    case ftCurrency: return SQL_DOUBLE;
    case ftBCD:
    case ftFMTBcd: return SQL_NUMERIC;
    case ftBoolean: return SQL_BIT;
    case ftDate: return SQL_TYPE_DATE;
    case ftTime: return SQL_TYPE_TIME;
    case ftDateTime:
    case ftTimeStamp:
    case ftOraTimeStamp:
    case ftTimeStampOffset: return SQL_TYPE_TIMESTAMP;
    default: return SQL_WVARCHAR;
    }
}

// Years before 1 counted back from 1, the era after the whole value: "0044-03-15 BC".
std::string DateText(const TDateTimeValue& v)
{
    return fmt::format("{:04}-{:02}-{:02}", v.Year > 0 ? v.Year : 1 - v.Year, v.Month, v.Day);
}

std::string Era(const TDateTimeValue& v) { return v.Year > 0 ? std::string() : " BC"; }

// The offset a time of PostgreSQL's time with time zone carries.
std::string TimeText(const TDateTimeValue& v)
{
    std::string s = fmt::format("{:02}:{:02}:{:02}", v.Hour, v.Minute, v.Second);
    // Milliseconds alone as three digits: a database that keeps the text (SQLite) keeps the value as written.
    if (v.Nanosecond % 1000000 == 0 && v.Nanosecond != 0)
        s += fmt::format(".{:03}", v.Nanosecond / 1000000);
    else if (v.Nanosecond != 0)
        s += fmt::format(".{:06}", v.Nanosecond / 1000);
    if (v.HasZone) {
        const int m = v.ZoneMinutes < 0 ? -v.ZoneMinutes : v.ZoneMinutes;
        s += fmt::format("{}{:02}:{:02}", v.ZoneMinutes < 0 ? '-' : '+', m / 60, m % 60);
    }
    return s;
}

// A value as the text a driver converts to the parameter's SQL type.
std::string ValueText(const TVariant& v, TFieldType type)
{
    struct Visitor {
        TFieldType Type;
        std::string operator()(const TNull&) const { return {}; }
        std::string operator()(bool b) const { return b ? "1" : "0"; }
        std::string operator()(int64_t n) const { return std::to_string(n); }
        std::string operator()(double d) const { return fmt::format("{}", d); }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(const TBytes& b) const { return std::string(b.begin(), b.end()); }
        std::string operator()(const TDateTimeValue& v) const
        {
            if (Type == ftDate) return DateText(v) + Era(v);
            if (Type == ftTime) return TimeText(v);
            return DateText(v) + " " + TimeText(v) + Era(v);
        }
        std::string operator()(const TDecimalText& d) const { return d.Text; }
    };
    return std::visit(Visitor{type}, v);
}

const TVariant& RowValue(const TDbParam& p, int row)
{
    if (row < 0) return p.Value;
    if (static_cast<size_t>(row) >= p.ArrayValues.size())
        throw EDbError(kBackendName, fmt::format("Parameter '{}' has {} array values; row {} was asked for.", p.Name,
                                                 p.ArrayValues.size(), row + 1));
    return p.ArrayValues[static_cast<size_t>(row)];
}

SQLSMALLINT IoTypeOf(TParamDirection d)
{
    switch (d) {
    case pdOutput:
    case pdReturnValue: return SQL_PARAM_OUTPUT;
    case pdInputOutput: return SQL_PARAM_INPUT_OUTPUT;
    default: return SQL_PARAM_INPUT;
    }
}

// Room an output parameter gets for the value the call returns.
constexpr size_t kOutputChars = 8000;

// The value of row r of the rows an execution binds from firstRow (-1: the single value).
const TVariant& BoundValue(const TDbParam& p, int firstRow, int r)
{
    return RowValue(p, firstRow < 0 ? -1 : firstRow + r);
}

// One kind for the whole column of values: the kind they share, else text (bytes where any is bytes); Null when
// every value is NULL.
BindKind SharedKind(const TDbParam& p, int firstRow, int count)
{
    BindKind kind = BindKind::Null;
    for (int r = 0; r < count; ++r) {
        const BindKind k = NaturalKind(BoundValue(p, firstRow, r), p.DataType);
        if (k == BindKind::Null) continue;
        if (kind == BindKind::Null)
            kind = k;
        else if (kind != k)
            kind = kind == BindKind::Bytes || k == BindKind::Bytes ? BindKind::Bytes : BindKind::Text;
    }
    return kind;
}

// Room for count values of slot.Width bytes each, NULL until a value is put.
void MakeRoom(BoundParams::Slot& slot, int count)
{
    slot.Data.assign(static_cast<size_t>(slot.Width) * static_cast<size_t>(count), 0);
    slot.Indicators.assign(static_cast<size_t>(count), SQL_NULL_DATA);
}

// Puts length bytes at row r's place, with indicator as its length.
void PutValue(BoundParams::Slot& slot, int r, const void* bytes, size_t length, SQLLEN indicator)
{
    std::memcpy(slot.Data.data() + static_cast<size_t>(slot.Width) * static_cast<size_t>(r), bytes, length);
    slot.Indicators[static_cast<size_t>(r)] = indicator;
}

// Integers, Booleans and doubles, each in its own C type.
void FillFixed(BoundParams::Slot& slot, const TDbParam& p, BindKind kind, int firstRow, int count)
{
    switch (kind) {
    case BindKind::Integer:
        slot.CType = SQL_C_SBIGINT;
        slot.SqlType = SQL_BIGINT;
        slot.Width = sizeof(int64_t);
        break;
    case BindKind::Boolean:
        slot.CType = SQL_C_BIT;
        slot.SqlType = SQL_BIT;
        slot.Width = 1;
        break;
    default:
        slot.CType = SQL_C_DOUBLE;
        slot.SqlType = SQL_DOUBLE;
        slot.Width = sizeof(double);
        break;
    }
    MakeRoom(slot, count);
    for (int r = 0; r < count; ++r) {
        const TVariant& v = BoundValue(p, firstRow, r);
        if (VarIsNull(v)) continue;
        if (kind == BindKind::Integer) {
            const int64_t n = std::get<int64_t>(v);
            PutValue(slot, r, &n, sizeof n, slot.Width);
        } else if (kind == BindKind::Double) {
            const double d = std::get<double>(v);
            PutValue(slot, r, &d, sizeof d, slot.Width);
        } else {
            const char bit = std::get<bool>(v) ? 1 : 0;
            PutValue(slot, r, &bit, 1, slot.Width);
        }
    }
}

// Every row's text, empty for NULL.
std::vector<std::string> RowTexts(const TDbParam& p, int firstRow, int count)
{
    std::vector<std::string> texts(static_cast<size_t>(count));
    for (int r = 0; r < count; ++r) {
        const TVariant& v = BoundValue(p, firstRow, r);
        if (VarIsNull(v)) continue;
        texts[static_cast<size_t>(r)] = ValueText(v, p.DataType);
    }
    return texts;
}

// Input text, as UTF-16 sent as the parameter's own SQL type, which the driver converts it to.
void FillWideText(BoundParams::Slot& slot, const TDbParam& p, const std::vector<std::string>& texts, int firstRow,
                  int count, bool datesAsText)
{
    size_t widest = 0;
    std::vector<std::u16string> wides(static_cast<size_t>(count));
    for (int r = 0; r < count; ++r) {
        wides[static_cast<size_t>(r)] = ToUtf16(texts[static_cast<size_t>(r)]);
        widest = std::max(widest, wides[static_cast<size_t>(r)].size());
    }
    slot.CType = SQL_C_WCHAR;
    slot.SqlType = SqlTypeOfFieldType(p.DataType);
    if (datesAsText && (slot.SqlType == SQL_TYPE_DATE || slot.SqlType == SQL_TYPE_TIMESTAMP))
        slot.SqlType = SQL_WVARCHAR;
    if (slot.SqlType == SQL_WVARCHAR && widest > 4000) slot.SqlType = SQL_WLONGVARCHAR;
    slot.ColumnSize = std::max<size_t>(widest, 1);
    if (slot.SqlType == SQL_NUMERIC) {
        slot.ColumnSize = 38;
        slot.Digits = 10;
    }
    slot.Width = static_cast<SQLLEN>((widest + 1) * sizeof(char16_t));
    MakeRoom(slot, count);
    for (int r = 0; r < count; ++r) {
        if (VarIsNull(BoundValue(p, firstRow, r))) continue;
        const auto& w = wides[static_cast<size_t>(r)];
        PutValue(slot, r, w.data(), w.size() * sizeof(char16_t), static_cast<SQLLEN>(w.size() * sizeof(char16_t)));
    }
}

// The C and SQL types of the kinds that go as narrow text or bytes, the widest value widest bytes long.
void TypeNarrow(BoundParams::Slot& slot, BindKind kind, TFieldType type, const std::vector<std::string>& texts,
                size_t widest, bool datesAsText)
{
    switch (kind) {
    case BindKind::Bytes:
        slot.CType = SQL_C_BINARY;
        slot.SqlType = widest > 8000 ? SQL_LONGVARBINARY : SQL_VARBINARY;
        break;
    case BindKind::Decimal: {
        slot.CType = SQL_C_CHAR;
        slot.SqlType = SQL_NUMERIC;
        // Precision and scale that hold every value of the column exactly.
        size_t intDigits = 1, scale = 0;
        for (const auto& t : texts) {
            const size_t dot = t.find('.');
            const size_t sign = !t.empty() && (t[0] == '-' || t[0] == '+') ? 1 : 0;
            const size_t whole = (dot == std::string::npos ? t.size() : dot) - sign;
            intDigits = std::max(intDigits, whole);
            if (dot != std::string::npos) scale = std::max(scale, t.size() - dot - 1);
        }
        slot.ColumnSize = intDigits + scale;
        slot.Digits = static_cast<SQLSMALLINT>(scale);
        break;
    }
    case BindKind::Text: {
        // An output value comes back as narrow text: MariaDB's driver writes narrow text into any buffer.
        slot.CType = SQL_C_CHAR;
        const SQLSMALLINT t = SqlTypeOfFieldType(type);
        slot.SqlType = t == SQL_WVARCHAR ? SQL_VARCHAR : t;
        break;
    }
    case BindKind::Date:
        slot.CType = SQL_C_CHAR;
        slot.SqlType = datesAsText ? SQL_VARCHAR : SQL_TYPE_DATE;
        slot.ColumnSize = std::max<size_t>(widest, 10);
        break;
    case BindKind::Time:
        // ODBC's time type has no fraction, and a strict driver (MariaDB's) refuses one: the text goes as
        // text, which every server reads into a time column.
        slot.CType = SQL_C_CHAR;
        slot.SqlType = SQL_VARCHAR;
        break;
    default:
        slot.CType = SQL_C_CHAR;
        slot.SqlType = datesAsText ? SQL_VARCHAR : SQL_TYPE_TIMESTAMP;
        slot.ColumnSize = std::max<size_t>(widest, 26);
        slot.Digits = 6;
        break;
    }
}

// Bytes, decimals, dates and times as their text, and output text; an output value gets room for what returns.
void FillNarrow(BoundParams::Slot& slot, const TDbParam& p, BindKind kind, const std::vector<std::string>& texts,
                int firstRow, int count, bool output, bool datesAsText)
{
    size_t widest = 0;
    for (const auto& t : texts) widest = std::max(widest, t.size());
    if (output) widest = std::max(widest, kOutputChars);
    slot.Width = static_cast<SQLLEN>(widest + (kind == BindKind::Bytes ? 0 : 1));
    if (slot.Width == 0) slot.Width = 1;
    slot.ColumnSize = std::max<size_t>(widest, 1);
    TypeNarrow(slot, kind, p.DataType, texts, widest, datesAsText);
    MakeRoom(slot, count);
    for (int r = 0; r < count; ++r) {
        if (VarIsNull(BoundValue(p, firstRow, r))) continue;
        const auto& t = texts[static_cast<size_t>(r)];
        PutValue(slot, r, t.data(), t.size(), static_cast<SQLLEN>(t.size()));
    }
}

// datesAsText: the driver would read a date's text into its own date structure, which holds no era, infinity or
// year beyond 9999 (psqlODBC): dates and time stamps go as text, which the server reads into the column.
// narrowText: input texts go as UTF-8 (MariaDB's driver stores a one-character wide text with a NUL after it, and
// a wide text reaches it only up to a NUL it holds).
// realsAsText: doubles go as their shortest text (SQLite's driver turns a bound double into a text of its own that
// reads back as another double).
void FillSlot(BoundParams::Slot& slot, const TDbParam& p, int firstRow, int rows, bool datesAsText, bool narrowText,
              bool realsAsText)
{
    BindKind kind = SharedKind(p, firstRow, rows);
    slot.IoType = IoTypeOf(p.Direction);
    const bool output = slot.IoType != SQL_PARAM_INPUT;
    // A column of NULLs still tells the driver its type, so the server need not guess one. Output values come back
    // as text, which every driver writes as asked (MariaDB's writes the text of an integer into an integer buffer).
    if (kind == BindKind::Null || (output && kind != BindKind::Bytes))
        kind = IsBinaryBindType(p.DataType) ? BindKind::Bytes : BindKind::Text;
    switch (kind) {
    case BindKind::Double:
        if (!output && realsAsText) {
            // The shortest text that reads back as the double, sent as text: the column reads it exactly.
            FillNarrow(slot, p, BindKind::Text, RowTexts(p, firstRow, rows), firstRow, rows, false, datesAsText);
            slot.SqlType = SQL_VARCHAR;
            return;
        }
        FillFixed(slot, p, kind, firstRow, rows);
        return;
    case BindKind::Integer:
    case BindKind::Boolean: FillFixed(slot, p, kind, firstRow, rows); return;
    case BindKind::Text:
        if (!output && !narrowText) {
            FillWideText(slot, p, RowTexts(p, firstRow, rows), firstRow, rows, datesAsText);
            return;
        }
        break;
    default: break;
    }
    FillNarrow(slot, p, kind, RowTexts(p, firstRow, rows), firstRow, rows, output, datesAsText);
}

[[noreturn]] void RaiseTimedOut(const EDbError& e, int seconds)
{
    throw EDbError(e.Backend(), fmt::format("The statement was broken off after its time-out of {} seconds.", seconds),
                   e.NativeCode(), e.SqlState(), e.Position());
}

} // namespace

void BindParams(OdbcConnection& conn, SQLHSTMT stmt, const TDbSentSql& sent, TDbParams& params, int firstRow, int rows,
                BoundParams& bound)
{
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    const size_t count = sent.MarkerParams.size();
    bound.Slots.assign(count, BoundParams::Slot{});
    for (size_t k = 0; k < count; ++k) {
        BoundParams::Slot& s = bound.Slots[k];
        FillSlot(s, params[sent.MarkerParams[k]], firstRow, firstRow < 0 ? 1 : rows, conn.DatesLoseText(),
                 conn.WideTextStopsAtNul(), conn.BoundDoublesChange());
        const SQLRETURN rc = SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(k + 1), s.IoType, s.CType, s.SqlType,
                                              s.ColumnSize, s.Digits, s.Data.data(), s.Width, s.Indicators.data());
        Check(conn, rc, SQL_HANDLE_STMT, stmt, "SQLBindParameter");
    }
}

// ---- query ----

SQLHSTMT OdbcQuery::Prepared()
{
    if (!m_Stmt) {
        m_Sent = RewriteParamMarkers(Sql(), Markers(), Params(), TDbMarkerStyle::Question);
        // Drivers differ on a second statement (some run both, some only the first): none is sent.
        size_t end = std::string::npos;
        if (const std::optional<size_t> second = FindSecondStatement(m_Sent.Text, false, &end)) {
            const int position =
                static_cast<int>(Utf16Position(m_Sent.Original, static_cast<TTextPos>(m_Sent.ToOriginal(*second) + 1)));
            throw EDbError(kBackendName, MoreThanOneStatementMessage(position), 0, "42000", position);
        }
        // A closing ";" (and the comments after it) is no part of the one statement; some drivers take it for
        // the start of a second.
        if (end != std::string::npos) m_Sent.Text.resize(end);
        auto stmt = std::make_unique<StmtHandle>();
        m_Conn.AllocStatement(*stmt);
        Check(m_Conn, m_Conn.SendText(stmt->Get(), m_Sent.Text, true), SQL_HANDLE_STMT, stmt->Get(), "SQLPrepare");
        m_Stmt = std::move(stmt);
    }
    return m_Stmt->Get();
}

void OdbcQuery::Cancel() { m_Conn.Cancel(); }

namespace {

// Reads the output parameters back from their buffers after an execution.
void ReadOutputs(TDbParams& params, const TDbSentSql& sent, const BoundParams& bound)
{
    for (size_t k = 0; k < bound.Slots.size(); ++k) {
        const BoundParams::Slot& s = bound.Slots[k];
        if (s.IoType == SQL_PARAM_INPUT) continue;
        TDbParam& p = params[sent.MarkerParams[k]];
        const SQLLEN ind = s.Indicators[0];
        if (ind == SQL_NULL_DATA) {
            p.Value = TNull{};
            continue;
        }
        const char* at = s.Data.data();
        switch (s.CType) {
        case SQL_C_SBIGINT: {
            int64_t n = 0;
            std::memcpy(&n, at, sizeof n);
            p.Value = n;
            break;
        }
        case SQL_C_DOUBLE: {
            double d = 0;
            std::memcpy(&d, at, sizeof d);
            p.Value = d;
            break;
        }
        case SQL_C_BIT: p.Value = *at != 0; break;
        case SQL_C_WCHAR: {
            const size_t units = std::min<size_t>(static_cast<size_t>(ind), static_cast<size_t>(s.Width) - 2) / 2;
            p.Value = FromUtf16(reinterpret_cast<const SQLWCHAR*>(at), units);
            break;
        }
        case SQL_C_BINARY:
            p.Value = TBytes(at, at + std::min<size_t>(static_cast<size_t>(ind), static_cast<size_t>(s.Width)));
            break;
        default: {
            const std::string text(at, std::min<size_t>(static_cast<size_t>(ind), static_cast<size_t>(s.Width)));
            p.Value = text;
            // The text of a number becomes the number the parameter is typed as.
            if (s.SqlType == SQL_BIGINT) {
                int64_t n = 0;
                const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
                if (ec == std::errc() && end == text.data() + text.size()) p.Value = n;
            } else if (s.SqlType == SQL_DOUBLE) {
                double d = 0;
                const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
                if (ec == std::errc() && end == text.data() + text.size()) p.Value = d;
            } else if (s.SqlType == SQL_NUMERIC) {
                p.Value = TDecimalText{text};
            }
            break;
        }
        }
    }
}

} // namespace

int64_t OdbcQuery::Execute()
{
    SQLHSTMT stmt = Prepared();
    BoundParams bound;
    BindParams(m_Conn, stmt, m_Sent, Params(), -1, 1, bound);
    SQLSetStmtAttrW(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLRETURN rc;
    {
        TStatementWatchdog watchdog(CommandTimeout(), [this] { m_Conn.Cancel(); });
        RunningScope running(m_Conn, stmt);
        rc = SQLExecute(stmt);
        try {
            Check(m_Conn, rc, SQL_HANDLE_STMT, stmt, "SQLExecute");
            if (rc == SQL_SUCCESS_WITH_INFO) m_Conn.RaiseHiddenError();
        } catch (const EDbError& e) {
            SQLFreeStmt(stmt, SQL_CLOSE);
            if (watchdog.Fired()) RaiseTimedOut(e, watchdog.Seconds());
            throw;
        }
    }
    SQLLEN rows = 0;
    if (rc != SQL_NO_DATA) SQLRowCount(stmt, &rows);
    // Rows a statement returns are read and dropped, and so are further results (the status of a call).
    while (SQL_SUCCEEDED(SQLMoreResults(stmt))) {}
    SQLFreeStmt(stmt, SQL_CLOSE);
    m_Conn.AfterStatementText(m_Sent.Text);
    ReadOutputs(Params(), m_Sent, bound);
    return rows < 0 ? 0 : static_cast<int64_t>(rows);
}

int64_t OdbcQuery::ExecuteRows(int firstRow, int rows)
{
    SQLHSTMT stmt = Prepared();
    BoundParams bound;
    BindParams(m_Conn, stmt, m_Sent, Params(), firstRow, rows, bound);
    std::vector<SQLUSMALLINT> status(static_cast<size_t>(rows), SQL_PARAM_UNUSED);
    SQLULEN processed = 0;
    Check(m_Conn,
          SQLSetStmtAttrW(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(rows)), 0),
          SQL_HANDLE_STMT, stmt, "SQLSetStmtAttr(SQL_ATTR_PARAMSET_SIZE)");
    SQLSetStmtAttrW(stmt, SQL_ATTR_PARAM_STATUS_PTR, status.data(), 0);
    SQLSetStmtAttrW(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
    SQLRETURN rc;
    std::optional<EDbError> failure;
    {
        RunningScope running(m_Conn, stmt);
        rc = SQLExecute(stmt);
    }
    try {
        Check(m_Conn, rc, SQL_HANDLE_STMT, stmt, "SQLExecute");
        if (rc == SQL_SUCCESS_WITH_INFO) m_Conn.RaiseHiddenError();
    } catch (const EDbError& e) {
        failure = e;
    }
    // Some drivers report a failed row only in the status array.
    if (!failure)
        for (SQLULEN i = 0; i < processed && i < status.size(); ++i)
            if (status[i] == SQL_PARAM_ERROR) failure = EDbError(kBackendName, "A row of the parameter array failed.");
    SQLLEN count = 0;
    if (!failure && rc != SQL_NO_DATA) SQLRowCount(stmt, &count);
    while (SQL_SUCCEEDED(SQLMoreResults(stmt))) {}
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLSetStmtAttrW(stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
    SQLSetStmtAttrW(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
    SQLSetStmtAttrW(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    if (failure) throw *failure;
    return count < 0 ? 0 : static_cast<int64_t>(count);
}

int64_t OdbcQuery::ExecuteRowByRow(int firstRow, int rows)
{
    int64_t total = 0;
    for (int r = 0; r < rows; ++r) {
        try {
            total += ExecuteRows(firstRow + r, 1);
        } catch (const EDbError& e) {
            throw ArrayRowError(e, firstRow + r);
        }
    }
    return total;
}

namespace {

// Whether the binary values of some parameter differ in length among the rows.
bool BinaryLengthsDiffer(const TDbParams& params, const TDbSentSql& sent, int rows)
{
    for (const int k : sent.MarkerParams) {
        const TDbParam& p = params[k];
        std::optional<size_t> length;
        for (int r = 0; r < rows; ++r) {
            const TVariant& v = BoundValue(p, 0, r);
            const auto* bytes = std::get_if<TBytes>(&v);
            if (!bytes) continue;
            if (length && *length != bytes->size()) return true;
            length = bytes->size();
        }
    }
    return false;
}

} // namespace

int64_t OdbcQuery::ExecuteArray(int rowCount)
{
    if (rowCount <= 0) return 0;
    Prepared();
    // All rows are one unit of work: a transaction of their own, or a savepoint inside the caller's.
    TDbWorkGuard work(m_Conn, nullptr);
    int64_t total = 0;
    TStatementWatchdog watchdog(CommandTimeout(), [this] { m_Conn.Cancel(); });
    try {
        if (m_Conn.ParamArrays() &&
            !(m_Conn.BinaryArraysOfOneLength() && BinaryLengthsDiffer(Params(), m_Sent, rowCount))) {
            try {
                total = ExecuteRows(0, rowCount);
            } catch (const EDbError&) {
                if (watchdog.Fired()) throw;
                // The array's own error may name no row, or the wrong one: the rows are undone and run again one
                // by one, so the failing row and its message are those of one execution.
                work.Restart();
                total = ExecuteRowByRow(0, rowCount);
            }
        } else {
            total = ExecuteRowByRow(0, rowCount);
        }
    } catch (const EDbError& e) {
        work.RollbackQuietly();
        if (watchdog.Fired()) RaiseTimedOut(e, watchdog.Seconds());
        throw;
    }
    work.Commit();
    return total;
}

namespace {

// The types whose values psqlODBC cannot hand over as they are: its date structures hold no era, infinity or year
// beyond 9999, and it announces a numeric without precision as NUMERIC(28,6), whose scale is no scale of the value.
bool IsLossyDateType(const std::string& typeName)
{
    return typeName == "date" || typeName == "timestamp" || typeName == "timestamptz" ||
           typeName == "timestamp without time zone" || typeName == "timestamp with time zone" || typeName == "numeric";
}

// A column's name and type name as the driver describes a prepared statement; false when it cannot.
bool DescribeColumn(SQLHSTMT stmt, SQLUSMALLINT column, std::string& name, std::string& typeName)
{
    SQLWCHAR text[512] = {};
    SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    if (!SQL_SUCCEEDED(SQLDescribeColW(stmt, column, text, static_cast<SQLSMALLINT>(std::size(text)), &length, &type,
                                       &size, &digits, &nullable)))
        return false;
    name = FromUtf16Terminated(text, std::min<size_t>(static_cast<size_t>(length), std::size(text) - 1));
    length = 0;
    if (!SQL_SUCCEEDED(SQLColAttributeW(stmt, column, SQL_DESC_TYPE_NAME, text, sizeof text, &length, nullptr)))
        return false;
    typeName = FromUtf16Terminated(text, std::min<size_t>(static_cast<size_t>(length) / sizeof(SQLWCHAR),
                                                          std::size(text) - 1));
    return true;
}

} // namespace

std::unique_ptr<StmtHandle> OdbcQuery::DatesAsText(SQLHSTMT stmt, std::vector<std::string>& textDates)
{
    // Only a plain query is read twice over: its description now, its rows from the text that replaces it.
    size_t i = 0;
    while (i < m_Sent.Text.size() && static_cast<unsigned char>(m_Sent.Text[i]) <= ' ') ++i;
    if (!SameText(std::string_view(m_Sent.Text).substr(i, 6), "select")) return nullptr;
    SQLSMALLINT count = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(stmt, &count)) || count <= 0) return nullptr;
    std::vector<std::string> names(static_cast<size_t>(count)), types(static_cast<size_t>(count));
    bool any = false;
    for (SQLSMALLINT c = 1; c <= count; ++c) {
        const auto k = static_cast<size_t>(c - 1);
        if (!DescribeColumn(stmt, static_cast<SQLUSMALLINT>(c), names[k], types[k])) return nullptr;
        any = any || IsLossyDateType(types[k]);
    }
    // Each column is named once in the text that reads them, so their names must tell them apart.
    std::vector<std::string> sorted = names;
    std::ranges::sort(sorted);
    if (!any || std::ranges::adjacent_find(sorted) != sorted.end()) return nullptr;
    std::string text = "SELECT ";
    textDates.assign(static_cast<size_t>(count), std::string());
    for (size_t k = 0; k < names.size(); ++k) {
        const std::string name = "kdn2_q.\"" + ReplaceTextAll(names[k], "\"", "\"\"") + "\"";
        if (k > 0) text += ", ";
        if (IsLossyDateType(types[k])) {
            text += "CAST(" + name + " AS text) AS \"" + ReplaceTextAll(names[k], "\"", "\"\"") + "\"";
            textDates[k] = types[k];
        } else {
            text += name;
        }
    }
    // Line ends around the query keep a comment that ends it from reaching the closing bracket.
    text += " FROM (\n" + m_Sent.Text + "\n) kdn2_q";
    auto wrapped = std::make_unique<StmtHandle>();
    m_Conn.AllocStatement(*wrapped);
    if (!SQL_SUCCEEDED(m_Conn.SendText(wrapped->Get(), text, true))) {
        textDates.clear();
        return nullptr;
    }
    return wrapped;
}

std::unique_ptr<TDbDataSet> OdbcQuery::Open()
{
    SQLHSTMT stmt = Prepared();
    std::vector<std::string> textDates;
    if (m_Conn.DatesLoseText()) {
        if (std::unique_ptr<StmtHandle> wrapped = DatesAsText(stmt, textDates)) {
            // The original is prepared again when the query runs next; the driver keeps what it described of it
            // until its cursor closes.
            SQLFreeStmt(stmt, SQL_CLOSE);
            m_Stmt = std::move(wrapped);
            stmt = m_Stmt->Get();
        }
    }
    BoundParams bound;
    BindParams(m_Conn, stmt, m_Sent, Params(), -1, 1, bound);
    SQLSetStmtAttrW(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    TStatementWatchdog watchdog(CommandTimeout(), [this] { m_Conn.Cancel(); });
    try {
        SQLRETURN rc;
        {
            RunningScope running(m_Conn, stmt);
            rc = SQLExecute(stmt);
        }
        Check(m_Conn, rc, SQL_HANDLE_STMT, stmt, "SQLExecute");
        m_Conn.AfterStatementText(m_Sent.Text);
        SQLSMALLINT columns = 0;
        if (rc != SQL_NO_DATA) SQLNumResultCols(stmt, &columns);
        if (columns == 0) {
            SQLLEN rows = 0;
            if (rc != SQL_NO_DATA) SQLRowCount(stmt, &rows);
            SQLFreeStmt(stmt, SQL_CLOSE);
            return std::make_unique<OdbcDataSet>(m_Conn, rows < 0 ? 0 : static_cast<int64_t>(rows));
        }
        // The set takes the statement over; the query prepares a new one when it runs again.
        return std::make_unique<OdbcDataSet>(m_Conn, std::move(m_Stmt), FetchRowsSetting(), MaxRecordsSetting(),
                                             std::move(textDates));
    } catch (const EDbError& e) {
        if (m_Stmt) SQLFreeStmt(m_Stmt->Get(), SQL_CLOSE);
        if (watchdog.Fired()) RaiseTimedOut(e, watchdog.Seconds());
        throw;
    }
}

// ---- values ----

namespace {
template <size_t Size, typename Append>
bool GetPieces(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, size_t terminator, Append append);
} // namespace

bool GetText(OdbcConnection& conn, SQLHSTMT stmt, SQLUSMALLINT column, std::string& out)
{
    if (conn.WideTextStopsAtNul()) {
        out.clear();
        return GetPieces<16384>(stmt, column, SQL_C_CHAR, 1, [&](const char* at, size_t n) { out.append(at, n); });
    }
    std::u16string text;
    char16_t buffer[4096];
    for (;;) {
        SQLLEN ind = 0;
        const SQLRETURN rc = SQLGetData(stmt, column, SQL_C_WCHAR, buffer, sizeof buffer, &ind);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) RaiseError(SQL_HANDLE_STMT, stmt, "SQLGetData");
        if (ind == SQL_NULL_DATA) return false;
        // A truncated piece fills the buffer but its terminator; the last one says its own length.
        const size_t room = std::size(buffer) - 1;
        size_t units = ind == SQL_NO_TOTAL || static_cast<size_t>(ind) / sizeof(char16_t) > room
                           ? room
                           : static_cast<size_t>(ind) / sizeof(char16_t);
        // MariaDB's driver undercounts some texts (halfwidth kana) by a character; its terminator does not lie.
        if (rc == SQL_SUCCESS)
            while (units < room && buffer[units] != 0) ++units;
        text.append(buffer, units);
        if (rc == SQL_SUCCESS) break;
        // SQL_SUCCESS_WITH_INFO with 01004 means more follows; any other information ends the value.
        const auto records = ReadDiagnostics(SQL_HANDLE_STMT, stmt);
        bool truncated = false;
        for (const auto& r : records) truncated = truncated || r.SqlState == "01004";
        if (!truncated) {
            conn.Inform(records);
            break;
        }
    }
    out = FromUtf16(reinterpret_cast<const SQLWCHAR*>(text.data()), text.size());
    return true;
}

namespace {

// Reads a value of C type cType through SQLGetData in pieces of up to size bytes (the last terminator bytes of a
// cut piece are the driver's terminator), handing each to append; false for NULL.
template <size_t Size, typename Append>
bool GetPieces(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, size_t terminator, Append append)
{
    char buffer[Size];
    const size_t room = Size - terminator;
    for (;;) {
        SQLLEN ind = 0;
        const SQLRETURN rc = SQLGetData(stmt, column, cType, buffer, Size, &ind);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) RaiseError(SQL_HANDLE_STMT, stmt, "SQLGetData");
        if (ind == SQL_NULL_DATA) return false;
        const bool full = ind == SQL_NO_TOTAL || static_cast<size_t>(ind) > room;
        append(buffer, full ? room : static_cast<size_t>(ind));
        // Only a cut piece (01004) fills the buffer; the rest of the value follows.
        if (rc == SQL_SUCCESS || !full) break;
    }
    return true;
}

} // namespace

bool GetBytes(OdbcConnection& conn, SQLHSTMT stmt, SQLUSMALLINT column, TBytes& out)
{
    (void)conn;
    out.clear();
    return GetPieces<16384>(stmt, column, SQL_C_BINARY, 0,
                            [&](const char* at, size_t n) { out.insert(out.end(), at, at + n); });
}

namespace {

// Reads an ASCII text (numbers, dates) through SQLGetData, in pieces: a decimal may hold thousands of digits; false
// for NULL.
bool GetAscii(SQLHSTMT stmt, SQLUSMALLINT column, std::string& out)
{
    out.clear();
    return GetPieces<256>(stmt, column, SQL_C_CHAR, 1, [&](const char* at, size_t n) { out.append(at, n); });
}

// Reads one fixed-size value through SQLGetData as the C type cType, held as V.
template <typename T, typename V = T>
TVariant GetFixed(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType)
{
    T value{};
    SQLLEN ind = 0;
    if (!SQL_SUCCEEDED(SQLGetData(stmt, column, cType, &value, sizeof value, &ind)))
        RaiseError(SQL_HANDLE_STMT, stmt, "SQLGetData");
    if (ind == SQL_NULL_DATA) return TNull{};
    return static_cast<V>(value);
}

// A decimal's text as its value: exact numerics stay text; a database that stored the value as a float (SQLite's
// numeric affinity) gives its float text, read as the double it is.
TVariant DecimalValue(std::string text)
{
    if (text.find_first_of("eE") == std::string::npos) return TDecimalText{std::move(text)};
    double d = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec == std::errc() && end == text.data() + text.size()) return d;
    return TDecimalText{std::move(text)};
}

TVariant DateTimeValue(const std::string& text, TIsoDateKind kind)
{
    if (auto v = ParseIsoDateTime(text, kind)) return *v;
    return text;
}

// What a bound column's length reads before the fetch: no length any driver writes.
constexpr SQLLEN kLengthNotWritten = std::numeric_limits<SQLLEN>::min();
// Room a bound column gets at most per value: longer (or unknown) ones are read through SQLGetData.
constexpr SQLULEN kBindChars = 1000;
constexpr SQLULEN kBindBytes = 8000;
// The buffers of one block stay below this; a wide row gets fewer rows per fetch.
constexpr size_t kBlockBytes = 8 << 20;

} // namespace

// ---- data set ----

OdbcDataSet::OdbcDataSet(OdbcConnection& conn, int64_t rowsAffected) : TDbDataSet(conn), m_Conn(conn)
{
    SetRowsAffected(rowsAffected);
    Opened(false);
}

OdbcDataSet::OdbcDataSet(OdbcConnection& conn, std::unique_ptr<StmtHandle> stmt, int fetchRows, int maxRecords,
                         std::vector<std::string> textDates)
    : TDbDataSet(conn), m_Conn(conn), m_Stmt(std::move(stmt))
{
    SetFetchRows(fetchRows);
    SetMaxRecords(maxRecords);
    try {
        Describe(textDates);
        BindColumns();
        const bool hasRow = FetchRow();
        Opened(hasRow);
    } catch (...) {
        CloseCursor();
        throw;
    }
}

OdbcDataSet::~OdbcDataSet()
{
    try {
        CloseCursor();
    } catch (...) {
        // A lost connection has nothing left to close.
    }
}

void OdbcDataSet::CloseCursor()
{
    if (!m_Stmt) return;
    if (m_Conn.Connected()) SQLFreeStmt(m_Stmt->Get(), SQL_CLOSE);
    m_Stmt.reset();
}

namespace {

// A result column as the driver describes it.
struct ColumnDescription {
    std::string Name;
    // The driver's SQL type, and its name of the type as the database declares it.
    SQLSMALLINT Type = 0;
    std::string TypeName;
    SQLULEN Size = 0;
    SQLSMALLINT Digits = 0;
    bool Required = false;
    bool Unsigned = false;
};

ColumnDescription ReadColumnDescription(OdbcConnection& conn, SQLHSTMT stmt, SQLUSMALLINT i)
{
    ColumnDescription d;
    SQLWCHAR name[512] = {};
    SQLSMALLINT nameLength = 0, nullable = 0;
    Check(conn,
          SQLDescribeColW(stmt, i, name, static_cast<SQLSMALLINT>(std::size(name)), &nameLength, &d.Type, &d.Size,
                          &d.Digits, &nullable),
          SQL_HANDLE_STMT, stmt, "SQLDescribeCol");
    d.Name = FromUtf16Terminated(name, std::min<size_t>(static_cast<size_t>(nameLength), std::size(name) - 1));
    d.Required = nullable == SQL_NO_NULLS;
    SQLWCHAR typeName[128] = {};
    SQLSMALLINT typeNameLength = 0;
    if (SQL_SUCCEEDED(
            SQLColAttributeW(stmt, i, SQL_DESC_TYPE_NAME, typeName, sizeof typeName, &typeNameLength, nullptr)))
        d.TypeName =
            FromUtf16Terminated(typeName, std::min<size_t>(static_cast<size_t>(typeNameLength) / sizeof(SQLWCHAR),
                                                           std::size(typeName) - 1));
    // MariaDB's BIGINT UNSIGNED: its upper half does not fit a signed read.
    SQLLEN isUnsigned = SQL_FALSE;
    if (!SQL_SUCCEEDED(SQLColAttributeW(stmt, i, SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &isUnsigned)))
        isUnsigned = SQL_FALSE;
    d.Unsigned = isUnsigned == SQL_TRUE;
    return d;
}

// The SQL type a column holds where a driver reports another. A driver for a database without strict column types
// (SQLite's) reports some by their affinity, and psqlODBC reports booleans as text unless told otherwise
// (BoolsAsChar): the declared name says what the column holds.
SQLSMALLINT HeldType(SQLSMALLINT type, const std::string& declared)
{
    if ((type == SQL_BINARY || type == SQL_VARBINARY) && declared.find("BLOB") != std::string::npos)
        return SQL_LONGVARBINARY;
    if ((type == SQL_VARCHAR || type == SQL_CHAR || type == SQL_WVARCHAR || type == SQL_WCHAR) &&
        (declared == "BOOL" || declared == "BOOLEAN"))
        return SQL_BIT;
    return type;
}

using ValueRule = OdbcDataSet::ValueRule;

// A column of a floating-point SQL type: money as its exact text, a float, or a declared NUMERIC(p,s) that a
// database keeps as floats (SQLite's numeric affinity).
ValueRule TypeFloatField(TFieldDef& def, const ColumnDescription& c, const std::string& declared)
{
    // psqlODBC describes PostgreSQL's money as a float, which loses the cents of large amounts: its text
    // is the exact amount.
    if (declared == "MONEY") {
        def.DataType = ftCurrency;
        return ValueRule::Money;
    }
    // Its numeric columns hold floats (or integers): read as doubles, they come back as stored, where its text
    // of them is rounded to the declared scale.
    if (!declared.starts_with("NUMERIC") && !declared.starts_with("DECIMAL")) {
        def.DataType = c.Type == SQL_REAL ? ftSingle : ftFloat;
        return ValueRule::Double;
    }
    // The scale the declaration names ("NUMERIC(20,4)"); without one the column is a float column.
    def.DataType = ftFloat;
    if (const size_t comma = declared.find(','); comma != std::string::npos) {
        def.DataType = ftFMTBcd;
        def.Scale = std::atoi(declared.c_str() + comma + 1);
        def.Size = def.Scale;
        def.Precision = std::atoi(declared.c_str() + declared.find('(') + 1);
    }
    def.Precision = static_cast<int>(c.Size);
    def.Scale = c.Digits;
    def.Size = c.Digits;
    return ValueRule::Double;
}

// The field type, size and scale of column c (its type as HeldType gives it), and the rule its values are read by.
ValueRule TypeField(TFieldDef& def, const ColumnDescription& c, const std::string& declared, bool unbounded)
{
    const SQLULEN size = c.Size;
    switch (c.Type) {
    case SQL_BIT: def.DataType = ftBoolean; return ValueRule::Boolean;
    // An unsigned column's upper half needs the next wider type (MariaDB's SMALLINT and INT UNSIGNED).
    case SQL_TINYINT: def.DataType = ftSmallint; return ValueRule::Integer;
    case SQL_SMALLINT: def.DataType = c.Unsigned ? ftInteger : ftSmallint; return ValueRule::Integer;
    case SQL_INTEGER: def.DataType = c.Unsigned ? ftLargeint : ftInteger; return ValueRule::Integer;
    case SQL_BIGINT:
        // Unsigned: read as its digits, which the value's exact text keeps above the signed range.
        def.DataType = c.Unsigned ? ftLargeUint : ftLargeint;
        return c.Unsigned ? ValueRule::Decimal : ValueRule::Integer;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
        def.DataType = ftFMTBcd;
        def.Precision = static_cast<int>(size);
        def.Scale = c.Digits;
        def.Size = c.Digits;
        return ValueRule::Decimal;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE: return TypeFloatField(def, c, declared);
    case SQL_TYPE_DATE:
    case SQL_DATE: def.DataType = ftDate; return ValueRule::Date;
    case SQL_TYPE_TIME:
    case SQL_TIME: def.DataType = ftTime; return ValueRule::Time;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP: def.DataType = ftDateTime; return ValueRule::DateTime;
    case SQL_BINARY:
    case SQL_VARBINARY:
        def.DataType = unbounded || size > 8000 ? ftBlob : c.Type == SQL_BINARY ? ftBytes : ftVarBytes;
        def.Size = def.DataType == ftBlob ? 0 : static_cast<int>(size);
        return ValueRule::Bytes;
    case SQL_LONGVARBINARY: def.DataType = ftBlob; return ValueRule::Bytes;
    case SQL_CHAR:
    case SQL_WCHAR:
        def.DataType = unbounded ? ftWideMemo : ftFixedWideChar;
        def.Size = unbounded ? 0 : static_cast<int>(size);
        return ValueRule::Text;
    case SQL_VARCHAR:
    case SQL_WVARCHAR:
        def.DataType = unbounded ? ftWideMemo : ftWideString;
        def.Size = unbounded ? 0 : static_cast<int>(size);
        return ValueRule::Text;
    case SQL_GUID:
        def.DataType = ftGuid;
        def.Size = 38;
        return ValueRule::Text;
    default:
        // Long texts, and types newer than this list: their text.
        def.DataType = ftWideMemo;
        return ValueRule::Text;
    }
}

// A date column read as its text: "0044-03-15 BC", "infinity", years beyond 9999 as the server writes them; and a
// numeric read as its text, which holds the digits the value has, with no scale announced that it is written to.
ValueRule TypeTextDateField(TFieldDef& def, const std::string& textDate)
{
    def.NativeTypeName = textDate;
    def.Size = def.Precision = def.Scale = 0;
    if (textDate == "numeric") {
        def.DataType = ftFMTBcd;
        return ValueRule::Decimal;
    }
    def.DataType = textDate == "date" ? ftDate : ftDateTime;
    return textDate == "date" ? ValueRule::Date : ValueRule::DateTime;
}

} // namespace

void OdbcDataSet::Describe(const std::vector<std::string>& textDates)
{
    SQLHSTMT stmt = m_Stmt->Get();
    SQLSMALLINT count = 0;
    Check(m_Conn, SQLNumResultCols(stmt, &count), SQL_HANDLE_STMT, stmt, "SQLNumResultCols");
    for (SQLSMALLINT i = 1; i <= count; ++i) {
        ColumnDescription column = ReadColumnDescription(m_Conn, stmt, static_cast<SQLUSMALLINT>(i));
        TFieldDef def;
        def.FieldName = column.Name;
        def.Required = column.Required;
        def.NativeTypeName = column.TypeName;
        const std::string declared = UpperCase(column.TypeName);
        column.Type = HeldType(column.Type, declared);
        // A driver that knows no length (0, or a huge one) reports a long value.
        const bool unbounded = column.Size == 0 || column.Size > 1000000;
        ValueRule rule = TypeField(def, column, declared, unbounded);
        // MariaDB's spatial columns ("geometry" for every kind) hold its SRID and Well-Known Binary, written as the
        // internal road writes them, so that either road imports the other's file.
        if (rule == ValueRule::Bytes && declared == "GEOMETRY" && m_Conn.WideTextStopsAtNul())
            def.SubDataType = kSubTypeMySqlGeometry;
        if (const size_t k = static_cast<size_t>(i - 1); k < textDates.size() && !textDates[k].empty())
            rule = TypeTextDateField(def, textDates[k]);
        m_Rules.push_back(rule);
        m_Sizes.push_back(unbounded ? 0 : column.Size);
        AddField(std::move(def));
    }
}

void OdbcDataSet::BindColumns()
{
    const OdbcConnection::GetDataReach reach = m_Conn.BoundGetData();
    if (reach == OdbcConnection::GetDataReach::None) return;
    SQLHSTMT stmt = m_Stmt->Get();
    m_Columns.assign(static_cast<size_t>(FieldCount()), ColumnBuffer{});
    size_t rowBytes = 0;
    for (size_t i = 0; i < m_Columns.size(); ++i) {
        ColumnBuffer& c = m_Columns[i];
        const SQLULEN size = m_Sizes[i];
        switch (m_Rules[i]) {
        case ValueRule::Integer:
            c.CType = SQL_C_SBIGINT;
            c.Width = sizeof(int64_t);
            break;
        case ValueRule::Boolean:
            c.CType = SQL_C_BIT;
            c.Width = 1;
            break;
        case ValueRule::Double:
            c.CType = SQL_C_DOUBLE;
            c.Width = sizeof(double);
            break;
        case ValueRule::Money:
            c.CType = SQL_C_CHAR;
            c.Width = 64;
            break;
        case ValueRule::Decimal:
            // Sign, point, a leading zero and the terminator beside the digits; a longer text is read again.
            if (size > 0 && size <= kBindChars) {
                c.CType = SQL_C_CHAR;
                c.Width = static_cast<SQLLEN>(std::max<SQLULEN>(size + 4, 32));
            }
            break;
        case ValueRule::Date:
        case ValueRule::Time:
        case ValueRule::DateTime:
            c.CType = SQL_C_CHAR;
            c.Width = 64;
            break;
        case ValueRule::Text:
            // MariaDB's driver miscounts the bytes of a bound narrow text: SQLGetData reads it right.
            if (size == 0 || size > kBindChars || m_Conn.WideTextStopsAtNul()) break;
            // A character may take two UTF-16 units or four UTF-8 bytes.
            if (m_Conn.WideDriver()) {
                c.CType = SQL_C_WCHAR;
                c.Width = static_cast<SQLLEN>((2 * size + 1) * sizeof(SQLWCHAR));
            } else {
                c.CType = SQL_C_CHAR;
                c.Width = static_cast<SQLLEN>(4 * size + 1);
            }
            break;
        case ValueRule::Bytes:
            if (size > 0 && size <= kBindBytes) {
                c.CType = SQL_C_BINARY;
                c.Width = static_cast<SQLLEN>(size);
            }
            break;
        }
        rowBytes += static_cast<size_t>(c.Width) + sizeof(SQLLEN);
    }
    size_t rows = 1;
    if (reach == OdbcConnection::GetDataReach::Block && FetchRows() > 1)
        rows = std::clamp<size_t>(kBlockBytes / rowBytes, 1, static_cast<size_t>(FetchRows()));
    if (rows > 1) {
        // A driver may lower the size it is given (01S02): the size it took is the one used.
        SQLULEN taken = 0;
        if (SQL_SUCCEEDED(SQLSetStmtAttrW(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0)))
            SQLGetStmtAttrW(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &taken, 0, nullptr);
        rows = taken >= 1 ? std::min<size_t>(taken, rows) : 1;
    }
    m_nRowset = rows;
    m_RowStatus.assign(rows, SQL_ROW_NOROW);
    Check(m_Conn, SQLSetStmtAttrW(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &m_nFetched, 0), SQL_HANDLE_STMT, stmt,
          "SQLSetStmtAttr");
    Check(m_Conn, SQLSetStmtAttrW(stmt, SQL_ATTR_ROW_STATUS_PTR, m_RowStatus.data(), 0), SQL_HANDLE_STMT, stmt,
          "SQLSetStmtAttr");
    for (size_t i = 0; i < m_Columns.size(); ++i) {
        ColumnBuffer& c = m_Columns[i];
        if (c.CType == 0) continue;
        c.Data.assign(static_cast<size_t>(c.Width) * rows, 0);
        c.Indicators.assign(rows, SQL_NULL_DATA);
        Check(m_Conn,
              SQLBindCol(stmt, static_cast<SQLUSMALLINT>(i + 1), c.CType, c.Data.data(), c.Width, c.Indicators.data()),
              SQL_HANDLE_STMT, stmt, "SQLBindCol");
    }
}

bool OdbcDataSet::FetchBlock()
{
    SQLHSTMT stmt = m_Stmt->Get();
    m_nFetched = 0;
    // A length the driver does not write stays recognisable (MariaDB's driver writes none for a BIT value).
    for (ColumnBuffer& c : m_Columns)
        if (c.CType != 0) std::fill(c.Indicators.begin(), c.Indicators.end(), kLengthNotWritten);
    SQLRETURN rc;
    {
        // A cancel from another thread reaches a fetch that waits on the server for its block.
        RunningScope running(m_Conn, stmt);
        rc = SQLFetch(stmt);
    }
    if (rc == SQL_NO_DATA) return false;
    if (!SQL_SUCCEEDED(rc)) RaiseError(SQL_HANDLE_STMT, stmt, "SQLFetch");
    // Without bound columns nothing points at the counter: the one row is there.
    if (m_Columns.empty()) m_nFetched = 1;
    m_nRow = 0;
    m_nRowsUsable = std::min<size_t>(m_nFetched, m_nRowset);
    m_RowError.clear();
    if (rc == SQL_SUCCESS_WITH_INFO) {
        std::vector<DiagRecord> records = ReadDiagnostics(SQL_HANDLE_STMT, stmt);
        // A value longer than its buffer (01004) is read again in full; the rest is for the information handler.
        std::erase_if(records, [](const DiagRecord& r) { return r.SqlState == "01004"; });
        if (!m_Columns.empty())
            for (size_t r = 0; r < m_nRowsUsable; ++r)
                if (m_RowStatus[r] == SQL_ROW_ERROR) {
                    // The rows before the failed one are delivered first, as one row at a time would.
                    m_nRowsUsable = r;
                    m_RowError = records;
                    if (m_RowError.empty()) m_RowError.push_back({"HY000", 0, "The ODBC driver failed on a row."});
                    break;
                }
        if (m_RowError.empty()) m_Conn.Inform(records);
    }
    return m_nFetched > 0;
}

bool OdbcDataSet::FetchRow()
{
    if (!m_Stmt) return false;
    try {
        if (m_nRow + 1 < m_nRowsUsable) {
            ++m_nRow;
        } else {
            if (!m_RowError.empty()) RaiseRecords(m_RowError, "SQLFetch");
            if (!FetchBlock()) {
                CloseCursor();
                return false;
            }
            if (m_nRowsUsable == 0) RaiseRecords(m_RowError, "SQLFetch");
        }
        LoadRow();
    } catch (...) {
        CloseCursor();
        throw;
    }
    return true;
}

void OdbcDataSet::LoadRow()
{
    m_bPositioned = m_nRowset == 1;
    for (int i = 0; i < FieldCount(); ++i)
        if (!LoadBound(i)) LoadThroughGetData(i);
}

bool OdbcDataSet::LoadBound(int i)
{
    if (m_Columns.empty()) return false;
    const ColumnBuffer& c = m_Columns[static_cast<size_t>(i)];
    if (c.CType == 0) return false;
    TField& field = Fields(i);
    const SQLLEN ind = c.Indicators[m_nRow];
    if (ind == SQL_NULL_DATA) {
        field.SetValue(TNull{});
        return true;
    }
    const char* at = c.Data.data() + static_cast<size_t>(c.Width) * m_nRow;
    const bool fixedWidth = c.CType == SQL_C_SBIGINT || c.CType == SQL_C_DOUBLE || c.CType == SQL_C_BIT;
    // A fixed-width value is whole in its buffer, whether the driver wrote its length or not.
    if (ind == kLengthNotWritten && !fixedWidth) return false;
    const size_t terminator = c.CType == SQL_C_WCHAR ? sizeof(SQLWCHAR) : c.CType == SQL_C_CHAR ? 1 : 0;
    // Cut by the buffer: SQLGetData reads the whole value.
    if (!fixedWidth &&
        (ind == SQL_NO_TOTAL || ind < 0 || static_cast<size_t>(ind) + terminator > static_cast<size_t>(c.Width)))
        return false;
    const auto length = static_cast<size_t>(ind);
    switch (c.CType) {
    case SQL_C_SBIGINT: {
        int64_t n = 0;
        std::memcpy(&n, at, sizeof n);
        field.SetValue(n);
        break;
    }
    case SQL_C_DOUBLE: {
        double d = 0;
        std::memcpy(&d, at, sizeof d);
        field.SetValue(d);
        break;
    }
    case SQL_C_BIT: field.SetValue(*at != 0); break;
    case SQL_C_BINARY: field.SetValue(TBytes(at, at + length)); break;
    case SQL_C_WCHAR: {
        const auto* text = reinterpret_cast<const SQLWCHAR*>(at);
        const size_t room = static_cast<size_t>(c.Width) / sizeof(SQLWCHAR) - 1;
        size_t units = length / sizeof(SQLWCHAR);
        // MariaDB's driver undercounts some texts (halfwidth kana) by a character; its terminator does not lie.
        while (units < room && text[units] != 0) ++units;
        field.SetValue(FromUtf16(text, units));
        break;
    }
    default: {
        std::string text(at, length);
        switch (m_Rules[static_cast<size_t>(i)]) {
        case ValueRule::Decimal: field.SetValue(DecimalValue(std::move(text))); break;
        case ValueRule::Money: field.SetValue(MoneyTextToDecimal(text)); break;
        case ValueRule::Date: field.SetValue(DateTimeValue(text, TIsoDateKind::Date)); break;
        case ValueRule::Time: field.SetValue(DateTimeValue(text, TIsoDateKind::Time)); break;
        case ValueRule::DateTime: field.SetValue(DateTimeValue(text, TIsoDateKind::DateTime)); break;
        default: field.SetValue(std::move(text)); break;
        }
        break;
    }
    }
    return true;
}

void OdbcDataSet::LoadThroughGetData(int i)
{
    SQLHSTMT stmt = m_Stmt->Get();
    if (!m_bPositioned) {
        // SQLGetData reads the row SQLSetPos stands on.
        Check(m_Conn, SQLSetPos(stmt, static_cast<SQLSETPOSIROW>(m_nRow + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE),
              SQL_HANDLE_STMT, stmt, "SQLSetPos");
        m_bPositioned = true;
    }
    const auto column = static_cast<SQLUSMALLINT>(i + 1);
    TField& field = Fields(i);
    switch (m_Rules[static_cast<size_t>(i)]) {
    case ValueRule::Integer: field.SetValue(GetFixed<int64_t>(stmt, column, SQL_C_SBIGINT)); break;
    case ValueRule::Boolean: field.SetValue(GetFixed<unsigned char, bool>(stmt, column, SQL_C_BIT)); break;
    case ValueRule::Double: field.SetValue(GetFixed<double>(stmt, column, SQL_C_DOUBLE)); break;
    case ValueRule::Decimal: {
        // Exact numerics as their text: a double would lose digits.
        std::string text;
        field.SetValue(GetAscii(stmt, column, text) ? DecimalValue(std::move(text)) : TVariant{TNull{}});
        break;
    }
    case ValueRule::Money: {
        std::string text;
        field.SetValue(GetAscii(stmt, column, text) ? TVariant{MoneyTextToDecimal(text)} : TVariant{TNull{}});
        break;
    }
    case ValueRule::Date:
    case ValueRule::Time:
    case ValueRule::DateTime: {
        std::string text;
        const ValueRule r = m_Rules[static_cast<size_t>(i)];
        const TIsoDateKind kind = r == ValueRule::Date   ? TIsoDateKind::Date
                                  : r == ValueRule::Time ? TIsoDateKind::Time
                                                         : TIsoDateKind::DateTime;
        field.SetValue(GetAscii(stmt, column, text) ? DateTimeValue(text, kind) : TVariant{TNull{}});
        break;
    }
    case ValueRule::Bytes: {
        TBytes bytes;
        field.SetValue(GetBytes(m_Conn, stmt, column, bytes) ? TVariant{std::move(bytes)} : TVariant{TNull{}});
        break;
    }
    case ValueRule::Text: {
        std::string text;
        field.SetValue(GetText(m_Conn, stmt, column, text) ? TVariant{std::move(text)} : TVariant{TNull{}});
        break;
    }
    }
}

} // namespace kdn2::odbc
