// Script preparation throughput: splitting a generated script and running each statement's pseudo-commands,
// parameter binding and colon-digit escape, beside a quote-aware byte loop that only finds the ";" separators.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "connection/uKdExParams.h"
#include "script/uSqlExecSupport.h"
#include "script/ufmParam.h"
#include "support/SqlScriptGenerator.h"

using namespace kdn2;

namespace {

// The generator's statements with parameter references, directive comments and colon-digit pairs mixed in.
std::string MakeScript(std::size_t bytes)
{
    test::SqlScriptGenerator generator;
    std::string s;
    s.reserve(bytes + 1024);
    // Rounds stop only once the size passes the target, so the script ends slightly beyond it.
    for (std::size_t i = 0; s.size() < bytes; ++i) {
        s += generator.Script(1); // one statement
        // Every third round, starting with the first, adds a directive comment and the :id and
        // :name references that SplitAndBind binds.
        if (i % 3 == 0) s += "--* DATATITLE report\nSELECT * FROM tab1 WHERE id = :id AND name = :name -- :x\n;\n";
        // Every seventh round puts 10:30 both inside quotes and bare, for the colon-digit escape.
        if (i % 7 == 0) s += "UPDATE tab2 SET t = '10:30', u = 10:30 WHERE k = :id;\n";
    }
    return s;
}

// The least any splitter does: one pass over the bytes, skipping quoted texts, counting separators.
std::size_t ByteLoopSplit(const std::string& s)
{
    std::size_t n = 0;
    char quote = 0;
    // A single or double quote opens a text that only the same character closes. A doubled quote
    // closes the text and reopens it, so the separator count stays right.
    for (const char c : s) {
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == ';') {
            ++n;
        }
    }
    return n;
}

struct Result {
    double seconds = 0;
    std::size_t statements = 0;
    std::size_t parameters = 0;
};

Result SplitAndBind(const std::string& script)
{
    // The two values match the script's :id and :name. They are set before the clock starts, so
    // only the per-script work is timed.
    TfrmParam params;
    params.SetParameter("id", "42", false, ftInteger);
    params.SetParameter("name", "x", false, ftString);
    TDirectiveContext context;
    context.Params = &params;
    Result r;
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<TSqlData> list;
    // The whole script, positions 1 to its length, with a default dialect, the caret at 1, a
    // normal run of all statements and semicolons as separators.
    SplitSqlStatements(script, list, {}, 1, TextLength(script), 1, rmNormalRun, roAll, mssSemicolon);
    TKdExParameters parameters;
    for (TSqlData& item : list) {
        // Cleared per statement so that ParamCount adds only this statement's bindings.
        parameters.Clear();
        ApplySqlDirectives(context, item.Directives(), item);
        std::string sql = item.Sql();
        params.ApplyParam(sql, parameters, false);
        r.parameters += static_cast<std::size_t>(parameters.ParamCount());
        sql = EscapeColonDigits(sql, nullptr, false);
        item.SetSql(std::move(sql));
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.statements = list.size();
    return r;
}

template <class F>
Result Best(F&& f)
{
    Result best;
    for (int run = 0; run < 3; ++run) {
        const Result r = f();
        // The first run seeds best, because the default Result's zero seconds would otherwise
        // never be beaten.
        if (run == 0 || r.seconds < best.seconds) best = r;
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 30;
    double perMb[3] = {};
    // A tenth, a third and the whole, each at least 1: 30 gives 3, 10 and 30, and 2 gives 1, 1 and
    // 2.
    const std::size_t sizes[3] = {mb / 10 == 0 ? 1 : mb / 10, mb / 3 == 0 ? 1 : mb / 3, mb};
    for (int k = 0; k < 3; ++k) {
        const std::string script = MakeScript(sizes[k] * 1000 * 1000);
        const double size = static_cast<double>(script.size()) / 1e6;
        const Result r = Best([&] { return SplitAndBind(script); });
        std::size_t separators = 0;
        // The floor lambda writes its separator count through the capture, and its Result carries
        // only the time.
        const Result floor = Best([&] {
            const auto t0 = std::chrono::steady_clock::now();
            separators = ByteLoopSplit(script);
            return Result{std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0, 0};
        });
        // Divided by the real script size, which is slightly more than the requested one.
        perMb[k] = r.seconds / size;
        std::printf("%5.1f MB: split+bind %7.1f MB/s (%zu statements, %zu parameters, %.3f s)   "
                    "byte-loop floor %7.1f MB/s (%zu separators)\n",
                    size, size / r.seconds, r.statements, r.parameters, r.seconds, size / floor.seconds, separators);
    }
    std::printf("time per MB at %zu / %zu / %zu MB: %.4f / %.4f / %.4f s (linear growth keeps these equal)\n", sizes[0],
                sizes[1], sizes[2], perMb[0], perMb[1], perMb[2]);
    return 0;
}
