// Writes the diagram of the drawing benchmark: 1,000 entities of 10 attributes with Japanese logical names on ten
// A3 pages of 100 with 150 relationships each, and an A1 overview page showing all 1,000 as boxes with all 1,500
// relationships; and the overview as a Graphviz file with the same boxes at the same fixed positions and the same
// edges, for neato -n2.
#include <cstdio>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "ErDiagramGenerator.h"
#include "er/uER.h"

using namespace kdn2;

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: er_render <out.er> <out.gv> <out-without-relationships.er>\n");
        return 2;
    }
    auto write = [](const char* path, const TStringList& lines) {
        std::ofstream er(path, std::ios::binary);
        er << "\xEF\xBB\xBF";
        for (const auto& line : lines) er << line << "\r\n";
        return static_cast<bool>(er);
    };
    constexpr int kEntities = 1000, kAttributes = 10, kPerPage = 100, kOverviewColumns = 40, kRelationsPerPage = 150;
    TStringList lines;
    TERDocument::OutputHeader(lines);
    lines.insert(lines.end(), {"[Manager]", "FontName=IPAPGothic", "FontSize=9", "LogicalView=1"});
    for (int p = 0; p < kEntities / kPerPage; ++p)
        lines.push_back(fmt::format("PageInfo=\"P{}\",2,\"A3Landscape\",$FFFFFF", p + 1));
    lines.push_back("PageInfo=\"Overview\",0,\"A1Landscape\",$F0F8FF");
    // A1 landscape is 831 x 584 mm drawn; the overview's cells are 20.5 x 23 mm.
    std::ofstream gv(argv[2]);
    gv << "digraph overview {\n  graph [bb=\"0,0,2355.6,1655.4\", dpi=96];\n"
          "  node [shape=box, style=filled, fillcolor=white, fontname=\"IPAPGothic\", fontsize=9, fixedsize=true,"
          " width=0.6, height=0.3];\n";
    for (int i = 0; i < kEntities; ++i) {
        const int page = i / kPerPage, k = i % kPerPage;
        lines.insert(lines.end(),
                     {"", "[Entity]", fmt::format("PName=TABLE_{}", i), fmt::format("LName=取引明細{}", i)});
        lines.push_back(fmt::format("Field=\"識別子\",\"ID\",\"@INT\",\"NOT NULL\",0,\"\",\"\",$FFFFFFFF,\"\""));
        for (int c = 1; c < kAttributes; ++c)
            lines.push_back(
                fmt::format("Field=\"項目名称{0}\",\"COL_{0}\",\"@VARCHAR(20)\",,,\"\",\"\",$FFFFFFFF,\"\"", c));
        lines.push_back("BkColor=$E0FFFF");
        lines.push_back(fmt::format("Position=\"P{}\",{},{}", page + 1, 80 + (k % 10) * 400, 80 + (k / 10) * 270));
        const int ox = 60 + (i % kOverviewColumns) * 205, oy = 60 + (i / kOverviewColumns) * 230;
        lines.push_back(fmt::format("Position=\"Overview\",{},{}", ox, oy));
        lines.push_back(fmt::format("ZOrder={}", -i));
        // Graphviz: points from the page's bottom-left corner to the box centre.
        gv << fmt::format("  n{} [label=\"取引明細{}\", pos=\"{:.1f},{:.1f}!\"];\n", i, i, ox / 10.0 / 25.4 * 72 + 21.6,
                          1655.4 - (oy / 10.0 / 25.4 * 72 + 10.8));
    }
    // The same boxes without relationships show what drawing the relationships costs.
    const bool plain = write(argv[3], lines);
    // Each page's relationships join its own entities, so every one is drawn whole on its page and the overview.
    for (int r = 0; r < kEntities / kPerPage * kRelationsPerPage; ++r) {
        const int page = r / kRelationsPerPage, k = r % kRelationsPerPage;
        const int parent = page * kPerPage + k % kPerPage, child = page * kPerPage + (k * 37 + 11) % kPerPage;
        bench::AppendErRelation(lines, parent, child, "ID", "", -kEntities - r);
        if (k % 3 == 0) lines.push_back(fmt::format("Caption=参照{}", r));
        gv << fmt::format("  n{} -> n{};\n", parent, child);
    }
    gv << "}\n";
    return write(argv[1], lines) && plain && gv ? 0 : 1;
}
