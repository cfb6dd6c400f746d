// A drawing canvas for tests: fixed text metrics and every call written down as one line of text, and a page
// device that writes down its document and page calls.
#pragma once

#include <string>
#include <vector>

#include "platform/uDrawCanvas.h"

namespace kdn2::test {

// Text metrics: every character is half an em wide (East-Asian wide ones a whole em), a line is 1.2 em high, and
// measuring adds the side padding of the interface. Calls are logged as "<op> <arguments>" with numbers to 2
// decimals and colours as 8 hexadecimal digits.
class RecordingCanvas : public TDrawCanvas {
public:
    explicit RecordingCanvas(float dpi = 96) : m_nDPI(dpi) {}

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

    // The calls so far, one line each; measuring is not logged.
    std::vector<std::string> Log;
    // Lines of the log starting with prefix.
    std::vector<std::string> Calls(const std::string& prefix) const;

private:
    float m_nDPI;
};

// A page device over a recording canvas: logs "begin <title>", "paper <w>x<h>", "endpage", "newpage", "enddoc".
class RecordingPageDevice : public TPageDevice {
public:
    explicit RecordingPageDevice(int nResolution = 600, bool bColor = true)
        : m_nResolution(nResolution), m_bColor(bColor), m_Canvas(static_cast<float>(nResolution))
    {
    }
    int Resolution() const override { return m_nResolution; }
    bool IsColor() const override { return m_bColor; }
    void SetPaper(double nWidthMM, double nHeightMM) override;
    void BeginDoc(const std::string& sTitle) override;
    void EndPage() override { Log.push_back("endpage"); }
    void NewPage() override { Log.push_back("newpage"); }
    void EndDoc() override
    {
        Log.push_back("enddoc");
        m_bPrinting = false;
    }
    bool Printing() const override { return m_bPrinting; }
    int PageWidth() const override;
    int PageHeight() const override;
    TDrawCanvas& Canvas() override { return m_Canvas; }
    RecordingCanvas& Recorder() { return m_Canvas; }

    std::vector<std::string> Log;

private:
    int m_nResolution;
    bool m_bColor;
    bool m_bPrinting = false;
    double m_nWidthMM = 0, m_nHeightMM = 0;
    RecordingCanvas m_Canvas;
};

} // namespace kdn2::test
