// SQL Server Compact recognition and the lists read from "__sysObjects".
#include "dialects/uDBVendorOp_SQLServerCE.h"

#include <fmt/format.h>

#include "connection/uKdExConnection.h"
#include "dialects/uSQLServerRows.h"

namespace kdn2 {

namespace {

// Field positions of "__sysObjects": the engine's layout is the contract, not its column names.
constexpr int kKind = 0, kParent = 1, kName = 2, kType = 13, kLength = 14, kPrecision = 15, kScale = 16, kNullable = 18;
// Object kinds.
constexpr int kTable = 1, kIndex = 2, kColumn = 4, kKey = 8;

// Names beginning with "__SYS", as StartsText judges the match, are treated as engine objects.
bool IsSystemName(const std::string& name) { return StartsText("__SYS", name); }

// Every list reads the whole of "__sysObjects" and filters the rows here, not in SQL.
std::unique_ptr<TDataSet> OpenSysObjects(TKdExConnection& connection)
{
    return connection.CreateResultSet_Meta("select * from __sysObjects");
}

} // namespace

// The type codes map to type names, and codes not listed, such as 2, 4 and 6, give "(unknown)".
// Lengths count bytes, so the n-types halve them: length 100 gives "nvarchar(50)", while
// "binary(100)" keeps it.
std::string SqlServerCETypeText(int nTypeCode, int nLength, int nPrecision, int nScale)
{
    switch (nTypeCode) {
    case 0: return "tinyint";
    case 1: return "smallint";
    case 3: return "integer";
    case 5: return "bigint";
    case 7: return fmt::format("nchar({})", nLength / 2);
    case 8: return fmt::format("nvarchar({})", nLength / 2);
    case 9: return "ntext";
    case 10: return fmt::format("binary({})", nLength);
    case 11: return fmt::format("varbinary({})", nLength);
    case 12: return "image";
    case 13: return "datetime";
    case 14: return "uniqueidentifier";
    case 15: return "bit";
    case 16: return "real";
    case 17: return "float";
    case 18: return "money";
    case 19: return fmt::format("numeric({}, {})", nPrecision, nScale);
    case 20: return "rowversion";
    default: return "(unknown)";
    }
}

bool TDBVendorOp_SQLServerCE::ValidateDriver(TKdExConnection& connection)
{
    // Accepted only for the internal Compact provider, or for a DBMS name that contains all three
    // words in upper case.
    bool accepted = connection.IsInternalConnection() && connection.InternalDBProviderType() == iptSQLServerCompact;
    if (!accepted) {
        const std::string dbms = UpperCase(GetDatabasePropertyString(connection, "DBMS Name"));
        accepted = dbms.find("MICROSOFT") != std::string::npos && dbms.find("SQL SERVER") != std::string::npos &&
                   dbms.find("COMPACT") != std::string::npos;
    }
    if (accepted) connection.Log().Write("DB : Microsoft SQL Server Compact Edition", llInfo);
    return accepted;
}

// No optional function is reported as supported.
bool TDBVendorOp_SQLServerCE::IsSupport(TKdExConnection&, TDBOpFunctionId) { return false; }

TStringList TDBVendorOp_SQLServerCE::CreateSchemaList(TKdExConnection&) { return {}; }

std::unique_ptr<TTableList> TDBVendorOp_SQLServerCE::CreateTableList(TKdExConnection& connection, const std::string&,
                                                                     bool, bool)
{
    auto list = std::make_unique<TTableList>();
    auto ds = OpenSysObjects(connection);
    for (; !ds->Eof(); ds->Next()) {
        const std::string name = FieldText(ds->Fields(kName));
        // Only table objects with names outside the system range are kept. The full name is the
        // bare name with an empty schema, which is the form the other lists compare against.
        if (FieldInt(ds->Fields(kKind)) == kTable && !IsSystemName(name))
            list->AddTableInfo(name, "", name, false, false, false, false, true);
    }
    return list;
}

std::unique_ptr<TColumnList> TDBVendorOp_SQLServerCE::CreateTableColumnDetailList(TKdExConnection& connection,
                                                                                  const std::string& sFullTableName)
{
    auto list = std::make_unique<TColumnList>();
    auto ds = OpenSysObjects(connection);
    for (; !ds->Eof(); ds->Next()) {
        // Column objects are matched by exact string equality between the parent and the full
        // table name.
        if (FieldInt(ds->Fields(kKind)) != kColumn || FieldText(ds->Fields(kParent)) != sFullTableName) continue;
        const std::string type = SqlServerCETypeText(FieldInt(ds->Fields(kType)), FieldInt(ds->Fields(kLength)),
                                                     FieldInt(ds->Fields(kPrecision)), FieldInt(ds->Fields(kScale)));
        // The type text is the only detail kept; size, scale, default and comment are left empty
        // or -1.
        list->AddColumnInfo(FieldText(ds->Fields(kName)), type, ftUnknown, "", -1, -1,
                            !FieldBool(ds->Fields(kNullable)), "", false, "", "");
    }
    ds.reset();
    // This is always empty, since GetTablePrimaryKey here returns nothing.
    list->PrimaryKeys = GetTablePrimaryKey(connection, sFullTableName);
    return list;
}

std::string TDBVendorOp_SQLServerCE::GetTablePrimaryKey(TKdExConnection&, const std::string&) { return {}; }

std::unique_ptr<TIndexList> TDBVendorOp_SQLServerCE::CreateIndexList(TKdExConnection& connection,
                                                                     const std::string& sFullTableName)
{
    auto list = std::make_unique<TIndexList>();
    std::string lastIndex;
    auto ds = OpenSysObjects(connection);
    for (; !ds->Eof(); ds->Next()) {
        // Objects of other tables are skipped first, and then objects with system names.
        if (FieldText(ds->Fields(kParent)) != sFullTableName) continue;
        const int kind = FieldInt(ds->Fields(kKind));
        const std::string name = FieldText(ds->Fields(kName));
        if (IsSystemName(name)) continue;
        // Indexes are added without columns and with their unique and primary flags false.
        if (kind == kIndex) {
            list->AddIndexInfo(name, TIndexColumnList{}, false, false, false);
            lastIndex = name;
        } else if (kind == kKey && list->Count() > 0 && name == lastIndex) {
            // A key object named like the index just read says that index is the primary key.
            list->GetIndexInfo(list->Count() - 1).IsPrimaryKey = true;
        }
    }
    return list;
}

std::string TDBVendorOp_SQLServerCE::GetSource(TKdExConnection&, const std::string&, const std::string&,
                                               const std::string&)
{
    // Object source text is not read for this engine, so every source is empty.
    return {};
}

} // namespace kdn2
