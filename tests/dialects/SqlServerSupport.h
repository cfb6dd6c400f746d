// Ground of the SQL Server dialect tests: a scripted server of a given version reached through the internal provider
// or the ODBC (ADO) one, and the statements it was sent.
#pragma once

#include <string>
#include <vector>

#include "dialects/DialectTestSupport.h"
#include "dialects/uDBVendorOp_SQLServer.h"

namespace kdn2::test {

inline TVariant I(int64_t v) { return TVariant(v); }
inline TVariant B(bool v) { return TVariant(v); }
inline const TVariant kNull{};

// The two roads to a server: the internal provider, and ODBC (FreeTDS), which answers some lists itself.
enum class Road { Internal, Odbc };

inline const char* RoadName(Road road) { return road == Road::Internal ? "internal" : "odbc"; }

// The per-table primary-key query, with the parameters pSchemaName and pTableName.
inline const std::string kTableKey =
    "select c.name as col_name from sys.tables t inner join sys.schemas ts on ts.schema_id = t.schema_id inner join "
    "sys.key_constraints kc on kc.parent_object_id = t.object_id and kc.type = 'PK' inner join sys.index_columns ic "
    "on ic.object_id = kc.parent_object_id and ic.index_id  = kc.unique_index_id inner join sys.columns c on "
    "c.object_id = ic.object_id and c.column_id = ic.column_id where ts.name = :pSchemaName and t.name = :pTableName "
    "order by ic.key_ordinal";

// The count of a table's identity columns, as identity insertion asks it.
inline std::string IdentityCount(const std::string& schema, const std::string& table)
{
    return "select   count(*) from   sys.columns SC   inner join sys.tables ST     on ST.object_id = SC.object_id   "
           "inner join sys.schemas SS     on  SS.schema_id = ST.schema_id where   SC.is_identity=1   and SS.name = '" +
           schema + "' " + "  and ST.name = '" + table + "' ";
}

class SqlServerFixture : public DialectFixture {
protected:
    // A fresh server of that version; nothing sent yet.
    void Server(const char* version, Road road = Road::Internal)
    {
        // A connected connection ignores Connect: the next server gets a new session.
        conn.Disconnect();
        *backend = TScriptedBackend();
        backend->RDBMSVersion = version;
        if (road == Road::Internal)
            Open("__ConnectionType=Internal;ProviderName=SQL Server", iptSQLServer);
        else
            Open("Provider=MSDASQL;Driver=FreeTDS");
        conn.SetVendorOp(&dialect);
    }

    // The SQL texts sent since Server, in order.
    TStringList Sent() const { return backend->Statements(); }

    // The last call that sent sql.
    const TScriptCall* CallOf(const std::string& sql) const
    {
        for (auto it = backend->Calls.rbegin(); it != backend->Calls.rend(); ++it)
            if (it->Text == sql) return &*it;
        return nullptr;
    }

    TDBVendorOp_SQLServer dialect;
};

} // namespace kdn2::test
