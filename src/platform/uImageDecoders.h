// Picture files read into memory: PNG (libpng), JPEG (libjpeg), GIF's first frame (giflib) and BMP (read here),
// told apart by their first bytes; the size is read from the header before any pixel is decoded.
#pragma once

#include <memory>
#include <string>

#include "platform/uDrawCanvas.h"

namespace kdn2 {

// The largest picture decoded: a side of at most 32767 pixels and at most 50 million pixels in all.
inline constexpr int kMaxPictureSide = 32767;
inline constexpr long long kMaxPicturePixels = 50'000'000;
// The largest picture file read: a larger one is a picture that cannot be loaded, and so is anything but a regular
// file (a device such as /dev/zero or a FIFO would be read without end or wait for ever).
inline constexpr long long kMaxPictureFileBytes = 64LL << 20;

// The picture in bytes, or null when it is no picture of the four kinds, is corrupt, or is larger than the limits
// (then nothing but its header is read).
std::unique_ptr<TDrawImage> DecodeImage(const std::string& bytes);
// The picture in the file at sPath, or null as DecodeImage, or when the file cannot be read, is no regular file after
// its links are followed, or is larger than kMaxPictureFileBytes.
std::unique_ptr<TDrawImage> LoadImageFile(const std::string& sPath);

} // namespace kdn2
