// The client and drawing libraries that are loaded on the first call into them, not at program start.
#pragma once

#include <string>

namespace kdn2::platform {

// Loads the lazily loaded library of this name (its SONAME, such as "libpq.so.5", or the part before ".so",
// "libpq") and fills the slots of all its functions; raises, naming the library and the loader's reason, when it
// cannot be loaded. Loading it twice does nothing. Calling any of its functions loads it the same way, so only a
// caller that wants the failure early, and told as its own, needs this.
void LoadLazyLibrary(const std::string& sName);

// Whether the library (named as for LoadLazyLibrary) is loaded already.
bool LazyLibraryLoaded(const std::string& sName);

} // namespace kdn2::platform
