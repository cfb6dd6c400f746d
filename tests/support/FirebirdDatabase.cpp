// A Firebird database file of a test's own, and isql-fb run on it.
#include "support/FirebirdDatabase.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fmt/format.h>
#include <stdexcept>

#include "dbaccess/ServerFixture.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {

// Writes the script to a file, runs isql-fb on it through a shell pipe and returns everything it
// printed; the exit status is not consulted, so callers judge success from the text.
std::string IsqlOutput(const std::string& script, const TDbConnectParams& params, const std::string& charset,
                       bool attach)
{
    const TempDir dir;
    const std::string file = dir.file("isql.sql");
    WriteBytes(file, script);
    // ISC_USER and ISC_PASSWORD pass the credentials, and 2>&1 folds errors into the output; with
    // attach, server "h", port 3050 and database "/d.fdb" become the target 'h/3050:/d.fdb'.
    const std::string command =
        fmt::format("ISC_USER='{}' ISC_PASSWORD='{}' isql-fb -q {}-i '{}' {} 2>&1", params.Username, params.Password,
                    charset.empty() ? std::string() : fmt::format("-ch {} ", charset), file,
                    attach ? fmt::format("'{}/{}:{}'", params.Server, params.Port, params.Database) : std::string());
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot start isql-fb");
    std::string out;
    char buffer[4096];
    // Reads in 4096-byte blocks until fread returns 0 at end of output.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    return out;
}

TFirebirdDatabase::~TFirebirdDatabase()
{
    // Only a file Create got as far as asking isql-fb for is removed.
    if (m_bMade) std::remove(m_Params.Database.c_str());
}

bool TFirebirdDatabase::Create(const std::string& stem, int dialect, const std::string& charset)
{
    auto p = ServerParams("InterBase");
    if (!p) return false;
    // The process id and a counter shared by every object keep names apart across processes and
    // calls: stem "imp", pid 4242, count 0 gives "imp4242_0.fdb".
    static std::atomic<int> counter{0};
    p->Database = fmt::format("{}/{}{}_{}.fdb", FirebirdDir(), stem, static_cast<long>(getpid()), counter++);
    m_Params = *p;
    const std::string said =
        IsqlOutput(fmt::format("set sql dialect {};\ncreate database '{}/{}:{}' default character set {};\n", dialect,
                               p->Server, p->Port, p->Database, charset),
                   *p, {}, false);
    // Set before the check so the destructor still removes a file even when Create throws.
    m_bMade = true;
    // Any printed text counts as failure.
    if (!said.empty()) throw std::runtime_error("isql-fb could not create " + p->Database + ": " + said);
    return true;
}

std::string FirebirdConnect(const TDbConnectParams& params)
{
    return fmt::format("/Connect=IB:{}/{}@{}:{}/{}", params.Username, params.Password, params.Server, params.Port,
                       params.Database);
}

std::map<std::string, std::string> IsqlRowsByKey(const std::string& out, const std::string& key,
                                                 const std::vector<std::string>& columns)
{
    std::map<std::string, std::string> rows;
    std::string id;
    // Each line splits at its first blank into a name and the text after the blanks; a key line
    // sets the current id, and each later column line appends to that id's entry.
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        const size_t blank = line.find(' ');
        // Lines with no blank, such as empty ones, are skipped.
        if (blank == std::string::npos) continue;
        const size_t value = line.find_first_not_of(' ', blank);
        const std::string text = value == std::string::npos ? std::string() : line.substr(value);
        const std::string name = line.substr(0, blank);
        if (name == key) {
            id = text;
            continue;
        }
        for (size_t i = 0; i < columns.size(); ++i)
            if (name == columns[i]) rows[id] += (i == 0 ? "" : "|") + text;
    }
    return rows;
}

} // namespace kdn2::test
