// Table and file lists of the CSV modes: folder prefix, schema expansion and the checks both modes share.
#include "app/uCsvTableFiles.h"

#include "connection/uKdExConnection.h"

namespace kdn2 {

TKdExConnection& RequireConnection(TKdExConnection* connection)
{
    if (!connection || !connection->Connected())
        throw Exception("Not connected to database. specify /Connect to connect to the database.");
    return *connection;
}

bool TCsvTableFiles::TakeSwitch(TKdExConnection& connection, const std::string& name, const std::string& value,
                                const char* fileSwitch)
{
    if (SameText(name, "/FolderName")) {
        FolderPrefix = value;
        if (!FolderPrefix.empty() && FolderPrefix.back() != '/' && FolderPrefix.back() != '\\') FolderPrefix += '/';
    } else if (SameText(name, "/ShortCSVFileName")) {
        ShortFileName = true;
    } else if (SameText(name, "/SchemaName")) {
        auto tables = connection.CreateTableList(value, false, false);
        for (int i = 0; i < tables->Count(); ++i) {
            const std::string& fullName = tables->Key(i);
            std::string schema, table;
            connection.SepalateFullObjectName(fullName, schema, table);
            Tables.push_back(fullName);
            Files.push_back(FolderPrefix + (schema.empty() || ShortFileName ? table : schema + "." + table) + ".csv");
        }
    } else if (SameText(name, "/TableName")) {
        Tables.push_back(value);
    } else if (SameText(name, fileSwitch)) {
        Files.push_back(FolderPrefix + value);
    } else {
        return false;
    }
    return true;
}

void TCsvTableFiles::Check() const
{
    if (Tables.size() != Files.size())
        throw Exception("Number of options /TableName and /FileName must not be different.");
    if (Tables.empty())
        throw Exception(
            "Option /SchemaName must be specified, or at least one each of the options /TableName and /OutFileName.");
}

} // namespace kdn2
