// The codes a Shift_JIS or EUC-JP script (or file) holds that code page 932 reads as it reads others, kept as they are
// while it is read; and in a script's string literals where the database takes a literal as the script's own bytes
// (Firebird's texts of no character set under Charset=NONE), kept as the code they are there.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/uConvert.h"
#include "sqltext/uSqlReading.h"

namespace kdn2 {

// For a script read as Shift_JIS or EUC-JP (code page 932's tables): an encoding that reads it as reading does, but
// for bytes reading reads as it reads other bytes, and so does not write back (0x8790 and 0x81E0 are both "≒", which
// it writes as 0x81E0): those it reads as a character of Unicode's private planes that keeps them (U+F0000 and the two
// bytes; U+100000 and the last two of EUC's 0x8F codes), so that the bytes the script holds stay known. nullptr for
// any other encoding. With keepUnread, the well-formed codes reading reads as no character (SHIFT_JIS_2004's 0x81AF,
// "－", and its rows 0x85-0x88 and 0xEB-0xEF) are kept so too, for a script that sets its text in a set the server
// reads them in; else they are refused as bytes not valid in reading before the first statement. RestoreTwinCodes
// reads such characters of text as reading reads their bytes.
std::unique_ptr<TEncoding> TwinKeepingEncoding(const TEncoding& reading, bool keepUnread = false);
std::string RestoreTwinCodes(std::string_view text, const TEncoding& reading);

class TDBVendorOp;

// sql, read by TwinKeepingEncoding(reading), with each character that keeps a code read as reading reads the code
// (RestoreTwinCodes), but inside the string literals of sql where dialect's literals go as the script's bytes
// (TDBVendorOp::ScriptLiteralsTakeFileBytes): there it stays, so that the literal goes as the code the script holds.
std::string RestoreTwinCodesOutsideLiterals(std::string_view sql, const TEncoding& reading, const TSqlReading& rules,
                                            const TDBVendorOp* dialect);

} // namespace kdn2
