// Layout and drawing of ER pages on the recording canvas: colours, page-object layout, macros, the paper table,
// header and footer, entity sizes in every view mode, entity drawing, printing passes and bitmaps.
#include "er_render/uERRender.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "er/uER.h"
#include "er/uERShapes.h"
#include "er/uERSubtype.h"
#include "er_render/uGDIPlusHelper.h"
#include "support/ErrorOf.h"
#include "support/RecordingCanvas.h"

using namespace kdn2;
using namespace kdn2::test;

namespace {

// Width of a text of n columns in the recording canvas's metrics at em pixels: n half-ems and a third of an em.
float Tw(int columns, float em = 8.28f * 96 / 72) { return columns * em / 2 + em / 3; }

std::unique_ptr<TERAttribute> Attr(const char* lname, const char* pname, const char* type, int keyIdx, bool fk,
                                   bool notNull = false)
{
    auto a = std::make_unique<TERAttribute>();
    a->LName = lname;
    a->PName = pname;
    a->DataType = type;
    a->KeyIdx = keyIdx;
    a->IsFkFlag = fk;
    a->NotNull = notNull;
    return a;
}

// The drawn text of a logged "text x y brush font text" line.
std::string TextOf(const std::string& line)
{
    size_t pos = 0;
    for (int i = 0; i < 5; ++i) pos = line.find(' ', pos) + 1;
    return line.substr(pos);
}

// A document with one entity "Ent"/"ENT" at logical (254, 254), which is (96, 96) pixels at 96 DPI and scale 100,
// with a key "KeyCol"/"K_ID" INT and an FK column "LongerName"/"LN" VARCHAR(40).
struct Fixture {
    TERDocument doc;
    TEREntity* entity;
    RecordingCanvas canvas{96};
    TERRenderer renderer{doc};
    Fixture()
    {
        entity = doc.AddObj(std::make_unique<TEREntity>(&doc, "ENT", "Ent"));
        entity->SetPosition("Main", 254, 254);
        entity->Attributes().AddAttribute(Attr("KeyCol", "K_ID", "INT", 0, false, true));
        entity->Attributes().AddAttribute(Attr("LongerName", "LN", "VARCHAR(40)", -1, true));
        renderer.SetCanvas(&canvas);
    }
    void Mode(TERViewMode mode) { doc.GetPageInfo("Main")->ViewMode = mode; }
    TERPosition& P() { return entity->PPosition(); }
    // The drawn texts.
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> out;
        for (const auto& line : canvas.Calls("text ")) out.push_back(TextOf(line));
        return out;
    }
};

// An empty document on a recording canvas at dpi.
struct BareFixture {
    TERDocument doc;
    RecordingCanvas canvas;
    TERRenderer renderer{doc};
    explicit BareFixture(int dpi = 96) : canvas(static_cast<float>(dpi))
    {
        renderer.SetCanvas(&canvas);
        doc.SetDPI(dpi);
    }
    // An object of kind T named name at the top-left corner of the page.
    template <class T>
    T* Add(const char* name)
    {
        T* obj = doc.AddObj(std::make_unique<T>(&doc, name, name));
        obj->SetPosition("Main", 0, 0);
        return obj;
    }
};

} // namespace

TEST(GDIPlusHelper, ConvColorToARGB)
{
    const struct {
        TColor color;
        int alpha;
        TARGB argb;
    } cases[] = {
        {0x000000, 255, 0xFF000000u},
        {0xFFFFFF, 255, 0xFFFFFFFFu},
        {0x0028FF, 255, 0xFFFF2800u},
        {0x123456, 256, 0x00563412u},
        {0x123456, 0x180, 0x80563412u},
        // A system colour (the window colour) passes through its value, never its raw negative number.
        {static_cast<TColor>(0x80000005), 255, ConvColorToARGB(ColorToRGB(static_cast<TColor>(0x80000005)), 255)},
    };
    for (const auto& c : cases) EXPECT_EQ(ConvColorToARGB(c.color, c.alpha), c.argb) << std::hex << c.color;
    EXPECT_EQ(ConvColorToARGB(static_cast<TColor>(0x80000005), 255) >> 24, 0xFFu);
    EXPECT_NE(ConvColorToARGB(static_cast<TColor>(0x80000005), 255), 0xFF050000u);
}

TEST(GDIPlusHelper, PageObjectLayoutRoundsTheLogicalPositionFirst)
{
    TERDocument doc;
    TERComment comment(&doc);
    comment.LPosition().Left = 10.4f;
    comment.LPosition().Top = 20.5f;
    comment.LPosition().Width = 200;
    comment.LPosition().Height = 60;
    FitPageObject(doc, comment);
    EXPECT_NEAR(comment.PPosition().Left, 10 * 96 / 254.0, 1e-4);
    EXPECT_NEAR(comment.PPosition().Top, 20 * 96 / 254.0, 1e-4); // 20.5 rounds to the even 20
    EXPECT_NEAR(comment.PPosition().Width, 75.59, 0.01);
    EXPECT_NEAR(comment.PPosition().Height, 22.68, 0.01);

    RecordingCanvas canvas;
    DrawPageObjectHandles(canvas, comment);
    const auto rects = canvas.Calls("canvasrect");
    ASSERT_EQ(rects.size(), 16u);                                              // eight handles, two squares each
    EXPECT_EQ(rects[0], "canvasrect 0 4 8 12 pen FFFF2800 w1 brush FFFFFFFF"); // (3.78, 7.56) rounded to (4, 8)
}

TEST(GDIPlusHelper, HandleMarkGivesThePenBackAndLeavesTheBrushWhite)
{
    RecordingCanvas canvas;
    canvas.CanvasPen() = TCanvasPen{0xFF112233, 3, false};
    canvas.CanvasBrush() = TCanvasBrush{0xFF000000, false};
    DrawHandleMark(canvas, 10, 20, false, 0x0028FF);
    DrawHandleMark(canvas, 10, 20, true, 0x0028FF);
    EXPECT_EQ(canvas.Log, (std::vector<std::string>{
                              "canvasrect 6 16 14 24 pen FFFF2800 w3 brush FFFFFFFF",
                              "canvasrect 8 18 12 22 pen FFFF2800 w3 brush FFFFFFFF",
                              "canvasrect 4 14 16 26 pen FFFF2800 w3 brush FFFFFFFF",
                              "canvasrect 6 16 14 24 pen FFFF2800 w3 brush FFFFFFFF",
                              "canvasrect 8 18 12 22 pen FFFF2800 w3 brush FFFFFFFF",
                          }));
    EXPECT_EQ(canvas.CanvasPen().Color, 0xFF112233u);
    EXPECT_EQ(canvas.CanvasPen().Width, 3);
    EXPECT_EQ(canvas.CanvasBrush().Color, 0xFFFFFFFFu);
    EXPECT_TRUE(canvas.CanvasBrush().Solid);
}

TEST(GDIPlusHelper, ClippedTextKeepsToTheRectanglesRightAndBottom)
{
    RecordingCanvas canvas;
    const TDrawFont font{"F", 9, 0};
    const TDrawRectF rect{10, 10, 100, 50};
    DrawClippedText(canvas, "in", 20, 30, font, SolidBrush(0), rect);
    DrawClippedText(canvas, "below", 20, 60, font, SolidBrush(0), rect); // at the bottom edge: nothing
    DrawClippedText(canvas, "above", 20, 0, font, SolidBrush(0), rect);  // grows upwards by the difference
    EXPECT_EQ(canvas.Log, (std::vector<std::string>{"textrect 20.00 30.00 90.00 30.00 FF000000 F/9.00 in",
                                                    "textrect 20.00 0.00 90.00 60.00 FF000000 F/9.00 above"}));
}

TEST(ERRender, HeaderAndFooterMacros)
{
    TERDocument doc;
    doc.AddPage("P2");
    doc.AddPage("P3");
    doc.SetCurrentPage("P2");
    doc.ProjectName = "Proj %Author%";
    doc.Author = "Ann";
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    t.tm_isdst = -1;
    const std::time_t now = std::mktime(&t);
    const std::pair<const char*, const char*> cases[] = {
        {"%PageNo%/%PageCount%", "2/3"},
        {"%%", "%"},
        {"%%PageNo%", "%2"}, // the page number goes in before "%%" is made one "%"
        {"%pagename% %PAGENO%", "P2 2"},
        {"%FileName%", "dir/m.er"},
        {"%Date% %Time%", "2024/03/05 07:08:09"},
        {"%ProjectName%", "Proj Ann"}, // a value is expanded further by the macros after it
        {"%Author%%Unknown%", "Ann%Unknown%"},
        {"plain", "plain"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ExpandHeaderFooterMacros(doc, text, "dir/m.er", now), expected) << text;
}

TEST(ERRender, PaperTable)
{
    const struct {
        TERPaperSize size;
        int paper, orientation, b, f, scale;
        double w, h;
    } cases[] = {
        {psA4Landscape, 9, 2, 287, 287, 100, 297, 210},  {psA4Portrait, 9, 1, 287, 287, 100, 210, 297},
        {psB4Landscape, 12, 2, 354, 354, 100, 364, 257}, {psB4Portrait, 12, 1, 354, 354, 100, 257, 364},
        {psA3Landscape, 8, 2, 410, 410, 100, 420, 297},  {psA3Portrait, 8, 1, 410, 410, 100, 297, 420},
        {psB3Landscape, 8, 2, 505, 410, 81, 420, 297},   {psB3Portrait, 8, 1, 505, 410, 81, 297, 420},
        {psA2Landscape, 8, 2, 584, 410, 70, 420, 297},   {psA2Portrait, 8, 1, 584, 410, 70, 297, 420},
        {psB2Landscape, 8, 2, 718, 410, 57, 420, 297},   {psB2Portrait, 8, 1, 718, 410, 57, 297, 420},
        {psA1Landscape, 8, 2, 831, 410, 49, 420, 297},   {psA1Portrait, 8, 1, 831, 410, 49, 297, 420},
        {psB1Landscape, 8, 1, 410, 410, 100, 297, 420},
    };
    for (const auto& c : cases) {
        const TERPrintPaper p = PrintPaperOf(c.size);
        EXPECT_EQ(p.PrinterPaper, c.paper) << c.size;
        EXPECT_EQ(p.Orientation, c.orientation) << c.size;
        EXPECT_EQ(p.b, c.b) << c.size;
        EXPECT_EQ(p.f, c.f) << c.size;
        EXPECT_EQ(p.Scale, c.scale) << c.size;
        EXPECT_EQ(p.f * 100 / p.b, c.scale) << c.size;
        EXPECT_EQ(p.WidthMM, c.w) << c.size;
        EXPECT_EQ(p.HeightMM, c.h) << c.size;
    }
    // The long side of each page as the model stores it is the table's b.
    for (TERPaperSize size :
         {psA4Landscape, psB4Portrait, psA3Landscape, psB3Landscape, psA2Portrait, psB2Landscape, psA1Landscape}) {
        int32_t w = 0, h = 0;
        PaperSizeExtent(size, w, h);
        EXPECT_EQ(std::max(w, h) / 10, PrintPaperOf(size).b) << size;
    }
}

TEST(ERRender, HeaderAndFooterSitAtThePageEdges)
{
    Fixture f;
    f.doc.HeaderLeft = "L";
    f.doc.HeaderCenter = "CC";
    f.doc.HeaderRight = "R";
    f.doc.FooterLeft = "%PageNo%";
    f.doc.FooterCenter = "";
    f.doc.FooterRight = "RRR";
    f.renderer.DrawHeaderAndFooter("m.er", 0x0000FF);
    const TERPage* page = f.doc.GetPageInfo("Main");
    const float pw = static_cast<float>(page->Width() * 96.0 / 254);
    const float ph = static_cast<float>(page->Height() * 96.0 / 254);
    const float h = 8.28f * 96 / 72 * 1.2f;
    auto text = [](float x, float y, const char* s) {
        return fmt::format("text {:.2f} {:.2f} FFFF0000 Tahoma/8.28 {}", x, y, s);
    };
    EXPECT_EQ(f.canvas.Calls("text"), (std::vector<std::string>{
                                          text(0, 0, "L"),
                                          text(pw / 2 - Tw(2) / 2, 0, "CC"),
                                          text(pw - Tw(1), 0, "R"),
                                          text(0, ph - h, "1"),
                                          text(pw - Tw(3), ph - h, "RRR"),
                                      }));
}

namespace {

struct SizeCase {
    const char* name;
    TERViewMode mode;
    bool bugFix;
    float width, height;
    float dataTypeLeft = -1; // -1: not laid out
    float col2Left = -1;
};

const float R = 9 * 1.2f * 96 / 72; // one row at 96 DPI, scale 100

const SizeCase kSizeCases[] = {
    // "EntAA"
    {"Entity", vmEntity, true, Tw(5), 2 * R},
    // one key row above the minimum width of 50: "KeyColAA" is narrower
    {"Key", vmKey, true, 50, 2 * R},
    // "LongerNameAA (FK)"
    {"Attribute", vmAttribute, true, Tw(17), 2 * R},
    // "LongerNameAA (FK)  VARCHAR(40)"
    {"AttrAndType", vmAttrAndType, true, Tw(30), 2 * R},
    // names "LongerNameAA", then the type column "VARCHAR(40)A (FK)" from one "A" left of the names' width
    {"AttrAndType2", vmAttrAndType2, true, Tw(12) + Tw(17), 2 * R, 96 + Tw(12) - Tw(1)},
    {"AttrAndType2NoFix", vmAttrAndType2, false, Tw(12) + Tw(17), 2 * R, 96 + Tw(12) - Tw(1)},
    // the other-name column "LN (FK)"
    {"AttrLandP", vmAttrLandP, true, Tw(12) + Tw(7), 2 * R, 96 + Tw(12) - Tw(1)},
    // with the fix, one column of "LongerName (LN)AA (FK)  VARCHAR(40)"
    {"AttrLandPandType", vmAttrLandPandType, true, Tw(35), 2 * R},
    // without it, "LongerName (LN)AA" and a type column of user domains
    {"AttrLandPandTypeNoFix", vmAttrLandPandType, false, Tw(17) + Tw(17), 2 * R, 96 + Tw(17) - Tw(1)},
    // names, then the other names "K_IDAA", then the types
    {"AttrLandPandType2", vmAttrLandPandType2, true, Tw(12) + Tw(6) - Tw(1) + Tw(17), 2 * R,
     96 + Tw(12) + Tw(6) - 2 * Tw(1), 96 + Tw(12) - Tw(1)},
    // a mode outside the eight is laid out as vmAttribute
    {"UnknownMode", static_cast<TERViewMode>(99), true, Tw(17), 2 * R},
};

class EntitySize : public ::testing::TestWithParam<SizeCase> {};

} // namespace

TEST_P(EntitySize, InEveryViewMode)
{
    const SizeCase& c = GetParam();
    Fixture f;
    f.Mode(c.mode);
    f.doc.BugFixEntityWidth = c.bugFix;
    f.renderer.Fit();
    EXPECT_NEAR(f.P().Left, 96, 1e-3);
    EXPECT_NEAR(f.P().Top, 96, 1e-3);
    EXPECT_NEAR(f.P().Width, c.width, 1e-3);
    EXPECT_NEAR(f.P().Height, c.height, 1e-3);
    if (c.dataTypeLeft >= 0) {
        EXPECT_NEAR(f.renderer.EntityLayout(*f.entity).DataTypeLeft, c.dataTypeLeft, 1e-3);
    }
    if (c.col2Left >= 0) {
        EXPECT_NEAR(f.renderer.EntityLayout(*f.entity).Col2Left, c.col2Left, 1e-3);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, EntitySize, ::testing::ValuesIn(kSizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EntityLayout, KeyModeCountsFromOneRow)
{
    Fixture f;
    f.Mode(vmKey);
    f.entity->GetAttribute(1)->KeyIdx = 1;
    f.renderer.Fit();
    EXPECT_NEAR(f.P().Height, 3 * R, 1e-3); // two keys: three rows
    EXPECT_NEAR(f.P().Width, Tw(17), 1e-3);
}

TEST(EntityLayout, MinimumWidthAtTheResolution)
{
    for (const auto& [dpi, wmin, row] : {std::tuple{96, 50.0f, R}, std::tuple{600, 312.0f, 9 * 1.2f * 600 / 72}}) {
        BareFixture f(dpi);
        auto* e = f.Add<TEREntity>("E");
        e->Attributes().AddAttribute(Attr("A", "A", "", -1, false));
        f.renderer.Fit();
        EXPECT_FLOAT_EQ(e->PPosition().Width, wmin) << dpi;
        EXPECT_NEAR(e->PPosition().Height, row, 1e-3) << dpi;
    }
}

TEST(EntityLayout, RowsAndSizes)
{
    {
        // No shown attribute: one row high, the minimum width.
        BareFixture f;
        auto* e = f.Add<TEREntity>("E");
        f.renderer.Fit();
        EXPECT_NEAR(e->PPosition().Height, R, 1e-3);
        EXPECT_FLOAT_EQ(e->PPosition().Width, 50);
        f.renderer.Draw(false, true, false);
        EXPECT_TRUE(f.canvas.Calls("line").empty()); // no separator
    }
    for (int rows : {0, -5}) {
        // Fewer than one row would give negative heights: it counts as one.
        Fixture f;
        f.doc.MaxEntityRowShow = rows;
        f.renderer.Fit();
        EXPECT_NEAR(f.P().Height, R, 1e-3) << rows;
        EXPECT_NEAR(f.renderer.EntityLayout(*f.entity).TextRowsHeight, R, 1e-3) << rows;
    }
    {
        // A stored size replaces width and height; the columns stay where the texts put them.
        Fixture f;
        f.Mode(vmAttrAndType2);
        f.entity->SetPosition("Main", 254, 254, 300, 100);
        f.entity->GetPosition("Main")->UseSize = true;
        f.renderer.Fit();
        EXPECT_NEAR(f.P().Width, 300 * 96 / 254.0, 1e-3);
        EXPECT_NEAR(f.P().Height, 100 * 96 / 254.0, 1e-3);
        EXPECT_NEAR(f.renderer.EntityLayout(*f.entity).DataTypeLeft, 96 + Tw(12) - Tw(1), 1e-3);
        EXPECT_NEAR(f.renderer.EntityLayout(*f.entity).TextRowsHeight, 2 * R, 1e-3);
    }
    {
        // The physical view measures physical names: "ENTAA".
        Fixture f;
        f.Mode(vmEntity);
        f.doc.SetLogicalView(false);
        f.renderer.Fit();
        EXPECT_NEAR(f.P().Width, Tw(5), 1e-3);
    }
}

TEST(EntityLayout, DependentChildOfAnIdentifyingRelationship)
{
    Fixture f;
    auto* parent = f.doc.AddObj(std::make_unique<TEREntity>(&f.doc, "PARENT", "Parent"));
    parent->SetPosition("Main", 2540, 254);
    auto* rel = f.doc.AddObj(std::make_unique<TERRelation>(&f.doc));
    rel->SetEntityPName1("PARENT");
    rel->SetEntityPName2("ENT");
    rel->Dependence = true;
    f.renderer.Fit();
    EXPECT_TRUE(f.renderer.EntityLayout(*f.entity).Dependence);
    EXPECT_FALSE(f.renderer.EntityLayout(*parent).Dependence);
    f.renderer.DrawShadows();
    f.renderer.Draw(false, true, false);
    // Rounded box and rounded shadow: corner th × 2 / 3.
    const float th = 8.28f * 96 / 72 * 1.2f;
    const auto paths = f.canvas.Calls("fillpath");
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_NE(paths[0].find("FFC0C0C0 A(" + fmt::format("{:.2f},{:.2f}", 96 + th / 3, 96 + th / 3)), std::string::npos)
        << paths[0];
    EXPECT_NE(paths[0].find(fmt::format("{:.2f},{:.2f},180.00,90.00", th * 2 / 3, th * 2 / 3)), std::string::npos);
    // One rounded outline; the relationship's own strokes have no arcs.
    int outlines = 0;
    for (const auto& path : f.canvas.Calls("path ")) outlines += path.find(" A(") != std::string::npos;
    EXPECT_EQ(outlines, 1);
}

TEST(EntityDraw, OverflowMarkerUnderTheRightEdge)
{
    Fixture f;
    for (const char* name : {"C3", "C4", "C5"}) f.entity->Attributes().AddAttribute(Attr(name, name, "", -1, false));
    f.doc.MaxEntityRowShow = 3;
    f.renderer.Fit();
    EXPECT_NEAR(f.P().Height, 3 * R, 1e-3);
    f.renderer.Draw(false, true, false);
    const std::vector<std::string> texts = f.Texts();
    EXPECT_EQ(texts, (std::vector<std::string>{"Ent", "KeyCol", "LongerName", " (FK)", "C3", "<続きあり>"}));
    const auto marker = f.canvas.Calls("text")[5];
    EXPECT_EQ(marker, fmt::format("text {:.2f} {:.2f} FF000000 Tahoma/8.28 <続きあり>", 96 + f.P().Width - Tw(10),
                                  96 + 3 * R + 1));
}

TEST(EntityDraw, StoredSizeSmallerThanTheRowsLeavesThemOutAndClips)
{
    Fixture f;
    f.entity->SetPosition("Main", 254, 254, 300, 30); // about 11 pixels: room for the first row only
    f.entity->GetPosition("Main")->UseSize = true;
    f.renderer.Fit();
    f.renderer.Draw(false, true, false);
    EXPECT_EQ(f.Texts(), (std::vector<std::string>{"Ent", "KeyCol", "<続きあり>"}));
    EXPECT_EQ(f.canvas.Calls("clip").size(), 1u);
    EXPECT_EQ(f.canvas.Calls("resetclip").size(), 1u);
}

TEST(EntityDraw, RowsMarksAndColoursInColourAndMonochrome)
{
    Fixture f;
    f.entity->Color = 0x0000FF;   // red
    f.entity->BkColor = 0x00FFFF; // yellow
    f.entity->GetAttribute(1)->Enable = false;
    f.doc.ShowDisableAttributes = true;
    f.renderer.Fit();
    f.renderer.Draw(false, true, false);
    const float pen = 0.5f;
    // Box in the fill colour, outlined in the entity colour; the not-null mark; the struck-out disabled row.
    EXPECT_EQ(f.canvas.Calls("fill")[1], fmt::format("fill 96.00 96.00 {:.2f} {:.2f} FFFFFF00", f.P().Width, 2 * R));
    EXPECT_EQ(f.canvas.Calls("rect")[0],
              fmt::format("rect 96.00 96.00 {:.2f} {:.2f} FFFF0000 w{:.2f}", f.P().Width, 2 * R, pen));
    EXPECT_EQ(f.canvas.Calls("rect").size(), 2u); // the box and one not-null mark
    EXPECT_EQ(f.canvas.Calls("line").size(), 3u); // two strike-outs and the separator
    const auto texts = f.canvas.Calls("text");
    EXPECT_NE(texts[3].find("FF663300"), std::string::npos) << texts[3]; // " (FK)" in its own colour

    RecordingCanvas mono;
    f.renderer.SetCanvas(&mono);
    f.renderer.Draw(false, false, false);
    EXPECT_EQ(mono.Calls("fill")[1], f.canvas.Calls("fill")[1]);          // the fill keeps its colour
    EXPECT_NE(mono.Calls("rect")[0].find("FF484848"), std::string::npos); // the outline turns grey
    EXPECT_NE(mono.Calls("text")[1].find("FF000000"), std::string::npos); // dark red text turns black
    EXPECT_NE(mono.Calls("text")[3].find("FF3A3A3A"), std::string::npos); // the FK mark turns grey
}

TEST(EntityDraw, FoundTextIsHighlightedByEitherName)
{
    Fixture f;
    f.renderer.Fit();
    f.doc.FindAttributeText = "k_i"; // the physical name of the key, which the logical view does not show
    f.renderer.Draw(false, true, false);
    const float cw = Tw(5) / 5;
    const float th = 8.28f * 96 / 72 * 1.2f;
    const auto fills = f.canvas.Calls("fill");
    const std::string highlight =
        fmt::format("fill {:.2f} {:.2f} {:.2f} {:.2f} FFFF2800", 96 + cw / 2, 97.0f, f.P().Width - cw, th);
    EXPECT_NE(std::find(fills.begin(), fills.end(), highlight), fills.end()) << highlight;
    EXPECT_NE(f.canvas.Calls("text")[1].find("FFFFFFFF"), std::string::npos); // white on the highlight
    EXPECT_EQ(f.canvas.Calls("text")[2].find("FFFFFFFF"), std::string::npos);
}

TEST(EntityDraw, DraftModeCrossesOutTheRowsOnly)
{
    Fixture f;
    f.renderer.Fit();
    f.renderer.Draw(false, true, true);
    EXPECT_EQ(f.Texts(), std::vector<std::string>{"Ent"});
    EXPECT_EQ(f.canvas.Calls("line").size(), 2u);
    for (TERViewMode mode : {vmEntity, vmKey}) {
        Fixture g;
        g.Mode(mode);
        g.renderer.Fit();
        g.renderer.Draw(false, true, true);
        RecordingCanvas plain;
        g.renderer.SetCanvas(&plain);
        g.renderer.Draw(false, true, false);
        EXPECT_EQ(g.canvas.Log, std::vector<std::string>(plain.Log)) << mode;
    }
}

TEST(EntityDraw, LabelsTagAndHandlesOfASelectedEntity)
{
    Fixture f;
    f.Mode(vmAttrLandP);
    f.entity->Tag = "sales";
    f.doc.SelectedObjects().push_back(f.entity);
    f.renderer.Fit();
    f.renderer.Draw(true, true, false);
    const auto texts = f.Texts();
    ASSERT_GE(texts.size(), 3u);
    // The other name right after the first label, in its own colour.
    EXPECT_EQ(f.canvas.Calls("text")[1].substr(0, 26),
              fmt::format("text {:.2f} {:.2f} FF9A0079", 96 + Tw(3), 96 - 8.28f * 96 / 72 * 1.2f));
    EXPECT_NE(f.canvas.Calls("text")[2].find("FF35A16B"), std::string::npos); // the tag colour
    EXPECT_EQ(f.canvas.Calls("canvasrect").size(), 16u);
    // Not selected: no handles even when the pass asks for them.
    f.doc.SelectedObjects().clear();
    RecordingCanvas other;
    f.renderer.SetCanvas(&other);
    f.renderer.Draw(true, true, false);
    EXPECT_TRUE(other.Calls("canvasrect").empty());
}

TEST(EntityDraw, SubtypeSymbolIsNoEntityBox)
{
    BareFixture f;
    f.Add<TERSubtype>("S");
    f.renderer.Fit();
    f.renderer.DrawShadows();
    f.renderer.Draw(false, true, false);
    EXPECT_TRUE(f.canvas.Calls("rect").empty());
    EXPECT_TRUE(f.canvas.Calls("text").empty());
    EXPECT_TRUE(f.canvas.Calls("fill ").empty());
}

namespace {

// Two pages with an entity each; page 2 is A2 landscape.
struct PrintFixture {
    TERDocument doc;
    TERRenderer renderer{doc};
    PrintFixture()
    {
        doc.AddPage("P2");
        doc.GetPageInfo("P2")->SetPaperSize(psA2Landscape);
        doc.GetPageInfo("P2")->Color = 0x00FF00;
        auto* a = doc.AddObj(std::make_unique<TEREntity>(&doc, "ONE", "一"));
        a->SetPosition("Main", 254, 254);
        auto* b = doc.AddObj(std::make_unique<TEREntity>(&doc, "TWO", "二"));
        b->SetPosition("P2", 254, 254);
    }
};

} // namespace

TEST(ERPrint, PagesInBothViewsAsOneDocument)
{
    PrintFixture f;
    RecordingPageDevice device;
    f.doc.SetScale(150);
    f.renderer.Print(device, {"Main", "P2"}, "C:\\d\\m.er", true, true, true, true);
    EXPECT_EQ(device.Log,
              (std::vector<std::string>{"paper 420x297", "begin m.er", "endpage", "paper 420x297", "newpage", "endpage",
                                        "paper 420x297", "newpage", "endpage", "paper 420x297", "newpage", "enddoc"}));
    std::vector<std::string> names;
    for (const auto& line : device.Recorder().Calls("text ")) names.push_back(TextOf(line));
    EXPECT_EQ(names, (std::vector<std::string>{"一", "ONE", "二", "TWO"}));
    // The A2 page on A3 paper at scale 70: logical 254 is 420 pixels at 600 DPI; its background fills the paper.
    const auto fills = device.Recorder().Calls("fill ");
    EXPECT_EQ(fills.back().substr(0, 17), "fill 420.00 420.0");
    const auto backgrounds = device.Recorder().Calls("canvasfill");
    ASSERT_EQ(backgrounds.size(), 4u);
    EXPECT_EQ(backgrounds[0], "canvasfill 0 0 9921 7016 FFFFFFFF");
    EXPECT_EQ(backgrounds[3], "canvasfill 0 0 9921 7016 FF00FF00");
    // Everything borrowed is given back.
    EXPECT_EQ(f.doc.Scale(), 150);
    EXPECT_EQ(f.doc.DPI(), 96);
    EXPECT_TRUE(f.doc.LogicalView());
    EXPECT_EQ(f.doc.CurrentPage(), "Main");
    EXPECT_EQ(f.renderer.Canvas(), nullptr);
}

// cairo only learns that writing the PDF failed; the run must report why (a full disk, with the file's name),
// however far the document had got, and leave the document as it was.
TEST(ERPrint, PdfSinkErrorIsTheOneReported)
{
    for (const size_t failAfter : {size_t{0}, size_t{2000}}) {
        PrintFixture f;
        size_t written = 0;
        TCairoPdfDevice device(
            [&](const unsigned char*, size_t n) {
                if (written >= failAfter) throw EFOpenError("Cannot write 'm.pdf': No space left on device.");
                written += n;
            },
            72);
        EXPECT_EQ(ErrorOf([&] {
                      f.renderer.Print(device, {"Main", "P2"}, "m.er", true, true, true, true);
                  }),
                  "Cannot write 'm.pdf': No space left on device.")
            << failAfter;
        EXPECT_EQ(f.doc.CurrentPage(), "Main");
        EXPECT_FALSE(device.Printing());
    }
}

TEST(ERPrint, ChoicesOfViewsBackgroundShadowAndColour)
{
    {
        PrintFixture f;
        RecordingPageDevice device(600, false);
        static_cast<TEREntity*>(f.doc.GetObj(0))->Color = 0x0000FF;
        f.renderer.Print(device, {"Main"}, "m.er", true, false, false, false);
        EXPECT_EQ(device.Log, (std::vector<std::string>{"paper 420x297", "begin m.er", "enddoc"}));
        EXPECT_TRUE(device.Recorder().Calls("canvasfill").empty());
        EXPECT_TRUE(device.Recorder().Calls("fill 4").empty()); // no shadow
        // A device without colour prints by the monochrome rules.
        EXPECT_NE(device.Recorder().Calls("rect")[0].find("FF484848"), std::string::npos);
    }
    {
        // Nothing to print is an error, not an empty success.
        PrintFixture f;
        RecordingPageDevice device;
        EXPECT_EQ(ErrorOf([&] { f.renderer.Print(device, {"Main"}, "m.er", false, false, true, true); }),
                  "Nothing to print: no page or no view was chosen.");
        EXPECT_EQ(ErrorOf([&] { f.renderer.Print(device, {}, "m.er", true, true, true, true); }),
                  "Nothing to print: no page or no view was chosen.");
        EXPECT_TRUE(device.Log.empty());
    }
    {
        // A page the document lacks ends the job; the passes before it stay, the state is given back.
        PrintFixture f;
        RecordingPageDevice device;
        EXPECT_EQ(ErrorOf([&] {
                      f.renderer.Print(device, {"Main", "Nope"}, "m.er", false, true, true, true);
                  }),
                  "ページが見つかりません。 : Nope");
        EXPECT_EQ(device.Log.back(), "enddoc");
        EXPECT_EQ(f.doc.DPI(), 96);
        EXPECT_EQ(f.doc.CurrentPage(), "Main");
    }
}

TEST(ERBitmap, SizeScaleAndPixels)
{
    TERDocument doc;
    doc.GetPageInfo("Main")->SetPaperSize(psA4Landscape);
    doc.GetPageInfo("Main")->Color = 0xEEDDCC;
    auto* e = doc.AddObj(std::make_unique<TEREntity>(&doc, "E", "E"));
    e->SetPosition("Main", 254, 254);
    e->BkColor = 0x336699;
    TERRenderer renderer(doc);
    int height = 0, scale = 0;
    renderer.BitmapGeometry("Main", 2000, height, scale);
    EXPECT_EQ(height, 1393);
    EXPECT_EQ(scale, 184);
    auto bitmap = renderer.CreateBitmap("Main", 2000, "m.er", true, true);
    ASSERT_EQ(bitmap->Width(), 2000);
    ASSERT_EQ(bitmap->Height(), 1393);
    EXPECT_EQ(doc.Scale(), 100);
    EXPECT_EQ(doc.DPI(), 96);
    // Entity at 96 × 1.84 pixels: inside it the fill, below-right of it the shadow, far off the page colour.
    EXPECT_EQ(bitmap->Pixel(200, 190), 0x996633u);
    EXPECT_EQ(bitmap->Pixel(273, 195), 0xC0C0C0u); // the box ends at 176.64 + 92
    EXPECT_EQ(bitmap->Pixel(1900, 1300), 0xCCDDEEu);
    EXPECT_EQ(ErrorOf([&] { renderer.CreateBitmap("Nope", 2000, "m.er", true, true); }),
              "ページが見つかりません。 : Nope");
    auto white = renderer.CreateBitmap("Main", 200, "m.er", false, false);
    EXPECT_EQ(white->Pixel(190, 130), 0xFFFFFFu);
}

TEST(ERBitmap, SizesOutOfRangeAreRefusedBeforeAnyBitmap)
{
    TERDocument doc;
    doc.GetPageInfo("Main")->SetPaperSize(psA4Landscape);
    TERRenderer renderer(doc);
    for (int width : {100000, 32768, 0, -3, 10, 1}) {
        int h = 0, s = 0;
        const std::string message = ErrorOf([&] { renderer.BitmapGeometry("Main", width, h, s); });
        EXPECT_NE(message.find("Cannot draw the page into an image of " + std::to_string(width) + " x "),
                  std::string::npos)
            << width << ": " << message;
    }
    int h = 0, s = 0;
    EXPECT_EQ(ErrorOf([&] { renderer.BitmapGeometry("Main", 11, h, s); }), "<no error>");
    EXPECT_EQ(s, 1);
}
