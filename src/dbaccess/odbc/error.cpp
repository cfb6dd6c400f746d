// The ODBC error translator: diagnostic records of a handle into EDbError, information messages to the
// connection, and UTF-16 at the driver manager's boundary.
#include "dbaccess/odbc/common.h"

#include <fmt/format.h>

namespace kdn2::odbc {

std::u16string ToUtf16(std::string_view s)
{
    std::u16string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        char32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
            cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
            len = 2;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < s.size()) {
            cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
            len = 3;
        } else if ((c & 0xF8) == 0xF0 && i + 3 < s.size()) {
            cp = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12) |
                 ((static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6) | (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
            len = 4;
        }
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string FromUtf16Terminated(const SQLWCHAR* w, size_t units)
{
    size_t n = 0;
    while (n < units && w[n] != 0) ++n;
    return FromUtf16(w, n);
}

std::string FromUtf16(const SQLWCHAR* w, size_t units)
{
    std::string out;
    out.reserve(units);
    for (size_t i = 0; i < units; ++i) {
        char32_t cp = w[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::vector<DiagRecord> ReadDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle)
{
    std::vector<DiagRecord> records;
    if (handle == SQL_NULL_HANDLE) return records;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLGetDiagRecW(handleType, handle, i, state, &native, nullptr, 0, &length);
        if (rc == SQL_NO_DATA || !SQL_SUCCEEDED(rc)) break;
        std::vector<SQLWCHAR> text(static_cast<size_t>(length) + 1);
        rc = SQLGetDiagRecW(handleType, handle, i, state, &native, text.data(), static_cast<SQLSMALLINT>(text.size()),
                            &length);
        if (!SQL_SUCCEEDED(rc)) break;
        DiagRecord r;
        r.SqlState = FromUtf16(state, 5);
        r.NativeCode = static_cast<int>(native);
        r.Message = FromUtf16Terminated(text.data(), std::min<size_t>(static_cast<size_t>(length), text.size() - 1));
        records.push_back(std::move(r));
    }
    return records;
}

namespace {

// The cause a driver's SQLSTATE names. psqlODBC passes the PostgreSQL server's own states on; the drivers of other
// servers use the ODBC ones. A syntax or access error 42000 says neither which, and stays Other.
TDbErrorKind ErrorKindOf(const std::string& sqlState)
{
    static const std::pair<std::string_view, TDbErrorKind> kStates[] = {
        {"42S02", TDbErrorKind::MissingObject}, // base table or view not found
        {"42S22", TDbErrorKind::MissingObject}, // column not found
        {"42S12", TDbErrorKind::MissingObject}, // index not found
        {"3F000", TDbErrorKind::MissingObject}, // invalid schema name
        {"3D000", TDbErrorKind::MissingObject}, // invalid catalog name
        {"42P01", TDbErrorKind::MissingObject}, // PostgreSQL: undefined table
        {"42703", TDbErrorKind::MissingObject}, // PostgreSQL: undefined column
        {"42883", TDbErrorKind::MissingObject}, // PostgreSQL: undefined function
        {"28000", TDbErrorKind::NoPrivilege},   // invalid authorization specification
        {"42501", TDbErrorKind::NoPrivilege},   // insufficient privilege
        {"HYC00", TDbErrorKind::NotSupported},  // optional feature not implemented
        {"IM001", TDbErrorKind::NotSupported},  // the driver has no such function
        {"0A000", TDbErrorKind::NotSupported},  // feature not supported
    };
    for (const auto& [state, kind] : kStates)
        if (sqlState == state) return kind;
    return TDbErrorKind::Other;
}

} // namespace

void RaiseError(SQLSMALLINT handleType, SQLHANDLE handle, const char* context)
{
    RaiseRecords(ReadDiagnostics(handleType, handle), context);
}

void RaiseRecords(const std::vector<DiagRecord>& records, const char* context)
{
    if (records.empty())
        throw EDbError(kBackendName, fmt::format("The ODBC driver failed in {} without a message.", context));
    // The first record is the error; drivers add the ones that led to it after it.
    std::string message = records.front().Message;
    // A driver whose own text could not be read (psqlODBC facing bytes that are no text) leaves only the state.
    if (message.find_first_not_of(" ") == std::string::npos || message.find("SqlState=") != std::string::npos)
        message += fmt::format("{}The ODBC driver failed in {} with SQLSTATE {}{}.", message.empty() ? "" : ": ",
                               context, records.front().SqlState,
                               records.front().SqlState == "08001"
                                   ? " (the connection could not be made: no server of that kind answered there)"
                                   : "");
    for (size_t i = 1; i < records.size(); ++i)
        if (records[i].Message != records.front().Message) message += "\n" + records[i].Message;
    EDbError error(kBackendName, message, records.front().NativeCode, records.front().SqlState);
    error.SetKind(ErrorKindOf(records.front().SqlState));
    throw error;
}

void Check(OdbcConnection& conn, SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const char* context)
{
    if (rc == SQL_SUCCESS || rc == SQL_NO_DATA) return;
    if (rc == SQL_SUCCESS_WITH_INFO) {
        conn.Inform(ReadDiagnostics(handleType, handle));
        return;
    }
    if (rc == SQL_INVALID_HANDLE) throw EDbError(kBackendName, fmt::format("Invalid ODBC handle in {}.", context));
    RaiseError(handleType, handle, context);
}

} // namespace kdn2::odbc
