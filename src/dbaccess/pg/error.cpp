// Error translation of the PostgreSQL back end, the statement text it sends ($n markers) and its parameter values.
#include "dbaccess/pg/common.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fmt/format.h>

#include "dbaccess/uDbValueText.h"
#include "dbaccess/pg/uPgBackend.h"
#include "sqltext/uSqlSupport.h"

namespace kdn2 {

namespace {
// Written by every statement and every server error of any connection; read by the PostgreSQL dialect.
std::atomic<int> g_nLastErrorPosition{-1};
} // namespace

int PgLastErrorPosition() { return g_nLastErrorPosition; }

namespace pg {

namespace {

constexpr Oid kByteaOid = 17;

std::string DateText(const TDateTimeValue& v)
{
    // Years before 1 are written as PostgreSQL reads them: the year counted back, then " BC".
    if (v.Year <= 0) return fmt::format("{:04}-{:02}-{:02} BC", 1 - v.Year, v.Month, v.Day);
    return fmt::format("{:04}-{:02}-{:02}", v.Year, v.Month, v.Day);
}

std::string TimeText(const TDateTimeValue& v)
{
    std::string s = fmt::format("{:02}:{:02}:{:02}", v.Hour, v.Minute, v.Second);
    if (v.Nanosecond > 0) s += fmt::format(".{:06}", v.Nanosecond / 1000);
    return s;
}

std::string ZoneText(const TDateTimeValue& v)
{
    if (!v.HasZone) return {};
    const int m = v.ZoneMinutes < 0 ? -v.ZoneMinutes : v.ZoneMinutes;
    return fmt::format("{}{:02}:{:02}", v.ZoneMinutes < 0 ? '-' : '+', m / 60, m % 60);
}

std::string DateTimeText(const TDateTimeValue& v, TFieldType type)
{
    if (type == ftDate) return DateText(v);
    if (type == ftTime) return TimeText(v) + ZoneText(v);
    if (v.Year <= 0) {
        // The era goes last, after the time.
        const std::string date = DateText(v);
        return date.substr(0, date.size() - 3) + " " + TimeText(v) + ZoneText(v) + " BC";
    }
    return DateText(v) + " " + TimeText(v) + ZoneText(v);
}

std::string FloatText(double d)
{
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    // The shortest text that reads back to the same double.
    return fmt::format("{}", d);
}

// True when the parameter travels as bytea in binary form: its type says binary, or its first value is bytes.
bool SendsBinary(const TDbParam& p, int row)
{
    if (IsBinaryBindType(p.DataType)) return true;
    if (row < 0) return std::holds_alternative<TBytes>(p.Value);
    for (const auto& v : p.ArrayValues) {
        if (VarIsNull(v)) continue;
        return std::holds_alternative<TBytes>(v);
    }
    return false;
}

std::string BytesToHexLower(const TBytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The cause a server's SQLSTATE names; a terminated session (57P01), a cancel or a time-out (57014) are Other.
TDbErrorKind ErrorKindOf(const std::string& sqlState)
{
    static const std::pair<std::string_view, TDbErrorKind> kStates[] = {
        {"42P01", TDbErrorKind::MissingObject}, // undefined_table
        {"42703", TDbErrorKind::MissingObject}, // undefined_column
        {"42883", TDbErrorKind::MissingObject}, // undefined_function
        {"42704", TDbErrorKind::MissingObject}, // undefined_object (a type, a role, an extension ...)
        {"3F000", TDbErrorKind::MissingObject}, // invalid_schema_name
        {"3D000", TDbErrorKind::MissingObject}, // invalid_catalog_name: no such database
        {"42501", TDbErrorKind::NoPrivilege},   // insufficient_privilege
        {"0A000", TDbErrorKind::NotSupported},  // feature_not_supported
    };
    for (const auto& [state, kind] : kStates)
        if (sqlState == state) return kind;
    return TDbErrorKind::Other;
}

} // namespace

void BindParams(PgConnection& conn, const SentSql& sent, const TDbParams& params, int row, BoundParams& bound)
{
    const int count = static_cast<int>(sent.SentParams.size());
    const bool first = bound.Types.empty();
    bound.Storage.assign(static_cast<size_t>(count), std::string());
    bound.Values.assign(static_cast<size_t>(count), nullptr);
    bound.Lengths.assign(static_cast<size_t>(count), 0);
    if (first) {
        bound.Formats.assign(static_cast<size_t>(count), 0);
        bound.Types.assign(static_cast<size_t>(count), 0);
        for (int i = 0; i < count; ++i) {
            if (SendsBinary(params[sent.SentParams[static_cast<size_t>(i)]], row)) {
                bound.Formats[static_cast<size_t>(i)] = 1;
                bound.Types[static_cast<size_t>(i)] = kByteaOid;
            }
        }
    }
    for (int i = 0; i < count; ++i) {
        const size_t k = static_cast<size_t>(i);
        const TDbParam& p = params[sent.SentParams[k]];
        const TVariant& value = row < 0 ? p.Value : p.ArrayValues.at(static_cast<size_t>(row));
        if (VarIsNull(value)) continue;
        std::string& s = bound.Storage[k];
        const bool binary = bound.Formats[k] == 1;
        if (auto* b = std::get_if<bool>(&value)) {
            s = binary ? std::string(1, *b ? '\1' : '\0') : (*b ? "t" : "f");
        } else if (auto* n = std::get_if<int64_t>(&value)) {
            s = std::to_string(*n);
        } else if (auto* d = std::get_if<double>(&value)) {
            s = FloatText(*d);
        } else if (auto* str = std::get_if<std::string>(&value)) {
            // Text values travel as C strings: a NUL would silently cut the value short. PostgreSQL text cannot
            // hold one, so the value is refused as the server refuses it (invalid byte sequence).
            if (!binary && str->find('\0') != std::string::npos)
                throw EDbError(conn.BackendName(),
                               "A text value holds a NUL character, which PostgreSQL text cannot "
                               "store; nothing of it was stored.",
                               0, "22021");
            s = binary ? *str : conn.ToServer(*str);
        } else if (auto* bytes = std::get_if<TBytes>(&value)) {
            if (binary)
                s.assign(bytes->begin(), bytes->end());
            else
                s = "\\x" + BytesToHexLower(*bytes);
        } else if (auto* dt = std::get_if<TDateTimeValue>(&value)) {
            s = DateTimeText(*dt, p.DataType);
        } else if (auto* dec = std::get_if<TDecimalText>(&value)) {
            s = dec->Text;
        }
        bound.Values[k] = s.data();
        bound.Lengths[k] = static_cast<int>(s.size());
    }
}

void SetLastErrorPosition(int position) { g_nLastErrorPosition = position; }

bool IsClientCopy(const PGresult* result)
{
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    return status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH;
}

void RaiseResultError(PgConnection& conn, const PGresult* result, const SentSql* sent)
{
    if (IsClientCopy(result)) {
        // The server waits for rows from the client or sends its rows to it: end that, so the connection is free
        // again (a COPY FROM STDIN is undone by the error it ends with).
        PGconn* c = conn.Pg();
        PQputCopyEnd(c, "COPY with the client is not done here");
        char* buffer = nullptr;
        while (PQgetCopyData(c, &buffer, 0) > 0) PQfreemem(buffer);
        while (PGresult* r = PQgetResult(c)) {
            const bool again = IsClientCopy(r);
            PQclear(r);
            if (again) break;
        }
        // The program ended the COPY itself, so nothing of it is committed: feature_not_supported says it was
        // refused, not lost on the way.
        throw EDbError(conn.BackendName(), ClientCopyMessage(), 0, "0A000", -1);
    }
    auto field = [&](int code) {
        const char* v = result ? PQresultErrorField(result, code) : nullptr;
        return v ? conn.MessageFromServer(v) : std::string();
    };
    std::string message = field(PG_DIAG_MESSAGE_PRIMARY);
    if (message.empty()) {
        const char* text = result ? PQresultErrorMessage(result) : nullptr;
        message = text && *text ? conn.MessageFromServer(text) : conn.MessageFromServer(PQerrorMessage(conn.Pg()));
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    } else {
        const std::string severity = field(PG_DIAG_SEVERITY_NONLOCALIZED);
        if (!severity.empty()) message = severity + ":  " + message;
        if (const std::string detail = field(PG_DIAG_MESSAGE_DETAIL); !detail.empty())
            message += "\nDETAIL:  " + detail;
        if (const std::string hint = field(PG_DIAG_MESSAGE_HINT); !hint.empty()) message += "\nHINT:  " + hint;
    }
    const std::string sqlState = field(PG_DIAG_SQLSTATE);
    int position = -1;
    if (const std::string at = field(PG_DIAG_STATEMENT_POSITION); !at.empty() && sent) {
        // The server counts characters of the text it received; walk them in the sent text, then map the byte
        // offset back to the original statement and count there as the rest of the program counts.
        long chars = std::strtol(at.c_str(), nullptr, 10);
        if (chars > 0) {
            size_t offset = 0;
            const std::string& text = sent->Text;
            for (long c = 1; c < chars && offset < text.size(); ++c) {
                ++offset;
                while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) ++offset;
            }
            const size_t orig = sent->ToOriginal(offset);
            position = static_cast<int>(Utf16Position(sent->Original, static_cast<TTextPos>(orig + 1)));
        }
    }
    if (sqlState == "42601" && sent && field(PG_DIAG_MESSAGE_PRIMARY).find("multiple commands") != std::string::npos) {
        // The server's own text names no place; every back end says this one thing in the same words.
        const std::optional<size_t> second =
            FindSecondStatement(sent->Original, conn.SessionReading(PostgreSqlReading()));
        position = second ? static_cast<int>(Utf16Position(sent->Original, static_cast<TTextPos>(*second + 1))) : -1;
        message = MoreThanOneStatementMessage(position);
    }
    SetLastErrorPosition(position);
    EDbError error(conn.BackendName(), message, 0, sqlState, position);
    error.SetKind(ErrorKindOf(sqlState));
    throw error;
}

void RaiseConnError(PgConnection& conn)
{
    std::string message = conn.Connected() ? conn.MessageFromServer(PQerrorMessage(conn.Pg())) : std::string();
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    if (message.empty()) message = "The connection to the PostgreSQL server failed.";
    throw EDbError(conn.BackendName(), message);
}

} // namespace pg
} // namespace kdn2
