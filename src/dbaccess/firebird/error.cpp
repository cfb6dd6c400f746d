// Firebird's status vectors as EDbError: every line the client library interprets, SQLCODE, SQLSTATE and the
// place in the statement the server names.
#include "dbaccess/firebird/common.h"

#include "base/uConvert.h"
#include "sqltext/uSqlSupport.h"

namespace kdn2::firebird {

namespace {

// The byte offset of line/column (from 1, the server counting characters) in text.
size_t OffsetOf(const std::string& text, long line, long column)
{
    size_t offset = 0;
    for (long l = 1; l < line && offset < text.size(); ++offset)
        if (text[offset] == '\n') ++l;
    for (long c = 1; c < column && offset < text.size(); ++c) {
        ++offset;
        while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) ++offset;
    }
    return offset;
}

// The cause the status vector's error codes name; a lost connection, a cancel or a shut-down are Other.
TDbErrorKind ErrorKindOf(const ISC_STATUS* status)
{
    for (const ISC_STATUS* p = status; *p != isc_arg_end;) {
        if (p[0] == isc_arg_gds) {
            switch (p[1]) {
            case isc_dsql_relation_err: // table unknown
            case isc_dsql_table_not_found:
            case isc_dsql_view_not_found:
            case isc_dsql_field_err: // column unknown
            case isc_dsql_procedure_err:
            case isc_dsql_function_err: return TDbErrorKind::MissingObject;
            case isc_no_priv: return TDbErrorKind::NoPrivilege;
            case isc_wish_list: return TDbErrorKind::NotSupported;
            default: break;
            }
        }
        // A C string argument takes a length and a pointer; every other one a single word.
        p += p[0] == isc_arg_cstring ? 3 : 2;
    }
    return TDbErrorKind::Other;
}

} // namespace

void RaiseStatus(const ISC_STATUS* status, const SentSql* sent)
{
    std::string message;
    const ISC_STATUS* p = status;
    char line[1024];
    while (fb_interpret(line, sizeof line, &p) > 0) {
        if (!message.empty()) message += "\n";
        message += line;
    }
    if (message.empty()) message = "The Firebird client library reported an error without a message.";
    // The server quotes an unknown token by its first byte, which may be part of a UTF-8 character.
    if (!IsValidUtf8(message)) message = ReplaceInvalidUtf8(message);
    char state[6] = {};
    fb_sqlstate(state, status);
    const int sqlCode = static_cast<int>(isc_sqlcode(status));
    int position = -1;
    if (sent) {
        if (const auto at = FindLineColumn(message)) {
            const size_t offset = OffsetOf(sent->Text, at->first, at->second);
            position =
                static_cast<int>(Utf16Position(sent->Original, static_cast<TTextPos>(sent->ToOriginal(offset) + 1)));
        }
    }
    EDbError error(kBackendName, message, sqlCode, state, position);
    error.SetKind(ErrorKindOf(status));
    throw error;
}

} // namespace kdn2::firebird
