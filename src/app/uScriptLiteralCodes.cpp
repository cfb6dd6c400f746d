// A script's literals keep the codes the script holds where the database takes them as the script's own bytes.
#include "app/uScriptLiteralCodes.h"

#include "app/uScriptRunner.h"
#include "connection/uDBVendorOp.h"

namespace kdn2 {

std::string RestoreTwinCodesOutsideLiterals(std::string_view sql, const TEncoding& reading, const TSqlReading& rules,
                                            const TDBVendorOp* dialect)
{
    if (!dialect || !dialect->ScriptLiteralsTakeFileBytes()) return RestoreTwinCodes(sql, reading);
    std::string out;
    out.reserve(sql.size());
    size_t code = 0;
    for (size_t i = 0; i < sql.size();) {
        const TSqlSpan span = SqlSpanAt(sql, static_cast<TTextPos>(i) + 1, rules);
        if (span.Kind == skCode) {
            ++i;
            continue;
        }
        const auto after = static_cast<size_t>(span.After) - 1;
        if (span.Kind == skQuoted && sql[i] == '\'') {
            out += RestoreTwinCodes(sql.substr(code, i - code), reading);
            out.append(sql, i, after - i);
            code = after;
        }
        i = after;
    }
    out += RestoreTwinCodes(sql.substr(code), reading);
    return out;
}

} // namespace kdn2
