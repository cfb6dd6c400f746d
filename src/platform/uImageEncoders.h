// Image files from 24-bit pixels: BMP (written here), PNG (libpng), JPEG (libjpeg), GIF (giflib, 256 colours).
#pragma once

#include <string>

namespace kdn2 {

// Rows of 32-bit 0x00RRGGBB words in native byte order, Stride bytes apart (cairo's RGB24 layout).
struct TRgbPixels {
    int Width = 0;
    int Height = 0;
    int Stride = 0;
    const unsigned char* Data = nullptr;
};

// The bytes of a BMP file: 24 bits a pixel, rows bottom-up, each padded to 4 bytes.
std::string EncodeBMP(const TRgbPixels& pixels);
// The bytes of a PNG file (8-bit RGB).
std::string EncodePNG(const TRgbPixels& pixels);
// The bytes of a baseline JPEG file of the given quality (1 to 100).
std::string EncodeJPEG(const TRgbPixels& pixels, int nQuality = 90);
// The bytes of a GIF file: every colour exactly when there are at most 256, else the most used ones exactly and
// the others their nearest among 256.
std::string EncodeGIF(const TRgbPixels& pixels);

} // namespace kdn2
