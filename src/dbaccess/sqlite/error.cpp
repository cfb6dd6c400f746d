// Error translation of the SQLite back end, and the statement text it sends (markers renumbered, one statement).
#include "dbaccess/sqlite/common.h"

#include <fmt/format.h>

#include "sqltext/uSqlSupport.h"

namespace kdn2::sqlite {

namespace {

// SQLite says which object is missing in the words of its message only; the result code of all of them is
// SQLITE_ERROR, as for a syntax error.
TDbErrorKind ErrorKindOf(int code, const std::string& message)
{
    switch (code & 0xff) {
    case SQLITE_AUTH: // refused by the authorizer
    case SQLITE_PERM: return TDbErrorKind::NoPrivilege;
    case SQLITE_ERROR: break;
    default: return TDbErrorKind::Other;
    }
    static const char* const kMissing[] = {"no such table", "no such column",  "no such function", "no such view",
                                           "no such index", "no such trigger", "unknown database"};
    for (const char* prefix : kMissing)
        if (message.starts_with(prefix)) return TDbErrorKind::MissingObject;
    // A virtual table of an extension the library was built without.
    if (message.starts_with("no such module")) return TDbErrorKind::NotSupported;
    return TDbErrorKind::Other;
}

} // namespace

void RaiseError(SQLiteConnection& conn, int rc, const SentSql* sent)
{
    sqlite3* db = conn.Connected() ? conn.Db() : nullptr;
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    if ((rc & 0xff) == SQLITE_INTERRUPT) {
        message = conn.m_bTimedOut ? fmt::format("The statement was broken off after its time-out of {} seconds.",
                                                 conn.m_nTimeoutSeconds)
                                   : std::string("The statement was cancelled.");
    }
    int position = -1;
    if (db && sent) {
        const int offset = sqlite3_error_offset(db);
        if (offset >= 0 && static_cast<size_t>(offset) <= sent->Text.size()) {
            const size_t orig = sent->ToOriginal(static_cast<size_t>(offset));
            position = static_cast<int>(Utf16Position(sent->Original, static_cast<TTextPos>(orig + 1)));
        }
    }
    EDbError error(kBackendName, message, code, {}, position);
    error.SetKind(ErrorKindOf(code, message));
    // SQLite has no SQLSTATE: its parser's refusals are told by their words.
    if ((code & 0xff) == SQLITE_ERROR &&
        (message.starts_with("near \"") || message.find("syntax error") != std::string::npos ||
         message.starts_with("incomplete input") || message.starts_with("unrecognized token")))
        error.SetSyntaxError(true);
    throw error;
}

StmtHandle PrepareOne(SQLiteConnection& conn, const SentSql& sent)
{
    sqlite3* db = conn.Db();
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, sent.Text.c_str(), static_cast<int>(sent.Text.size() + 1), &raw, &tail);
    StmtHandle stmt(raw);
    if (rc != SQLITE_OK) RaiseError(conn, rc, &sent);
    if (tail && *tail) {
        // Blanks, comments and semicolons after the statement prepare to nothing; anything else is a second one.
        sqlite3_stmt* next = nullptr;
        const int rc2 = sqlite3_prepare_v2(db, tail, -1, &next, nullptr);
        StmtHandle second(next);
        if (rc2 != SQLITE_OK || next) {
            // The second statement's first word, past the blanks and comments the tail starts with.
            const size_t at = FindSecondStatement(sent.Original, SqliteReading())
                                  .value_or(sent.ToOriginal(static_cast<size_t>(tail - sent.Text.c_str())));
            const int position = static_cast<int>(Utf16Position(sent.Original, static_cast<TTextPos>(at + 1)));
            throw EDbError(kBackendName, MoreThanOneStatementMessage(position), SQLITE_MISUSE, {}, position);
        }
    }
    // Only blanks or comments leave the handle empty: there is nothing to run.
    return stmt;
}

} // namespace kdn2::sqlite
