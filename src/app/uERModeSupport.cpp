// Opening the ER document of the drawing modes.
#include "app/uERModeSupport.h"

#include <cstring>
#include <new>

#include <fmt/format.h>

#include "app/uKdN2cmd.h"
#include "app/uModeSwitches.h"
#include "base/uSafeFileWriter.h"
#include "er/uER.h"
#include "platform/uInterrupt.h"
#include "platform/uPlatform.h"
#include "platform/uResourceLimits.h"

namespace kdn2 {

std::unique_ptr<TERDocument> OpenERDocumentOfSwitches(const TModeSwitchValues& switches, std::string& sERFileName)
{
    // A drawing run builds the diagram's objects and the drawing's records and frees them only at its end; a large
    // diagram takes tens of megabytes.
    platform::PrepareHeapForBulkWork(std::size_t{64} << 20);
    const std::optional<std::string> fileName = switches.Text("/ERD");
    if (!fileName) throw Exception(kNoERFileSpecified);
    auto doc = std::make_unique<TERDocument>();
    doc->OpenDocument(*fileName);
    sERFileName = *fileName;
    return doc;
}

TERDrawSwitches::TERDrawSwitches(const TModeSwitchValues& switches)
    : BkColor(*switches.Bool("/BackColor")), Shadow(*switches.Bool("/Shadow"))
{
}

void DrawApart(const std::function<void(const platform::TForkedWrite&)>& draw, const platform::TForkedWrite& put)
{
    const platform::TForkedResult result = platform::RunForked(draw, put);
    platform::CheckInterrupted();
    if (result.ExitCode == 0) return;
    // Told with what the run was doing, as a std::bad_alloc of the run's own process is.
    if (result.OutOfMemory) throw std::bad_alloc();
    if (result.Signal == 0 && !result.Message.empty()) throw Exception(result.Message);
    // Ended by a signal, or by a handler of one that exits with a code of its own (a sanitizer's).
    const std::string how =
        result.Signal != 0 ? fmt::format("the drawing libraries ended the drawing with signal {} ({})", result.Signal,
                                         ::strsignal(result.Signal))
                           : fmt::format("the drawing libraries ended the drawing with exit code {}", result.ExitCode);
    if (const std::string limit = platform::MemoryLimitNote(); !limit.empty())
        throw Exception(fmt::format("Out of memory while drawing the ER diagram: {}{}.", how, limit));
    throw Exception(fmt::format("The ER diagram could not be drawn: {}.", how));
}

} // namespace kdn2
