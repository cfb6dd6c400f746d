// The entities of an ER document as the connection layer's metadata lists, so the definition writer documents them
// with the code that documents live tables; and the default type names of each target database.
#pragma once

#include <memory>

#include "base/uSysUtils.h"
#include "connection/uKdExMetadata.h"
#include "er/uERDomainDecoder.h"

namespace kdn2 {

class TERDocument;
class TEREntity;
class TKdExConnection;

// Stateless adapter; every function returns a new object that the caller owns.
class TERHelper {
public:
    // One entry per entity in document order; views carry the view flag, subtypes are plain tables.
    static std::unique_ptr<TTableList> CreateTableList(const TERDocument& document);
    // The entity's columns (DDL attributes with common columns, else every attribute) with PrimaryKeys in key
    // order. With bDecodeDomain the types are decoded for rtRDBMSType; a missing user domain raises.
    static std::unique_ptr<TColumnList> CreateColumnList(TEREntity& entity, const TERDocument& document,
                                                         bool bOutputCommonColumn, bool bDecodeDomain,
                                                         TRDBMSType rtRDBMSType);
    // Column name to logical name / to comment, from the same attributes; a later name replaces an earlier one.
    static std::unique_ptr<TCommentDictionary> CreateColumnLNameList(TEREntity& entity, bool bOutputCommonColumn);
    static std::unique_ptr<TCommentDictionary> CreateColumnCommentList(TEREntity& entity, bool bOutputCommonColumn);
    // "name=logical name" / "name=comment" lines, one per entity in document order, nothing escaped.
    static TStringList CreateTableLNameList(const TERDocument& document);
    static TStringList CreateTableCommentList(const TERDocument& document);
    // The entity's indexes; each column item may end in " desc" (any case), which marks it descending.
    static std::unique_ptr<TIndexList> CreateIndexList(const TEREntity& entity);
    // One entry per relationship in document order, parent as the referenced side; both schemas empty.
    static std::unique_ptr<TFKList> CreateFkList(const TERDocument& document);
    // The default type names of a target database, sorted ignoring case; empty for a kind outside the table.
    static TStringList CreateDataTypes(TRDBMSType rdbmsType);
    // The same for the dialect of a live connection; empty when no target database matches it.
    static TStringList CreateDataTypes(TKdExConnection& connection);
};

} // namespace kdn2
