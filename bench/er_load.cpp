// ER file loading: a generated diagram of N entities and 1.6 N relationships, read from its lines, timed at two sizes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "er/uER.h"

using namespace kdn2;

namespace {

TStringList MakeFile(int entities)
{
    TStringList lines;
    TERDocument::OutputHeader(lines);
    lines.insert(lines.end(), {"[Manager]", "PageInfo=\"Main\",2,\"A3Landscape\",$FFFFFF"});
    for (int i = 0; i < entities; ++i) {
        lines.insert(lines.end(), {"", "[Entity]", fmt::format("PName=TABLE_{}", i), fmt::format("LName=表{}", i)});
        lines.push_back(fmt::format("Field=\"ID\",\"ID_{}\",\"@INT\",\"NOT NULL\",0,\"\",\"\",$FFFFFFFF,\"\"", i));
        for (int c = 0; c < 6; ++c)
            lines.push_back(fmt::format("Field=\"列{0}\",\"COL_{0}\",\"@VARCHAR(20)\",,,\"\",\"\",$FFFFFFFF,\"\"", c));
        lines.push_back(fmt::format("IndexInfo=\"IX_{}\",0,\"COL_0,COL_1\",\"\"", i));
        lines.push_back(fmt::format("Position=\"Main\",{},{}", (i % 50) * 300, (i / 50) * 200));
        lines.push_back(fmt::format("ZOrder={}", -i));
    }
    const int relations = entities * 8 / 5;
    for (int r = 0; r < relations; ++r) {
        const int parent = r % entities;
        const int child = (r * 7 + 1) % entities;
        lines.insert(lines.end(), {"", "[Relation]", fmt::format("Entity1=TABLE_{}", parent),
                                   fmt::format("Entity2=TABLE_{}", child), "RelationType1=2", "RelationType2=3",
                                   fmt::format("Fields1=ID_{}", parent), "Fields2=COL_0",
                                   "Position=\"MAIN\",0,5000,5000,5000,R,R,\"\"", fmt::format("ZOrder={}", -r)});
    }
    return lines;
}

double LoadSeconds(int entities)
{
    const TStringList lines = MakeFile(entities);
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        TERDocument doc;
        const auto t0 = std::chrono::steady_clock::now();
        doc.OpenDocument(lines, "bench.er");
        const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
        best = std::min(best, dt.count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 5000;
    const double t1 = LoadSeconds(n);
    const double t2 = LoadSeconds(n * 2);
    std::printf("load %d entities, %d relationships: %.3f s (goal: under 1 s)\n", n, n * 8 / 5, t1);
    std::printf("load %d entities, %d relationships: %.3f s (x%.2f for twice the size)\n", n * 2, n * 16 / 5, t2,
                t2 / t1);
    return 0;
}
