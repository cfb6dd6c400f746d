// A generated ER diagram for the benchmarks that read, document or draw one: entities with a key column and text
// columns, one index each, laid out in a grid, and relationships spread over them.
#pragma once

#include <string>

#include <fmt/format.h>

#include "er/uER.h"

namespace kdn2::bench {

// The section of a relationship from TABLE_<parent>'s key column sParentKey to TABLE_<child>'s COL_0; sPosition is
// its geometry line, or empty for none (laid out afresh on each page it is drawn on).
inline void AppendErRelation(TStringList& lines, int parent, int child, const std::string& sParentKey,
                             const std::string& sPosition, int zorder)
{
    lines.insert(lines.end(),
                 {"", "[Relation]", fmt::format("Entity1=TABLE_{}", parent), fmt::format("Entity2=TABLE_{}", child),
                  "RelationType1=2", "RelationType2=3", "Fields1=" + sParentKey, "Fields2=COL_0"});
    if (!sPosition.empty()) lines.push_back(sPosition);
    lines.push_back(fmt::format("ZOrder={}", zorder));
}

// The lines of an ER file of the given size; every entity has one key column and attributes - 1 text columns.
inline TStringList MakeErDiagram(int entities, int attributes, int relations)
{
    TStringList lines;
    TERDocument::OutputHeader(lines);
    lines.insert(lines.end(), {"[Manager]", "PageInfo=\"Main\",2,\"A3Landscape\",$FFFFFF"});
    for (int i = 0; i < entities; ++i) {
        lines.insert(lines.end(), {"", "[Entity]", fmt::format("PName=TABLE_{}", i), fmt::format("LName=表{}", i)});
        lines.push_back(fmt::format("Field=\"ID\",\"ID_{}\",\"@INT\",\"NOT NULL\",0,\"\",\"\",$FFFFFFFF,\"\"", i));
        for (int c = 0; c < attributes - 1; ++c)
            lines.push_back(fmt::format("Field=\"列{0}\",\"COL_{0}\",\"@VARCHAR(20)\",,,\"\",\"\",$FFFFFFFF,\"\"", c));
        lines.push_back(fmt::format("IndexInfo=\"IX_{}\",0,\"COL_0,COL_1\",\"\"", i));
        lines.push_back(fmt::format("Position=\"Main\",{},{}", (i % 50) * 300, (i / 50) * 200));
        lines.push_back(fmt::format("ZOrder={}", -i));
    }
    for (int r = 0; r < relations; ++r) {
        const int parent = r % entities;
        AppendErRelation(lines, parent, (r * 7 + 1) % entities, fmt::format("ID_{}", parent),
                         "Position=\"MAIN\",0,5000,5000,5000,R,R,\"\"", -r);
    }
    return lines;
}

} // namespace kdn2::bench
