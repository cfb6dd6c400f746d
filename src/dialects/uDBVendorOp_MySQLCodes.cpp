// The MariaDB export of columns of the server's Japanese sets (sjis, cp932, ujis, eucjpms) to a file of their shape:
// the server converts their text to UTF-8 reading two codes as one character (ujis's 0xA1C0 and 0x5C as "\", cp932's
// 0xEEF9 and 0x81CA as "￢"), or as one the file's table writes at another code (sjis's 0x817C as "−"), so each such
// column is asked as the hexadecimal of the codes it holds, on every road, and written as those codes.
#include "dialects/uDBVendorOp_MySQL.h"

#include "connection/uServerCodeRows.h"

namespace kdn2 {

std::unique_ptr<TDataSet> TDBVendorOp_MySQL::OpenExportCodeRows(TKdExConnection& connection,
                                                                const std::string& sFullTableName,
                                                                const std::string& sOrderBy, const TEncoding& file)
{
    const std::vector<std::string> coded = ColumnsOfFileShape(connection, sFullTableName, file);
    if (coded.empty()) return nullptr;
    return OpenHexCodeRows(
        connection, sFullTableName, sOrderBy, file, coded, true,
        [](const std::string& name) { return MySqlBackQuoted(name); },
        [](const std::string& quoted) { return "hex(" + quoted + ")"; });
}

} // namespace kdn2
