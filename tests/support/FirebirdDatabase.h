// A Firebird database file of a test's own on the test server, and isql-fb (Firebird's own client) run on it: what
// the Firebird tests of the program share.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "dbaccess/uDbAccess.h"

namespace kdn2::test {

// What isql-fb prints, standard output and error as they come, for script in the database params reach, attached in
// the character set charset (isql-fb's own default, NONE, where it is empty). Without attach the script attaches
// itself (CREATE DATABASE), in the settings' name.
std::string IsqlOutput(const std::string& script, const TDbConnectParams& params, const std::string& charset = {},
                       bool attach = true);

// The /Connect switch in its short form that reaches the database of params.
std::string FirebirdConnect(const TDbConnectParams& params);

// The rows of isql-fb's SET LIST output by the value of the column key: the values of columns, in their order,
// joined by "|".
std::map<std::string, std::string> IsqlRowsByKey(const std::string& out, const std::string& key,
                                                 const std::vector<std::string>& columns);

// A new database file on the Firebird test server, removed when the object goes.
class TFirebirdDatabase {
public:
    TFirebirdDatabase() = default;
    ~TFirebirdDatabase();
    TFirebirdDatabase(const TFirebirdDatabase&) = delete;
    TFirebirdDatabase& operator=(const TFirebirdDatabase&) = delete;
    // Makes the file, named after stem, in SQL dialect dialect and the default character set charset; false, with
    // nothing made, where ./test.sh did not start the server.
    bool Create(const std::string& stem, int dialect = 3, const std::string& charset = "UTF8");
    // The settings that reach it.
    const TDbConnectParams& Params() const { return m_Params; }
    // The /Connect switch in its short form.
    std::string Connect() const { return FirebirdConnect(m_Params); }
    // What isql-fb prints for script in it (IsqlOutput).
    std::string Isql(const std::string& script, const std::string& charset = {}) const
    {
        return IsqlOutput(script, m_Params, charset);
    }

private:
    TDbConnectParams m_Params;
    bool m_bMade = false;
};

} // namespace kdn2::test
