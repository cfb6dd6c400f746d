// Shared helpers of diagram layout and drawing.
#include "er_render/uGDIPlusHelper.h"

#include <cmath>

#include "er/uER.h"

namespace kdn2 {

// ColorToRGB keeps red in the low byte and blue in bits 16 to 23. These are swapped into ARGB
// order with alpha on top, so 0x0000FF with alpha 255 becomes 0xFFFF0000.
TARGB ConvColorToARGB(TColor color, int nAlpha)
{
    const auto rgb = static_cast<uint32_t>(ColorToRGB(color));
    const uint32_t r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = (rgb >> 16) & 0xFF;
    return (static_cast<uint32_t>(nAlpha & 0xFF) << 24) | (r << 16) | (g << 8) | b;
}

TDrawBrush SolidBrush(TColor color)
{
    TDrawBrush brush;
    brush.Color = ConvColorToARGB(color, 255);
    return brush;
}

TDrawPen ColorPen(TColor color, float nWidth)
{
    TDrawPen pen;
    pen.Color = ConvColorToARGB(color, 255);
    pen.Width = nWidth;
    return pen;
}

float StringWidth(TDrawCanvas& canvas, const std::string& text, const TDrawFont& font)
{
    return canvas.MeasureString(text, font).Width;
}

float StringHeight(TDrawCanvas& canvas, const std::string& text, const TDrawFont& font)
{
    return canvas.MeasureString(text, font).Height;
}

void DrawClippedText(TDrawCanvas& canvas, const std::string& text, float x, float y, const TDrawFont& font,
                     const TDrawBrush& brush, const TDrawRectF& rect)
{
    // The layout box runs from (x, y) to the right and bottom edges of rect. With rect.X = 10,
    // rect.Width = 100 and x = 30, the width is 80.
    TDrawRectF layout{x, y, rect.Width - (x - rect.X), rect.Height - (y - rect.Y)};
    if (layout.Height <= 0) return;
    // A box too narrow for any text draws none.
    if (layout.Width <= 0) return;
    canvas.DrawString(text, font, layout, TDrawStringFormat{}, brush);
}

void DrawHandleMark(TDrawCanvas& canvas, int x, int y, bool bLarge, TColor color)
{
    // The mark is drawn with the canvas's own pen and brush, not a TDrawPen, so their state is
    // saved and partly restored by hand.
    TCanvasPen& pen = canvas.CanvasPen();
    const TARGB savedColor = pen.Color;
    const int savedWidth = pen.Width;
    pen.Color = ConvColorToARGB(color, 255);
    pen.Solid = true;
    canvas.CanvasBrush() = TCanvasBrush{0xFFFFFFFF, true};
    // Squares are drawn largest first. Each white fill covers the inside of the one before,
    // leaving nested outlines.
    for (int r : {6, 4, 2}) {
        if (r == 6 && !bLarge) continue;
        canvas.CanvasRectangle(TDrawRect{x - r, y - r, x + r, y + r});
    }
    // Only colour and width are given back; the pen stays solid and the brush stays white.
    pen.Color = savedColor;
    pen.Width = savedWidth;
}

namespace {

// w and h are the full size of the corner ellipse. The path runs clockwise from the top-left
// corner, alternating quarter arcs and the straight edges between their ends.
TDrawPath RoundRectPath(const TDrawRectF& r, float w, float h)
{
    TDrawPath path;
    const float x = r.X, y = r.Y, W = r.Width, H = r.Height;
    path.AddArc(x, y, w, h, 180, 90);
    path.AddLine(x + w / 2, y, x + W - w / 2, y);
    path.AddArc(x + W - w, y, w, h, 270, 90);
    path.AddLine(x + W, y + h / 2, x + W, y + H - h / 2);
    path.AddArc(x + W - w, y + H - h, w, h, 0, 90);
    path.AddLine(x + W - w / 2, y + H, x + w / 2, y + H);
    path.AddArc(x, y + H - h, w, h, 90, 90);
    path.AddLine(x, y + H - h / 2, x, y + h / 2);
    path.CloseFigure();
    return path;
}

} // namespace

void DrawRoundRect(TDrawCanvas& canvas, const TDrawPen& pen, const TDrawRectF& rect, float w, float h)
{
    canvas.DrawPath(pen, RoundRectPath(rect, w, h));
}

void FillRoundRect(TDrawCanvas& canvas, const TDrawBrush& brush, const TDrawRectF& rect, float w, float h)
{
    canvas.FillPath(brush, RoundRectPath(rect, w, h));
}

// Each set flag contributes its dfs bit; with no flags the result is 0.
uint8_t FontStyleBits(bool bBold, bool bItalic, bool bUnderline)
{
    return static_cast<uint8_t>((bBold ? dfsBold : 0) | (bItalic ? dfsItalic : 0) | (bUnderline ? dfsUnderline : 0));
}

bool IsFound(const TERDocument& doc, const std::string& text)
{
    // An empty search text matches nothing, where find with an empty needle would match every
    // text.
    if (doc.FindAttributeText.empty()) return false;
    // Both sides are upper-cased, so the match ignores case.
    return UpperCaseUnicode(text).find(UpperCaseUnicode(doc.FindAttributeText)) != std::string::npos;
}

void FitPageObject(const TERDocument& doc, TERPageObject& obj)
{
    const TERPosition& l = obj.LPosition();
    TERPosition& p = obj.PPosition();
    // Each logical value is rounded half to even before conversion, so 10.5 gives 10 and 11.5
    // gives 12.
    p.Left = doc.L2P(RoundHalfEven(l.Left));
    p.Top = doc.L2P(RoundHalfEven(l.Top));
    p.Width = doc.L2P(RoundHalfEven(l.Width));
    p.Height = doc.L2P(RoundHalfEven(l.Height));
}

void DrawPageObjectHandles(TDrawCanvas& canvas, TERPageObject& obj)
{
    const TERPosition& p = obj.PPosition();
    const float L = p.Left, T = p.Top, W = p.Width, H = p.Height;
    // The points run along the top row, then the middle row without the centre, then the bottom
    // row.
    const TDrawPointF points[] = {{L, T},     {L + W / 2, T},     {L + W, T},    {L, T + H / 2}, {L + W, T + H / 2},
                                  {L, T + H}, {L + W / 2, T + H}, {L + W, T + H}};
    // All eight marks are small.
    for (const auto& pt : points) DrawHandleMark(canvas, RoundHalfEven(pt.X), RoundHalfEven(pt.Y), false, 0x0028FF);
}

} // namespace kdn2
