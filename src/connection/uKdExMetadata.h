// Catalog answers as small owning lists: tables, columns, indexes, routines, keys, constraints, triggers, objects,
// comments, and the field-type name tables the catalog code shares.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/uDataTypes.h"
#include "base/uSysUtils.h"

namespace kdn2 {

// Raises "List index out of bounds (<index>)".
[[noreturn]] void RaiseListIndexError(int index);
// Raises "Argument out of range".
[[noreturn]] void RaiseArgumentOutOfRange();

// An ordered sequence of (key, entry) pairs: insertion order kept, duplicates kept, lookup by key ignoring ASCII
// case through an index built on demand. Entries are held by shared_ptr, so a list that shares entries with another
// (a cache handing out a result) can never be left holding a freed one.
template <class T>
class TKeyedList {
public:
    // One pair of the list.
    struct Entry {
        std::string Key;
        std::shared_ptr<T> Object;
    };

    int Count() const { return static_cast<int>(m_Items.size()); }
    // The pairs in list order.
    const std::vector<Entry>& Items() const { return m_Items; }
    // The key at a position from 0; raises the list-index error outside the list.
    const std::string& Key(int index) const { return m_Items[CheckIndex(index)].Key; }
    // The entry at a position from 0; raises the list-index error outside the list.
    T& At(int index) const { return *m_Items[CheckIndex(index)].Object; }
    // The shared handle of the entry at a position, for a second list that shares it.
    std::shared_ptr<T> Shared(int index) const { return m_Items[CheckIndex(index)].Object; }
    // Position of the first pair whose key equals key ignoring ASCII case, or -1.
    int IndexOfKey(std::string_view key) const;
    // The entry of the first pair whose key equals key ignoring ASCII case, or nullptr.
    T* Find(std::string_view key) const
    {
        const int i = IndexOfKey(key);
        return i < 0 ? nullptr : m_Items[static_cast<size_t>(i)].Object.get();
    }

protected:
    T& Append(std::string key, std::shared_ptr<T> object);
    // Whoever reorders or removes pairs calls this, so the index is built again on the next lookup.
    void Invalidate() { m_bIndexValid = false; }
    size_t CheckIndex(int index) const
    {
        if (index < 0 || index >= Count()) RaiseListIndexError(index);
        return static_cast<size_t>(index);
    }

    std::vector<Entry> m_Items;

private:
    mutable std::unordered_map<std::string, int> m_Index; // upper-cased key -> first position
    mutable bool m_bIndexValid = true;
};

// ---- Comments ----

// Comment texts by key; with IgnoreCase, Get and Put fold ASCII letters up and drop " ` [ ] from the key first.
class TCommentDictionary {
public:
    bool IgnoreCase() const { return m_bIgnoreCase; }
    void SetIgnoreCase(bool value) { m_bIgnoreCase = value; }
    // The comment under key, or empty text.
    std::string Get(std::string_view key) const;
    // Stores value under key, replacing an existing one.
    void Put(std::string_view key, std::string value);
    // The raw dictionary operations: keys taken as they are, without the IgnoreCase folding.
    bool ContainsKey(const std::string& key) const { return m_Items.count(key) != 0; }
    int Count() const { return static_cast<int>(m_Items.size()); }
    void Remove(const std::string& key) { m_Items.erase(key); }
    const std::unordered_map<std::string, std::string>& Items() const { return m_Items; }

private:
    std::string NormalizeKey(std::string_view key) const;
    bool m_bIgnoreCase = false;
    std::unordered_map<std::string, std::string> m_Items;
};

// ---- Tables ----

// One table, view, materialized view or synonym.
class TTableInfo {
public:
    bool IsView = false;
    bool IsSynonym = false;
    bool IsSystem = false;
    bool IsMaterializedView = false;
    bool IsValid = false;
    std::string PartitionParentName;
    std::string SchemaName;
    std::string TableName;

    // "SYNONYM", "MATERIALIZED VIEW", "VIEW" or "TABLE", first match wins.
    std::string ObjectType() const;
    // True when the entry has partitions listed.
    bool IsPartitionParent() const { return m_PartitionChildList && !m_PartitionChildList->empty(); }
    // The names of the partitions, or nullptr when none were assigned.
    TStringList* PartitionChildList() const { return m_PartitionChildList.get(); }
    // Replaces the partition list with a new empty one.
    void AssiginPartitionChildList() { m_PartitionChildList = std::make_unique<TStringList>(); }

private:
    std::unique_ptr<TStringList> m_PartitionChildList;
};

// Tables of one request, keyed by full table name as the filler built it.
class TTableList : public TKeyedList<TTableInfo> {
public:
    // bNoListDestroy records that the entries belong to someone else (a cache); the entries stay alive for as long
    // as any holder keeps them either way.
    explicit TTableList(bool bNoListDestroy = false) : m_bNoListDestroy(bNoListDestroy) {}
    bool NoListDestroy() const { return m_bNoListDestroy; }

    TTableInfo& GetTableInfo(int index) const { return At(index); }
    // The entry by full name: first ignoring case, then with ASCII letters folded up and the quote characters
    // " ` [ ] removed on both sides; nullptr when none.
    TTableInfo* GetTableInfo(std::string_view fullTableName) const;
    // Creates, appends and returns a new entry.
    TTableInfo& AddTableInfo(std::string fullTableName, std::string schemaName, std::string tableName, bool bView,
                             bool bMaterializedView, bool bSynonym, bool bSystem, bool bValid);
    // Appends an entry owned elsewhere too; marks the list as sharing.
    TTableInfo& AddTableInfo(std::string fullTableName, std::shared_ptr<TTableInfo> tableInfo);
    // Position of the first entry whose schema and table equal the arguments ignoring ASCII case, or -1.
    int IndexOf(std::string_view schemaName, std::string_view tableName) const;
    // Orders by schema, then name (quote characters removed, natural order); equal keys keep their order.
    void Sort();

private:
    bool m_bNoListDestroy;
    mutable std::unordered_map<std::string, int> m_NormalizedIndex; // normalised key -> first position
    mutable std::unordered_map<std::string, int> m_NameIndex;       // upper schema \0 upper table -> first position
    mutable int m_nIndexedCount = -1;                               // pairs covered by the two indexes above
};

// ---- Columns ----

// One column.
class TColumnInfo {
public:
    std::string Name;
    std::string DataType;
    TFieldType NDataType = ftUnknown;
    std::string Size;
    int nSize = -1;
    int nScale = -1;
    bool IsNotNull = false;
    std::string DefalutValue;
    bool IsVirtualColumn = false;
    std::string VirtualColumnDef;
    std::string DBComment;
    // The domain the column is declared with, where the dialect reads one; DataType is then the domain's base type.
    std::string Domain;
    // How the database fills a column that has no default: an identity's rule ("GENERATED ALWAYS AS IDENTITY") or a
    // generated column's expression with its kind ("a * 2 STORED"), as the catalogue states them.
    std::string ValueRule;
};

// The columns of one table in table order.
class TColumnList : public TKeyedList<TColumnInfo> {
public:
    bool WithComment = false;
    // Comma-separated primary-key column names.
    std::string PrimaryKeys;

    TColumnInfo& GetColumnInfo(int index) const { return At(index); }
    // The first column of that name ignoring case; raises "Field name not found : <name>" when none.
    TColumnInfo& GetColumnInfo(std::string_view fieldName) const;
    // Appends a column; a negative nSize is completed, with the scale, from a "(size[,scale])" in the type text.
    void AddColumnInfo(std::string columnName, std::string type, TFieldType nDataType, std::string size, int nSize,
                       int nScale, bool bNotNull, std::string defaultValue, bool bIsVirtualColumn,
                       std::string virtualColumnDef, std::string dbComment);
    // Appends a copy of a column under its name.
    void AddColumnInfo(const TColumnInfo& column);
};

// ---- Indexes ----

// Per-column flags of an index column.
struct TIndexColumnProperties {
    bool IsDescending = false;
    bool IsInclude = false;
};

// One indexed column: its name and, when the filler knows them, its flags (held by value: nothing to free).
struct TIndexColumn {
    std::string Name;
    std::optional<TIndexColumnProperties> Properties;
};
using TIndexColumnList = std::vector<TIndexColumn>;

// One index or key constraint.
class TIndexInfo {
public:
    std::string IndexName;
    TIndexColumnList ColumnList;
    bool IsPrimaryKey = false;
    bool IsUnique = false;
    bool IsUniqueConstraint = false;
    std::string Option;

    // The column names in comma-text form (a name holding a blank, a comma or a double quote is double-quoted).
    std::string ColumnNameList() const;
    // The column names joined by "," with " desc" after each descending one.
    std::string ColumnNameAndPropertyList() const;
};

// The indexes of one table.
class TIndexList : public TKeyedList<TIndexInfo> {
public:
    int GetCount() const { return Count(); }
    TIndexInfo& GetIndexInfo(int index) const { return At(index); }
    // Appends an index over the given columns (their flags copied).
    TIndexInfo& AddIndexInfo(std::string indexName, const TIndexColumnList& columns, bool bPrimaryKey, bool bUnique,
                             bool bUniqueConstraint);
    // Appends an index whose columns are read from comma text.
    TIndexInfo& AddIndexInfo(std::string indexName, std::string_view columnCommaText, bool bPrimaryKey, bool bUnique,
                             bool bUniqueConstraint);
    // Moves primary-key indexes to the front; with several, the last ends first.
    void SortIndexList();
};

// ---- Routines ----

enum TProcType : int { ptProcedure, ptFunction };
enum TTriggerTiming : int {
    ttUnknown,
    ttBeforeStatement,
    ttBeforeRow,
    ttAfterRow,
    ttAfterStatement,
    ttInsteadOf,
    ttCompound
};

// One stored procedure or function.
class TProcInfo {
public:
    std::string SchemaName;
    std::string ProcName;
    TProcType ProcType = ptProcedure;
    std::string OverloadId;
    std::string ReturnTypeName;
    std::string Args;
    bool Valid = false;
};

// Routines of one schema, keyed by full routine name.
class TProcList : public TKeyedList<TProcInfo> {
public:
    explicit TProcList(bool bNoListDestroy = false) : m_bNoListDestroy(bNoListDestroy) {}
    bool NoListDestroy() const { return m_bNoListDestroy; }
    TProcInfo& GetProcInfo(int index) const { return At(index); }
    // Creates and appends an entry (note the argument order differs from the field order).
    TProcInfo& AddProcInfo(std::string fullProcName, std::string schemaName, std::string procName,
                           std::string overloadId, TProcType procType, bool bValid, std::string returnTypeName,
                           std::string args);
    // Appends an entry owned elsewhere too; marks the list as sharing.
    TProcInfo& AddProcInfo(std::string fullProcName, std::shared_ptr<TProcInfo> procInfo);
    // Orders by schema, then name, as TTableList::Sort.
    void Sort();

private:
    bool m_bNoListDestroy;
};

// One parameter of a stored routine.
class TSPParamInfo {
public:
    std::string FieldName;
    TFieldType FieldType = ftUnknown;
    std::string FieldTypeName;
    TParamDirection Direction = pdUnknown;
    bool Optional = false;
};

// The parameters of one routine overload in declaration order.
class TSPParamList : public TKeyedList<TSPParamInfo> {
public:
    std::string OverloadId;
    int GetCount() const { return Count(); }
    TSPParamInfo& GetParamInfo(int index) const { return At(index); }
    TSPParamInfo& AddParamInfo(std::string paramName, TFieldType fieldType, std::string fieldTypeName,
                               TParamDirection direction, bool bOptional);
};

// The parameter lists of all overloads of one routine; owns them.
class TSPParamListOverloads {
public:
    std::vector<std::unique_ptr<TSPParamList>> Items;
    int Count() const { return static_cast<int>(Items.size()); }
    // The list at a position; raises the argument-out-of-range error outside.
    TSPParamList& GetParamList(int index) const;
};

// ---- Keys, constraints, synonyms, triggers, objects ----

// One foreign key; column texts hold the names in key order joined by ",".
struct TFKInfo {
    std::string FkName, PkSchemaName, PkTableName, PkColumns, FkSchemaName, FkTableName, FkColumns, DeleteRule,
        UpdateRule;
};

class TFKList : public TKeyedList<TFKInfo> {
public:
    TFKInfo& GetFkInfo(int index) const { return At(index); }
    TFKInfo& AddFkInfo(std::string fkName, std::string pkSchemaName, std::string pkTableName, std::string pkColumnNames,
                       std::string fkSchemaName, std::string fkTableName, std::string fkColumnNames,
                       std::string deleteRule, std::string updateRule);
};

// One constraint.
struct TConstraintInfo {
    std::string ConstraintName, ConstraintType, ConstraintSchemaName, ConstraintTableName, ConstraintContents;
};

class TConstraintList : public TKeyedList<TConstraintInfo> {
public:
    TConstraintInfo& GetConstraintInfo(int index) const { return At(index); }
    // Appends and returns the entry, so a filler can extend its contents while reading more rows.
    TConstraintInfo& AddConstraintInfo(std::string constraintName, std::string constraintType, std::string schemaName,
                                       std::string tableName, std::string contents);
};

// Public synonyms as "name=target" texts, kept sorted ignoring case; an identical text (ignoring case) is dropped.
class TPublicSynonymList {
public:
    void AddSynonym(std::string_view name, std::string_view targetObjectName);
    // The target of the first entry (sorted order) whose name equals synonymName ignoring case; the name itself when
    // none or when its target is empty.
    std::string Convert(std::string_view synonymName) const;
    int Count() const { return static_cast<int>(m_Items.size()); }
    const TStringList& Items() const { return m_Items; }

private:
    TStringList m_Items;
};

// One trigger.
struct TTriggerInfo {
    std::string SchemaName, TriggerName, TargetSchemaName, TargetTableName, TargetType, ColumnNames;
    bool UseInsert = false, UseUpdate = false, UseDelete = false;
    // PostgreSQL's TRUNCATE event.
    bool UseTruncate = false;
    TTriggerTiming Timing = ttUnknown;
    bool Enabled = false, EnabledSupport = false;
    // PostgreSQL's ENABLE REPLICA (fires only where session_replication_role is replica) and ENABLE ALWAYS (fires
    // whatever that role is); an ordinary trigger fires in the origin role alone.
    bool ReplicaOnly = false, AlwaysFires = false;
    std::string WhenExpression;
    bool WithEncryption = false;
};

class TTriggerList : public TKeyedList<TTriggerInfo> {
public:
    TTriggerInfo& GetTriggerInfo(int index) const { return At(index); }
    TTriggerInfo& AddTrigger(std::string fullTriggerName, std::string schemaName, std::string triggerName,
                             std::string targetSchemaName, std::string targetTableName, std::string targetType,
                             std::string columnNames, bool bUseInsert, bool bUseUpdate, bool bUseDelete,
                             TTriggerTiming timing, bool bEnabled, bool bEnabledSupport, std::string whenExpression,
                             bool bWithEncryption);
};

// One other database object (sequence, user, role, ...).
struct TDBObjectInfo {
    std::string SchemaName, ObjectName, ObjectTypeName, Comment;
};

class TDBObjectList : public TKeyedList<TDBObjectInfo> {
public:
    TDBObjectInfo& GetObjectInfo(int index) const { return At(index); }
    TDBObjectInfo& AddObjectInfo(std::string fullObjectName, std::string schemaName, std::string objectName,
                                 std::string objectType, std::string comment);
};

// ---- Code tables ----

// "(String)", "(SmallInt)" ... for a field type; "(Unknown)" for ftUnknown, ftLargeUint and anything else.
std::string FieldTypeToDisplayName(TFieldType type);
// The field type of an ADO (OLE DB) data type code.
TFieldType ADODataTypeToFieldType(int32_t adoType);
// The value of key in a connection string (name compared ignoring case), or empty text.
std::string GetConnectionStringValue(std::string_view connectionString, std::string_view key);

// Items of comma text: separated by commas or unquoted blanks; a double-quoted item may hold both, "" stands for ".
TStringList CommaTextToList(std::string_view text);
// Items joined by ","; an item holding a blank, control character, comma or double quote is written double-quoted
// with inner quotes doubled, and a list of one empty item as "".
std::string ListToCommaText(const TStringList& items);

// ---- Template members ----

template <class T>
int TKeyedList<T>::IndexOfKey(std::string_view key) const
{
    if (!m_bIndexValid) {
        m_Index.clear();
        for (size_t i = 0; i < m_Items.size(); ++i) m_Index.emplace(UpperCase(m_Items[i].Key), static_cast<int>(i));
        m_bIndexValid = true;
    }
    const auto it = m_Index.find(UpperCase(key));
    return it == m_Index.end() ? -1 : it->second;
}

template <class T>
T& TKeyedList<T>::Append(std::string key, std::shared_ptr<T> object)
{
    if (m_bIndexValid) m_Index.emplace(UpperCase(key), Count()); // keeps an earlier position of the same key
    m_Items.push_back(Entry{std::move(key), std::move(object)});
    return *m_Items.back().Object;
}

} // namespace kdn2
