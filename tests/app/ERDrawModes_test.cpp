// The /ERPDF and /ERIMAGE modes run as the program: pages, sizes and texts of the PDF through poppler's tools,
// pixels of every image format, the switches and every message.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cairo.h>
#include <gif_lib.h>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/TestPaths.h"
#include "platform/uSanitizer.h"
#include "support/ProgramRunner.h"
#include "support/SanitizerReports.h"

using namespace kdn2::test;

namespace {

const std::string kData = kdn2::test::TestDataDir();
const std::string kSample = kData + "/er/sample.er";

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const auto pos = text.find(from);
    if (pos != std::string::npos) text.replace(pos, from.size(), to);
    return text;
}

std::string PageText(const std::string& pdf, int page)
{
    return ShellOutput(fmt::format("pdftotext -f {0} -l {0} '{1}' -", page, pdf));
}

int PageCount(const std::string& pdf)
{
    std::istringstream in(ShellOutput("pdfinfo '" + pdf + "'"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Pages:", 0) == 0) return std::stoi(line.substr(6));
    return -1;
}

// "1190.55 x 841.89" of each page.
std::vector<std::string> PageSizes(const std::string& pdf)
{
    std::istringstream in(ShellOutput("pdfinfo -f 1 -l 99 '" + pdf + "'"));
    std::vector<std::string> sizes;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Page ", 0) != 0 || line.find("size:") == std::string::npos) continue;
        const auto start = line.find("size:") + 5;
        std::string s = line.substr(line.find_first_not_of(' ', start));
        sizes.push_back(s.substr(0, s.find(" pts")));
    }
    return sizes;
}

} // namespace

TEST(ERPDFMode, BothViewsOfEveryPageInOrder)
{
    TempDir dir;
    const std::string er = dir.file("m.er");
    WriteBytes(er, Replaced(ReadBytes(kSample), "FooterRight=", "FooterRight=%PageNo%/%PageCount%"));
    const ProgramResult r = RunProgram({"/ERPDF", "/ERD=" + er, "/View=Both"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, "");
    const std::string pdf = dir.file("m.pdf");
    ASSERT_EQ(PageCount(pdf), 4);
    EXPECT_EQ(PageSizes(pdf), (std::vector<std::string>{"1190.55 x 841.89", "1190.55 x 841.89", "595.276 x 841.89",
                                                        "595.276 x 841.89"}));
    const std::string p1 = PageText(pdf, 1), p2 = PageText(pdf, 2), p3 = PageText(pdf, 3), p4 = PageText(pdf, 4);
    // Logical pages show the Japanese logical names, physical pages the physical ones.
    EXPECT_NE(p1.find("顧客名"), std::string::npos) << p1;
    // The view's columns come from its query, which gives them no logical names of their own.
    EXPECT_EQ(p1.substr(0, p1.find("注文一覧")).find("CUSTOMER"), std::string::npos) << p1;
    EXPECT_NE(p2.find("CUSTOMER_ID"), std::string::npos) << p2;
    EXPECT_EQ(p2.find("顧客名"), std::string::npos) << p2;
    // The second page shows both names, the view's own first.
    EXPECT_EQ(p3.rfind("顧客 CUSTOMER", 0), 0u) << p3;
    EXPECT_EQ(p4.rfind("CUSTOMER 顧客", 0), 0u) << p4;
    for (const auto& [text, footer] : {std::pair{p1, "1/2"}, {p2, "1/2"}, {p3, "2/2"}, {p4, "2/2"}})
        EXPECT_NE(text.find(footer), std::string::npos) << text;
    // Every page renders, and every font is embedded.
    EXPECT_EQ(std::system(("pdftoppm -r 20 -png '" + pdf + "' '" + dir.file("pg") + "'").c_str()), 0);
    for (int i = 1; i <= 4; ++i) EXPECT_TRUE(std::filesystem::exists(dir.file("pg-" + std::to_string(i) + ".png")));
    std::istringstream fonts(ShellOutput("pdffonts '" + pdf + "'"));
    std::string line;
    int fontCount = 0;
    std::getline(fonts, line);
    std::getline(fonts, line);
    while (std::getline(fonts, line)) {
        ++fontCount;
        EXPECT_NE(line.find(" yes "), std::string::npos) << line;
    }
    EXPECT_GE(fontCount, 2);
    EXPECT_NE(ShellOutput("pdfinfo '" + pdf + "'").find("Title:           m.er"), std::string::npos);
}

TEST(ERPDFMode, PagesViewAndLargePaper)
{
    TempDir dir;
    const std::string er = dir.file("big.er");
    WriteBytes(er, Replaced(ReadBytes(kSample), "\"Main\",2,\"A3Landscape\"", "\"Main\",2,\"A2Landscape\""));
    const std::string pdf = dir.file("out.pdf");
    const ProgramResult r = RunProgram(
        {"/ERPDF", "/ERD=" + er, "/Pdf=" + pdf, "/Pages=Main", "/View=p", "/BackColor=False", "/Shadow=False"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    ASSERT_EQ(PageCount(pdf), 1);
    // An A2 page is printed on A3 paper at scale 70: an entity 10 mm from the left edge lies 7 mm from it, and its
    // label's text a sixth of an em further (10.5 points × 0.92 at 70 %).
    EXPECT_EQ(PageSizes(pdf), std::vector<std::string>{"1190.55 x 841.89"});
    const std::string bbox = ShellOutput("pdftotext -bbox '" + pdf + "' -");
    const auto word = bbox.find("xMin=\"", bbox.find("<word"));
    ASSERT_NE(word, std::string::npos) << bbox;
    const double xMin = std::stod(bbox.substr(word + 6));
    EXPECT_NEAR(xMin, 7 / 25.4 * 72 + 10.5 * 0.92 * 0.7 / 6, 0.05) << bbox;
    EXPECT_NE(bbox.find(">CUSTOMER<"), std::string::npos);
}

TEST(ERPDFMode, OutputNames)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("v1.2"));
    WriteBytes(dir.file("model"), ReadBytes(kSample));
    WriteBytes(dir.file("v1.2/model"), ReadBytes(kSample));
    WriteBytes(dir.file("m.er"), ReadBytes(kSample));
    // No extension: ".pdf" is appended; a "." in a folder name is no extension.
    EXPECT_EQ(RunProgram({"/ERPDF", "/ERD=model"}, "", {}, dir.path()).exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(dir.file("model.pdf")));
    EXPECT_EQ(RunProgram({"/ERPDF", "/ERD=v1.2/model"}, "", {}, dir.path()).exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(dir.file("v1.2/model.pdf")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("v1.pdf")));
    // The diagram is never overwritten: not by the same name in other letter case, nor by another name of it.
    const std::string same = "ER diagram file and output PDF file have the same name.\n";
    for (const char* pdf : {"/Pdf=M.ER", "/Pdf=./m.er", "/Pdf=../"}) {
        std::string arg = pdf;
        if (arg == "/Pdf=../") arg += std::filesystem::path(dir.path()).filename().string() + "/m.er";
        const ProgramResult r = RunProgram({"/ERPDF", "/ERD=m.er", arg}, "", {}, dir.path());
        EXPECT_EQ(r.exitCode, 1) << arg;
        EXPECT_EQ(r.out, arg == "/Pdf=M.ER"
                             ? same
                             : "Cannot write \"" + arg.substr(5) + "\": it is the ER diagram file of the run.\n")
            << arg;
    }
    EXPECT_EQ(ReadBytes(dir.file("m.er")), ReadBytes(kSample));
    // A failed run leaves no file and keeps an earlier good one.
    EXPECT_EQ(RunProgram({"/ERPDF", "/ERD=m.er"}, "", {}, dir.path()).exitCode, 0);
    const std::string good = ReadBytes(dir.file("m.pdf"));
    EXPECT_EQ(RunProgram({"/ERPDF", "/ERD=m.er", "/Pdf=nofolder/x.pdf"}, "", {}, dir.path()).exitCode, 1);
    EXPECT_EQ(ReadBytes(dir.file("m.pdf")), good);
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 4u); // model, model.pdf, m.er, m.pdf, and nothing half written
}

TEST(ERPDFMode, Errors)
{
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "No ER diagram file was specified. /ERD=FileName to specify."},
        {{"/ERD=" + kSample, "/View=Top"}, "Unknown parameter. - /View=Top: one of Logical, L, Physical, P, Both, B."},
        {{"/ERD=" + kSample, "/Width=3"}, "Unknown parameter. - /Width=... (argument 3)"},
        {{"/ERD=" + kSample, "/Shadow=maybe"},
         "Invalid parameter value. /Shadow=maybe: one of True, T, Yes, Y, False, F, No, N."},
        {{"/ERD=" + kSample, "/Pages=Main,詳細 "}, "ER diagram page not found. [詳細 ]"},
        {{"/ERD=" + kSample, "/Pdf=" + kSample}, "ER diagram file and output PDF file have the same name."},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"/ERPDF"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramResult r = RunProgram(args);
        EXPECT_EQ(r.exitCode, 1) << c.message;
        EXPECT_EQ(r.out, c.message + "\n");
    }
}

namespace {

// Pixels of an image file as 0xRRGGBB, read by the libraries that wrote them (BMP by hand).
struct Image {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

Image ReadPng(const std::string& path)
{
    Image img;
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        img.width = cairo_image_surface_get_width(s);
        img.height = cairo_image_surface_get_height(s);
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x)
                img.pixels.push_back(reinterpret_cast<const uint32_t*>(data + y * stride)[x] & 0xFFFFFF);
    }
    cairo_surface_destroy(s);
    return img;
}

Image ReadBmp(const std::string& path)
{
    Image img;
    const std::string b = ReadBytes(path);
    auto u32 = [&](size_t o) {
        return static_cast<uint32_t>(static_cast<unsigned char>(b[o]) | static_cast<unsigned char>(b[o + 1]) << 8 |
                                     static_cast<unsigned char>(b[o + 2]) << 16 |
                                     static_cast<unsigned char>(b[o + 3]) << 24);
    };
    if (b.size() < 54 || b.substr(0, 2) != "BM" || u32(28) >> 16 != 0 || (u32(28) & 0xFFFF) != 24) return img;
    img.width = static_cast<int>(u32(18));
    img.height = static_cast<int>(u32(22));
    const size_t rowBytes = (static_cast<size_t>(img.width) * 3 + 3) & ~size_t{3};
    if (b.size() != u32(10) + rowBytes * img.height) return Image{};
    img.pixels.resize(static_cast<size_t>(img.width) * img.height);
    for (int y = 0; y < img.height; ++y) {
        const size_t row = u32(10) + rowBytes * (img.height - 1 - y);
        for (int x = 0; x < img.width; ++x) {
            const auto* p = reinterpret_cast<const unsigned char*>(b.data() + row + 3 * x);
            img.pixels[static_cast<size_t>(y) * img.width + x] = p[2] << 16 | p[1] << 8 | p[0];
        }
    }
    return img;
}

Image ReadJpeg(const std::string& path)
{
    Image img;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return img;
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    img.width = static_cast<int>(cinfo.output_width);
    img.height = static_cast<int>(cinfo.output_height);
    std::vector<unsigned char> row(static_cast<size_t>(img.width) * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&cinfo, rows, 1);
        for (int x = 0; x < img.width; ++x)
            img.pixels.push_back(row[3 * x] << 16 | row[3 * x + 1] << 8 | row[3 * x + 2]);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    fclose(f);
    return img;
}

Image ReadGif(const std::string& path)
{
    Image img;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif) return img;
    if (DGifSlurp(gif) == GIF_OK && gif->ImageCount == 1 && gif->SColorMap) {
        img.width = gif->SWidth;
        img.height = gif->SHeight;
        const GifByteType* raster = gif->SavedImages[0].RasterBits;
        for (int i = 0; i < img.width * img.height; ++i) {
            const GifColorType c = gif->SColorMap->Colors[raster[i]];
            img.pixels.push_back(c.Red << 16 | c.Green << 8 | c.Blue);
        }
    }
    DGifCloseFile(gif, &error);
    return img;
}

bool Near(uint32_t a, uint32_t b, int tolerance)
{
    for (int shift : {0, 8, 16})
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

// The sample with its first page A4 landscape in a colour of its own and its first entity filled in another.
std::string A4Diagram(const TempDir& dir)
{
    std::string text =
        Replaced(ReadBytes(kSample), "\"Main\",2,\"A3Landscape\",$FFFFFF", "\"Main\",2,\"A4Landscape\",$D0F0E0");
    text = Replaced(text, "BkColor=$FFFFFF", "BkColor=$CC6633");
    WriteBytes(dir.file("a4.er"), text);
    return dir.file("a4.er");
}

} // namespace

TEST(ERImageMode, EveryFormatWithPixelProbes)
{
    TempDir dir;
    const std::string er = A4Diagram(dir);
    const struct {
        const char* name;
        Image (*read)(const std::string&);
        int tolerance;
    } formats[] = {
        {"p.png", ReadPng, 0},    {"p.bmp", ReadBmp, 0},  {"p.jpg", ReadJpeg, 12},
        {"p.JPEG", ReadJpeg, 12}, {"p.gif", ReadGif, 20},
    };
    // The first entity lies at 10 mm, 69.5 pixels at scale 184; its box is two rows of 10.5 points (62 pixels) high.
    for (const auto& f : formats) {
        const ProgramResult r =
            RunProgram({"/ERIMAGE", "/ERD=" + er, "/OutFileName=" + dir.file(f.name), "/Width=2000"});
        ASSERT_EQ(r.exitCode, 0) << f.name << ": " << r.out;
        const Image img = f.read(dir.file(f.name));
        ASSERT_EQ(img.width, 2000) << f.name;
        ASSERT_EQ(img.height, 1393) << f.name;
        EXPECT_TRUE(Near(img.at(73, 110), 0x3366CC, f.tolerance)) << f.name << std::hex << " " << img.at(73, 110);
        EXPECT_TRUE(Near(img.at(110, 137), 0xC0C0C0, f.tolerance)) << f.name << std::hex << " " << img.at(110, 137);
        EXPECT_TRUE(Near(img.at(1900, 1300), 0xE0F0D0, f.tolerance)) << f.name << std::hex << " " << img.at(1900, 1300);
    }
    // Without the background the paper stays white; the default width is the page at 96 DPI.
    const ProgramResult r =
        RunProgram({"/ERIMAGE", "/ERD=" + er, "/OutFileName=" + dir.file("w.png"), "/BackColor=F", "/Shadow=No"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const Image img = ReadPng(dir.file("w.png"));
    EXPECT_EQ(img.width, 1085);
    EXPECT_EQ(img.height, 756);
    EXPECT_EQ(img.at(1000, 700), 0xFFFFFFu);
}

TEST(ERImageMode, PageWidthAndDPISwitches)
{
    TempDir dir;
    const std::string out = dir.file("p.png");
    const struct {
        std::vector<std::string> args;
        int width, height;
    } cases[] = {
        // The second page is A4 portrait (2000 × 2870): 756 pixels at 96 DPI.
        {{"/Page=詳細"}, 756, 1084},
        {{"/PageIdx=1"}, 756, 1084},
        // /DPI takes the page current when it is read.
        {{"/DPI=48", "/Page=詳細"}, 775, 1112},
        {{"/Page=詳細", "/DPI=48"}, 378, 542},
        {{"/Width=300", "/DPI=48"}, 775, 542},
        {{"/DPI=48", "/Width=300"}, 300, 210},
        // The integer reader's hexadecimal forms.
        {{"/Width=$12C"}, 300, 210},
        {{"/DPI=0x30", "/Page=詳細"}, 775, 1112},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"/ERIMAGE", "/ERD=" + kSample, "/OutFileName=" + out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramResult r = RunProgram(args);
        ASSERT_EQ(r.exitCode, 0) << r.out;
        const Image img = ReadPng(out);
        EXPECT_EQ(img.width, c.width) << c.args[0];
        EXPECT_EQ(img.height, c.height) << c.args[0];
    }
}

TEST(ERImageMode, Errors)
{
    TempDir dir;
    const std::string out = dir.file("p.png");
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"/OutFileName=" + out}, "No ER diagram file was specified. /ERD=FileName to specify."},
        {{"/ERD=" + kSample}, "/OutFileName parameter is required."},
        {{"/ERD=" + kSample, "/OutFileName=" + dir.file("p.tif")},
         "Unknown image format. Image file extension must be .bmp|.png|.jpg|.gif "},
        {{"/ERD=" + kSample, "/OutFileName=" + dir.file("p")},
         "Unknown image format. Image file extension must be .bmp|.png|.jpg|.gif "},
        // Under the English locale the program runs in here.
        {{"/ERD=" + kSample, "/OutFileName=" + out, "/Page=Nope"},
         "ER diagram page not found. [Nope] The pages of the file: Main, 詳細."},
        {{"/ERD=" + kSample, "/OutFileName=" + out, "/PageIdx=2"},
         "Invalid parameter value. /PageIdx=2: the file has 2 pages, so the index is 0 to 1."},
        {{"/ERD=" + kSample, "/OutFileName=" + out, "/Width=wide"},
         "Invalid parameter value. /Width=wide: the image width is 1 to 32767 pixels (0: the width at 96 dots per "
         "inch)."},
        {{"/ERD=" + kSample, "/OutFileName=" + out, "/Pdf=x"}, "Unknown parameter. - /Pdf=... (argument 4)"},
        // A bitmap this size would take gigabytes: refused before any exists.
        {{"/ERD=" + kSample, "/OutFileName=" + out, "/DPI=8600"},
         "Invalid parameter value. /DPI=8600: Cannot draw the page into an image of 138819 x 97173 pixels: each side "
         "must be 1 to 32767 pixels, at most "
         "100 megapixels in all, and wide enough for a scale of 1%."},
        // Widths and resolutions no image can have are switch errors, never the default width.
        {{"/ERD=" + kSample, "/OutFileName=" + out, "/Width=100000"},
         "Invalid parameter value. /Width=100000: the image width is 1 to 32767 pixels (0: the width at 96 dots per "
         "inch)."},
        {{"/ERD=" + kSample, "/OutFileName=" + out, "/Width=32768"},
         "Invalid parameter value. /Width=32768: the image width is 1 to 32767 pixels (0: the width at 96 dots per "
         "inch)."},
        // /Width=0 is the documented default (ModeSwitches.WidthZeroDrawsAtTheDefaultWidth).
        {{"/ERD=" + kSample, "/OutFileName=" + out, "/Width=-5"},
         "Invalid parameter value. /Width=-5: the image width is 1 to 32767 pixels (0: the width at 96 dots per "
         "inch)."},
        {{"/ERD=" + kSample, "/OutFileName=" + out, "/Width=$FFFFFFFF"},
         "Invalid parameter value. /Width=$FFFFFFFF: the image width is 1 to 32767 pixels (0: the width at 96 dots per "
         "inch)."},
        {{"/ERD=" + kSample, "/OutFileName=" + out, "/DPI=0"},
         "Invalid parameter value. /DPI=0: the resolution is 1 dot per inch or more."},
        {{"/ERD=" + kSample, "/OutFileName=" + out, "/DPI=-96"},
         "Invalid parameter value. /DPI=-96: the resolution is 1 dot per inch or more."},
        {{"/ERD=" + kSample, "/OutFileName=" + out, "/Width=9"},
         "Invalid parameter value. /Width=9: Cannot draw the page into an image of 9 x 6 pixels: each side must be 1 "
         "to 32767 pixels, at most "
         "100 megapixels in all, and wide enough for a scale of 1%."},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"/ERIMAGE"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramResult r = RunProgram(args);
        EXPECT_EQ(r.exitCode, 1) << c.message;
        EXPECT_EQ(r.out, c.message + "\n");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

namespace {

// The every-object fixture in dir with its picture (40 x 30 red pixels, named with a Windows separator, which the
// file escapes).
std::string ObjectsDiagram(const TempDir& dir)
{
    std::filesystem::create_directories(dir.file("pictures"));
    const std::string png = dir.file("pictures/red.png");
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 40, 30);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(s, png.c_str());
    cairo_surface_destroy(s);
    WriteBytes(dir.file("objects.er"), ReadBytes(kData + "/er/objects.er"));
    return dir.file("objects.er");
}

} // namespace

TEST(ERDrawObjects, CommentsShapesPicturesSubtypesAndLines)
{
    TempDir dir;
    const std::string er = ObjectsDiagram(dir);
    ProgramResult r = RunProgram({"/ERPDF", "/ERD=" + er});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string text = PageText(dir.file("objects.pdf"), 1);
    EXPECT_NE(text.find("first line\nsecond line"), std::string::npos) << text;
    EXPECT_NE(text.find("Shape text"), std::string::npos) << text;

    // At /Width=2000 the A4 page is drawn at scale 184: a tenth of a millimetre is 0.6954 pixels.
    r = RunProgram({"/ERIMAGE", "/ERD=" + er, "/OutFileName=" + dir.file("o.png"), "/Width=2000", "/Shadow=No"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const Image img = ReadPng(dir.file("o.png"));
    ASSERT_EQ(img.width, 2000);
    auto at = [&](double lx, double ly) {
        return img.at(static_cast<int>(lx * 0.6954), static_cast<int>(ly * 0.6954));
    };
    const struct {
        const char* what;
        double x, y;
        uint32_t rgb;
        int tolerance;
    } probes[] = {
        {"comment fill", 120, 270, 0xFFFF80, 0},
        {"shape fill", 620, 270, 0x0080FF, 0},
        {"picture", 1300, 200, 0xFF0000, 0},
        {"picture past its shape's stored height: 30 mm high by its ratio", 1300, 380, 0xFF0000, 0},
        {"below the picture", 1300, 420, 0xE0F0D0, 0},
        {"missing picture's cross", 1800, 200, 0xFF2800, 90},
        {"inside the subtype symbol", 175, 520, 0xFFFFFF, 0},
        {"line in its colour", 600, 800, 0xFF0000, 40},
        {"page", 1900, 1000, 0xE0F0D0, 0},
    };
    for (const auto& p : probes)
        EXPECT_TRUE(Near(at(p.x, p.y), p.rgb, p.tolerance)) << p.what << std::hex << " " << at(p.x, p.y);

    // The same probes on the PDF page, rasterised by poppler at 600 dpi so that thin lines cover whole pixels. The
    // page is the paper at 1:1: a tenth of a millimetre is 600 / 254 pixels. Each probe renders only its own pixel.
    // Lines are several pixels wide here, so colours hold to a few units: the cross must be $0028FF, not just red.
    auto pdfAt = [&](double lx, double ly) -> uint32_t {
        const std::string ppm = ShellOutput(fmt::format("pdftoppm -f 1 -l 1 -r 600 -x {} -y {} -W 1 -H 1 '{}'",
                                                        static_cast<int>(lx * 600 / 254),
                                                        static_cast<int>(ly * 600 / 254), dir.file("objects.pdf")));
        if (ppm.size() != 14 || ppm.rfind("P6\n1 1\n255\n", 0) != 0) return 0xDEAD;
        const auto* rgb = reinterpret_cast<const unsigned char*>(ppm.data() + ppm.size() - 3);
        return rgb[0] << 16 | rgb[1] << 8 | rgb[2];
    };
    for (const auto& p : probes)
        EXPECT_TRUE(Near(pdfAt(p.x, p.y), p.rgb, 4)) << "PDF " << p.what << std::hex << " " << pdfAt(p.x, p.y);
}

// A picture that is no regular file after its links, or is larger than 64 MiB, is a missing picture: a FIFO would
// keep the run waiting for ever and /dev/zero would grow it to gigabytes. The FIFO, the device node and the links
// are made in the test's own folder, and the run is bounded so that a hang fails instead of stalling.
TEST(ERDrawObjects, PicturesThatAreNoRegularFileAreDrawnMissing)
{
    TempDir dir;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 40, 30);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(s, dir.file("red.png").c_str());
    cairo_surface_destroy(s);
    // The same picture padded past the bound (a sparse file, no disk space taken).
    WriteBytes(dir.file("big.png"), ReadBytes(dir.file("red.png")));
    ASSERT_EQ(::truncate(dir.file("big.png").c_str(), 65LL << 20), 0);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    std::vector<std::string> names = {"red.png", "fifo", "big.png"};
    // The character device of /dev/zero, made here; left out where nodes cannot be made.
    const bool nodes = ::mknod(dir.file("zero").c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;
    if (nodes) {
        ASSERT_EQ(::symlink("zero", dir.file("zero-link").c_str()), 0);
        names.insert(names.end(), {"zero", "zero-link"});
    }
    std::string er = "[Manager]\nProjectName=p\nPageInfo=\"Main\",2,\"A4Landscape\",$D0F0E0\n";
    for (size_t i = 0; i < names.size(); ++i)
        er += fmt::format("[Shape]\nPage=Main\nLeft={}\nTop=100\nWidth=400\nHeight=200\nShapeType=Rectangle\n"
                          "BrushAlpha=0\nImageFileName={}\nZOrder={}\n",
                          100 + 500 * i, names[i], -1 - static_cast<int>(i));
    WriteBytes(dir.file("p.er"), er);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"/ERIMAGE", "/ERD=" + dir.file("p.er"), "/OutFileName=" + dir.file("p.png"),
                                   "/Width=2000"},
          std::vector<std::string>{"/ERPDF", "/ERD=" + dir.file("p.er")}}) {
        std::vector<std::string> bounded = {"-s", "KILL", "120", kdn2::test::ProgramPath()};
        bounded.insert(bounded.end(), args.begin(), args.end());
        const ProgramResult r = RunProgramAt("/usr/bin/timeout", bounded);
        EXPECT_EQ(r.exitCode, 0) << args[0] << " " << r.out;
        EXPECT_EQ(r.out, "") << args[0];
    }
    EXPECT_EQ(PageCount(dir.file("p.pdf")), 1);
    // At /Width=2000 the A4 page is drawn at scale 184: a tenth of a millimetre is 0.6954 pixels. The picture
    // covers its shape; a missing one leaves the page's colour beside the red cross across the shape.
    const Image img = ReadPng(dir.file("p.png"));
    ASSERT_EQ(img.width, 2000);
    auto at = [&](double lx, double ly) {
        return img.at(static_cast<int>(lx * 0.6954), static_cast<int>(ly * 0.6954));
    };
    for (size_t i = 0; i < names.size(); ++i) {
        const double left = 100 + 500 * static_cast<double>(i);
        const bool drawn = names[i] == "red.png";
        EXPECT_TRUE(Near(at(left + 200, 130), drawn ? 0xFF0000 : 0xE0F0D0, 0))
            << names[i] << std::hex << " " << at(left + 200, 130);
        EXPECT_TRUE(Near(at(left + 200, 200), drawn ? 0xFF0000 : 0xFF2800, drawn ? 0 : 90))
            << names[i] << std::hex << " " << at(left + 200, 200);
    }
    if (!nodes) GTEST_SKIP() << "device nodes cannot be made here: the /dev/zero pictures were left out";
}

namespace {

const std::string kUnderline = kData + "/er/underline.er";

// Bands of rows holding a run of at least nRun dark pixels: the underlines of a page whose only long strokes they
// are. Each band as its first row and its number of rows.
std::vector<std::pair<int, int>> UnderlineBands(const Image& img, int nRun)
{
    std::vector<std::pair<int, int>> bands;
    for (int y = 0; y < img.height; ++y) {
        int run = 0, longest = 0;
        for (int x = 0; x < img.width; ++x) {
            run = Near(img.at(x, y), 0x000000, 160) ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        if (longest < nRun) continue;
        if (!bands.empty() && bands.back().first + bands.back().second == y)
            ++bands.back().second;
        else
            bands.emplace_back(y, 1);
    }
    return bands;
}

} // namespace

// Mended: underlines in a PDF took pango's metrics in device units as points, a filled bar 3.4 points high and more
// than a point too low under every underlined line of 10-point text. The bars are read from the page's content
// stream, and the page as poppler draws it is held against the image the program draws.
TEST(ERDrawObjects, UnderlinesInThePdfAreThinAndWhereTheImageHasThem)
{
    TempDir dir;
    const std::string pdf = dir.file("u.pdf");
    ProgramResult r = RunProgram({"/ERPDF", "/ERD=" + kUnderline, "/Pdf=" + pdf, "/BackColor=False", "/Shadow=No"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.err, "");
    // Every filled rectangle of the page is an underline: the fixture has no background, fill or frame.
    WriteBytes(dir.file("bars.py"), "import re, sys, zlib\n"
                                    "pdf = open(sys.argv[1], 'rb').read()\n"
                                    "for s in re.findall(rb'stream\\r?\\n(.*?)endstream', pdf, re.S):\n"
                                    "    try:\n"
                                    "        s = zlib.decompress(s)\n"
                                    "    except zlib.error:\n"
                                    "        continue\n"
                                    "    for h in re.findall(rb'[-\\d.]+ [-\\d.]+ [-\\d.]+ ([-\\d.]+) re f', s):\n"
                                    "        print(h.decode())\n");
    std::istringstream heights(ShellOutput("python3 '" + dir.file("bars.py") + "' '" + pdf + "'"));
    int bars = 0;
    for (double h; heights >> h; ++bars) EXPECT_LE(std::abs(h), 1.0) << "a filled band " << h << " points high";
    EXPECT_EQ(bars, 3);

    // At 300 dpi a point is 4.2 pixels: both drawings have the three underlines, each within a point high and
    // within two pixels of where the other has it.
    ASSERT_EQ(std::system(("pdftoppm -r 300 -png -singlefile '" + pdf + "' '" + dir.file("p") + "'").c_str()), 0);
    const Image page = ReadPng(dir.file("p.png"));
    // The image at 300 dpi has the page's scale and origin; the paper runs past the diagram's page.
    r = RunProgram({"/ERIMAGE", "/ERD=" + kUnderline, "/OutFileName=" + dir.file("u.png"), "/DPI=300",
                    "/BackColor=False", "/Shadow=No"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const Image image = ReadPng(dir.file("u.png"));
    ASSERT_EQ(image.width, 3390);
    const auto imageBands = UnderlineBands(image, 200), pageBands = UnderlineBands(page, 200);
    ASSERT_EQ(imageBands.size(), 3u);
    ASSERT_EQ(pageBands.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_LE(pageBands[i].second, 4) << "PDF underline " << i << " rows";
        EXPECT_LE(imageBands[i].second, 4) << "image underline " << i << " rows";
        EXPECT_NEAR(pageBands[i].first, imageBands[i].first, 2) << "underline " << i;
    }
}

// Mended: the palette of a GIF kept 5 bits a channel, so even a page of few colours came out changed.
TEST(ERDrawObjects, GifOfAPageOfFewColoursIsItsPng)
{
    TempDir dir;
    for (const char* name : {"u.png", "u.gif"}) {
        const ProgramResult r = RunProgram({"/ERIMAGE", "/ERD=" + kUnderline, "/OutFileName=" + dir.file(name)});
        ASSERT_EQ(r.exitCode, 0) << r.out;
    }
    const Image png = ReadPng(dir.file("u.png")), gif = ReadGif(dir.file("u.gif"));
    const std::set<uint32_t> colours(png.pixels.begin(), png.pixels.end());
    ASSERT_LE(colours.size(), 256u) << "the page must have few colours for this test";
    ASSERT_GT(colours.size(), 32u) << "smoothed text gives many greys";
    ASSERT_EQ(gif.width, png.width);
    ASSERT_EQ(gif.height, png.height);
    EXPECT_TRUE(gif.pixels == png.pixels);
}

// A negative size in a comment is a font of no size: its text is not drawn, and no library complains on standard
// error about it.
TEST(ERDrawObjects, NegativeCommentFontSizeDrawsNoTextAndNoWarning)
{
    TempDir dir;
    WriteBytes(dir.file("n.er"), Replaced(ReadBytes(kUnderline),
                                          "FontSize=10\nFontUnderline=1\nFontColor=$000000\n"
                                          "LineColor",
                                          "FontSize=-9\nFontUnderline=1\nFontColor=$000000\nLineColor"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"/ERPDF", "/ERD=" + dir.file("n.er")},
          std::vector<std::string>{"/ERIMAGE", "/ERD=" + dir.file("n.er"), "/OutFileName=" + dir.file("n.png")}}) {
        const ProgramResult r = RunProgram(args);
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(r.err, "") << args[0];
    }
    const std::string text = PageText(dir.file("n.pdf"), 1);
    EXPECT_EQ(text.find("comment"), std::string::npos) << text;
    EXPECT_NE(text.find("Underlined shape text"), std::string::npos) << text;
}

// A font size beyond what the drawing library takes is refused by every drawing mode, as NaN is, naming the size:
// read from the file above Pango's limit in points, or drawn above FreeType's in pixels (at the default resolution,
// or a size made larger by a higher one). Before, the run ended with 0, Pango's complaints on standard error and a blank drawing.
TEST(ERDrawObjects, FontSizesBeyondTheDrawingLibraryAreRefused)
{
    const std::string underline = ReadBytes(kUnderline);
    const size_t comment = underline.find("FontSize=10", underline.find("[Comment]"));
    const size_t shape = underline.find("FontSize=10", underline.find("[Shape]"));
    const size_t manager = underline.find("FontSize=10");
    const struct {
        const char* what;
        size_t at;
        const char* size;
        std::vector<std::string> more; // switches of the image run
        const char* message;
    } cases[] = {
        {"comment 1e10", comment, "1e10", {}, "FontSize '1e10' is beyond what the drawing library takes"},
        {"shape 1e308", shape, "1e308", {}, "FontSize '1e308' is beyond what the drawing library takes"},
        {"document -1e10", manager, "-1e10", {}, "FontSize '-1e10' is beyond what the drawing library takes"},
        {"comment NaN", comment, "nan", {}, "'nan' is not a valid floating point value."},
        {"comment drawn at 600 dpi",
         comment,
         "2000000",
         {"/DPI=600"},
         "pixels as drawn, is beyond what the drawing library takes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string text = underline;
        text.replace(c.at, std::string("FontSize=10").size(), std::string("FontSize=") + c.size);
        WriteBytes(dir.file("f.er"), text);
        std::vector<std::string> image = {"/ERIMAGE", "/ERD=" + dir.file("f.er"), "/OutFileName=" + dir.file("f.png")};
        image.insert(image.end(), c.more.begin(), c.more.end());
        for (const std::vector<std::string>& args :
             {image, std::vector<std::string>{"/ERPDF", "/ERD=" + dir.file("f.er")}}) {
            if (!c.more.empty() && args[0] == "/ERPDF") continue;
            const ProgramResult r = RunProgram(args);
            EXPECT_EQ(r.exitCode, 1) << args[0] << ": " << r.out;
            EXPECT_NE(r.out.find(c.message), std::string::npos) << args[0] << ": " << r.out;
            EXPECT_EQ(r.err.find("Pango"), std::string::npos) << args[0] << ": " << r.err;
        }
        EXPECT_FALSE(std::filesystem::exists(dir.file("f.png")));
        EXPECT_FALSE(std::filesystem::exists(dir.file("f.pdf")));
    }
    // A large size within both limits is drawn, without a word on standard error.
    TempDir dir;
    std::string text = underline;
    text.replace(comment, std::string("FontSize=10").size(), "FontSize=50000");
    WriteBytes(dir.file("f.er"), text);
    const ProgramResult r = RunProgram({"/ERIMAGE", "/ERD=" + dir.file("f.er"), "/OutFileName=" + dir.file("f.png")});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.err, "");
}

namespace {

// The drawing copy the program forked, once it runs; 0 when none came within the time.
pid_t DrawingCopyOf(pid_t program)
{
    for (int tries = 0; tries < 3000; ++tries) {
        const std::string children =
            ReadBytes("/proc/" + std::to_string(program) + "/task/" + std::to_string(program) + "/children");
        if (const int pid = std::atoi(children.c_str()); pid > 0) return pid;
        ::usleep(2000);
    }
    return 0;
}

} // namespace

// A drawing library that ends its process (a trap, an abort, a segmentation fault, as they do when memory runs out)
// ends only the copy the drawing runs in: the run says so, exits with 1 and leaves nothing in the output folder.
TEST(ERDrawLimits, ADrawingEndedByItsLibrariesIsToldAndLeavesNothing)
{
    // A large image, for the drawing to run long enough to be caught.
    for (const int signal : {SIGSEGV, SIGTRAP, SIGABRT}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir dir;
        std::filesystem::create_directories(dir.file("out"));
        WriteBytes(dir.file("out/keep.txt"), "kept");
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        // Sent on purpose: the sanitizers let the signal end the copy, as it ends a build without them.
        const pid_t pid =
            StartProgram({"/ERIMAGE", "/ERD=" + kSample, "/OutFileName=" + dir.file("out/big.png"), "/Width=10000"},
                         out[1], RLIM_INFINITY, -1, {}, CrashSignalSentOnPurpose());
        ::close(out[1]);
        const pid_t copy = DrawingCopyOf(pid);
        ASSERT_GT(copy, 0);
        ::kill(copy, signal);
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::string said;
        char buffer[512];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
        ::close(out[0]);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(said, fmt::format("The ER diagram could not be drawn: the drawing libraries ended the drawing "
                                    "with signal {} ({}).\n",
                                    signal, strsignal(signal)));
        EXPECT_EQ(NamesIn(dir.file("out")), std::vector<std::string>{"keep.txt"});
    }
}

// Under a memory limit (ulimit -v) the drawing modes end with a message and exit code 1, or draw; never a crash,
// never a temporary file left beside the output. The sanitizers reserve more address space than any such limit
// leaves, so a sanitized test program runs the program built without them, which ./test.sh builds beside it and
// names in KDN2_PLAIN_PROGRAM.
TEST(ERDrawLimits, AMemoryLimitEndsTheDrawingWithAMessage)
{
#ifdef KDN2_LEAK_CHECKED
    const std::string program = Env("KDN2_PLAIN_PROGRAM");
    if (program.empty()) {
        if (Env("CI") == "true") FAIL() << "KDN2_PLAIN_PROGRAM names no program built without the sanitizers";
        GTEST_SKIP() << "a sanitized build ends the process itself when memory runs out (set KDN2_PLAIN_PROGRAM)";
    }
#else
    const std::string program = kdn2::test::ProgramPath();
#endif
    int ended = 0;
    for (const char* limit : {"100000", "150000", "200000"}) {
        for (const char* mode : {"/ERPDF", "/ERIMAGE"}) {
            SCOPED_TRACE(std::string(mode) + " under ulimit -v " + limit);
            TempDir dir;
            std::filesystem::create_directories(dir.file("out"));
            const std::string target = dir.file(std::string("out/s.") + (mode[3] == 'P' ? "pdf" : "png"));
            const std::string output = (mode[3] == 'P' ? "/Pdf=" : "/OutFileName=") + target;
            const ProgramResult r =
                RunProgramAt("/bin/sh", {"-c", std::string("ulimit -v ") + limit + "; exec \"$0\" \"$@\"", program,
                                         mode, "/ERD=" + kSample, output});
            ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.exitCode << " " << r.out << r.err;
            if (r.exitCode == 1) {
                ++ended;
                // The library may say its own words on standard error; the run's message is on standard output.
                EXPECT_FALSE(r.out.empty());
                EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
                EXPECT_TRUE(NamesIn(dir.file("out")).empty());
            } else {
                EXPECT_EQ(NamesIn(dir.file("out")), std::vector<std::string>{target.substr(target.rfind('/') + 1)});
            }
        }
    }
    // The smallest limit must leave too little to draw, or the case shows nothing.
    EXPECT_GT(ended, 0);
}
