// The check an import makes of a file's codes before they go to a column of the server's own Japanese set.
#include "app/uImportCodes.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/uSysUtils.h"
#include "base/uTextUtils.h"

namespace kdn2 {

void RefuseCodesTheSetLacks(std::string_view codes, const TScriptServerSet& set, const std::string& column,
                            std::map<std::string, std::string>& known, bool takesCodes,
                            const std::function<std::vector<std::string>(const std::vector<std::string>&)>& ask)
{
    // Each code beyond ASCII in order, with what the server reads it as where that is known already (a map's entry
    // stays where it is while others are added), so that each field costs one search a code.
    std::vector<std::pair<std::string_view, const std::string*>> all;
    std::vector<std::string> unknown;
    for (size_t at = 0; at < codes.size();) {
        const std::string_view code = codes.substr(at, CodeLength(codes.substr(at), set.ShiftJisCodes));
        at += code.size();
        if (code.size() <= 1) continue;
        const auto it = known.find(std::string(code));
        if (it == known.end() && std::find(unknown.begin(), unknown.end(), code) == unknown.end())
            unknown.emplace_back(code);
        all.emplace_back(code, it == known.end() ? nullptr : &it->second);
    }
    if (!unknown.empty()) {
        const std::vector<std::string> read = ask(unknown);
        for (size_t k = 0; k < unknown.size(); ++k) known[unknown[k]] = read.at(k);
    }
    for (const auto& [code, read] : all)
        if ((read ? *read : known.at(std::string(code))).empty())
            throw Exception(fmt::format("The column {} is in the server's {}, which holds no character for the "
                                        "file's code 0x{}: {}.",
                                        column, set.Name, BytesToHex(code),
                                        takesCodes ? "the server would store it as it stands"
                                                   : "no text brings it to the column as itself"));
}

} // namespace kdn2
