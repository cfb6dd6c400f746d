// Rows whose text of a server's own Japanese set comes as the codes the server holds, for a file in that set's shape
// (Shift_JIS, EUC-JP) to be written with those very codes: the server's conversion of such text to UTF-8 reads some
// of its codes as one character (MariaDB's ujis reads 0xA1C0 and 0x5C as "\", cp932 0xEEF9 and 0x81CA as "￢"), and
// the program's table of the file's encoding writes others at other codes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/uConvert.h"
#include "dbaccess/uDataSet.h"

namespace kdn2 {
class TKdExConnection;
}

namespace kdn2 {

// codes (bytes of a set in Shift_JIS's shape, or else EUC's) as text for a file in file's encoding: each code that
// file reads as a character it writes back as that same code becomes that character; any other code beyond ASCII a
// character that keeps it (AppendKeptCode).
std::string CodesAsKeptText(std::string_view codes, const TEncoding& file, bool shiftJis);

// An encoding that reads and writes as file does, but writes each character that keeps a code as that code.
std::unique_ptr<TEncoding> CodeKeepingWriting(const TEncoding& file);

// The rows of hexRows with the fields defs: where hexColumns[i] is set, field i of hexRows holds the hexadecimal of
// the codes the server holds (NULL for NULL), or those codes as binary, which the field gets as CodesAsKeptText of
// file; every other field gets hexRows' value as it is. hexRows has a field for each of defs, in their order.
std::unique_ptr<TDataSet> ServerCodeRows(std::unique_ptr<TDataSet> hexRows, std::vector<TFieldDef> defs,
                                         std::vector<bool> hexColumns, const TEncoding& file);

// The rows of "select *" from sFullTableName (sOrderBy its order clause), where each column named in coded (by
// SameText where bNamesIgnoreCase) is asked as hexOf(quote(its name)), the hexadecimal of the codes it holds, and
// given as ServerCodeRows gives it; the other columns as they are.
std::unique_ptr<TDataSet> OpenHexCodeRows(TKdExConnection& connection, const std::string& sFullTableName,
                                          const std::string& sOrderBy, const TEncoding& file,
                                          const std::vector<std::string>& coded, bool bNamesIgnoreCase,
                                          const std::function<std::string(const std::string&)>& quote,
                                          const std::function<std::string(const std::string&)>& hexOf);

} // namespace kdn2
