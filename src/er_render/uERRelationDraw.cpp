// Relationship lines: routing between two entity boxes on the current page in each line mode, loops of an entity to
// itself and stubs towards another page, and their drawing with caption, cardinality marks and handles.
#include "er_render/uERRelationDraw.h"
#include "platform/uGccRestrict.h"

#include <algorithm>
#include <cmath>

#include "er/uERCommon.h"
#include "er/uEREntity.h"
#include "er/uERSubtype.h"
#include "er_render/uERRender.h"
#include "er_render/uGDIPlusHelper.h"

namespace kdn2 {

namespace {

constexpr TColor kMidHandleColor = 0x8F877F;

double Lerp(double a, double b, int32_t n) { return a + (b - a) * n / 10000.0; }

double Round(double v) { return RoundHalfEven(v); }

void SetPoint(TERPoint& p, double x, double y)
{
    p.X = static_cast<float>(x);
    p.Y = static_cast<float>(y);
}

// A box in pixels as its entity's layout left it.
struct TPixelBox {
    double L, T, W, H;
    double R() const { return L + W; }
    double B() const { return T + H; }
    double CX() const { return L + W / 2; }
    double CY() const { return T + H / 2; }
};

TPixelBox BoxOf(TEREntity& entity)
{
    const TERPosition& p = entity.PPosition();
    return {p.Left, p.Top, p.Width, p.Height};
}

// Side by side rather than one above the other: farther apart across than down, or overlapping vertically.
bool IsHorizontal(const TPixelBox& e1, const TPixelBox& e2)
{
    return std::abs(e2.CX() - e1.CX()) > std::abs(e2.CY() - e1.CY()) || (e2.B() > e1.T && e1.B() > e2.T);
}

TDrawFont RelationFont(const TERDocument& doc)
{
    return TDrawFont{doc.FontName(), static_cast<float>(doc.CalcFontSize() * kFontEmFactor), 0};
}

// Pen width: half a pixel at 96 DPI and 100 % times the factor.
float PenWidth(const TERDocument& doc, float factor)
{
    return static_cast<float>(doc.DPI() / 96.0 * doc.Scale() / 200.0 * factor);
}

TDrawPen LinePen(TARGB color, float width)
{
    TDrawPen pen;
    pen.Color = color;
    pen.Width = width;
    return pen;
}

TDrawBrush ArgbBrush(TARGB color)
{
    TDrawBrush brush;
    brush.Color = color;
    return brush;
}

// Ten-thousandths of a page extent for a new line's bars; a page without extent puts the bar at its start.
double Share(double v, double extent) { return extent > 0 ? std::trunc(v / extent * 10000) : 0; }

int32_t ClampBar(double v) { return static_cast<int32_t>(std::clamp(v, 500.0, 9500.0)); }

// The routing of one relationship whose two entities are both on the current page.
struct TRouting {
    TERRelationLayout& lay;
    TERRelationPosition& rp;
    TPixelBox e1, e2;
    double th;   // height of "A": the name label above a box
    double top1; // where a line meets the top of each box
    double top2;
    double step; // straight modes: the perpendicular piece at each end
    double tol;  // snap of the child's end
    double ko;   // width of the bracket of the KO modes
    bool below;  // the child's centre lies lower
    bool right;  // the child's centre lies farther right

    void Bars(double a1, double b1, double a2, double b2, double a3, double b3)
    {
        lay.BarPos1Min = static_cast<float>(a1);
        lay.BarPos1Max = static_cast<float>(b1);
        lay.BarPos2Min = static_cast<float>(a2);
        lay.BarPos2Max = static_cast<float>(b2);
        lay.BarPos3Min = static_cast<float>(a3);
        lay.BarPos3Max = static_cast<float>(b3);
    }

    // A child's end within the tolerance of the parent's is drawn in line with it, and the stored bar follows so
    // that the line stays straight.
    double Snap(double v, double u, double start, double extent)
    {
        if (!(u - tol < v && v < u + tol)) return v;
        v = u;
        if (v < lay.BarPos3Min)
            v = lay.BarPos3Min;
        else if (v > lay.BarPos3Max)
            v = lay.BarPos3Max;
        if (extent != 0) rp.BarPos3 = RoundHalfEven((v - start) / extent * 10000);
        return v;
    }
    double SnapX(double v) { return Snap(v, lay.DrawPoint1.X, e2.L, e2.W); }
    double SnapY(double v) { return Snap(v, lay.DrawPoint1.Y, e2.T, e2.H); }

    // Bars and parent's end of the vertical modes.
    void VerticalStart()
    {
        if (below)
            Bars(e1.L, e1.R(), e1.B(), e2.T - th, e2.L, e2.R());
        else
            Bars(e1.L, e1.R(), e2.B(), e1.T - th, e2.L, e2.R());
        SetPoint(lay.DrawPoint1, Lerp(e1.L, e1.R(), rp.BarPos1), below ? e1.B() : top1);
    }
    // Bars and parent's end of the horizontal modes.
    void HorizontalStart()
    {
        if (right)
            Bars(e1.T, e1.B(), e1.R(), e2.L, e2.T, e2.B());
        else
            Bars(e1.T, e1.B(), e2.R(), e1.L, e2.T, e2.B());
        SetPoint(lay.DrawPoint1, right ? e1.R() : e1.L, Lerp(e1.T, e1.B(), rp.BarPos1));
    }

    void Route(TERRelLineMode mode)
    {
        TERPoint &p1 = lay.DrawPoint1, &p2 = lay.DrawPoint2, &p3 = lay.DrawPoint3, &p4 = lay.DrawPoint4;
        switch (mode) {
        case lmVHV:
            VerticalStart();
            SetPoint(p2, p1.X, below ? Lerp(e1.B(), e2.T - th, rp.BarPos2) : Lerp(e2.B(), e1.T - th, rp.BarPos2));
            SetPoint(p3, SnapX(Lerp(e2.L, e2.R(), rp.BarPos3)), p2.Y);
            SetPoint(p4, p3.X, below ? Round(top2) : e2.B());
            break;
        case lmHVH:
            HorizontalStart();
            SetPoint(p2, right ? Lerp(e1.R(), e2.L, rp.BarPos2) : Lerp(e2.R(), e1.L, rp.BarPos2), p1.Y);
            SetPoint(p3, p2.X, SnapY(Lerp(e2.T, e2.B(), rp.BarPos3)));
            SetPoint(p4, right ? e2.L : e2.R(), p3.Y);
            break;
        case lmVH:
            Bars(e1.L, e1.R(), e2.T, e2.B(), -1, -1);
            SetPoint(p1, Lerp(e1.L, e1.R(), rp.BarPos1), below ? e1.B() : top1);
            SetPoint(p2, p1.X, Lerp(e2.T, e2.B(), rp.BarPos2));
            SetPoint(p3, right ? e2.L : e2.R(), p2.Y);
            SetPoint(p4, -1, -1);
            break;
        case lmHV:
            Bars(e1.T, e1.B(), e2.L, e2.R(), -1, -1);
            SetPoint(p1, right ? e1.R() : e1.L, Lerp(e1.T, e1.B(), rp.BarPos1));
            SetPoint(p2, Lerp(e2.L, e2.R(), rp.BarPos2), p1.Y);
            SetPoint(p3, p2.X, below ? top2 : e2.B());
            SetPoint(p4, -1, -1);
            break;
        case lmKO: {
            const double m = std::max(e1.R(), e2.R());
            Bars(e1.T, e1.B(), m, m + ko, e2.T, e2.B());
            SetPoint(p1, e1.R(), Lerp(e1.T, e1.B(), rp.BarPos1));
            SetPoint(p2, m + ko * rp.BarPos2 / 10000, p1.Y);
            SetPoint(p3, p2.X, Lerp(e2.T, e2.B(), rp.BarPos3));
            SetPoint(p4, e2.R(), p3.Y);
            break;
        }
        case lmReverseKO: {
            // The bar counts leftwards from the leftmost box edge.
            const double m = std::min(e1.L, e2.L);
            Bars(e1.T, e1.B(), m - ko, m, e2.T, e2.B());
            SetPoint(p1, e1.L, Lerp(e1.T, e1.B(), rp.BarPos1));
            SetPoint(p2, m - ko * rp.BarPos2 / 10000, p1.Y);
            SetPoint(p3, p2.X, Lerp(e2.T, e2.B(), rp.BarPos3));
            SetPoint(p4, e2.L, p3.Y);
            break;
        }
        case lmVerticalStraight: {
            VerticalStart();
            const double dir = below ? 1 : -1;
            SetPoint(p2, p1.X, p1.Y + dir * step);
            SetPoint(p4, SnapX(Lerp(e2.L, e2.R(), rp.BarPos3)), below ? Round(top2) : e2.B());
            SetPoint(p3, p4.X, p4.Y - dir * step);
            break;
        }
        case lmHorizontalStraight: {
            HorizontalStart();
            const double dir = right ? 1 : -1;
            SetPoint(p2, p1.X + dir * step, p1.Y);
            SetPoint(p4, right ? e2.L : e2.R(), SnapY(Lerp(e2.T, e2.B(), rp.BarPos3)));
            SetPoint(p3, p4.X - dir * step, p4.Y);
            break;
        }
        default: break;
        }
    }

    void FreeConnect(const TERDocument& doc, double c1x, double c2x)
    {
        lay.ConnectLinePoints.clear();
        for (const TERIntPoint& cp : rp.ConnectPositions)
            lay.ConnectLinePoints.push_back({doc.L2P(cp.X), doc.L2P(cp.Y)});
        const auto& cps = lay.ConnectLinePoints;
        // Each end leaves the side of its box that faces the first (last) bend, or the other box without bends.
        const double a = cps.empty() ? c2x : cps.front().X;
        const double b = cps.empty() ? c1x : cps.back().X;
        Bars(e1.T, e1.B(), 0, 0, e2.T, e2.B());
        FreeEnd(e1, a > c1x, rp.BarPos1, lay.DrawPoint1, lay.DrawPoint2, rp.TermPos1);
        FreeEnd(e2, b > c2x, rp.BarPos3, lay.DrawPoint4, lay.DrawPoint3, rp.TermPos2);
    }

    // One end of a free-connect line on the right or the left side of its box, one step out from it.
    void FreeEnd(const TPixelBox& e, bool bRight, int32_t bar, TERPoint& onBox, TERPoint& out, std::string& side)
    {
        const double y = Lerp(e.T, e.B(), bar);
        SetPoint(onBox, Round(bRight ? e.R() : e.L), y);
        SetPoint(out, onBox.X + (bRight ? step : -step), y);
        side = bRight ? "R" : "L";
    }

    // A loop out of the right side and back, whatever the mode.
    void Self(double loop)
    {
        Bars(e1.T, e1.B(), e1.R(), e1.R() + loop, e2.T, e2.B());
        SetPoint(lay.DrawPoint1, Round(e1.R()), Lerp(e1.T, e1.B(), rp.BarPos1));
        SetPoint(lay.DrawPoint2, Lerp(e1.R(), e1.R() + loop, rp.BarPos2), lay.DrawPoint1.Y);
        SetPoint(lay.DrawPoint3, lay.DrawPoint2.X, Lerp(e2.T, e2.B(), rp.BarPos3));
        SetPoint(lay.DrawPoint4, lay.DrawPoint1.X, lay.DrawPoint3.Y);
    }
};

// The stubs of both ends of a relationship with only one entity on the page: P1 on the parent's box to P2, P3 on
// the child's box to P4; a side other than "R" and "L" leaves its pair as it was.
void RouteStubs(TERRelationLayout& lay, const TERRelationPosition& rp, const TPixelBox& e1, const TPixelBox& e2,
                double stub)
{
    lay.BarPos1Min = static_cast<float>(e1.T);
    lay.BarPos1Max = static_cast<float>(e1.B());
    lay.BarPos3Min = static_cast<float>(e2.T);
    lay.BarPos3Max = static_cast<float>(e2.B());
    auto stubOf = [&](const std::string& side, const TPixelBox& e, int32_t bar, TERPoint& onBox, TERPoint& free) {
        if (side != "R" && side != "L") return;
        const double x = side == "R" ? e.R() : e.L;
        const double y = Lerp(e.T, e.B(), bar);
        SetPoint(onBox, x, y);
        SetPoint(free, side == "R" ? x + stub : x - stub, y);
    };
    stubOf(rp.TermPos1, e1, rp.BarPos1, lay.DrawPoint1, lay.DrawPoint2);
    stubOf(rp.TermPos2, e2, rp.BarPos3, lay.DrawPoint3, lay.DrawPoint4);
}

bool IsSelf(const TERRelation& rel) { return SameText(rel.EntityPName1(), rel.EntityPName2()); }

void Handle(TDrawCanvas& canvas, const TERPoint& p, TColor color)
{
    DrawHandleMark(canvas, RoundHalfEven(p.X), RoundHalfEven(p.Y), false, color);
}

void Line(TDrawCanvas& canvas, const TDrawPen& pen, const TERPoint& a, const TERPoint& b)
{
    canvas.DrawLine(pen, a.X, a.Y, b.X, b.Y);
}

TERPoint Midpoint(const TERPoint& a, const TERPoint& b) { return {(a.X + b.X) / 2, (a.Y + b.Y) / 2}; }

} // namespace

bool MarkDirection(float x, float y, float nNeighbourX, float nNeighbourY, TERMarkDirection& direction)
{
    if (nNeighbourX < x)
        direction = mdW;
    else if (nNeighbourX > x)
        direction = mdE;
    else if (nNeighbourY < y)
        direction = mdN;
    else if (nNeighbourY > y)
        direction = mdS;
    else
        return false;
    return true;
}

void DrawMark(TDrawCanvas& canvas, TERViewFormat format, TERMarkDirection direction, float nX, float nY,
              TERRelationType relationType, bool bParent, const std::string& sCardinarity, const TDrawFont& GPFont,
              const TDrawPen& GPPen, const TDrawBrush& GPBrush)
{
    // The figures are given for a line leaving upwards: a runs across the line, d outwards along it.
    auto at = [&](double a, double d) {
        switch (direction) {
        case mdN: return TDrawPointF{static_cast<float>(nX + a), static_cast<float>(nY - d)};
        case mdS: return TDrawPointF{static_cast<float>(nX + a), static_cast<float>(nY + d)};
        case mdE: return TDrawPointF{static_cast<float>(nX + d), static_cast<float>(nY + a)};
        default: return TDrawPointF{static_cast<float>(nX - d), static_cast<float>(nY + a)};
        }
    };
    auto line = [&](double a1, double d1, double a2, double d2) {
        const TDrawPointF p = at(a1, d1), q = at(a2, d2);
        canvas.DrawLine(GPPen, p.X, p.Y, q.X, q.Y);
    };
    // The square of side size centred on the line at distance d.
    auto square = [&](double d, double size) {
        const TDrawPointF c = at(0, d);
        return TDrawRectF{static_cast<float>(c.X - size / 2), static_cast<float>(c.Y - size / 2),
                          static_cast<float>(size), static_cast<float>(size)};
    };
    const bool many = relationType == rtZeroUpper || relationType == rtOneUpper || relationType == rtFixedN;

    if (format != vfIDEF1X) {
        const double s = canvas.MeasureString("A", GPFont).Height / 2.0;
        if (many) {
            // The three toes as one stroke, the middle one drawn out and back.
            TDrawPath foot;
            const TDrawPointF apex = at(0, s), left = at(-s, 0), middle = at(0, 0), right = at(s, 0);
            foot.AddLine(left.X, left.Y, apex.X, apex.Y);
            foot.AddLine(apex.X, apex.Y, middle.X, middle.Y);
            foot.AddLine(middle.X, middle.Y, apex.X, apex.Y);
            foot.AddLine(apex.X, apex.Y, right.X, right.Y);
            canvas.DrawPath(GPPen, foot);
        }
        if (relationType == rtZeroOne || relationType == rtOne || relationType == rtOneUpper) line(-s, s + 1, s, s + 1);
        if (relationType == rtZeroOne || relationType == rtZeroUpper) {
            const TDrawRectF circle = square(1.5 * s + 1, s);
            canvas.FillEllipse(ArgbBrush(ConvColorToARGB(kWhite, 255)), circle);
            canvas.DrawEllipse(GPPen, circle);
        }
        return;
    }

    const double c = RoundHalfEven(canvas.MeasureString("A", GPFont).Height / 3.0);
    const double b = RoundHalfEven(canvas.MeasureString("Z", GPFont).Height);
    std::string letter;
    if (relationType == rtZeroOne && bParent) {
        // Round the diamond and on through it along the line, in one stroke.
        TDrawPath diamond;
        const TDrawPointF end = at(0, 0), left = at(-c, c), far = at(0, 2 * c), right = at(c, c);
        diamond.AddLine(end.X, end.Y, left.X, left.Y);
        diamond.AddLine(left.X, left.Y, far.X, far.Y);
        diamond.AddLine(far.X, far.Y, right.X, right.Y);
        diamond.AddLine(right.X, right.Y, end.X, end.Y);
        diamond.AddLine(end.X, end.Y, far.X, far.Y);
        canvas.DrawPath(GPPen, diamond);
    } else if (relationType == rtZeroOne || many) {
        canvas.FillEllipse(GPBrush, square(c, 2 * c));
        letter = relationType == rtZeroOne    ? "Z"
                 : relationType == rtOneUpper ? "P"
                 : relationType == rtFixedN   ? sCardinarity
                                              : "";
    }
    if (letter.empty()) return;
    double x = nX, y = nY;
    switch (direction) {
    case mdN:
        x += c;
        y -= 2 * c + b;
        break;
    case mdS:
        x += c;
        y += 2 * c;
        break;
    case mdE:
        x += 2 * c;
        y += c;
        break;
    default:
        x -= 2 * c + canvas.MeasureString(letter, GPFont).Width;
        y += c;
        break;
    }
    canvas.DrawString(letter, GPFont, TDrawPointF{static_cast<float>(x), static_cast<float>(y)}, GPBrush);
}

const TERRelationLayout& TERRenderer::RelationLayout(const TERRelation& relation) const
{
    static const TERRelationLayout kNotLaidOut;
    const auto it = m_RelationLayouts.find(&relation);
    return it == m_RelationLayouts.end() ? kNotLaidOut : it->second;
}

TERRelationLayout& TERRenderer::RelationLayout(const TERRelation& relation) { return m_RelationLayouts[&relation]; }

KDN2_GCC_RESTRICT_OFF
void TERRenderer::FitRelation(TERRelation& rel)
{
    if (!m_Canvas) return;
    TERDocument& doc = m_Doc;
    TEREntity* entity1 = rel.Entity1();
    TEREntity* entity2 = rel.Entity2();
    if (!entity1 || !entity2) return;
    TERRelationLayout& lay = RelationLayout(rel);
    const std::string& page = doc.CurrentPage();
    const bool on1 = entity1->GetPosition(page) != nullptr;
    const bool on2 = entity2->GetPosition(page) != nullptr;
    TERRelationPosition* rp = rel.GetPosition(page);
    if (!on1 && !on2) {
        if (rp)
            rel.DeletePosition(page);
        else
            lay.LineMode = lmAuto;
        return;
    }
    const TPixelBox e1 = BoxOf(*entity1), e2 = BoxOf(*entity2);
    const bool self = IsSelf(rel);
    const TERPage* pageInfo = doc.GetCurrentPageInfo();
    const double dpi = doc.DPI(), scale = doc.Scale();

    if (!rp) {
        int32_t bar1 = 7500, bar2 = 2500, bar3 = 9500;
        if (!self) {
            // Whole inches of the page at the resolution, without the scale that the box centres carry.
            const double wp = pageInfo ? std::trunc(pageInfo->Width() / 254.0) * dpi : 0;
            const double hp = pageInfo ? std::trunc(pageInfo->Height() / 254.0) * dpi : 0;
            const bool horizontal = IsHorizontal(e1, e2);
            const double t1 = horizontal ? Share(e2.CY(), hp) : Share(e2.CX(), wp);
            const double t3 = horizontal ? Share(e1.CY(), hp) : Share(e1.CX(), wp);
            bar1 = ClampBar(t1);
            bar2 = ClampBar(10000 - t1);
            bar3 = ClampBar(t3);
        }
        rel.SetPosition(page, lmAuto, bar1, bar2, bar3, "R", "R", "");
        rp = rel.GetPosition(page);
    }

    TERRelLineMode mode = rp->LineMode;
    if (on1 && on2) {
        // Measured only for a routed line: most relationships of a large diagram are on other pages.
        const double th = StringHeight(*m_Canvas, "A", RelationFont(doc));
        const TERViewMode viewMode = EffectiveViewMode(pageInfo ? pageInfo->ViewMode : vmAttribute);
        // Outside the entity view the name sits above the box, and the line ends on the name.
        auto topAnchor = [&](const TPixelBox& e, TEREntity* entity) {
            return viewMode == vmEntity || entity->Is<TERSubtype>() ? e.T : e.T - th - 2;
        };
        TRouting r{lay,
                   *rp,
                   e1,
                   e2,
                   th,
                   topAnchor(e1, entity1),
                   topAnchor(e2, entity2),
                   doc.L2P(50),
                   dpi / 96 * scale / 100,
                   dpi * 1000 * scale / 25400,
                   e2.CY() > e1.CY(),
                   e2.CX() > e1.CX()};
        if (self) {
            r.Self(dpi * 200 * scale / 25400);
        } else {
            const bool horizontal = IsHorizontal(e1, e2);
            if (mode == lmAuto) mode = horizontal ? lmHVH : lmVHV;
            if (mode == lmAutoStraight) mode = horizontal ? lmHorizontalStraight : lmVerticalStraight;
            if (mode == lmFreeConnect)
                r.FreeConnect(doc, e1.CX(), e2.CX());
            else
                r.Route(mode);
        }
    } else {
        RouteStubs(lay, *rp, e1, e2, dpi / 2.54 * 0.8 * scale / 100);
    }
    lay.LineMode = mode;
}
KDN2_GCC_RESTRICT_ON

namespace {

// The colour of a relationship's line and the factor of its width: a relationship in error or without columns
// stands out, one that touches the only selected entity is drawn thicker.
struct TRelationInk {
    TColor Color;
    float WidthFactor;
};

constexpr float kStandOutWidthFactor = 4;
constexpr float kSelectedEndWidthFactor = 3;

TRelationInk RelationInk(const TERDocument& doc, const TERRelation& rel, bool bColor)
{
    if (rel.Error) return {bColor ? kHighlightColor : NearestMonochrome(kHighlightColor), kStandOutWidthFactor};
    if ((rel.Attributes1.empty() || rel.Attributes2.empty()) && doc.NonAttributesRelationColor != -1) {
        const TColor color = doc.NonAttributesRelationColor;
        return {bColor ? color : NearestMonochrome(color), kStandOutWidthFactor};
    }
    const TERObjectList& selected = doc.SelectedObjects();
    const bool selectedEnd = selected.size() == 1 && (selected[0] == rel.Entity1() || selected[0] == rel.Entity2());
    return {rel.LineColor, selectedEnd ? kSelectedEndWidthFactor : 1};
}

// Two segments in the modes that bend once; else three, or the free points between the middle ends.
bool HasTwoSegments(TERRelLineMode mode) { return mode == lmVH || mode == lmHV; }

// One stroke for the whole route: its dashes run on round the bends, and a page of many relationships stays small
// and quick to write.
TDrawPath RoutePath(const TERRelationLayout& lay, TERRelLineMode mode)
{
    const TERPoint &p1 = lay.DrawPoint1, &p2 = lay.DrawPoint2, &p3 = lay.DrawPoint3, &p4 = lay.DrawPoint4;
    TDrawPath route;
    auto piece = [&route](const TERPoint& a, const TERPoint& b) { route.AddLine(a.X, a.Y, b.X, b.Y); };
    piece(p1, p2);
    if (mode == lmFreeConnect) {
        TERPoint from = p2;
        for (const TERPoint& cp : lay.ConnectLinePoints) {
            piece(from, cp);
            from = cp;
        }
        piece(from, p3);
    } else {
        piece(p2, p3);
    }
    if (!HasTwoSegments(mode)) piece(p3, p4);
    return route;
}

// The caption's centre: the middle of the middle segment, or of the middle pair of free points.
TERPoint CaptionAnchor(const TERRelationLayout& lay, TERRelLineMode mode)
{
    const std::vector<TERPoint>& cps = lay.ConnectLinePoints;
    if (mode != lmFreeConnect || cps.empty()) return Midpoint(lay.DrawPoint2, lay.DrawPoint3);
    const size_t n = cps.size();
    return Midpoint(n == 1 ? lay.DrawPoint2 : cps[n / 2 - 1], cps[n / 2]);
}

// The caption, or the error message in its place, in its own measured box centred on the anchor; white on the
// highlight when a search found it.
void DrawCaption(TDrawCanvas& canvas, const TERDocument& doc, const TERRelation& rel, const TERPoint& anchor,
                 const TDrawFont& font, const TDrawPen& frame, const TDrawBrush& textBrush, bool bColor)
{
    const std::string& caption = rel.ErrorMessage.empty() ? rel.RelationCaption : rel.ErrorMessage;
    if (caption.empty()) return;
    const TTextExtent e = canvas.MeasureString(caption, font);
    const TDrawRectF box{anchor.X - e.Width / 2, anchor.Y - e.Height / 2, e.Width, e.Height};
    if (IsFound(doc, caption)) {
        canvas.FillRectangle(SolidBrush(bColor ? kHighlightColor : GrayColor(kHighlightColor)), box);
        canvas.DrawString(caption, font, TDrawPointF{box.X, box.Y}, SolidBrush(kWhite));
    } else {
        canvas.FillRectangle(SolidBrush(kWhite), box);
        canvas.DrawString(caption, font, TDrawPointF{box.X, box.Y}, textBrush);
    }
    canvas.DrawRectangle(frame, box);
}

// The cardinality marks at both ends, each facing along its end segment; a loop's marks face east. A subtype
// symbol at either end takes none.
void DrawCardinalityMarks(TDrawCanvas& canvas, const TERDocument& doc, const TERRelation& rel,
                          const TERRelationLayout& lay, TERRelLineMode mode, const TDrawFont& font, const TDrawPen& pen,
                          const TDrawBrush& brush)
{
    if (rel.Entity1()->Is<TERSubtype>() || rel.Entity2()->Is<TERSubtype>()) return;
    const TERPoint &p1 = lay.DrawPoint1, &p2 = lay.DrawPoint2, &p3 = lay.DrawPoint3, &p4 = lay.DrawPoint4;
    auto mark = [&](const TERPoint& end, const TERPoint& neighbour, bool bParent) {
        TERMarkDirection direction;
        if (!MarkDirection(end.X, end.Y, neighbour.X, neighbour.Y, direction)) return;
        DrawMark(canvas, doc.ViewFormat, direction, end.X, end.Y, bParent ? rel.RelationType1 : rel.RelationType2,
                 bParent, bParent ? rel.Cardinarity1 : rel.Cardinarity2, font, pen, brush);
    };
    if (IsSelf(rel)) {
        DrawMark(canvas, doc.ViewFormat, mdE, p1.X, p1.Y, rel.RelationType1, true, rel.Cardinarity1, font, pen, brush);
        DrawMark(canvas, doc.ViewFormat, mdE, p4.X, p4.Y, rel.RelationType2, false, rel.Cardinarity2, font, pen, brush);
        return;
    }
    mark(p1, p2, true);
    if (HasTwoSegments(mode))
        mark(p3, p2, false);
    else
        mark(p4, p3, false);
}

// The handles of a selected relationship: its bends, and for free points each point and the middle of each piece.
void DrawRouteHandles(TDrawCanvas& canvas, const TERRelationLayout& lay, TERRelLineMode mode)
{
    const TERPoint &p2 = lay.DrawPoint2, &p3 = lay.DrawPoint3;
    for (const TERPoint* p : {&lay.DrawPoint1, &p2, &p3}) Handle(canvas, *p, kHighlightColor);
    if (!HasTwoSegments(mode)) Handle(canvas, lay.DrawPoint4, kHighlightColor);
    if (mode != lmFreeConnect) return;
    TERPoint from = p2;
    for (const TERPoint& cp : lay.ConnectLinePoints) {
        Handle(canvas, Midpoint(from, cp), kMidHandleColor);
        from = cp;
    }
    Handle(canvas, Midpoint(from, p3), kMidHandleColor);
    for (const TERPoint& cp : lay.ConnectLinePoints) Handle(canvas, cp, kHighlightColor);
}

} // namespace

void TERRenderer::DrawRelation(TERRelation& rel, bool bIsFocus, bool bColor, bool bDraftMode)
{
    if (!m_Canvas) return;
    TERDocument& doc = m_Doc;
    TEREntity* entity1 = rel.Entity1();
    TEREntity* entity2 = rel.Entity2();
    if (!entity1 || !entity2) return;

    const TRelationInk ink = RelationInk(doc, rel, bColor);
    const TARGB gpColor = ConvColorToARGB(ink.Color, 255);

    const std::string& page = doc.CurrentPage();
    const bool on1 = entity1->GetPosition(page) != nullptr;
    const bool on2 = entity2->GetPosition(page) != nullptr;
    if (!on1 || !on2) {
        if (on1 && doc.ShowPageoutRelation()) DrawTerm1(rel, bIsFocus, bColor, bDraftMode, gpColor);
        if (on2 && doc.ShowPageoutRelation()) DrawTerm2(rel, bIsFocus, bColor, bDraftMode, gpColor);
        return;
    }

    FitRelation(rel);
    const TERRelationPosition* rp = rel.GetPosition(page);
    if (!rp) return;
    TDrawCanvas& canvas = *m_Canvas;
    const TERRelLineMode mode = rp->LineMode;
    const TDrawFont font = RelationFont(doc);
    const TDrawBrush brush = ArgbBrush(gpColor);
    const TERRelationLayout& lay = RelationLayout(rel);
    TDrawPen pen = LinePen(gpColor, PenWidth(doc, ink.WidthFactor));
    // An identifying relationship is always solid.
    if (!rel.Dependence && (doc.ViewFormat == vfIDEF1X || doc.UseNondependenceDashLine)) pen.Dash = {3, 3};
    canvas.DrawPath(pen, RoutePath(lay, mode));

    const TDrawPen thin = LinePen(gpColor, PenWidth(doc, 1));
    DrawCaption(canvas, doc, rel, CaptionAnchor(lay, mode), font, thin, brush, bColor);
    DrawCardinalityMarks(canvas, doc, rel, lay, mode, font, thin, brush);
    if (bIsFocus) DrawRouteHandles(canvas, lay, mode);
}

namespace {

// The stub of one end: the line from the box out, the other entity's name on white at its free end, and the mark.
void DrawStub(TDrawCanvas& canvas, const TERDocument& doc, const TERRelation& rel, const TERRelationLayout& lay,
              bool bParentEnd, bool bIsFocus, TARGB nGPColor)
{
    const TERRelationPosition* rp = rel.GetPosition(doc.CurrentPage());
    if (!rp) return;
    const TERPoint& onBox = bParentEnd ? lay.DrawPoint1 : lay.DrawPoint3;
    const TERPoint& free = bParentEnd ? lay.DrawPoint2 : lay.DrawPoint4;
    const TDrawPen pen = LinePen(nGPColor, PenWidth(doc, 1));
    const TDrawFont font = RelationFont(doc);
    Line(canvas, pen, onBox, free);

    const TEREntity* other = bParentEnd ? rel.Entity2() : rel.Entity1();
    const std::string label = other ? (doc.LogicalView() ? other->LName() : other->PName()) : std::string();
    const std::string& side = bParentEnd ? rp->TermPos1 : rp->TermPos2;
    if (side == "R" || side == "L") {
        const TTextExtent e = canvas.MeasureString(label, font);
        const TDrawRectF box{side == "R" ? free.X : free.X - e.Width, free.Y - e.Height / 2, e.Width, e.Height};
        const TDrawBrush brush = ArgbBrush(nGPColor);
        canvas.FillRectangle(SolidBrush(kWhite), box);
        canvas.DrawString(label, font, TDrawPointF{box.X, box.Y}, brush);
        DrawMark(canvas, doc.ViewFormat, side == "R" ? mdE : mdW, onBox.X, onBox.Y,
                 bParentEnd ? rel.RelationType1 : rel.RelationType2, bParentEnd,
                 bParentEnd ? rel.Cardinarity1 : rel.Cardinarity2, font, pen, brush);
    }
    if (bIsFocus) {
        Handle(canvas, onBox, kHighlightColor);
        Handle(canvas, free, kHighlightColor);
    }
}

} // namespace

void TERRenderer::DrawTerm1(TERRelation& rel, bool bIsFocus, bool /*bColor*/, bool /*bDraftMode*/, TARGB nGPColor)
{
    if (!m_Canvas) return;
    FitRelation(rel);
    DrawStub(*m_Canvas, m_Doc, rel, RelationLayout(rel), true, bIsFocus, nGPColor);
}

void TERRenderer::DrawTerm2(TERRelation& rel, bool bIsFocus, bool /*bColor*/, bool /*bDraftMode*/, TARGB nGPColor)
{
    if (!m_Canvas) return;
    FitRelation(rel);
    DrawStub(*m_Canvas, m_Doc, rel, RelationLayout(rel), false, bIsFocus, nGPColor);
}

} // namespace kdn2
