// The one table from provider names to back ends: those this build has, and for the others the client software
// whose absence the user is told about.
#include "dbaccess/uDbAccess.h"

#include <fmt/format.h>

#include "dbaccess/firebird/uFirebirdBackend.h"
#include "dbaccess/mysql/uMySqlBackend.h"
#include "dbaccess/odbc/uOdbcBackend.h"
#include "dbaccess/pg/uPgBackend.h"
#include "dbaccess/sqlite/uSQLiteBackend.h"
#include "platform/uLazyLibraries.h"

namespace kdn2 {

namespace {

using TFactory = std::unique_ptr<TDbConnection> (*)();

struct TBackendEntry {
    const char* Name;
    TFactory Factory;
    // Why a provider without a factory cannot connect: what is missing.
    const char* Missing;
    // The client library the back end calls, loaded only when a connection is made.
    const char* Library;
};

const TBackendEntry kBackends[] = {
    {"SQLite", &CreateSQLiteConnection, nullptr, "libsqlite3"},
    {"PostgreSQL", &CreatePgConnection, nullptr, "libpq"},
    {"Redshift", &CreateRedshiftConnection, nullptr, "libpq"},
    {"MySQL", &CreateMySqlConnection, nullptr, "libmariadb"},
    {"InterBase", &CreateFirebirdConnection, nullptr, "libfbclient"},
    {"ODBC", &CreateOdbcConnection, nullptr, "libodbc"},
    // SQL Server and Sybase through the FreeTDS driver of the ODBC back end.
    {"SQL Server", &CreateOdbcConnection, nullptr, "libodbc"},
    {"Oracle", nullptr, "the Oracle client (OCI), which is not available on this system", nullptr},
    {"DB2", nullptr, "the IBM Db2 CLI client, which is not available on this system", nullptr},
    {"Access", nullptr, "the Microsoft Access database engine (ACE/Jet), which does not exist for Linux", nullptr},
    {"MongoDB", nullptr, "the MongoDB C driver (libmongoc), which is not available on this system", nullptr},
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
    // A missing client library is told here, by name, before the back end's first call into it.
    try {
        platform::LoadLazyLibrary(e->Library);
    } catch (const std::exception& ex) {
        throw EDbError(e->Name, fmt::format("Cannot connect to {}: {}", e->Name, ex.what()));
    }
    return e->Factory();
}

bool DbBackendAvailable(const std::string& providerName)
{
    const TBackendEntry* e = FindBackend(providerName);
    return e && e->Factory;
}

std::vector<std::string> DbBackendNames()
{
    std::vector<std::string> names;
    for (const auto& e : kBackends) names.emplace_back(e.Name);
    return names;
}

} // namespace kdn2
