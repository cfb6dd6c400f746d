// The catalog caches of a connection object: table lists per schema, completed names, comments, primary keys,
// indexes, foreign keys and column lists, with the lookups that keep large catalogs from being scanned per request.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "connection/uKdExMetadata.h"

namespace kdn2 {

class TERDocument;

// One cached table list with lookups by table part, built on first use so that completing many names against a
// large schema costs one pass over its list, not one per name.
struct TCachedTableList {
    std::unique_ptr<TTableList> List;
    bool Indexed = false;
    std::unordered_map<std::string, int> ByTable;       // table part as the dialect spells it -> first position
    std::unordered_map<std::string, int> ByFoldedTable; // table part with ASCII letters upper-cased -> first position
    std::vector<std::string> TableParts;                // the table part of each key, in list order
};

// The all-foreign-keys list of the database with its entries found by referenced and by referencing table.
struct TCachedFkList {
    std::unique_ptr<TFKList> List;
    std::unordered_map<std::string, std::vector<int>> ByPkTable; // folded schema \0 folded table -> positions
    std::unordered_map<std::string, std::vector<int>> ByFkTable;
};

struct TKdExCatalogCache {
    // Out of line, where the ER document's type is complete.
    TKdExCatalogCache();
    ~TKdExCatalogCache();
    TKdExCatalogCache(const TKdExCatalogCache&) = delete;
    TKdExCatalogCache& operator=(const TKdExCatalogCache&) = delete;

    // Keyed by the schema with ASCII letters upper-cased; "" holds the list the dialect gives for no schema.
    std::unordered_map<std::string, TCachedTableList> TableLists;
    // Keyed by the name as given, ASCII letters upper-cased.
    std::unordered_map<std::string, std::string> NormalizeTableNames;
    std::unordered_map<std::string, std::unique_ptr<TCommentDictionary>> TableComments;
    std::unordered_map<std::string, std::string> PrimaryKeys;
    std::set<std::string> LoadedSchemas;
    std::unordered_map<std::string, std::unique_ptr<TIndexList>> IndexLists;
    // The all-keys list, and the lists already filtered for a table pair ("pk,fk").
    std::unique_ptr<TCachedFkList> AllFkList;
    std::unordered_map<std::string, std::unique_ptr<TFKList>> FkLists;
    // The keys touching one schema, by the schema's name as given.
    std::unordered_map<std::string, std::unique_ptr<TFKList>> SchemaFkLists;
    std::unordered_map<std::string, std::unique_ptr<TColumnList>> ColumnLists;
    // The server's name and version, asked once per connection: a document set shows them on every page.
    std::optional<std::string> RDBMSName, RDBMSVersion;
    // The ER document whose entities stand in for the database comments, and its file; kept across cache clears.
    std::unique_ptr<TERDocument> ERDocument;
    std::string ERFileName;
};

} // namespace kdn2
