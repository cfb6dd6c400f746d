// Catalog list types: ordered owning lists with case-insensitive lookup, sorts and the field-type code tables.
#include "connection/uKdExMetadata.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <numeric>

#include "base/uTextUtils.h"
#include "connection/uInternalDBConnect.h"
#include "sqltext/uSqlSupport.h"

namespace kdn2 {

namespace {

// A bracket counts as a quote character wherever it appears, not only at the ends of a name, so
// every one is dropped by the callers below.
bool IsQuoteChar(char c) { return c == '"' || c == '`' || c == '[' || c == ']'; }

// ASCII letters folded up and every " ` [ ] removed: names written with and without quoting meet.
std::string NormalizeQuotedName(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    // Only ASCII a to z are folded; other bytes, including those of multi-byte characters, pass
    // unchanged. For example, [dbo].[Emp] and "DBO"."EMP" both become DBO.EMP.
    for (char c : name)
        if (!IsQuoteChar(c)) out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return out;
}

// Sort key of a full name: quote characters removed, split at the first "." into schema and name.
struct TNameSortKey {
    // Empty when the key has no dot.
    std::string Schema;
    std::string Name;
};

// The split is at the first dot left after the quote characters are removed, and case is kept, so
// "HR"."EMP.X" gives schema HR and name EMP.X.
TNameSortKey MakeSortKey(std::string_view key)
{
    std::string plain;
    for (char c : key)
        if (!IsQuoteChar(c)) plain += c;
    const size_t dot = plain.find('.');
    if (dot == std::string::npos) return {std::string(), plain};
    return {plain.substr(0, dot), plain.substr(dot + 1)};
}

// Orders the entries by schema, then name; keys are computed once and equal keys keep their order.
template <class Entry>
void SortByFullName(std::vector<Entry>& items)
{
    // Lists of zero or one entries are already in order.
    if (items.size() < 2) return;
    std::vector<TNameSortKey> keys;
    keys.reserve(items.size());
    for (const auto& e : items) keys.push_back(MakeSortKey(e.Key));
    // The sort works on a vector of positions, so each key is computed once and stays beside its
    // entry. The entries themselves move only once, at the end.
    std::vector<size_t> order(items.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // Because the sort is stable, entries whose schema and name compare equal keep their earlier
    // relative order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const int c = CompareNatural(keys[a].Schema, keys[b].Schema, false);
        if (c != 0) return c < 0;
        return CompareNatural(keys[a].Name, keys[b].Name, false) < 0;
    });
    std::vector<Entry> sorted;
    sorted.reserve(items.size());
    for (size_t i : order) sorted.push_back(std::move(items[i]));
    items = std::move(sorted);
}

// Only EConvertError becomes an empty result; any other exception from StrToInt propagates.
std::optional<int> TryStrToInt(std::string_view text)
{
    try {
        return StrToInt(text);
    } catch (const EConvertError&) {
        return std::nullopt;
    }
}

// Size and scale from the "(...)" of a type text such as NUMBER(10,2); fields that do not convert stay as they are.
void CompleteSizeAndScale(TColumnInfo& column)
{
    const std::string& type = column.DataType;
    const size_t open = type.find('(');
    if (open == std::string::npos) return;
    // This is the 1-based position of "(", which as a 0-based index is the first character inside
    // the brackets.
    const TTextPos openPos = static_cast<TTextPos>(open) + 1;
    // The position after the closer; an unclosed bracket counts as closed by the last character.
    const TTextPos after = FindClosingBracket(type, openPos, false, true, false, false);
    const TTextPos closePos = after - 1;
    // For NUMBER(10,2), open is 6 and openPos is 7. The closer is at 12 and after is 13, so the
    // substring is substr(7, 12 - 7 - 1 = 4), which is "10,2". An empty pair of brackets gives an
    // empty inner text.
    const std::string_view inner =
        closePos > openPos
            ? std::string_view(type).substr(static_cast<size_t>(openPos), static_cast<size_t>(closePos - openPos - 1))
            : std::string_view();
    const size_t comma = inner.find(',');
    // Without a comma the scale is always reset to 0, even when the size fails to convert.
    // VARCHAR2(30) gives size 30 and scale 0; VARCHAR2(MAX) keeps the old size and sets scale 0.
    if (comma == std::string_view::npos) {
        if (auto n = TryStrToInt(Trim(inner))) column.nSize = *n;
        column.nScale = 0;
        return;
    }
    // The two parts convert independently. In NUMBER(*,2) the size stays as it was while the scale
    // becomes 2.
    if (auto n = TryStrToInt(Trim(inner.substr(0, comma)))) column.nSize = *n;
    if (auto n = TryStrToInt(Trim(inner.substr(comma + 1)))) column.nScale = *n;
}

} // namespace

// The failing index goes into the message.
void RaiseListIndexError(int index) { throw Exception(fmt::format("List index out of bounds ({})", index)); }

void RaiseArgumentOutOfRange() { throw Exception("Argument out of range"); }

// ---- TCommentDictionary ----

std::string TCommentDictionary::NormalizeKey(std::string_view key) const
{
    // With case ignored, Put with "Emp" in quotes and Get with EMP reach the same entry. Otherwise
    // keys must match byte for byte.
    return m_bIgnoreCase ? NormalizeQuotedName(key) : std::string(key);
}

std::string TCommentDictionary::Get(std::string_view key) const
{
    const auto it = m_Items.find(NormalizeKey(key));
    // A missing key and a stored empty comment both come back as an empty string.
    return it == m_Items.end() ? std::string() : it->second;
}

void TCommentDictionary::Put(std::string_view key, std::string value)
{
    // A second Put whose key normalizes to the same form replaces the earlier value.
    m_Items.insert_or_assign(NormalizeKey(key), std::move(value));
}

// ---- TTableInfo, TTableList ----

std::string TTableInfo::ObjectType() const
{
    // The checks run in order, so an entry flagged as both synonym and view reports SYNONYM, and a
    // materialized view also flagged as a view reports MATERIALIZED VIEW.
    if (IsSynonym) return "SYNONYM";
    if (IsMaterializedView) return "MATERIALIZED VIEW";
    if (IsView) return "VIEW";
    return "TABLE";
}

TTableInfo* TTableList::GetTableInfo(std::string_view fullTableName) const
{
    // The list's own lookup is tried first. Only on a miss does the quote-stripped, case-folded
    // index come into play.
    if (TTableInfo* found = Find(fullTableName)) return found;
    // IndexOf is called only to bring the maps up to date; its result is discarded.
    if (m_nIndexedCount != Count()) IndexOf({}, {}); // brings both name indexes up to date
    const auto it = m_NormalizedIndex.find(NormalizeQuotedName(fullTableName));
    // The map stores positions, so it is only valid while entries keep their places; Sort marks it
    // for a rebuild.
    return it == m_NormalizedIndex.end() ? nullptr : m_Items[static_cast<size_t>(it->second)].Object.get();
}

int TTableList::IndexOf(std::string_view schemaName, std::string_view tableName) const
{
    // A negative count, set by Sort, or one larger than Count, left after entries were removed,
    // means stored positions may be stale. In that case both maps are rebuilt from the start.
    if (m_nIndexedCount < 0 || m_nIndexedCount > Count()) {
        m_NormalizedIndex.clear();
        m_NameIndex.clear();
        m_nIndexedCount = 0;
    }
    // Otherwise only entries appended since the last call are added, which makes repeated lookups
    // on a growing list cheap.
    for (; m_nIndexedCount < Count(); ++m_nIndexedCount) {
        const Entry& e = m_Items[static_cast<size_t>(m_nIndexedCount)];
        // emplace keeps the first position when two keys normalize alike, so the earlier entry
        // wins.
        m_NormalizedIndex.emplace(NormalizeQuotedName(e.Key), m_nIndexedCount);
        // The '\0' separator keeps schema AB with table C apart from schema A with table BC.
        m_NameIndex.emplace(UpperCase(e.Object->SchemaName) + '\0' + UpperCase(e.Object->TableName), m_nIndexedCount);
    }
    // Returns -1 when no entry has that schema and table, compared in upper case.
    const auto it = m_NameIndex.find(UpperCase(schemaName) + '\0' + UpperCase(tableName));
    return it == m_NameIndex.end() ? -1 : it->second;
}

TTableInfo& TTableList::AddTableInfo(std::string fullTableName, std::string schemaName, std::string tableName,
                                     bool bView, bool bMaterializedView, bool bSynonym, bool bSystem, bool bValid)
{
    auto info = std::make_shared<TTableInfo>();
    info->SchemaName = std::move(schemaName);
    info->TableName = std::move(tableName);
    info->IsView = bView;
    info->IsMaterializedView = bMaterializedView;
    info->IsSynonym = bSynonym;
    info->IsSystem = bSystem;
    info->IsValid = bValid;
    return Append(std::move(fullTableName), std::move(info));
}

TTableInfo& TTableList::AddTableInfo(std::string fullTableName, std::shared_ptr<TTableInfo> tableInfo)
{
    // Set whenever an info made outside the list is added; nothing here clears it.
    m_bNoListDestroy = true;
    return Append(std::move(fullTableName), std::move(tableInfo));
}

void TTableList::Sort()
{
    // Sorting moves entries, so both the list's own lookup and the name maps are invalidated. A
    // count of -1 forces IndexOf to rebuild from scratch.
    SortByFullName(m_Items);
    Invalidate();
    m_nIndexedCount = -1;
}

// ---- TColumnList ----

TColumnInfo& TColumnList::GetColumnInfo(std::string_view fieldName) const
{
    // Unlike a plain Find, a missing field raises an exception instead of returning null.
    if (TColumnInfo* found = Find(fieldName)) return *found;
    throw Exception("Field name not found : " + std::string(fieldName));
}

void TColumnList::AddColumnInfo(std::string columnName, std::string type, TFieldType nDataType, std::string size,
                                int nSize, int nScale, bool bNotNull, std::string defaultValue, bool bIsVirtualColumn,
                                std::string virtualColumnDef, std::string dbComment)
{
    auto column = std::make_shared<TColumnInfo>();
    // Copied rather than moved, because columnName is used again as the list key.
    column->Name = columnName;
    column->DataType = std::move(type);
    column->NDataType = nDataType;
    column->Size = std::move(size);
    column->nSize = nSize;
    column->nScale = nScale;
    column->IsNotNull = bNotNull;
    column->DefalutValue = std::move(defaultValue);
    column->IsVirtualColumn = bIsVirtualColumn;
    column->VirtualColumnDef = std::move(virtualColumnDef);
    column->DBComment = std::move(dbComment);
    // A negative size asks for size and scale to be read from the type text. For example,
    // NUMBER(10,2) with size -1 ends with size 10 and scale 2, replacing the scale that was passed
    // in.
    if (nSize < 0) CompleteSizeAndScale(*column);
    Append(std::move(columnName), std::move(column));
}

void TColumnList::AddColumnInfo(const TColumnInfo& column)
{
    // The column is copied into a new object, so later changes to the argument do not reach the
    // list.
    Append(column.Name, std::make_shared<TColumnInfo>(column));
}

// ---- TIndexInfo, TIndexList ----

std::string TIndexInfo::ColumnNameList() const
{
    TStringList names;
    names.reserve(ColumnList.size());
    for (const auto& c : ColumnList) names.push_back(c.Name);
    // Names containing blanks, commas or quotes come out quoted, as ListToCommaText writes them.
    return ListToCommaText(names);
}

// This output is not quoted and has no space after commas. " desc" is added only when properties
// exist and are descending, as in ID,CREATED desc.
std::string TIndexInfo::ColumnNameAndPropertyList() const
{
    std::string out;
    for (const auto& c : ColumnList) {
        if (!out.empty()) out += ',';
        out += c.Name;
        if (c.Properties && c.Properties->IsDescending) out += " desc";
    }
    return out;
}

TIndexInfo& TIndexList::AddIndexInfo(std::string indexName, const TIndexColumnList& columns, bool bPrimaryKey,
                                     bool bUnique, bool bUniqueConstraint)
{
    auto info = std::make_shared<TIndexInfo>();
    info->IndexName = indexName;
    info->ColumnList = columns;
    info->IsPrimaryKey = bPrimaryKey;
    info->IsUnique = bUnique;
    info->IsUniqueConstraint = bUniqueConstraint;
    return Append(std::move(indexName), std::move(info));
}

TIndexInfo& TIndexList::AddIndexInfo(std::string indexName, std::string_view columnCommaText, bool bPrimaryKey,
                                     bool bUnique, bool bUniqueConstraint)
{
    TIndexColumnList columns;
    // Columns built from comma text get empty properties, so ColumnNameAndPropertyList never marks
    // them desc.
    for (auto& name : CommaTextToList(columnCommaText)) columns.push_back(TIndexColumn{std::move(name), {}});
    return AddIndexInfo(std::move(indexName), columns, bPrimaryKey, bUnique, bUniqueConstraint);
}

void TIndexList::SortIndexList()
{
    // Each primary key is moved to the front. The entries before it shift right by one, so i+1 is
    // still an unvisited entry. With [A, PK1, B, PK2] the result is [PK2, PK1, A, B]: the last
    // primary key found ends up first.
    for (size_t i = 0; i < m_Items.size(); ++i) {
        if (!m_Items[i].Object->IsPrimaryKey) continue;
        Entry moved = std::move(m_Items[i]);
        m_Items.erase(m_Items.begin() + static_cast<std::ptrdiff_t>(i));
        m_Items.insert(m_Items.begin(), std::move(moved));
    }
    // Positions changed, so the list's lookup must be rebuilt.
    Invalidate();
}

// ---- Routines ----

TProcInfo& TProcList::AddProcInfo(std::string fullProcName, std::string schemaName, std::string procName,
                                  std::string overloadId, TProcType procType, bool bValid, std::string returnTypeName,
                                  std::string args)
{
    auto info = std::make_shared<TProcInfo>();
    info->SchemaName = std::move(schemaName);
    info->ProcName = std::move(procName);
    info->OverloadId = std::move(overloadId);
    info->ProcType = procType;
    info->Valid = bValid;
    info->ReturnTypeName = std::move(returnTypeName);
    info->Args = std::move(args);
    return Append(std::move(fullProcName), std::move(info));
}

TProcInfo& TProcList::AddProcInfo(std::string fullProcName, std::shared_ptr<TProcInfo> procInfo)
{
    // Set whenever an info made outside the list is added, as in TTableList.
    m_bNoListDestroy = true;
    return Append(std::move(fullProcName), std::move(procInfo));
}

void TProcList::Sort()
{
    // Entries are ordered by schema, then name, in the same way as the table list.
    SortByFullName(m_Items);
    Invalidate();
}

TSPParamInfo& TSPParamList::AddParamInfo(std::string paramName, TFieldType fieldType, std::string fieldTypeName,
                                         TParamDirection direction, bool bOptional)
{
    auto info = std::make_shared<TSPParamInfo>();
    // Copied because paramName is also the list key.
    info->FieldName = paramName;
    info->FieldType = fieldType;
    info->FieldTypeName = std::move(fieldTypeName);
    info->Direction = direction;
    info->Optional = bOptional;
    return Append(std::move(paramName), std::move(info));
}

TSPParamList& TSPParamListOverloads::GetParamList(int index) const
{
    // Any index outside 0 to Count() - 1 throws before the element is dereferenced.
    if (index < 0 || index >= Count()) RaiseArgumentOutOfRange();
    return *Items[static_cast<size_t>(index)];
}

// ---- Keys, constraints, synonyms, triggers, objects ----

TFKInfo& TFKList::AddFkInfo(std::string fkName, std::string pkSchemaName, std::string pkTableName,
                            std::string pkColumnNames, std::string fkSchemaName, std::string fkTableName,
                            std::string fkColumnNames, std::string deleteRule, std::string updateRule)
{
    // fkName is copied into the info because the original is moved into the key.
    auto info =
        std::make_shared<TFKInfo>(TFKInfo{fkName, std::move(pkSchemaName), std::move(pkTableName),
                                          std::move(pkColumnNames), std::move(fkSchemaName), std::move(fkTableName),
                                          std::move(fkColumnNames), std::move(deleteRule), std::move(updateRule)});
    return Append(std::move(fkName), std::move(info));
}

TConstraintInfo& TConstraintList::AddConstraintInfo(std::string constraintName, std::string constraintType,
                                                    std::string schemaName, std::string tableName, std::string contents)
{
    // constraintName is copied for the same reason: the original becomes the key.
    auto info = std::make_shared<TConstraintInfo>(TConstraintInfo{constraintName, std::move(constraintType),
                                                                  std::move(schemaName), std::move(tableName),
                                                                  std::move(contents)});
    return Append(std::move(constraintName), std::move(info));
}

void TPublicSynonymList::AddSynonym(std::string_view name, std::string_view targetObjectName)
{
    // Each entry is stored as the single text name=target.
    std::string text = std::string(name) + "=" + std::string(targetObjectName);
    const std::string upper = UpperCase(text);
    // lower_bound needs the entries sorted by their upper-cased text. That holds as long as
    // entries arrive only through this method, which inserts at the bound it finds.
    const auto pos =
        std::lower_bound(m_Items.begin(), m_Items.end(), upper,
                         [](const std::string& item, const std::string& key) { return UpperCase(item) < key; });
    // A pair equal to an existing one ignoring case, such as EMP=hr.emp after emp=HR.EMP, is
    // skipped. A second target for the same name is still added.
    if (pos != m_Items.end() && UpperCase(*pos) == upper) return;
    m_Items.insert(pos, std::move(text));
}

std::string TPublicSynonymList::Convert(std::string_view synonymName) const
{
    // The scan is linear, and the first entry whose name part matches ignoring case wins. With two
    // targets for one name, that is the target whose full text sorts first.
    for (const auto& item : m_Items) {
        const size_t eq = item.find('=');
        if (eq == std::string::npos || !SameText(std::string_view(item).substr(0, eq), synonymName)) continue;
        const std::string target = item.substr(eq + 1);
        // An empty target, like a missing synonym, returns the name unchanged.
        return target.empty() ? std::string(synonymName) : target;
    }
    return std::string(synonymName);
}

TTriggerInfo& TTriggerList::AddTrigger(std::string fullTriggerName, std::string schemaName, std::string triggerName,
                                       std::string targetSchemaName, std::string targetTableName,
                                       std::string targetType, std::string columnNames, bool bUseInsert,
                                       bool bUseUpdate, bool bUseDelete, TTriggerTiming timing, bool bEnabled,
                                       bool bEnabledSupport, std::string whenExpression, bool bWithEncryption)
{
    auto info = std::make_shared<TTriggerInfo>();
    info->SchemaName = std::move(schemaName);
    info->TriggerName = std::move(triggerName);
    info->TargetSchemaName = std::move(targetSchemaName);
    info->TargetTableName = std::move(targetTableName);
    info->TargetType = std::move(targetType);
    info->ColumnNames = std::move(columnNames);
    info->UseInsert = bUseInsert;
    info->UseUpdate = bUseUpdate;
    info->UseDelete = bUseDelete;
    info->Timing = timing;
    info->Enabled = bEnabled;
    info->EnabledSupport = bEnabledSupport;
    info->WhenExpression = std::move(whenExpression);
    info->WithEncryption = bWithEncryption;
    // The full trigger name becomes the key, while the parts are stored separately on the info.
    return Append(std::move(fullTriggerName), std::move(info));
}

TDBObjectInfo& TDBObjectList::AddObjectInfo(std::string fullObjectName, std::string schemaName, std::string objectName,
                                            std::string objectType, std::string comment)
{
    auto info = std::make_shared<TDBObjectInfo>(
        TDBObjectInfo{std::move(schemaName), std::move(objectName), std::move(objectType), std::move(comment)});
    // The full name becomes the key; the schema, name, type and comment go into the info.
    return Append(std::move(fullObjectName), std::move(info));
}

// ---- Code tables ----

std::string FieldTypeToDisplayName(TFieldType type)
{
    static constexpr std::array<std::string_view, 51> kNames = {
        "(String)",          "(SmallInt)",      "(Integer)",     "(Word)",         "(Boolean)",     "(Float)",
        "(Currency)",        "(BCD)",           "(Date)",        "(Time)",         "(DateTime)",    "(Bytes)",
        "(VarBytes)",        "(AutoInc)",       "(Blob)",        "(Memo)",         "(Graphic)",     "(FmtMemo)",
        "(ParadoxOle)",      "(DBaseOle)",      "(TypedBinary)", "(Cursor)",       "(FixedChar)",   "(WideString)",
        "(Largeint)",        "(ADT)",           "(Array)",       "(Reference)",    "(DataSet)",     "(OraBlob)",
        "(OraClob)",         "(Variant)",       "(Interface)",   "(IDispatch)",    "(Guid)",        "(TimeStamp)",
        "(FMTBcd)",          "(FixedWideChar)", "(WideMemo)",    "(OraTimeStamp)", "(OraInterval)", "(LongWord)",
        "(Shortint)",        "(Byte)",          "(Extended)",    "(Connection)",   "(Params)",      "(Stream)",
        "(TimeStampOffset)", "(Object)",        "(Single)"};
    // Lookup is 1-based: value 1 gives (String) and 3 gives (Integer). Values below 1 or above 51
    // give (Unknown).
    const int i = static_cast<int>(type);
    if (i < 1 || i > static_cast<int>(kNames.size())) return "(Unknown)";
    return std::string(kNames[static_cast<size_t>(i - 1)]);
}

TFieldType ADODataTypeToFieldType(int32_t adoType)
{
    // Any code at or above 8192 maps to ftArray before the switch, whatever its lower part.
    if (adoType >= 8192) return ftArray;
    switch (adoType) {
    case 0:
    case 13: return ftUnknown;
    case 2:
    case 16:
    case 17:
    case 18: return ftSmallint;
    case 3:
    case 10:
    case 19: return ftInteger;
    case 4:
    case 5:
    case 131:
    case 139: return ftFloat;
    case 6: return ftCurrency;
    case 7:
    case 64:
    case 135: return ftDateTime;
    case 9: return ftIDispatch;
    case 11: return ftBoolean;
    case 12:
    case 138: return ftVariant;
    case 14: return ftBCD;
    case 20:
    case 21: return ftLargeint;
    case 72: return ftGuid;
    // 128 is the fixed-length binary type: a blob, as its neighbours 204 and 205.
    case 128:
    case 132:
    case 204:
    case 205: return ftBlob;
    case 133: return ftDate;
    case 134: return ftTime;
    case 136: return ftDataSet;
    case 201: return ftMemo;
    // Every code not listed, including negative ones, is read as a string.
    default: return ftString;
    }
}

std::string GetConnectionStringValue(std::string_view connectionString, std::string_view key)
{
    // The connection string is parsed into a list on every call, then the key is looked up there.
    return ConnectionValue(ConnectionStringToList(connectionString), key);
}

// Items are separated by commas or by blanks: "a b" gives two items, a and b. Text that is empty
// or all blanks gives an empty list.
TStringList CommaTextToList(std::string_view text)
{
    TStringList items;
    size_t i = 0;
    const auto skipBlanks = [&] {
        while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
    };
    skipBlanks();
    while (i < text.size()) {
        std::string item;
        if (text[i] == '"') {
            i = ReadQuotedRun(text, i, item);
        } else {
            while (i < text.size() && text[i] != ',' && static_cast<unsigned char>(text[i]) > ' ') item += text[i++];
        }
        items.push_back(std::move(item));
        skipBlanks();
        // Adjacent commas yield empty items, so "a, b,,c," traces to a, b, empty, c, empty.
        if (i < text.size() && text[i] == ',') {
            ++i;
            if (i >= text.size()) items.emplace_back(); // a final comma ends in an empty item
            skipBlanks();
        }
    }
    return items;
}

// An empty item among others is written bare, so a list of a and an empty item becomes "a,", which
// CommaTextToList reads back as the same two items.
std::string ListToCommaText(const TStringList& items)
{
    std::string out;
    for (size_t n = 0; n < items.size(); ++n) {
        if (n > 0) out += ',';
        const std::string& s = items[n];
        // A single empty item is written as two quotes rather than nothing, because an empty text
        // reads back as an empty list.
        const bool quote = (s.empty() && items.size() == 1) || std::any_of(s.begin(), s.end(), [](char c) {
                               return static_cast<unsigned char>(c) <= ' ' || c == ',' || c == '"';
                           });
        if (!quote) {
            out += s;
            continue;
        }
        out += '"';
        // Inner quotes are doubled. The items x y and b"c become "x y","b""c".
        for (char c : s) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

} // namespace kdn2
