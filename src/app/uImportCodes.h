// The check an import makes of a file's codes before they go to a column of the server's own Japanese set.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "connection/uDBVendorOp.h"

namespace kdn2 {

// Raises, naming column and the code, where codes (of the file, in set's shape) hold a code the server reads as no
// character of set: sent as bytes (takesCodes), it would be stored as it stands; as text, as another code or refused
// naming code page 932's character. known holds what the server read each code asked so far as; the codes it does
// not hold yet are asked of ask, once in the run.
void RefuseCodesTheSetLacks(std::string_view codes, const TScriptServerSet& set, const std::string& column,
                            std::map<std::string, std::string>& known, bool takesCodes,
                            const std::function<std::vector<std::string>(const std::vector<std::string>&)>& ask);

} // namespace kdn2
