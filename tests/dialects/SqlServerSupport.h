// Ground of the SQL Server dialect tests: a scripted server of a given version reached through the internal provider
// or the ODBC (ADO) one, and the statements it was sent.
#pragma once

#include <string>
#include <vector>

#include "dialects/DialectTestSupport.h"
#include "dialects/uDBVendorOp_SQLServer.h"

namespace kdn2::test {

inline TVariant S(const char* v) { return TVariant(std::string(v)); }
inline TVariant I(int64_t v) { return TVariant(v); }
inline TVariant B(bool v) { return TVariant(v); }
inline const TVariant kNull{};

// The two roads to a server: the internal provider, and ODBC (FreeTDS), which answers some lists itself.
enum class Road { Internal, Odbc };

inline const char* RoadName(Road road) { return road == Road::Internal ? "internal" : "odbc"; }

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
