// The catalog side of the connection object: every catalog question forwarded to the dialect, with the caches that
// let a run over many tables ask the database once per schema or table, the schema state, completion of partly
// given table names and quoting of identifiers.
#include "connection/uKdExConnection.h"

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <set>
#include <unordered_map>

#include "connection/uKdExCatalogCache.h"
#include "sqltext/uSqlKeywords.h"
#include "sqltext/uSqlSupport.h"

namespace kdn2 {

namespace {

std::string TableKey(std::string_view schema, std::string_view table)
{
    std::string key = UpperCase(schema);
    key += '\0';
    key += UpperCase(table);
    return key;
}

void CopyFk(TFKList& to, const TFKInfo& fk)
{
    to.AddFkInfo(fk.FkName, fk.PkSchemaName, fk.PkTableName, fk.PkColumns, fk.FkSchemaName, fk.FkTableName,
                 fk.FkColumns, fk.DeleteRule, fk.UpdateRule);
}

// The parts of a comma list: cut at commas outside double quotes, the quotes themselves dropped ("" inside quotes
// stands for one quote).
TStringList SplitCommaParts(std::string_view text)
{
    TStringList parts;
    std::string part;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
                part += '"';
                ++i;
            } else {
                quoted = !quoted;
            }
        } else if (c == ',' && !quoted) {
            parts.push_back(std::move(part));
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(std::move(part));
    return parts;
}

// Milliseconds since start, for the debug lines.
uint32_t MillisSince(uint32_t start) { return GetTickCount() - start; }

} // namespace

TKdExCatalogCache& TKdExConnection::Catalog()
{
    if (!m_Catalog) m_Catalog = std::make_unique<TKdExCatalogCache>();
    return *m_Catalog;
}

// ---- Schemas ----

TStringList TKdExConnection::CreateSchemaList()
{
    CheckBusy();
    m_Logger->WriteDebug("TKdExConnection.CreateSchemaList start");
    const uint32_t start = GetTickCount();
    // In non-schema mode the dialect is never asked, and the empty list is what callers read as
    // "names take no schema".
    if (m_smSchemaMode == smNonSchema) return {};
    TStringList list = Dialect().CreateSchemaList(*this);
    // The first list read settles the mode for the rest of the connection: an empty answer means
    // names carry no schema. The mode is set before GetCurrentSchema is called below, so that call
    // skips its own schema-list step and does not come back here.
    if (m_smSchemaMode == smUnknown) m_smSchemaMode = list.empty() ? smNonSchema : smUseSchema;
    // Unless every schema is to be listed, the list narrows to the current schema when the list
    // holds it. The match ignores case, and the returned name is spelled as the current schema,
    // not as the list entry.
    if (m_smSchemaMode == smUseSchema && !m_bEnumAllSchema) {
        const std::string current = GetCurrentSchema();
        if (!current.empty() &&
            std::any_of(list.begin(), list.end(), [&](const std::string& s) { return SameText(s, current); }))
            return TStringList{current};
    }
    m_Logger->WriteDebug(fmt::format("TKdExConnection.CreateSchemaList end {}ms", MillisSince(start)));
    return list;
}

std::string TKdExConnection::GetCurrentSchema()
{
    // Answered from the cache while the statement counter still equals the stamp. Any statement in
    // between, including a schema change (SetCurrentSchema bumps the counter), forces a fresh
    // query.
    if (m_nCurrentSchema_ExecSqlCount == m_nExecSqlCount.load()) return m_sCurrentSchema;
    CheckBusy();
    // While the mode is unknown, reading the schema list settles it first, so the query below
    // knows whether to ask the dialect at all.
    if (m_smSchemaMode == smUnknown) {
        try {
            CreateSchemaList();
        } catch (const EDbError& e) {
            // A driver or server without a schema list, or a user who may not read it: the current schema alone
            // says whether names take one. Any other failure is the caller's.
            if (e.Kind() == TDbErrorKind::Other) throw;
            m_Logger->WriteWarn("TKdExConnection.GetCurrentSchema: schema list not read: " + std::string(e.what()));
            std::string current;
            try {
                current = Dialect().GetCurrentSchema(*this);
            } catch (...) {
                // Not retried before the next statement moves the counter.
                m_nCurrentSchema_ExecSqlCount = m_nExecSqlCount.load();
                throw;
            }
            // An empty current schema means names take none. The counter is not stamped here, but
            // the next call then takes the non-schema branch below and returns empty without a
            // query.
            if (current.empty()) {
                m_smSchemaMode = smNonSchema;
                return {};
            }
            m_smSchemaMode = smUseSchema;
            m_sCurrentSchema = current;
            m_nCurrentSchema_ExecSqlCount = m_nExecSqlCount.load();
            return current;
        }
    }
    // In non-schema mode the answer is empty and no query is sent.
    std::string current = m_smSchemaMode == smUseSchema ? Dialect().GetCurrentSchema(*this) : std::string();
    m_sCurrentSchema = current;
    // Stamped after the dialect's own queries moved the counter, so the next call is answered from here.
    m_nCurrentSchema_ExecSqlCount = m_nExecSqlCount.load();
    return current;
}

void TKdExConnection::SetCurrentSchema(const std::string& sSchemaName)
{
    CheckBusy();
    // The counter is bumped after the change so the cached current schema no longer matches and is
    // reread. Table, column and normalized-name caches are dropped because unqualified names now
    // resolve in another schema.
    Dialect().SetCurrentSchema(*this, sSchemaName);
    ++m_nExecSqlCount;
    ClearTableListCache();
    ClearTableColumnCache();
}

TStringList TKdExConnection::CreateOmittedSchemaList()
{
    CheckBusy();
    return Dialect().CreateOmittedSchemaList(*this);
}

bool TKdExConnection::IsOmittableSchema(const std::string& sSchema)
{
    CheckBusy();
    return Dialect().IsOmittableSchema(*this, sSchema);
}

// Tells whether the server folds unquoted identifiers to lower or upper case; SafedIdentifier
// decides on it whether a name needs quotes.
TCaseIdentifier TKdExConnection::CaseIdentifier() { return Dialect().CaseIdentifier(); }

// ---- Tables ----

const TTableList& TKdExConnection::CachedTableList(const std::string& sSchema)
{
    // Table lists are keyed by the upper-cased schema name, so "dbo" and "DBO" share one entry and
    // one query.
    auto& lists = Catalog().TableLists;
    const std::string key = UpperCase(sSchema);
    const auto it = lists.find(key);
    if (it != lists.end()) return *it->second.List;
    // Stored only once the dialect answered: a failure leaves nothing behind to look like an empty schema.
    std::unique_ptr<TTableList> list = Dialect().CreateTableList(*this, sSchema, true, true);
    // A null answer is stored as an empty list, so that schema is not asked again until the cache
    // is cleared.
    if (!list) list = std::make_unique<TTableList>();
    TCachedTableList& entry = lists[key];
    entry.List = std::move(list);
    return *entry.List;
}

std::unique_ptr<TTableList> TKdExConnection::CreateTableList(const std::string& sSchema, bool bEnumSysTable,
                                                             bool bEnumView)
{
    CheckBusy();
    m_Logger->WriteDebug("TKdExConnection.CreateTableList start (Schema=" + sSchema + ")");
    const uint32_t start = GetTickCount();
    const TTableList& cached = CachedTableList(sSchema);
    auto result = std::make_unique<TTableList>(true);
    // The result is filtered from the cached list's keys and entries and then sorted; the cached
    // list itself is only read.
    for (int i = 0; i < cached.Count(); ++i) {
        const TTableInfo& t = cached.GetTableInfo(i);
        // System tables are dropped unless asked for, and bEnumView drops plain and materialized
        // views together.
        if (!bEnumSysTable && t.IsSystem) continue;
        if (!bEnumView && (t.IsView || t.IsMaterializedView)) continue;
        result->AddTableInfo(cached.Key(i), cached.Shared(i));
    }
    result->Sort();
    m_Logger->WriteDebug(
        fmt::format("TKdExConnection.CreateTableList end (Schema={}) {}ms", sSchema, MillisSince(start)));
    return result;
}

std::string TKdExConnection::GetTableType(const std::string& sFullTableName)
{
    CheckBusy();
    std::string schema, table;
    // The name is split and rebuilt with SafedFullObjectName so it is in the same form as the keys
    // of the dialect's list.
    SepalateFullObjectName(sFullTableName, schema, table);
    const std::string name = SafedFullObjectName(schema, table);
    // Asks the dialect directly rather than going through CachedTableList, so each call sends its
    // own catalog query.
    const std::unique_ptr<TTableList> list = Dialect().CreateTableList(*this, schema, true, true);
    const int i = list ? list->IndexOfKey(name) : -1;
    if (i < 0) return {};
    const TTableInfo& t = list->GetTableInfo(i);
    // Synonym is checked before view, so an entry flagged as both reports SYNONYM. Anything else
    // found, including system tables and materialized views not flagged as views, reports TABLE.
    if (t.IsSynonym) return "SYNONYM";
    if (t.IsView) return "VIEW";
    return "TABLE";
}

std::string TKdExConnection::NormalizeTableName(const std::string& sIncompleteTableName)
{
    TKdExCatalogCache& catalog = Catalog();
    const std::string cacheKey = UpperCase(sIncompleteTableName);
    // Only non-empty cached answers count. Results are stored only when a table was found, so a
    // name that cannot be resolved is searched again on each call.
    if (const auto it = catalog.NormalizeTableNames.find(cacheKey);
        it != catalog.NormalizeTableNames.end() && !it->second.empty())
        return it->second;
    CheckBusy();
    std::string schema, table;
    SepalateFullObjectName(sIncompleteTableName, schema, table);

    TStringList schemas;
    try {
        // The schema list may already be narrowed to the current schema (see CreateSchemaList),
        // and then only that schema is searched.
        schemas = CreateSchemaList();
    } catch (const EDbError& e) {
        // A driver or server without a schema list, or a user who may not read it: names are looked up without
        // schemas. Any other failure is the caller's.
        if (e.Kind() == TDbErrorKind::Other) throw;
        m_Logger->WriteWarn("TKdExConnection.NormalizeTableName: schema list not read: " + std::string(e.what()));
        // Forcing non-schema mode here means later schema questions on this connection stop asking
        // the server.
        m_smSchemaMode = smNonSchema;
        schemas.clear();
    }

    std::string chosen;
    // With a schema given, an exact spelling is preferred over a case-insensitive one, so "Sales"
    // wins over "SALES" when both exist. When one is found, the search is limited to it. When none
    // is found, chosen stays empty and only omittable schemas are searched.
    if (!schema.empty()) {
        auto found = std::find(schemas.begin(), schemas.end(), schema);
        if (found == schemas.end())
            found =
                std::find_if(schemas.begin(), schemas.end(), [&](const std::string& s) { return SameText(s, schema); });
        if (found != schemas.end()) {
            chosen = *found;
            schemas = TStringList{chosen};
        }
    } else {
        // Without a schema, the current schema is searched first and then the omittable ones.
        try {
            chosen = GetCurrentSchema();
        } catch (const EDbError& e) {
            // A server that cannot name its current schema to this user: the name is looked up in the listed ones.
            if (e.Kind() == TDbErrorKind::Other) throw;
            m_Logger->WriteWarn("TKdExConnection.NormalizeTableName: current schema not read: " +
                                std::string(e.what()));
            chosen.clear();
        }
        const auto present =
            std::find_if(schemas.begin(), schemas.end(), [&](const std::string& s) { return SameText(s, chosen); });
        // The current schema is moved to the front, not added twice. Example: list {A, dbo, B}
        // with current schema "DBO": "dbo" is removed and "DBO" inserted first, giving {DBO, A,
        // B}.
        if (present != schemas.end()) schemas.erase(present);
        schemas.insert(schemas.begin(), chosen);
    }

    const std::string foldedTable = UpperCase(table);
    // Two passes: first the exact table spelling across all candidate schemas, then the
    // upper-cased one. So an exact match in a later schema beats a case-only match in the first.
    // Example: table "orders", with "ORDERS" in the current schema and "orders" in an omittable
    // schema X, resolves to X's table.
    for (const bool exact : {true, false}) {
        for (const std::string& s : schemas) {
            // Only the chosen schema and those the dialect calls omittable are searched; the
            // dialect is asked about each schema on each pass.
            if (s != chosen && !IsOmittableSchema(s)) continue;
            // Called for its side effect of filling the entry, which is then fetched by the same
            // upper-cased key.
            CachedTableList(s);
            TCachedTableList& entry = catalog.TableLists[UpperCase(s)];
            // The name indexes are built once per cached list. emplace keeps the first position
            // when two keys share a table name.
            if (!entry.Indexed) {
                for (int i = 0; i < entry.List->Count(); ++i) {
                    std::string keySchema, keyTable;
                    SepalateFullObjectName(entry.List->Key(i), keySchema, keyTable);
                    entry.ByTable.emplace(keyTable, i);
                    entry.ByFoldedTable.emplace(UpperCase(keyTable), i);
                    entry.TableParts.push_back(std::move(keyTable));
                }
                entry.Indexed = true;
            }
            const auto& index = exact ? entry.ByTable : entry.ByFoldedTable;
            const auto hit = index.find(exact ? table : foldedTable);
            if (hit == index.end()) continue;
            // Rebuilt from the schema as listed or chosen and the table as spelled in the catalog
            // key, so the caller gets the catalog's own spelling.
            std::string result = SafedFullObjectName(s, entry.TableParts[static_cast<size_t>(hit->second)]);
            catalog.NormalizeTableNames[cacheKey] = result;
            return result;
        }
    }
    // Nothing found: the input is returned upper-cased and not cached.
    return UpperCase(sIncompleteTableName);
}

// ---- Columns ----

std::unique_ptr<TColumnList> TKdExConnection::CreateTableColumnDetailList(const std::string& sTableName)
{
    CheckBusy();
    m_Logger->WriteDebug("TKdExConnection.CreateTableColumnDetailList start");
    const uint32_t start = GetTickCount();
    std::string key = sTableName;
    // Only an unqualified, unquoted name gets the current schema prefixed, so "orders" and
    // "<current>.orders" share one cache entry. A name containing a dot or starting with a quote
    // character is used as given.
    if (m_smSchemaMode == smUseSchema && !key.empty() && key[0] != '"' && key[0] != '[' && key[0] != '`' &&
        key.find('.') == std::string::npos) {
        const std::string schema = GetCurrentSchema();
        if (!schema.empty()) key = schema + "." + key;
    }
    auto& columns = Catalog().ColumnLists;
    // Column lists are keyed by the exact text, so, unlike table lists, names differing only in
    // case are cached and queried separately.
    auto it = columns.find(key);
    if (it == columns.end()) {
        std::unique_ptr<TColumnList> list = Dialect().CreateTableColumnDetailList(*this, key);
        if (!list) list = std::make_unique<TColumnList>();
        // Comments are fetched in a second query only when the dialect's list lacks them. They are
        // matched by exact column name, and WithComment is then set so the cached list is not
        // filled again.
        if (!list->WithComment) {
            const std::unique_ptr<TCommentDictionary> comments = Dialect().CreateTableColumnComment(*this, key);
            if (comments)
                for (int i = 0; i < list->Count(); ++i) {
                    TColumnInfo& c = list->GetColumnInfo(i);
                    if (comments->ContainsKey(c.Name)) c.DBComment = comments->Get(c.Name);
                }
            list->WithComment = true;
        }
        it = columns.emplace(key, std::move(list)).first;
    }
    const TColumnList& cached = *it->second;
    // The caller gets a copy of the columns, primary keys and comment flag; the cached list stays
    // as it was.
    auto result = std::make_unique<TColumnList>();
    for (int i = 0; i < cached.Count(); ++i) result->AddColumnInfo(cached.GetColumnInfo(i));
    result->PrimaryKeys = cached.PrimaryKeys;
    result->WithComment = cached.WithComment;
    m_Logger->WriteDebug(fmt::format("TKdExConnection.CreateTableColumnDetailList end {}ms", MillisSince(start)));
    return result;
}

void TKdExConnection::CacheSchemaColumnList(const std::string& sSchemaName)
{
    TKdExCatalogCache& catalog = Catalog();
    // Each schema is loaded at most once. It is marked loaded even when the dialect lacks the
    // feature or returns nothing, so it is not asked again until ClearTableListCache clears
    // LoadedSchemas.
    if (catalog.LoadedSchemas.count(sSchemaName)) return;
    if (Dialect().IsSupport(*this, dbfSchemaColumnListDictionary)) {
        std::unique_ptr<TSchemaColumnListDictionary> dictionary =
            Dialect().CreateSchemaColumnListDictionary(*this, sSchemaName, true, true);
        if (dictionary)
            for (auto& [name, list] : *dictionary)
                if (list) catalog.ColumnLists[name] = std::move(list);
    }
    catalog.LoadedSchemas.insert(sSchemaName);
}

void TKdExConnection::ClearTableColumnCache()
{
    if (m_Catalog) m_Catalog->ColumnLists.clear();
    // Column holds are cleared even when no catalog cache was ever created.
    m_ColumnHolds.clear();
}

// ---- Keys and indexes ----

std::string TKdExConnection::GetTablePrimaryKey(const std::string& sTableName)
{
    auto& keys = Catalog().PrimaryKeys;
    // Keyed by the exact name. An empty answer is cached too, so a table without a primary key is
    // not asked again.
    if (const auto it = keys.find(sTableName); it != keys.end()) return it->second;
    CheckBusy();
    std::string key = Dialect().GetTablePrimaryKey(*this, sTableName);
    keys.emplace(sTableName, key);
    return key;
}

std::unique_ptr<TIndexList> TKdExConnection::CreateIndexList(const std::string& sTableName)
{
    CheckBusy();
    auto& indexes = Catalog().IndexLists;
    auto it = indexes.find(sTableName);
    if (it == indexes.end()) {
        std::unique_ptr<TIndexList> list = Dialect().CreateIndexList(*this, sTableName);
        if (!list) list = std::make_unique<TIndexList>();
        it = indexes.emplace(sTableName, std::move(list)).first;
    }
    const TIndexList& cached = *it->second;

    std::vector<bool> primary(static_cast<size_t>(cached.Count()));
    bool anyPrimary = false;
    for (int i = 0; i < cached.Count(); ++i)
        anyPrimary = (primary[static_cast<size_t>(i)] = cached.GetIndexInfo(i).IsPrimaryKey) || anyPrimary;
    if (!anyPrimary) {
        // Databases that report no primary-key flag still name the key's columns: the unique index over exactly
        // those columns is the key's index.
        const std::string key = GetTablePrimaryKey(sTableName);
        // The first index whose column-name text equals the key string is taken as the key's
        // index. An empty key skips the search.
        for (int i = 0; i < cached.Count() && !key.empty(); ++i)
            if (cached.GetIndexInfo(i).ColumnNameList() == key) {
                primary[static_cast<size_t>(i)] = true;
                break;
            }
    }
    const auto first = std::find(primary.begin(), primary.end(), true);
    const int front = first == primary.end() ? -1 : static_cast<int>(first - primary.begin());

    auto result = std::make_unique<TIndexList>();
    auto add = [&](int i) {
        const TIndexInfo& ix = cached.GetIndexInfo(i);
        result
            ->AddIndexInfo(ix.IndexName, ix.ColumnList, primary[static_cast<size_t>(i)], ix.IsUnique,
                           ix.IsUniqueConstraint)
            .Option = ix.Option;
    };
    // The primary index goes first and the rest keep their cached order. Example: [IX_A, PK, IX_B]
    // with PK at position 1 becomes [PK, IX_A, IX_B].
    if (front >= 0) add(front);
    for (int i = 0; i < cached.Count(); ++i)
        if (i != front) add(i);
    return result;
}

std::unique_ptr<TFKList> TKdExConnection::CreateFkList(const std::string& sPkFullTableName,
                                                       const std::string& sFkFullTableName)
{
    CheckBusy();
    TKdExCatalogCache& catalog = Catalog();
    // The cache key joins both names as given with a comma. Matching inside ignores case through
    // TableKey, but "a.b,c.d" and "A.B,C.D" are cached separately.
    const std::string key = sPkFullTableName + "," + sFkFullTableName;
    auto found = catalog.FkLists.find(key);
    const TFKList* source = found == catalog.FkLists.end() ? nullptr : found->second.get();
    if (!source) {
        // All foreign keys of the database are fetched once, by asking with two empty names, and
        // indexed by both their ends. Every later pair is answered from this list.
        if (!catalog.AllFkList) {
            std::unique_ptr<TFKList> all = Dialect().CreateFkList(*this, "", "");
            if (!all) all = std::make_unique<TFKList>();
            auto cached = std::make_unique<TCachedFkList>();
            for (int i = 0; i < all->Count(); ++i) {
                const TFKInfo& fk = all->GetFkInfo(i);
                cached->ByPkTable[TableKey(fk.PkSchemaName, fk.PkTableName)].push_back(i);
                cached->ByFkTable[TableKey(fk.FkSchemaName, fk.FkTableName)].push_back(i);
            }
            cached->List = std::move(all);
            catalog.AllFkList = std::move(cached);
        }
        const TCachedFkList& all = *catalog.AllFkList;
        // Both names empty: the whole list is the answer, and no pair entry is cached.
        if (sPkFullTableName.empty() && sFkFullTableName.empty()) {
            source = all.List.get();
        } else {
            std::string pkSchema, pkTable, fkSchema, fkTable;
            SepalateFullObjectName(sPkFullTableName, pkSchema, pkTable);
            SepalateFullObjectName(sFkFullTableName, fkSchema, fkTable);
            // The positions of one side come from its index; the other side is checked on those entries only.
            static const std::vector<int> kNone;
            auto positions = [&](const auto& index, const std::string& schema,
                                 const std::string& table) -> const std::vector<int>& {
                const auto hit = index.find(TableKey(schema, table));
                return hit == index.end() ? kNone : hit->second;
            };
            // The FK side is used whenever it is given, and the PK side is then checked per entry.
            // Example: Pk "S.P", Fk "S.C" takes the positions under "S\0C" and keeps those whose
            // PK end is "S\0P".
            const bool byFk = !sFkFullTableName.empty();
            const std::vector<int>& candidates =
                byFk ? positions(all.ByFkTable, fkSchema, fkTable) : positions(all.ByPkTable, pkSchema, pkTable);
            auto list = std::make_unique<TFKList>();
            for (int i : candidates) {
                const TFKInfo& fk = all.List->GetFkInfo(i);
                if (byFk && !sPkFullTableName.empty() &&
                    TableKey(fk.PkSchemaName, fk.PkTableName) != TableKey(pkSchema, pkTable))
                    continue;
                CopyFk(*list, fk);
            }
            // The filtered list is cached under the pair key, empty results included, so a pair
            // with no keys is not filtered again.
            source = catalog.FkLists.emplace(key, std::move(list)).first->second.get();
        }
    }
    auto result = std::make_unique<TFKList>();
    // Callers get a copy, so editing the result leaves the cache intact.
    for (int i = 0; i < source->Count(); ++i) CopyFk(*result, source->GetFkInfo(i));
    return result;
}

std::unique_ptr<TFKList> TKdExConnection::CreateSchemaFkList(const std::string& sSchemaName)
{
    CheckBusy();
    TKdExCatalogCache& catalog = Catalog();
    auto found = catalog.SchemaFkLists.find(sSchemaName);
    if (found == catalog.SchemaFkLists.end()) {
        std::unique_ptr<TFKList> list = Dialect().CreateSchemaFkList(*this, sSchemaName);
        // A null answer is passed on as null and not cached, so the dialect is asked again next
        // time.
        if (!list) return nullptr;
        found = catalog.SchemaFkLists.emplace(sSchemaName, std::move(list)).first;
    }
    auto result = std::make_unique<TFKList>();
    for (int i = 0; i < found->second->Count(); ++i) CopyFk(*result, found->second->GetFkInfo(i));
    return result;
}

std::unique_ptr<TConstraintList> TKdExConnection::CreateConstraintList(const std::string& sFullTableName)
{
    CheckBusy();
    return Dialect().CreateConstraintList(*this, sFullTableName);
}

std::unique_ptr<TTriggerList> TKdExConnection::CreateTriggerList(const std::string& sFullTableName)
{
    CheckBusy();
    return Dialect().CreateTriggerList(*this, sFullTableName);
}

// ---- Routines, sources and other objects ----

std::string TKdExConnection::GetSource(const std::string& sFullObjectName, const std::string& sObjectType,
                                       const std::string& sOverloadId)
{
    CheckBusy();
    return Dialect().GetSource(*this, sFullObjectName, sObjectType, sOverloadId);
}

std::unique_ptr<TProcList> TKdExConnection::CreateProcedureList(const std::string& sSchema)
{
    CheckBusy();
    return Dialect().CreateProcedureList(*this, sSchema);
}

std::unique_ptr<TSPParamList> TKdExConnection::CreateProcedureParameterList(const std::string& sProcedureName,
                                                                            const std::string& sOverloadId)
{
    CheckBusy();
    return Dialect().CreateProcedureParameterList(*this, sProcedureName, sOverloadId);
}

std::unique_ptr<TSPParamListOverloads> TKdExConnection::CreateProcedureParameterListAll(
    const std::string& sProcedureName)
{
    CheckBusy();
    return Dialect().CreateProcedureParameterListAll(*this, sProcedureName);
}

TStringList TKdExConnection::CreateExtendProperty(const std::string& sTableName, const std::string& sObjectType)
{
    CheckBusy();
    return Dialect().CreateExtendPropertyList(*this, sTableName, sObjectType);
}

std::unique_ptr<TDBObjectList> TKdExConnection::CreateAdminObjectList()
{
    CheckBusy();
    return Dialect().CreateAdminObjectList(*this);
}

std::unique_ptr<TDBObjectList> TKdExConnection::CreateObjectList(const std::string& sSchema)
{
    CheckBusy();
    return Dialect().CreateObjectList(*this, sSchema);
}

void TKdExConnection::SetTableComment(const std::string& sFullTableName, const std::string& sComment)
{
    CheckBusy();
    Dialect().SetTableComment(*this, sFullTableName, sComment);
}

void TKdExConnection::SetTableColumnComment(const std::string& sFullTableName, const std::string& sColumnName,
                                            const std::string& sComment)
{
    CheckBusy();
    Dialect().SetTableColumnComment(*this, sFullTableName, sColumnName, sComment);
}

std::unique_ptr<TStringList> TKdExConnection::CreateChildPartitionList(const std::string& sFullTableName)
{
    CheckBusy();
    return Dialect().CreateChildPartitionList(*this, sFullTableName);
}

TVariant TKdExConnection::GetDatabaseProperty(const std::string& sPropertyName)
{
    CheckBusy();
    return Dialect().GetDatabaseProperty(*this, sPropertyName);
}

std::string TKdExConnection::GetDatabasePropertyString(const std::string& sPropertyName)
{
    CheckBusy();
    return Dialect().GetDatabasePropertyString(*this, sPropertyName);
}

std::string TKdExConnection::GetRDBMSName()
{
    TKdExCatalogCache& catalog = Catalog();
    // Name and version are cached in optionals, so an empty answer also counts as known and is not
    // asked again.
    if (catalog.RDBMSName) return *catalog.RDBMSName;
    CheckBusy();
    std::string name = Dialect().GetRDBMSName(*this);
    catalog.RDBMSName = name;
    return name;
}

std::string TKdExConnection::GetRDBMSVersion()
{
    TKdExCatalogCache& catalog = Catalog();
    if (catalog.RDBMSVersion) return *catalog.RDBMSVersion;
    CheckBusy();
    std::string version = Dialect().GetRDBMSVersion(*this);
    catalog.RDBMSVersion = version;
    return version;
}

bool TKdExConnection::IsAsyncSupport() { return Dialect().IsAsyncSupport(); }

bool TKdExConnection::IsProductionDatabase() const
{
    const std::string type = GetConnectionStringValue(m_sConnectionString, "__DatabaseType");
    // Only these two values mark the connection as production; any other value does not.
    return type == "production" || type == "staging";
}

// ---- Caches ----

void TKdExConnection::ClearTableListCache()
{
    if (m_Catalog) {
        // Clears every catalog cache except the column lists, which ClearTableColumnCache drops.
        // The version counter is bumped so anything holding the old number can see the catalog
        // changed.
        TKdExCatalogCache& c = *m_Catalog;
        c.TableComments.clear();
        c.TableLists.clear();
        c.NormalizeTableNames.clear();
        c.PrimaryKeys.clear();
        c.LoadedSchemas.clear();
        c.IndexLists.clear();
        c.AllFkList.reset();
        c.FkLists.clear();
        c.SchemaFkLists.clear();
    }
    if (m_VendorOp) m_VendorOp->ClearCatalogCache();
    ++m_nCacheVersion; // wraps at 2^32
}

// ---- Statements and identifiers ----

bool TKdExConnection::IsRowLimitQuery(const std::string& sSql)
{
    TDBVendorOp& dialect = Dialect();
    // The dialect's own test comes first. The fallback accepts ROWS or ROW followed by ONLY, as in
    // "FETCH FIRST 10 ROWS ONLY". A position of 0 means not found. ROW is tried only when ROWS is
    // absent, so only the first keyword found is checked.
    if (dialect.IsRowLimitQuery(sSql)) return true;
    const bool backSlash = dialect.BackSlashEscape();
    std::string_view keyword = "ROWS";
    TTextPos pos = FindSqlKeyword(sSql, keyword, false, backSlash);
    if (pos == 0) {
        keyword = "ROW";
        pos = FindSqlKeyword(sSql, keyword, false, backSlash);
    }
    if (pos == 0) return false;
    const TTextPos next = SkipBlanksAndComments(sSql, pos + static_cast<TTextPos>(keyword.size()));
    return SameText(GetSqlToken(sSql, next, false, backSlash), "ONLY");
}

std::string TKdExConnection::ToRowLimitQuery(const std::string& sSql, int nLimit)
{
    return Dialect().ToRowLimitQuery(sSql, nLimit);
}

std::string TKdExConnection::SafedIdentifier(const std::string& sIdentifier)
{
    const std::string folded = CaseIdentifier() == ciLower ? LowerCase(sIdentifier) : UpperCase(sIdentifier);
    // A name stays bare only when it is a plain ASCII identifier already in the server's fold
    // case. With upper folding, ORDERS stays as it is, while Orders becomes "Orders" and a"b
    // becomes "a""b", assuming double quotes.
    if (IsAsciiIdentifier(sIdentifier) && sIdentifier == folded) return sIdentifier;
    const std::string quoteEnd = GetQuoteCharEnd();
    // A closing quote inside the name is doubled, or the quoted name would end early.
    const std::string inner =
        quoteEnd.empty() ? sIdentifier : ReplaceTextAll(sIdentifier, quoteEnd, quoteEnd + quoteEnd);
    return GetQuoteCharStart() + inner + quoteEnd;
}

std::string TKdExConnection::SafedIdentifierCommaText(const std::string& sIdentifier)
{
    // Empty input gives empty output, not one quoted empty name.
    if (sIdentifier.empty()) return {};
    std::string out;
    bool first = true;
    for (const std::string& part : SplitCommaParts(sIdentifier)) {
        if (!first) out += ',';
        first = false;
        // Each part is trimmed and then quoted as needed, and the parts are rejoined with bare
        // commas. Example with upper folding: `ID, Name` gives ID,"Name".
        out += SafedIdentifier(std::string(Trim(part)));
    }
    return out;
}

} // namespace kdn2
