// Layout and drawing of the diagram objects other than entities on the recording canvas: views, subtype symbols,
// comments, lines and shapes.
#include <algorithm>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "er/uER.h"
#include "er/uERShapes.h"
#include "er/uERSubtype.h"
#include "er/uERView.h"
#include "er_render/uERRender.h"
#include "er_render/uGDIPlusHelper.h"
#include "support/RecordingCanvas.h"

using namespace kdn2;
using namespace kdn2::test;

namespace {

// An empty document drawn on a recording canvas at 96 DPI; page "Main".
struct Doc {
    TERDocument doc;
    // Records calls at 96 DPI, so 254 tenths of a millimetre, one inch, come out as 96 pixels.
    RecordingCanvas canvas{96};
    TERRenderer renderer{doc};
    Doc()
    {
        renderer.SetCanvas(&canvas);
        // Cleared so the log holds only the calls each test makes afterwards.
        canvas.Log.clear();
    }
    // Sets the view mode of page "Main", the page every object here is placed on.
    void Mode(TERViewMode mode) { doc.GetPageInfo("Main")->ViewMode = mode; }
    bool Logged(const std::string& prefix) const { return !canvas.Calls(prefix).empty(); }
    // Joins every log line starting with "text", such as the textrect calls, one per line, for
    // searching the drawn names in.
    std::string Texts() const
    {
        std::string all;
        for (const auto& line : canvas.Log)
            if (line.rfind("text", 0) == 0) all += line + "\n";
        return all;
    }
};

// Measuring fails: a layout that raises half-way.
class FailingCanvas : public RecordingCanvas {
public:
    // Throws from every measurement, so any fit or draw that measures text fails part way through.
    TTextExtent MeasureString(const std::string&, const TDrawFont&) override { throw std::runtime_error("no font"); }
};

// Places a view one inch from the top-left with one attribute whose physical name, logical name
// and type are three different strings, so the drawn text shows which of them a mode kept;
// LNameByComment chooses which reduction applies.
TERView* AddView(TERDocument& doc, bool bLNameByComment)
{
    auto* view = doc.AddObj(std::make_unique<TERView>(&doc, "V_ORDERS", "Orders"));
    view->SetPosition("Main", 254, 254);
    view->LNameByComment = bLNameByComment;
    auto a = std::make_unique<TERAttribute>();
    a->PName = "ORDER_NO";
    a->LName = "Order number";
    a->DataType = "INTEGER";
    view->Attributes().AddAttribute(std::move(a));
    return view;
}

} // namespace

// Views never show types: each type mode drops to a name mode. With the flag set, modes that show
// both names keep them as vmAttrLandP; without it they fall to vmAttribute.
TEST(ViewDraw, ReductionTable)
{
    const struct {
        TERViewMode page;
        TERViewMode withComment;
        TERViewMode without;
    } cases[] = {
        {vmEntity, vmEntity, vmEntity},
        {vmKey, vmKey, vmKey},
        {vmAttribute, vmAttribute, vmAttribute},
        {vmAttrAndType, vmAttribute, vmAttribute},
        {vmAttrAndType2, vmAttribute, vmAttribute},
        {vmAttrLandP, vmAttrLandP, vmAttribute},
        {vmAttrLandPandType, vmAttrLandP, vmAttribute},
        {vmAttrLandPandType2, vmAttrLandP, vmAttribute},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReducedViewMode(c.page, true), c.withComment) << c.page;
        EXPECT_EQ(ReducedViewMode(c.page, false), c.without) << c.page;
    }
}

// Without the flag vmAttrAndType2 draws as vmAttribute, so only the logical name appears; with it
// vmAttrLandPandType2 draws as vmAttrLandP, both names and no type. Either way the page keeps the
// mode it had.
TEST(ViewDraw, DrawnInTheReducedModeAndThePageModeKept)
{
    {
        Doc d;
        AddView(d.doc, false);
        d.Mode(vmAttrAndType2);
        d.renderer.Fit();
        d.renderer.Draw(false, true, false);
        EXPECT_NE(d.Texts().find("Order number"), std::string::npos) << d.Texts();
        EXPECT_EQ(d.Texts().find("ORDER_NO"), std::string::npos) << d.Texts();
        EXPECT_EQ(d.Texts().find("INTEGER"), std::string::npos) << d.Texts();
        EXPECT_EQ(d.doc.GetPageInfo("Main")->ViewMode, vmAttrAndType2);
    }
    {
        Doc d;
        AddView(d.doc, true);
        d.Mode(vmAttrLandPandType2);
        d.renderer.Fit();
        d.renderer.Draw(false, true, false);
        EXPECT_NE(d.Texts().find("Order number"), std::string::npos) << d.Texts();
        EXPECT_NE(d.Texts().find("ORDER_NO"), std::string::npos) << d.Texts();
        EXPECT_EQ(d.Texts().find("INTEGER"), std::string::npos) << d.Texts();
        EXPECT_EQ(d.doc.GetPageInfo("Main")->ViewMode, vmAttrLandPandType2);
    }
}

// The page's mode must come back unchanged even when fitting or drawing the view throws part way
// through.
TEST(ViewDraw, PageModeRestoredWhenLayoutRaises)
{
    TERDocument doc;
    FailingCanvas canvas;
    TERRenderer renderer(doc);
    renderer.SetCanvas(&canvas);
    TERView* view = AddView(doc, false);
    doc.GetPageInfo("Main")->ViewMode = vmAttrLandPandType;
    EXPECT_THROW(renderer.FitObject(*view), std::runtime_error);
    EXPECT_EQ(doc.GetPageInfo("Main")->ViewMode, vmAttrLandPandType);
    EXPECT_THROW(renderer.DrawObject(*view, false, true, false), std::runtime_error);
    EXPECT_EQ(doc.GetPageInfo("Main")->ViewMode, vmAttrLandPandType);
}

// A view with no attributes takes them from its query, two here for A and B; a view that has one
// keeps it and ignores its query.
TEST(ViewDraw, AttributesFromTheQueryOnlyWhenThereAreNone)
{
    Doc d;
    auto* fresh = d.doc.AddObj(std::make_unique<TERView>(&d.doc, "V1", "V1"));
    fresh->SetPosition("Main", 0, 0);
    fresh->Query = "select A, B from T";
    TERView* kept = AddView(d.doc, false);
    kept->Query = "select X from T";
    d.renderer.Fit();
    EXPECT_EQ(fresh->AttributeCount(), 2);
    ASSERT_EQ(kept->AttributeCount(), 1);
    EXPECT_EQ(kept->Attributes().GetAttribute(0)->PName, "ORDER_NO");
}

namespace {

// The stored size of 500 by 700 is set so the checks can see whether fitting replaces it, which it
// does unless UseSize is set.
TERSubtype* AddSubtype(TERDocument& doc)
{
    auto* s = doc.AddObj(std::make_unique<TERSubtype>(&doc, "S", "S"));
    TERPosition* pos = s->SetPosition("Main", 254, 254);
    pos->Width = 500;
    pos->Height = 700;
    s->Color = 0x0000FF;
    s->BkColor = 0x00FFFF;
    return s;
}

} // namespace

// The symbol always becomes 150 by 100 logical units; in pixels that is 150 * 96 / 254 = 56.69 by
// 37.80 at Scale 100 and twice that at 200, while the pen stays one pixel wide at both scales.
TEST(SubtypeDraw, FifteenByTenMillimetresWithAOnePixelPen)
{
    for (int scale : {100, 200}) {
        Doc d;
        d.doc.SetScale(scale);
        TERSubtype* s = AddSubtype(d.doc);
        d.renderer.Fit();
        TERPosition* pos = s->GetPosition("Main");
        EXPECT_EQ(pos->Width, 150);
        EXPECT_EQ(pos->Height, 100);
        const float k = scale / 100.0f;
        EXPECT_NEAR(s->PPosition().Width, 150 * 96 / 254.0f * k, 0.01);
        EXPECT_NEAR(s->PPosition().Height, 100 * 96 / 254.0f * k, 0.01);
        d.renderer.Draw(false, true, false);
        for (const auto& line : d.canvas.Calls("path ")) EXPECT_NE(line.find(" w1.00 "), std::string::npos) << line;
        for (const auto& line : d.canvas.Calls("line ")) EXPECT_NE(line.find(" w1.00"), std::string::npos) << line;
    }
    // A sized symbol keeps its stored size.
    Doc d;
    TERSubtype* s = AddSubtype(d.doc);
    s->GetPosition("Main")->UseSize = true;
    d.renderer.Fit();
    EXPECT_EQ(s->GetPosition("Main")->Width, 500);
}

// IE draws a half ellipse, an arc starting at 180 degrees and sweeping 180, plus two lines that
// shared mode leaves out; IDEF1X draws a circle with one line, plus a second when the category is
// complete. No case draws a shadow for the symbol.
TEST(SubtypeDraw, NotationPrimitives)
{
    const struct {
        TERViewFormat format;
        bool shared, complete;
        std::vector<std::string> kinds; // drawing calls in order, by their first word
    } cases[] = {
        {vfIE, false, false, {"fillpath", "path", "line", "line"}},
        {vfIE, true, false, {"fillpath", "path"}},
        {vfIE, true, true, {"fillpath", "path"}},
        {vfIDEF1X, false, true, {"fillellipse", "ellipse", "line", "line"}},
        {vfIDEF1X, false, false, {"fillellipse", "ellipse", "line"}},
    };
    for (const auto& c : cases) {
        Doc d;
        d.doc.ViewFormat = c.format;
        TERSubtype* s = AddSubtype(d.doc);
        s->SharedMode = c.shared;
        s->CompleteCategory = c.complete;
        d.renderer.Fit();
        d.canvas.Log.clear();
        d.renderer.DrawShadows();
        EXPECT_TRUE(d.canvas.Log.empty()) << "no shadow";
        d.renderer.Draw(false, true, false);
        std::vector<std::string> kinds;
        for (const auto& line : d.canvas.Log) kinds.push_back(line.substr(0, line.find(' ')));
        EXPECT_EQ(kinds, c.kinds) << c.format << c.shared << c.complete;
        const TERPosition& p = s->PPosition();
        // A complete category shrinks the circle to 0.9 of the height, centred across the width
        // and touching the top: with a width of 56.69 and a height of 37.80 that is a diameter of
        // 34.02 starting 11.34 from the left.
        const float dia = c.complete ? 0.9f * p.Height : p.Height;
        if (c.format == vfIDEF1X)
            EXPECT_EQ(d.canvas.Calls("fillellipse")[0],
                      fmt::format("fillellipse {:.2f} {:.2f} {:.2f} {:.2f} {:08X}", p.Left + (p.Width - dia) / 2, p.Top,
                                  dia, dia, ConvColorToARGB(0x00FFFF, 255)));
        else
            EXPECT_NE(d.canvas.Log[1].find(fmt::format("A({:.2f},{:.2f},{:.2f},{:.2f},180.00,180.00)", p.Left, p.Top,
                                                       p.Width, p.Height)),
                      std::string::npos)
                << d.canvas.Log[1];
    }
}

// Mended: the file's Color= and BkColor= of a symbol were not read, so every symbol came out black on white; a saved
// file keeps them.
TEST(SubtypeDraw, ColoursComeFromTheFile)
{
    // A minimal saved document with one page and one subtype carrying both colours, read through
    // OpenDocument.
    const TStringList file = {"[Manager]",       "PageInfo=\"Main\",2",      "[Subtype]", "PName=KIND", "Color=$0000FF",
                              "BkColor=$80FF00", "Position=\"Main\",100,100"};
    for (TERViewFormat format : {vfIE, vfIDEF1X}) {
        Doc d;
        d.doc.OpenDocument(file, "");
        d.doc.ViewFormat = format;
        d.renderer.Fit();
        d.canvas.Log.clear();
        d.renderer.Draw(false, true, false);
        ASSERT_GE(d.canvas.Log.size(), 2u);
        // Fill first, in BkColor ($80FF00: blue-green); outline in Color ($0000FF: red).
        EXPECT_NE(d.canvas.Log[0].find(" FF00FF80"), std::string::npos) << d.canvas.Log[0];
        // Every call after the fill is an outline in Color with a one-pixel pen.
        for (size_t i = 1; i < d.canvas.Log.size(); ++i)
            EXPECT_NE(d.canvas.Log[i].find(" FFFF0000 w1.00"), std::string::npos) << d.canvas.Log[i];

        // Saving writes both colour lines back exactly as they were read.
        TStringList saved;
        d.doc.SaveDocument(saved, smComplate);
        EXPECT_NE(std::find(saved.begin(), saved.end(), "Color=$0000FF"), saved.end());
        EXPECT_NE(std::find(saved.begin(), saved.end(), "BkColor=$80FF00"), saved.end());
    }
}

TEST(SubtypeDraw, MonochromeGreysBothColours)
{
    Doc d;
    TERSubtype* s = AddSubtype(d.doc);
    d.renderer.Fit();
    d.renderer.DrawObject(*s, true, false, false);
    const std::string fill = d.canvas.Log[0];
    // The fill is the grey that GrayColor gives for BkColor rather than BkColor itself.
    EXPECT_NE(fill.find(fmt::format("{:08X}", ConvColorToARGB(GrayColor(0x00FFFF), 255))), std::string::npos) << fill;
    EXPECT_EQ(d.canvas.Calls("canvasrect").size(), 8u) << "a two-square handle at each corner";
}

namespace {

// A comment at the page's top-left corner, w tenths of a millimetre wide and 20 mm high.
TERComment* AddComment(TERDocument& doc, const std::string& text, int w)
{
    auto* c = doc.AddObj(std::make_unique<TERComment>(&doc));
    c->SetPage("Main");
    c->LPosition().Width = static_cast<float>(w);
    c->LPosition().Height = 200;
    c->Comment = text;
    return c;
}

} // namespace

// A backslash followed by n breaks a line, a doubled backslash gives one, a backslash at the end
// stays, and a trailing break adds no empty line. Long words break by width, and the space that
// would end a line moves to the start of the next. At width 40, 15.12 pixels, the first line comes
// out empty and each character takes a line of its own; empty text gives no lines. The line height
// is 8.28 points at 96 DPI times 1.2, 13.25 pixels.
TEST(CommentDraw, Wrapping)
{
    // 140 is 52.9 px: with two "A"s of margin, five narrow characters a line in the recording metrics.
    const struct {
        const char* text;
        int width;
        std::vector<std::string> lines;
    } cases[] = {
        {R"(ab\ncd)", 140, {"ab", "cd"}},
        {R"(ab\n\ncd)", 140, {"ab", "", "cd"}},
        {R"(ab\n)", 140, {"ab"}},
        {R"(a\\b)", 140, {R"(a\b)"}},
        {R"(a\qb)", 140, {R"(a\b)"}},
        {R"(ab\)", 140, {R"(ab\)"}},
        {"abcdefghijkl", 140, {"abcde", "fghij", "kl"}},
        {"ab cd efg", 140, {"ab cd", " efg"}},
        {"日本語", 140, {"日本", "語"}},
        {"abc", 40, {"", "a", "b", "c"}},
        {"", 140, {}},
    };
    for (const auto& c : cases) {
        Doc d;
        TERComment* comment = AddComment(d.doc, c.text, c.width);
        d.renderer.Fit();
        EXPECT_EQ(comment->m_ssPStrings, c.lines) << c.text;
        EXPECT_NEAR(comment->m_nFontHeight, 8.28f * 96 / 72 * 1.2f, 0.01);
    }
}

TEST(CommentDraw, FoldedSheetLinesAndHighlight)
{
    Doc d;
    TERComment* comment = AddComment(d.doc, R"(ab\n\nfound it long)", 140);
    comment->BkColor = 0x00FFFF;
    // The upper-case search text matches the line "found", so the search ignores case.
    d.doc.FindAttributeText = "FOUND";
    d.renderer.Fit();
    d.renderer.Draw(false, true, false);
    const TERPosition& p = comment->PPosition();
    const float c = 9; // Round(width of "A")
    // The sheet is a five-point polygon whose bottom-right corner is cut back by c = 9 pixels
    // along each edge.
    ASSERT_EQ(d.canvas.Calls("fillpolygon").size(), 1u);
    EXPECT_EQ(d.canvas.Calls("fillpolygon")[0],
              fmt::format("fillpolygon 5 FFFFFF00 (0.00,0.00) ({0:.2f},0.00) ({0:.2f},{1:.2f}) ({2:.2f},{3:.2f}) "
                          "(0.00,{3:.2f})",
                          p.Width, p.Height - c, p.Width - c, p.Height));
    EXPECT_EQ(d.canvas.Calls("line").size(), 7u);
    const auto texts = d.canvas.Calls("textrect");
    ASSERT_EQ(texts.size(), 5u); // ab, the empty line, "found", " it l", "ong"
    // Lines start at half a line down and advance by whole pixels; the empty line takes a space's height.
    EXPECT_EQ(texts[0].substr(0, 19), "textrect 9.00 6.00 ");
    // The pitch of 13 pixels is the 13.25 line height in whole pixels: 6, 19, 32.
    EXPECT_EQ(texts[1].substr(0, 20), "textrect 9.00 19.00 ");
    EXPECT_EQ(texts[2].substr(0, 20), "textrect 9.00 32.00 ");
    // The found line is white on the highlight, whose box runs past the sheet's text area.
    const auto fills = d.canvas.Calls("fill ");
    ASSERT_EQ(fills.size(), 1u);
    // The highlight starts where the found line starts, at (9,32), and is 13 pixels high, one
    // line.
    EXPECT_EQ(fills[0], "fill 9.00 32.00 31.00 13.00 FFFF2800");
    EXPECT_NE(texts[2].find("FFFFFFFF"), std::string::npos) << texts[2];
}

// One folded-sheet polygon shows the comment drawn on "Main" although its page was set as "main";
// on "Other" nothing at all is logged.
TEST(CommentDraw, OtherPageDrawsNothingAndPageNamesIgnoreCase)
{
    Doc d;
    TERComment* comment = AddComment(d.doc, "x", 140);
    comment->SetPage("main");
    d.renderer.Fit();
    d.renderer.Draw(false, true, false);
    EXPECT_EQ(d.canvas.Calls("fillpolygon").size(), 1u);
    d.doc.AddPage("Other");
    comment->SetPage("Other");
    d.canvas.Log.clear();
    d.renderer.Draw(false, true, false);
    EXPECT_TRUE(d.canvas.Log.empty());
}

namespace {

// A line from the page's top-left corner 96 pixels to the right (or of no length).
TERLine* AddLine(TERDocument& doc, TERLineType type, TERLineTermType start, bool bZeroLength = false)
{
    // Width 254 is one inch, 96 pixels at 96 DPI; with bZeroLength both ends lie at the origin.
    auto* l = doc.AddObj(std::make_unique<TERLine>(&doc));
    l->SetPage("Main");
    l->LPosition().Width = bZeroLength ? 0 : 254;
    l->LPosition().Height = 0;
    l->LineType = type;
    l->StartLineTermType = start;
    l->LineColor = 0x0000FF;
    return l;
}

// Takes the first word of each call; fills are marked /white when the line holds FFFFFFFF and /red
// for any other colour.
std::vector<std::string> Kinds(const RecordingCanvas& canvas)
{
    std::vector<std::string> kinds;
    for (const auto& line : canvas.Log) {
        std::string kind = line.substr(0, line.find(' '));
        if (kind == "fillellipse" || kind == "fillpolygon")
            kind += line.find("FFFFFFFF") != std::string::npos ? "/white" : "/red";
        kinds.push_back(kind);
    }
    return kinds;
}

} // namespace

// Each terminal is drawn three ways: a solid line, a line of type ltNone and a solid line of no
// length. ltNone drops the line and the outlines, and the open diamond's white fill goes with them
// while the open round's stays; a line of no length keeps both round ends but drops every arrow
// and diamond.
TEST(LineDraw, Terminals)
{
    using K = std::vector<std::string>;
    const struct {
        TERLineTermType type;
        K solid, none, zeroLength;
    } cases[] = {
        {lttNone, {"line"}, {}, {"line"}},
        {lttRound,
         {"line", "fillellipse/white", "ellipse"},
         {"fillellipse/white"},
         {"line", "fillellipse/white", "ellipse"}},
        {lttFillRound, {"line", "fillellipse/red"}, {"fillellipse/red"}, {"line", "fillellipse/red"}},
        {lttAllow, {"line", "line", "line"}, {}, {"line"}},
        {lttFillAllow, {"line", "fillpolygon/red"}, {"fillpolygon/red"}, {"line"}},
        {lttDiamond, {"line", "fillpolygon/white", "polygon"}, {}, {"line"}},
        {lttFillDiamond, {"line", "fillpolygon/red"}, {"fillpolygon/red"}, {"line"}},
    };
    for (const auto& c : cases) {
        for (int variant = 0; variant < 3; ++variant) {
            Doc d;
            AddLine(d.doc, variant == 1 ? ltNone : ltSolid, c.type, variant == 2);
            d.renderer.Fit();
            d.renderer.Draw(false, true, false);
            EXPECT_EQ(Kinds(d.canvas), variant == 0   ? c.solid
                                       : variant == 1 ? c.none
                                                      : c.zeroLength)
                << c.type << " variant " << variant;
        }
    }
}

// S is 20 * 96 / 254 = 7.56 pixels. The start arrow is two strokes of length S at 30 degrees
// either side of the line and the end diamond reaches S / 2 each way from x 96; only the body
// carries the dash pattern, and every stroke has a 0.50 pen.
TEST(LineDraw, TerminalGeometryDashAndSize)
{
    const float S = 20 * 96 / 254.0f; // 2 mm at Scale 100
    {
        Doc d;
        TERLine* l = AddLine(d.doc, ltDashDot, lttAllow);
        l->EndLineTermType = lttFillDiamond;
        d.renderer.Fit();
        d.renderer.Draw(false, true, false);
        const auto lines = d.canvas.Calls("line");
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], "line 0.00 0.00 96.00 0.00 FFFF0000 w0.50 dash 6.00 2.00 2.00 2.00");
        const float bx = S * std::cos(M_PI / 6), by = S * std::sin(M_PI / 6);
        EXPECT_EQ(lines[1], fmt::format("line 0.00 0.00 {:.2f} {:.2f} FFFF0000 w0.50", bx, -by));
        EXPECT_EQ(lines[2], fmt::format("line 0.00 0.00 {:.2f} {:.2f} FFFF0000 w0.50", bx, by));
        EXPECT_EQ(d.canvas.Calls("fillpolygon")[0],
                  fmt::format("fillpolygon 4 FFFF0000 ({:.2f},0.00) (96.00,{:.2f}) ({:.2f},0.00) (96.00,{:.2f})",
                              96 - S / 2, S / 2, 96 + S / 2, -S / 2));
    }
    // The round end's diameter is S times Scale / 100, 3.78 pixels at 50, centred on the start,
    // and this draw fills it with the grey of the line colour.
    for (int scale : {100, 50}) {
        Doc d;
        d.doc.SetScale(scale);
        AddLine(d.doc, ltSolid, lttFillRound);
        d.renderer.Fit();
        d.renderer.Draw(true, false, false);
        const float s = S * scale / 100;
        EXPECT_EQ(d.canvas.Calls("fillellipse")[0],
                  fmt::format("fillellipse {:.2f} {:.2f} {:.2f} {:.2f} {:08X}", -s / 2, -s / 2, s, s,
                              ConvColorToARGB(GrayColor(0x0000FF), 255)));
    }
}
