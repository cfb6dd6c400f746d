// Shapes on the recording canvas (figures, pen and brush, text alignment, pictures and the missing-picture cross),
// the picture decoders behind the document's picture cache, and a picture embedded once in a PDF.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <tuple>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "er/uER.h"
#include "er/uERShapes.h"
#include "er_render/uERRender.h"
#include "er_render/uGDIPlusHelper.h"
#include "platform/uCairoCanvas.h"
#include "platform/uImageDecoders.h"
#include "platform/uImageEncoders.h"
#include "support/ProgramRunner.h"
#include "support/RecordingCanvas.h"

using namespace kdn2;
using namespace kdn2::test;

namespace {

// 254 DPI at Scale 100: a logical tenth of a millimetre is one pixel.
struct ShapeDoc {
    TERDocument doc;
    RecordingCanvas canvas{254};
    TERRenderer renderer{doc};
    ShapeDoc()
    {
        doc.SetDPI(254);
        renderer.SetCanvas(&canvas);
        canvas.Log.clear();
    }
    // A shape at (10, 20), 300 x 100.
    TERShape* Add(TERShapeType type)
    {
        auto* s = doc.AddObj(std::make_unique<TERShape>(&doc));
        s->SetPage("Main");
        s->LPosition() = TERPosition{};
        s->LPosition().Left = 10;
        s->LPosition().Top = 20;
        s->LPosition().Width = 300;
        s->LPosition().Height = 100;
        s->ShapeType = type;
        return s;
    }
    void Run(bool bIsFocus = false, bool bColor = true)
    {
        renderer.Fit();
        canvas.Log.clear();
        renderer.Draw(bIsFocus, bColor, false);
    }
    std::vector<std::string> Kinds() const
    {
        std::vector<std::string> kinds;
        for (const auto& line : canvas.Log) kinds.push_back(line.substr(0, line.find(' ')));
        return kinds;
    }
};

// w x h pixels of one colour (0x00RRGGBB), or of noise.
std::vector<uint32_t> Pixels(int w, int h, uint32_t color, bool bNoise = false)
{
    std::vector<uint32_t> px(static_cast<size_t>(w) * h, color);
    if (bNoise) {
        std::mt19937 rng(7);
        for (auto& p : px) p = rng() & 0xFFFFFF;
    }
    return px;
}

TRgbPixels Rgb(const std::vector<uint32_t>& px, int w, int h)
{
    return TRgbPixels{w, h, w * 4, reinterpret_cast<const unsigned char*>(px.data())};
}

// Bytes of a PNG whose header claims w x h pixels, with no pixel data behind it.
std::string PngHeaderOnly(uint32_t w, uint32_t h)
{
    auto be = [](uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    auto crc = [](const std::string& data) {
        uint32_t c = 0xFFFFFFFF;
        for (unsigned char b : data) {
            c ^= b;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        }
        return ~c;
    };
    const std::string ihdr = "IHDR" + be(w) + be(h) + std::string("\x08\x02\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + be(13) + ihdr + be(crc(ihdr));
}

} // namespace

TEST(ShapeDraw, FiguresByType)
{
    using K = std::vector<std::string>;
    const K window = {"fillpath", "path", "line", "line", "line", "line", "line",
                      "line",     "line", "line", "line", "rect", "line", "line"};
    const struct {
        int type;
        K kinds;
    } cases[] = {
        {stRectangle, {"fill", "rect"}},
        {stRoundRect, {"fillpath", "path"}},
        {stEllipse, {"fillellipse", "ellipse"}},
        {stRound, {"fillellipse", "ellipse"}},
        {stCross, {"fill", "line", "line"}},
        {stStickMan, {"fillellipse", "ellipse", "line", "line", "line", "line"}},
        {stAllowUpper, {"fillpolygon", "polygon"}},
        {stAllowLower, {"fillpolygon", "polygon"}},
        {stAllowLeft, {"fillpolygon", "polygon"}},
        {stAllowRight, {"fillpolygon", "polygon"}},
        {stDatabase, {"fillpath", "path"}},
        {stMail, {"fill", "rect", "line", "line", "line", "line"}},
        {stWindow, window},
        {99, {}},
    };
    for (const auto& c : cases) {
        ShapeDoc d;
        d.Add(static_cast<TERShapeType>(c.type));
        d.Run();
        EXPECT_EQ(d.Kinds(), c.kinds) << c.type;
    }
}

TEST(ShapeDraw, Geometry)
{
    {
        // A circle in the box's top-left corner, its diameter the smaller side.
        ShapeDoc d;
        d.Add(stRound);
        d.Run();
        EXPECT_EQ(d.canvas.Calls("ellipse")[0], "ellipse 10.00 20.00 100.00 100.00 FF000000 w1.32");
    }
    {
        // The cross fills the whole box but outlines only its diagonals.
        ShapeDoc d;
        d.Add(stCross);
        d.Run();
        EXPECT_EQ(d.canvas.Log, (std::vector<std::string>{"fill 10.00 20.00 300.00 100.00 FFFFFFFF",
                                                          "line 10.00 20.00 310.00 120.00 FF000000 w1.32",
                                                          "line 310.00 20.00 10.00 120.00 FF000000 w1.32"}));
    }
    {
        // The rounded corner is a quarter of an ellipse RoundRectR wide.
        ShapeDoc d;
        d.Add(stRoundRect)->RoundRectR = 40;
        d.Run();
        EXPECT_NE(d.canvas.Calls("path")[0].find("A(10.00,20.00,40.00,40.00,180.00,90.00)"), std::string::npos);
    }
    {
        ShapeDoc d;
        d.Add(stAllowUpper);
        d.Run();
        EXPECT_EQ(d.canvas.Calls("polygon")[0], "polygon 7 FF000000 w1.32 (160.00,20.00) (310.00,53.33) "
                                                "(210.00,53.33) (210.00,120.00) (110.00,120.00) (110.00,53.33) "
                                                "(10.00,53.33)");
    }
}

namespace {

struct Piece {
    double x1, y1, x2, y2;
};

// The straight pieces a stroke of a logged path draws: its lines, and the joins a figure makes from the end of one
// segment to the start of the next ("Z" closes a figure back to its start, "M" ends it open).
std::vector<Piece> StrokedPieces(const std::string& logLine)
{
    std::vector<Piece> pieces;
    bool open = false;
    double cx = 0, cy = 0, sx = 0, sy = 0; // current point, figure start
    auto moveOrJoin = [&](double x, double y) {
        if (open)
            pieces.push_back({cx, cy, x, y});
        else
            sx = x, sy = y;
        open = true;
    };
    for (size_t i = 0; i < logLine.size(); ++i) {
        const char kind = logLine[i];
        if ((kind == 'Z' || kind == 'M') && logLine[i - 1] == ' ') {
            if (kind == 'Z' && open) pieces.push_back({cx, cy, sx, sy});
            open = false;
            cx = sx, cy = sy;
            continue;
        }
        if ((kind != 'L' && kind != 'A') || logLine[i + 1] != '(') continue;
        double v[6] = {};
        std::sscanf(logLine.c_str() + i + 2, "%lf,%lf,%lf,%lf,%lf,%lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
        if (kind == 'L') {
            moveOrJoin(v[0], v[1]);
            pieces.push_back({v[0], v[1], v[2], v[3]});
            cx = v[2], cy = v[3];
        } else {
            // Degrees clockwise on the page from the positive x axis, on the ellipse in the box (x, y, w, h).
            auto at = [&](double degrees, double& x, double& y) {
                const double t = degrees * 3.14159265358979 / 180;
                x = v[0] + v[2] / 2 * (1 + std::cos(t));
                y = v[1] + v[3] / 2 * (1 + std::sin(t));
            };
            double x, y;
            at(v[4], x, y);
            moveOrJoin(x, y);
            at(v[4] + v[5], cx, cy);
        }
    }
    return pieces;
}

} // namespace

// Mended: the top rim was joined to the outline's last point, a diagonal from the bottom-left corner to the top-right
// one across every database shape.
TEST(ShapeDraw, DatabaseOutlineHasNoDiagonal)
{
    ShapeDoc d;
    d.Add(stDatabase);
    d.Run();
    const auto outlines = d.canvas.Calls("path ");
    ASSERT_EQ(outlines.size(), 1u);
    // The box is (10, 20, 300, 100): the outline's straight parts are its two sides; every other part is an arc.
    const auto pieces = StrokedPieces(outlines[0]);
    EXPECT_FALSE(pieces.empty());
    for (const Piece& p : pieces) {
        const bool point = std::abs(p.x2 - p.x1) < 0.01 && std::abs(p.y2 - p.y1) < 0.01;
        const bool side = std::abs(p.x2 - p.x1) < 0.01 && (std::abs(p.x1 - 10) < 0.01 || std::abs(p.x1 - 310) < 0.01);
        EXPECT_TRUE(point || side) << p.x1 << "," << p.y1 << " - " << p.x2 << "," << p.y2 << "\n" << outlines[0];
    }

    // Drawn on a bitmap, the fill shows along the line between those corners.
    TERDocument doc;
    doc.SetDPI(96);
    TCairoBitmap bitmap(330, 140);
    TERRenderer renderer(doc);
    renderer.SetCanvas(&bitmap.Canvas());
    auto* s = doc.AddObj(std::make_unique<TERShape>(&doc));
    s->SetPage("Main");
    s->ShapeType = stDatabase;
    s->BrushColor = 0x00FF80; // blue-green
    s->LPosition() = TERPosition{};
    s->LPosition().Left = 26;
    s->LPosition().Top = 26;
    s->LPosition().Width = 794;  // 10 to 310 pixels across
    s->LPosition().Height = 265; // 10 to 110 down
    renderer.Fit();
    renderer.Draw(false, true, false);
    for (double t : {0.3, 0.5, 0.7})
        for (int dy = -3; dy <= 3; ++dy)
            EXPECT_EQ(bitmap.Pixel(static_cast<int>(10 + 300 * t), static_cast<int>(100 - 80 * t) + dy), 0x80FF00u)
                << t << " " << dy;
}

TEST(ShapeDraw, PenAndBrushRules)
{
    const struct {
        TERLineType type;
        int width, alpha;
        std::vector<std::string> calls;
    } cases[] = {
        {ltSolid, 2, 255, {"fill 10.00 20.00 300.00 100.00 FFFFFFFF", "rect 10.00 20.00 300.00 100.00 FF0000FF w2.65"}},
        {ltDash,
         1,
         0x180,
         {"fill 10.00 20.00 300.00 100.00 80FFFFFF", "rect 10.00 20.00 300.00 100.00 FF0000FF w1.32 dash 2.00 2.00"}},
        {ltNone, 1, 255, {"fill 10.00 20.00 300.00 100.00 FFFFFFFF"}},
        {ltSolid, 0, 255, {"fill 10.00 20.00 300.00 100.00 FFFFFFFF"}},
        {ltSolid, 1, 0, {"rect 10.00 20.00 300.00 100.00 FF0000FF w1.32"}},
    };
    for (const auto& c : cases) {
        ShapeDoc d;
        TERShape* s = d.Add(stRectangle);
        s->LineType = c.type;
        s->LineWidth = c.width;
        s->BrushAlpha = c.alpha;
        s->LineColor = 0xFF0000;
        d.Run();
        EXPECT_EQ(d.canvas.Log, c.calls) << c.type << " " << c.width << " " << c.alpha;
    }
    // Monochrome greys the outline and the fill.
    ShapeDoc d;
    TERShape* s = d.Add(stRectangle);
    s->LineColor = 0xFF0000;
    s->BrushColor = 0x00FF00;
    d.Run(false, false);
    EXPECT_EQ(d.canvas.Log[0],
              fmt::format("fill 10.00 20.00 300.00 100.00 {:08X}", ConvColorToARGB(GrayColor(0x00FF00), 255)));
}

TEST(ShapeDraw, TextInTheInsetBoxByAlignment)
{
    const char* letters[] = {"nn", "cn", "fn", "nc", "cc", "fc", "nf", "cf", "ff"};
    for (int align = taLeftTop; align <= taRightBottom; ++align) {
        ShapeDoc d;
        TERShape* s = d.Add(stRectangle);
        s->Text = "図形 text";
        s->TextAlign = static_cast<TERTextAlign>(align);
        s->FontBold = true;
        d.Run();
        const std::string at = align == taLeftTop ? "" : std::string(" @") + letters[align];
        EXPECT_EQ(d.canvas.Calls("textrect"),
                  std::vector<std::string>{"textrect 20.00 30.00 280.00 80.00 FF000000 Tahoma/8.28" + at +
                                           " 図形 text"})
            << align;
    }
}

namespace {

// A document in dir whose shapes name pictures beside it.
struct PictureDoc : ShapeDoc {
    TempDir dir;
    PictureDoc() { doc.FileName = dir.file("m.er"); }
    void Write(const std::string& name, const std::string& bytes) { WriteBytes(dir.file(name), bytes); }
};

} // namespace

TEST(ShapePicture, AspectRatioAndWriteBack)
{
    PictureDoc d;
    const auto px = Pixels(400, 200, 0x123456);
    d.Write("logo.png", EncodePNG(Rgb(px, 400, 200)));
    TERShape* s = d.Add(stRectangle);
    s->LPosition().Width = 100;
    s->ImageFileName = "logo.png";
    s->BrushAlpha = 0;
    d.renderer.Fit();
    d.renderer.DrawObject(*s, true, true, false);
    EXPECT_FLOAT_EQ(s->PPosition().Height, 50);
    EXPECT_EQ(s->LPosition().Height, static_cast<float>(d.doc.P2L(50)));
    ASSERT_FALSE(d.canvas.Log.empty());
    EXPECT_EQ(d.canvas.Log[0], "image 400x200 10.00 20.00 100.00 50.00");
    // No cross; the file name under the shape when it is selected.
    EXPECT_TRUE(d.canvas.Calls("path").empty());
    ASSERT_EQ(d.canvas.Calls("text ").size(), 1u);
    EXPECT_NE(d.canvas.Calls("text ")[0].find("FF000000 Tahoma/8.28 logo.png"), std::string::npos);
}

TEST(ShapePicture, MissingPictureDrawsTheFramedCross)
{
    const char* names[] = {"none.png",
                           "bad.png",
                           "huge.png",
                           "C:\\pics\\logo.png",
                           "\\\\server\\share\\logo.png",
                           "//server/share/logo.png"};
    for (const char* name : names) {
        PictureDoc d;
        d.Write("bad.png", EncodePNG(Rgb(Pixels(4, 4, 0), 4, 4)).substr(0, 40));
        d.Write("huge.png", PngHeaderOnly(100000, 100000));
        TERShape* s = d.Add(stRectangle);
        s->ImageFileName = name;
        s->LineColor = 0xFF0000;
        d.Run(false, false);
        EXPECT_EQ(s->LPosition().Height, 100) << name << ": the stored size kept";
        EXPECT_TRUE(d.canvas.Calls("image").empty()) << name;
        // The cross keeps its colour in monochrome; the outline does not.
        EXPECT_EQ(d.canvas.Calls("line"), (std::vector<std::string>{"line 25.00 25.00 295.00 115.00 FFFF2800 w2.65",
                                                                    "line 295.00 25.00 25.00 115.00 FFFF2800 w2.65"}))
            << name;
        ASSERT_EQ(d.canvas.Calls("path").size(), 1u) << name;
        EXPECT_NE(d.canvas.Calls("path")[0].find("A(10.00,20.00,15.00,15.00,180.00,90.00)"), std::string::npos);
        EXPECT_EQ(d.canvas.Calls("rect")[0], fmt::format("rect 10.00 20.00 300.00 100.00 {:08X} w1.32",
                                                         ConvColorToARGB(GrayColor(0xFF0000), 255)));
    }
}

// Only a regular file, after its links, of at most 64 MiB is read as a picture: a device such as /dev/zero or
// /dev/urandom would be read without end, a FIFO would wait for a writer for ever. Each of those is a missing
// picture. The nodes are made inside the test's own folder.
TEST(ShapePicture, OnlyARegularFileWithinTheBoundIsRead)
{
    enum Kind { kFifo, kZeroNode, kSparse, kFile };
    const struct {
        const char* name;
        Kind kind;
        off_t size;      // kSparse: the picture's file cut or padded to this size
        const char* via; // when set, name is a link to this file, made as kind says
        bool drawn;
    } cases[] = {
        {"fifo", kFifo, 0, nullptr, false},
        {"zero", kZeroNode, 0, nullptr, false},
        {"zero-link", kZeroNode, 0, "zero", false},
        {"fifo-link", kFifo, 0, "fifo", false},
        {"over.png", kSparse, (65LL << 20), nullptr, false},
        {"over-link.png", kSparse, (65LL << 20), "over.png", false},
        {"bound.png", kSparse, kMaxPictureFileBytes, nullptr, true},
        {"link.png", kFile, 0, "small.png", true},
    };
    const std::string png = EncodePNG(Rgb(Pixels(4, 4, 0x00FF00), 4, 4));
    bool nodesMade = true;
    for (const auto& c : cases) {
        PictureDoc d;
        const std::string target = d.dir.file(c.via ? c.via : c.name);
        switch (c.kind) {
        case kFifo: ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0) << c.name; break;
        case kZeroNode:
            // The character device of /dev/zero, made here; where nodes cannot be made the case is left out.
            if (::mknod(target.c_str(), S_IFCHR | 0600, makedev(1, 5)) != 0) {
                nodesMade = false;
                continue;
            }
            break;
        case kSparse:
            d.Write(c.via ? c.via : c.name, png);
            ASSERT_EQ(::truncate(target.c_str(), c.size), 0) << c.name;
            break;
        case kFile: d.Write(c.via, png); break;
        }
        if (c.via) ASSERT_EQ(::symlink(c.via, d.dir.file(c.name).c_str()), 0) << c.name;
        TERShape* s = d.Add(stRectangle);
        s->ImageFileName = c.name;
        d.Run();
        EXPECT_EQ(d.canvas.Calls("image").size(), c.drawn ? 1u : 0u) << c.name;
        EXPECT_EQ(d.canvas.Calls("line").size(), c.drawn ? 0u : 2u) << c.name << ": the missing picture's cross";
    }
    if (!nodesMade) GTEST_SKIP() << "device nodes cannot be made here: the /dev/zero cases were left out";
}

TEST(ShapePicture, NamesShareOneLoadAndWindowsSeparatorsAreRead)
{
    PictureDoc d;
    std::vector<std::string> loaded;
    TERImageCache::SetLoader([&](const std::string& path) -> std::unique_ptr<TERImage> {
        loaded.push_back(path);
        return nullptr;
    });
    struct Restore {
        ~Restore() { InstallPictureLoader(); }
    } restore;
    for (const char* name : {"logo.png", "C:\\logo.png", "\\\\host\\logo.png"})
        d.Add(stRectangle)->ImageFileName = name;
    d.Run();
    // A missing picture is looked for again; a drive or network path never.
    for (const auto& path : loaded) EXPECT_EQ(path, d.dir.file("logo.png"));
    EXPECT_FALSE(loaded.empty());

    InstallPictureLoader();
    PictureDoc e;
    e.Write("logo.png", EncodePNG(Rgb(Pixels(40, 20, 0xFF0000), 40, 20)));
    std::filesystem::create_directories(e.dir.file("sub"));
    e.Write("sub/pic.bmp", EncodeBMP(Rgb(Pixels(8, 8, 0x00FF00), 8, 8)));
    for (const char* name : {"logo.png", "LOGO.PNG", "sub\\pic.bmp"}) e.Add(stRectangle)->ImageFileName = name;
    e.Run();
    const auto images = e.canvas.Calls("image");
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[0].substr(0, 11), "image 8x8 1");
    EXPECT_EQ(images[1].substr(0, 13), "image 40x20 1");
    EXPECT_EQ(images[2].substr(0, 13), "image 40x20 1");
}

// A picture that cannot be read is a missing picture, but an image library that cannot be loaded is no missing
// picture: the page would come out without any of its pictures and the run would report success.
TEST(ShapePicture, ImageLibraryThatCannotBeLoadedStopsTheDrawing)
{
    PictureDoc d;
    d.Write("logo.png", EncodePNG(Rgb(Pixels(4, 4, 0), 4, 4)));
    TERImageCache::SetLoader([](const std::string&) -> std::unique_ptr<TERImage> {
        throw std::runtime_error("Cannot load the library libpng16.so.16: not found.");
    });
    struct Restore {
        ~Restore() { InstallPictureLoader(); }
    } restore;
    d.Add(stRectangle)->ImageFileName = "logo.png";
    try {
        d.Run();
        ADD_FAILURE() << "the page was drawn without its picture";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot load the library libpng16.so.16: not found.");
    }
}

TEST(PictureDecoders, EveryKindAndTheirLimits)
{
    const int w = 6, h = 3;
    const auto px = Pixels(w, h, 0xFF8000);
    const struct {
        const char* kind;
        std::string bytes;
        int tolerance;
    } cases[] = {
        {"png", EncodePNG(Rgb(px, w, h)), 0},
        {"jpeg", EncodeJPEG(Rgb(px, w, h), 95), 8},
        {"gif", EncodeGIF(Rgb(px, w, h)), 8}, // reduced to a palette
        {"bmp", EncodeBMP(Rgb(px, w, h)), 0},
    };
    for (const auto& c : cases) {
        const auto image = DecodeImage(c.bytes);
        ASSERT_TRUE(image) << c.kind;
        EXPECT_EQ(image->Width, w) << c.kind;
        EXPECT_EQ(image->Height, h) << c.kind;
        for (TARGB p : image->Pixels) {
            EXPECT_EQ(p >> 24, 0xFFu) << c.kind;
            EXPECT_NEAR(static_cast<int>((p >> 16) & 0xFF), 0xFF, c.tolerance) << c.kind;
            EXPECT_NEAR(static_cast<int>((p >> 8) & 0xFF), 0x80, c.tolerance) << c.kind;
            EXPECT_NEAR(static_cast<int>(p & 0xFF), 0, c.tolerance) << c.kind;
        }
        // Cut short anywhere after the signature: missing, never a crash.
        for (size_t cut : {size_t{10}, c.bytes.size() / 2, c.bytes.size() * 3 / 4})
            EXPECT_FALSE(DecodeImage(c.bytes.substr(0, cut))) << c.kind << " cut at " << cut;
    }
    // A BMP whose rows run bottom-up: the first row in the file is the last on screen.
    std::vector<uint32_t> two = {0x0000FF, 0xFF0000};
    const auto bmp = DecodeImage(EncodeBMP(Rgb(two, 1, 2)));
    ASSERT_TRUE(bmp);
    EXPECT_EQ(bmp->Pixels, (std::vector<TARGB>{0xFF0000FF, 0xFFFF0000}));

    // Over the limits: the header alone decides, nothing is allocated for the pixels.
    EXPECT_FALSE(DecodeImage(PngHeaderOnly(100000, 100000)));
    EXPECT_FALSE(DecodeImage(PngHeaderOnly(32768, 1)));
    EXPECT_FALSE(DecodeImage(PngHeaderOnly(7072, 7072))); // 50.01 megapixels
    std::string bmpHuge = EncodeBMP(Rgb(two, 1, 2));
    const int32_t side = 40000;
    std::memcpy(&bmpHuge[18], &side, 4);
    EXPECT_FALSE(DecodeImage(bmpHuge));
    EXPECT_FALSE(DecodeImage("not a picture"));
    EXPECT_FALSE(LoadImageFile("/nonexistent/kdn2/picture.png"));
}

// Mended: the GIF palette kept 5 bits a channel, so white came out 248,248,248 and a light-blue fill grey-pink. A
// page of at most 256 colours keeps every one; a page of more keeps its paper white and its plain fills.
TEST(ImageEncoders, GifPaletteKeepsThePagesColours)
{
    const uint32_t white = 0xFFFFFF, lightBlue = 0xDFEFFF, ink = 0x336699;
    const int w = 200, h = 100;
    // 256 colours, each one level apart from the next in some channel: the old reduction merged them.
    std::vector<uint32_t> few = Pixels(w, h, white);
    for (int i = 0; i < 255; ++i) few[static_cast<size_t>(i) * 7 % few.size()] = 0xF80000 + (i << 8) + (i & 7);
    // The paper, two fills, an edge blending one fill into the ink (as smoothing leaves it) and a picture's noise.
    std::vector<uint32_t> many = Pixels(w, h, white);
    std::mt19937 rng(5);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t& p = many[static_cast<size_t>(y) * w + x];
            if (x < 40 && y < 40) p = lightBlue;
            if (x >= 40 && x < 80 && y < 40) p = ink;
            if (y == 50) {
                auto mix = [&](int shift) {
                    const int a = (lightBlue >> shift) & 0xFF, b = (ink >> shift) & 0xFF;
                    return static_cast<uint32_t>(a + (b - a) * x / (w - 1)) << shift;
                };
                p = mix(16) | mix(8) | mix(0);
            }
            if (y >= 60 && y < 70) p = rng() & 0xFFFFFF;
        }
    for (const auto& [what, px, exact] : {std::tuple{"256 colours", &few, true}, {"more colours", &many, false}}) {
        const auto image = DecodeImage(EncodeGIF(Rgb(*px, w, h)));
        ASSERT_TRUE(image) << what;
        int worstEdge = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t want = (*px)[static_cast<size_t>(y) * w + x];
                const uint32_t got = image->Pixels[static_cast<size_t>(y) * w + x] & 0xFFFFFF;
                int diff = 0;
                for (int shift : {0, 8, 16})
                    diff = std::max(diff, std::abs(static_cast<int>((want >> shift) & 0xFF) -
                                                   static_cast<int>((got >> shift) & 0xFF)));
                if (exact || want == white || want == lightBlue || want == ink) {
                    ASSERT_EQ(got, want) << what << " at " << x << "," << y;
                }
                if (y == 50) worstEdge = std::max(worstEdge, diff);
            }
        // The edge's colours share the palette with the noise: near, not exact.
        EXPECT_LE(worstEdge, 32) << what;
    }
}

TEST(PictureDecoders, PdfEmbedsACachedPictureOnce)
{
    const int w = 800, h = 600; // about 1.4 MB of noise, which does not compress
    TDrawImage image;
    image.Width = w;
    image.Height = h;
    for (uint32_t p : Pixels(w, h, 0, true)) image.Pixels.push_back(0xFF000000u | p);
    image.UniqueId = "kdn2-test-picture";
    auto pdfSize = [&](int pages) {
        size_t size = 0;
        TCairoPdfDevice device([&](const unsigned char*, size_t n) { size += n; }, 72);
        device.SetPaper(210, 297);
        device.BeginDoc("t");
        for (int i = 0; i < pages; ++i) {
            if (i > 0) device.NewPage();
            device.Canvas().DrawImage(image, TDrawRectF{10, 10, 400, 300});
        }
        device.EndDoc();
        return size;
    };
    const size_t one = pdfSize(1), twenty = pdfSize(20);
    EXPECT_GT(one, 1000000u);
    EXPECT_LT(twenty, one + one / 10) << one << " for one page";
}
