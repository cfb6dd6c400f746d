// Image files from 24-bit pixels.
#include "platform/uImageEncoders.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

namespace kdn2 {

namespace {

uint32_t PixelAt(const TRgbPixels& p, int x, int y)
{
    uint32_t v;
    std::memcpy(&v, p.Data + static_cast<size_t>(y) * p.Stride + static_cast<size_t>(x) * 4, 4);
    return v;
}

// One row as R, G, B bytes.
void RowRGB(const TRgbPixels& p, int y, unsigned char* out)
{
    for (int x = 0; x < p.Width; ++x) {
        const uint32_t v = PixelAt(p, x, y);
        out[3 * x] = static_cast<unsigned char>(v >> 16);
        out[3 * x + 1] = static_cast<unsigned char>(v >> 8);
        out[3 * x + 2] = static_cast<unsigned char>(v);
    }
}

void PutLE(std::string& s, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

} // namespace

std::string EncodeBMP(const TRgbPixels& p)
{
    const uint32_t rowBytes = (static_cast<uint32_t>(p.Width) * 3 + 3) & ~3u;
    const uint64_t imageBytes = static_cast<uint64_t>(rowBytes) * p.Height;
    if (imageBytes + 54 > 0xFFFFFFFFull) throw std::runtime_error("Image too large for BMP");
    std::string s;
    s.reserve(54 + imageBytes);
    s += "BM";
    PutLE(s, static_cast<uint32_t>(54 + imageBytes), 4);
    PutLE(s, 0, 4);
    PutLE(s, 54, 4);
    PutLE(s, 40, 4); // BITMAPINFOHEADER
    PutLE(s, static_cast<uint32_t>(p.Width), 4);
    PutLE(s, static_cast<uint32_t>(p.Height), 4); // positive: bottom-up
    PutLE(s, 1, 2);
    PutLE(s, 24, 2);
    PutLE(s, 0, 4); // BI_RGB
    PutLE(s, static_cast<uint32_t>(imageBytes), 4);
    PutLE(s, 3780, 4); // 96 DPI in pixels per metre
    PutLE(s, 3780, 4);
    PutLE(s, 0, 4);
    PutLE(s, 0, 4);
    const size_t header = s.size();
    s.resize(header + imageBytes);
    for (int y = p.Height - 1; y >= 0; --y) {
        auto* out =
            reinterpret_cast<unsigned char*>(s.data()) + header + static_cast<size_t>(p.Height - 1 - y) * rowBytes;
        const unsigned char* in = p.Data + static_cast<size_t>(y) * p.Stride;
        for (int x = 0; x < p.Width; ++x, in += 4, out += 3) {
            uint32_t v;
            std::memcpy(&v, in, 4);
            out[0] = static_cast<unsigned char>(v);
            out[1] = static_cast<unsigned char>(v >> 8);
            out[2] = static_cast<unsigned char>(v >> 16);
        }
    }
    return s;
}

// ---- PNG ----

namespace {

void PngWrite(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

void PngFlush(png_structp) {}

[[noreturn]] void PngError(png_structp, png_const_charp message) { throw std::runtime_error(message); }

void PngWarning(png_structp, png_const_charp) {}

} // namespace

std::string EncodePNG(const TRgbPixels& p)
{
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!png) throw std::runtime_error("PNG: out of memory");
    png_infop info = png_create_info_struct(png);
    struct Guard {
        png_structp& png;
        png_infop& info;
        ~Guard() { png_destroy_write_struct(&png, &info); }
    } guard{png, info};
    if (!info) throw std::runtime_error("PNG: out of memory");
    png_set_write_fn(png, &out, PngWrite, PngFlush);
    // The fastest compression and no filter: a diagram is mostly flat colour, whose runs and repeated rows deflate
    // well as they stand, and filtering or a slower level costs more time than it saves bytes.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, static_cast<png_uint_32>(p.Width), static_cast<png_uint_32>(p.Height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(png, info, 3780, 3780, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    std::vector<unsigned char> row(static_cast<size_t>(p.Width) * 3);
    for (int y = 0; y < p.Height; ++y) {
        RowRGB(p, y, row.data());
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    return out;
}

// ---- JPEG ----

namespace {

struct TJpegError {
    jpeg_error_mgr mgr;
};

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
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, nQuality, TRUE);
    cinfo.density_unit = 1;
    cinfo.X_density = 96;
    cinfo.Y_density = 96;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(p.Width) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        RowRGB(p, static_cast<int>(cinfo.next_scanline), row.data());
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    return std::string(reinterpret_cast<const char*>(buffer), size);
}

// ---- GIF ----

namespace {

int GifWrite(GifFileType* gif, const GifByteType* data, int length)
{
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), length);
    return length;
}

[[noreturn]] void GifFail(int code) { throw std::runtime_error(std::string("GIF: ") + GifErrorString(code)); }

} // namespace

std::string EncodeGIF(const TRgbPixels& p)
{
    const size_t n = static_cast<size_t>(p.Width) * p.Height;
    std::vector<GifByteType> r(n), g(n), b(n), indexes(n);
    for (int y = 0; y < p.Height; ++y)
        for (int x = 0; x < p.Width; ++x) {
            const uint32_t v = PixelAt(p, x, y);
            const size_t i = static_cast<size_t>(y) * p.Width + x;
            r[i] = static_cast<GifByteType>(v >> 16);
            g[i] = static_cast<GifByteType>(v >> 8);
            b[i] = static_cast<GifByteType>(v);
        }
    int colorCount = 256;
    std::vector<GifColorType> colors(256);
    if (GifQuantizeBuffer(static_cast<unsigned>(p.Width), static_cast<unsigned>(p.Height), &colorCount, r.data(),
                          g.data(), b.data(), indexes.data(), colors.data()) == GIF_ERROR)
        throw std::runtime_error("GIF: colour reduction failed");
    r = {};
    g = {};
    b = {};
    std::string out;
    int error = 0;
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
    const int screen = EGifPutScreenDesc(gif, p.Width, p.Height, 8, 0, map);
    const int image = screen == GIF_ERROR ? GIF_ERROR : EGifPutImageDesc(gif, 0, 0, p.Width, p.Height, false, nullptr);
    GifFreeMapObject(map);
    if (image == GIF_ERROR) GifFail(gif->Error);
    for (int y = 0; y < p.Height; ++y)
        if (EGifPutLine(gif, indexes.data() + static_cast<size_t>(y) * p.Width, p.Width) == GIF_ERROR)
            GifFail(gif->Error);
    GifFileType* closing = gif;
    gif = nullptr;
    if (EGifCloseFile(closing, &error) == GIF_ERROR) GifFail(error);
    return out;
}

} // namespace kdn2
