// Japanese text that the encodings of Windows and of glibc convert apart: what the conversion tests hold them to.
#pragma once

#include <string>

namespace kdn2::test {

// "～ー①" in the forms Windows gives them; glibc's plain SHIFT_JIS and EUC-JP lose the wave dash.
inline const std::string kWaveDashText = "\uFF5E\u30FC\u2460";

} // namespace kdn2::test
