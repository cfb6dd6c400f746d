// The entities of an ER document as the connection layer's metadata lists, and the default type names of each
// target database.
#include "docs/uER_Helper.h"

#include <algorithm>
#include <optional>

#include "connection/uDBVendorOp.h"
#include "connection/uKdExConnection.h"
#include "er/uER.h"
#include "er/uERCommon.h"
#include "er/uERView.h"

namespace kdn2 {

namespace {

// The attributes the column functions read: what the DDL would create, or every attribute of the entity.
TERAttributeList SourceAttributes(TEREntity& entity, bool bOutputCommonColumn)
{
    // When common columns are wanted, the DDL's own attribute list is returned as it is. Otherwise
    // a list is built holding every attribute of the entity in its stored order.
    if (bOutputCommonColumn) return entity.DDLAttributeList();
    TERAttributeList all;
    for (const auto& attribute : entity.Attributes()) all.AddAttribute(attribute.get());
    return all;
}

template <class Visit>
void ForEachEntity(const TERDocument& document, Visit visit)
{
    // Null objects and objects that are not entities are skipped. Views pass, since
    // CreateTableList tests each entity for TERView.
    for (const auto& obj : document.Objects())
        if (auto* entity = obj ? obj->As<TEREntity>() : nullptr) visit(*entity);
}

// A relationship's ON DELETE / ON UPDATE text as a rule: the words after the prefix, trimmed; text without the
// prefix stays exactly as it is.
std::string RuleText(const std::string& option, std::string_view prefix)
{
    // Example: "ON DELETE CASCADE" gives "CASCADE". "CASCADE" on its own is returned unchanged,
    // without trimming.
    if (!StartsText(prefix, option)) return option;
    return std::string(Trim(std::string_view(option).substr(prefix.size())));
}

// An index's strict column list as columns, a trailing " desc" (any case) turned into the descending flag.
TIndexColumnList IndexColumns(std::string_view attributes)
{
    TIndexColumnList columns;
    // An empty text gives an empty list without calling SplitCommaText.
    if (attributes.empty()) return columns;
    for (const auto& item : SplitCommaText(attributes, true)) {
        std::string_view name = Trim(item);
        TIndexColumnProperties properties;
        constexpr std::string_view kDesc = " desc";
        // Example: "ID, NAME desc" gives ID ascending and NAME descending. The size test needs a
        // name before the suffix, so a column named just "desc" stays a column of that name.
        if (name.size() > kDesc.size() && SameText(name.substr(name.size() - kDesc.size()), kDesc)) {
            properties.IsDescending = true;
            name = Trim(name.substr(0, name.size() - kDesc.size()));
        }
        columns.push_back({std::string(name), properties});
    }
    return columns;
}

template <class Field>
std::unique_ptr<TCommentDictionary> AttributeDictionary(TEREntity& entity, bool bOutputCommonColumn, Field field)
{
    auto dictionary = std::make_unique<TCommentDictionary>();
    // Keys are the physical names and the functor picks the value. So the logical-name and comment
    // dictionaries cover the same attributes for the same bOutputCommonColumn.
    for (const TERAttribute* attribute : SourceAttributes(entity, bOutputCommonColumn))
        dictionary->Put(attribute->PName, field(*attribute));
    return dictionary;
}

template <class Field>
TStringList EntityLines(const TERDocument& document, Field field)
{
    TStringList lines;
    // Each line has the form "PNAME=value", in the document's object order; for example
    // "ORDERS=Orders" for a logical name.
    ForEachEntity(document, [&](const TEREntity& entity) { lines.push_back(entity.PName() + "=" + field(entity)); });
    return lines;
}

} // namespace

std::unique_ptr<TTableList> TERHelper::CreateTableList(const TERDocument& document)
{
    auto list = std::make_unique<TTableList>(false);
    ForEachEntity(document, [&](const TEREntity& entity) {
        // The schema is always empty and the physical name is passed twice. Only the view flag
        // varies from entity to entity.
        list->AddTableInfo(entity.PName(), "", entity.PName(), entity.Is<TERView>(), false, false, false, true);
    });
    return list;
}

std::unique_ptr<TColumnList> TERHelper::CreateColumnList(TEREntity& entity, const TERDocument& document,
                                                         bool bOutputCommonColumn, bool bDecodeDomain,
                                                         TRDBMSType rtRDBMSType)
{
    std::optional<TERDomainDecoder> decoder;
    // The decoder exists only when domain decoding is asked for. Otherwise the attribute's
    // DataType text is passed on unchanged.
    if (bDecodeDomain) decoder.emplace(rtRDBMSType, true, true);
    auto list = std::make_unique<TColumnList>();
    const TERAttributeList attributes = SourceAttributes(entity, bOutputCommonColumn);
    std::vector<const TERAttribute*> keys;
    for (const TERAttribute* attribute : attributes) {
        std::string type = attribute->DataType;
        if (decoder) type = decoder->DecodeType(&document.DomainDictionary(), type, attribute->PName);
        // Facts the ER model does not hold are passed as an unknown field type, empty texts and
        // zero sizes.
        list->AddColumnInfo(attribute->PName, std::move(type), ftUnknown, "", 0, 0, attribute->NotNull,
                            attribute->DefaultValue, false, "", "");
        // A negative KeyIdx marks an attribute outside the primary key.
        if (attribute->KeyIdx >= 0) keys.push_back(attribute);
    }
    // The stable sort keeps key attributes with equal KeyIdx in list order. Example: ID with
    // KeyIdx 1, CODE with 0 and NAME with -1 give PrimaryKeys "CODE,ID", joined without spaces.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const TERAttribute* a, const TERAttribute* b) { return a->KeyIdx < b->KeyIdx; });
    for (const TERAttribute* key : keys) {
        if (!list->PrimaryKeys.empty()) list->PrimaryKeys += ',';
        list->PrimaryKeys += key->PName;
    }
    return list;
}

std::unique_ptr<TCommentDictionary> TERHelper::CreateColumnLNameList(TEREntity& entity, bool bOutputCommonColumn)
{
    // Logical names keyed by physical name; CreateColumnCommentList below does the same with
    // comments.
    return AttributeDictionary(entity, bOutputCommonColumn, [](const TERAttribute& a) { return a.LName; });
}

std::unique_ptr<TCommentDictionary> TERHelper::CreateColumnCommentList(TEREntity& entity, bool bOutputCommonColumn)
{
    return AttributeDictionary(entity, bOutputCommonColumn, [](const TERAttribute& a) { return a.Comment; });
}

TStringList TERHelper::CreateTableLNameList(const TERDocument& document)
{
    // Entity logical names as "PNAME=LName" lines; CreateTableCommentList does the same with
    // comments.
    return EntityLines(document, [](const TEREntity& e) { return e.LName(); });
}

TStringList TERHelper::CreateTableCommentList(const TERDocument& document)
{
    return EntityLines(document, [](const TEREntity& e) { return e.Comment; });
}

std::unique_ptr<TIndexList> TERHelper::CreateIndexList(const TEREntity& entity)
{
    auto list = std::make_unique<TIndexList>();
    for (int i = 0; i < entity.IndexCount(); ++i) {
        const TERIndex& index = *entity.GetIndex(i);
        // _Type 0 passes false for both of the last two flags, 1 passes true then false, and 2
        // passes true for both. Any other nonzero value acts like 1.
        list->AddIndexInfo(index.Name, IndexColumns(index.Attributes), false, index._Type != 0, index._Type == 2);
    }
    return list;
}

std::unique_ptr<TFKList> TERHelper::CreateFkList(const TERDocument& document)
{
    auto list = std::make_unique<TFKList>();
    for (const auto& obj : document.Objects()) {
        // Only relations are listed; entities and null objects are skipped.
        const auto* relation = obj ? obj->As<TERRelation>() : nullptr;
        if (!relation) continue;
        // The parent's schema stays empty like every entity page's, so the parent's page finds the entry.
        list->AddFkInfo(relation->PName, "", relation->EntityPName1(), relation->Attributes1, "",
                        relation->EntityPName2(), relation->Attributes2,
                        RuleText(relation->FkOnDeleteOption, "ON DELETE"),
                        RuleText(relation->FkOnUpdateOption, "ON UPDATE"));
    }
    return list;
}

TStringList TERHelper::CreateDataTypes(TRDBMSType rdbmsType)
{
    // This static list is built once, on the first call, and copied into names for the 2000 and
    // 2005 cases.
    static const TStringList kSQLServer2000 = {"BIGINT",        "INT",
                                               "SMALLINT",      "TINYINT",
                                               "BIT",           "DECIMAL(10,0)",
                                               "NUMERIC(10,0)", "MONEY",
                                               "SMALLMONEY",    "FLOAT",
                                               "REAL",          "DATETIME",
                                               "SMALLDATETIME", "CHAR",
                                               "TEXT",          "VARCHAR(100)",
                                               "NCHAR(1)",      "NTEXT",
                                               "NVARCHAR(100)", "BINARY",
                                               "VARBINARY",     "IMAGE",
                                               "CURSOR",        "TIMESTAMP",
                                               "SQL_VARIANT",   "UNIQUEIDENTIFIER",
                                               "TABLE",         "XML"};
    TStringList names;
    switch (rdbmsType) {
    case rtOracle:
        names = {"VARCHAR2(100)", "NVARCHAR2(100)", "CHAR(1)",   "NCHAR(1)", "NUMBER(10,0)", "BINARY_FLOAT",
                 "BINARY_DOUBLE", "DATE",           "TIMESTAMP", "RAW",      "LONG RAW",     "BFILE",
                 "BLOB",          "LONG",           "CLOB",      "NCLOB",    "XMLType"};
        break;
    case rtDB2:
        names = {"BIGINT",        "BFILE",  "BLOB",     "CHAR(1)",  "CLOB",         "DATE",
                 "DECIMAL(10,0)", "DOUBLE", "INTEGER",  "LONG RAW", "LONG VARCHAR", "NCLOB",
                 "RAW",           "REAL",   "SMALLINT", "TIME",     "TIMESTAMP",    "VARCHAR"};
        break;
    case rtSQLServer2000: names = kSQLServer2000; break;
    case rtSQLServer2005:
        names = kSQLServer2000;
        // Only an entry exactly equal to "CHAR" is replaced. NCHAR(1) and VARCHAR(100) are
        // untouched, so the 2005 list differs from 2000 in that one entry.
        std::replace(names.begin(), names.end(), std::string("CHAR"), std::string("CHAR(1)"));
        break;
    case rtSQLServer2008:
    // 2008 and 2016 share one list. It adds DATE, TIME, DATETIME2, DATETIMEOFFSET, HIERARCHYID and
    // the spatial types to the 2000 set.
    case rtSQLServer2016:
        names = {"BIGINT",        "INT",          "SMALLINT",    "TINYINT",        "BIT",           "DECIMAL(10,0)",
                 "NUMERIC(10,0)", "MONEY",        "SMALLMONEY",  "FLOAT",          "REAL",          "DATE",
                 "TIME",          "DATETIME",     "DATETIME2",   "DATETIMEOFFSET", "SMALLDATETIME", "CHAR(1)",
                 "TEXT",          "VARCHAR(100)", "NCHAR(1)",    "NTEXT",          "NVARCHAR(100)", "BINARY",
                 "VARBINARY",     "IMAGE",        "CURSOR",      "TIMESTAMP",      "SQL_VARIANT",   "UNIQUEIDENTIFIER",
                 "TABLE",         "XML",          "HIERARCHYID", "GEOMETRY",       "GEOGRAPHY"};
        break;
    case rtMySQL:
        names = {"TINYINT",  "SMALLINT",   "MEDIUMINT",    "INT",      "BIGINT",    "DECIMAL(10,0)",
                 "FLOAT",    "DOUBLE",     "DATE",         "DATETIME", "TIMESTAMP", "TIME",
                 "YEAR",     "CHAR(1)",    "VARCHAR(100)", "BINARY",   "VARBINARY", "TINYBLOB",
                 "BLOB",     "MEDIUMBLOB", "LONGBLOB",     "TINYTEXT", "TEXT",      "MEDIUMTEXT",
                 "LONGTEXT", "ENUM",       "SET"};
        break;
    case rtPostgreSQL:
        names = {"smallint",
                 "integer",
                 "bigint",
                 "decimal(10,0)",
                 "numeric(10,0)",
                 "real",
                 "double precision",
                 "serial",
                 "bigserial",
                 "money",
                 "varchar(100)",
                 "char(1)",
                 "text",
                 "bytea",
                 "timestamp",
                 "timestamp with time zone",
                 "date",
                 "time",
                 "time with time zone",
                 "interval",
                 "boolean",
                 "enum",
                 "point",
                 "line",
                 "lseg",
                 "box",
                 "path",
                 "polygon",
                 "circle",
                 "cidr",
                 "inet",
                 "macaddr",
                 "bit",
                 "varying",
                 "tsvector",
                 "uuid",
                 "xml"};
        break;
    // rtEndOfTargets leaves names empty, so an empty list is returned.
    case rtEndOfTargets: break;
    }
    // Comparing lower-cased copies gives a case-insensitive order, and equal names keep their
    // listed order. A shorter prefix sorts first, for example "LONG" before "LONG RAW" in Oracle's
    // list.
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return LowerCase(a) < LowerCase(b); });
    return names;
}

TStringList TERHelper::CreateDataTypes(TKdExConnection& connection)
{
    TDBVendorOp* vendorOp = connection.VendorOp();
    // Without a chosen dialect, or when the dialect names no target, the result is an empty list,
    // not some default list.
    if (!vendorOp) return {};
    const std::optional<TRDBMSType> target = vendorOp->ERDataTypeTarget(connection);
    return target ? CreateDataTypes(*target) : TStringList{};
}

} // namespace kdn2
