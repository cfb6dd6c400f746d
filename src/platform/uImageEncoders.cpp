// Image files from 24-bit pixels.
#include "platform/uImageEncoders.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

namespace kdn2 {

namespace {

// Reads the 32-bit word of pixel (x, y) with memcpy, which needs no alignment of Data or Stride;
// the offset is computed in size_t, so y * Stride cannot overflow int on a tall page.
uint32_t PixelAt(const TRgbPixels& p, int x, int y)
{
    uint32_t v;
    std::memcpy(&v, p.Data + static_cast<size_t>(y) * p.Stride + static_cast<size_t>(x) * 4, 4);
    return v;
}

// One row as R, G, B bytes.
void RowRGB(const TRgbPixels& p, int y, unsigned char* out)
{
    // The word is 0x00RRGGBB in native byte order, so shifts rather than byte positions pick the
    // channels: bits 16 to 23 are red, and the low byte is blue.
    for (int x = 0; x < p.Width; ++x) {
        const uint32_t v = PixelAt(p, x, y);
        out[3 * x] = static_cast<unsigned char>(v >> 16);
        out[3 * x + 1] = static_cast<unsigned char>(v >> 8);
        out[3 * x + 2] = static_cast<unsigned char>(v);
    }
}

// Appends the low `bytes` bytes of v, least significant first: v = 54 with bytes = 4 gives 0x36,
// 0, 0, 0.
void PutLE(std::string& s, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

} // namespace

std::string EncodeBMP(const TRgbPixels& p)
{
    // Each BMP row is padded up to a multiple of 4 bytes: width 5 needs 15 bytes, and (15 + 3) &
    // ~3 gives 16.
    const uint32_t rowBytes = (static_cast<uint32_t>(p.Width) * 3 + 3) & ~3u;
    const uint64_t imageBytes = static_cast<uint64_t>(rowBytes) * p.Height;
    // The file size goes into a 32-bit field, so the 54 header bytes plus the pixels must fit in
    // it; a larger page throws.
    if (imageBytes + 54 > 0xFFFFFFFFull) throw std::runtime_error("Image too large for BMP");
    std::string s;
    s.reserve(54 + imageBytes);
    // A 14-byte file header and a 40-byte info header, 54 bytes in all, which is the pixel offset
    // written two fields on.
    s += "BM";
    PutLE(s, static_cast<uint32_t>(54 + imageBytes), 4);
    PutLE(s, 0, 4);
    PutLE(s, 54, 4);
    PutLE(s, 40, 4); // BITMAPINFOHEADER
    PutLE(s, static_cast<uint32_t>(p.Width), 4);
    PutLE(s, static_cast<uint32_t>(p.Height), 4); // positive: bottom-up
    // One plane, then 24 bits a pixel.
    PutLE(s, 1, 2);
    PutLE(s, 24, 2);
    PutLE(s, 0, 4); // BI_RGB
    PutLE(s, static_cast<uint32_t>(imageBytes), 4);
    PutLE(s, 3780, 4); // 96 DPI in pixels per metre
    PutLE(s, 3780, 4);
    // No palette: zero colours used and zero important.
    PutLE(s, 0, 4);
    PutLE(s, 0, 4);
    const size_t header = s.size();
    // resize zero-fills, so the padding at the end of each row stays zero without being written.
    s.resize(header + imageBytes);
    // The source's last row goes first in the file: y = Height - 1 lands at offset 0 of the pixel
    // data.
    for (int y = p.Height - 1; y >= 0; --y) {
        auto* out =
            reinterpret_cast<unsigned char*>(s.data()) + header + static_cast<size_t>(p.Height - 1 - y) * rowBytes;
        const unsigned char* in = p.Data + static_cast<size_t>(y) * p.Stride;
        for (int x = 0; x < p.Width; ++x, in += 4, out += 3) {
            uint32_t v;
            std::memcpy(&v, in, 4);
            // BMP stores each pixel as blue, green, red, so the low byte of the word, which is
            // blue, comes first.
            out[0] = static_cast<unsigned char>(v);
            out[1] = static_cast<unsigned char>(v >> 8);
            out[2] = static_cast<unsigned char>(v >> 16);
        }
    }
    return s;
}

// ---- PNG ----

namespace {

// libpng's write callback appends each chunk to the std::string that EncodePNG registers as the io
// pointer.
void PngWrite(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// Output goes to memory, so there is nothing to flush.
void PngFlush(png_structp) {}

// libpng's error handler must not return; throwing carries the message out of EncodePNG, and its
// Guard destroys the structs on the way.
[[noreturn]] void PngError(png_structp, png_const_charp message) { throw std::runtime_error(message); }

// Warnings are dropped.
void PngWarning(png_structp, png_const_charp) {}

} // namespace

std::string EncodePNG(const TRgbPixels& p)
{
    std::string out;
    // The handlers are given at creation, so an error at any later step throws.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!png) throw std::runtime_error("PNG: out of memory");
    png_infop info = png_create_info_struct(png);
    // The Guard holds references, so it destroys whatever png and info hold at scope exit; it is
    // built before info is checked, so png is destroyed on that throw too.
    struct Guard {
        png_structp& png;
        png_infop& info;
        ~Guard() { png_destroy_write_struct(&png, &info); }
    } guard{png, info};
    if (!info) throw std::runtime_error("PNG: out of memory");
    // Output goes into `out` through PngWrite instead of a FILE.
    png_set_write_fn(png, &out, PngWrite, PngFlush);
    // The fastest compression and no filter: a diagram is mostly flat colour, whose runs and repeated rows deflate
    // well as they stand, and filtering or a slower level costs more time than it saves bytes.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, static_cast<png_uint_32>(p.Width), static_cast<png_uint_32>(p.Height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // 3780 pixels per metre, the same 96 DPI as the BMP.
    png_set_pHYs(png, info, 3780, 3780, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    // Rows are converted one at a time into this buffer, so no RGB copy of the whole page is made.
    std::vector<unsigned char> row(static_cast<size_t>(p.Width) * 3);
    for (int y = 0; y < p.Height; ++y) {
        RowRGB(p, y, row.data());
        png_write_row(png, row.data());
    }
    // Writes the trailing chunks; `out` is a complete file only after this call.
    png_write_end(png, info);
    return out;
}

// ---- JPEG ----

namespace {

struct TJpegError {
    jpeg_error_mgr mgr;
};

// Replaces libjpeg's default error_exit, which ends the process; the formatted message is thrown
// instead, and the Guard in EncodeJPEG cleans up.
[[noreturn]] void JpegErrorExit(j_common_ptr cinfo)
{
    char buffer[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, buffer);
    throw std::runtime_error(std::string("JPEG: ") + buffer);
}

} // namespace

std::string EncodeJPEG(const TRgbPixels& p, int nQuality)
{
    jpeg_compress_struct cinfo{};
    TJpegError err{};
    // The error manager is set before jpeg_create_compress because errors during creation already
    // report through it.
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegErrorExit;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    struct Guard {
        jpeg_compress_struct& cinfo;
        unsigned char*& buffer;
        ~Guard()
        {
            jpeg_destroy_compress(&cinfo);
            std::free(buffer);
        }
    } guard{cinfo, buffer};
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(p.Width);
    cinfo.image_height = static_cast<JDIMENSION>(p.Height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // jpeg_set_defaults reads in_color_space, so the component count and colour space are set
    // first; it also resets the density fields, so those are set after it.
    jpeg_set_defaults(&cinfo);
    // TRUE limits the quantisation tables to baseline values.
    jpeg_set_quality(&cinfo, nQuality, TRUE);
    // A density unit of 1 means the densities are dots per inch.
    cinfo.density_unit = 1;
    cinfo.X_density = 96;
    cinfo.Y_density = 96;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(p.Width) * 3);
    // next_scanline advances with each jpeg_write_scanlines call, so rows are fed from the top
    // down, one at a time.
    while (cinfo.next_scanline < cinfo.image_height) {
        RowRGB(p, static_cast<int>(cinfo.next_scanline), row.data());
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    // The size is final only after jpeg_finish_compress, and the bytes are copied here, before the
    // Guard frees the buffer.
    return std::string(reinterpret_cast<const char*>(buffer), size);
}

// ---- GIF ----

namespace {

// giflib's output callback appends to the string passed as UserData and returns length to report
// that every byte was taken.
int GifWrite(GifFileType* gif, const GifByteType* data, int length)
{
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), length);
    return length;
}

// Turns a giflib error code into a thrown message.
[[noreturn]] void GifFail(int code) { throw std::runtime_error(std::string("GIF: ") + GifErrorString(code)); }

// The colours of a page and how many pixels show each.
std::vector<std::pair<uint32_t, uint32_t>> ColourCounts(const TRgbPixels& p)
{
    std::unordered_map<uint32_t, uint32_t> counts;
    for (int y = 0; y < p.Height; ++y) {
        const unsigned char* row = p.Data + static_cast<size_t>(y) * p.Stride;
        uint32_t last = 0, run = 0; // a page is mostly runs of one colour: one look-up a run
        for (int x = 0; x < p.Width; ++x) {
            uint32_t v;
            std::memcpy(&v, row + static_cast<size_t>(x) * 4, 4);
            // The unused top byte is masked off, so words that differ only there count as one
            // colour.
            v &= 0xFFFFFF;
            if (run > 0 && v == last) {
                ++run;
                continue;
            }
            if (run > 0) counts[last] += run;
            last = v;
            run = 1;
        }
        if (run > 0) counts[last] += run;
    }
    std::vector<std::pair<uint32_t, uint32_t>> out(counts.begin(), counts.end());
    // Most used first; among equals by colour, so that the file does not depend on the hash's order.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        // Example: counts white 500, blue 10 and red 10 sort as white, then whichever of blue and
        // red has the lower value.
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    return out;
}

// Channel 0 is red, 1 green and 2 blue: for c = 0x123456 and i = 1 it gives (c >> 8) & 0xFF =
// 0x34.
int Channel(uint32_t c, int i) { return static_cast<int>((c >> (16 - 8 * i)) & 0xFF); }

// Up to nCount colours standing for colours[begin, end) by median cut, weighted by the pixels of each colour.
void MedianCut(std::vector<std::pair<uint32_t, uint32_t>>& colours, size_t begin, size_t end, size_t nCount,
               std::vector<uint32_t>& palette)
{
    struct TBox {
        size_t Begin, End;
    };
    // Returns the largest max minus min over the three channels and sets `channel` to that
    // channel; on a tie the earlier channel is kept, because the comparison is strict.
    auto widest = [&](const TBox& box, int& channel) {
        int best = -1;
        for (int i = 0; i < 3; ++i) {
            int lo = 255, hi = 0;
            for (size_t k = box.Begin; k < box.End; ++k) {
                lo = std::min(lo, Channel(colours[k].first, i));
                hi = std::max(hi, Channel(colours[k].first, i));
            }
            if (hi - lo > best) {
                best = hi - lo;
                channel = i;
            }
        }
        return best;
    };
    std::vector<TBox> boxes;
    // An empty range yields no boxes; the loop then finds no box to pick and breaks, so nothing is
    // added to the palette.
    if (begin < end) boxes.push_back({begin, end});
    while (boxes.size() < nCount) {
        // The box spanning most, split at the pixel median of its widest channel.
        size_t pick = boxes.size();
        int span = 0, channel = 0;
        for (size_t b = 0; b < boxes.size(); ++b) {
            int c = 0;
            // A box of one colour scores 0 and so is never picked.
            const int w = boxes[b].End - boxes[b].Begin > 1 ? widest(boxes[b], c) : 0;
            if (w > span) {
                span = w;
                pick = b;
                channel = c;
            }
        }
        if (pick == boxes.size()) break; // every box is one colour
        TBox& box = boxes[pick];
        // Sorting the box by the chosen channel lines its colours up along it, so one index can
        // split the box.
        std::sort(colours.begin() + static_cast<std::ptrdiff_t>(box.Begin),
                  colours.begin() + static_cast<std::ptrdiff_t>(box.End), [channel](const auto& a, const auto& b) {
                      return Channel(a.first, channel) < Channel(b.first, channel);
                  });
        uint64_t total = 0;
        for (size_t k = box.Begin; k < box.End; ++k) total += colours[k].second;
        uint64_t seen = 0;
        // The cut falls where the pixel count first reaches half, kept between Begin + 1 and End -
        // 1 so that neither half is empty. Example: weights 1, 1, 6 give cut = Begin + 2, so the
        // halves are {1, 1} and {6}.
        size_t cut = box.Begin + 1;
        for (size_t k = box.Begin; k + 1 < box.End; ++k) {
            seen += colours[k].second;
            cut = k + 1;
            if (2 * seen >= total) break;
        }
        // The upper half is appended and the picked box shrinks in place; boxes[pick] is indexed
        // again because push_back may move the vector and leave `box` dangling.
        boxes.push_back({cut, box.End});
        boxes[pick].End = cut;
    }
    for (const TBox& box : boxes) {
        uint64_t sum[3] = {}, total = 0;
        for (size_t k = box.Begin; k < box.End; ++k) {
            for (int i = 0; i < 3; ++i)
                sum[i] += static_cast<uint64_t>(Channel(colours[k].first, i)) * colours[k].second;
            total += colours[k].second;
        }
        uint32_t c = 0;
        // Each entry is its box's pixel-weighted mean, rounded. Example: red 0 with weight 1 and
        // red 255 with weight 3 gives (765 + 2) / 4 = 191.
        for (int i = 0; i < 3; ++i) c = c << 8 | static_cast<uint32_t>((sum[i] + total / 2) / total);
        palette.push_back(c);
    }
}

// The palette of a page and the index of each of its colours. A page of at most 256 colours keeps every one. A page
// of more (anti-aliased edges, gradients, pictures) keeps its most used colours exactly, which are its paper, fills
// and lines, and a median cut of the rest stands for the others; each colour takes its nearest entry.
void BuildPalette(const TRgbPixels& p, std::vector<uint32_t>& palette, std::unordered_map<uint32_t, uint8_t>& index)
{
    constexpr size_t kEntries = 256;
    // A colour shown by at least this many pixels counts as a fill, kept exactly while half the palette lasts.
    constexpr uint32_t kFillPixels = 64;
    std::vector<std::pair<uint32_t, uint32_t>> colours = ColourCounts(p);
    // With at most 256 colours, every colour is exact and the median cut gets an empty range.
    size_t exact = colours.size();
    if (colours.size() > kEntries) {
        exact = 0;
        while (exact < kEntries / 2 && colours[exact].second >= kFillPixels) ++exact;
    }
    for (size_t k = 0; k < exact; ++k) palette.push_back(colours[k].first);
    // The cut adds at most kEntries - exact boxes, so the palette never exceeds 256 entries.
    MedianCut(colours, exact, colours.size(), kEntries - exact, palette);
    index.reserve(colours.size());
    for (const auto& entry : colours) {
        const uint32_t colour = entry.first;
        // The nearest entry is chosen by squared RGB distance; the scan stops at an exact match,
        // and a tie keeps the lower index.
        int best = 0, bestDistance = 1 << 30;
        for (size_t e = 0; e < palette.size() && bestDistance > 0; ++e) {
            int d = 0;
            for (int i = 0; i < 3; ++i) {
                const int diff = Channel(colour, i) - Channel(palette[e], i);
                d += diff * diff;
            }
            if (d < bestDistance) {
                bestDistance = d;
                best = static_cast<int>(e);
            }
        }
        // Every colour of the page gets an index, so the find in EncodeGIF always succeeds.
        index.emplace(colour, static_cast<uint8_t>(best));
    }
}

} // namespace

std::string EncodeGIF(const TRgbPixels& p)
{
    std::vector<uint32_t> palette;
    std::unordered_map<uint32_t, uint8_t> index;
    BuildPalette(p, palette, index);
    // The colour map always has 256 entries; entries past the palette stay value-initialised, that
    // is black.
    std::vector<GifColorType> colors(256);
    for (size_t e = 0; e < palette.size(); ++e)
        colors[e] = GifColorType{static_cast<GifByteType>(palette[e] >> 16), static_cast<GifByteType>(palette[e] >> 8),
                                 static_cast<GifByteType>(palette[e])};
    const size_t n = static_cast<size_t>(p.Width) * p.Height;
    std::vector<GifByteType> indexes(n);
    // No masked pixel has the top byte set, so the first pixel always looks up its colour.
    uint32_t last = 0xFF000000; // no pixel's colour
    GifByteType lastIndex = 0;
    for (int y = 0; y < p.Height; ++y)
        for (int x = 0; x < p.Width; ++x) {
            const uint32_t v = PixelAt(p, x, y) & 0xFFFFFF;
            if (v != last) {
                last = v;
                // A look-up happens only when the colour changes from the previous pixel,
                // including across row ends.
                lastIndex = index.find(v)->second;
            }
            indexes[static_cast<size_t>(y) * p.Width + x] = lastIndex;
        }
    std::string out;
    int error = 0;
    // Bytes reach `out` through GifWrite, via UserData.
    GifFileType* gif = EGifOpen(&out, GifWrite, &error);
    if (!gif) GifFail(error);
    struct Guard {
        GifFileType*& gif;
        ~Guard()
        {
            if (gif) EGifCloseFile(gif, nullptr);
        }
    } guard{gif};
    ColorMapObject* map = GifMakeMapObject(256, colors.data());
    if (!map) throw std::runtime_error("GIF: out of memory");
    // Declares 8 bits of colour resolution and background index 0.
    const int screen = EGifPutScreenDesc(gif, p.Width, p.Height, 8, 0, map);
    // The image descriptor is tried only if the screen descriptor succeeded, so one check reports
    // whichever failed, through gif->Error.
    const int image = screen == GIF_ERROR ? GIF_ERROR : EGifPutImageDesc(gif, 0, 0, p.Width, p.Height, false, nullptr);
    GifFreeMapObject(map);
    if (image == GIF_ERROR) GifFail(gif->Error);
    // Rows are written from the top down, Width indices each, from the flat index buffer.
    for (int y = 0; y < p.Height; ++y)
        if (EGifPutLine(gif, indexes.data() + static_cast<size_t>(y) * p.Width, p.Width) == GIF_ERROR)
            GifFail(gif->Error);
    // gif is cleared before closing so the Guard does not close it a second time; a failed close
    // reports through `error`.
    GifFileType* closing = gif;
    gif = nullptr;
    if (EGifCloseFile(closing, &error) == GIF_ERROR) GifFail(error);
    return out;
}

} // namespace kdn2
