// The ADO provider's metadata operations over OLE DB schema rowsets: schemas, tables, keys, indexes, routines and
// their parameters, foreign keys.
#include "connection/uProviderADOMeta.h"
#include "platform/uGccRestrict.h"

#include "connection/uDBVendorOp.h"
#include "connection/uKdExConnection.h"

namespace kdn2 {

namespace {

bool IsNullField(const TDataSet& ds, const char* name)
{
    const TField* f = ds.FindField(name);
    return !f || f->IsNull();
}

std::string Text(const TDataSet& ds, const char* name)
{
    const TField* f = ds.FindField(name);
    return f ? f->AsString() : std::string();
}

bool Truth(const TDataSet& ds, const char* name)
{
    const TField* f = ds.FindField(name);
    return f && !f->IsNull() && f->AsBoolean();
}

int Int(const TDataSet& ds, const char* name)
{
    const TField* f = ds.FindField(name);
    return f && !f->IsNull() ? static_cast<int>(f->AsLargeInt()) : 0;
}

} // namespace

TStringList TKdADOMetadata::CreateSchemaList()
{
    TStringList list;
    try {
        auto ds = m_Source.OpenSchema(siSchemata, {});
        for (; !ds->Eof(); ds->Next()) {
            if (IsNullField(*ds, "SCHEMA_NAME")) continue;
            const std::string name = Text(*ds, "SCHEMA_NAME");
            if (name.empty()) continue;
            if (!list.empty() && list.back() == name) continue;
            list.push_back(name);
        }
    } catch (const EDbError& e) {
        // A driver without the schema rowset, or a catalogue the user may not read: an empty list, which the
        // warning tells apart from a database without schemas.
        if (!m_Connection.IsCatalogGap(e, "Schema list")) throw;
        list.clear();
    }
    return list;
}

std::unique_ptr<TTableList> TKdADOMetadata::CreateTableList(const std::string& sSchema, bool bEnumSysTable,
                                                            bool bEnumView)
{
    auto list = std::make_unique<TTableList>();
    std::unique_ptr<TDataSet> ds;
    if (!sSchema.empty()) {
        try {
            ds = m_Source.OpenSchema(siTables, {std::nullopt, sSchema, std::nullopt, std::nullopt});
        } catch (const EDbError& e) {
            // A driver that takes no schema restriction (a database without schemas): the unrestricted list
            // instead, which is what such a database has. A failure of that one reaches the caller.
            if (!m_Connection.IsCatalogGap(e, "Table list restricted to schema " + sSchema)) throw;
            ds = m_Source.OpenSchema(siTables, {});
        }
    } else {
        ds = m_Source.OpenSchema(siTables, {});
    }
    for (; !ds->Eof(); ds->Next()) {
        std::string schema, name;
        if (!IsNullField(*ds, "TABLE_SCHEMA") && !Text(*ds, "TABLE_SCHEMA").empty()) {
            if (!IsNullField(*ds, "TABLE_NAME")) {
                schema = Text(*ds, "TABLE_SCHEMA");
                name = Text(*ds, "TABLE_NAME");
            }
        } else if (!IsNullField(*ds, "TABLE_NAME")) {
            const TField& f = ds->FieldByName("TABLE_NAME");
            if (f.DataType() == ftVarBytes) {
                const TBytes bytes = f.AsBytes();
                name.assign(bytes.begin(), bytes.end());
            } else {
                name = f.AsString();
            }
        }
        if (name.empty()) continue;
        const std::string type = Text(*ds, "TABLE_TYPE");
        const bool view = type == "VIEW" || type == "SYSTEM VIEW";
        const bool materialized = type == "MATERIALIZED VIEW";
        const bool synonym = type == "SYNONYM" || type == "SYSTEM SYNONYM";
        const bool system = type.find("SYSTEM") != std::string::npos;
        if (system && !bEnumSysTable) continue;
        if ((view || materialized) && !bEnumView) continue;
        if (!sSchema.empty() && sSchema != schema) continue;
        list->AddTableInfo(m_Connection.SafedFullObjectName(schema, name), schema, name, view, materialized, synonym,
                           system, true);
    }
    return list;
}

std::unique_ptr<TColumnList> TKdADOMetadata::CreateTableColumnDetailList(const std::string& sFullTableName)
{
    return m_Connection.Dialect().CreateTableColumnList(m_Connection, sFullTableName);
}

KDN2_GCC_RESTRICT_OFF
std::string TKdADOMetadata::GetTablePrimaryKey(const std::string& sFullTableName)
{
    std::string schema, table;
    m_Connection.SepalateFullObjectName(sFullTableName, schema, table);
    std::string result;
    try {
        auto ds = m_Source.OpenSchema(siPrimaryKeys,
                                      {std::nullopt, schema.empty() ? std::nullopt : std::optional(schema), table});
        for (; !ds->Eof(); ds->Next()) result += (result.empty() ? "" : ",") + Text(*ds, "COLUMN_NAME");
    } catch (const EDbError& e) {
        // A driver without the primary-key rowset, or a table the user may not read: the columns read before the
        // failure are not the key: a caller would sort or match rows by a wrong one.
        if (!m_Connection.IsCatalogGap(e, "Primary key of " + sFullTableName)) throw;
        return {};
    }
    return result;
}
KDN2_GCC_RESTRICT_ON

std::unique_ptr<TIndexList> TKdADOMetadata::CreateIndexList(const std::string& sFullTableName)
{
    std::string schema, table;
    m_Connection.SepalateFullObjectName(sFullTableName, schema, table);
    TStringList uniqueNames;
    try {
        // Bound, not spliced: a name holding a quote would otherwise end the literal and change the query.
        TKdExParameters params;
        params.AddParam("s", ftWideString, 0, schema, pdInput);
        params.AddParam("t", ftWideString, 0, table, pdInput);
        auto ds = m_Connection.CreateResultSet_Meta(
            "select TC.CONSTRAINT_NAME from information_schema.TABLE_CONSTRAINTS TC where TC.TABLE_SCHEMA=:s and "
            "TC.TABLE_NAME=:t and TC.CONSTRAINT_TYPE='UNIQUE'",
            &params);
        for (; !ds->Eof(); ds->Next()) uniqueNames.push_back(Text(*ds, "CONSTRAINT_NAME"));
    } catch (const EDbError& e) {
        // A database without an information schema lists its indexes without the unique-constraint mark.
        if (!m_Connection.IsCatalogGap(e, "Unique constraints of " + sFullTableName)) throw;
    }
    auto isUniqueConstraint = [&](const std::string& name) {
        for (const auto& n : uniqueNames)
            if (SameText(n, name)) return true;
        return false;
    };
    auto list = std::make_unique<TIndexList>();
    TADORestrictions r;
    if (!schema.empty()) r = {std::nullopt, schema};
    // The table as the fifth restriction: the OLE DB rows are the same, and a driver that lists one table's
    // indexes at a time needs it.
    r.resize(5);
    r[4] = table;
    auto ds = m_Source.OpenSchema(siIndexes, r);
    std::string previous;
    TIndexInfo* current = nullptr;
    for (; !ds->Eof(); ds->Next()) {
        const bool schemaNull = IsNullField(*ds, "TABLE_SCHEMA");
        if (!(schemaNull ? schema.empty() : Text(*ds, "TABLE_SCHEMA") == schema)) continue;
        if (IsNullField(*ds, "TABLE_NAME") || Text(*ds, "TABLE_NAME") != table) continue;
        if (IsNullField(*ds, "INDEX_NAME") || IsNullField(*ds, "COLUMN_NAME")) continue;
        const std::string name = Text(*ds, "INDEX_NAME");
        const std::string column = Text(*ds, "COLUMN_NAME");
        if (!current || name != previous) {
            current = &list->AddIndexInfo(name, TIndexColumnList{TIndexColumn{column, std::nullopt}},
                                          Truth(*ds, "PRIMARY_KEY"), Truth(*ds, "UNIQUE"), isUniqueConstraint(name));
        } else {
            current->ColumnList.push_back(TIndexColumn{column, std::nullopt});
        }
        previous = name;
    }
    list->SortIndexList();
    return list;
}

std::unique_ptr<TProcList> TKdADOMetadata::CreateProcedureList(const std::string& sSchema)
{
    auto list = std::make_unique<TProcList>();
    try {
        auto ds = sSchema.empty() ? m_Source.OpenSchema(siProcedures, {})
                                  : m_Source.OpenSchema(siProcedures, {std::nullopt, sSchema});
        std::optional<std::pair<std::string, std::string>> last;
        for (; !ds->Eof(); ds->Next()) {
            std::string schema, name;
            if (Text(*ds, "PROCEDURE_SCHEMA").empty()) {
                if (!IsNullField(*ds, "PROCEDURE_NAME")) name = Text(*ds, "PROCEDURE_NAME");
            } else if (!IsNullField(*ds, "PROCEDURE_SCHEMA") && !IsNullField(*ds, "PROCEDURE_NAME")) {
                schema = Text(*ds, "PROCEDURE_SCHEMA");
                name = Text(*ds, "PROCEDURE_NAME");
            }
            if (name.empty()) continue;
            if (!sSchema.empty() && sSchema != schema) continue;
            if (last && last->first == schema && last->second == name) continue;
            last = {schema, name};
            list->AddProcInfo(m_Connection.SafedFullObjectName(schema, name), schema, name, "", ptProcedure, true, "",
                              "?");
        }
    } catch (const EDbError& e) {
        // A driver without the procedure rowset, or a catalogue the user may not read: the entries read before the
        // error stay; the warning says the list is incomplete.
        if (!m_Connection.IsCatalogGap(e, "Rest of the procedure list")) throw;
    }
    list->Sort();
    return list;
}

std::unique_ptr<TSPParamList> TKdADOMetadata::CreateProcedureParameterList(const std::string& sFullProcedureName)
{
    std::string schema, name;
    m_Connection.SepalateFullObjectName(sFullProcedureName, schema, name);
    auto list = std::make_unique<TSPParamList>();
    auto ds = m_Source.OpenSchema(siProcedureParameters,
                                  {std::nullopt, schema.empty() ? std::nullopt : std::optional(schema), name});
    for (; !ds->Eof(); ds->Next()) {
        std::string paramName = Text(*ds, "PARAMETER_NAME");
        const TFieldType type = ADODataTypeToFieldType(Int(*ds, "DATA_TYPE"));
        TParamDirection direction = pdUnknown;
        switch (Int(*ds, "PARAMETER_TYPE")) {
        case 1: direction = pdInput; break;
        case 2: direction = pdInputOutput; break;
        case 3: direction = pdOutput; break;
        case 4: direction = pdReturnValue; break;
        default: break;
        }
        if (paramName.empty()) {
            paramName = "Result";
            direction = pdReturnValue;
        }
        if (list->IndexOfKey(paramName) >= 0) continue;
        list->AddParamInfo(paramName, type, FieldTypeToDisplayName(type), direction, false);
    }
    return list;
}

KDN2_GCC_RESTRICT_OFF
std::unique_ptr<TFKList> TKdADOMetadata::CreateFkList(const std::string& sPkFullTableName,
                                                      const std::string& sFkFullTableName)
{
    auto list = std::make_unique<TFKList>();
    try {
        std::unique_ptr<TDataSet> ds;
        if (!sPkFullTableName.empty() || !sFkFullTableName.empty()) {
            std::string pkSchema, pkTable, fkSchema, fkTable;
            if (!sPkFullTableName.empty()) m_Connection.SepalateFullObjectName(sPkFullTableName, pkSchema, pkTable);
            if (!sFkFullTableName.empty()) m_Connection.SepalateFullObjectName(sFkFullTableName, fkSchema, fkTable);
            ds = m_Source.OpenSchema(siForeignKeys, {std::nullopt, pkSchema, pkTable, std::nullopt, fkSchema, fkTable});
        } else {
            ds = m_Source.OpenSchema(siForeignKeys, {});
        }
        TFKInfo* current = nullptr;
        std::string previous;
        for (; !ds->Eof(); ds->Next()) {
            const std::string name = Text(*ds, "FK_NAME");
            if (!current || name != previous) {
                current = &list->AddFkInfo(name, Text(*ds, "PK_TABLE_SCHEMA"), Text(*ds, "PK_TABLE_NAME"),
                                           Text(*ds, "PK_COLUMN_NAME"), Text(*ds, "FK_TABLE_SCHEMA"),
                                           Text(*ds, "FK_TABLE_NAME"), Text(*ds, "FK_COLUMN_NAME"), "", "");
            } else {
                current->PkColumns += "," + Text(*ds, "PK_COLUMN_NAME");
                current->FkColumns += "," + Text(*ds, "FK_COLUMN_NAME");
            }
            previous = name;
        }
    } catch (const EDbError& e) {
        // A driver without the foreign-key rowset, or a table the user may not read. Keys read before the failure
        // may be cut short, with a column missing: none is better than a wrong one.
        if (!m_Connection.IsCatalogGap(e, "Foreign keys")) throw;
        list = std::make_unique<TFKList>();
    }
    return list;
}
KDN2_GCC_RESTRICT_ON

} // namespace kdn2
