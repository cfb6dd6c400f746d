// The codes a script's string literals hold where the database takes a literal as the script's own bytes (Firebird's
// texts of no character set under Charset=NONE): a code the script's encoding reads as it reads another stays the
// code it is there.
#pragma once

#include <string>
#include <string_view>

#include "base/uConvert.h"
#include "sqltext/uSqlReading.h"

namespace kdn2 {

class TDBVendorOp;

// sql, read by TwinKeepingEncoding(reading), with each character that keeps a code read as reading reads the code
// (RestoreTwinCodes), but inside the string literals of sql where dialect's literals go as the script's bytes
// (TDBVendorOp::ScriptLiteralsTakeFileBytes): there it stays, so that the literal goes as the code the script holds.
std::string RestoreTwinCodesOutsideLiterals(std::string_view sql, const TEncoding& reading, const TSqlReading& rules,
                                            const TDBVendorOp* dialect);

} // namespace kdn2
