// Writes a script of mixed SQL statements of about the requested size to standard output, for bench/format.sh.
#include <cstdio>
#include <cstdlib>

#include "support/SqlScriptGenerator.h"

int main(int argc, char** argv)
{
    const long size = argc > 1 ? std::atol(argv[1]) : 500000;
    const std::string out = kdn2::test::SqlScriptGenerator().Script(static_cast<size_t>(size > 0 ? size : 0));
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
