// The PostgreSQL dialect: recognition of PostgreSQL and Redshift, the session set-up (statement time-out,
// application name, money scale, time zone, read-only transactions, client encoding), the feature answers and
// isolation statements.
#pragma once

#include "connection/uDBVendorOp.h"

namespace kdn2 {

// PostgreSQL with schemas, and Amazon Redshift: lower-case identifiers; "public" needs no quoting.
class TDBVendorOp_PostgreSQL : public TDBVendorOp {
public:
    TDBVendorOp_PostgreSQL() { m_ciCaseIdentifier = ciLower; }

    // Internal provider: accepts a PostgreSQL (not Redshift) back end that answers "show search_path" and sets up
    // the session. Other providers: a provider or "DBMS Name" naming PostgreSQL or Redshift; sets the client
    // encoding only.
    bool ValidateDriver(TKdExConnection& connection) override;
    bool IsSupport(TKdExConnection& connection, TDBOpFunctionId functionId) override;
    bool IsAsyncSupport() override { return true; }
    TCaseIdentifier CaseIdentifier() override { return ciLower; }

    // "set STATEMENT_TIMEOUT to <milliseconds>"; a failure reaches the caller.
    void SetStatementTimeout(TKdExConnection& connection, int nSecond);
    // Sends the statement time-out again with a new value when this dialect set one at connect, so a time-out
    // given after the connection was made reaches the session too.
    void SessionTimeoutChanged(TKdExConnection& connection, int nSecond) override;
    std::string IsolationStatement(TDBIsolationLebel level) override { return StandardIsolationStatement(level); }
    bool TruncateEndsTransaction() override { return true; }
    TScriptDialectKind ScriptDialectKind() override { return sdkPostgreSQL; }
    TBackupDialect BackupDialect() override { return bdPostgreSQL; }

    TStringList NoQuotedList{"public"};

private:
    // The money scale of the server's currency: minor units in one unit.
    void SetMoneyScale(TKdExConnection& connection);
    // A client zone for a server that runs on UTC or GMT.
    void SetTimeZone(TKdExConnection& connection);

    bool m_bStatementTimeoutSet = false;
};

// The POSIX-style offset of "SET timezone" for a local zone abbreviation (nine hours east: "-09:00"); empty for
// "GMT", which needs no statement.
std::string PgTimeZoneText(const std::string& sAbbreviation);
// The money scale ratio for the text of '0'::money; 0 when the text decides nothing and the second query must.
int PgMoneyScaleOfText(const std::string& sMoneyText);
// The ratio read from the text of 1.23456789::numeric::money::numeric; raises when its last character is no digit.
int PgMoneyScaleOfDigits(const std::string& sNumericText);

} // namespace kdn2
