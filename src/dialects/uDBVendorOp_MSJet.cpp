// Access/Jet recognition and primary keys.
#include "dialects/uDBVendorOp_MSJet.h"

#include "connection/uInternalDBConnect.h"
#include "connection/uKdExConnection.h"
#include "connection/uProviderUniDAC.h"
#include "dialects/uDialectSupport.h"

namespace kdn2 {

std::string TAccessKeySchemaReader::GetPrimaryKeyViaADOSchema(const std::string&, const std::string&,
                                                              const std::string&, const std::string&)
{
    // This platform has neither the ACE nor the Jet OLE DB provider: both opens fail, and the answer is ''.
    return {};
}

TDBVendorOp_MSJet::TDBVendorOp_MSJet() : m_KeySchemaReader(std::make_unique<TAccessKeySchemaReader>()) {}

void TDBVendorOp_MSJet::SetKeySchemaReader(std::unique_ptr<TAccessKeySchemaReader> reader)
{
    m_KeySchemaReader = reader ? std::move(reader) : std::make_unique<TAccessKeySchemaReader>();
}

bool TDBVendorOp_MSJet::ValidateDriver(TKdExConnection& connection)
{
    bool accepted = false;
    if (connection.IsInternalConnection() && connection.InternalDBProviderType() == iptAccess)
        accepted = true;
    else
        accepted = UpperCase(GetDatabasePropertyString(connection, "DBMS Name")).find("MS JET") != std::string::npos;
    if (accepted) connection.Log().Write("DB : Microsoft Jet Database Engine", llInfo);
    return accepted;
}

std::unique_ptr<TColumnList> TDBVendorOp_MSJet::CreateTableColumnDetailList(TKdExConnection& connection,
                                                                            const std::string& sFullTableName)
{
    return TDBVendorOp::CreateTableColumnDetailList(connection, sFullTableName);
}

std::string TDBVendorOp_MSJet::GetTablePrimaryKey(TKdExConnection& connection, const std::string& sFullTableName)
{
    if (!connection.IsInternalConnection() || connection.InternalDBProviderType() != iptAccess)
        return TDBVendorOp::GetTablePrimaryKey(connection, sFullTableName);
    // The internal provider does not report Access keys: the file is asked again through its own key schema.
    std::string file, user, password;
    if (const auto* uni = dynamic_cast<const TKdUniDACConnectionProvider*>(connection.ConnectionProvider());
        uni && uni->UniConnection()) {
        const auto& settings = uni->UniConnection()->Settings();
        file = settings.Database;
        user = settings.Username;
        password = settings.Password;
    } else {
        // A stand-in provider is judged by the connection string the internal provider would have read.
        const TStringList entries = ConnectionStringToList(connection.ConnectionString());
        file = ConnectionValue(entries, "Database");
        user = ConnectionValue(entries, "UserName");
        password = ConnectionValue(entries, "Password");
    }
    try {
        return m_KeySchemaReader->GetPrimaryKeyViaADOSchema(file, user, password, sFullTableName);
    } catch (const EDbError& e) {
        // A key schema reader without the database's key schema, or a file the user may not open: no key is known.
        if (!OdbcCatalogGap(connection, e, "Access primary key of " + sFullTableName)) throw;
        return {};
    }
}

} // namespace kdn2
