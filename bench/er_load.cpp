// ER file loading: a generated diagram of N entities and 1.6 N relationships, read from its lines, timed at two sizes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "ErDiagramGenerator.h"
#include "er/uER.h"

using namespace kdn2;

namespace {

double LoadSeconds(int entities)
{
    // Relationships are 1.6 per entity by integer arithmetic: 5,000 entities give 5,000 * 8 / 5 =
    // 8,000. Each entity gets 7 attributes.
    const TStringList lines = bench::MakeErDiagram(entities, 7, entities * 8 / 5);
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        // A fresh document each run keeps one load's contents out of the next. The clock covers
        // only OpenDocument, not building the lines or the document.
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
    // Twice the entities; a t2 / t1 near 2 means loading grows linearly.
    const double t2 = LoadSeconds(n * 2);
    std::printf("load %d entities, %d relationships: %.3f s (goal: under 1 s)\n", n, n * 8 / 5, t1);
    std::printf("load %d entities, %d relationships: %.3f s (x%.2f for twice the size)\n", n * 2, n * 16 / 5, t2,
                t2 / t1);
    return 0;
}
