// Opening the ER document of the drawing modes.
#include "app/uERModeSupport.h"

#include "app/uKdN2cmd.h"
#include "er/uER.h"
#include "platform/uPlatform.h"

namespace kdn2 {

std::unique_ptr<TERDocument> OpenERDocumentOfSwitches(const TStringList& switches, std::string& sERFileName)
{
    // A drawing run builds the diagram's objects and the drawing's records and frees them only at its end; a large
    // diagram takes tens of megabytes.
    platform::PrepareHeapForBulkWork(std::size_t{64} << 20);
    std::unique_ptr<TERDocument> doc;
    for (const auto& entry : switches) {
        const auto [name, value] = SplitSwitch(entry);
        if (!SameText(name, "/ERD")) continue;
        doc.reset();
        doc = std::make_unique<TERDocument>();
        doc->OpenDocument(value);
        sERFileName = value;
    }
    if (!doc) throw Exception(kNoERFileSpecified);
    return doc;
}

bool TERDrawSwitches::Read(const std::string& name, const std::string& value)
{
    if (SameText(name, "/BackColor"))
        BkColor = TKdN2cmd::ToBool(name, value);
    else if (SameText(name, "/Shadow"))
        Shadow = TKdN2cmd::ToBool(name, value);
    else
        return false;
    return true;
}

} // namespace kdn2
