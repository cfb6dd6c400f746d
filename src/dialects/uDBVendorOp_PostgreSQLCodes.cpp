// The text of a PostgreSQL database of encoding EUC_JP as the codes it holds, for an EUC-JP file: the server's
// conversion to UTF8 reads some of its codes as the character of another (NEC's row 13 0xADF0 and JIS's 0xA2E2 both
// as "≒", NEC's 0x8FF4AB and 0xADEA both as "㈱") and converts that character back to one code, so text going
// through UTF-8 comes back as the other code. Such columns are asked as their bytes, and take the file's bytes, on
// every road, as a client in EUC_JP keeps them.
#include "dialects/uDBVendorOp_PostgreSQL.h"

#include <fmt/format.h>

#include "base/uTextUtils.h"
#include "connection/uKdExConnection.h"
#include "connection/uServerCodeRows.h"
#include "dbaccess/uDataSet.h"

namespace kdn2 {

std::map<std::string, TScriptServerSet> TDBVendorOp_PostgreSQL::ServerSetColumns(TKdExConnection& connection,
                                                                                 const std::string& sFullTableName)
{
    std::map<std::string, TScriptServerSet> columns;
    if (connection.Query1("select pg_catalog.getdatabaseencoding()") != "EUC_JP") return columns;
    // The columns of the character types, under a domain too; their text is held in the database's encoding.
    auto ds = connection.CreateResultSet_Meta(
        "select a.attname from pg_catalog.pg_attribute a join pg_catalog.pg_type y on y.oid = a.atttypid where "
        "a.attrelid = pg_catalog.to_regclass(" +
        QuoteLiteral(sFullTableName) +
        ") and a.attnum > 0 and not a.attisdropped and (case when y.typtype = 'd' then y.typbasetype else y.oid end) "
        "in ('pg_catalog.text'::pg_catalog.regtype, 'pg_catalog.varchar'::pg_catalog.regtype, "
        "'pg_catalog.bpchar'::pg_catalog.regtype)");
    for (; !ds->Eof(); ds->Next()) {
        TScriptServerSet set{"EUC_JP", "the database's encoding", false, false};
        set.CodesExpression = "pg_catalog.convert_from({}, 'EUC_JP')";
        columns.emplace(ds->Fields(0).AsString(), std::move(set));
    }
    return columns;
}

std::unique_ptr<TDataSet> TDBVendorOp_PostgreSQL::OpenExportCodeRows(TKdExConnection& connection,
                                                                     const std::string& sFullTableName,
                                                                     const std::string& sOrderBy, const TEncoding& file)
{
    const std::vector<std::string> coded = ColumnsOfFileShape(connection, sFullTableName, file);
    if (coded.empty()) return nullptr;
    // In a database of EUC_JP, convert_to EUC_JP gives the stored bytes unconverted; the padding of a character(n),
    // which its text drops, follows as the blanks its length in bytes counts.
    return OpenHexCodeRows(
        connection, sFullTableName, sOrderBy, file, coded, false,
        [](const std::string& name) { return "\"" + ReplaceTextAll(name, "\"", "\"\"") + "\""; },
        [](const std::string& quoted) {
            return fmt::format("pg_catalog.encode(pg_catalog.convert_to({0}, 'EUC_JP'), 'hex') || "
                               "pg_catalog.repeat('20', pg_catalog.octet_length({0}) - "
                               "pg_catalog.octet_length(pg_catalog.convert_to({0}, 'EUC_JP')))",
                               quoted);
        });
}

} // namespace kdn2
