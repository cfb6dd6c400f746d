// What every layout and drawing of diagram objects shares: colour conversion, text measuring, clipped text, the
// selection handle mark, rounded boxes, and the layout and handles of objects on one page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/uTextUtils.h"
#include "er/uERShapes.h"
#include "platform/uDrawCanvas.h"

namespace kdn2 {

class TERDocument;
class TERPageObject;

// The em size of a diagram font is its point size times this: the diagram files' sizes were laid out with it, so
// every font of the drawing is made through it.
inline constexpr double kFontEmFactor = 0.92;

// Opaque-by-request ARGB of a colour: system colours resolved, only the low 8 bits of nAlpha kept.
// The marks of a selected object, and white, alike on every drawn object.
inline constexpr TColor kHighlightColor = 0x0028FF;
inline constexpr TColor kWhite = 0xFFFFFF;

TARGB ConvColorToARGB(TColor color, int nAlpha);
// A solid brush of an opaque colour.
TDrawBrush SolidBrush(TColor color);
// A pen of an opaque colour.
TDrawPen ColorPen(TColor color, float nWidth);

// Width and height of the box of text measured at a point with no format.
float StringWidth(TDrawCanvas& canvas, const std::string& text, const TDrawFont& font);
float StringHeight(TDrawCanvas& canvas, const std::string& text, const TDrawFont& font);

// Text with its top-left corner at (x, y), clipped to the right and bottom edges of rect; nothing when the height
// left below y is not positive.
void DrawClippedText(TDrawCanvas& canvas, const std::string& text, float x, float y, const TDrawFont& font,
                     const TDrawBrush& brush, const TDrawRectF& rect);

// One selection handle in whole pixels through the device canvas: nested squares of half-side 6 (large only), 4
// and 2 in color on white; the canvas pen's colour and width are given back, the brush is left solid white.
void DrawHandleMark(TDrawCanvas& canvas, int x, int y, bool bLarge, TColor color);

// Outline and fill of rect whose corners are quarter arcs of a w × h ellipse.
void DrawRoundRect(TDrawCanvas& canvas, const TDrawPen& pen, const TDrawRectF& rect, float w, float h);
void FillRoundRect(TDrawCanvas& canvas, const TDrawBrush& brush, const TDrawRectF& rect, float w, float h);

// Font style bits of the three flags a comment or shape stores.
uint8_t FontStyleBits(bool bBold, bool bItalic, bool bUnderline);

// Whether text holds the document's search text, without regard to case; never when nothing is searched.
bool IsFound(const TERDocument& doc, const std::string& text);

// The dash pattern of a line type in multiples of the pen width; empty for a solid line.
std::vector<float> DashPattern(TERLineType type);

// Terminal shapes at the end (x, y) of a line whose direction from there into the line is (dx, dy); nothing for no
// direction. Arrows have their tip at the end and barbs of length size at 30 degrees; diamonds are centred on the
// end with corners size / 2 along and across the line.
void DrawArrowTerminal(TDrawCanvas& canvas, const TDrawPen& pen, float x, float y, float dx, float dy, float size);
void FillArrowTerminal(TDrawCanvas& canvas, const TDrawBrush& brush, float x, float y, float dx, float dy, float size);
void DrawDiamondTerminal(TDrawCanvas& canvas, const TDrawPen& pen, const TDrawBrush& brush, float x, float y, float dx,
                         float dy, float size);
void FillDiamondTerminal(TDrawCanvas& canvas, const TDrawBrush& brush, float x, float y, float dx, float dy,
                         float size);

// Layout of an object on one page: its pixel position from its rounded logical position.
void FitPageObject(const TERDocument& doc, TERPageObject& obj);
// The eight handles of an object on one page: corners and edge middles.
void DrawPageObjectHandles(TDrawCanvas& canvas, TERPageObject& obj);

} // namespace kdn2
