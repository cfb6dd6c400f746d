// Table and file lists of the CSV modes: folder prefix, schema expansion and the checks both modes share.
#include "app/uCsvTableFiles.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "app/uModeSwitches.h"
#include "app/uScriptRunner.h"
#include "base/uConvert.h"
#include "base/uTextUtils.h"
#include "connection/uDBVendorOp.h"
#include "connection/uKdExConnection.h"

namespace kdn2 {

namespace {

// The path of a file named after a catalog table. Whoever may create a table chooses its name, so the name
// is cleaned as a result-file title is, and the result must still be a plain file of the folder.
// A title already taken by an earlier table (two names that differ only in characters a file name cannot hold,
// "a/b" and "a_b") gets a numbered suffix, so that no file overwrites another; the import numbers the same
// list the same way.
std::string TableFilePath(const std::string& folderPrefix, const std::string& schema, const std::string& table,
                          bool bShort, std::unordered_set<std::string>& usedPaths)
{
    const std::string title =
        schema.empty() || bShort ? SafeFileTitle(table) : SafeFileTitle(schema) + "." + SafeFileTitle(table);
    std::string name = FittedFileName(title + ".csv", ".csv");
    for (int n = 2; !usedPaths.insert(folderPrefix + name).second; ++n)
        name = FittedFileName(fmt::format("{}_{}.csv", title, n), ".csv");
    const std::filesystem::path folder =
        folderPrefix.empty() ? std::filesystem::path(".") : std::filesystem::path(folderPrefix);
    const std::filesystem::path path = (folder / name).lexically_normal();
    const std::filesystem::path inside = path.lexically_relative(folder.lexically_normal());
    if (inside.empty() || inside.has_parent_path() || inside == "." || inside == "..")
        throw Exception(fmt::format("The file name of table '{}' does not stay inside the folder: {}", table, name));
    return folderPrefix + name;
}

} // namespace

TKdExConnection& RequireConnection(TKdExConnection* connection)
{
    if (!connection || !connection->Connected())
        throw Exception("Not connected to database. specify /Connect to connect to the database.");
    return *connection;
}

bool TCsvTableFiles::TakeSwitch(TKdExConnection& connection, const TSwitchEntry& entry)
{
    const std::string& value = entry.Value;
    if (entry.Is("/FolderName")) {
        FolderPrefix = value;
        if (!FolderPrefix.empty() && FolderPrefix.back() != '/' && FolderPrefix.back() != '\\') FolderPrefix += '/';
    } else if (entry.Is("/ShortCSVFileName")) {
        ShortFileName = true;
    } else if (entry.Is("/SchemaName")) {
        // An SQL name, read as the database reads a schema's name in a statement, as /DEFINITION reads it.
        const std::optional<std::string> schema =
            connection.Dialect().ResolveSchemaName(connection, std::string(Trim(value)));
        if (!schema) {
            m_EmptySchemas.push_back(value);
            return true;
        }
        auto tables = connection.CreateTableList(*schema, false, false);
        if (tables->Count() == 0) m_EmptySchemas.push_back(value);
        for (int i = 0; i < tables->Count(); ++i) {
            const std::string& fullName = tables->Key(i);
            std::string schema, table;
            connection.SepalateFullObjectName(fullName, schema, table);
            Tables.push_back(fullName);
            Files.push_back(TableFilePath(FolderPrefix, schema, table, ShortFileName, m_UsedPaths));
        }
    } else if (entry.Is("/TableName")) {
        Tables.push_back(value);
    } else if (entry.Is(m_sFileSwitch)) {
        Files.push_back(FolderPrefix + value);
    } else {
        return false;
    }
    return true;
}

void TCsvTableFiles::Check() const
{
    if (Tables.size() != Files.size())
        throw Exception(fmt::format("Number of options /TableName and {0} must not be different ({1} /TableName, {2} "
                                    "{0}).",
                                    m_sFileSwitch, Tables.size(), Files.size()));
    if (Tables.empty() && !m_EmptySchemas.empty())
        throw Exception(fmt::format("/SchemaName={}: the database has no such schema, or it holds no tables.",
                                    m_EmptySchemas.front()));
    if (Tables.empty())
        throw Exception(
            fmt::format("Option /SchemaName must be specified, or at least one each of the options /TableName and {}.",
                        m_sFileSwitch));
}

// A file whose byte-order mark says UTF-16 cannot be read in an encoding of single bytes: the run is told which
// switch reads it, rather than that its first byte is not valid. A mark of UTF-32 is named as such: no switch reads
// that.
void RefuseUnmarkedEncoding(const std::string& table, const std::string& fileName, const TEncoding& encoding)
{
    // A pipe is read once: its first bytes are the import's.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fileName, ec)) return;
    std::ifstream in(fileName, std::ios::binary);
    char head[4] = {};
    in.read(head, 4);
    const std::string marked = ByteOrderMarkName(std::string_view(head, static_cast<size_t>(in.gcount())));
    // UTF-8's mark is refused by a UTF-16 reader itself; any other reader takes it as it always has.
    if (marked.empty() || marked == "UTF-8" || marked == encoding.Name()) return;
    // A UTF-16 reader refuses every mark but its own itself, for scripts as for imports.
    if (const std::string own = encoding.GetReadPreamble(); own == "\xFF\xFE" || own == "\xFE\xFF") return;
    if (marked.starts_with("UTF-32"))
        throw Exception(fmt::format("Import error - {}({}:1) : the file starts with the byte-order mark of {}, which "
                                    "no /InEncoding reads: convert it to UTF-8 or UTF-16 first.",
                                    table, fileName, marked));
    throw Exception(fmt::format("Import error - {}({}:1) : the file starts with the byte-order mark of {} and is "
                                "read as {}: give /InEncoding={} to read it.",
                                table, fileName, marked, encoding.MessageName(), marked));
}

} // namespace kdn2
