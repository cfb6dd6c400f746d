// Reading CSV whose records are very long or end with CR alone, against the same bytes with LF line ends.
// "gen <kind> <MB> <path>" writes a file; "read <path>" reads it record by record and prints seconds, records and
// the process's peak memory in KiB.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "script/CsvIo.h"

namespace {

using namespace kdn2;

// kinds: "one" one quoted record of the whole size; "lines" the same text in LF lines of 100 bytes; "cr" and "lf"
// unquoted lines of 100 bytes ending with CR alone or with LF.
int Generate(const std::string& kind, size_t megabytes, const char* path)
{
    FILE* f = std::fopen(path, "wb");
    if (!f) return 1;
    const size_t total = megabytes << 20;
    std::string line;
    for (int i = 0; line.size() < 99; ++i) line += (i % 10 == 9) ? ',' : static_cast<char>('a' + i % 26);
    if (kind == "one") std::fputc('"', f);
    const char end = kind == "cr" ? '\r' : kind == "one" ? ',' : '\n';
    for (size_t written = 0; written < total; written += line.size() + 1) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fputc(end, f);
    }
    if (kind == "one") std::fputs("\"\n", f);
    return std::fclose(f) == 0 ? 0 : 1;
}

int Read(const char* path)
{
    const auto start = std::chrono::steady_clock::now();
    TCsvIo csv;
    TStreamReader reader(path, GetEncodingByName("UTF-8N"), false);
    TCsvRecord record;
    size_t records = 0, bytes = 0;
    while (!reader.EndOfStream()) {
        csv.ReadRecord(reader, record);
        ++records;
        for (const auto& field : record) bytes += field.Text.size();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%.3f %zu %ld %zu\n", seconds, records, usage.ru_maxrss, bytes);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        if (argc == 5 && std::strcmp(argv[1], "gen") == 0)
            return Generate(argv[2], std::strtoul(argv[3], nullptr, 10), argv[4]);
        if (argc == 3 && std::strcmp(argv[1], "read") == 0) return Read(argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: csv_line_ends gen one|lines|cr|lf <MB> <path> | read <path>\n");
    return 2;
}
