// Editing geometry of boxes and free lines: handles, hit tests, moves with and without the grid, cursors and
// alignment of the selection.
#include "er_render/uEREditGeometry.h"

#include <memory>

#include <gtest/gtest.h>

#include "er/uER.h"
#include "er/uERRelation.h"
#include "er/uERShapes.h"
#include "er/uERSubtype.h"
#include "support/RecordingCanvas.h"

using namespace kdn2;
using namespace kdn2::test;

namespace {

// 254 DPI at Scale 100: a logical tenth of a millimetre is one pixel; the grid is 25 pixels.
struct EditDoc {
    TERDocument doc;
    // Records every drawing and measuring call at 254 DPI instead of painting.
    RecordingCanvas canvas{254};
    // Declared after the document it is built from, so the document is constructed first.
    TERRenderer renderer{doc};
    EditDoc()
    {
        // The canvas and document DPI must both be 254, so the pixel coordinates passed to the
        // geometry calls equal the logical numbers checked afterwards.
        doc.SetDPI(254);
        // The renderer needs its canvas before any fit, because fitting measures through it.
        renderer.SetCanvas(&canvas);
    }
    // Places a comment box on page "Main" at the given logical rectangle and fits it, so it has
    // the pixel rectangle that hit tests and moves read.
    TERComment* Comment(float l, float t, float w, float h)
    {
        auto* c = doc.AddObj(std::make_unique<TERComment>(&doc));
        c->SetPage("Main");
        // Resetting first leaves every other position field at its default, so only the four given
        // values differ between cases.
        c->LPosition() = TERPosition{};
        c->LPosition().Left = l, c->LPosition().Top = t, c->LPosition().Width = w, c->LPosition().Height = h;
        renderer.FitObject(*c);
        return c;
    }
};

// Keeps the last cursor name it was given; the name stays empty when no call sets one, which the
// cursor tables rely on.
struct Cursor : TERCursorTarget {
    std::string name;
    void SetCursor(const std::string& s) override { name = s; }
};

} // namespace

// Handles 1 to 3 run along the top edge from left to right, 4 and 5 sit at the middle of the left
// and right edges, 6 to 8 run along the bottom, 0 is anywhere inside and -1 outside. A handle
// still answers 4 pixels out, so (304,204) gives 8, but not 5 pixels out, so (305,150) and
// (95,150) give -1.
TEST(EditGeometry, BoxHandles)
{
    EditDoc d;
    TERComment* c = d.Comment(100, 100, 200, 100);
    const struct {
        float x, y;
        int handle;
    } cases[] = {
        {100, 100, 1}, {200, 100, 2}, {300, 100, 3}, {100, 150, 4},  {300, 150, 5}, {100, 200, 6},
        {200, 200, 7}, {304, 204, 8}, {150, 120, 0}, {305, 150, -1}, {99, 99, 1},   {95, 150, -1},
    };
    for (const auto& k : cases) EXPECT_EQ(GetDragHandle(d.renderer, *c, k.x, k.y), k.handle) << k.x << "," << k.y;
    // On a box 6 pixels high the bottom row is tested first.
    TERComment* flat = d.Comment(500, 500, 100, 6);
    // The top edge at 500 and the bottom edge at 506 are both within reach of y 502; the answer 6
    // shows the bottom-left handle wins.
    EXPECT_EQ(GetDragHandle(d.renderer, *flat, 500, 502), 6);
    // After fitting, Right is Left plus Width: 100 + 200.
    EXPECT_EQ(GetPRect(d.renderer, *c).Right, 300);
    // The range must hold the whole box: it passes when it matches the box exactly and fails when
    // it starts one pixel right of the left edge.
    EXPECT_TRUE(IsOnRange(d.renderer, *c, 100, 100, 300, 200));
    EXPECT_FALSE(IsOnRange(d.renderer, *c, 101, 100, 300, 200));
    // Once the box sits on a page other than the current one, neither the handle search nor the
    // point test finds it.
    d.doc.AddPage("Other");
    c->SetPage("Other");
    EXPECT_EQ(GetDragHandle(d.renderer, *c, 150, 120), -1);
    EXPECT_FALSE(IsOnXY(d.renderer, *c, 150, 120));
}

// Each case starts from a fresh 200 by 100 box at 100,100 and drags from (50,50); the grid is 25
// pixels. Handle 0 with (7,3) snaps 107,103 back to 100,100. Handle 1 with (20,20) snaps to
// 125,125 while the far corner stays, giving 175 by 75. Handle 8 with (12.4,30) gives 212 by 130;
// with the grid, right 312.4 goes to 300 and bottom 230 to 225, giving 200 by 125. Drags that
// shrink an edge below 50 stop at 50.
TEST(EditGeometry, MovesAndResizes)
{
    const struct {
        int handle;
        float dx, dy;
        bool snap;
        float l, t, w, h; // logical afterwards
    } cases[] = {
        {0, 7, 3, false, 107, 103, 200, 100},      {0, 7, 3, true, 100, 100, 200, 100},
        {1, 7, 3, true, 100, 100, 200, 100},       {1, 20, 20, true, 125, 125, 175, 75},
        {8, 12.4f, 30, false, 100, 100, 212, 130}, {8, 12.4f, 30, true, 100, 100, 200, 125},
        {5, -190, 0, false, 100, 100, 50, 100}, // 10 pixels wide on the page, 5 mm in the model
        {7, 0, -80, false, 100, 100, 200, 50},
    };
    for (const auto& k : cases) {
        EditDoc d;
        TERComment* c = d.Comment(100, 100, 200, 100);
        int handle = k.handle;
        // MoveObject takes the handle by reference because it can rewrite it, as the free line
        // bend tests show.
        MoveObject(d.renderer, *c, 50, 50, 50 + k.dx, 50 + k.dy, handle, k.snap);
        const TERPosition& l = c->LPosition();
        EXPECT_EQ((std::vector<float>{l.Left, l.Top, l.Width, l.Height}), (std::vector<float>{k.l, k.t, k.w, k.h}))
            << k.handle << " " << k.dx << "," << k.dy << (k.snap ? " snap" : "");
        // Every case in the table expects the document marked modified.
        EXPECT_TRUE(d.doc.Modified);
    }
}

// The entity's logical position starts with UseSize false; a plain move shifts Left by 10 and
// keeps it false, while a resize through handle 8 sets UseSize and clamps the size at the 50 by 50
// minimum even for a drag of -1000.
TEST(EditGeometry, EntitySizeOnlyWhenResized)
{
    EditDoc d;
    auto* e = d.doc.AddObj(std::make_unique<TEREntity>(&d.doc, "E", "E"));
    TERPosition* pos = e->SetPosition("Main", 100, 100);
    // The pixel rectangle is set by hand rather than fitted, so the geometry works from exactly
    // these numbers.
    e->PPosition() = TERPosition{};
    e->PPosition().Left = 100, e->PPosition().Top = 100, e->PPosition().Width = 80, e->PPosition().Height = 40;
    int handle = 0;
    MoveObject(d.renderer, *e, 0, 0, 10, 10, handle, false);
    EXPECT_EQ(pos->Left, 110);
    EXPECT_FALSE(pos->UseSize);
    handle = 8;
    MoveObject(d.renderer, *e, 0, 0, -1000, -1000, handle, false);
    EXPECT_TRUE(pos->UseSize);
    EXPECT_EQ(pos->Width, 50);
    EXPECT_EQ(pos->Height, 50);
    // Not placed on the current page: never hit, never moved.
    d.doc.AddPage("Other");
    // The entity has no position on the new current page, so Left stays at 110 and no handle is
    // found.
    d.doc.SetCurrentPage("Other");
    handle = 0;
    MoveObject(d.renderer, *e, 0, 0, 10, 10, handle, false);
    EXPECT_EQ(pos->Left, 110);
    EXPECT_EQ(GetDragHandle(d.renderer, *e, 150, 120), -1);
}

// A horizontal line of 200 pixels from (100,100) to (300,100); its Height stays 0 from the reset.
TEST(EditGeometry, LineHandlesAndMoves)
{
    EditDoc d;
    auto* line = d.doc.AddObj(std::make_unique<TERLine>(&d.doc));
    line->SetPage("Main");
    line->LPosition() = TERPosition{};
    line->LPosition().Left = 100, line->LPosition().Top = 100, line->LPosition().Width = 200;
    d.renderer.FitObject(*line);
    // The body answers 0 up to 2 pixels off the line and -1 at 3; the start is handle 1 and the
    // end handle 8, each reachable 4 pixels out but not 5, as (305,100) shows.
    const struct {
        float x, y;
        int handle;
    } cases[] = {{150, 102, 0}, {150, 103, -1}, {104, 96, 1}, {296, 104, 8}, {99, 100, 1}, {305, 100, -1}};
    for (const auto& k : cases) EXPECT_EQ(GetDragHandle(d.renderer, *line, k.x, k.y), k.handle) << k.x << "," << k.y;
    int handle = 1;
    // Dragging the start by (12,14) with the grid gives (112,114), which snaps to (100,125); the
    // end stays at (300,100), so Width stays 200 and Height becomes 100 - 125 = -25.
    MoveObject(d.renderer, *line, 0, 0, 12, 14, handle, true);
    const TERPosition& l = line->LPosition();
    EXPECT_EQ((std::vector<float>{l.Left, l.Top, l.Width, l.Height}), (std::vector<float>{100, 125, 200, -25}));
}

// The cursor follows the handle under the mouse: inside gives size-all, the top-left and
// bottom-right corners NWSE, the top-right corner NESW, the middle of the top edge NS and the
// middle of a side edge WE.
TEST(EditGeometry, CursorsOfSelectedBoxes)
{
    EditDoc d;
    TERComment* c = d.Comment(100, 100, 200, 100);
    Cursor cursor;
    // An unselected box gets no cursor even on a handle.
    EXPECT_FALSE(MouseCursorChange(d.renderer, *c, 100, 100, cursor)) << "not selected";
    d.doc.SelectedObjects().push_back(c);
    const struct {
        int x, y;
        const char* cursor;
    } cases[] = {{150, 150, "crSizeAll"}, {100, 100, "crSizeNWSE"}, {300, 200, "crSizeNWSE"},
                 {200, 100, "crSizeNS"},  {300, 100, "crSizeNESW"}, {100, 150, "crSizeWE"}};
    for (const auto& k : cases) {
        ASSERT_TRUE(MouseCursorChange(d.renderer, *c, k.x, k.y, cursor));
        EXPECT_EQ(cursor.name, k.cursor);
    }
    // Outside the box the call reports no change.
    EXPECT_FALSE(MouseCursorChange(d.renderer, *c, 400, 400, cursor));
}

// The first selected object has a position only on "Other" and is skipped; c takes e's Top (400)
// when aligning with false and e's Left (300) with true, while the skipped object keeps its Top of
// 900.
TEST(EditGeometry, AlignSelectedSkipsBoxesNotOnThePage)
{
    EditDoc d;
    d.doc.AddPage("Other");
    auto* away = d.doc.AddObj(std::make_unique<TEREntity>(&d.doc, "AWAY", "AWAY"));
    away->SetPosition("Other", 900, 900);
    auto* e = d.doc.AddObj(std::make_unique<TEREntity>(&d.doc, "E", "E"));
    e->SetPosition("Main", 300, 400);
    TERComment* c = d.Comment(100, 100, 200, 100);
    d.doc.SelectedObjects() = {away, e, c};
    // Cleared here so the last check shows that the aligns themselves leave Modified false.
    d.doc.Modified = false;
    AlignSelectedObjects(d.doc, false);
    EXPECT_EQ(c->LPosition().Top, 400);
    EXPECT_EQ(c->LPosition().Left, 100);
    EXPECT_EQ(away->GetPosition("Other")->Top, 900);
    AlignSelectedObjects(d.doc, true);
    EXPECT_EQ(c->LPosition().Left, 300);
    EXPECT_FALSE(d.doc.Modified);
}

namespace {

// Two entities on the current page and a relationship between them whose layout results each case sets itself.
struct RelDoc : EditDoc {
    TEREntity* e1;
    TEREntity* e2;
    TERRelation* rel;
    // e1 covers pixels 0 to 100 and e2 500 to 600 on both axes; bSubtypeChild makes e2 a
    // TERSubtype, for the cases where the target entity is a subtype.
    explicit RelDoc(bool bSubtypeChild = false)
    {
        e1 = doc.AddObj(std::make_unique<TEREntity>(&doc, "E1", "E1"));
        e1->SetPosition("Main", 0, 0);
        // Pixel rectangles are set by hand and nothing is fitted, so each case's own layout values
        // stay exactly as set.
        e1->PPosition().Left = 0, e1->PPosition().Top = 0, e1->PPosition().Width = 100, e1->PPosition().Height = 100;
        if (bSubtypeChild)
            e2 = doc.AddObj(std::make_unique<TERSubtype>(&doc, "E2", "E2"));
        else
            e2 = doc.AddObj(std::make_unique<TEREntity>(&doc, "E2", "E2"));
        e2->SetPosition("Main", 500, 500);
        e2->PPosition().Left = 500, e2->PPosition().Top = 500, e2->PPosition().Width = 100;
        e2->PPosition().Height = 100;
        rel = doc.AddObj(std::make_unique<TERRelation>(&doc));
        rel->SetEntityPName1("E1");
        rel->SetEntityPName2("E2");
        // The stored bar positions 1111, 2222 and 3333 serve as markers: a value still there after
        // a move shows that bar was not touched.
        rel->SetPosition("Main", lmAuto, 1111, 2222, 3333, "R", "R", "");
        // Cleared so each case can check whether its edit set Modified.
        doc.Modified = false;
    }
    // The renderer's layout of the relationship.
    TERRelationLayout& Lay() { return renderer.RelationLayout(*rel); }
    // The routed mode and the points the layout would have left.
    void Route(TERRelLineMode stored, TERRelLineMode routed, TERPoint p1, TERPoint p2, TERPoint p3, TERPoint p4)
    {
        // The stored mode goes into the document and the routed mode into the renderer's layout,
        // so the two can differ, as with lmAuto routed as lmVHV or lmHVH.
        rel->SetLineMode("Main", stored);
        Lay().LineMode = routed;
        Lay().DrawPoint1 = p1, Lay().DrawPoint2 = p2, Lay().DrawPoint3 = p3, Lay().DrawPoint4 = p4;
    }
    // A free line P1 (100,100) → P2 (125,100) → (125,300) → (400,300) → P3 (375,500) → P4 (400,500).
    void FreeLine()
    {
        Route(lmFreeConnect, lmFreeConnect, {100, 100}, {125, 100}, {375, 500}, {400, 500});
        // The bend points go into both the layout and the stored position, so the two agree before
        // any edit.
        Lay().ConnectLinePoints = {{125, 300}, {400, 300}};
        rel->GetPosition("Main")->ConnectPositions = {{125, 300}, {400, 300}};
    }
    // Only one of the two entities placed on the current page.
    void Lone(TEREntity* away)
    {
        // Moving the given entity's only position to a new page leaves just one end of the
        // relationship on "Main".
        doc.AddPage("Other");
        away->DeletePosition("Main");
        away->SetPosition("Other", 0, 0);
    }
    // The three stored bar positions on "Main" in order, for comparing against the expected lists.
    std::vector<int32_t> Bars() const
    {
        const TERRelationPosition* rp = rel->GetPosition("Main");
        return {rp->BarPos1, rp->BarPos2, rp->BarPos3};
    }
};

// The routings the handle and cursor tables use.
enum TRoute { rHVH, rVHV, rHV, rStraight, rFree, rLone1, rLone2 };

// rHV leaves P4 at (-1,-1) because the two-segment mode does not use it; each lone routing fills
// only the stub of the entity that stays on the page and leaves the other two points at 0.
void ApplyRoute(RelDoc& d, TRoute route)
{
    switch (route) {
    case rHVH: d.Route(lmHVH, lmHVH, {100, 100}, {200, 100}, {200, 300}, {300, 300}); break;
    case rVHV: d.Route(lmAuto, lmVHV, {100, 100}, {100, 200}, {300, 200}, {300, 300}); break;
    case rHV: d.Route(lmHV, lmHV, {100, 100}, {300, 100}, {300, 300}, {-1, -1}); break;
    case rStraight: d.Route(lmAutoStraight, lmVerticalStraight, {100, 100}, {100, 150}, {300, 250}, {300, 300}); break;
    case rFree: d.FreeLine(); break;
    case rLone1:
        d.Lone(d.e2);
        d.Route(lmAuto, lmAuto, {300, 100}, {330, 100}, {0, 0}, {0, 0});
        break;
    case rLone2:
        d.Lone(d.e1);
        d.Route(lmAuto, lmAuto, {0, 0}, {0, 0}, {50, 200}, {20, 200});
        break;
    }
}

} // namespace

// Handles 1 to 3 are the bars P1-P2, P2-P3 and P3-P4, 4 is a slanted or free segment, kBend plus i
// is bend point i and kMid plus i is the midpoint of the segment before bend i, with the last one
// after the final bend. Segments answer up to 4 pixels away but not 5. In the free line the
// midpoints lie at (125,200), (262.5,300) and (387.5,400), halfway between P2 (125,100), the bends
// (125,300) and (400,300), and P3 (375,500).
TEST(EditGeometry, RelationshipHandles)
{
    constexpr int kBend = kERBendHandle, kMid = kERMidpointHandle;
    const struct {
        const char* name;
        TRoute route;
        float x, y;
        int handle;
    } cases[] = {
        {"HVH bar 1", rHVH, 150, 104, 1},
        {"HVH beyond the tolerance", rHVH, 150, 105, -1},
        {"HVH bar 2", rHVH, 204, 200, 2},
        {"HVH bar 3", rHVH, 250, 296, 3},
        {"HVH corner goes to the later segment", rHVH, 200, 100, 2},
        {"HVH past the end of bar 1", rHVH, 95, 100, -1},
        {"VHV bar 1 is vertical", rVHV, 104, 150, 1},
        {"VHV bar 2", rVHV, 200, 196, 2},
        {"VHV bar 3", rVHV, 296, 250, 3},
        {"VHV has no slanted segment", rVHV, 200, 150, -1},
        {"HV bar 2", rHV, 300, 200, 2},
        {"HV has no third bar", rHV, 100, 300, -1},
        {"straight perpendicular step", rStraight, 100, 120, 1},
        {"straight slanted segment", rStraight, 200, 204, 4},
        // The segment's y at x = 201 is 200.5, drawn on pixel 200.
        {"straight slanted, rounded to its pixel", rStraight, 201, 196, 4},
        {"straight slanted, too far", rStraight, 200, 205, -1},
        {"free bend point 0", rFree, 127, 302, kBend},
        {"free midpoint before bend 0", rFree, 125, 200, kMid},
        {"free segment before bend 0", rFree, 125, 250, 4},
        {"free midpoint before bend 1", rFree, 262, 303, kMid + 1},
        {"free bend point 1", rFree, 400, 300, kBend + 1},
        {"free midpoint after the last bend", rFree, 388, 400, kMid + 2},
        {"free last segment", rFree, 380, 460, 4},
        {"free bar 1", rFree, 110, 100, 1},
        {"free off the line", rFree, 130, 180, -1},
        {"only Entity1 on the page: its stub", rLone1, 310, 103, 1},
        {"only Entity1 on the page: off the stub", rLone1, 290, 100, -1},
        {"only Entity2 on the page: its stub", rLone2, 30, 200, 3},
    };
    for (const auto& k : cases) {
        RelDoc d;
        ApplyRoute(d, k.route);
        EXPECT_EQ(GetDragHandle(d.renderer, *d.rel, k.x, k.y), k.handle) << k.name;
        // The point test agrees with the handle search: a point is on the relationship exactly
        // when some handle is found.
        EXPECT_EQ(IsOnXY(d.renderer, *d.rel, k.x, k.y), k.handle != -1) << k.name;
    }
}

// With Entity2 renamed to a name no entity has, the relationship has no geometry: no handle, no
// range and no cursor, and a bar drag leaves 1111 in place and Modified false.
TEST(EditGeometry, RelationshipWhoseEntitiesDoNotResolve)
{
    RelDoc d;
    ApplyRoute(d, rHVH);
    d.doc.SelectedObjects().push_back(d.rel);
    d.rel->SetEntityPName2("MISSING");
    Cursor cursor;
    EXPECT_EQ(GetDragHandle(d.renderer, *d.rel, 150, 100), -1);
    EXPECT_FALSE(IsOnRange(d.renderer, *d.rel, 0, 0, 1000, 1000));
    EXPECT_FALSE(MouseCursorChange(d.renderer, *d.rel, 150, 100, cursor));
    int handle = 1;
    MoveObject(d.renderer, *d.rel, 0, 0, 150, 150, handle, false);
    EXPECT_EQ(d.rel->GetPosition("Main")->BarPos1, 1111);
    EXPECT_FALSE(d.doc.Modified);
}

TEST(EditGeometry, RelationshipRectangleAndRange)
{
    {
        // The far end is P4, or P3 for a self-relationship and the two-segment modes.
        RelDoc d;
        // The rectangle spans only P1 and the far end, rounded to whole pixels: P1 (100.4,100) and
        // P4 (50,300.6) give 50, 100, 100, 301, leaving out P2 and P3 at x 200.
        d.Route(lmHVH, lmHVH, {100.4f, 100}, {200, 100}, {200, 300}, {50, 300.6f});
        EXPECT_EQ((std::vector<int>{GetPRect(d.renderer, *d.rel).Left, GetPRect(d.renderer, *d.rel).Top,
                                    GetPRect(d.renderer, *d.rel).Right, GetPRect(d.renderer, *d.rel).Bottom}),
                  (std::vector<int>{50, 100, 100, 301}));
        // In lmVH the Right of 200 comes from P3 (200,300).
        d.Lay().LineMode = lmVH;
        EXPECT_EQ(GetPRect(d.renderer, *d.rel).Right, 200);
        d.Lay().LineMode = lmHVH;
        d.rel->SetEntityPName2("E1");
        EXPECT_EQ(GetPRect(d.renderer, *d.rel).Right, 200);
    }
    // Each range must contain the far end: 299 misses P4 at x 300, HV ends at P3 (300,300), and a
    // lone stub runs from 300 to 330, so a range ending at 329 cuts it.
    const struct {
        const char* name;
        TRoute route;
        TERRelLineMode stored;
        float x1, y1, x2, y2;
        bool inside;
    } cases[] = {
        {"whole line", rHVH, lmHVH, 100, 100, 300, 300, true},
        {"P4 outside", rHVH, lmHVH, 100, 100, 299, 300, false},
        {"P4 unused in HV", rHV, lmHV, 100, 100, 300, 300, true},
        {"only Entity1: its stub", rLone1, lmAuto, 300, 100, 330, 100, true},
        {"only Entity1: stub cut", rLone1, lmAuto, 300, 100, 329, 100, false},
        {"only Entity2: its stub", rLone2, lmAuto, 20, 200, 50, 200, true},
    };
    for (const auto& k : cases) {
        RelDoc d;
        ApplyRoute(d, k.route);
        d.rel->SetLineMode("Main", k.stored);
        EXPECT_EQ(IsOnRange(d.renderer, *d.rel, k.x1, k.y1, k.x2, k.y2), k.inside) << k.name;
    }
    {
        // Coordinates the layout left at 0 do not widen the box; without geometry nothing is in range.
        RelDoc d;
        // P2 at (100,0) and P3 at (0,200) would otherwise stretch the box to 0, so a range of 100
        // to 300 still holds P1 (100,100) and P4 (300,300).
        d.Route(lmVHV, lmVHV, {100, 100}, {100, 0}, {0, 200}, {300, 300});
        EXPECT_TRUE(IsOnRange(d.renderer, *d.rel, 100, 100, 300, 300));
        // Deleting the position on "Main" takes away the geometry, so not even a range from -1000
        // to 1000 holds the relationship.
        d.rel->DeletePosition("Main");
        EXPECT_FALSE(IsOnRange(d.renderer, *d.rel, -1000, -1000, 1000, 1000));
    }
}

// Stored bars count in ten-thousandths of their range, clamped to 0..10000: bar 1 at y 150 in
// 100..200 gives (150 - 100) / 100 * 10000 = 5000, y 250 gives 10000 and y 90 gives 0. In HVH bars
// 1 and 3 follow y and bar 2 follows x, and in VHV the reverse; reverse KO counts bar 2 from the
// right, so x 250 gives 10000 - 2500 = 7500. With the grid, 137 snaps to 125 and gives 2500 rather
// than 3700.
TEST(EditGeometry, RelationshipBarMoves)
{
    // Bar ranges 100..200, 200..400, 300..500; stored bars 1111, 2222, 3333 before each case.
    const struct {
        const char* name;
        TERRelLineMode stored, routed;
        bool subtypeChild;
        int handle;
        float x, y;
        bool snap;
        std::vector<int32_t> bars;
    } cases[] = {
        {"HVH bar 1 follows y", lmHVH, lmHVH, false, 1, 999, 150, false, {5000, 2222, 3333}},
        {"bar above its range", lmHVH, lmHVH, false, 1, 0, 250, false, {10000, 2222, 3333}},
        {"bar below its range", lmHVH, lmHVH, false, 1, 0, 90, false, {0, 2222, 3333}},
        {"HVH bar 2 follows x", lmHVH, lmHVH, false, 2, 250, 999, false, {1111, 2500, 3333}},
        {"HVH bar 3 follows y", lmHVH, lmHVH, false, 3, 999, 350, false, {1111, 2222, 2500}},
        {"reverse KO bar 2 counts leftwards", lmReverseKO, lmReverseKO, false, 2, 250, 0, false, {1111, 7500, 3333}},
        {"reverse KO bar 2 further left", lmReverseKO, lmReverseKO, false, 2, 210, 0, false, {1111, 9500, 3333}},
        {"automatic mode routed as HVH", lmAuto, lmHVH, false, 2, 250, 0, false, {1111, 2500, 3333}},
        {"VHV bar 1 follows x", lmVHV, lmVHV, false, 1, 150, 999, false, {5000, 2222, 3333}},
        {"VHV bar 2 follows y", lmVHV, lmVHV, false, 2, 999, 300, false, {1111, 5000, 3333}},
        {"VHV bar 3 follows x", lmVHV, lmVHV, false, 3, 400, 999, false, {1111, 2222, 5000}},
        // 137 lies on the grid line 125 (grid 25 px); the mouse point, not the step, moves the bar.
        {"VHV bar 1 on the grid", lmVHV, lmVHV, false, 1, 137, 0, true, {2500, 2222, 3333}},
        {"VHV bar 1 off the grid", lmVHV, lmVHV, false, 1, 137, 0, false, {3700, 2222, 3333}},
        {"VHV into a subtype: bar 3 stays centred", lmVHV, lmVHV, true, 3, 480, 0, false, {1111, 2222, 5000}},
        {"VHV into a subtype, bar 1 dragged", lmVHV, lmVHV, true, 1, 150, 0, false, {5000, 2222, 5000}},
        {"VH into a subtype: bar 2 centred", lmVH, lmVH, true, 1, 150, 0, false, {5000, 5000, 3333}},
        {"HVH into a subtype: no centring", lmHVH, lmHVH, true, 3, 0, 350, false, {1111, 2222, 2500}},
        {"free line has no bar 2", lmFreeConnect, lmFreeConnect, false, 2, 250, 0, false, {1111, 2222, 3333}},
    };
    for (const auto& k : cases) {
        // With e2 a subtype, VHV holds bar 3 at 5000 whatever the drag and VH sets bar 2 to 5000
        // when bar 1 moves, while HVH bars are not centred.
        RelDoc d(k.subtypeChild);
        d.Route(k.stored, k.routed, {100, 100}, {200, 100}, {200, 300}, {300, 300});
        d.Lay().BarPos1Min = 100, d.Lay().BarPos1Max = 200, d.Lay().BarPos2Min = 200, d.Lay().BarPos2Max = 400;
        d.Lay().BarPos3Min = 300, d.Lay().BarPos3Max = 500;
        int handle = k.handle;
        // Only the end point on the bar's own axis decides the value: the start (1000,1000) and
        // the 999 on the other axis play no part.
        MoveObject(d.renderer, *d.rel, 1000, 1000, k.x, k.y, handle, k.snap);
        EXPECT_EQ(d.Bars(), k.bars) << k.name;
        // Every case expects Modified, the free line included even though its bar 2 stays at 2222.
        EXPECT_TRUE(d.doc.Modified) << k.name;
    }
    {
        // A bar without extent gives 0.
        RelDoc d;
        d.Route(lmVHV, lmVHV, {100, 100}, {100, 200}, {300, 200}, {300, 300});
        // With BarPos1Min equal to BarPos1Max there is no extent to divide by, and bar 1 comes out
        // 0.
        d.Lay().BarPos1Min = d.Lay().BarPos1Max = 100;
        int handle = 1;
        MoveObject(d.renderer, *d.rel, 0, 0, 150, 0, handle, false);
        EXPECT_EQ(d.Bars()[0], 0);
    }
}

TEST(EditGeometry, LoneStubChoosesItsSide)
{
    // The boxes span 0..100 and 500..600: the stub leaves from the side of its box's centre the mouse is on.
    const struct {
        TRoute route;
        int handle;
        float x;
        const char* term1;
        const char* term2;
    } cases[] = {{rLone1, 1, 49, "L", "R"}, {rLone1, 1, 50, "R", "R"}, {rLone2, 3, 10, "R", "L"}};
    for (const auto& k : cases) {
        RelDoc d;
        ApplyRoute(d, k.route);
        d.Lay().BarPos1Min = 0, d.Lay().BarPos1Max = 100, d.Lay().BarPos3Min = 0, d.Lay().BarPos3Max = 100;
        int handle = k.handle;
        MoveObject(d.renderer, *d.rel, 0, 0, k.x, 30, handle, false);
        const TERRelationPosition* rp = d.rel->GetPosition("Main");
        EXPECT_EQ(rp->TermPos1, k.term1) << k.x;
        EXPECT_EQ(rp->TermPos2, k.term2) << k.x;
        // The stub's bar follows y: 30 in the range 0..100 gives 3000; handle 1 reads bar 1 and
        // handle 3 reads bar 3.
        EXPECT_EQ(d.Bars()[k.handle - 1], 3000) << k.x;
    }
}

TEST(EditGeometry, FreeLineBendPoints)
{
    RelDoc d;
    d.FreeLine();
    const TERRelationPosition* rp = d.rel->GetPosition("Main");
    // Pulling at the midpoint in front of bend 0 inserts a bend there; the drag then carries that new point.
    int handle = kERMidpointHandle;
    MoveObject(d.renderer, *d.rel, 125, 200, 150, 210, handle, false);
    EXPECT_EQ(handle, kERBendHandle);
    MoveObject(d.renderer, *d.rel, 150, 210, 160, 212, handle, false);
    // The bend lands on the end point (160,212); the former bend 0 is now index 1 with X 125, and
    // the layout holds the same three points.
    ASSERT_EQ(rp->ConnectPositions.size(), 3u);
    EXPECT_EQ(rp->ConnectPositions[0].X, 160);
    EXPECT_EQ(rp->ConnectPositions[0].Y, 212);
    EXPECT_EQ(rp->ConnectPositions[1].X, 125);
    ASSERT_EQ(d.Lay().ConnectLinePoints.size(), 3u);
    EXPECT_EQ(d.Lay().ConnectLinePoints[0].X, 160);
    EXPECT_TRUE(d.doc.Modified);
    // After the last bend, with the grid.
    handle = kERMidpointHandle + 3;
    // The end point (390,411) snaps to the 25 pixel grid as (400,400), whatever the start.
    MoveObject(d.renderer, *d.rel, 0, 0, 390, 411, handle, true);
    ASSERT_EQ(rp->ConnectPositions.size(), 4u);
    EXPECT_EQ(rp->ConnectPositions[3].X, 400);
    EXPECT_EQ(rp->ConnectPositions[3].Y, 400);
    EXPECT_EQ(handle, kERBendHandle + 3);
}

TEST(EditGeometry, StaleBendPointHandleChangesNothing)
{
    // Handles found before the line lost bend points (two remain: 0 and 1, midpoints 0..2).
    for (const int stale : {kERBendHandle + 2, kERBendHandle + 50, kERMidpointHandle + 3, kERMidpointHandle + 9999}) {
        RelDoc d;
        d.FreeLine();
        int handle = stale;
        MoveObject(d.renderer, *d.rel, 0, 0, 10, 10, handle, false);
        EXPECT_EQ(handle, stale);
        EXPECT_EQ(d.rel->GetPosition("Main")->ConnectPositions.size(), 2u) << stale;
        EXPECT_EQ(d.Lay().ConnectLinePoints.size(), 2u) << stale;
        EXPECT_FALSE(d.doc.Modified) << stale;
    }
}

// Horizontal bars give crSizeNS and vertical ones crSizeWE, so HVH and VHV swap them, and a
// slanted segment gives crHandPoint. Unselected or off the line nothing is set, except that free
// bend points and midpoints show crSizeAll even when unselected; an unselected free segment gets
// nothing.
TEST(EditGeometry, RelationshipCursors)
{
    const struct {
        const char* name;
        TRoute route;
        bool selected;
        int x, y;
        const char* cursor; // nullptr: none set
    } cases[] = {
        {"HVH bar 1", rHVH, true, 150, 100, "crSizeNS"},
        {"HVH bar 2", rHVH, true, 200, 200, "crSizeWE"},
        {"HVH bar 3", rHVH, true, 250, 300, "crSizeNS"},
        {"VHV bar 1", rVHV, true, 100, 150, "crSizeWE"},
        {"VHV bar 2", rVHV, true, 200, 200, "crSizeNS"},
        {"slanted segment", rStraight, true, 200, 200, "crHandPoint"},
        {"unselected bar", rHVH, false, 150, 100, nullptr},
        {"selected, off the line", rHVH, true, 150, 150, nullptr},
        {"unselected free bend point", rFree, false, 125, 300, "crSizeAll"},
        {"unselected free midpoint", rFree, false, 125, 200, "crSizeAll"},
        {"selected free midpoint", rFree, true, 125, 200, "crSizeAll"},
        {"unselected free segment", rFree, false, 125, 250, nullptr},
    };
    for (const auto& k : cases) {
        RelDoc d;
        ApplyRoute(d, k.route);
        if (k.selected) d.doc.SelectedObjects().push_back(d.rel);
        Cursor cursor;
        EXPECT_EQ(MouseCursorChange(d.renderer, *d.rel, k.x, k.y, cursor), k.cursor != nullptr) << k.name;
        // An empty name means no call set a cursor.
        EXPECT_EQ(cursor.name, k.cursor ? k.cursor : "") << k.name;
    }
}
