// What the drawing modes of ER files share: opening the document the /ERD switches name.
#pragma once

#include <memory>
#include <string>

#include "base/uSysUtils.h"
#include "platform/uProcess.h"

namespace kdn2 {

class TERDocument;
class TModeSwitchValues;

// The message of an ER mode run without /ERD.
inline constexpr const char* kNoERFileSpecified = "No ER diagram file was specified. /ERD=FileName to specify.";

// The document of the last /ERD switch and its file name as given; raises the missing-/ERD message when there is
// none.
std::unique_ptr<TERDocument> OpenERDocumentOfSwitches(const TModeSwitchValues& switches, std::string& sERFileName);

// Runs draw apart from the run's own process (platform::RunForked), the bytes it writes given to put here. The
// drawing libraries may end a process when memory runs out (an abort, a trap, a segmentation fault): here such an end
// raises a message naming it and the memory limit, and the run ends with exit code 1, its output file as it was. The
// drawing's own error is raised as it is. No drawing library may have been started in this process before.
void DrawApart(const std::function<void(const platform::TForkedWrite&)>& draw, const platform::TForkedWrite& put);

// The switches both drawing modes take: the page background and the entity shadows, on unless switched off.
struct TERDrawSwitches {
    explicit TERDrawSwitches(const TModeSwitchValues& switches);
    bool BkColor;
    bool Shadow;
};

} // namespace kdn2
