// The one drawing interface the diagram is drawn and measured through: float pixel coordinates, fonts in points at
// the device's resolution, ARGB pens and brushes, paths with clockwise arcs, text at a point or into a rectangle,
// and the integer rectangles of the device canvas. The cairo one draws pages; a recording one stands in for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kdn2 {

// Alpha in bits 24 to 31, then red, green, blue.
using TARGB = uint32_t;

// Font style bits.
enum TDrawFontStyle : uint8_t { dfsBold = 1, dfsItalic = 2, dfsUnderline = 4 };

// A font: family, em size in points (converted to pixels at the canvas's DPI), style bits. A font of negative size
// is no font: its texts measure nothing and draw nothing.
struct TDrawFont {
    std::string Family;
    float EmPoints = 9;
    uint8_t Style = 0;
};

struct TDrawPointF {
    float X = 0;
    float Y = 0;
};

struct TDrawRectF {
    float X = 0;
    float Y = 0;
    float Width = 0;
    float Height = 0;
};

// The integer rectangle of the device canvas: right and bottom excluded.
struct TDrawRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
};

// Width and height of a measured text in pixels.
struct TTextExtent {
    float Width = 0;
    float Height = 0;
};

// Share of the em added on each side of a measured or drawn text: the padding a text box carries when measured at a
// point with no format, so that boxes sized from a measure leave room around their texts as the diagrams expect.
inline constexpr float kTextSidePadding = 1.0f / 6.0f;

enum TDrawAlign : uint8_t { daNear, daCenter, daFar };

// How a text is put into a layout rectangle.
struct TDrawStringFormat {
    TDrawAlign Align = daNear;     // horizontal
    TDrawAlign LineAlign = daNear; // vertical
    bool NoWrap = false;
    bool NoClip = false;
};

// A pen: colour, width in pixels, and a dash pattern in multiples of the width (empty: solid).
struct TDrawPen {
    TARGB Color = 0xFF000000;
    float Width = 1;
    std::vector<float> Dash;
};

// A brush: solid, or a horizontal linear gradient from Color at Rect's left edge to Color2 at its right edge.
struct TDrawBrush {
    TARGB Color = 0xFF000000;
    bool Gradient = false;
    TARGB Color2 = 0xFFFFFFFF;
    TDrawRectF Rect;
};

// One figure list; arcs take the ellipse's bounding rectangle and clockwise degrees from the positive x axis, and
// each new segment of a figure is joined to the end of the one before. Filled with the even-odd rule.
class TDrawPath {
public:
    enum TKind : uint8_t { pkLine, pkArc, pkClose, pkStart };
    struct TSegment {
        TKind Kind;
        float A, B, C, D, E, F; // line: x1 y1 x2 y2; arc: x y w h start sweep
    };
    void AddLine(float x1, float y1, float x2, float y2) { m_Segments.push_back({pkLine, x1, y1, x2, y2, 0, 0}); }
    void AddArc(float x, float y, float w, float h, float startAngle, float sweepAngle)
    {
        m_Segments.push_back({pkArc, x, y, w, h, startAngle, sweepAngle});
    }
    void CloseFigure() { m_Segments.push_back({pkClose, 0, 0, 0, 0, 0, 0}); }
    // Ends the figure without closing it: the next segment is not joined to this one's end.
    void StartFigure() { m_Segments.push_back({pkStart, 0, 0, 0, 0, 0, 0}); }
    const std::vector<TSegment>& Segments() const { return m_Segments; }

private:
    std::vector<TSegment> m_Segments;
};

// An image in memory, 32-bit ARGB rows without padding.
struct TDrawImage {
    int Width = 0;
    int Height = 0;
    std::vector<TARGB> Pixels;
    // Not empty: the same picture wherever it is drawn, so a document may hold its pixels once.
    std::string UniqueId;
};

enum TDrawAntiAlias : uint8_t { daaNone, daaAntiAlias, daaClearType };

// The device canvas's own pen and brush for its integer rectangles.
struct TCanvasPen {
    TARGB Color = 0xFF000000;
    int Width = 1;
    bool Solid = true;
};
struct TCanvasBrush {
    TARGB Color = 0xFFFFFFFF;
    bool Solid = true;
};

// The drawing surface.
class TDrawCanvas {
public:
    virtual ~TDrawCanvas() = default;

    // Pixels per inch of the surface; fonts in points are converted at it.
    virtual float DPI() const = 0;
    // Pixel size of a font's em.
    float EmPixels(const TDrawFont& font) const { return font.EmPoints * DPI() / 72.0f; }

    // The box a text takes drawn at a point with no format: its laid-out extent plus kTextSidePadding of the em
    // on both sides.
    virtual TTextExtent MeasureString(const std::string& text, const TDrawFont& font) = 0;
    // Text with its box's top-left corner at origin.
    virtual void DrawString(const std::string& text, const TDrawFont& font, TDrawPointF origin,
                            const TDrawBrush& brush) = 0;
    // Text laid out into a rectangle: aligned, wrapped at its width, clipped to it unless the format says not.
    virtual void DrawString(const std::string& text, const TDrawFont& font, const TDrawRectF& layout,
                            const TDrawStringFormat& format, const TDrawBrush& brush) = 0;

    virtual void DrawLine(const TDrawPen& pen, float x1, float y1, float x2, float y2) = 0;
    virtual void DrawRectangle(const TDrawPen& pen, const TDrawRectF& rect) = 0;
    virtual void FillRectangle(const TDrawBrush& brush, const TDrawRectF& rect) = 0;
    virtual void DrawEllipse(const TDrawPen& pen, const TDrawRectF& rect) = 0;
    virtual void FillEllipse(const TDrawBrush& brush, const TDrawRectF& rect) = 0;
    virtual void DrawPolygon(const TDrawPen& pen, const std::vector<TDrawPointF>& points) = 0;
    virtual void FillPolygon(const TDrawBrush& brush, const std::vector<TDrawPointF>& points) = 0;
    virtual void DrawPath(const TDrawPen& pen, const TDrawPath& path) = 0;
    virtual void FillPath(const TDrawBrush& brush, const TDrawPath& path) = 0;
    // The image scaled into rect.
    virtual void DrawImage(const TDrawImage& image, const TDrawRectF& rect) = 0;

    // Limits drawing to rect until ResetClip.
    virtual void SetClip(const TDrawRectF& rect) = 0;
    virtual void ResetClip() = 0;

    // How text edges are smoothed.
    virtual void SetTextAntiAlias(TDrawAntiAlias mode) = 0;

    // The device canvas: its pen and brush, and rectangles in whole pixels drawn with them.
    TCanvasPen& CanvasPen() { return m_CanvasPen; }
    TCanvasBrush& CanvasBrush() { return m_CanvasBrush; }
    // Outlined with the canvas pen and filled with the canvas brush.
    virtual void CanvasRectangle(const TDrawRect& rect) = 0;
    // Filled with the canvas brush only.
    virtual void CanvasFillRect(const TDrawRect& rect) = 0;

private:
    TCanvasPen m_CanvasPen;
    TCanvasBrush m_CanvasBrush;
};

// A device that pages are printed to: a document of pages whose paper may change from page to page.
class TPageDevice {
public:
    virtual ~TPageDevice() = default;
    // Resolution in pixels per inch, the same across and down.
    virtual int Resolution() const = 0;
    // Whether the device prints colour.
    virtual bool IsColor() const = 0;
    // Paper of the next page, in millimetres as it lies (landscape: the long side across).
    virtual void SetPaper(double nWidthMM, double nHeightMM) = 0;
    // Starts the document and its first page.
    virtual void BeginDoc(const std::string& sTitle) = 0;
    // Ends the page being drawn.
    virtual void EndPage() = 0;
    // Starts a new page on the paper set last.
    virtual void NewPage() = 0;
    // Ends the page being drawn and the document.
    virtual void EndDoc() = 0;
    // True between BeginDoc and EndDoc.
    virtual bool Printing() const = 0;
    // Size of the page being drawn in pixels.
    virtual int PageWidth() const = 0;
    virtual int PageHeight() const = 0;
    // The canvas of the page being drawn.
    virtual TDrawCanvas& Canvas() = 0;
};

} // namespace kdn2
