// Views drawn as entity boxes in a reduced view mode, and subtype symbols in IE and IDEF1X notation.
#include "er/uER.h"
#include "er/uERSubtype.h"
#include "er/uERView.h"
#include "er_render/uERRender.h"
#include "er_render/uGDIPlusHelper.h"

namespace kdn2 {

// Maps the page's view mode to the one a view is drawn in, dropping type columns. Modes with
// logical and physical names keep both only when bLNameByComment is set; otherwise they fall to
// attributes alone. For example, vmAttrLandPandType2 gives vmAttrLandP with true and vmAttribute
// with false. Every other mode comes back unchanged.
TERViewMode ReducedViewMode(TERViewMode mode, bool bLNameByComment)
{
    switch (mode) {
    case vmAttrAndType:
    case vmAttrAndType2: return vmAttribute;
    case vmAttrLandP: return bLNameByComment ? vmAttrLandP : vmAttribute;
    case vmAttrLandPandType:
    case vmAttrLandPandType2: return bLNameByComment ? vmAttrLandP : vmAttribute;
    default: return mode;
    }
}

namespace {

// Runs body with the current page in the view's reduced mode and gives the page its own mode back, also when body
// raises: the mode is the page's, seen by every object laid out after the view.
template <class F>
void InReducedMode(TERDocument& doc, const TERView& view, F&& body)
{
    // With no current page there is no mode to swap, so body runs under whatever mode is in force.
    TERPage* page = doc.GetCurrentPageInfo();
    if (!page) {
        body();
        return;
    }
    const TERViewMode saved = page->ViewMode;
    const TERViewMode reduced = ReducedViewMode(EffectiveViewMode(saved), view.LNameByComment);
    // When reducing changes nothing, body runs without writing the page's mode and without a
    // restore guard.
    if (reduced == EffectiveViewMode(saved)) {
        body();
        return;
    }
    // The guard's destructor writes the saved raw ViewMode back at scope exit, whether body
    // returns or throws. It restores the raw value, not the effective one that was compared.
    struct Restore {
        TERPage* page;
        TERViewMode mode;
        ~Restore() { page->ViewMode = mode; }
    } restore{page, saved};
    // The mode is written only after the guard exists, so every write here is undone.
    page->ViewMode = reduced;
    body();
}

constexpr TColor kHandleColor = 0x0028FF;

} // namespace

void TERRenderer::FitView(TERView& view)
{
    // A view with no attributes but a query gets UpdateAttribute first, so FitEntity measures
    // after it has run.
    if (view.AttributeCount() == 0 && !view.Query.empty()) view.UpdateAttribute();
    // Layout and drawing both pass through the same reduced mode, so the fitted box and the drawn
    // box show the same columns.
    InReducedMode(m_Doc, view, [&] { FitEntity(view); });
}

void TERRenderer::DrawView(TERView& view, bool bIsFocus, bool bColor, bool bDraftMode)
{
    InReducedMode(m_Doc, view, [&] { DrawEntity(view, bIsFocus, bColor, bDraftMode); });
}

void TERRenderer::FitSubtype(TERSubtype& subtype)
{
    // Only a subtype placed on the current page gets a layout; its stored position is in logical
    // units.
    if (TERPosition* pos = subtype.GetPosition(m_Doc.CurrentPage())) {
        // With no stored size, the logical size defaults to 150 × 100, written into the position
        // itself.
        if (!pos->UseSize) {
            pos->Width = 150;
            pos->Height = 100;
        }
        // The pixel box is built from the rounded logical box, as FitPageObject does for other
        // page objects.
        TERPosition& p = subtype.PPosition();
        p.Left = m_Doc.L2P(RoundHalfEven(pos->Left));
        p.Top = m_Doc.L2P(RoundHalfEven(pos->Top));
        p.Width = m_Doc.L2P(RoundHalfEven(pos->Width));
        p.Height = m_Doc.L2P(RoundHalfEven(pos->Height));
    }
    // This runs whether or not the subtype is on the current page, but only if it has a supertype
    // and no attributes yet.
    if (subtype.AttributeCount() == 0 && subtype.GetSuperType()) subtype.UpdateAttributes();
}

void TERRenderer::DrawSubtype(TERSubtype& subtype, bool bIsFocus, bool bColor)
{
    // Nothing is drawn without a canvas or when the subtype is not placed on the current page.
    if (!m_Canvas || !subtype.GetPosition(m_Doc.CurrentPage())) return;
    TDrawCanvas& canvas = *m_Canvas;
    const TERPosition& p = subtype.PPosition();
    const float L = p.Left, T = p.Top, W = p.Width, H = p.Height;
    // The symbol's outline stays one device pixel at any scale or resolution.
    const TDrawPen pen = ColorPen(bColor ? subtype.Color : GrayColor(subtype.Color), 1);
    // In monochrome drawing, both the line colour and the fill colour go through GrayColor.
    const TDrawBrush brush = SolidBrush(bColor ? subtype.BkColor : GrayColor(subtype.BkColor));
    // IDEF1X uses a circle centred across the width, standing on a line at the bottom. A complete
    // category shrinks the circle and adds a second line just above. With H = 100, the circle is
    // 90 high and the lines lie at T+90 and T+100; otherwise the circle is 100 high and touches
    // the single line at T+100.
    if (m_Doc.ViewFormat == vfIDEF1X) {
        const float d = subtype.CompleteCategory ? 0.9f * H : H;
        const TDrawRectF circle{L + (W - d) / 2, T, d, d};
        canvas.FillEllipse(brush, circle);
        canvas.DrawEllipse(pen, circle);
        if (subtype.CompleteCategory) canvas.DrawLine(pen, L, T + 0.9f * H, L + W, T + 0.9f * H);
        canvas.DrawLine(pen, L, T + H, L + W, T + H);
    } else {
        // IE uses the upper half of a W × H ellipse, with angles running 180 to 360 downwards on
        // screen, set on a box covering the lower half. The path runs from the arc's right end
        // down, across the bottom and up the left side, then closes.
        TDrawPath path;
        path.AddArc(L, T, W, H, 180, 180);
        path.AddLine(L + W, T + H / 2, L + W, T + H);
        path.AddLine(L + W, T + H, L, T + H);
        path.AddLine(L, T + H, L, T + H / 2);
        path.CloseFigure();
        canvas.FillPath(brush, path);
        canvas.DrawPath(pen, path);
        // When not shared, two crossing lines run from each bottom corner to a point near the
        // opposite top at 0.3 of the height.
        if (!subtype.SharedMode) {
            canvas.DrawLine(pen, L, T + H, L + 0.95f * W, T + 0.3f * H);
            canvas.DrawLine(pen, L + W, T + H, L + 0.05f * W, T + 0.3f * H);
        }
    }
    // A focused subtype gets small handles at its four corners only, rounded to whole pixels.
    if (bIsFocus)
        for (const TDrawPointF& pt : {TDrawPointF{L, T}, {L + W, T}, {L, T + H}, {L + W, T + H}})
            DrawHandleMark(canvas, RoundHalfEven(pt.X), RoundHalfEven(pt.Y), false, kHandleColor);
}

} // namespace kdn2
