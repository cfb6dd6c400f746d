// The /DEFINITION mode of the command object: the HTML table-definition document set of a connected database.
#include "app/uKdN2cmd.h"

#include <optional>

#include "app/uModeSwitches.h"
#include "base/uTextUtils.h"
#include "connection/uDBVendorOp.h"
#include "connection/uKdExConnection.h"
#include "docs/uTableSpecificationHtml.h"

namespace kdn2 {

namespace {

// The names of a /TableName value: SQL names split at the commas outside their quotes ("a,b", `a,b`, [a,b]), each
// kept as typed, quotes included, so the database reads it as it would in a statement ("Parent" keeps its case);
// an empty item, a stray comma, names nothing.
TStringList SplitTableNames(std::string_view value)
{
    TStringList names;
    std::string item;
    char close = 0;
    auto flush = [&] {
        std::string name(Trim(item));
        if (!name.empty()) names.push_back(std::move(name));
        item.clear();
    };
    for (const char c : value) {
        if (close) {
            if (c == close) close = 0;
        } else if (c == '"' || c == '`') {
            close = c;
        } else if (c == '[') {
            close = ']';
        } else if (c == ',') {
            flush();
            continue;
        }
        item += c;
    }
    flush();
    return names;
}

} // namespace

void TKdN2cmd::OutputSpecificationHtml(const TModeSwitchValues& switches)
{
    if (!m_Connection) throw Exception("Not connected to database. specify /Connect to connect to the database.");

    std::string folder = switches.TextOr("/FolderName");
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
    TTableSpecificationOptions options;
    options.sSystemName = switches.TextOr("/SystemName");
    options.sSubSystemName = switches.TextOr("/SubSystemName");
    options.sAuthor = switches.TextOr("/Author");
    options.bWithSchema = switches.Bool("/WithSchema").value_or(options.bWithSchema);
    options.bOutputIndexInfo = switches.Bool("/Index").value_or(options.bOutputIndexInfo);
    options.bOutputConstraint = switches.Bool("/Constraint").value_or(options.bOutputConstraint);
    options.bOutputFk = switches.Bool("/Fk").value_or(options.bOutputFk);
    options.bOutputTrigger = switches.Bool("/Trigger").value_or(options.bOutputTrigger);
    options.bOutputProperties = switches.Bool("/Properties").value_or(options.bOutputProperties);
    if (const std::optional<int> mode = switches.Code("/CommentMode"))
        options.cmCommentMode = static_cast<TDBCommentMode>(*mode);

    // The tables in the order the switches name them.
    TTableNameList tables;
    // Schemas named that hold nothing: a set of nothing but those says so rather than that none was named.
    TStringList emptySchemas;
    for (const TSwitchEntry& entry : switches.Entries()) {
        const std::string& value = entry.Value;
        if (entry.Is("/SchemaName")) {
            // An SQL name, read as the database reads a schema's name in a statement.
            const std::optional<std::string> schema =
                m_Connection->Dialect().ResolveSchemaName(*m_Connection, std::string(Trim(value)));
            if (!schema) throw Exception("Schema \"" + value + "\" does not exist.");
            const std::unique_ptr<TTableList> list = m_Connection->CreateTableList(*schema, true, true);
            for (int i = 0; list && i < list->Count(); ++i) tables.push_back({list->Key(i), list->Shared(i)});
            if (!list || list->Count() == 0) emptySchemas.push_back(*schema);
        } else if (entry.Is("/TableName")) {
            for (auto& n : SplitTableNames(value)) tables.push_back({std::move(n), nullptr});
        }
    }
    if (tables.empty() && !emptySchemas.empty())
        throw Exception("Schema \"" + emptySchemas.front() + "\" holds no tables or views.");
    if (tables.empty())
        throw Exception(
            "Option /SchemaName must be specified, or at least one each of the options /TableName and /OutFileName.");
    TTableSpecificationHtml::OutputHtml(folder, tables, *m_Connection, options);
}

} // namespace kdn2
