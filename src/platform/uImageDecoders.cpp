// Picture decoding for the shapes of a diagram: every failure gives null, never an exception or a long jump past
// C++ objects.
#include "platform/uImageDecoders.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

namespace kdn2 {

namespace {

// The checks run left to right and stop at the first failure, so the product is formed only after
// both sides are positive and within the side limit; every caller's integer type widens to long
// long here.
bool WithinLimits(long long w, long long h)
{
    return w > 0 && h > 0 && w <= kMaxPictureSide && h <= kMaxPictureSide && w * h <= kMaxPicturePixels;
}

// The pixels start at 0, which is fully transparent black: the GIF decoder relies on this for
// transparent indices and for screen areas no frame covers.
std::unique_ptr<TDrawImage> NewImage(int w, int h)
{
    auto image = std::make_unique<TDrawImage>();
    image->Width = w;
    image->Height = h;
    image->Pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    return image;
}

// Reads n bytes at `at` as a little-endian number, starting from the highest byte and shifting
// each lower one in; for example, bytes 36 00 00 00 give 54. The caller must make sure at + n is
// within b.
uint32_t Le(const std::string& b, size_t at, int n)
{
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
    return v;
}

// PNG through libpng's simplified interface, which reports errors in its control block.
std::unique_ptr<TDrawImage> DecodePNG(const std::string& bytes)
{
    // The simplified interface needs the control block zeroed, with only its version set, before
    // the first call.
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return nullptr;
    if (!WithinLimits(png.width, png.height)) {
        png_image_free(&png);
        return nullptr;
    }
    // BGRA in memory is 0xAARRGGBB in a little-endian word.
    png.format = PNG_FORMAT_BGRA;
    // The pixels are allocated only after the size has passed the limits, and the format is set
    // before the finish call that uses it.
    auto image = NewImage(static_cast<int>(png.width), static_cast<int>(png.height));
    // A row stride of 0 means packed rows, with the stride worked out from the width and the
    // format; the null colormap is allowed because BGRA is not a colormapped format.
    if (!png_image_finish_read(&png, nullptr, image->Pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return nullptr;
    }
    return image;
}

// mgr comes first, so the error pointer libjpeg holds, which is &mgr, can be cast back to the
// whole struct to reach the jump buffer.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// Stands in for libjpeg's error exit and goes back to the setjmp in RunJPEG instead of returning
// to libjpeg.
[[noreturn]] void JpegFail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }

// A warning means damaged data (a file cut short, a bad marker): the picture counts as corrupt.
void JpegMessage(j_common_ptr cinfo, int level)
{
    // libjpeg passes -1 for warnings and 0 or more for trace messages, so only warnings fail the
    // decode.
    if (level < 0) JpegFail(cinfo);
}

// Keeps libjpeg from printing anything.
void JpegSilent(j_common_ptr) {}

// Reads the header, and the pixels into image when it is given (sized by a first call). No C++ object is made
// after the jump point, so the long jump out of libjpeg's error handler leaves none half made.
bool RunJPEG(const std::string& bytes, int& w, int& h, TDrawImage* image, unsigned char* row)
{
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegFail;
    err.mgr.output_message = JpegSilent;
    err.mgr.emit_message = JpegMessage;
    // A jump lands here with setjmp returning nonzero, and the decompressor is destroyed before
    // returning false.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    // The size is clamped so the cast to int stays positive; WithinLimits then refuses anything
    // that large.
    w = static_cast<int>(std::min<JDIMENSION>(cinfo.image_width, 1u << 30));
    h = static_cast<int>(std::min<JDIMENSION>(cinfo.image_height, 1u << 30));
    // The second pass must see the same size the image was allocated for on the first.
    if (image && (image->Width != w || image->Height != h)) longjmp(err.jump, 1);
    if (image) {
        cinfo.out_color_space = JCS_RGB;
        jpeg_start_decompress(&cinfo);
        // Rows are unpacked as 3 bytes a pixel, so any other component count is refused.
        if (cinfo.output_components != 3) longjmp(err.jump, 1);
        while (cinfo.output_scanline < cinfo.output_height) {
            // The index is taken before the read, because reading a scanline advances
            // output_scanline.
            const size_t y = cinfo.output_scanline;
            JSAMPROW rows[1] = {row};
            jpeg_read_scanlines(&cinfo, rows, 1);
            TARGB* out = image->Pixels.data() + y * static_cast<size_t>(w);
            for (int x = 0; x < w; ++x)
                out[x] = 0xFF000000u | (static_cast<uint32_t>(row[3 * x]) << 16) |
                         (static_cast<uint32_t>(row[3 * x + 1]) << 8) | row[3 * x + 2];
        }
        jpeg_finish_decompress(&cinfo);
    }
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// Runs in two passes: the header pass gives the size, the limits are checked, then the image and a
// row buffer of w * 3 bytes are allocated outside the jump region before the decoding pass.
std::unique_ptr<TDrawImage> DecodeJPEG(const std::string& bytes)
{
    int w = 0, h = 0;
    if (!RunJPEG(bytes, w, h, nullptr, nullptr) || !WithinLimits(w, h)) return nullptr;
    auto image = NewImage(w, h);
    std::vector<unsigned char> row(static_cast<size_t>(w) * 3);
    if (!RunJPEG(bytes, w, h, image.get(), row.data())) return nullptr;
    return image;
}

struct GifSource {
    const std::string* bytes;
    size_t pos;
};

int GifRead(GifFileType* gif, GifByteType* buf, int n)
{
    auto* src = static_cast<GifSource*>(gif->UserData);
    // At most the remaining bytes are taken, so pos never passes the end and a short count marks
    // the end of data.
    const size_t take = std::min(static_cast<size_t>(n), src->bytes->size() - src->pos);
    std::memcpy(buf, src->bytes->data() + src->pos, take);
    src->pos += take;
    return static_cast<int>(take);
}

// Closes the decoder on every return path of DecodeGIF.
struct GifCloser {
    void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};

// GIF: the first frame only, placed on the logical screen, its transparent index see-through.
std::unique_ptr<TDrawImage> DecodeGIF(const std::string& bytes)
{
    GifSource src{&bytes, 0};
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&src, GifRead, &error));
    // The logical screen size is checked here, and the size of each frame is checked separately,
    // because a frame can be offset or larger than the screen.
    if (!gif || !WithinLimits(gif->SWidth, gif->SHeight)) return nullptr;
    int transparent = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return nullptr;
        // A file that ends before any image frame gives null.
        if (type == TERMINATE_RECORD_TYPE) return nullptr;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return nullptr;
            // In a graphics control extension, block[0] is the block length, bit 0 of block[1]
            // marks transparency, and block[4] is the transparent index; the last one seen before
            // the frame applies.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4 && (block[1] & 1)) transparent = block[4];
            // The extension's remaining sub-blocks are read past until none is left.
            while (block)
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return nullptr;
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return nullptr;
        const GifImageDesc& desc = gif->Image;
        if (!WithinLimits(desc.Width, desc.Height)) return nullptr;
        // The frame's local colour map wins over the global one; a frame with neither gives null.
        const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        if (!map) return nullptr;
        auto image = NewImage(gif->SWidth, gif->SHeight);
        std::vector<GifPixelType> line(static_cast<size_t>(desc.Width));
        std::vector<int> order;
        // Interlaced rows come in four passes; for a height of 10 the order is 0, 8, 4, 2, 6, 1,
        // 3, 5, 7, 9.
        if (desc.Interlace) {
            for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
                for (int y = start; y < desc.Height; y += step) order.push_back(y);
        } else {
            for (int y = 0; y < desc.Height; ++y) order.push_back(y);
        }
        for (int y : order) {
            // Each line is read even when it falls off the screen, so the decoder stays in step
            // with the data.
            if (DGifGetLine(gif.get(), line.data(), desc.Width) == GIF_ERROR) return nullptr;
            const int sy = desc.Top + y;
            if (sy < 0 || sy >= gif->SHeight) continue;
            for (int x = 0; x < desc.Width; ++x) {
                const int sx = desc.Left + x;
                const int idx = line[static_cast<size_t>(x)];
                // Pixels off the screen, transparent, or outside the colour map are skipped and
                // stay 0.
                if (sx < 0 || sx >= gif->SWidth || idx == transparent || idx >= map->ColorCount) continue;
                const GifColorType& c = map->Colors[idx];
                image->Pixels[static_cast<size_t>(sy) * static_cast<size_t>(gif->SWidth) + static_cast<size_t>(sx)] =
                    0xFF000000u | (static_cast<uint32_t>(c.Red) << 16) | (static_cast<uint32_t>(c.Green) << 8) | c.Blue;
            }
        }
        return image;
    }
}

// BMP: uncompressed 1, 4, 8, 24 and 32 bits a pixel (32 with BI_BITFIELDS read as BGRX), rows bottom-up unless the
// height is negative.
std::unique_ptr<TDrawImage> DecodeBMP(const std::string& b)
{
    // 54 bytes are the 14-byte file header plus a 40-byte info header.
    if (b.size() < 54) return nullptr;
    // The fields sit at fixed BMP offsets: pixel offset at 10, header size at 14, width at 18,
    // height at 22, bits per pixel at 28, compression at 30, colours used at 46.
    const uint32_t offset = Le(b, 10, 4);
    const uint32_t headerSize = Le(b, 14, 4);
    if (headerSize < 40) return nullptr;
    const auto width = static_cast<int32_t>(Le(b, 18, 4));
    const auto rawHeight = static_cast<int32_t>(Le(b, 22, 4));
    const uint32_t bpp = Le(b, 28, 2);
    const uint32_t compression = Le(b, 30, 4);
    const long long height = rawHeight < 0 ? -static_cast<long long>(rawHeight) : rawHeight;
    if (!WithinLimits(width, height)) return nullptr;
    // 0 is uncompressed; 3, bit fields, is accepted only at 32 bits.
    if (!(compression == 0 || (compression == 3 && bpp == 32))) return nullptr;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return nullptr;
    // Rows are padded to 4 bytes: a width of 3 at 24 bits gives (72 + 31) / 32 * 4 = 12 bytes.
    const size_t stride = (static_cast<size_t>(width) * bpp + 31) / 32 * 4;
    // Comparing by division keeps stride times height from overflowing, and every row must lie
    // inside b.
    if (offset > b.size() || (b.size() - offset) / stride < static_cast<size_t>(height)) return nullptr;
    std::vector<TARGB> palette;
    if (bpp <= 8) {
        uint32_t colors = Le(b, 46, 4);
        // A count of zero, or a count above what the depth allows, means the full 2^bpp colours.
        if (colors == 0 || colors > (1u << bpp)) colors = 1u << bpp;
        const size_t at = 14 + headerSize;
        // The palette follows the info header as 4-byte entries and must end by the start of the
        // pixel data.
        if (at + colors * 4 > offset) return nullptr;
        for (uint32_t i = 0; i < colors; ++i) palette.push_back(0xFF000000u | (Le(b, at + i * 4, 4) & 0xFFFFFF));
    }
    auto image = NewImage(width, static_cast<int>(height));
    for (long long row = 0; row < height; ++row) {
        const size_t src = offset + static_cast<size_t>(row) * stride;
        // Rows are stored bottom-up unless the height is negative, so stored row 0 becomes the
        // last image row.
        const long long y = rawHeight < 0 ? row : height - 1 - row;
        TARGB* out = image->Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = 0; x < width; ++x) {
            if (bpp == 24) {
                // B, G, R read little-endian give 0x00RRGGBB directly.
                out[x] = 0xFF000000u | Le(b, src + static_cast<size_t>(x) * 3, 3);
            } else if (bpp == 32) {
                out[x] = 0xFF000000u | (Le(b, src + static_cast<size_t>(x) * 4, 4) & 0xFFFFFF);
            } else {
                const size_t bit = static_cast<size_t>(x) * bpp;
                const auto byte = static_cast<unsigned char>(b[src + bit / 8]);
                // Indices are packed from the most significant bits down: at 4 bits, x = 3 gives
                // bit 12, byte 1, shift 8 - 4 - 4 = 0, which is the low nibble.
                const uint32_t idx = (byte >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                out[x] = idx < palette.size() ? palette[idx] : 0xFF000000u;
            }
        }
    }
    return image;
}

} // namespace

std::unique_ptr<TDrawImage> DecodeImage(const std::string& bytes)
{
    auto starts = [&](const char* magic, size_t n) {
        return bytes.size() >= n && std::memcmp(bytes.data(), magic, n) == 0;
    };
    // The decoder is chosen by the leading signature; unrecognised bytes give null.
    if (starts("\x89PNG\r\n\x1a\n", 8)) return DecodePNG(bytes);
    if (starts("\xFF\xD8\xFF", 3)) return DecodeJPEG(bytes);
    if (starts("GIF8", 4)) return DecodeGIF(bytes);
    if (starts("BM", 2)) return DecodeBMP(bytes);
    return nullptr;
}

std::unique_ptr<TDrawImage> LoadImageFile(const std::string& sPath)
{
    // Only a regular file within the size limit is read.
    const auto readable = [](const struct stat& st) {
        return S_ISREG(st.st_mode) && st.st_size <= kMaxPictureFileBytes;
    };
    // Told by the name first, so that no device or FIFO is ever opened (opening a FIFO waits for a writer), then on
    // what was opened, in case the name was pointed elsewhere in between; O_NONBLOCK keeps that open from waiting.
    struct stat st {};
    if (::stat(sPath.c_str(), &st) != 0 || !readable(st)) return nullptr;
    const int fd = ::open(sPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct TCloser {
        int fd;
        ~TCloser() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &st) != 0 || !readable(st)) return nullptr;
    // A file that grows while it is read is cut off at one byte past the limit, and refused.
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    for (;;) {
        // When the buffer is full, a size already past the limit is refused; otherwise the buffer
        // grows by 64 KiB, capped at one byte past the limit so any growth beyond the limit shows
        // up. A file that ends exactly at the limit gets a read of 0 and passes.
        if (got == bytes.size()) {
            if (bytes.size() > static_cast<size_t>(kMaxPictureFileBytes)) return nullptr;
            bytes.resize(std::min(bytes.size() + 65536, static_cast<size_t>(kMaxPictureFileBytes) + 1));
        }
        // A read interrupted by a signal is retried, and any other error gives null.
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n > 0)
            got += static_cast<size_t>(n);
        else if (n == 0)
            break;
        else if (errno != EINTR)
            return nullptr;
    }
    // The buffer is trimmed to the bytes actually read, which may be fewer if the file shrank.
    bytes.resize(got);
    return DecodeImage(bytes);
}

} // namespace kdn2
