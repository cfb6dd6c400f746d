// What the drawing modes of ER files share: opening the document the /ERD switches name.
#pragma once

#include <memory>
#include <string>

#include "base/uSysUtils.h"

namespace kdn2 {

class TERDocument;

// The message of an ER mode run without /ERD.
inline constexpr const char* kNoERFileSpecified = "No ER diagram file was specified. /ERD=FileName to specify.";

// The document of the last /ERD switch (each one read in turn) and its file name as given; raises the missing-/ERD
// message when there is none.
std::unique_ptr<TERDocument> OpenERDocumentOfSwitches(const TStringList& switches, std::string& sERFileName);

} // namespace kdn2
