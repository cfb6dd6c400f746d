// Ground shared by the Oracle dialect tests: a scripted connection over the internal provider with a version banner
// and a current schema, and the statements nearly every operation sends.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "dialects/DialectTestSupport.h"
#include "dialects/uDBVendorOp_Oracle.h"

namespace kdn2::test {

inline const std::string kOraInternal = "__ConnectionType=Internal;ProviderName=Oracle;User ID=scott";
inline const std::string kVersion = "select * from v$version where BANNER like '%Oracle%'";
inline const std::string kCurrentSchema = "select sys_context('USERENV','CURRENT_SCHEMA') from dual";
inline const std::string kSemantics = "select VALUE from v$nls_parameters where PARAMETER='NLS_LENGTH_SEMANTICS'";

inline TVariant S(std::string text) { return TVariant(std::move(text)); }

// Each line followed by CR LF.
inline std::string Lines(std::initializer_list<std::string_view> lines)
{
    std::string out;
    for (std::string_view line : lines) out += std::string(line) + "\r\n";
    return out;
}

// The block that asks the server where a statement fails.
inline std::string Probe(const std::string& sql) { return "begin if (false) then " + sql + "; end if; end;"; }

inline std::string PrimaryKeyQuery()
{
    return Lines({"select", "  CC.COLUMN_NAME ", "from", "  DBA_CONSTRAINTS C ", "  , DBA_CONS_COLUMNS CC ", "where",
                  "  CC.OWNER = C.OWNER ", "  and CC.TABLE_NAME=C.TABLE_NAME ",
                  "  and CC.CONSTRAINT_NAME = C.CONSTRAINT_NAME ", "  and C.OWNER = :pSchemaName ",
                  "  and C.TABLE_NAME = :pTableName ", "  and C.CONSTRAINT_TYPE='P' ", "order by", "  CC.POSITION"});
}

// A banner of that major version ("Release beta" for -1).
inline std::string Banner(int major)
{
    const std::string release = major < 0 ? "beta" : std::to_string(major) + ".1.0.2.0";
    return "Oracle Database Enterprise Edition Release " + release + " - Production";
}

class OraScripted : public DialectFixture {
protected:
    // Opens over the internal Oracle provider with the DBA prefix; unanswered queries give no rows. The first
    // answer that fits a statement is given: rules of first come before the version and current-schema answers.
    void OpenOra(int major, const std::function<void(TScriptedBackend&)>& first = {})
    {
        if (conn.Connected()) conn.Disconnect();
        backend = std::make_shared<TScriptedBackend>();
        backend->StrictQueries = false;
        if (first) first(*backend);
        backend->OnRows(kVersion, {"BANNER"}, {{TVariant(Banner(major))}});
        backend->OnRows(kCurrentSchema, {"SCHEMA"}, {{TVariant(std::string("SCOTT"))}});
        Open(kOraInternal, iptOracle);
        conn.SetVendorOp(&ora);
        conn.SetOracleDictionaryType("DBA");
    }
    // Rows answered a limited number of times, so a later rule for the same text (an error) takes over.
    void RowsOnce(const std::string& sql, std::vector<std::string> columns, std::vector<std::vector<TVariant>> rows)
    {
        TScriptAnswer& answer = backend->On(sql, 1);
        answer.Columns = std::move(columns);
        answer.Rows = std::move(rows);
    }
    // The SQL statements sent since Open (or since the calls were last cleared).
    TStringList Sent() const { return backend->Statements(); }

    TDBVendorOp_Oracle ora;
};

} // namespace kdn2::test
