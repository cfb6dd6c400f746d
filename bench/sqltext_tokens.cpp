// Tokenizer throughput: GetSqlToken over a generated 100 MB script, beside byte-scan floors over the same buffer.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sqltext/uSqlSupport.h"

using namespace kdn2;

namespace {

// A script of ordinary statements: keywords, names (some Japanese), literals with doubled quotes, comments, groups.
std::string MakeScript(std::size_t bytes)
{
    // Five statements, repeated in turn, mixing block and line comments, bracket and backtick
    // names, doubled quotes and multibyte text.
    static const char* const kStatements[] = {
        "select t.id, t.name as \"顧客名\", count(*) /* 件数 */ from customer t -- 顧客\n"
        "where t.created_at >= '2024-01-01' and t.note <> 'it''s' group by t.id, t.name;\n",
        "insert into order_line (order_id, line_no, amount, memo) values (1024, 3, 129.50, 'テスト注文');\n",
        "update [dbo].[Stock] set qty = qty - 1, updated = current_timestamp where item_code = 'A-001';\n",
        "/* nightly clean-up\n   of old rows */\ndelete from audit_log where logged_at < date '2020-01-01';\n",
        "select `k`, sum(v) over (partition by k order by ts rows between 1 preceding and current row) from m;\n",
    };
    std::string s;
    s.reserve(bytes + 512);
    // i modulo the array's count cycles through the five, and the loop stops once the size reaches
    // the target.
    for (std::size_t i = 0; s.size() < bytes; ++i) s += kStatements[i % (sizeof kStatements / sizeof *kStatements)];
    return s;
}

// Runs the scan five times and keeps the fastest rate; result holds the last run's count.
template <class F>
double BestMBps(const std::string& s, F&& scan, std::size_t& result)
{
    double best = 0;
    for (int run = 0; run < 5; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        result = scan(s);
        const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
        // Rate in decimal MB per second: 100,000,000 bytes in 0.5 s give 200 MB/s.
        best = std::max(best, static_cast<double>(s.size()) / 1e6 / dt.count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const std::string script = MakeScript(mb * 1000 * 1000);
    std::printf("script: %.1f MB\n", static_cast<double>(script.size()) / 1e6);

    std::size_t tokens = 0, tokensOnly = 0, lines = 0, words = 0;
    const double tokenRate = BestMBps(
        script,
        [](std::string_view s) {
            std::size_t n = 0;
            const TTextPos len = TextLength(s);
            // Positions are 1-based. A skip may report a position past len, which ends the loop
            // just as len + 1 does.
            for (TTextPos p = SkipBlanksAndComments(s, 1); p <= len; p = SkipBlanksAndComments(s, p)) {
                p += TextLength(GetSqlToken(s, p, false, false));
                ++n;
            }
            return n;
        },
        tokens);
    const double tokenOnlyRate = BestMBps(
        script,
        [](std::string_view s) {
            std::size_t n = 0;
            const TTextPos len = TextLength(s);
            // Blanks and comments come back as tokens here, so p walks every byte. Each token
            // inside the text is nonempty, so p always advances.
            for (TTextPos p = 1; p <= len; ++n) p += TextLength(GetSqlToken(s, p, false, false));
            return n;
        },
        tokensOnly);
    // Floor 1: the fastest possible pass, memchr for line feeds (memory bandwidth).
    const double memchrRate = BestMBps(
        script,
        [](std::string_view s) {
            std::size_t n = 0;
            // Each memchr searches from p to the end. ++p steps past the line feed found, and a
            // null result ends the loop.
            for (const char *p = s.data(), *end = s.data() + s.size();
                 (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr;
                 ++p)
                ++n;
            return n;
        },
        lines);
    // Floor 2: a plain byte loop that counts word starts, the least work any tokenizer does per byte.
    const double byteRate = BestMBps(
        script,
        [](std::string_view s) {
            std::size_t n = 0;
            bool inWord = false;
            for (const char c : s) {
                const auto b = static_cast<unsigned char>(c);
                // ORing with 0x20 folds capitals to small letters, and a byte below 'a' wraps to a
                // large unsigned value, so one compare checks the range: 'Q' gives 16, while '@'
                // wraps. Every byte from 0x80 up counts as a word byte, so multibyte UTF-8 text
                // forms words.
                const bool w = static_cast<unsigned>((b | 0x20) - 'a') < 26u || static_cast<unsigned>(b - '0') < 10u ||
                               b == '_' || b >= 0x80;
                // Counts only the change from a non-word byte to a word byte.
                n += w && !inWord;
                inWord = w;
            }
            return n;
        },
        words);

    std::printf("SkipBlanksAndComments+GetSqlToken : %8.0f MB/s (%zu tokens)\n", tokenRate, tokens);
    std::printf("GetSqlToken alone (blanks as tokens): %6.0f MB/s (%zu tokens)\n", tokenOnlyRate, tokensOnly);
    std::printf("peer: byte loop counting word starts: %6.0f MB/s (%zu words)\n", byteRate, words);
    std::printf("peer: memchr for line feeds          : %6.0f MB/s (%zu lines)\n", memchrRate, lines);
    return 0;
}
