// Editing geometry of boxes and free lines: handles, hit tests, moves with and without the grid, cursors and
// alignment of the selection.
#include "er_render/uEREditGeometry.h"

#include <memory>

#include <gtest/gtest.h>

#include "er/uER.h"
#include "er/uERShapes.h"
#include "support/RecordingCanvas.h"

using namespace kdn2;
using namespace kdn2::test;

namespace {

// 254 DPI at Scale 100: a logical tenth of a millimetre is one pixel; the grid is 25 pixels.
struct EditDoc {
    TERDocument doc;
    RecordingCanvas canvas{254};
    TERRenderer renderer{doc};
    EditDoc()
    {
        doc.SetDPI(254);
        renderer.SetCanvas(&canvas);
    }
    TERComment* Comment(float l, float t, float w, float h)
    {
        auto* c = doc.AddObj(std::make_unique<TERComment>(&doc));
        c->SetPage("Main");
        c->LPosition() = TERPosition{};
        c->LPosition().Left = l, c->LPosition().Top = t, c->LPosition().Width = w, c->LPosition().Height = h;
        renderer.FitObject(*c);
        return c;
    }
};

struct Cursor : TERCursorTarget {
    std::string name;
    void SetCursor(const std::string& s) override { name = s; }
};

} // namespace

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
    for (const auto& k : cases) EXPECT_EQ(GetDragHandle(d.doc, *c, k.x, k.y), k.handle) << k.x << "," << k.y;
    // On a box 6 pixels high the bottom row is tested first.
    TERComment* flat = d.Comment(500, 500, 100, 6);
    EXPECT_EQ(GetDragHandle(d.doc, *flat, 500, 502), 6);
    EXPECT_EQ(GetPRect(*c).Right, 300);
    EXPECT_TRUE(IsOnRange(d.doc, *c, 100, 100, 300, 200));
    EXPECT_FALSE(IsOnRange(d.doc, *c, 101, 100, 300, 200));
    d.doc.AddPage("Other");
    c->SetPage("Other");
    EXPECT_EQ(GetDragHandle(d.doc, *c, 150, 120), -1);
    EXPECT_FALSE(IsOnXY(d.doc, *c, 150, 120));
}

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
        MoveObject(d.renderer, *c, 50, 50, 50 + k.dx, 50 + k.dy, handle, k.snap);
        const TERPosition& l = c->LPosition();
        EXPECT_EQ((std::vector<float>{l.Left, l.Top, l.Width, l.Height}), (std::vector<float>{k.l, k.t, k.w, k.h}))
            << k.handle << " " << k.dx << "," << k.dy << (k.snap ? " snap" : "");
        EXPECT_TRUE(d.doc.Modified);
    }
}

TEST(EditGeometry, EntitySizeOnlyWhenResized)
{
    EditDoc d;
    auto* e = d.doc.AddObj(std::make_unique<TEREntity>(&d.doc, "E", "E"));
    TERPosition* pos = e->SetPosition("Main", 100, 100);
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
    d.doc.SetCurrentPage("Other");
    handle = 0;
    MoveObject(d.renderer, *e, 0, 0, 10, 10, handle, false);
    EXPECT_EQ(pos->Left, 110);
    EXPECT_EQ(GetDragHandle(d.doc, *e, 150, 120), -1);
}

TEST(EditGeometry, LineHandlesAndMoves)
{
    EditDoc d;
    auto* line = d.doc.AddObj(std::make_unique<TERLine>(&d.doc));
    line->SetPage("Main");
    line->LPosition() = TERPosition{};
    line->LPosition().Left = 100, line->LPosition().Top = 100, line->LPosition().Width = 200;
    d.renderer.FitObject(*line);
    const struct {
        float x, y;
        int handle;
    } cases[] = {{150, 102, 0}, {150, 103, -1}, {104, 96, 1}, {296, 104, 8}, {99, 100, 1}, {305, 100, -1}};
    for (const auto& k : cases) EXPECT_EQ(GetDragHandle(d.doc, *line, k.x, k.y), k.handle) << k.x << "," << k.y;
    int handle = 1;
    MoveObject(d.renderer, *line, 0, 0, 12, 14, handle, true);
    const TERPosition& l = line->LPosition();
    EXPECT_EQ((std::vector<float>{l.Left, l.Top, l.Width, l.Height}), (std::vector<float>{100, 125, 200, -25}));
}

TEST(EditGeometry, CursorsOfSelectedBoxes)
{
    EditDoc d;
    TERComment* c = d.Comment(100, 100, 200, 100);
    Cursor cursor;
    EXPECT_FALSE(MouseCursorChange(d.doc, *c, 100, 100, cursor)) << "not selected";
    d.doc.SelectedObjects().push_back(c);
    const struct {
        int x, y;
        const char* cursor;
    } cases[] = {{150, 150, "crSizeAll"}, {100, 100, "crSizeNWSE"}, {300, 200, "crSizeNWSE"},
                 {200, 100, "crSizeNS"},  {300, 100, "crSizeNESW"}, {100, 150, "crSizeWE"}};
    for (const auto& k : cases) {
        ASSERT_TRUE(MouseCursorChange(d.doc, *c, k.x, k.y, cursor));
        EXPECT_EQ(cursor.name, k.cursor);
    }
    EXPECT_FALSE(MouseCursorChange(d.doc, *c, 400, 400, cursor));
}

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
    d.doc.Modified = false;
    AlignSelectedObjects(d.doc, false);
    EXPECT_EQ(c->LPosition().Top, 400);
    EXPECT_EQ(c->LPosition().Left, 100);
    EXPECT_EQ(away->GetPosition("Other")->Top, 900);
    AlignSelectedObjects(d.doc, true);
    EXPECT_EQ(c->LPosition().Left, 300);
    EXPECT_FALSE(d.doc.Modified);
}
