// The statement record: mapping positions of rewritten statement text back to the script.
#include "sqltext/uSqlData.h"

#include <utility>

#include <fmt/format.h>

#include "base/uLog.h"

namespace kdn2 {

namespace {

TSqlDataErrorSink& ErrorSink()
{
    static TSqlDataErrorSink sink = [](const std::string& message) { Logger().WriteError(message); };
    return sink;
}

} // namespace

TSqlDataErrorSink SetSqlDataErrorSink(TSqlDataErrorSink sink) { return std::exchange(ErrorSink(), std::move(sink)); }

TTextPos TSqlData::ConvertSourcePosition(TTextPos nPosition) const
{
    TTextPos result = nPosition;
    for (auto map = m_SourcePositionList.rbegin(); map != m_SourcePositionList.rend(); ++map) {
        const auto count = static_cast<TTextPos>(map->size());
        // Entry 0 maps to -1; a negative position has no entry to look up, so it is reported like a short map.
        if (result >= 0 && count > result) {
            result = (*map)[static_cast<std::size_t>(result)];
        } else if (const auto& sink = ErrorSink()) {
            sink(fmt::format("TSqlData.ConvertSourcePosition での前提違反 : {} > {}", count, result));
        }
    }
    return result;
}

} // namespace kdn2
