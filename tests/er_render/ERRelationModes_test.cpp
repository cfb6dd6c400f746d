// Relationships in /ERPDF and /ERIMAGE run as the program on the diagram with every object kind: captions, the
// label of a stub towards another page and a cardinality text through pdftotext, the line in its colour and the
// cardinality text through pixels of pdftoppm's rendering and of the bitmap.
#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/TestPaths.h"
#include "support/ProgramRunner.h"

using namespace kdn2::test;

namespace {

const std::string kObjects = std::string(kdn2::test::TestDataDir()) + "/er/objects.er";

// The diagram with each edit (a text and its replacement) made once.
std::string Diagram(const TempDir& dir, const std::string& name,
                    const std::vector<std::pair<std::string, std::string>>& edits = {})
{
    std::string text = ReadBytes(kObjects);
    for (const auto& [from, to] : edits) {
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    WriteBytes(dir.file(name), text);
    return dir.file(name);
}

// Pixels of a PNG file as 0xRRGGBB, row by row.
struct Pixels {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;
    explicit Pixels(const std::string& png)
    {
        cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
        if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
            width = cairo_image_surface_get_width(s);
            height = cairo_image_surface_get_height(s);
            const int stride = cairo_image_surface_get_stride(s);
            const unsigned char* data = cairo_image_surface_get_data(s);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    rgb.push_back(reinterpret_cast<const uint32_t*>(data + y * stride)[x] & 0xFFFFFF);
        }
        cairo_surface_destroy(s);
    }
    // How many pixels of the rectangle (x, y, w, h) match the test.
    template <class F>
    int Count(int x, int y, int w, int h, F&& test) const
    {
        int n = 0;
        for (int j = std::max(y, 0); j < std::min(y + h, height); ++j)
            for (int i = std::max(x, 0); i < std::min(x + w, width); ++i) n += test(rgb[size_t(j) * width + i]);
        return n;
    }
};

int Channel(uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }

// The relationship's colour, magenta: red and blue high, green low.
bool IsMagenta(uint32_t c) { return Channel(c, 16) > 0xC0 && Channel(c, 0) > 0xC0 && Channel(c, 8) < 0x60; }
// Any ink of it on the page's pale green: green well below the page's.
bool IsInk(uint32_t c) { return Channel(c, 8) < 0xA0; }

} // namespace

TEST(ERRelationModes, CaptionsStubLabelAndCardinalityInThePdf)
{
    TempDir dir;
    const std::string ie = Diagram(dir, "ie.er");
    ProgramResult r = RunProgram({"/ERPDF", "/ERD=" + ie});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string pdf = dir.file("ie.pdf");
    const std::string main = ShellOutput("pdftotext -f 1 -l 1 '" + pdf + "' -");
    EXPECT_NE(main.find("places"), std::string::npos) << main;
    EXPECT_NE(main.find("refers to"), std::string::npos) << main;
    // The other end is on page "Sub": a stub with that entity's name, and no caption.
    EXPECT_NE(main.find("Order items"), std::string::npos) << main;
    EXPECT_EQ(main.find("contains"), std::string::npos) << main;
    EXPECT_EQ(main.find("12..34"), std::string::npos) << "IE draws no cardinality text\n" << main;

    // 600 dpi around the middle of the first piece of "places" (logical 850, 1450 on the unscaled A4 page).
    const int x = 850 * 600 / 254, y = 1450 * 600 / 254;
    ShellOutput(fmt::format("pdftoppm -r 600 -f 1 -l 1 -x {} -y {} -W 40 -H 40 -png -singlefile '{}' '{}'", x - 20,
                            y - 20, pdf, dir.file("crop")));
    const Pixels crop(dir.file("crop.png"));
    ASSERT_EQ(crop.width, 40);
    EXPECT_GT(crop.Count(0, 0, 40, 40, IsMagenta), 0);
    EXPECT_EQ(crop.Count(0, 0, 40, 10, IsMagenta), 0) << "the line is thin";

    const std::string idef1x = Diagram(dir, "idef1x.er", {{"ViewFormat=0", "ViewFormat=1"}});
    ASSERT_EQ(RunProgram({"/ERPDF", "/ERD=" + idef1x}).exitCode, 0);
    const std::string main2 = ShellOutput("pdftotext -f 1 -l 1 '" + dir.file("idef1x.pdf") + "' -");
    EXPECT_NE(main2.find("12..34"), std::string::npos) << main2;

    const std::string hidden = Diagram(dir, "hidden.er", {{"ShowPageoutRelation=1", "ShowPageoutRelation=0"}});
    ASSERT_EQ(RunProgram({"/ERPDF", "/ERD=" + hidden}).exitCode, 0);
    const std::string main3 = ShellOutput("pdftotext -f 1 -l 1 '" + dir.file("hidden.pdf") + "' -");
    EXPECT_EQ(main3.find("Order items"), std::string::npos) << main3;
    EXPECT_NE(main3.find("places"), std::string::npos) << main3;
}

TEST(ERRelationModes, LineAndCardinalityInTheBitmap)
{
    TempDir dir;
    // At /Width=4000 the A4 page (287 mm drawn across) is drawn at scale 369: a tenth of a millimetre is
    // 96 x 3.69 / 254 pixels.
    const double k = 96 * 3.69 / 254;
    auto px = [&](double logical) { return static_cast<int>(logical * k); };
    const struct {
        const char* format;
        bool text;
    } cases[] = {{"ViewFormat=0", false}, {"ViewFormat=1", true}};
    for (const auto& c : cases) {
        const std::string er = Diagram(dir, "d.er", {{"ViewFormat=0", c.format}});
        const std::string png = dir.file("d.png");
        const ProgramResult r = RunProgram({"/ERIMAGE", "/ERD=" + er, "/OutFileName=" + png, "/Width=4000"});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        const Pixels img(png);
        ASSERT_EQ(img.width, 4000);
        // The first piece of "places", from the customer's right edge (700) to the bend (1000), at y 1450.
        EXPECT_GT(img.Count(px(850) - 4, px(1450) - 4, 9, 9, IsMagenta), 0) << c.format;
        EXPECT_GT(img.Count(px(1150) - 4, px(1450) - 4, 9, 9, IsMagenta), 0) << c.format;
        EXPECT_EQ(img.Count(px(850) - 4, px(1400) - 4, 9, 9, IsMagenta), 0) << c.format;
        // The child's end is on the orders' left edge (1300); its cardinality text sits below the line, left of
        // the mark, in IDEF1X only.
        const int ink = img.Count(px(1300) - 100, px(1450) + 30, 60, 30, IsInk);
        EXPECT_EQ(ink > 0, c.text) << c.format << " " << ink;
    }
}
