// Writes the generated ER diagram of the entity-definition benchmark to a file: er_definition <file> <entities>
// <attributes> <relationships>.
#include <cstdio>
#include <cstdlib>

#include "ErDiagramGenerator.h"
#include "base/uTextFile.h"
#include "base/uSafeFileWriter.h"

using namespace kdn2;

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: er_definition <file> <entities> <attributes> <relationships>\n");
        return 2;
    }
    const TStringList lines = bench::MakeErDiagram(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    std::string text = "\xEF\xBB\xBF";
    for (const auto& line : lines) text.append(line).append("\r\n");
    WriteFileBytes(argv[1], text);
    return 0;
}
