// Relationship lines on the recording canvas: routing in every line mode with its bar ranges, the automatic modes,
// new geometry and its removal, the snap of the child's end, loops and stubs; then colours, widths, dashes,
// captions, cardinality marks, stubs and handles as drawn.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "er/uER.h"
#include "er/uEREntity.h"
#include "er/uERRelation.h"
#include "er/uERSubtype.h"
#include "er_render/uERRelationDraw.h"
#include "er_render/uERRender.h"
#include "er_render/uGDIPlusHelper.h"
#include "support/RecordingCanvas.h"

using namespace kdn2;
using namespace kdn2::test;

namespace {

// Checks how the renderer routes and draws one relationship between two entities whose pixel boxes
// are set by hand. The Rel fixture builds a document, places PARENT and CHILD on page "Main" and
// links them. Layout tests store geometry with SetPosition, run FitRelation, and then compare the
// renderer's layout and the geometry written back. Drawing tests call DrawRelation on a
// RecordingCanvas and match the text lines it logs. Points and bar ranges are formatted to two
// decimals, so float results compare as strings with expectations built the same way.
struct Box {
    // Left, top, width and height in pixels, copied into the entity's PPosition as they are.
    float L, T, W, H;
};

// Two entities on page "Main" at 96 DPI whose pixel boxes are set by hand, and a relationship from PARENT to CHILD.
struct Rel {
    // The document owns all three objects; the raw pointers below stay valid for the fixture's
    // lifetime.
    TERDocument doc;
    RecordingCanvas canvas{96};
    // Declared after doc, so members initialise in this order and the renderer is built on an
    // existing document.
    TERRenderer renderer{doc};
    TEREntity* parent;
    TEREntity* child;
    TERRelation* rel;

    // The defaults put the child below and right of the parent with a gap on both axes, which
    // several expectations rely on. bSubtypeChild makes the child a TERSubtype, which draws no
    // marks and, in the attribute view, has no name offset at its top.
    explicit Rel(Box b1 = {100, 100, 100, 50}, Box b2 = {300, 300, 80, 40}, bool bSubtypeChild = false)
    {
        // The canvas is set first, so anything measured later uses the 96 DPI recording canvas.
        renderer.SetCanvas(&canvas);
        // The entity view, where lines meet the box's own top; the attribute and key views move
        // the parent's top anchor up by a name height.
        doc.GetPageInfo("Main")->ViewMode = vmEntity;
        parent = doc.AddObj(std::make_unique<TEREntity>(&doc, "PARENT", "Parent"));
        if (bSubtypeChild)
            child = doc.AddObj(std::make_unique<TERSubtype>(&doc, "CHILD", "Child"));
        else
            child = doc.AddObj(std::make_unique<TEREntity>(&doc, "CHILD", "Child"));
        // Puts both entities on page "Main". Place then overwrites the pixel box, which is what
        // the layout reads.
        parent->SetPosition("Main", 0, 0);
        child->SetPosition("Main", 0, 0);
        Place(parent, b1);
        Place(child, b2);
        rel = doc.AddObj(std::make_unique<TERRelation>(&doc));
        // Ends are given by name; the loop tests show that a name differing only in letter case
        // still counts as the same entity.
        rel->SetEntityPName1("PARENT");
        rel->SetEntityPName2("CHILD");
        // The child's columns are non-empty by default; ColourAndWidth clears Attributes2 to reach
        // the no-columns colour.
        rel->Attributes1 = "ID";
        rel->Attributes2 = "PARENT_ID";
    }
    // Writes the pixel box directly, so a box moved after a layout takes effect only after another
    // FitRelation, as TopAnchorOnTheNameOutsideTheEntityView does with Route.
    static void Place(TEREntity* e, Box b)
    {
        TERPosition& p = e->PPosition();
        p.Left = b.L;
        p.Top = b.T;
        p.Width = b.W;
        p.Height = b.H;
    }
    // Stored geometry with the given mode and bars, then the layout.
    void Route(TERRelLineMode mode, int b1 = 2500, int b2 = 5000, int b3 = 7500)
    {
        rel->SetPosition("Main", mode, b1, b2, b3, "R", "R", "");
        renderer.FitRelation(*rel);
    }
    // Dereferences without a check, so call it only once geometry exists on "Main".
    TERRelationPosition& Stored() { return *rel->GetPosition("Main"); }
    // The renderer's layout of the relationship.
    TERRelationLayout& Lay() { return renderer.RelationLayout(*rel); }
    // Height of "A" in the relationship font, the document's size times 0.92, the same font
    // MarkAlone passes to DrawMark. In the vertical modes the middle bar's range ends this far
    // above the child's top.
    float th() { return StringHeight(canvas, "A", TDrawFont{doc.FontName(), float(doc.CalcFontSize() * 0.92), 0}); }
    // The log is cleared first, so after each call it holds exactly one drawing of the
    // relationship.
    void Draw(bool bIsFocus = false, bool bColor = true)
    {
        canvas.Log.clear();
        renderer.DrawRelation(*rel, bIsFocus, bColor, false);
    }
};

// Two decimals hide float noise, and P and B round their doubles the same way, so both sides
// agree.
std::string Pt(const TERPoint& p) { return fmt::format("({:.2f},{:.2f})", p.X, p.Y); }

std::string Points(const TERRelationLayout& r)
{
    // Order P1 to P4; in the two-segment modes the expectations give P4 as (-1,-1).
    return Pt(r.DrawPoint1) + " " + Pt(r.DrawPoint2) + " " + Pt(r.DrawPoint3) + " " + Pt(r.DrawPoint4);
}

std::string Bars(const TERRelationLayout& r)
{
    // Each bar's range as min,max; the range into which that bar's percentage is mapped.
    return fmt::format("{:.2f},{:.2f} {:.2f},{:.2f} {:.2f},{:.2f}", r.BarPos1Min, r.BarPos1Max, r.BarPos2Min,
                       r.BarPos2Max, r.BarPos3Min, r.BarPos3Max);
}

// At 96 DPI and 100 %: 5 mm, 8 mm, 20 mm and 100 mm in pixels.
constexpr double kStep = 50 * 96 / 254.0;
// 8 mm: 96 / 2.54 pixels per centimetre times 0.8, about 30.24.
constexpr double kStub = 96 / 2.54 * 0.8;
// 20 mm, about 75.59 pixels; kKO is 100 mm, about 377.95.
constexpr double kLoop = 96 * 200 / 254.0;
constexpr double kKO = 96 * 1000 / 254.0;

// Same layout as Points, but from raw doubles, so arithmetic such as 200 + kStep rounds exactly as
// the renderer's floats do.
std::string P(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4)
{
    return fmt::format("({:.2f},{:.2f}) ({:.2f},{:.2f}) ({:.2f},{:.2f}) ({:.2f},{:.2f})", x1, y1, x2, y2, x3, y3, x4,
                       y4);
}

std::string B(double a1, double b1, double a2, double b2, double a3, double b3)
{
    return fmt::format("{:.2f},{:.2f} {:.2f},{:.2f} {:.2f},{:.2f}", a1, b1, a2, b2, a3, b3);
}

} // namespace

// Bars 2500, 5000, 7500; the parent's box (100, 100, 100 x 50) and the child's (300, 300, 80 x 40) or the two
// swapped, so that each mode is routed once with the child below and right and once above and left.
TEST(RelationLayout, EveryModesPointsAndBarRanges)
{
    // One throwaway fixture is enough, since th depends only on the document's font and the
    // canvas.
    const float th = Rel().th();
    const Box upperLeft{100, 100, 100, 50}, lowerRight{300, 300, 80, 40};
    // mode is what is stored, and routed is what the layout ends with; they differ only for the
    // automatic modes.
    const struct {
        TERRelLineMode mode;
        bool childBelowRight;
        TERRelLineMode routed;
        std::string bars, points;
    } cases[] = {
        {lmVHV, true, lmVHV, B(100, 200, 150, 300 - th, 300, 380),
         P(125, 150, 125, 150 + (150 - th) / 2, 360, 150 + (150 - th) / 2, 360, 300)},
        {lmVHV, false, lmVHV, B(300, 380, 150, 300 - th, 100, 200),
         P(320, 300, 320, 150 + (150 - th) / 2, 175, 150 + (150 - th) / 2, 175, 150)},
        {lmHVH, true, lmHVH, B(100, 150, 200, 300, 300, 340), P(200, 112.5, 250, 112.5, 250, 330, 300, 330)},
        {lmHVH, false, lmHVH, B(300, 340, 200, 300, 100, 150), P(300, 310, 250, 310, 250, 137.5, 200, 137.5)},
        {lmVH, true, lmVH, B(100, 200, 300, 340, -1, -1), P(125, 150, 125, 320, 300, 320, -1, -1)},
        {lmVH, false, lmVH, B(300, 380, 100, 150, -1, -1), P(320, 300, 320, 125, 200, 125, -1, -1)},
        {lmHV, true, lmHV, B(100, 150, 300, 380, -1, -1), P(200, 112.5, 340, 112.5, 340, 300, -1, -1)},
        {lmHV, false, lmHV, B(300, 340, 100, 200, -1, -1), P(300, 310, 150, 310, 150, 150, -1, -1)},
        {lmKO, true, lmKO, B(100, 150, 380, 380 + kKO, 300, 340),
         P(200, 112.5, 380 + kKO / 2, 112.5, 380 + kKO / 2, 330, 380, 330)},
        {lmKO, false, lmKO, B(300, 340, 380, 380 + kKO, 100, 150),
         P(380, 310, 380 + kKO / 2, 310, 380 + kKO / 2, 137.5, 200, 137.5)},
        {lmReverseKO, true, lmReverseKO, B(100, 150, 100 - kKO, 100, 300, 340),
         P(100, 112.5, 100 - kKO / 2, 112.5, 100 - kKO / 2, 330, 300, 330)},
        {lmVerticalStraight, true, lmVerticalStraight, B(100, 200, 150, 300 - th, 300, 380),
         P(125, 150, 125, 150 + kStep, 360, 300 - kStep, 360, 300)},
        {lmVerticalStraight, false, lmVerticalStraight, B(300, 380, 150, 300 - th, 100, 200),
         P(320, 300, 320, 300 - kStep, 175, 150 + kStep, 175, 150)},
        {lmHorizontalStraight, true, lmHorizontalStraight, B(100, 150, 200, 300, 300, 340),
         P(200, 112.5, 200 + kStep, 112.5, 300 - kStep, 330, 300, 330)},
        {lmHorizontalStraight, false, lmHorizontalStraight, B(300, 340, 200, 300, 100, 150),
         P(300, 310, 300 - kStep, 310, 200 + kStep, 137.5, 200, 137.5)},
        // Further apart down than across: the automatic modes take their vertical forms.
        {lmAuto, true, lmVHV, B(100, 200, 150, 300 - th, 300, 380),
         P(125, 150, 125, 150 + (150 - th) / 2, 360, 150 + (150 - th) / 2, 360, 300)},
        {lmAutoStraight, false, lmVerticalStraight, B(300, 380, 150, 300 - th, 100, 200),
         P(320, 300, 320, 300 - kStep, 175, 150 + kStep, 175, 150)},
        // Without bends each end faces the other box's centre.
        {lmFreeConnect, true, lmFreeConnect, B(100, 150, 0, 0, 300, 340),
         P(200, 112.5, 200 + kStep, 112.5, 300 - kStep, 330, 300, 330)},
        {lmFreeConnect, false, lmFreeConnect, B(300, 340, 0, 0, 100, 150),
         P(300, 310, 300 - kStep, 310, 200 + kStep, 137.5, 200, 137.5)},
    };
    // Worked example, lmHVH with the child below right: P1.y = 100 + 50 × 0.25 = 112.5, the middle
    // bar's x = 200 + 100 × 0.5 = 250, and P4.y = 300 + 40 × 0.75 = 330. The bracket modes instead
    // take their middle range from the outer edge: 380 to 380 + kKO rightwards, or 100 − kKO to
    // 100 leftwards.
    for (const auto& c : cases) {
        // The boxes are swapped rather than the names, so PARENT always starts the line and P1 is
        // always on the parent.
        Rel r(c.childBelowRight ? upperLeft : lowerRight, c.childBelowRight ? lowerRight : upperLeft);
        r.Route(c.mode);
        const std::string what = fmt::format("mode {} child {}", int(c.mode), c.childBelowRight ? "below" : "above");
        EXPECT_EQ(r.Lay().LineMode, c.routed) << what;
        // FitRelation resolves the automatic modes only in the layout; the stored geometry keeps
        // its mode.
        EXPECT_EQ(r.Stored().LineMode, c.mode) << what << ": the stored mode stays as it was";
        EXPECT_EQ(Bars(r.Lay()), c.bars) << what;
        EXPECT_EQ(Points(r.Lay()), c.points) << what;
    }
}

// Bends are logical units, 254 to 96 pixels, so "1016;254" lands at (384,96). The stored sides
// start as "X", so the letters read back show what FitRelation chose from where the first bend
// lies relative to the parent's centre and the last bend relative to the child's centre.
TEST(RelationLayout, FreeConnectBendsAndTheSidesWrittenBack)
{
    const struct {
        Box child;
        std::vector<std::string> bends; // logical "x;y"
        // term1 and term2 are the sides expected back in the stored geometry; bendPixels are the
        // bends after conversion.
        std::string term1, term2, points, bendPixels;
    } cases[] = {
        // The first bend lies right of the parent's centre, the last left of the child's.
        {{300, 300, 80, 40},
         {"1016;254", "127;1270"},
         "R",
         "L",
         P(200, 112.5, 200 + kStep, 112.5, 300 - kStep, 330, 300, 330),
         "(384.00,96.00) (48.00,480.00)"},
        // Bends left of the parent and right of the child.
        {{300, 300, 80, 40},
         {"0;0", "2540;0"},
         "L",
         "R",
         P(100, 112.5, 100 - kStep, 112.5, 380 + kStep, 330, 380, 330),
         "(0.00,0.00) (960.00,0.00)"},
        // No bends and one box right below the other: the tie leaves both on their left sides.
        {{100, 300, 100, 40}, {}, "L", "L", P(100, 112.5, 100 - kStep, 112.5, 100 - kStep, 330, 100, 330), ""},
    };
    for (const auto& c : cases) {
        Rel r({100, 100, 100, 50}, c.child);
        std::string text;
        // Joins the "x;y" pairs into one ";"-separated list, the form SetPosition takes for bends.
        for (const auto& b : c.bends) text += (text.empty() ? "" : ";") + b;
        r.rel->SetPosition("Main", lmFreeConnect, 2500, 5000, 7500, "X", "X", text);
        r.renderer.FitRelation(*r.rel);
        std::string bends;
        // An empty list of connect points gives an empty string, which the case with no bends
        // expects.
        for (const TERPoint& p : r.Lay().ConnectLinePoints) bends += (bends.empty() ? "" : " ") + Pt(p);
        EXPECT_EQ(r.Stored().TermPos1, c.term1) << text;
        EXPECT_EQ(r.Stored().TermPos2, c.term2) << text;
        EXPECT_EQ(Points(r.Lay()), c.points) << text;
        EXPECT_EQ(bends, c.bendPixels) << text;
    }
}

// Worked example: centres (50,25) and (250,225) are 200 across and 200 down, and the tie goes
// vertical; one pixel more across turns it horizontal. Boxes that overlap vertically go horizontal
// even when farther down than across. Touching edges do not count as overlap.
TEST(RelationLayout, AutomaticModeResolution)
{
    const struct {
        const char* what;
        Box parent, child;
        // The layout mode expected for lmAuto and for lmAutoStraight.
        TERRelLineMode autoMode, straightMode;
    } cases[] = {
        {"as far right as down, no overlap", {0, 0, 100, 50}, {200, 200, 100, 50}, lmVHV, lmVerticalStraight},
        {"one pixel more across", {0, 0, 100, 50}, {201, 200, 100, 50}, lmHVH, lmHorizontalStraight},
        {"side by side overlapping vertically, farther down than across",
         {0, 0, 100, 400},
         {120, 300, 100, 400},
         lmHVH,
         lmHorizontalStraight},
        {"one box's bottom on the other's top is no overlap",
         {0, 0, 100, 100},
         {50, 100, 100, 100},
         lmVHV,
         lmVerticalStraight},
        {"equal centres: the boxes overlap", {0, 0, 100, 100}, {0, 0, 100, 100}, lmHVH, lmHorizontalStraight},
    };
    for (const auto& c : cases) {
        Rel r(c.parent, c.child);
        r.Route(lmAuto);
        EXPECT_EQ(r.Lay().LineMode, c.autoMode) << c.what;
        // The stored mode stays lmAuto after resolution, so the second Route below starts from
        // stored geometry again.
        EXPECT_EQ(r.Stored().LineMode, lmAuto) << c.what;
        r.Route(lmAutoStraight);
        EXPECT_EQ(r.Lay().LineMode, c.straightMode) << c.what;
    }
}

TEST(RelationLayout, TopAnchorOnTheNameOutsideTheEntityView)
{
    // Equal centre heights count as the child above: the line leaves the parent's top.
    const struct {
        TERViewMode mode;
        bool subtype;
        float parentTopOffset; // below the box's top, th + 2 on the name
        float childTopOffset;
    } cases[] = {
        {vmEntity, false, 0, 0},
        {vmAttribute, false, 1, 1},
        {vmKey, false, 1, 1},
        {vmAttribute, true, 1, 0},
    };
    for (const auto& c : cases) {
        // Both boxes span y 100 to 150, so their centres are level.
        Rel r({100, 100, 100, 50}, {400, 100, 100, 50}, c.subtype);
        // The view mode is changed after construction but before routing, so this layout already
        // sees it.
        r.doc.GetPageInfo("Main")->ViewMode = c.mode;
        // One name height; in the attribute and key views the top anchor moves up by this amount.
        const float name = r.th() + 2;
        r.Route(lmVHV);
        // An offset of 0 in the entity view and 1 in the others, so, for example, the anchor is at
        // 100 − (th + 2) in vmAttribute.
        EXPECT_FLOAT_EQ(r.Lay().DrawPoint1.Y, 100 - c.parentTopOffset * name) << c.mode;
        // The child counts as above too, so the line meets its bottom; from below it meets the (rounded) top.
        EXPECT_FLOAT_EQ(r.Lay().DrawPoint4.Y, 150) << c.mode;
        // Moves the child below the parent; Route lays it out again, because Place alone changes
        // only the box.
        Rel::Place(r.child, {400, 300, 100, 50});
        r.Route(lmVHV);
        // lmVHV rounds the child's top end to a whole pixel, while lmHV keeps it exact, hence
        // nearbyint here and not on the next check. A subtype child has no name offset.
        EXPECT_FLOAT_EQ(r.Lay().DrawPoint4.Y, std::nearbyint(300 - c.childTopOffset * name)) << c.mode;
        r.Route(lmHV);
        EXPECT_FLOAT_EQ(r.Lay().DrawPoint3.Y, 300 - c.childTopOffset * name) << c.mode << " unrounded in lmHV";
    }
}

TEST(RelationLayout, ChildsEndSnapsWithinOnePixel)
{
    // The parent's end is at y 50 (x 50 in the vertical modes); one pixel is the tolerance at 96 DPI and 100 %.
    const struct {
        TERRelLineMode mode;
        Box child;
        int bar3;
        float end; // y of P3 in lmHVH, of P4 in lmHorizontalStraight, x of P3 / P4 in the vertical modes
        int storedBar3;
    } cases[] = {
        {lmHVH, {300, 40, 100, 100}, 1050, 50, 1000},
        {lmHVH, {300, 40, 100, 100}, 950, 50, 1000},
        {lmHVH, {300, 40, 100, 100}, 1100, 51, 1100}, // exactly one pixel: left alone
        {lmHVH, {300, 40, 100, 100}, 900, 49, 900},
        {lmHVH, {300, 50.5f, 100, 100}, 0, 50.5f, 0},     // drawn straight would leave the box: clamped to its top
        {lmHVH, {300, 50.5f, 100, 0}, 3000, 50.5f, 3000}, // no height: nothing written back
        {lmHorizontalStraight, {300, 40, 100, 100}, 1050, 50, 1000},
        {lmVHV, {40, 300, 100, 100}, 1050, 50, 1000},
        {lmVerticalStraight, {40, 300, 100, 100}, 1099, 50, 1000},
        {lmKO, {300, 40, 100, 100}, 1050, 50.5f, 1050}, // the bracket modes never snap
        {lmReverseKO, {300, 40, 100, 100}, 1050, 50.5f, 1050},
    };
    // Worked example: the child spans y 40 to 140, so bar 1050 gives 40 + 100 × 0.105 = 50.5,
    // within one pixel of the parent's 50. It snaps to 50 and stores (50 − 40) / 100 = 1000. Bar
    // 1100 gives 51, exactly one pixel off, and is left alone. A child starting at 50.5 cannot
    // reach 50, so the end stays at its top with bar 0.
    for (const auto& c : cases) {
        Rel r({0, 0, 100, 100}, c.child);
        // Bars 5000 put the parent's end in the middle of its 0 to 100 box, at 50.
        r.Route(c.mode, 5000, 5000, c.bar3);
        const TERRelationLayout& lay = r.Lay();
        const bool vertical = c.mode == lmVHV || c.mode == lmVerticalStraight;
        // In the three-point and bracket modes P3 is the child's end; in lmHorizontalStraight, P4.
        const TERPoint& end = c.mode == lmHVH || c.mode == lmVHV || c.mode == lmKO || c.mode == lmReverseKO
                                  ? lay.DrawPoint3
                                  : lay.DrawPoint4;
        EXPECT_FLOAT_EQ(vertical ? end.X : end.Y, c.end) << c.mode << " bar " << c.bar3;
        // The snapped position is written back as a bar, so the stored geometry matches what is
        // drawn.
        EXPECT_EQ(r.Stored().BarPos3, c.storedBar3) << c.mode << " bar " << c.bar3;
    }
}

TEST(RelationLayout, NewGeometryDefaults)
{
    // A4 landscape draws 2870 x 2000: whole inches 11 x 7, so 1056 x 672 pixels at 96 DPI whatever the scale.
    const struct {
        // The scale as a percentage, the boxes in pixels, and the three bars a fresh layout is
        // expected to store.
        const char* what;
        int scale;
        Box parent, child;
        int bar1, bar2, bar3;
    } cases[] = {
        {"side by side near the top", 100, {0, 0, 100, 20}, {300, 0, 100, 20}, 500, 9500, 500},
        {"side by side near the bottom", 100, {0, 640, 100, 20}, {300, 640, 100, 20}, 9500, 500, 9500},
        {"side by side, quarter and half way down", 100, {0, 158, 100, 20}, {300, 326, 100, 20}, 5000, 5000, 2500},
        {"one above the other: across the page", 100, {254, 0, 20, 20}, {518, 300, 20, 20}, 5000, 5000, 2500},
        // The boxes carry the scale, the page does not: at 200 % the same diagram lies twice as far down in pixels
        // and its child's half-way height counts as the page's bottom.
        {"at 200 %", 200, {0, 316, 200, 40}, {600, 652, 200, 40}, 9500, 500, 5000},
    };
    for (const auto& c : cases) {
        Rel r(c.parent, c.child);
        // Paper size and scale are set before the boxes are written again, so the layout sees
        // exactly the case's pixels.
        r.doc.GetPageInfo("Main")->SetPaperSize(psA4Landscape);
        r.doc.SetScale(c.scale);
        Rel::Place(r.parent, c.parent);
        Rel::Place(r.child, c.child);
        // The fixture never stores geometry for the relationship, so this FitRelation creates it.
        // Worked example: centres at y 168 and 336 are a quarter and a half of 672, giving bars
        // 5000, 5000 and 2500. At 200 %, centres at 336 and 672 put the child at the page's
        // bottom.
        r.renderer.FitRelation(*r.rel);
        ASSERT_NE(r.rel->GetPosition("Main"), nullptr) << c.what;
        const TERRelationPosition& p = r.Stored();
        EXPECT_EQ(p.LineMode, lmAuto) << c.what;
        EXPECT_EQ(p.BarPos1, c.bar1) << c.what;
        EXPECT_EQ(p.BarPos2, c.bar2) << c.what;
        EXPECT_EQ(p.BarPos3, c.bar3) << c.what;
        EXPECT_EQ(p.TermPos1, "R") << c.what;
        EXPECT_EQ(p.TermPos2, "R") << c.what;
        // A new geometry has no bends.
        EXPECT_TRUE(p.ConnectPositions.empty()) << c.what;
    }
}

TEST(RelationLayout, GeometryDroppedOffThePageAndMadeAfresh)
{
    Rel r;
    r.Route(lmKO, 1234, 2345, 3456);
    r.parent->DeletePosition("Main");
    r.child->DeletePosition("Main");
    // Set by hand to show that the FitRelation dropping the geometry leaves the layout's mode
    // untouched.
    r.Lay().LineMode = lmKO;
    r.renderer.FitRelation(*r.rel);
    EXPECT_EQ(r.rel->GetPosition("Main"), nullptr);
    EXPECT_EQ(r.Lay().LineMode, lmKO) << "dropping the geometry touches nothing else";
    // A second FitRelation, with neither the geometry nor any entity on the page, sets the
    // layout's mode to lmAuto.
    r.renderer.FitRelation(*r.rel);
    EXPECT_EQ(r.Lay().LineMode, lmAuto);

    // One entity on the page is enough for FitRelation to make geometry again, with default bars
    // and sides.
    r.child->SetPosition("Main", 0, 0);
    r.renderer.FitRelation(*r.rel);
    ASSERT_NE(r.rel->GetPosition("Main"), nullptr);
    EXPECT_EQ(r.Stored().LineMode, lmAuto);
    EXPECT_NE(r.Stored().BarPos1, 1234);
    EXPECT_EQ(r.Stored().TermPos1, "R");
}

TEST(RelationLayout, LoopsStubsAndWhatIsLeftAlone)
{
    {
        // Names differing only in letter case make a loop: out of the right side at three quarters, 5 mm out,
        // back at 95 %, whatever the stored mode.
        Rel r({100, 100, 100, 100}, {300, 300, 80, 40});
        // "parent" matches "PARENT" ignoring case, so both ends are the same entity.
        r.rel->SetEntityPName2("parent");
        // Worked example on the 100 to 200 box: P1.y = 100 + 100 × 0.75 = 175, P4.y at 95 % = 195,
        // and the loop reaches 200 + kLoop × 0.25 along its 200 to 200 + kLoop range.
        r.renderer.FitRelation(*r.rel);
        EXPECT_EQ(r.Stored().BarPos1, 7500);
        EXPECT_EQ(r.Stored().BarPos2, 2500);
        EXPECT_EQ(r.Stored().BarPos3, 9500);
        EXPECT_EQ(Points(r.Lay()), P(200, 175, 200 + kLoop / 4, 175, 200 + kLoop / 4, 195, 200, 195));
        EXPECT_EQ(Bars(r.Lay()), B(100, 200, 200, 200 + kLoop, 100, 200));
        // The stored mode changes but the route stays a loop; only the layout's reported mode
        // follows the stored one.
        r.Stored().LineMode = lmKO;
        r.renderer.FitRelation(*r.rel);
        EXPECT_EQ(r.Lay().LineMode, lmKO);
        EXPECT_EQ(Points(r.Lay()), P(200, 175, 200 + kLoop / 4, 175, 200 + kLoop / 4, 195, 200, 195));
    }
    const struct {
        bool parentOnPage;
        const char *term1, *term2;
        std::string points;
    } stubs[] = {
        {true, "R", "R", P(200, 112.5, 200 + kStub, 112.5, 380, 330, 380 + kStub, 330)},
        {true, "L", "L", P(100, 112.5, 100 - kStub, 112.5, 300, 330, 300 - kStub, 330)},
        {false, "R", "L", P(200, 112.5, 200 + kStub, 112.5, 300, 330, 300 - kStub, 330)},
        {false, "x", "", P(-7, -7, -7, -7, -7, -7, -7, -7)},
    };
    // Each case gives one end's box a stub kStub out of its stored side, at the bar's height. P3
    // and P4 are still taken from the child's box when only the parent is on the page. Unknown
    // side letters leave all four points as they were.
    for (const auto& s : stubs) {
        Rel r;
        r.rel->SetPosition("Main", lmHVH, 2500, 5000, 7500, s.term1, s.term2, "");
        (s.parentOnPage ? r.child : r.parent)->DeletePosition("Main");
        // Pre-filled with -7, so untouched points show in the string.
        for (TERPoint* p : {&r.Lay().DrawPoint1, &r.Lay().DrawPoint2, &r.Lay().DrawPoint3, &r.Lay().DrawPoint4})
            *p = {-7, -7};
        r.renderer.FitRelation(*r.rel);
        EXPECT_EQ(Points(r.Lay()), s.points) << s.term1 << s.term2;
        EXPECT_EQ(r.Lay().LineMode, lmHVH);
    }
    {
        // A missing entity or an unknown mode leaves the points as they were.
        Rel r;
        r.Route(lmHVH);
        const std::string before = Points(r.Lay());
        // With an end naming no entity, FitRelation leaves the earlier points in place.
        r.rel->SetEntityPName2("NOBODY");
        r.renderer.FitRelation(*r.rel);
        EXPECT_EQ(Points(r.Lay()), before);
        r.rel->SetEntityPName2("CHILD");
        // A mode outside the enumeration is copied into the layout, but no point moves.
        r.Route(static_cast<TERRelLineMode>(42));
        EXPECT_EQ(Points(r.Lay()), before);
        EXPECT_EQ(int(r.Lay().LineMode), 42);
    }
}

namespace {

// The mark as drawn alone at (x, y) with the document's relationship font, a thin pen and a brush in color.
std::vector<std::string> MarkAlone(const TERDocument& doc, TERMarkDirection direction, float x, float y,
                                   TERRelationType type, bool bParent, const std::string& card, TARGB color)
{
    // A fresh canvas, so the returned log holds the mark's lines alone for LogHasRun to find
    // inside a full drawing.
    RecordingCanvas c{96};
    TDrawPen pen;
    pen.Color = color;
    // Width 0.5, the thin pen ColourAndWidth expects for marks in every case.
    pen.Width = 0.5f;
    TDrawBrush brush;
    brush.Color = color;
    DrawMark(c, doc.ViewFormat, direction, x, y, type, bParent, card,
             TDrawFont{doc.FontName(), float(doc.CalcFontSize() * 0.92), 0}, pen, brush);
    return c.Log;
}

// Whether part occurs in log as consecutive lines.
bool LogHasRun(const std::vector<std::string>& log, const std::vector<std::string>& part)
{
    // An empty part is always found. The bound i + size <= log.size() keeps the unsigned sum from
    // wrapping, so a part longer than the log gives false.
    if (part.empty()) return true;
    for (size_t i = 0; i + part.size() <= log.size(); ++i)
        if (std::equal(part.begin(), part.end(), log.begin() + static_cast<std::ptrdiff_t>(i))) return true;
    return false;
}

std::string LogLines(const std::vector<std::string>& lines)
{
    std::string s;
    // Each line ends with a newline, so a failed EXPECT_EQ prints whole logs one call per line.
    for (const auto& l : lines) s += l + "\n";
    return s;
}

// The four numbers after the operation of the first line starting with prefix.
TDrawRectF RectOf(const RecordingCanvas& canvas, const std::string& prefix)
{
    const auto calls = canvas.Calls(prefix);
    // Stays (-1,-1,-1,-1) when no line has the prefix; any field sscanf cannot read also keeps its
    // -1.
    TDrawRectF r{-1, -1, -1, -1};
    // Parsing starts right after the prefix, so the prefix must include the operation's trailing
    // space.
    if (!calls.empty()) std::sscanf(calls[0].c_str() + prefix.size(), "%f %f %f %f", &r.X, &r.Y, &r.Width, &r.Height);
    return r;
}

} // namespace

TEST(RelationDraw, ColourAndWidth)
{
    // Which objects are in the selection: neither end, one end, both ends, or an unrelated entity.
    enum { none, parentOnly, childOnly, both, other };
    const struct {
        const char* what;
        bool error;
        bool noChildColumns;
        TColor nonAttributesColor;
        int selection;
        bool bColor;
        // Expected pen as logged: ARGB colour in hex, then width. Errors use FFFF2800 at 2.00, or
        // black in monochrome. A single selected end widens the route to 1.50.
        std::string pen;
    } cases[] = {
        {"plain", false, false, -1, none, true, "FF00FF00 w0.50"},
        {"plain in monochrome keeps its colour", false, false, -1, none, false, "FF00FF00 w0.50"},
        {"error", true, false, -1, none, true, "FFFF2800 w2.00"},
        {"error in monochrome", true, false, -1, none, false, "FF000000 w2.00"},
        {"no columns, no colour for that", false, true, -1, none, true, "FF00FF00 w0.50"},
        {"no columns", false, true, 0xFF0000, none, true, "FF0000FF w2.00"},
        {"no columns in monochrome", false, true, 0xFF0000, none, false, "FF000000 w2.00"},
        {"parent alone selected", false, false, -1, parentOnly, true, "FF00FF00 w1.50"},
        {"child alone selected", false, false, -1, childOnly, true, "FF00FF00 w1.50"},
        {"both selected", false, false, -1, both, true, "FF00FF00 w0.50"},
        {"another object selected", false, false, -1, other, true, "FF00FF00 w0.50"},
        {"error beats the selection", true, false, -1, parentOnly, true, "FFFF2800 w2.00"},
    };
    for (const auto& c : cases) {
        Rel r;
        r.rel->LineColor = 0x00FF00;
        r.rel->Error = c.error;
        if (c.noChildColumns) r.rel->Attributes2.clear();
        // -1 leaves relationships without child columns in their own colour. 0xFF0000 is logged as
        // FF0000FF, and the no-columns colour widens the route to 2.00.
        r.doc.NonAttributesRelationColor = c.nonAttributesColor;
        // Added in every case but selected only in the "other" case, which shows that an unrelated
        // selection leaves the pen alone.
        auto* another = r.doc.AddObj(std::make_unique<TEREntity>(&r.doc, "OTHER", "Other"));
        auto& selected = r.doc.SelectedObjects();
        if (c.selection == parentOnly || c.selection == both) selected.push_back(r.parent);
        if (c.selection == childOnly || c.selection == both) selected.push_back(r.child);
        if (c.selection == other) selected.push_back(another);
        r.Route(lmHVH);
        r.Draw(false, c.bColor);
        // The route is one stroke, the first; the marks keep the thin pen.
        const auto route = r.canvas.Calls("path ");
        // Exactly two strokes: the route, then one mark. Only the route's pen changes with errors,
        // columns and selection.
        ASSERT_EQ(route.size(), 2u) << c.what;
        EXPECT_NE(route[1].find(" w0.50 "), std::string::npos) << c.what << ": " << route[1];
        // rfind(..., 0) == 0 tests that the line starts with this text, so the pen must come right
        // after "path" and before the first segment.
        EXPECT_EQ(route[0].rfind("path " + c.pen + " L(", 0), 0u) << c.what << ": " << route[0];
    }
}

TEST(RelationDraw, DashedOnlyWhenNotIdentifying)
{
    // Routes are dashed when the relationship is non-identifying and the notation is IDEF1X, or IE
    // with UseNondependenceDashLine; identifying ones never are.
    const struct {
        bool dependence;
        TERViewFormat format;
        bool useDash;
        bool dashed;
    } cases[] = {
        {false, vfIE, false, false},   {false, vfIE, true, true}, {false, vfIDEF1X, false, true},
        {true, vfIDEF1X, true, false}, {true, vfIE, true, false},
    };
    for (const auto& c : cases) {
        Rel r;
        r.rel->Dependence = c.dependence;
        // Mark types and a caption make marks and a caption box appear, so their lines can be
        // checked for a dash as well.
        r.rel->RelationType1 = rtOne;
        r.rel->RelationType2 = rtOneUpper;
        r.rel->RelationCaption = "has";
        r.doc.ViewFormat = c.format;
        r.doc.UseNondependenceDashLine = c.useDash;
        r.Route(lmHVH);
        r.Draw();
        // The route carries the pattern; the marks never do.
        const auto route = r.canvas.Calls("path ");
        ASSERT_FALSE(route.empty());
        EXPECT_EQ(route[0].find(" dash 3.00 3.00") != std::string::npos, c.dashed)
            << c.dependence << c.format << c.useDash << ": " << route[0];
        for (size_t i = 1; i < route.size(); ++i) EXPECT_EQ(route[i].find("dash"), std::string::npos) << route[i];
        for (const auto& line : r.canvas.Calls("line ")) EXPECT_EQ(line.find("dash"), std::string::npos) << line;
        // The caption outline is one rect, and it never carries the route's dash.
        ASSERT_EQ(r.canvas.Calls("rect ").size(), 1u);
        EXPECT_EQ(r.canvas.Calls("rect ")[0].find("dash"), std::string::npos);
    }
}

TEST(RelationDraw, MarksPerNotationTypeAndDirection)
{
    // Font of 9 points at 96 DPI on the recording canvas: "A" is 14.4 high, so s = 7.2 in IE; c = 5 and b = 14 in
    // IDEF1X, and "P" is 10 wide.
    const std::string pen = " FF000000 w0.50";
    // Brush colour, used by the IDEF1X dots and cardinality text.
    const std::string dot = " FF112233";
    auto line = [&](double x1, double y1, double x2, double y2) {
        return fmt::format("line {:.2f} {:.2f} {:.2f} {:.2f}", x1, y1, x2, y2) + pen;
    };
    auto circle = [&](double x, double y) {
        const std::string box = fmt::format("{:.2f} {:.2f} 7.20 7.20", x, y);
        // A circle fills white first and then outlines with the pen, in a 7.2 square.
        return std::vector<std::string>{"fillellipse " + box + " FFFFFFFF", "ellipse " + box + pen};
    };
    auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // A stroke through the points in order.
    auto poly = [&](std::vector<std::pair<double, double>> pts) {
        std::string s = "path" + pen;
        for (size_t i = 0; i + 1 < pts.size(); ++i)
            s += fmt::format(" L({:.2f},{:.2f},{:.2f},{:.2f})", pts[i].first, pts[i].second, pts[i + 1].first,
                             pts[i + 1].second);
        return s;
    };
    // The crow's foot: the three toes from the outer ones through the apex, the middle one out and back.
    const std::vector<std::string> crowN = {poly({{92.8, 100}, {100, 92.8}, {100, 100}, {100, 92.8}, {107.2, 100}})};
    // The bar lies one pixel past the crow's foot, at 100 − 7.2 − 1 = 91.8. A circle goes past the
    // bar, its box at 96.4 = 100 − 3.6 and 84.6 = 91.8 − 7.2.
    const std::vector<std::string> barN = {line(92.8, 91.8, 107.2, 91.8)};
    const struct {
        TERViewFormat format;
        TERMarkDirection direction;
        TERRelationType type;
        bool parent;
        const char* card;
        // Expected log; empty when nothing is drawn, such as rtNoDraw or a parent's rtOne in
        // IDEF1X.
        std::vector<std::string> log;
    } cases[] = {
        {vfIE, mdN, rtNoDraw, true, "", {}},
        {vfIE, mdN, rtOne, true, "", barN},
        {vfIE, mdN, rtZeroOne, true, "", join(barN, circle(96.4, 84.6))},
        {vfIE, mdN, rtZeroUpper, false, "", join(crowN, circle(96.4, 84.6))},
        {vfIE, mdN, rtOneUpper, false, "", join(crowN, barN)},
        {vfIE, mdN, rtFixedN, false, "3", crowN},
        {vfIE, mdS, rtZeroOne, true, "", join({line(92.8, 108.2, 107.2, 108.2)}, circle(96.4, 108.2))},
        {vfIE, mdE, rtZeroUpper, false, "",
         join({poly({{100, 92.8}, {107.2, 100}, {100, 100}, {107.2, 100}, {100, 107.2}})}, circle(108.2, 96.4))},
        {vfIE,
         mdW,
         rtOneUpper,
         false,
         "",
         {poly({{100, 92.8}, {92.8, 100}, {100, 100}, {92.8, 100}, {100, 107.2}}), line(91.8, 92.8, 91.8, 107.2)}},
        {vfIDEF1X, mdN, rtNoDraw, false, "", {}},
        {vfIDEF1X, mdN, rtOne, true, "", {}},
        {vfIDEF1X,
         mdN,
         rtZeroOne,
         true,
         "",
         {poly({{100, 100}, {95, 95}, {100, 90}, {105, 95}, {100, 100}, {100, 90}})}},
        {vfIDEF1X,
         mdE,
         rtZeroOne,
         true,
         "",
         {poly({{100, 100}, {105, 95}, {110, 100}, {105, 105}, {100, 100}, {110, 100}})}},
        {vfIDEF1X,
         mdN,
         rtZeroOne,
         false,
         "",
         {"fillellipse 95.00 90.00 10.00 10.00" + dot, "text 105.00 76.00" + dot + " F/9.00 Z"}},
        {vfIDEF1X, mdN, rtZeroUpper, false, "", {"fillellipse 95.00 90.00 10.00 10.00" + dot}},
        {vfIDEF1X,
         mdS,
         rtOneUpper,
         false,
         "",
         {"fillellipse 95.00 100.00 10.00 10.00" + dot, "text 105.00 110.00" + dot + " F/9.00 P"}},
        {vfIDEF1X,
         mdE,
         rtFixedN,
         false,
         "1..3",
         {"fillellipse 100.00 95.00 10.00 10.00" + dot, "text 110.00 105.00" + dot + " F/9.00 1..3"}},
        {vfIDEF1X, mdE, rtFixedN, false, "", {"fillellipse 100.00 95.00 10.00 10.00" + dot}},
        {vfIDEF1X,
         mdW,
         rtOneUpper,
         true,
         "",
         {"fillellipse 90.00 95.00 10.00 10.00" + dot, "text 80.00 105.00" + dot + " F/9.00 P"}},
    };
    for (const auto& c : cases) {
        RecordingCanvas canvas{96};
        TDrawPen p;
        p.Color = 0xFF000000;
        p.Width = 0.5f;
        TDrawBrush b;
        b.Color = 0xFF112233;
        // In IDEF1X the dot is 10 wide at the end, and the letter or cardinality sits beside it.
        // Facing north it is at x 105 and 14 above the dot's top (90 − 14 = 76). Facing west the
        // 10-wide "P" ends at the dot's left, x 80.
        DrawMark(canvas, c.format, c.direction, 100, 100, c.type, c.parent, c.card, TDrawFont{"F", 9, 0}, p, b);
        EXPECT_EQ(LogLines(canvas.Log), LogLines(c.log))
            << "format " << c.format << " direction " << int(c.direction) << " type " << int(c.type);
    }
}

TEST(RelationDraw, MarkDirectionsAtTheEnds)
{
    const TARGB black = 0xFF000000;
    const struct {
        const char* what;
        TERRelLineMode mode;
        int bar2;
        bool self, subtype;
        TERMarkDirection parentDir, childDir;
        // Whether the mark for each end is expected somewhere in the full drawing's log.
        bool parentMark, childMark;
    } cases[] = {
        {"child right", lmHVH, 5000, false, false, mdE, mdW, true, true},
        {"child below", lmVHV, 5000, false, false, mdS, mdN, true, true},
        {"two segments: the child's end is P3", lmVH, 5000, false, false, mdS, mdW, true, true},
        {"first piece of no length", lmHVH, 0, false, false, mdE, mdW, false, true},
        {"loop: both ends rightwards", lmAuto, 5000, true, false, mdE, mdE, true, true},
        {"subtype: no marks", lmHVH, 5000, false, true, mdE, mdW, false, false},
    };
    for (const auto& c : cases) {
        Rel r({100, 100, 100, 50}, {300, 300, 80, 40}, c.subtype);
        r.rel->RelationType1 = rtOne;
        r.rel->RelationType2 = rtZeroUpper;
        // "Parent" differs from "PARENT" only in letter case, so this makes a loop, whose two ends
        // both face east.
        if (c.self) r.rel->SetEntityPName2("Parent");
        // With bar2 0 in lmHVH, the middle bar lies on the parent's right side, so the first piece
        // has no length and the parent gets no mark.
        r.Route(c.mode, 2500, c.bar2, 7500);
        r.Draw();
        const TERRelationLayout& lay = r.Lay();
        // In lmVH and lmHV the child's end is P3; loops and the other modes end at P4.
        const TERPoint& childEnd = c.self || (c.mode != lmVH && c.mode != lmHV) ? lay.DrawPoint4 : lay.DrawPoint3;
        const auto parentMark =
            MarkAlone(r.doc, c.parentDir, lay.DrawPoint1.X, lay.DrawPoint1.Y, rtOne, true, "", black);
        const auto childMark = MarkAlone(r.doc, c.childDir, childEnd.X, childEnd.Y, rtZeroUpper, false, "", black);
        EXPECT_EQ(LogHasRun(r.canvas.Log, parentMark), c.parentMark) << c.what << "\n" << LogLines(r.canvas.Log);
        EXPECT_EQ(LogHasRun(r.canvas.Log, childMark), c.childMark) << c.what << "\n" << LogLines(r.canvas.Log);
        // A subtype draws no ellipses at all, not only no marks at these two points.
        if (!c.parentMark && !c.childMark) {
            EXPECT_EQ(r.canvas.Calls("ellipse").size(), 0u) << c.what;
        }
    }
}

TEST(RelationDraw, CaptionAnchorsTextAndHighlight)
{
    // Centre of the caption box per route; the text starts at the box's corner, inside it.
    const struct {
        const char* what;
        TERRelLineMode mode;
        const char* bends;
        float x, y;
    } anchors[] = {
        {"between the two bends", lmHVH, "", 250, 221.25f},
        {"four connect points: between the second and the third", lmFreeConnect, "254;0;508;0;762;254;1016;254", 240,
         48},
        {"one connect point: between P2 and it", lmFreeConnect, "254;0", float((100 - kStep + 96) / 2), 56.25f},
    };
    for (const auto& a : anchors) {
        Rel r;
        r.rel->RelationCaption = "Orders";
        // The geometry is stored with no FitRelation call before Draw. Worked example: in lmHVH
        // both bends lie at x 250 and y 112.5 and 330, so the centre is (250,221.25). The bends
        // 508;0 and 762;254 are (192,0) and (288,96), with their midpoint at (240,48).
        r.rel->SetPosition("Main", a.mode, 2500, 5000, 7500, "R", "R", a.bends);
        r.Draw();
        const TDrawRectF box = RectOf(r.canvas, "fill ");
        EXPECT_NEAR(box.X + box.Width / 2, a.x, 0.01) << a.what;
        EXPECT_NEAR(box.Y + box.Height / 2, a.y, 0.01) << a.what;
        // The fill and the outline share their top-left corner.
        const TDrawRectF outline = RectOf(r.canvas, "rect ");
        EXPECT_EQ(fmt::format("{:.2f} {:.2f}", outline.X, outline.Y), fmt::format("{:.2f} {:.2f}", box.X, box.Y));
        ASSERT_EQ(r.canvas.Calls("text ").size(), 1u) << a.what;
        // One text call, starting at the box's corner.
        EXPECT_EQ(r.canvas.Calls("text ")[0].rfind(fmt::format("text {:.2f} {:.2f} ", box.X, box.Y), 0), 0u)
            << r.canvas.Calls("text ")[0];
    }

    const struct {
        const char* what;
        const char* find;
        bool error;
        bool bColor;
        // Expected substrings of the fill and text calls: fill colour, then text colour, font and
        // string.
        const char *fill, *text;
    } highlights[] = {
        {"not searched", "", false, true, "FFFFFFFF", "FF00FF00 Tahoma/8.28 Orders"},
        {"found in another case", "ord", false, true, "FFFF2800", "FFFFFFFF Tahoma/8.28 Orders"},
        {"found, monochrome", "DER", false, false, "FF5F5F5F", "FFFFFFFF Tahoma/8.28 Orders"},
        {"not found", "xyz", false, true, "FFFFFFFF", "FF00FF00 Tahoma/8.28 Orders"},
        {"error message in place of the caption", "", true, true, "FFFFFFFF", "FFFF2800 Tahoma/8.28 key dropped"},
    };
    for (const auto& h : highlights) {
        Rel r;
        r.rel->LineColor = 0x00FF00;
        r.rel->RelationCaption = "Orders";
        if (h.error) {
            r.rel->Error = true;
            // With an error, the message is drawn in place of the caption, in the error colour.
            r.rel->ErrorMessage = "key dropped";
        }
        // A match ignoring case, as "ord" and "DER" both find "Orders", turns the fill FFFF2800
        // (grey in monochrome) and the text white.
        r.doc.FindAttributeText = h.find;
        r.Route(lmHVH);
        r.Draw(false, h.bColor);
        ASSERT_EQ(r.canvas.Calls("fill ").size(), 1u) << h.what;
        EXPECT_NE(r.canvas.Calls("fill ")[0].find(h.fill), std::string::npos) << h.what;
        ASSERT_EQ(r.canvas.Calls("text ").size(), 1u) << h.what;
        EXPECT_NE(r.canvas.Calls("text ")[0].find(h.text), std::string::npos) << h.what << r.canvas.Calls("text ")[0];
    }
    {
        // Without a caption, neither a fill nor a rect is drawn.
        Rel r;
        r.Route(lmHVH);
        r.Draw();
        EXPECT_TRUE(r.canvas.Calls("fill ").empty());
        EXPECT_TRUE(r.canvas.Calls("rect ").empty());
    }
}

TEST(RelationDraw, StubsTowardsAnotherPage)
{
    const TARGB black = 0xFF000000;
    const struct {
        const char* what;
        bool parentOnPage;
        bool show;
        bool logical;
        const char *term1, *term2;
        // Empty for the hidden case, where nothing at all may be logged.
        std::string stub;  // the stub's line
        const char* label; // text of the label, empty for none
        // When the stub points left, the label box's right edge is at the stub's free end;
        // otherwise its left edge is.
        bool labelLeft;    // the label box ends at the free end
        TERMarkDirection dir;
    } cases[] = {
        {"hidden", true, false, true, "R", "R", "", "", false, mdE},
        {"parent's end, right", true, true, true, "R", "R",
         fmt::format("line 200.00 112.50 {:.2f} 112.50", 200 + kStub), "Child", false, mdE},
        {"parent's end, left, physical names", true, true, false, "L", "R",
         fmt::format("line 100.00 112.50 {:.2f} 112.50", 100 - kStub), "CHILD", true, mdW},
        {"child's end, left", false, true, true, "R", "L", fmt::format("line 300.00 330.00 {:.2f} 330.00", 300 - kStub),
         "Parent", true, mdW},
        {"unknown side: the line alone", true, true, true, "?", "R", "line -7.00 -7.00 -7.00 -7.00", "", false, mdE},
    };
    for (const auto& c : cases) {
        Rel r;
        r.rel->LineColor = 0x000000;
        r.rel->RelationType1 = rtOne;
        r.rel->RelationType2 = rtOneUpper;
        // Off: a relationship with one end off the page draws nothing.
        r.doc.SetShowPageoutRelation(c.show);
        // Picks the label's name: logical "Child" or physical "CHILD" for the entity off the page.
        r.doc.SetLogicalView(c.logical);
        r.rel->SetPosition("Main", lmHVH, 2500, 5000, 7500, c.term1, c.term2, "");
        (c.parentOnPage ? r.child : r.parent)->DeletePosition("Main");
        // Pre-filled with -7. With an unknown side FitRelation leaves them, and the stub is still
        // drawn from them.
        for (TERPoint* p : {&r.Lay().DrawPoint1, &r.Lay().DrawPoint2, &r.Lay().DrawPoint3, &r.Lay().DrawPoint4})
            *p = {-7, -7};
        // Focused, so each stub end also gets a handle.
        r.Draw(true);
        if (c.stub.empty()) {
            EXPECT_TRUE(r.canvas.Log.empty()) << c.what << "\n" << LogLines(r.canvas.Log);
            continue;
        }
        ASSERT_FALSE(r.canvas.Log.empty()) << c.what;
        EXPECT_EQ(r.canvas.Log[0], c.stub + " FF000000 w0.50") << c.what;
        const TERRelationLayout& lay = r.Lay();
        // The end on the box is P1 for the parent and P3 for the child; the free ends are P2 and
        // P4.
        const TERPoint& onBox = c.parentOnPage ? lay.DrawPoint1 : lay.DrawPoint3;
        const TERPoint& free = c.parentOnPage ? lay.DrawPoint2 : lay.DrawPoint4;
        if (*c.label) {
            const TDrawRectF box = RectOf(r.canvas, "fill ");
            EXPECT_NEAR(c.labelLeft ? box.X + box.Width : box.X, free.X, 0.01) << c.what;
            EXPECT_NEAR(box.Y + box.Height / 2, free.Y, 0.01) << c.what;
            EXPECT_NE(r.canvas.Calls("fill ")[0].find("FFFFFFFF"), std::string::npos) << c.what;
            ASSERT_EQ(r.canvas.Calls("text ").size(), 1u) << c.what;
            EXPECT_EQ(r.canvas.Calls("text ")[0].substr(r.canvas.Calls("text ")[0].rfind(' ') + 1), c.label);
            // The mark is drawn at the end on the page, with that end's type.
            const auto mark = MarkAlone(r.doc, c.dir, onBox.X, onBox.Y, c.parentOnPage ? rtOne : rtOneUpper,
                                        c.parentOnPage, "", black);
            EXPECT_TRUE(LogHasRun(r.canvas.Log, mark)) << c.what << "\n" << LogLines(r.canvas.Log);
        } else {
            EXPECT_TRUE(r.canvas.Calls("text").empty()) << c.what;
        }
        // Focused: a handle at each end of the stub.
        EXPECT_EQ(r.canvas.Calls("canvasrect").size(), 4u) << c.what;
    }
}

TEST(RelationDraw, HandlesWhenFocused)
{
    // Centres and colours of the handles: the inner square of half-side 2 of each.
    auto handles = [](const RecordingCanvas& canvas) {
        std::vector<std::string> out;
        for (const auto& line : canvas.Calls("canvasrect ")) {
            int l, t, rr, b;
            char color[16];
            // Keeps only rects 4 pixels wide, the inner square of each handle, and takes its
            // centre by integer division, so 112.5 appears as 112.
            if (std::sscanf(line.c_str(), "canvasrect %d %d %d %d pen %8s", &l, &t, &rr, &b, color) == 5 && rr - l == 4)
                out.push_back(fmt::format("{},{} {}", (l + rr) / 2, (t + b) / 2, color));
        }
        return LogLines(out);
    };
    {
        Rel r;
        r.Route(lmHVH);
        r.Draw(true);
        // Each bend point of lmHVH, in order, in the focus colour.
        EXPECT_EQ(handles(r.canvas), "200,112 FFFF2800\n250,112 FFFF2800\n250,330 FFFF2800\n300,330 FFFF2800\n");
        r.Draw(false);
        EXPECT_TRUE(r.canvas.Calls("canvasrect").empty());
    }
    {
        Rel r;
        // lmVH has three points, so three handles.
        r.Route(lmVH);
        r.Draw(true);
        EXPECT_EQ(handles(r.canvas), "125,150 FFFF2800\n125,320 FFFF2800\n300,320 FFFF2800\n");
    }
    {
        // Two bends: the ends, then the midpoints of the chain P2, bends, P3 in grey, then the bends.
        Rel r;
        // The bends convert to (192,0) and (192,192).
        r.rel->SetPosition("Main", lmFreeConnect, 2500, 5000, 7500, "R", "R", "508;0;508;508");
        r.Draw(true);
        // P2 at 200 + kStep ≈ 218.9 shows as 219. The grey midpoints are (218.9 + 192) / 2 with y
        // 56.25, then (192,96), then between (192,192) and P3 at (281.1,330).
        EXPECT_EQ(handles(r.canvas), "200,112 FFFF2800\n219,112 FFFF2800\n281,330 FFFF2800\n300,330 FFFF2800\n"
                                     "205,56 FF7F878F\n192,96 FF7F878F\n237,261 FF7F878F\n"
                                     "192,0 FFFF2800\n192,192 FFFF2800\n");
    }
}
