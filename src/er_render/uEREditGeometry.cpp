// Editing geometry of boxes and free lines on the current page.
#include "er_render/uEREditGeometry.h"

#include <algorithm>
#include <cmath>

#include "er/uER.h"
#include "er/uERShapes.h"

namespace kdn2 {

namespace {

constexpr float kLineEndSize = 4;
constexpr float kLineBodySize = 2;
constexpr int kMinLogicalSize = 50;

// The box of an object on the current page and how it compares: multi-page objects compare rounded edges.
struct TBox {
    float L, T, W, H;
    bool bOnPage;
};

TBox BoxOf(const TERDocument& doc, TERObject& obj)
{
    if (auto* po = dynamic_cast<TERPageObject*>(&obj)) {
        const TERPosition& p = po->PPosition();
        return {p.Left, p.Top, p.Width, p.Height, SameText(po->Page(), doc.CurrentPage())};
    }
    if (auto* mo = dynamic_cast<TERMultiPageObject*>(&obj)) {
        const TERPosition& p = mo->PPosition();
        return {p.Left, p.Top, p.Width, p.Height, mo->GetPosition(doc.CurrentPage()) != nullptr};
    }
    return {0, 0, 0, 0, false};
}

bool IsBox(TERObject& obj)
{
    return !dynamic_cast<TERLine*>(&obj) &&
           (dynamic_cast<TERPageObject*>(&obj) || dynamic_cast<TERMultiPageObject*>(&obj));
}

float Snap(float v, float g) { return static_cast<float>(RoundHalfEven(v / g)) * g; }

bool Between(float v, float a, float b) { return a < b ? a < v && v < b : b < v && v < a; }

int LineHandle(const TERLine& line, float x, float y)
{
    const TERPosition& p = const_cast<TERLine&>(line).PPosition();
    const float x1 = p.Left, y1 = p.Top, x2 = p.Left + p.Width, y2 = p.Top + p.Height;
    if (std::fabs(x - x2) <= kLineEndSize && std::fabs(y - y2) <= kLineEndSize) return 8;
    if (std::fabs(x - x1) <= kLineEndSize && std::fabs(y - y1) <= kLineEndSize) return 1;
    if (y1 != y2 && Between(y, y1, y2) && std::fabs(x - (x1 + (y - y1) * (x2 - x1) / (y2 - y1))) <= kLineBodySize)
        return 0;
    if (x1 != x2 && Between(x, x1, x2) && std::fabs(y - (y1 + (x - x1) * (y2 - y1) / (x2 - x1))) <= kLineBodySize)
        return 0;
    return -1;
}

} // namespace

bool IsOnXY(const TERDocument& doc, TERObject& obj, float nX, float nY)
{
    if (!IsBox(obj) && !dynamic_cast<TERLine*>(&obj)) return false;
    TBox b = BoxOf(doc, obj);
    if (!b.bOnPage) return false;
    float L = b.L, T = b.T, R = b.L + b.W, B = b.T + b.H;
    if (dynamic_cast<TERMultiPageObject*>(&obj)) {
        L = static_cast<float>(RoundHalfEven(L));
        T = static_cast<float>(RoundHalfEven(T));
        R = static_cast<float>(RoundHalfEven(R));
        B = static_cast<float>(RoundHalfEven(B));
    }
    return L <= nX && nX <= R && T <= nY && nY <= B;
}

TDrawRect GetPRect(TERObject& obj)
{
    TERPosition* p = nullptr;
    if (auto* po = dynamic_cast<TERPageObject*>(&obj)) p = &po->PPosition();
    if (auto* mo = dynamic_cast<TERMultiPageObject*>(&obj)) p = &mo->PPosition();
    if (!p) return {-1, -1, -1, -1};
    return {RoundHalfEven(p->Left), RoundHalfEven(p->Top), RoundHalfEven(p->Left + p->Width),
            RoundHalfEven(p->Top + p->Height)};
}

bool IsOnRange(const TERDocument& doc, TERObject& obj, float nX1, float nY1, float nX2, float nY2)
{
    if (!IsBox(obj) && !dynamic_cast<TERLine*>(&obj)) return false;
    const TBox b = BoxOf(doc, obj);
    if (!b.bOnPage) return false;
    return nX1 <= b.L && b.L + b.W <= nX2 && nY1 <= b.T && b.T + b.H <= nY2;
}

int GetDragHandle(const TERDocument& doc, TERObject& obj, float nX, float nY)
{
    if (auto* line = dynamic_cast<TERLine*>(&obj))
        return SameText(line->Page(), doc.CurrentPage()) ? LineHandle(*line, nX, nY) : -1;
    if (!IsBox(obj)) return -1;
    const TBox b = BoxOf(doc, obj);
    if (!b.bOnPage) return -1;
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
    return L <= nX && nX <= R && T <= nY && nY <= B ? 0 : -1;
}

void MoveObject(TERRenderer& renderer, TERObject& obj, float nLastX, float nLastY, float nX, float nY, int& nHandle,
                bool bSnap)
{
    TERDocument& doc = renderer.Document();
    const float g = doc.L2P(25);
    const float dx = nX - nLastX, dy = nY - nLastY;
    if (auto* line = dynamic_cast<TERLine*>(&obj)) {
        TERPosition& p = line->PPosition();
        if (nHandle == 0) {
            p.Left += dx;
            p.Top += dy;
            if (bSnap) {
                p.Left = Snap(p.Left, g);
                p.Top = Snap(p.Top, g);
            }
        } else if (nHandle == 1) {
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
                p.Width = Snap(p.Left + p.Width, g) - p.Left;
                p.Height = Snap(p.Top + p.Height, g) - p.Top;
            }
        } else {
            return;
        }
        TERPosition& l = line->LPosition();
        l.Left = static_cast<float>(doc.P2L(p.Left));
        l.Top = static_cast<float>(doc.P2L(p.Top));
        l.Width = static_cast<float>(doc.P2L(p.Width));
        l.Height = static_cast<float>(doc.P2L(p.Height));
        renderer.FitObject(obj);
        doc.Modified = true;
        return;
    }
    if (!IsBox(obj) || nHandle < 0 || nHandle > 8) return;
    auto* mo = dynamic_cast<TERMultiPageObject*>(&obj);
    TERPosition* stored = mo ? mo->GetPosition(doc.CurrentPage()) : nullptr;
    if (mo && !stored) return;
    TERPosition& p = mo ? mo->PPosition() : dynamic_cast<TERPageObject&>(obj).PPosition();
    auto round = [](float v) { return static_cast<float>(RoundHalfEven(v)); };
    float L = p.Left, T = p.Top, W = p.Width, H = p.Height;
    bool left = false, top = false, right = false, bottom = false;
    switch (nHandle) {
    case 0: L += dx, T += dy; break;
    case 1: L += dx, T += dy, W -= dx, H -= dy, left = top = true; break;
    case 2: T += dy, H -= dy, top = true; break;
    case 3: T += dy, W += dx, H -= dy, top = right = true; break;
    case 4: L += dx, W -= dx, left = true; break;
    case 5: W += dx, right = true; break;
    case 6: L += dx, W -= dx, H += dy, left = bottom = true; break;
    case 7: H += dy, bottom = true; break;
    default: W += dx, H += dy, right = bottom = true; break;
    }
    L = round(L), T = round(T), W = round(W), H = round(H);
    if (bSnap) {
        if (nHandle == 0) {
            L = Snap(L, g);
            T = Snap(T, g);
        }
        if (left) {
            const float l2 = Snap(L, g);
            W += L - l2;
            L = l2;
        }
        if (top) {
            const float t2 = Snap(T, g);
            H += T - t2;
            T = t2;
        }
        if (right) W = Snap(L + W, g) - L;
        if (bottom) H = Snap(T + H, g) - T;
    }
    p.Left = L, p.Top = T, p.Width = W, p.Height = H;
    auto atLeast = [&](float v) { return static_cast<float>(std::max(doc.P2L(v), kMinLogicalSize)); };
    if (mo) {
        stored->Left = static_cast<float>(doc.P2L(L));
        stored->Top = static_cast<float>(doc.P2L(T));
        if (nHandle != 0) {
            stored->Width = atLeast(W);
            stored->Height = atLeast(H);
            stored->UseSize = true;
        }
    } else {
        TERPosition& l = dynamic_cast<TERPageObject&>(obj).LPosition();
        l.Left = static_cast<float>(doc.P2L(L));
        l.Top = static_cast<float>(doc.P2L(T));
        l.Width = atLeast(W);
        l.Height = atLeast(H);
    }
    renderer.FitObject(obj);
    doc.Modified = true;
}

bool MouseCursorChange(const TERDocument& doc, TERObject& obj, int nX, int nY, TERCursorTarget& target)
{
    if (!obj.IsSelected()) return false;
    static const char* const cursors[] = {"crSizeAll", "crSizeNWSE", "crSizeNS", "crSizeNESW", "crSizeWE",
                                          "crSizeWE",  "crSizeNESW", "crSizeNS", "crSizeNWSE"};
    const int h = GetDragHandle(doc, obj, static_cast<float>(nX), static_cast<float>(nY));
    if (h < 0 || h > 8) return false;
    target.SetCursor(cursors[h]);
    return true;
}

void AlignSelectedObjects(TERDocument& doc, bool bVartical)
{
    // The logical position a selected box has on the current page; none for relationships and for a multi-page
    // object not placed there.
    auto placed = [&doc](TERObject* obj) -> TERPosition* {
        if (auto* po = dynamic_cast<TERPageObject*>(obj)) return &po->LPosition();
        if (auto* mo = dynamic_cast<TERMultiPageObject*>(obj)) return mo->GetPosition(doc.CurrentPage());
        return nullptr;
    };
    TERPosition* reference = nullptr;
    for (TERObject* obj : doc.SelectedObjects())
        if ((reference = placed(obj))) break;
    if (!reference) return;
    const float value = bVartical ? reference->Left : reference->Top;
    for (TERObject* obj : doc.SelectedObjects())
        if (TERPosition* pos = placed(obj)) (bVartical ? pos->Left : pos->Top) = value;
}

} // namespace kdn2
