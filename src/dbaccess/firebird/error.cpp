// Firebird's status vectors as EDbError: every line the client library interprets, SQLCODE, SQLSTATE and the
// place in the statement the server names.
#include "dbaccess/firebird/common.h"

#include <regex>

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
        static const std::regex at(R"(line (\d+), column (\d+))");
        std::smatch m;
        if (std::regex_search(message, m, at)) {
            const size_t offset = OffsetOf(sent->Text, std::stol(m[1]), std::stol(m[2]));
            position =
                static_cast<int>(Utf16Position(sent->Original, static_cast<TTextPos>(sent->ToOriginal(offset) + 1)));
        }
    }
    throw EDbError(kBackendName, message, sqlCode, state, position);
}

} // namespace kdn2::firebird
