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

struct Box {
    float L, T, W, H;
};

// Two entities on page "Main" at 96 DPI whose pixel boxes are set by hand, and a relationship from PARENT to CHILD.
struct Rel {
    TERDocument doc;
    RecordingCanvas canvas{96};
    TERRenderer renderer{doc};
    TEREntity* parent;
    TEREntity* child;
    TERRelation* rel;

    explicit Rel(Box b1 = {100, 100, 100, 50}, Box b2 = {300, 300, 80, 40}, bool bSubtypeChild = false)
    {
        renderer.SetCanvas(&canvas);
        doc.GetPageInfo("Main")->ViewMode = vmEntity;
        parent = doc.AddObj(std::make_unique<TEREntity>(&doc, "PARENT", "Parent"));
        if (bSubtypeChild)
            child = doc.AddObj(std::make_unique<TERSubtype>(&doc, "CHILD", "Child"));
        else
            child = doc.AddObj(std::make_unique<TEREntity>(&doc, "CHILD", "Child"));
        parent->SetPosition("Main", 0, 0);
        child->SetPosition("Main", 0, 0);
        Place(parent, b1);
        Place(child, b2);
        rel = doc.AddObj(std::make_unique<TERRelation>(&doc));
        rel->SetEntityPName1("PARENT");
        rel->SetEntityPName2("CHILD");
        rel->Attributes1 = "ID";
        rel->Attributes2 = "PARENT_ID";
    }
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
    TERRelationPosition& Stored() { return *rel->GetPosition("Main"); }
    float th() { return StringHeight(canvas, "A", TDrawFont{doc.FontName(), float(doc.CalcFontSize() * 0.92), 0}); }
    void Draw(bool bIsFocus = false, bool bColor = true)
    {
        canvas.Log.clear();
        renderer.DrawRelation(*rel, bIsFocus, bColor, false);
    }
};

std::string Pt(const TERPoint& p) { return fmt::format("({:.2f},{:.2f})", p.X, p.Y); }

std::string Points(const TERRelation& r)
{
    return Pt(r.PDrawPoint1) + " " + Pt(r.PDrawPoint2) + " " + Pt(r.PDrawPoint3) + " " + Pt(r.PDrawPoint4);
}

std::string Bars(const TERRelation& r)
{
    return fmt::format("{:.2f},{:.2f} {:.2f},{:.2f} {:.2f},{:.2f}", r.PBarPos1Min, r.PBarPos1MAX, r.PBarPos2Min,
                       r.PBarPos2MAX, r.PBarPos3Min, r.PBarPos3MAX);
}

// At 96 DPI and 100 %: 5 mm, 8 mm, 20 mm and 100 mm in pixels.
constexpr double kStep = 50 * 96 / 254.0;
constexpr double kStub = 96 / 2.54 * 0.8;
constexpr double kLoop = 96 * 200 / 254.0;
constexpr double kKO = 96 * 1000 / 254.0;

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
    const float th = Rel().th();
    const Box upperLeft{100, 100, 100, 50}, lowerRight{300, 300, 80, 40};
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
    for (const auto& c : cases) {
        Rel r(c.childBelowRight ? upperLeft : lowerRight, c.childBelowRight ? lowerRight : upperLeft);
        r.Route(c.mode);
        const std::string what = fmt::format("mode {} child {}", int(c.mode), c.childBelowRight ? "below" : "above");
        EXPECT_EQ(r.rel->PLineMode, c.routed) << what;
        EXPECT_EQ(r.Stored().LineMode, c.mode) << what << ": the stored mode stays as it was";
        EXPECT_EQ(Bars(*r.rel), c.bars) << what;
        EXPECT_EQ(Points(*r.rel), c.points) << what;
    }
}

TEST(RelationLayout, FreeConnectBendsAndTheSidesWrittenBack)
{
    const struct {
        Box child;
        std::vector<std::string> bends; // logical "x;y"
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
        for (const auto& b : c.bends) text += (text.empty() ? "" : ";") + b;
        r.rel->SetPosition("Main", lmFreeConnect, 2500, 5000, 7500, "X", "X", text);
        r.renderer.FitRelation(*r.rel);
        std::string bends;
        for (const TERPoint& p : r.rel->PDrawConnectLinePoints) bends += (bends.empty() ? "" : " ") + Pt(p);
        EXPECT_EQ(r.Stored().TermPos1, c.term1) << text;
        EXPECT_EQ(r.Stored().TermPos2, c.term2) << text;
        EXPECT_EQ(Points(*r.rel), c.points) << text;
        EXPECT_EQ(bends, c.bendPixels) << text;
    }
}

TEST(RelationLayout, AutomaticModeResolution)
{
    const struct {
        const char* what;
        Box parent, child;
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
        EXPECT_EQ(r.rel->PLineMode, c.autoMode) << c.what;
        EXPECT_EQ(r.Stored().LineMode, lmAuto) << c.what;
        r.Route(lmAutoStraight);
        EXPECT_EQ(r.rel->PLineMode, c.straightMode) << c.what;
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
        Rel r({100, 100, 100, 50}, {400, 100, 100, 50}, c.subtype);
        r.doc.GetPageInfo("Main")->ViewMode = c.mode;
        const float name = r.th() + 2;
        r.Route(lmVHV);
        EXPECT_FLOAT_EQ(r.rel->PDrawPoint1.Y, 100 - c.parentTopOffset * name) << c.mode;
        // The child counts as above too, so the line meets its bottom; from below it meets the (rounded) top.
        EXPECT_FLOAT_EQ(r.rel->PDrawPoint4.Y, 150) << c.mode;
        Rel::Place(r.child, {400, 300, 100, 50});
        r.Route(lmVHV);
        EXPECT_FLOAT_EQ(r.rel->PDrawPoint4.Y, std::nearbyint(300 - c.childTopOffset * name)) << c.mode;
        r.Route(lmHV);
        EXPECT_FLOAT_EQ(r.rel->PDrawPoint3.Y, 300 - c.childTopOffset * name) << c.mode << " unrounded in lmHV";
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
    for (const auto& c : cases) {
        Rel r({0, 0, 100, 100}, c.child);
        r.Route(c.mode, 5000, 5000, c.bar3);
        const TERRelation& rel = *r.rel;
        const bool vertical = c.mode == lmVHV || c.mode == lmVerticalStraight;
        const TERPoint& end = c.mode == lmHVH || c.mode == lmVHV || c.mode == lmKO || c.mode == lmReverseKO
                                  ? rel.PDrawPoint3
                                  : rel.PDrawPoint4;
        EXPECT_FLOAT_EQ(vertical ? end.X : end.Y, c.end) << c.mode << " bar " << c.bar3;
        EXPECT_EQ(r.Stored().BarPos3, c.storedBar3) << c.mode << " bar " << c.bar3;
    }
}

TEST(RelationLayout, NewGeometryDefaults)
{
    // A4 landscape draws 2870 x 2000: whole inches 11 x 7, so 1056 x 672 pixels at 96 DPI whatever the scale.
    const struct {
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
        r.doc.GetPageInfo("Main")->SetPaperSize(psA4Landscape);
        r.doc.SetScale(c.scale);
        Rel::Place(r.parent, c.parent);
        Rel::Place(r.child, c.child);
        r.renderer.FitRelation(*r.rel);
        ASSERT_NE(r.rel->GetPosition("Main"), nullptr) << c.what;
        const TERRelationPosition& p = r.Stored();
        EXPECT_EQ(p.LineMode, lmAuto) << c.what;
        EXPECT_EQ(p.BarPos1, c.bar1) << c.what;
        EXPECT_EQ(p.BarPos2, c.bar2) << c.what;
        EXPECT_EQ(p.BarPos3, c.bar3) << c.what;
        EXPECT_EQ(p.TermPos1, "R") << c.what;
        EXPECT_EQ(p.TermPos2, "R") << c.what;
        EXPECT_TRUE(p.ConnectPositions.empty()) << c.what;
    }
}

TEST(RelationLayout, GeometryDroppedOffThePageAndMadeAfresh)
{
    Rel r;
    r.Route(lmKO, 1234, 2345, 3456);
    r.parent->DeletePosition("Main");
    r.child->DeletePosition("Main");
    r.rel->PLineMode = lmKO;
    r.renderer.FitRelation(*r.rel);
    EXPECT_EQ(r.rel->GetPosition("Main"), nullptr);
    EXPECT_EQ(r.rel->PLineMode, lmKO) << "dropping the geometry touches nothing else";
    r.renderer.FitRelation(*r.rel);
    EXPECT_EQ(r.rel->PLineMode, lmAuto);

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
        r.rel->SetEntityPName2("parent");
        r.renderer.FitRelation(*r.rel);
        EXPECT_EQ(r.Stored().BarPos1, 7500);
        EXPECT_EQ(r.Stored().BarPos2, 2500);
        EXPECT_EQ(r.Stored().BarPos3, 9500);
        EXPECT_EQ(Points(*r.rel), P(200, 175, 200 + kLoop / 4, 175, 200 + kLoop / 4, 195, 200, 195));
        EXPECT_EQ(Bars(*r.rel), B(100, 200, 200, 200 + kLoop, 100, 200));
        r.Stored().LineMode = lmKO;
        r.renderer.FitRelation(*r.rel);
        EXPECT_EQ(r.rel->PLineMode, lmKO);
        EXPECT_EQ(Points(*r.rel), P(200, 175, 200 + kLoop / 4, 175, 200 + kLoop / 4, 195, 200, 195));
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
    for (const auto& s : stubs) {
        Rel r;
        r.rel->SetPosition("Main", lmHVH, 2500, 5000, 7500, s.term1, s.term2, "");
        (s.parentOnPage ? r.child : r.parent)->DeletePosition("Main");
        for (TERPoint* p : {&r.rel->PDrawPoint1, &r.rel->PDrawPoint2, &r.rel->PDrawPoint3, &r.rel->PDrawPoint4})
            *p = {-7, -7};
        r.renderer.FitRelation(*r.rel);
        EXPECT_EQ(Points(*r.rel), s.points) << s.term1 << s.term2;
        EXPECT_EQ(r.rel->PLineMode, lmHVH);
    }
    {
        // A missing entity or an unknown mode leaves the points as they were.
        Rel r;
        r.Route(lmHVH);
        const std::string before = Points(*r.rel);
        r.rel->SetEntityPName2("NOBODY");
        r.renderer.FitRelation(*r.rel);
        EXPECT_EQ(Points(*r.rel), before);
        r.rel->SetEntityPName2("CHILD");
        r.Route(static_cast<TERRelLineMode>(42));
        EXPECT_EQ(Points(*r.rel), before);
        EXPECT_EQ(int(r.rel->PLineMode), 42);
    }
}
