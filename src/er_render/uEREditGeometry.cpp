// Editing geometry of boxes, free lines and relationships on the current page.
#include "er_render/uEREditGeometry.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "er/uER.h"
#include "er/uERRelation.h"
#include "er/uERShapes.h"
#include "er/uERSubtype.h"

namespace kdn2 {

namespace {

// Pixel distance within which a point grabs either end of a free line; a point nearer both ends
// takes the far end, which is tested first.
constexpr float kLineEndSize = 4;
// Pixel distance across a free line's body that still counts as a hit on the body.
constexpr float kLineBodySize = 2;
// Smallest logical width or height a resize stores. MoveObject applies it after converting pixels
// to logical units, so a box dragged down to almost nothing keeps at least this size.
constexpr int kMinLogicalSize = 50;

// The box of an object on the current page and how it compares: multi-page objects compare rounded edges.
struct TBox {
    // Page (pixel) coordinates, taken from PPosition.
    float L, T, W, H;
    // For a page object, its page matches the current page; for a multi-page object, it has a
    // stored position there.
    bool bOnPage;
};

// Relationships and the document give an empty box marked off the page, so every caller turns them
// down before using the edges.
TBox BoxOf(const TERDocument& doc, TERObject& obj)
{
    switch (obj.Kind()) {
    case TERObjectKind::Comment:
    case TERObjectKind::Shape:
    case TERObjectKind::Line: {
        auto& po = obj.Cast<TERPageObject>();
        const TERPosition& p = po.PPosition();
        return {p.Left, p.Top, p.Width, p.Height, SameText(po.Page(), doc.CurrentPage())};
    }
    case TERObjectKind::Entity:
    case TERObjectKind::View:
    case TERObjectKind::Subtype: {
        auto& mo = obj.Cast<TERMultiPageObject>();
        const TERPosition& p = mo.PPosition();
        return {p.Left, p.Top, p.Width, p.Height, mo.GetPosition(doc.CurrentPage()) != nullptr};
    }
    case TERObjectKind::Relation:
    case TERObjectKind::Document: break;
    }
    return {0, 0, 0, 0, false};
}

// Rounds to the nearest multiple of g, halves to even. With g = 25, v = 37 gives 1.48, so 25; v =
// 62.5 gives 2.5, so 50.
float Snap(float v, float g) { return static_cast<float>(RoundHalfEven(v / g)) * g; }

// Strict at both ends, in either order, so a point exactly level with an end falls to the
// end-handle tests instead.
bool Between(float v, float a, float b) { return a < b ? a < v && v < b : b < v && v < a; }

// Returns 8 for the end point (Left+Width, Top+Height), 1 for the start, 0 for the body and -1 for
// a miss.
int LineHandle(const TERLine& line, float x, float y)
{
    // The position is only read; PPosition is reached through a non-const reference.
    const TERPosition& p = const_cast<TERLine&>(line).PPosition();
    const float x1 = p.Left, y1 = p.Top, x2 = p.Left + p.Width, y2 = p.Top + p.Height;
    if (std::fabs(x - x2) <= kLineEndSize && std::fabs(y - y2) <= kLineEndSize) return 8;
    if (std::fabs(x - x1) <= kLineEndSize && std::fabs(y - y1) <= kLineEndSize) return 1;
    // Body test across x: for a line from (0,0) to (100,50) and the point (40,21), the line's x at
    // y = 21 is 42, and |40-42| = 2 is still a hit.
    if (y1 != y2 && Between(y, y1, y2) && std::fabs(x - (x1 + (y - y1) * (x2 - x1) / (y2 - y1))) <= kLineBodySize)
        return 0;
    // A horizontal line skips the test above (y1 == y2) and is caught here by its y at the point's
    // x.
    if (x1 != x2 && Between(x, x1, x2) && std::fabs(y - (y1 + (x - x1) * (y2 - y1) / (x2 - x1))) <= kLineBodySize)
        return 0;
    return -1;
}

// Bend handles count up from kBendHandle and midpoint handles from kMidpointHandle, one per bend
// point.
constexpr int kBendHandle = kERBendHandle;
constexpr int kMidpointHandle = kERMidpointHandle;
// Pixel distance for every relationship hit test, inclusive.
constexpr float kRelTolerance = 4;

// What the editing operations need to know of a relationship on the current page.
struct TRelOnPage {
    TEREntity* e1;
    TEREntity* e2;
    // Whether each entity has a position on the current page; with only one the relationship is
    // drawn as a lone stub from it.
    bool on1, on2;
    // The relationship's geometry for the current page; null until a layout created it.
    TERRelationPosition* rp;
    // Which way the first segment runs: bars 1 and 3 slide vertically when it runs horizontally.
    bool bHorizontalFirst;
    // Where the renderer's layout put the line.
    const TERRelationLayout* lay;
};

// Null when either entity name does not resolve: such a relationship is never hit, in range or moved.
std::optional<TRelOnPage> RelOnPage(const TERRenderer& renderer, const TERRelation& rel)
{
    // Either end may be missing when its entity name does not resolve.
    TEREntity* e1 = rel.Entity1();
    TEREntity* e2 = rel.Entity2();
    if (!e1 || !e2) return std::nullopt;
    const TERDocument& doc = renderer.Document();
    const TERRelationLayout& lay = renderer.RelationLayout(rel);
    TRelOnPage r{e1,
                 e2,
                 e1->GetPosition(doc.CurrentPage()) != nullptr,
                 e2->GetPosition(doc.CurrentPage()) != nullptr,
                 rel.GetPosition(doc.CurrentPage()),
                 false,
                 &lay};
    // These modes start horizontally, but only when both ends are drawn on this page; every other
    // mode leaves the first segment vertical.
    switch (lay.LineMode) {
    case lmHVH:
    case lmHV:
    case lmKO:
    case lmReverseKO:
    case lmHorizontalStraight:
    case lmFreeConnect: r.bHorizontalFirst = r.on1 && r.on2; break;
    default: break;
    }
    // A self-relationship always runs horizontally first, and so does a lone stub whose first two
    // drawn points share a Y.
    if (e1 == e2 || (r.on1 != r.on2 && lay.DrawPoint1.Y == lay.DrawPoint2.Y)) r.bHorizontalFirst = true;
    return r;
}

// Inclusive, in either order.
bool Within(float v, float a, float b) { return std::min(a, b) <= v && v <= std::max(a, b); }

bool Near(float a, float b) { return std::fabs(a - b) <= kRelTolerance; }

bool NearPoint(float x, float y, const TERPoint& p) { return Near(x, p.X) && Near(y, p.Y); }

// Near the segment a-b, measured across its flatter axis on the pixel the segment is drawn on.
bool NearSegment(float x, float y, const TERPoint& a, const TERPoint& b)
{
    // A zero-length segment never hits, which also keeps both divisions below from dividing by
    // zero.
    const float dx = b.X - a.X, dy = b.Y - a.Y;
    if (dx == 0 && dy == 0) return false;
    if (std::fabs(dx) > std::fabs(dy))
        return Within(x, a.X, b.X) && Near(static_cast<float>(RoundHalfEven(a.Y + (x - a.X) * dy / dx)), y);
    return Within(y, a.Y, b.Y) && Near(static_cast<float>(RoundHalfEven(a.X + (y - a.Y) * dx / dy)), x);
}

// The handle of a slanted or free segment: the line's body between the bars.
constexpr int kSegmentHandle = 4;

// The bar (1..3) under the point, or -1. A lone stub has only its own bar; with both ends on the page a later
// match wins: where segments meet, the one further along the line is taken.
int BarHandle(const TRelOnPage& r, float x, float y)
{
    const TERRelationLayout& lay = *r.lay;
    const TERPoint &p1 = lay.DrawPoint1, &p2 = lay.DrawPoint2, &p3 = lay.DrawPoint3, &p4 = lay.DrawPoint4;
    // The tests below overwrite h, so where bars meet, the last match is returned.
    int h = -1;
    if (r.on1 && !r.on2) {
        if (Near(y, p1.Y) && Within(x, p1.X, p2.X)) h = 1;
    } else if (r.on2 && !r.on1) {
        if (Near(y, p3.Y) && Within(x, p3.X, p4.X)) h = 3;
    } else if (r.on1 && r.on2) {
        if (r.bHorizontalFirst) {
            if (Near(y, p1.Y) && Within(x, p1.X, p2.X)) h = 1;
            // The middle bar is tested only when points 2 and 3 share an X, so it is a straight
            // vertical run.
            if (p2.X == p3.X && Near(x, p2.X) && Within(y, p2.Y, p3.Y)) h = 2;
            // A DrawPoint4.X of -1 means the layout drew no third bar.
            if (p4.X != -1 && Near(y, p3.Y) && Within(x, p3.X, p4.X)) h = 3;
        } else {
            if (Near(x, p1.X) && Within(y, p1.Y, p2.Y)) h = 1;
            if (p2.Y == p3.Y && Near(y, p2.Y) && Within(x, p2.X, p3.X)) h = 2;
            if (p4.X != -1 && Near(x, p3.X) && Within(y, p3.Y, p4.Y)) h = 3;
        }
    }
    return h;
}

// On a free line, walking from the second point to the third: a bend point, the midpoint in front of it, or a
// segment; -1 when none is under the point.
int FreeLineHandle(const TERRelationLayout& lay, float x, float y)
{
    // Each step tests the bend point, then the midpoint between it and the previous point, then
    // the segment between them; the first hit along the line wins.
    const std::vector<TERPoint>& bends = lay.ConnectLinePoints;
    const TERPoint& p3 = lay.DrawPoint3;
    TERPoint prev = lay.DrawPoint2;
    for (size_t k = 0; k < bends.size(); ++k) {
        const TERPoint& q = bends[k];
        if (NearPoint(x, y, q)) return kBendHandle + static_cast<int>(k);
        if (NearPoint(x, y, {(prev.X + q.X) / 2, (prev.Y + q.Y) / 2})) return kMidpointHandle + static_cast<int>(k);
        if (NearSegment(x, y, prev, q)) return kSegmentHandle;
        prev = q;
    }
    // The midpoint after the last bend gets index bends.size(), one past the last bend.
    if (NearPoint(x, y, {(prev.X + p3.X) / 2, (prev.Y + p3.Y) / 2}))
        return kMidpointHandle + static_cast<int>(bends.size());
    return NearSegment(x, y, prev, p3) ? kSegmentHandle : -1;
}

int RelationHandle(const TRelOnPage& r, float x, float y)
{
    const TERRelationLayout& lay = *r.lay;
    const int bar = BarHandle(r, x, y);
    // Bars win over segments. Without stored geometry for this page, only bars can be hit.
    if (bar != -1 || !r.rp) return bar;
    // Uses the stored line mode, not the layout's, to choose the segment test.
    switch (r.rp->LineMode) {
    case lmAutoStraight:
    case lmVerticalStraight:
    // A straight line's body is the segment from drawn point 2 to drawn point 3.
    case lmHorizontalStraight: return NearSegment(x, y, lay.DrawPoint2, lay.DrawPoint3) ? kSegmentHandle : -1;
    case lmFreeConnect: return FreeLineHandle(lay, x, y);
    default: return -1;
    }
}

// Where v lies in the bar's range, in ten-thousandths, held to the range.
int32_t BarPos(float v, float nMin, float nMax)
{
    // A range of zero width gives 0. Otherwise, with v = 30, nMin = 10 and nMax = 60: 20 * 10000 /
    // 50 = 4000.
    if (nMax == nMin) return 0;
    return std::clamp(RoundHalfEven((v - nMin) * 10000.0 / (nMax - nMin)), 0, 10000);
}

// The side of the entity's box a lone stub leaves from.
std::string SideOf(float x, TEREntity& e) { return x < e.PPosition().Left + e.PPosition().Width / 2 ? "L" : "R"; }

void MoveRelation(TERRenderer& renderer, TERRelation& rel, float nX, float nY, int& nHandle, bool bSnap)
{
    const std::optional<TRelOnPage> r = RelOnPage(renderer, rel);
    // An unresolved relationship is left untouched and the document is not marked modified.
    if (!r) return;
    TERDocument& doc = renderer.Document();
    TERRelationLayout& lay = renderer.RelationLayout(rel);
    const std::string& page = doc.CurrentPage();
    if (bSnap) {
        // The snap grid is 25 logical units in pixels. Both coordinates are rounded to whole grid
        // steps and then to whole pixels.
        const double g = doc.L2P(25);
        nX = static_cast<float>(RoundHalfEven(RoundHalfEven(nX / g) * g));
        nY = static_cast<float>(RoundHalfEven(RoundHalfEven(nY / g) * g));
    }
    // Exactly one end is on this page: a stub whose bar also records which side of its entity it
    // leaves from.
    const bool lone = r->on1 != r->on2;
    if (r->bHorizontalFirst) {
        if (nHandle == 1) {
            // Bars 1 and 3 run horizontally here, so they slide with the mouse's Y.
            rel.SetPosition(page, 1, BarPos(nY, lay.BarPos1Min, lay.BarPos1Max));
            if (lone) rel.SetTermPos1(page, SideOf(nX, *r->e1));
        } else if (nHandle == 2 && lay.LineMode != lmFreeConnect) {
            const int32_t bar = BarPos(nX, lay.BarPos2Min, lay.BarPos2Max);
            // In the reverse mode the middle bar is stored mirrored: a drag to 3000 is stored as
            // 7000.
            rel.SetPosition(page, 2, r->rp && r->rp->LineMode == lmReverseKO ? 10000 - bar : bar);
        } else if (nHandle == 3) {
            rel.SetPosition(page, 3, BarPos(nY, lay.BarPos3Min, lay.BarPos3Max));
            if (lone) rel.SetTermPos2(page, SideOf(nX, *r->e2));
        }
    }
    if (lay.LineMode == lmFreeConnect && nHandle >= kBendHandle) {
        // A handle found before the bend points changed (a reload, another edit) may point past their end.
        if (!r->rp) return;
        std::vector<TERPoint>& drawn = lay.ConnectLinePoints;
        std::vector<TERIntPoint>& stored = r->rp->ConnectPositions;
        // Drawn and stored bend lists can differ in length; only indices both hold are edited.
        const size_t count = std::min(drawn.size(), stored.size());
        const TERIntPoint logical{doc.P2L(nX), doc.P2L(nY)};
        if (nHandle >= kMidpointHandle) {
            const size_t k = static_cast<size_t>(nHandle - kMidpointHandle);
            // Index count itself is allowed: pulling the midpoint after the last bend appends a
            // new bend point.
            if (k > count) return;
            // The drawn and stored lists get the new point at the same index, so they stay
            // aligned.
            drawn.insert(drawn.begin() + static_cast<std::ptrdiff_t>(k), TERPoint{nX, nY});
            stored.insert(stored.begin() + static_cast<std::ptrdiff_t>(k), logical);
            // The rest of the drag moves the point just pulled out.
            nHandle -= kMidpointHandle - kBendHandle;
        } else {
            const size_t k = static_cast<size_t>(nHandle - kBendHandle);
            if (k >= count) return;
            // The drawn point moves at once; the stored logical point keeps the edit.
            drawn[k] = TERPoint{nX, nY};
            stored[k] = logical;
        }
    }
    if (!r->bHorizontalFirst) {
        // With a vertical first segment, bars 1 and 3 follow X and bar 2 follows Y, the reverse of
        // the branch above.
        if (nHandle == 1) rel.SetPosition(page, 1, BarPos(nX, lay.BarPos1Min, lay.BarPos1Max));
        if (nHandle == 2) rel.SetPosition(page, 2, BarPos(nY, lay.BarPos2Min, lay.BarPos2Max));
        if (nHandle == 3) rel.SetPosition(page, 3, BarPos(nX, lay.BarPos3Min, lay.BarPos3Max));
        // A line into a subtype symbol always meets it in the middle.
        if (r->e2->Is<TERSubtype>()) {
            const TERRelationPosition* rp = rel.GetPosition(page);
            // The two-segment modes keep their subtype-side bar in slot 2, the others in slot 3;
            // either way it is pinned at 5000, the middle of its range.
            const bool bTwoSegments = rp && (rp->LineMode == lmVH || rp->LineMode == lmHV);
            rel.SetPosition(page, bTwoSegments ? 2 : 3, 5000);
        }
    }
    doc.Modified = true;
}

bool RelationCursor(const TERRenderer& renderer, TERRelation& rel, int nX, int nY, TERCursorTarget& target)
{
    const std::optional<TRelOnPage> r = RelOnPage(renderer, rel);
    if (!r) return false;
    const TERRelationLayout& lay = *r->lay;
    const int h = RelationHandle(*r, static_cast<float>(nX), static_cast<float>(nY));
    // Bars and the segment change the cursor only on a selected relationship. A bar moves across
    // its own direction, hence the resize arrow.
    if (rel.IsSelected() && h >= 1 && h <= 4) {
        // In horizontal-first layouts bars 1 and 3 lie flat and slide up and down, while bar 2
        // stands upright and slides sideways.
        const char* across = r->bHorizontalFirst ? "crSizeNS" : "crSizeWE";
        const char* along = r->bHorizontalFirst ? "crSizeWE" : "crSizeNS";
        target.SetCursor(h == 4 ? "crHandPoint" : h == 2 ? along : across);
        return true;
    }
    // Bend and midpoint handles of a free line show the move cursor even on an unselected
    // relationship, but only with both ends on this page.
    if (r->on1 && r->on2 && lay.LineMode == lmFreeConnect && h >= kBendHandle) {
        target.SetCursor("crSizeAll");
        return true;
    }
    return false;
}

bool RelationOnRange(const TERRenderer& renderer, TERRelation& rel, float nX1, float nY1, float nX2, float nY2)
{
    const std::optional<TRelOnPage> r = RelOnPage(renderer, rel);
    // Without stored geometry for this page, a relationship is never taken by a range selection.
    if (!r || !r->rp) return false;
    const TERRelationLayout& lay = *r->lay;
    TERRect box{0, 0, 0, 0};
    const TERPoint &p1 = lay.DrawPoint1, &p2 = lay.DrawPoint2, &p3 = lay.DrawPoint3, &p4 = lay.DrawPoint4;
    if (r->on1 && r->on2) {
        box = {p1.X, p1.Y, p1.X, p1.Y};
        // A coordinate of exactly 0 is one the layout never set.
        auto widen = [&box](const TERPoint& p) {
            if (p.X != 0) box.Left = std::min(box.Left, p.X), box.Right = std::max(box.Right, p.X);
            if (p.Y != 0) box.Top = std::min(box.Top, p.Y), box.Bottom = std::max(box.Bottom, p.Y);
        };
        widen(p2);
        widen(p3);
        // The two-segment modes end at point 3, so point 4 is left out of the box.
        if (r->rp->LineMode != lmVH && r->rp->LineMode != lmHV) widen(p4);
    } else if (r->on1) {
        // A lone stub is boxed by its own two drawn points.
        box = {std::min(p1.X, p2.X), p1.Y, std::max(p1.X, p2.X), p2.Y};
    } else if (r->on2) {
        box = {std::min(p3.X, p4.X), p3.Y, std::max(p3.X, p4.X), p4.Y};
    }
    // The whole box must lie inside the range, edges included.
    return nX1 <= box.Left && box.Right <= nX2 && nY1 <= box.Top && box.Bottom <= nY2;
}

// A line moves by its body (handle 0) or by either end (1, 8).
void MoveLine(TERRenderer& renderer, TERLine& line, float dx, float dy, int nHandle, bool bSnap)
{
    TERDocument& doc = renderer.Document();
    const float g = doc.L2P(25);
    TERPosition& p = line.PPosition();
    // Moving the body shifts the start while Width and Height keep the far end at the same offset.
    // Snapping aligns only the start.
    if (nHandle == 0) {
        p.Left += dx;
        p.Top += dy;
        if (bSnap) {
            p.Left = Snap(p.Left, g);
            p.Top = Snap(p.Top, g);
        }
    } else if (nHandle == 1) {
        // Moving the start keeps the far end where it was: the end is saved first and the size is
        // rebuilt from it.
        const float ex = p.Left + p.Width, ey = p.Top + p.Height;
        p.Left += dx;
        p.Top += dy;
        if (bSnap) {
            p.Left = Snap(p.Left, g);
            p.Top = Snap(p.Top, g);
        }
        p.Width = ex - p.Left;
        p.Height = ey - p.Top;
    } else if (nHandle == 8) {
        p.Width += dx;
        p.Height += dy;
        if (bSnap) {
            // The end point itself is snapped, not the size. For Left 10 and Width 42, the end 52
            // snaps to 50 and Width becomes 40.
            p.Width = Snap(p.Left + p.Width, g) - p.Left;
            p.Height = Snap(p.Top + p.Height, g) - p.Top;
        }
    } else {
        // Any other handle leaves the line and the document unchanged.
        return;
    }
    // The logical position is rebuilt from the edited page position, and FitObject then refits the
    // line.
    TERPosition& l = line.LPosition();
    l.Left = static_cast<float>(doc.P2L(p.Left));
    l.Top = static_cast<float>(doc.P2L(p.Top));
    l.Width = static_cast<float>(doc.P2L(p.Width));
    l.Height = static_cast<float>(doc.P2L(p.Height));
    renderer.FitObject(line);
    doc.Modified = true;
}

} // namespace

bool IsOnXY(const TERRenderer& renderer, TERObject& obj, float nX, float nY)
{
    const TERDocument& doc = renderer.Document();
    bool bRounded = false;
    switch (obj.Kind()) {
    // A relationship counts as hit wherever one of its drag handles is.
    case TERObjectKind::Relation: return GetDragHandle(renderer, obj, nX, nY) != -1;
    case TERObjectKind::Document: return false;
    case TERObjectKind::Comment:
    case TERObjectKind::Shape:
    case TERObjectKind::Line: break;
    case TERObjectKind::Entity:
    case TERObjectKind::View:
    case TERObjectKind::Subtype: bRounded = true; break;
    }
    TBox b = BoxOf(doc, obj);
    if (!b.bOnPage) return false;
    float L = b.L, T = b.T, R = b.L + b.W, B = b.T + b.H;
    // Multi-page boxes are hit-tested on edges rounded half to even; page objects use their exact
    // edges.
    if (bRounded) {
        L = static_cast<float>(RoundHalfEven(L));
        T = static_cast<float>(RoundHalfEven(T));
        R = static_cast<float>(RoundHalfEven(R));
        B = static_cast<float>(RoundHalfEven(B));
    }
    // Edges are inclusive.
    return L <= nX && nX <= R && T <= nY && nY <= B;
}

TDrawRect GetPRect(const TERRenderer& renderer, TERObject& obj)
{
    TERPosition* p = nullptr;
    switch (obj.Kind()) {
    case TERObjectKind::Relation: {
        const auto& rel = obj.Cast<TERRelation>();
        const TERRelationLayout& lay = renderer.RelationLayout(rel);
        // A self-relationship and the two-segment modes end at P3; P4 is then a loop return or unused.
        const bool bEndsAtP3 = rel.EntityPName1() == rel.EntityPName2() || lay.LineMode == lmVH || lay.LineMode == lmHV;
        const TERPoint& a = lay.DrawPoint1;
        const TERPoint& b = bEndsAtP3 ? lay.DrawPoint3 : lay.DrawPoint4;
        return {RoundHalfEven(std::min(a.X, b.X)), RoundHalfEven(std::min(a.Y, b.Y)), RoundHalfEven(std::max(a.X, b.X)),
                RoundHalfEven(std::max(a.Y, b.Y))};
    }
    case TERObjectKind::Comment:
    case TERObjectKind::Shape:
    case TERObjectKind::Line: p = &obj.Cast<TERPageObject>().PPosition(); break;
    case TERObjectKind::Entity:
    case TERObjectKind::View:
    case TERObjectKind::Subtype: p = &obj.Cast<TERMultiPageObject>().PPosition(); break;
    // The document has no rectangle; -1 on every edge marks that.
    case TERObjectKind::Document: return {-1, -1, -1, -1};
    }
    return {RoundHalfEven(p->Left), RoundHalfEven(p->Top), RoundHalfEven(p->Left + p->Width),
            RoundHalfEven(p->Top + p->Height)};
}

bool IsOnRange(const TERRenderer& renderer, TERObject& obj, float nX1, float nY1, float nX2, float nY2)
{
    const TERDocument& doc = renderer.Document();
    switch (obj.Kind()) {
    case TERObjectKind::Relation: return RelationOnRange(renderer, obj.Cast<TERRelation>(), nX1, nY1, nX2, nY2);
    case TERObjectKind::Document: return false;
    case TERObjectKind::Comment:
    case TERObjectKind::Shape:
    case TERObjectKind::Line:
    case TERObjectKind::Entity:
    case TERObjectKind::View:
    case TERObjectKind::Subtype: break;
    }
    const TBox b = BoxOf(doc, obj);
    if (!b.bOnPage) return false;
    // The box must lie wholly inside the range, edges included.
    return nX1 <= b.L && b.L + b.W <= nX2 && nY1 <= b.T && b.T + b.H <= nY2;
}

int GetDragHandle(const TERRenderer& renderer, TERObject& obj, float nX, float nY)
{
    const TERDocument& doc = renderer.Document();
    switch (obj.Kind()) {
    case TERObjectKind::Relation: {
        const std::optional<TRelOnPage> r = RelOnPage(renderer, obj.Cast<TERRelation>());
        return r ? RelationHandle(*r, nX, nY) : -1;
    }
    case TERObjectKind::Line: {
        const auto& line = obj.Cast<TERLine>();
        // A free line has handles only on its own page.
        return SameText(line.Page(), doc.CurrentPage()) ? LineHandle(line, nX, nY) : -1;
    }
    case TERObjectKind::Document: return -1;
    case TERObjectKind::Comment:
    case TERObjectKind::Shape:
    case TERObjectKind::Entity:
    case TERObjectKind::View:
    case TERObjectKind::Subtype: break;
    }
    const TBox b = BoxOf(doc, obj);
    if (!b.bOnPage) return -1;
    // Handles sit at the corners, the middles of the top and bottom edges and the middles of the
    // side edges, within kERHandleSize pixels.
    const float s = kERHandleSize, L = b.L, T = b.T, R = b.L + b.W, B = b.T + b.H, C = b.L + b.W / 2;
    auto near = [s](float a, float v) { return std::fabs(a - v) <= s; };
    // The bottom row first, and in a row right before centre before left: on a small box the bottom-right
    // handle wins.
    if (near(nY, B)) {
        if (near(nX, R)) return 8;
        if (near(nX, C)) return 7;
        if (near(nX, L)) return 6;
    }
    if (near(nY, T + b.H / 2)) {
        if (near(nX, R)) return 5;
        if (near(nX, L)) return 4;
    }
    if (near(nY, T)) {
        if (near(nX, R)) return 3;
        if (near(nX, C)) return 2;
        if (near(nX, L)) return 1;
    }
    // Inside the box but on no handle, the object is grabbed to move whole (0); outside, -1.
    return L <= nX && nX <= R && T <= nY && nY <= B ? 0 : -1;
}

void MoveObject(TERRenderer& renderer, TERObject& obj, float nLastX, float nLastY, float nX, float nY, int& nHandle,
                bool bSnap)
{
    TERDocument& doc = renderer.Document();
    const float g = doc.L2P(25);
    const float dx = nX - nLastX, dy = nY - nLastY;
    switch (obj.Kind()) {
    // The bars follow the mouse itself, not the step; the next layout places the line.
    case TERObjectKind::Relation: return MoveRelation(renderer, obj.Cast<TERRelation>(), nX, nY, nHandle, bSnap);
    case TERObjectKind::Line: return MoveLine(renderer, obj.Cast<TERLine>(), dx, dy, nHandle, bSnap);
    case TERObjectKind::Document: return;
    case TERObjectKind::Comment:
    case TERObjectKind::Shape:
    case TERObjectKind::Entity:
    case TERObjectKind::View:
    case TERObjectKind::Subtype: break;
    }
    // Handles 0 to 8 are the box handles from GetDragHandle; anything else is ignored.
    if (nHandle < 0 || nHandle > 8) return;
    auto* mo = obj.As<TERMultiPageObject>();
    TERPosition* stored = mo ? mo->GetPosition(doc.CurrentPage()) : nullptr;
    // A multi-page object with no position on the current page is left alone.
    if (mo && !stored) return;
    TERPosition& p = mo ? mo->PPosition() : obj.Cast<TERPageObject>().PPosition();
    auto round = [](float v) { return static_cast<float>(RoundHalfEven(v)); };
    float L = p.Left, T = p.Top, W = p.Width, H = p.Height;
    bool left = false, top = false, right = false, bottom = false;
    switch (nHandle) {
    case 0: L += dx, T += dy; break;
    // Edges that move take the step, and the size shrinks by the same amount, so the opposite edge
    // stays put.
    case 1: L += dx, T += dy, W -= dx, H -= dy, left = top = true; break;
    case 2: T += dy, H -= dy, top = true; break;
    case 3: T += dy, W += dx, H -= dy, top = right = true; break;
    case 4: L += dx, W -= dx, left = true; break;
    case 5: W += dx, right = true; break;
    case 6: L += dx, W -= dx, H += dy, left = bottom = true; break;
    case 7: H += dy, bottom = true; break;
    // Handle 8, the bottom-right corner.
    default: W += dx, H += dy, right = bottom = true; break;
    }
    // Edges are rounded to whole pixels before snapping.
    L = round(L), T = round(T), W = round(W), H = round(H);
    if (bSnap) {
        if (nHandle == 0) {
            L = Snap(L, g);
            T = Snap(T, g);
        }
        if (left) {
            // Snapping a left edge moves it to the grid but keeps the right edge. With L = 12, W =
            // 100 and a grid of 25, L becomes 0 and W becomes 112.
            const float l2 = Snap(L, g);
            W += L - l2;
            L = l2;
        }
        if (top) {
            const float t2 = Snap(T, g);
            H += T - t2;
            T = t2;
        }
        // Right and bottom snap the edge itself, then take the size back from it.
        if (right) W = Snap(L + W, g) - L;
        if (bottom) H = Snap(T + H, g) - T;
    }
    p.Left = L, p.Top = T, p.Width = W, p.Height = H;
    auto atLeast = [&](float v) { return static_cast<float>(std::max(doc.P2L(v), kMinLogicalSize)); };
    if (mo) {
        stored->Left = static_cast<float>(doc.P2L(L));
        stored->Top = static_cast<float>(doc.P2L(T));
        // A plain move keeps the stored size. A resize stores the size, at least kMinLogicalSize,
        // and sets UseSize.
        if (nHandle != 0) {
            stored->Width = atLeast(W);
            stored->Height = atLeast(H);
            stored->UseSize = true;
        }
    } else {
        TERPosition& l = obj.Cast<TERPageObject>().LPosition();
        l.Left = static_cast<float>(doc.P2L(L));
        l.Top = static_cast<float>(doc.P2L(T));
        // Page objects always store their size, clamped to the minimum.
        l.Width = atLeast(W);
        l.Height = atLeast(H);
    }
    renderer.FitObject(obj);
    doc.Modified = true;
}

bool MouseCursorChange(const TERRenderer& renderer, TERObject& obj, int nX, int nY, TERCursorTarget& target)
{
    // Relationships choose their cursor themselves and may change it while unselected.
    if (auto* rel = obj.As<TERRelation>()) return RelationCursor(renderer, *rel, nX, nY, target);
    if (!obj.IsSelected()) return false;
    // Indexed by handle: 0 moves, the corners take diagonal arrows, and the edge middles take
    // straight ones.
    static const char* const cursors[] = {"crSizeAll", "crSizeNWSE", "crSizeNS", "crSizeNESW", "crSizeWE",
                                          "crSizeWE",  "crSizeNESW", "crSizeNS", "crSizeNWSE"};
    const int h = GetDragHandle(renderer, obj, static_cast<float>(nX), static_cast<float>(nY));
    if (h < 0 || h > 8) return false;
    target.SetCursor(cursors[h]);
    return true;
}

void AlignSelectedObjects(TERDocument& doc, bool bVartical)
{
    // The logical position a selected box has on the current page; none for relationships and for a multi-page
    // object not placed there.
    auto placed = [&doc](TERObject* obj) -> TERPosition* {
        if (!obj) return nullptr;
        switch (obj->Kind()) {
        case TERObjectKind::Comment:
        case TERObjectKind::Shape:
        case TERObjectKind::Line: return &obj->Cast<TERPageObject>().LPosition();
        case TERObjectKind::Entity:
        case TERObjectKind::View:
        case TERObjectKind::Subtype: return obj->Cast<TERMultiPageObject>().GetPosition(doc.CurrentPage());
        case TERObjectKind::Relation:
        case TERObjectKind::Document: break;
        }
        return nullptr;
    };
    // The first selected object with a logical position on this page is the reference.
    TERPosition* reference = nullptr;
    for (TERObject* obj : doc.SelectedObjects())
        if ((reference = placed(obj))) break;
    if (!reference) return;
    // bVartical lines objects up on their Left edges; otherwise on their Top edges.
    const float value = bVartical ? reference->Left : reference->Top;
    for (TERObject* obj : doc.SelectedObjects())
        if (TERPosition* pos = placed(obj)) (bVartical ? pos->Left : pos->Top) = value;
}

} // namespace kdn2
