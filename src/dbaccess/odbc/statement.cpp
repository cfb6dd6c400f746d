// ODBC statements: prepared statements with "?" markers, parameters bound column-wise (arrays where the driver
// takes them, else one execution per row, and a failing array re-run row by row); their result sets are read in
// dataset.cpp.
#include "dbaccess/odbc/common.h"

#include <algorithm>
#include <exception>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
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
        // A date or time that stayed text (a zero date, a time below zero or beyond a day) is one the driver's
        // structures do not hold: it goes as text, which the server reads into the column.
        const bool dateTime = t == SQL_TYPE_DATE || t == SQL_TYPE_TIME || t == SQL_TYPE_TIMESTAMP;
        slot.SqlType = t == SQL_WVARCHAR || dateTime ? SQL_VARCHAR : t;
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

// Decimals that are all whole numbers of 64 bits, as integers (unsigned ones when one is beyond the signed range);
// false, nothing filled, when one is not.
bool FillWholeNumbers(BoundParams::Slot& slot, const TDbParam& p, int firstRow, int count)
{
    std::vector<uint64_t> values(static_cast<size_t>(count));
    bool negative = false, beyondSigned = false;
    for (int r = 0; r < count; ++r) {
        const TVariant& v = BoundValue(p, firstRow, r);
        if (VarIsNull(v)) continue;
        const auto* decimal = std::get_if<TDecimalText>(&v);
        if (!decimal) return false;
        const std::string_view text = decimal->Text;
        const bool minus = !text.empty() && text.front() == '-';
        const std::string_view digits = minus ? text.substr(1) : text;
        uint64_t n = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return false;
        if (minus && n > uint64_t{1} << 63) return false;
        negative = negative || minus;
        beyondSigned = beyondSigned || (!minus && n > static_cast<uint64_t>(INT64_MAX));
        values[static_cast<size_t>(r)] = minus ? 0 - n : n;
    }
    if (negative && beyondSigned) return false;
    slot.CType = beyondSigned ? SQL_C_UBIGINT : SQL_C_SBIGINT;
    slot.SqlType = SQL_BIGINT;
    slot.Width = sizeof(uint64_t);
    MakeRoom(slot, count);
    for (int r = 0; r < count; ++r)
        if (!VarIsNull(BoundValue(p, firstRow, r)))
            PutValue(slot, r, &values[static_cast<size_t>(r)], sizeof(uint64_t), slot.Width);
    return true;
}

// datesAsText: the driver would read a date's text into its own date structure, which holds no era, infinity or
// year beyond 9999 (psqlODBC): dates and time stamps go as text, which the server reads into the column.
// narrowText: input texts go as UTF-8 (MariaDB's driver stores a one-character wide text with a NUL after it, and
// a wide text reaches it only up to a NUL it holds).
// decimalsAsText: decimals, and texts of number columns, go as texts the column reads by its own rules (SQLite's
// driver reads a decimal's text as a double).
void FillSlot(BoundParams::Slot& slot, const TDbParam& p, int firstRow, int rows, bool datesAsText, bool narrowText,
              bool decimalsAsText)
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
    case BindKind::Integer:
    case BindKind::Boolean: FillFixed(slot, p, kind, firstRow, rows); return;
    case BindKind::Decimal:
        if (!output && decimalsAsText) {
            // SQLite's driver reads a decimal's text as a double (9007199254740993.00 as ...992): as a text, the
            // column reads it by its own rules, exactly, as the library does on the internal road.
            FillNarrow(slot, p, BindKind::Text, RowTexts(p, firstRow, rows), firstRow, rows, false, datesAsText);
            slot.SqlType = SQL_VARCHAR;
            return;
        }
        // MariaDB's driver sends a decimal's text as a string, which a BIT column stores as its bytes: whole
        // numbers go as the integers they are, which every numeric column reads alike.
        if (!output && narrowText && FillWholeNumbers(slot, p, firstRow, rows)) return;
        break;
    case BindKind::Text:
        // A text of a number column goes as the text it is: the column reads it as the library does on the
        // internal road.
        if (const SQLSMALLINT t = SqlTypeOfFieldType(p.DataType);
            !output && decimalsAsText && (t == SQL_NUMERIC || t == SQL_DOUBLE || t == SQL_BIGINT)) {
            FillNarrow(slot, p, kind, RowTexts(p, firstRow, rows), firstRow, rows, false, datesAsText);
            slot.SqlType = SQL_VARCHAR;
            return;
        }
        if (!output && !narrowText) {
            FillWideText(slot, p, RowTexts(p, firstRow, rows), firstRow, rows, datesAsText);
            return;
        }
        break;
    default: break;
    }
    FillNarrow(slot, p, kind, RowTexts(p, firstRow, rows), firstRow, rows, output, datesAsText);
}

} // namespace

namespace {

// The values of params in marker order, each marker's rows in one slot; nothing bound yet.
void FillParams(OdbcConnection& conn, const TDbSentSql& sent, TDbParams& params, int firstRow, int rows,
                BoundParams& bound)
{
    const size_t count = sent.MarkerParams.size();
    bound.Slots.assign(count, BoundParams::Slot{});
    for (size_t k = 0; k < count; ++k)
        // A driver without wide entry points (SQLite's) gets texts as its own narrow ones: converted by the driver
        // manager they would end at a NUL byte they hold.
        FillSlot(bound.Slots[k], params[sent.MarkerParams[k]], firstRow, firstRow < 0 ? 1 : rows, conn.DatesLoseText(),
                 conn.WideTextStopsAtNul() || !conn.WideDriver(), conn.DecimalsAsText());
}

// Binds marker number (from 1) to row r of slot s.
void BindSlotRow(OdbcConnection& conn, SQLHSTMT stmt, size_t number, BoundParams::Slot& s, size_t r)
{
    const SQLRETURN rc =
        SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(number), s.IoType, s.CType, s.SqlType, s.ColumnSize, s.Digits,
                         s.Data.data() + static_cast<size_t>(s.Width) * r, s.Width, s.Indicators.data() + r);
    Check(conn, rc, SQL_HANDLE_STMT, stmt, "SQLBindParameter");
}

} // namespace

void BindParams(OdbcConnection& conn, SQLHSTMT stmt, const TDbSentSql& sent, TDbParams& params, int firstRow, int rows,
                BoundParams& bound)
{
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    FillParams(conn, sent, params, firstRow, rows, bound);
    for (size_t k = 0; k < bound.Slots.size(); ++k) BindSlotRow(conn, stmt, k + 1, bound.Slots[k], 0);
}

// ---- query ----

SQLHSTMT OdbcQuery::Prepared()
{
    if (!m_Stmt) {
        m_Sent = RewriteParamMarkers(Sql(), Markers(), Params(), TDbMarkerStyle::Question);
        // Drivers differ on a second statement (some run both, some only the first): none is sent.
        size_t end = std::string::npos;
        if (const std::optional<size_t> second = FindSecondStatement(m_Sent.Text, m_Conn.Reading(), &end)) {
            const int position =
                static_cast<int>(Utf16Position(m_Sent.Original, static_cast<TTextPos>(m_Sent.ToOriginal(*second) + 1)));
            throw EDbError(kBackendName, MoreThanOneStatementMessage(position), 0, "42000", position);
        }
        // A closing ";" (and the comments after it) is no part of the one statement; some drivers take it for
        // the start of a second.
        if (end != std::string::npos) m_Sent.Text.resize(end);
        m_Conn.RefuseClientCopy(m_Sent.Text);
        std::vector<size_t> markers;
        for (const TDbSentSql::Edit& e : m_Sent.Edits) markers.push_back(e.SentPos);
        m_Sent.Text = m_Conn.DriverText(std::move(m_Sent.Text), markers);
        auto stmt = std::make_unique<StmtHandle>();
        m_bStreams = m_Conn.AllocStatement(*stmt, m_Sent.Text);
        // Drivers that prepare on the server wait for its answer here.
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

namespace {

// Runs the prepared statement of one execution, reading its result in blocks where streams says; a failure closes
// its cursor and raises.
SQLRETURN ExecuteOnce(OdbcConnection& conn, SQLHSTMT stmt, bool streams)
{
    conn.StreamNext(streams);
    RunningScope running(conn, stmt);
    const SQLRETURN rc = SQLExecute(stmt);
    try {
        Check(conn, rc, SQL_HANDLE_STMT, stmt, "SQLExecute");
        if (rc == SQL_SUCCESS_WITH_INFO) conn.RaiseHiddenError();
    } catch (const EDbError&) {
        SQLFreeStmt(stmt, SQL_CLOSE);
        throw;
    }
    return rc;
}

} // namespace

int64_t OdbcQuery::DoExecute()
{
    SQLHSTMT stmt = Prepared();
    BoundParams bound;
    BindParams(m_Conn, stmt, m_Sent, Params(), -1, 1, bound);
    SQLSetStmtAttrW(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    const SQLRETURN rc = ExecuteOnce(m_Conn, stmt, m_bStreams);
    SQLLEN rows = 0;
    if (rc != SQL_NO_DATA) SQLRowCount(stmt, &rows);
    // Rows a statement returns are read and dropped, and so are further results (the status of a call).
    if (m_Conn.MayHaveMoreResults(m_Sent.Text))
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
        m_Conn.StreamNext(m_bStreams);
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

// PostgreSQL takes at most this many parameters in one statement.
constexpr size_t kMostStatementParams = 65535;

// The text of an INSERT whose VALUES list is one row of the statement's markers, all of them, at its end, written
// for rows rows; nullopt for any other statement.
std::optional<std::string> ManyRowInsertText(std::string_view text, size_t markers, int rows)
{
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    size_t start = 0;
    while (start < text.size() && blank(text[start])) ++start;
    if (markers == 0 || !SameText(text.substr(start, 6), "insert")) return std::nullopt;
    size_t end = text.size();
    while (end > 0 && blank(text[end - 1])) --end;
    if (end == 0 || text[end - 1] != ')') return std::nullopt;
    // Back from the closing bracket: markers between commas up to the opening one, and nothing else.
    size_t seen = 0, open = std::string_view::npos;
    bool wantMarker = true;
    for (size_t j = end - 1; j-- > 0 && open == std::string_view::npos;) {
        const char c = text[j];
        if (blank(c)) continue;
        if (c == '?' && wantMarker) {
            ++seen;
            wantMarker = false;
        } else if (c == ',' && !wantMarker) {
            wantMarker = true;
        } else if (c == '(' && !wantMarker) {
            open = j;
        } else {
            return std::nullopt;
        }
    }
    if (open == std::string_view::npos || seen != markers) return std::nullopt;
    size_t word = open;
    while (word > 0 && blank(text[word - 1])) --word;
    if (word < 6 || !SameText(text.substr(word - 6, 6), "values")) return std::nullopt;
    if (word > 6) {
        const auto before = static_cast<unsigned char>(text[word - 7]);
        if (std::isalnum(before) || before == '_' || before == '"' || before >= 0x80) return std::nullopt;
    }
    const std::string_view row = text.substr(open, end - open);
    std::string out(text.substr(0, end));
    out.reserve(end + (row.size() + 1) * static_cast<size_t>(std::max(rows - 1, 0)));
    for (int r = 1; r < rows; ++r) out.append(",").append(row);
    return out;
}

} // namespace

std::optional<int64_t> OdbcQuery::ExecuteManyRowInsert(int firstRow, int rows)
{
    const size_t markers = m_Sent.MarkerParams.size();
    if (!ManyRowInsertText(m_Sent.Text, markers, 1)) return std::nullopt;
    const int most = static_cast<int>(std::max<size_t>(kMostStatementParams / markers, 1));
    int64_t total = 0;
    for (int first = firstRow; first < firstRow + rows; first += most) {
        const int n = std::min(most, firstRow + rows - first);
        BoundParams bound;
        FillParams(m_Conn, m_Sent, Params(), first, n, bound);
        std::vector<std::pair<SQLSMALLINT, SQLSMALLINT>> types;
        for (const BoundParams::Slot& s : bound.Slots) types.emplace_back(s.CType, s.SqlType);
        // Prepared again for another number of rows, or where a parameter's type differs from the one the server
        // prepared it with (a column of NULLs in the batch before).
        if (!m_ManyRows || m_nManyRows != n || types != m_ManyRowTypes) {
            m_ManyRows.reset();
            const std::string text = *ManyRowInsertText(m_Sent.Text, markers, n);
            auto prepared = std::make_unique<StmtHandle>();
            m_Conn.AllocStatement(*prepared, text);
            Check(m_Conn, m_Conn.SendText(prepared->Get(), text, true), SQL_HANDLE_STMT, prepared->Get(), "SQLPrepare");
            m_ManyRows = std::move(prepared);
            m_nManyRows = n;
            m_ManyRowTypes = std::move(types);
        }
        SQLHSTMT stmt = m_ManyRows->Get();
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        for (size_t r = 0; r < static_cast<size_t>(n); ++r)
            for (size_t k = 0; k < markers; ++k) BindSlotRow(m_Conn, stmt, r * markers + k + 1, bound.Slots[k], r);
        const SQLRETURN rc = ExecuteOnce(m_Conn, stmt, false);
        SQLLEN count = 0;
        if (rc != SQL_NO_DATA) SQLRowCount(stmt, &count);
        SQLFreeStmt(stmt, SQL_CLOSE);
        total += count < 0 ? 0 : static_cast<int64_t>(count);
    }
    return total;
}

namespace {

// Whether the values of some parameter differ among the rows in kind (an integer, a real, a text) or, binary ones,
// in length.
bool ValuesDifferInKindOrLength(const TDbParams& params, const TDbSentSql& sent, int rows)
{
    for (const int k : sent.MarkerParams) {
        const TDbParam& p = params[k];
        std::optional<size_t> length;
        BindKind kind = BindKind::Null;
        for (int r = 0; r < rows; ++r) {
            const TVariant& v = BoundValue(p, 0, r);
            const BindKind own = NaturalKind(v, p.DataType);
            if (own == BindKind::Null) continue;
            if (kind != BindKind::Null && kind != own) return true;
            kind = own;
            const auto* bytes = std::get_if<TBytes>(&v);
            if (!bytes) continue;
            if (length && *length != bytes->size()) return true;
            length = bytes->size();
        }
    }
    return false;
}

} // namespace

int64_t OdbcQuery::DoExecuteArray(int rowCount)
{
    if (rowCount <= 0) return 0;
    Prepared();
    // All rows are one unit of work: a transaction of their own, or a savepoint inside the caller's.
    TDbWorkGuard work(m_Conn, nullptr);
    int64_t total = 0;
    try {
        if (m_Conn.ParamArrays() &&
            !(m_Conn.ArraysOfOneKind() && ValuesDifferInKindOrLength(Params(), m_Sent, rowCount))) {
            try {
                const std::optional<int64_t> many =
                    m_Conn.ArraysAsManyRowInsert() && rowCount > 1 ? ExecuteManyRowInsert(0, rowCount) : std::nullopt;
                total = many ? *many : ExecuteRows(0, rowCount);
            } catch (const EDbError&) {
                // Broken off by the time-out: not tried again.
                if (WatchOf(m_Conn).TimedOut()) throw;
                // The array's own error may name no row, or the wrong one: the rows are undone and run again one
                // by one, so the failing row and its message are those of one execution.
                const std::exception_ptr arrayError = std::current_exception();
                try {
                    work.Restart();
                } catch (const EDbError&) {
                    // The driver ended the transaction the array ran in, savepoint and all (psqlODBC rolls it back
                    // whole on an error, and the statements after it then fail as "current transaction is aborted"):
                    // the connection is rolled back clean, and the array's own error says why it failed, so that
                    // the caller can send the rows again one at a time and name the failing one.
                    m_Conn.Rollback();
                    std::rethrow_exception(arrayError);
                }
                total = ExecuteRowByRow(0, rowCount);
            }
        } else {
            total = ExecuteRowByRow(0, rowCount);
        }
    } catch (const EDbError&) {
        work.RollbackQuietly();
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
    const bool streams = m_Conn.AllocStatement(*wrapped, text);
    if (!SQL_SUCCEEDED(m_Conn.SendText(wrapped->Get(), text, true))) {
        textDates.clear();
        return nullptr;
    }
    m_bStreams = streams;
    return wrapped;
}

std::unique_ptr<TDbDataSet> OdbcQuery::DoOpen()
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
    m_Conn.SizeDriverBlock(kFirstBlockRows);
    try {
        SQLRETURN rc;
        {
            m_Conn.StreamNext(m_bStreams);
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
    } catch (const EDbError&) {
        if (m_Stmt) SQLFreeStmt(m_Stmt->Get(), SQL_CLOSE);
        throw;
    }
}

} // namespace kdn2::odbc
