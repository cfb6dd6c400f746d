// The recording canvas and page device of the drawing tests.
#include "support/TestPaths.h"
#include "support/RecordingCanvas.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace kdn2::test {

namespace {

// Every number in the log goes through here, so coordinates that differ by less than the last
// decimal print alike: 3.004 and 3.0 both show as 3.00.
std::string Num(float v) { return fmt::format("{:.2f}", v); }
std::string Rect(const TDrawRectF& r) { return Num(r.X) + " " + Num(r.Y) + " " + Num(r.Width) + " " + Num(r.Height); }
// Zero-padded to eight uppercase hexadecimal digits, so a value of 0xFF prints as 000000FF.
std::string Color(TARGB c) { return fmt::format("{:08X}", c); }
std::string Brush(const TDrawBrush& b)
{
    // A gradient brush writes both colours and its own rectangle after "grad"; a solid brush is
    // its colour alone.
    return b.Gradient ? "grad " + Color(b.Color) + ">" + Color(b.Color2) + " [" + Rect(b.Rect) + "]" : Color(b.Color);
}
std::string Pen(const TDrawPen& p)
{
    std::string s = Color(p.Color) + " w" + Num(p.Width);
    // The dash pattern is written only when there is one, so a solid pen's text ends at its width.
    if (!p.Dash.empty()) {
        s += " dash";
        for (float d : p.Dash) s += " " + Num(d);
    }
    return s;
}

std::string Points(const std::vector<TDrawPointF>& points)
{
    std::string s;
    // Each point is added with a leading space; no points leave the string empty.
    for (const auto& p : points) s += " (" + Num(p.X) + "," + Num(p.Y) + ")";
    return s;
}

// Columns of a UTF-8 text: East-Asian wide characters (3- and 4-byte sequences here) count 2.
int Columns(const std::string& text)
{
    int n = 0;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The byte length comes from the lead byte alone. For example, "a", "é" and "中" count 1, 1
        // and 2, so "aé中" is 4 columns.
        const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        n += len >= 3 ? 2 : 1;
        i += len;
    }
    return n;
}

// The fonts the drawing tests run under: only the project's folders, whatever else the machine has.
struct FontConfigFile {
    FontConfigFile()
    {
        // Runs during static initialisation, before any test, and overwrites any FONTCONFIG_FILE
        // the environment gave.
        setenv("FONTCONFIG_FILE", (std::string(kdn2::test::TestDataDir()) + "/fonts/fonts.conf").c_str(), 1);
    }
} g_FontConfigFile;

} // namespace

TTextExtent RecordingCanvas::MeasureString(const std::string& text, const TDrawFont& font)
{
    // With an em of 10 pixels, "ab" measures 2 × 10 / 2 = 10 plus the side padding on both sides,
    // and 12 high; nothing is logged.
    const float em = EmPixels(font);
    return TTextExtent{Columns(text) * em / 2 + 2 * kTextSidePadding * em, em * 1.2f};
}

void RecordingCanvas::DrawString(const std::string& text, const TDrawFont& font, TDrawPointF origin,
                                 const TDrawBrush& brush)
{
    // The font is written as family, "/" and em size in points after the brush, with the text
    // last, so the text may contain spaces.
    Log.push_back("text " + Num(origin.X) + " " + Num(origin.Y) + " " + Brush(brush) + " " + font.Family + "/" +
                  Num(font.EmPoints) + " " + text);
}

void RecordingCanvas::DrawString(const std::string& text, const TDrawFont& font, const TDrawRectF& layout,
                                 const TDrawStringFormat& format, const TDrawBrush& brush)
{
    // An alignment other than near and near is written as "@" and one letter each (n, c, f) before the text.
    std::string align;
    // Indexes "ncf" by each alignment's value, so an Align of 1 with a LineAlign of 0 adds " @cn";
    // near and near add nothing.
    if (format.Align != daNear || format.LineAlign != daNear) {
        const char letters[] = "ncf";
        align = std::string(" @") + letters[format.Align] + letters[format.LineAlign];
    }
    Log.push_back("textrect " + Rect(layout) + " " + Brush(brush) + " " + font.Family + "/" + Num(font.EmPoints) +
                  align + " " + text);
}

void RecordingCanvas::DrawLine(const TDrawPen& pen, float x1, float y1, float x2, float y2)
{
    Log.push_back("line " + Num(x1) + " " + Num(y1) + " " + Num(x2) + " " + Num(y2) + " " + Pen(pen));
}

void RecordingCanvas::DrawRectangle(const TDrawPen& pen, const TDrawRectF& rect)
{
    Log.push_back("rect " + Rect(rect) + " " + Pen(pen));
}

void RecordingCanvas::FillRectangle(const TDrawBrush& brush, const TDrawRectF& rect)
{
    Log.push_back("fill " + Rect(rect) + " " + Brush(brush));
}

void RecordingCanvas::DrawEllipse(const TDrawPen& pen, const TDrawRectF& rect)
{
    Log.push_back("ellipse " + Rect(rect) + " " + Pen(pen));
}

void RecordingCanvas::FillEllipse(const TDrawBrush& brush, const TDrawRectF& rect)
{
    Log.push_back("fillellipse " + Rect(rect) + " " + Brush(brush));
}

void RecordingCanvas::DrawPolygon(const TDrawPen& pen, const std::vector<TDrawPointF>& points)
{
    // The point count comes before the pen, so a test can match a polygon's size by prefix alone.
    Log.push_back("polygon " + std::to_string(points.size()) + " " + Pen(pen) + Points(points));
}

void RecordingCanvas::FillPolygon(const TDrawBrush& brush, const std::vector<TDrawPointF>& points)
{
    Log.push_back("fillpolygon " + std::to_string(points.size()) + " " + Brush(brush) + Points(points));
}

namespace {

std::string PathText(const TDrawPath& path)
{
    std::string s;
    for (const auto& seg : path.Segments()) {
        // A segment that is not a line, an arc or a close is written as a bare "M" without
        // coordinates.
        if (seg.Kind == TDrawPath::pkLine)
            s += " L(" + Num(seg.A) + "," + Num(seg.B) + "," + Num(seg.C) + "," + Num(seg.D) + ")";
        else if (seg.Kind == TDrawPath::pkArc)
            s += " A(" + Num(seg.A) + "," + Num(seg.B) + "," + Num(seg.C) + "," + Num(seg.D) + "," + Num(seg.E) + "," +
                 Num(seg.F) + ")";
        else if (seg.Kind == TDrawPath::pkClose)
            s += " Z";
        else
            s += " M";
    }
    return s;
}

} // namespace

void RecordingCanvas::DrawPath(const TDrawPen& pen, const TDrawPath& path)
{
    Log.push_back("path " + Pen(pen) + PathText(path));
}

void RecordingCanvas::FillPath(const TDrawBrush& brush, const TDrawPath& path)
{
    Log.push_back("fillpath " + Brush(brush) + PathText(path));
}

void RecordingCanvas::DrawImage(const TDrawImage& image, const TDrawRectF& rect)
{
    Log.push_back("image " + std::to_string(image.Width) + "x" + std::to_string(image.Height) + " " + Rect(rect));
}

void RecordingCanvas::SetClip(const TDrawRectF& rect) { Log.push_back("clip " + Rect(rect)); }

void RecordingCanvas::ResetClip() { Log.push_back("resetclip"); }

// The mode is written as its integer value.
void RecordingCanvas::SetTextAntiAlias(TDrawAntiAlias mode) { Log.push_back("antialias " + std::to_string(mode)); }

void RecordingCanvas::CanvasRectangle(const TDrawRect& r)
{
    // The pen and brush are the canvas's current ones, read at the call, and the rectangle is in
    // whole units.
    Log.push_back(fmt::format("canvasrect {} {} {} {} pen {} w{} brush {}", r.Left, r.Top, r.Right, r.Bottom,
                              Color(CanvasPen().Color), CanvasPen().Width, Color(CanvasBrush().Color)));
}

void RecordingCanvas::CanvasFillRect(const TDrawRect& r)
{
    Log.push_back(
        fmt::format("canvasfill {} {} {} {} {}", r.Left, r.Top, r.Right, r.Bottom, Color(CanvasBrush().Color)));
}

std::vector<std::string> RecordingCanvas::Calls(const std::string& prefix) const
{
    std::vector<std::string> out;
    // rfind at position 0 is a starts-with test; an empty prefix returns the whole log.
    for (const auto& line : Log)
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

void RecordingPageDevice::SetPaper(double nWidthMM, double nHeightMM)
{
    m_nWidthMM = nWidthMM;
    m_nHeightMM = nHeightMM;
    // Default formatting writes whole millimetres without decimals, as "paper 210x297".
    Log.push_back(fmt::format("paper {}x{}", nWidthMM, nHeightMM));
}

void RecordingPageDevice::BeginDoc(const std::string& sTitle)
{
    // Stays true until EndDoc, which Printing() reports.
    m_bPrinting = true;
    Log.push_back("begin " + sTitle);
}

// Millimetres to inches, then to device dots and rounded: 210 mm at 600 gives 4960.63, so 4961.
// Before SetPaper the size is 0.
int RecordingPageDevice::PageWidth() const { return static_cast<int>(std::lround(m_nWidthMM / 25.4 * m_nResolution)); }

int RecordingPageDevice::PageHeight() const
{
    // 297 mm at 600 gives 7015.75, so 7016.
    return static_cast<int>(std::lround(m_nHeightMM / 25.4 * m_nResolution));
}

} // namespace kdn2::test
