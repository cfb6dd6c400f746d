// The session settings of MariaDB a script's statements may change that the program follows, as one record.
#pragma once

#include <string>

namespace kdn2 {

// The session settings of MariaDB a script's statements may change that the program follows: the zone, the
// character sets of the client's text and of the results, and sql_mode.
struct TMySqlScriptSettings {
    std::string TimeZone;
    std::string Client;
    std::string Results;
    std::string SqlMode;
};

} // namespace kdn2
