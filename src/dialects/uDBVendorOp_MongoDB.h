// The MongoDB dialect: recognition (no session set-up), its features and the key of every collection.
#pragma once

#include "connection/uDBVendorOp.h"

namespace kdn2 {

// MongoDB through the internal provider.
class TDBVendorOp_MongoDB : public TDBVendorOp {
public:
    // Accepts the internal MongoDB provider, whatever the "DBMS Name".
    bool ValidateDriver(TKdExConnection& connection) override;
    // Schemas, and changing them (which the base still refuses).
    bool IsSupport(TKdExConnection& connection, TDBOpFunctionId functionId) override;
    // Every collection's key is "_id".
    std::string GetTablePrimaryKey(TKdExConnection& connection, const std::string& sFullTableName) override;
    // The temporary-table pseudo-commands have no copy statement here.
    std::string CopyTableStatement(const std::string&, const std::string&) const override { return {}; }
    TScriptDialect ScriptRules() override
    {
        TScriptDialect rules = TDBVendorOp::ScriptRules();
        rules.MongoDB = true;
        return rules;
    }
};

} // namespace kdn2
