// Small ER documents written inline for the DDL writer's tests, and the script cut into its items.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/uTextUtils.h"
#include "er/uER.h"
#include "er_render/uERCreateDDL.h"

namespace kdn2::test {

// One "Field=" line: logical name, physical name, type, not null, key number (-1: none), default, comment, option.
inline std::string Field(std::string_view lname, std::string_view pname, std::string_view type, bool notNull = false,
                         int key = -1, std::string_view def = "", std::string_view comment = "",
                         std::string_view option = "")
{
    std::string line = "Field=\"" + EscapeText(lname) + "\",\"" + EscapeText(pname) + "\",\"" + EscapeText(type) +
                       "\"," + (notNull ? "\"NOT NULL\"" : "") + ",";
    if (key >= 0) line += std::to_string(key);
    line += ",\"" + EscapeText(def) + "\",\"" + EscapeText(comment) + "\",$FFFFFFFF,\"" + EscapeText(option) + "\"\n";
    return line;
}

// An "IndexInfo=" line.
inline std::string Index(std::string_view name, int type, std::string_view columns, std::string_view option = "")
{
    return "IndexInfo=\"" + EscapeText(name) + "\"," + std::to_string(type) + ",\"" + EscapeText(columns) + "\",\"" +
           EscapeText(option) + "\"\n";
}

// An "[Entity]" section; body holds its Field, IndexInfo and other lines.
inline std::string Entity(std::string_view pname, std::string_view lname, std::string_view body)
{
    return "[Entity]\nPName=" + std::string(pname) + "\nLName=" + std::string(lname) + "\n" + std::string(body) +
           "Position=\"Main\",100,100\n";
}

// A "[View]" section.
inline std::string View(std::string_view pname, std::string_view lname, std::string_view query,
                        std::string_view extra = "")
{
    return "[View]\nPName=" + std::string(pname) + "\nLName=" + std::string(lname) + "\nQuery=" + EscapeText(query) +
           "\n" + std::string(extra) + "Position=\"Main\",100,100\n";
}

// A "[Relation]" section from parent to child.
inline std::string Relation(std::string_view parent, std::string_view child, std::string_view fields1,
                            std::string_view fields2, int type1, std::string_view extra = "")
{
    return "[Relation]\nEntity1=" + std::string(parent) + "\nEntity2=" + std::string(child) +
           "\nRelationType1=" + std::to_string(type1) + "\nRelationType2=3\nFields1=" + std::string(fields1) +
           "\nFields2=" + std::string(fields2) + "\nPosition=\"Main\",0,5000,5000,5000,R,R,\"\"\n" + std::string(extra);
}

// A document from manager lines and sections; the header and caution block are left off by default.
inline std::unique_ptr<TERDocument> LoadER(std::string_view manager, std::string_view sections)
{
    const std::string text = "# Kd:ER FORMAT:21\n# Kd:ER ENCODING:UTF8\n[Manager]\n"
                             "PageInfo=\"Main\",2,\"A3Landscape\",$FFFFFF\nDomain=ID=@INT\n"
                             "BackupRestoreTempTable=0\n" +
                             std::string(manager) + "\n" + std::string(sections);
    auto doc = std::make_unique<TERDocument>();
    doc->OpenDocument(SplitLines(text), "");
    return doc;
}

// The script's items (split at CR LF only, so a lone CR stays inside its item).
inline std::vector<std::string> Items(const std::string& script)
{
    std::vector<std::string> items;
    size_t start = 0;
    for (size_t p; (p = script.find("\r\n", start)) != std::string::npos; start = p + 2)
        items.push_back(script.substr(start, p - start));
    return items;
}

// The items after the six header lines.
inline std::vector<std::string> Body(TERDocument& doc)
{
    TERCreateDDL writer;
    writer.SetDocument(&doc);
    auto items = Items(writer.CreateDDL());
    items.erase(items.begin(), items.begin() + 6);
    return items;
}

inline std::vector<std::string> Body(std::string_view manager, std::string_view sections)
{
    return Body(*LoadER(manager, sections));
}

} // namespace kdn2::test
