// The drawing interface on cairo and pango, and the two page devices built on it: a PDF document at 600 DPI and a
// 24-bit bitmap.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/uDrawCanvas.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _PangoContext PangoContext;
typedef struct _PangoLayout PangoLayout;
typedef struct _PangoFontDescription PangoFontDescription;

namespace kdn2 {

// The first family when the one a diagram names is missing, then the one that has the Japanese characters.
inline constexpr const char* kFallbackFontFamilies = "DejaVu Sans,IPAPGothic";

// A canvas drawing in pixels at dpi on a cairo context whose user space is nUnit cairo units to the pixel.
class TCairoCanvas : public TDrawCanvas {
public:
    // Draws on cr (a reference is taken); bAntiAliasShapes smooths the edges of lines and fills. The canvas scales
    // coordinates itself rather than through cr's matrix: a PDF page then writes each line without a matrix of its
    // own around it.
    TCairoCanvas(cairo_t* cr, float dpi, bool bAntiAliasShapes, double nUnit = 1);
    ~TCairoCanvas() override;
    TCairoCanvas(const TCairoCanvas&) = delete;
    TCairoCanvas& operator=(const TCairoCanvas&) = delete;

    float DPI() const override { return m_nDPI; }
    TTextExtent MeasureString(const std::string& text, const TDrawFont& font) override;
    void DrawString(const std::string& text, const TDrawFont& font, TDrawPointF origin,
                    const TDrawBrush& brush) override;
    void DrawString(const std::string& text, const TDrawFont& font, const TDrawRectF& layout,
                    const TDrawStringFormat& format, const TDrawBrush& brush) override;
    void DrawLine(const TDrawPen& pen, float x1, float y1, float x2, float y2) override;
    void DrawRectangle(const TDrawPen& pen, const TDrawRectF& rect) override;
    void FillRectangle(const TDrawBrush& brush, const TDrawRectF& rect) override;
    void DrawEllipse(const TDrawPen& pen, const TDrawRectF& rect) override;
    void FillEllipse(const TDrawBrush& brush, const TDrawRectF& rect) override;
    void DrawPolygon(const TDrawPen& pen, const std::vector<TDrawPointF>& points) override;
    void FillPolygon(const TDrawBrush& brush, const std::vector<TDrawPointF>& points) override;
    void DrawPath(const TDrawPen& pen, const TDrawPath& path) override;
    void FillPath(const TDrawBrush& brush, const TDrawPath& path) override;
    void DrawImage(const TDrawImage& image, const TDrawRectF& rect) override;
    void SetClip(const TDrawRectF& rect) override;
    void ResetClip() override;
    void SetTextAntiAlias(TDrawAntiAlias mode) override;
    void CanvasRectangle(const TDrawRect& rect) override;
    void CanvasFillRect(const TDrawRect& rect) override;

private:
    struct TFontEntry;
    TFontEntry& FontEntry(const TDrawFont& font);
    TFontEntry& FindFontEntry(const TDrawFont& font);
    // The shared layout holding text in font.
    PangoLayout* Layout(const std::string& text, TFontEntry& entry);
    void SetSource(const TDrawBrush& brush);
    void Stroke(const TDrawPen& pen);
    void AddPath(const TDrawPath& path);
    void AddRectangle(double x, double y, double width, double height);
    // Pixels to cairo units.
    double U(double v) const { return v * m_nUnit; }

    cairo_t* m_cr;
    float m_nDPI;
    double m_nUnit;
    PangoContext* m_Context = nullptr;
    PangoLayout* m_Layout = nullptr;
    // Underlined text of a scaled canvas: a context made without the scale, and its layout.
    PangoContext* m_UnscaledContext = nullptr;
    PangoLayout* m_UnscaledLayout = nullptr;
    std::unordered_map<std::string, std::unique_ptr<TFontEntry>> m_Fonts;
    // The font and the text the shared layout holds.
    TFontEntry* m_LayoutEntry = nullptr;
    std::string m_sLayoutText;
    // The font asked for last, and its entry.
    TFontEntry* m_LastFont = nullptr;
    std::string m_sLastFontFamily;
    float m_nLastFontEm = 0;
    uint8_t m_LastFontStyle = 0;
    // Extents of every text measured in this run, by font and text: layout measures each attribute many times.
    std::unordered_map<std::string, TTextExtent> m_Extents;
    bool m_bClipped = false;
};

// Receives the bytes of a document as it is written.
using TByteSink = std::function<void(const unsigned char* data, std::size_t size)>;

// Pages of a PDF document drawn at 600 pixels per inch; the bytes go to a sink.
class TCairoPdfDevice : public TPageDevice {
public:
    explicit TCairoPdfDevice(TByteSink sink, int nResolution = 600);
    ~TCairoPdfDevice() override;
    TCairoPdfDevice(const TCairoPdfDevice&) = delete;
    TCairoPdfDevice& operator=(const TCairoPdfDevice&) = delete;

    int Resolution() const override { return m_nResolution; }
    bool IsColor() const override { return true; }
    void SetPaper(double nWidthMM, double nHeightMM) override;
    void BeginDoc(const std::string& sTitle) override;
    void EndPage() override;
    void NewPage() override;
    // Writes the last page and the document's tail; raises when cairo failed anywhere in the document, or the
    // sink's own error when writing failed.
    void EndDoc() override;
    bool Printing() const override { return m_bPrinting; }
    int PageWidth() const override;
    int PageHeight() const override;
    TDrawCanvas& Canvas() override;

private:
    // Raises the sink's own error when it failed, else cairo's.
    void CheckStatus() const;

    TByteSink m_Sink;
    // The first error the sink raised: cairo only learns that writing failed, the user needs to know why.
    std::exception_ptr m_SinkError;
    int m_nResolution;
    double m_nWidthMM = 297;
    double m_nHeightMM = 210;
    bool m_bPrinting = false;
    bool m_bPageOpen = false;
    cairo_surface_t* m_Surface = nullptr;
    cairo_t* m_cr = nullptr;
    std::unique_ptr<TCairoCanvas> m_Canvas;
};

// A 24-bit bitmap (cairo RGB24: one 32-bit 0x00RRGGBB word a pixel) with a canvas at 96 DPI.
class TCairoBitmap {
public:
    // Starts white unless bWhite is false (for a caller that paints every pixel itself); raises when the pixels
    // cannot be allocated.
    TCairoBitmap(int nWidth, int nHeight, bool bWhite = true);
    ~TCairoBitmap();
    TCairoBitmap(const TCairoBitmap&) = delete;
    TCairoBitmap& operator=(const TCairoBitmap&) = delete;

    int Width() const { return m_nWidth; }
    int Height() const { return m_nHeight; }
    TDrawCanvas& Canvas() { return *m_Canvas; }
    // Finishes pending drawing and gives the rows.
    const unsigned char* Data();
    int Stride() const;
    // The pixel at (x, y) as 0x00RRGGBB.
    uint32_t Pixel(int x, int y);

private:
    int m_nWidth;
    int m_nHeight;
    unsigned char* m_Pixels = nullptr; // mapped by the constructor, unmapped after the surface is gone
    size_t m_nPixelBytes = 0;
    cairo_surface_t* m_Surface = nullptr;
    cairo_t* m_cr = nullptr;
    std::unique_ptr<TCairoCanvas> m_Canvas;
};

} // namespace kdn2
