// The one table from provider names to back ends: those this build has, and for the others the client software
// whose absence the user is told about.
#include "dbaccess/uDbAccess.h"

#include <fmt/format.h>

#include "dbaccess/firebird/uFirebirdBackend.h"
#include "dbaccess/mysql/uMySqlBackend.h"
#include "dbaccess/odbc/uOdbcBackend.h"
#include "dbaccess/pg/uPgBackend.h"
#include "dbaccess/sqlite/uSQLiteBackend.h"

namespace kdn2 {

namespace {

using TFactory = std::unique_ptr<TDbConnection> (*)();

struct TBackendEntry {
    const char* Name;
    TFactory Factory;
    // Why a provider without a factory cannot connect: what is missing.
    const char* Missing;
};

const TBackendEntry kBackends[] = {
    {"SQLite", &CreateSQLiteConnection, nullptr},
    {"PostgreSQL", &CreatePgConnection, nullptr},
    {"Redshift", &CreateRedshiftConnection, nullptr},
    {"MySQL", &CreateMySqlConnection, nullptr},
    {"InterBase", &CreateFirebirdConnection, nullptr},
    {"ODBC", &CreateOdbcConnection, nullptr},
    // SQL Server and Sybase through the FreeTDS driver of the ODBC back end.
    {"SQL Server", &CreateOdbcConnection, nullptr},
    {"Oracle", nullptr, "the Oracle client (OCI), which is not available on this system"},
    {"DB2", nullptr, "the IBM Db2 CLI client, which is not available on this system"},
    {"Access", nullptr, "the Microsoft Access database engine (ACE/Jet), which does not exist for Linux"},
    {"MongoDB", nullptr, "the MongoDB C driver (libmongoc), which is not available on this system"},
};

const TBackendEntry* FindBackend(const std::string& name)
{
    for (const auto& e : kBackends)
        if (SameText(e.Name, name)) return &e;
    return nullptr;
}

} // namespace

std::unique_ptr<TDbConnection> CreateDbConnection(const std::string& providerName)
{
    const TBackendEntry* e = FindBackend(providerName);
    if (!e) throw EDbError(providerName, fmt::format("Unknown database provider '{}'.", providerName));
    if (!e->Factory)
        throw EDbError(e->Name, fmt::format("Cannot connect to {}: the connection needs {}.", e->Name, e->Missing));
    return e->Factory();
}

bool DbBackendAvailable(const std::string& providerName)
{
    const TBackendEntry* e = FindBackend(providerName);
    return e && e->Factory;
}

} // namespace kdn2
