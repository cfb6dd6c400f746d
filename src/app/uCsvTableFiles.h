// The table and file lists of the CSV import and export modes, built from their switches in command-line order.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "base/uSysUtils.h"

namespace kdn2 {

class TEncoding;
class TKdExConnection;
struct TSwitchEntry;

// Parallel lists: entry i of Files belongs to entry i of Tables.
struct TCsvTableFiles {
    TStringList Tables;
    TStringList Files;
    // Prefix of the paths of the switches read after /FolderName.
    std::string FolderPrefix;
    bool ShortFileName = false;

    // fileSwitch: "/InFileName" or "/OutFileName".
    explicit TCsvTableFiles(std::string_view fileSwitch) : m_sFileSwitch(fileSwitch) {}

    // Takes /FolderName, /ShortCSVFileName, /SchemaName, /TableName and the file switch, which depend on the order
    // they stand in; false for any other switch.
    bool TakeSwitch(TKdExConnection& connection, const TSwitchEntry& entry);
    // Raises when the lists differ in length or are empty, naming the switches and the schemas that gave nothing.
    void Check() const;

private:
    std::string m_sFileSwitch;
    // The /SchemaName values that gave no table.
    TStringList m_EmptySchemas;
    // The paths given to catalog tables so far.
    std::unordered_set<std::string> m_UsedPaths;
};

// Raises "Not connected to database. ..." unless the connection is open.
TKdExConnection& RequireConnection(TKdExConnection* connection);

// Raises the import error of table when the file fileName starts with the byte-order mark of an encoding other than
// encoding, which would not read it (a file that is not a regular one is left alone: a pipe is read once).
void RefuseUnmarkedEncoding(const std::string& table, const std::string& fileName, const TEncoding& encoding);

} // namespace kdn2
