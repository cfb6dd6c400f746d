// The MariaDB export of columns of the server's Japanese sets (sjis, cp932, ujis, eucjpms) to a file of their shape:
// the server converts their text to UTF-8 reading two codes as one character (ujis's 0xA1C0 and 0x5C as "\", cp932's
// 0xEEF9 and 0x81CA as "￢"), or as one the file's table writes at another code (sjis's 0x817C as "−"), so each such
// column is asked as the hexadecimal of the codes it holds, on every road, and written as those codes.
#include "dialects/uDBVendorOp_MySQL.h"

#include <fmt/format.h>

#include "base/uTextUtils.h"
#include "connection/uKdExConnection.h"
#include "connection/uServerCodeRows.h"
#include "dbaccess/uDataSet.h"

namespace kdn2 {

std::unique_ptr<TDataSet> TDBVendorOp_MySQL::OpenExportCodeRows(TKdExConnection& connection,
                                                                const std::string& sFullTableName,
                                                                const std::string& sOrderBy, const TEncoding& file)
{
    const std::vector<std::string> coded = ColumnsOfFileShape(connection, sFullTableName, file);
    if (coded.empty()) return nullptr;
    // The columns "select *" reads, in its order, named as OpenExportRows names them.
    std::vector<TFieldDef> defs;
    std::vector<bool> hex;
    std::string list;
    {
        const auto columns =
            connection.CreateResultSet("select * from " + sFullTableName + " where 0=1", nullptr, false, false, false);
        for (int i = 0; i < columns->FieldCount(); ++i) {
            const TFieldDef& def = columns->Fields(i).Def();
            bool codes = false;
            for (const std::string& name : coded) codes = codes || SameText(name, def.FieldName);
            defs.push_back(def);
            hex.push_back(codes);
            if (i > 0) list += ',';
            const std::string quoted = MySqlBackQuoted(def.FieldName);
            list += codes ? fmt::format("hex({0}) as {0}", quoted) : quoted;
        }
    }
    auto rows = connection.CreateResultSet("select " + list + " from " + sFullTableName + sOrderBy, nullptr, false,
                                           false, false);
    return ServerCodeRows(std::move(rows), std::move(defs), std::move(hex), file);
}

} // namespace kdn2
