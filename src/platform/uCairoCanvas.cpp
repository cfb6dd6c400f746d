// The drawing interface on cairo and pango, and the PDF and bitmap devices.
#include "platform/uCairoCanvas.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <sys/mman.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <stdexcept>

#include "platform/uSanitizer.h"

namespace kdn2 {

namespace {

void SetColor(cairo_t* cr, TARGB c)
{
    cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                          ((c >> 24) & 0xFF) / 255.0);
}

void AddColorStop(cairo_pattern_t* p, double offset, TARGB c)
{
    cairo_pattern_add_color_stop_rgba(p, offset, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                                      (c & 0xFF) / 255.0, ((c >> 24) & 0xFF) / 255.0);
}

#if defined(KDN2_LEAK_CHECKED)
// The options that turn the leak check off (the tests' runs of the program do): then nothing needs giving back. They
// are read from the environment the process was started with, which the sanitizer read: a process that sets them
// later for the programs it starts (the test program does) keeps the check it started with.
bool LeakCheckAtExit()
{
    std::ifstream f("/proc/self/environ", std::ios::binary);
    std::string entry;
    while (std::getline(f, entry, '\0')) {
        if (!entry.starts_with("ASAN_OPTIONS=") && !entry.starts_with("LSAN_OPTIONS=")) continue;
        if (entry.find("detect_leaks=0") != std::string::npos || entry.find("detect_leaks=false") != std::string::npos)
            return false;
    }
    return true;
}

// The font map, cairo's caches and fontconfig's live until the process ends; giving them back at exit keeps the
// leak checks of sanitized builds about this program's own memory. Elsewhere the end of the process gives them back
// at once, where walking them to free each piece takes milliseconds.
void ReleaseFontCaches()
{
    if (!LeakCheckAtExit()) return;
    // Pango matches fonts on a thread of its own, which may still hold the font map when the program ends. The map's
    // fonts are then alive, and cairo's reset aborts on live fonts (an assertion in cairo-hash.c) while fontconfig
    // would be freed under that thread: all is left to the end of the process then, still reachable, so no leak.
    PangoFontMap* map = pango_cairo_font_map_get_default();
    g_object_add_weak_pointer(G_OBJECT(map), reinterpret_cast<gpointer*>(&map));
    pango_cairo_font_map_set_default(nullptr);
    if (map) {
        g_object_remove_weak_pointer(G_OBJECT(map), reinterpret_cast<gpointer*>(&map));
        return;
    }
    cairo_debug_reset_static_data();
    FcFini();
}

void ReleaseFontCachesAtExit()
{
    static const bool registered = [] { return std::atexit(ReleaseFontCaches) == 0; }();
    (void)registered;
}
#else
void ReleaseFontCachesAtExit() {}
#endif

std::runtime_error CairoError(const char* what, cairo_status_t status)
{
    return std::runtime_error(std::string(what) + ": " + cairo_status_to_string(status));
}

} // namespace

struct TCairoCanvas::TFontEntry {
    PangoFontDescription* Description = nullptr;
    PangoAttrList* Attributes = nullptr; // underline
    // Laid out on the unscaled context (see the constructor).
    bool Unscaled = false;
    float EmPixels = 0;
    std::string Key;
    ~TFontEntry()
    {
        if (Description) pango_font_description_free(Description);
        if (Attributes) pango_attr_list_unref(Attributes);
    }
};

TCairoCanvas::TCairoCanvas(cairo_t* cr, float dpi, bool bAntiAliasShapes, double nUnit)
    : m_cr(cairo_reference(cr)), m_nDPI(dpi), m_nUnit(nUnit)
{
    ReleaseFontCachesAtExit();
    cairo_set_antialias(m_cr, bAntiAliasShapes ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    // Text is laid out and drawn in pixels: the context takes the pixel scale, and drawing sets it around each text.
    cairo_save(m_cr);
    cairo_scale(m_cr, m_nUnit, m_nUnit);
    m_Context = pango_cairo_create_context(m_cr);
    cairo_restore(m_cr);
    m_Layout = pango_layout_new(m_Context);
    // Given a scaled matrix, pango takes an underline's thickness and position in device units as if they were
    // pixels: on a PDF page the bar came out eight times too thick and too low. Underlined text is laid out on a
    // context without the scale, where the two agree; other text keeps the scaled context and its glyphs their
    // places.
    if (m_nUnit != 1) {
        m_UnscaledContext = pango_cairo_create_context(m_cr);
        m_UnscaledLayout = pango_layout_new(m_UnscaledContext);
    }
    SetTextAntiAlias(daaAntiAlias);
}

TCairoCanvas::~TCairoCanvas()
{
    m_Fonts.clear();
    if (m_Layout) g_object_unref(m_Layout);
    if (m_Context) g_object_unref(m_Context);
    if (m_UnscaledLayout) g_object_unref(m_UnscaledLayout);
    if (m_UnscaledContext) g_object_unref(m_UnscaledContext);
    cairo_destroy(m_cr);
}

void TCairoCanvas::SetTextAntiAlias(TDrawAntiAlias mode)
{
    cairo_font_options_t* options = cairo_font_options_create();
    // Unhinted metrics: a text measures the same on every device and at every scale, so boxes fit their texts.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(options, mode == daaNone ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(m_Context, options);
    pango_layout_context_changed(m_Layout);
    if (m_UnscaledContext) {
        pango_cairo_context_set_font_options(m_UnscaledContext, options);
        pango_layout_context_changed(m_UnscaledLayout);
    }
    cairo_font_options_destroy(options);
}

TCairoCanvas::TFontEntry& TCairoCanvas::FontEntry(const TDrawFont& font)
{
    // Drawing asks for one font many times over; the key is made only when the font changes.
    if (m_LastFont && m_LastFontStyle == font.Style && m_nLastFontEm == font.EmPoints &&
        m_sLastFontFamily == font.Family)
        return *m_LastFont;
    m_LastFont = &FindFontEntry(font);
    m_sLastFontFamily = font.Family;
    m_nLastFontEm = font.EmPoints;
    m_LastFontStyle = font.Style;
    return *m_LastFont;
}

TCairoCanvas::TFontEntry& TCairoCanvas::FindFontEntry(const TDrawFont& font)
{
    std::string key = font.Family;
    key += '\x01';
    key += std::to_string(font.EmPoints);
    key += '\x01';
    key += static_cast<char>('0' + font.Style);
    auto it = m_Fonts.find(key);
    if (it != m_Fonts.end()) return *it->second;
    auto entry = std::make_unique<TFontEntry>();
    entry->Key = key;
    entry->EmPixels = EmPixels(font);
    // FreeType counts the pixels of an em in 16 bits: a larger font is drawn as none, with the libraries' complaints
    // on standard error, so the drawing stops here naming the size.
    constexpr float kMaxEmPixels = 65535;
    const float devicePixels = entry->EmPixels * static_cast<float>(m_nUnit);
    if (!(devicePixels <= kMaxEmPixels))
        throw std::runtime_error("A font size of " + std::to_string(std::lround(font.EmPoints)) + " points, " +
                                 std::to_string(std::lround(devicePixels)) +
                                 " pixels as drawn, is beyond what the drawing library takes (at most 65535 pixels).");
    entry->Description = pango_font_description_new();
    const std::string families =
        font.Family.empty() ? std::string(kFallbackFontFamilies) : font.Family + "," + kFallbackFontFamilies;
    pango_font_description_set_family(entry->Description, families.c_str());
    pango_font_description_set_absolute_size(entry->Description, entry->EmPixels * PANGO_SCALE);
    pango_font_description_set_weight(entry->Description,
                                      (font.Style & dfsBold) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(entry->Description,
                                     (font.Style & dfsItalic) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    if (font.Style & dfsUnderline) {
        entry->Attributes = pango_attr_list_new();
        pango_attr_list_insert(entry->Attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        entry->Unscaled = m_UnscaledLayout != nullptr;
    }
    return *m_Fonts.emplace(key, std::move(entry)).first->second;
}

PangoLayout* TCairoCanvas::Layout(const std::string& text, TFontEntry& entry)
{
    if (entry.Unscaled) {
        pango_layout_set_font_description(m_UnscaledLayout, entry.Description);
        pango_layout_set_attributes(m_UnscaledLayout, entry.Attributes);
        pango_layout_set_width(m_UnscaledLayout, -1);
        pango_layout_set_alignment(m_UnscaledLayout, PANGO_ALIGN_LEFT);
        pango_layout_set_text(m_UnscaledLayout, text.data(), static_cast<int>(text.size()));
        return m_UnscaledLayout;
    }
    pango_layout_set_font_description(m_Layout, entry.Description);
    pango_layout_set_attributes(m_Layout, entry.Attributes);
    pango_layout_set_width(m_Layout, -1);
    pango_layout_set_alignment(m_Layout, PANGO_ALIGN_LEFT);
    // A text measured and then drawn (a caption) keeps its shaped lines: setting the same text again would shape
    // it anew. The setters above leave the lines alone when they change nothing.
    if (&entry == m_LayoutEntry && text == m_sLayoutText) return m_Layout;
    pango_layout_set_text(m_Layout, text.data(), static_cast<int>(text.size()));
    m_LayoutEntry = &entry;
    m_sLayoutText = text;
    return m_Layout;
}

TTextExtent TCairoCanvas::MeasureString(const std::string& text, const TDrawFont& font)
{
    if (font.EmPoints < 0) return TTextExtent{}; // no font has a negative size: nothing to measure
    TFontEntry& entry = FontEntry(font);
    std::string key = entry.Key;
    key += '\x02';
    key += text;
    auto it = m_Extents.find(key);
    if (it != m_Extents.end()) return it->second;
    PangoRectangle logical;
    pango_layout_get_extents(Layout(text, entry), nullptr, &logical);
    TTextExtent extent;
    extent.Width = static_cast<float>(logical.width) / PANGO_SCALE + 2 * kTextSidePadding * entry.EmPixels;
    extent.Height = static_cast<float>(logical.height) / PANGO_SCALE;
    m_Extents.emplace(std::move(key), extent);
    return extent;
}

void TCairoCanvas::DrawString(const std::string& text, const TDrawFont& font, TDrawPointF origin,
                              const TDrawBrush& brush)
{
    if (text.empty() || font.EmPoints < 0) return;
    TFontEntry& entry = FontEntry(font);
    PangoLayout* layout = Layout(text, entry);
    SetSource(brush);
    cairo_save(m_cr);
    cairo_scale(m_cr, m_nUnit, m_nUnit);
    cairo_move_to(m_cr, origin.X + kTextSidePadding * entry.EmPixels, origin.Y);
    pango_cairo_show_layout(m_cr, layout);
    cairo_restore(m_cr);
}

void TCairoCanvas::DrawString(const std::string& text, const TDrawFont& font, const TDrawRectF& layoutRect,
                              const TDrawStringFormat& format, const TDrawBrush& brush)
{
    if (text.empty() || font.EmPoints < 0) return;
    TFontEntry& entry = FontEntry(font);
    PangoLayout* layout = Layout(text, entry);
    const float pad = kTextSidePadding * entry.EmPixels;
    const float innerWidth = layoutRect.Width - 2 * pad;
    // A box wider than Pango can count (about two million pixels) wraps nothing anyway: its text is left unwrapped.
    if (!format.NoWrap && innerWidth > 0 && innerWidth * PANGO_SCALE < static_cast<float>(INT_MAX / 2)) {
        pango_layout_set_width(layout, static_cast<int>(innerWidth * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    const float textWidth = static_cast<float>(logical.width) / PANGO_SCALE;
    const float textHeight = static_cast<float>(logical.height) / PANGO_SCALE;
    float x = layoutRect.X + pad;
    if (format.Align == daCenter) x = layoutRect.X + (layoutRect.Width - textWidth) / 2;
    if (format.Align == daFar) x = layoutRect.X + layoutRect.Width - pad - textWidth;
    const PangoAlignment align = format.Align == daCenter ? PANGO_ALIGN_CENTER
                                 : format.Align == daFar  ? PANGO_ALIGN_RIGHT
                                                          : PANGO_ALIGN_LEFT;
    pango_layout_set_alignment(layout, align);
    if (pango_layout_get_width(layout) >= 0) x = layoutRect.X + pad; // the layout aligns its own lines
    float y = layoutRect.Y;
    if (format.LineAlign == daCenter) y = layoutRect.Y + (layoutRect.Height - textHeight) / 2;
    if (format.LineAlign == daFar) y = layoutRect.Y + layoutRect.Height - textHeight;
    // The source first: a gradient's ends are in cairo units.
    SetSource(brush);
    cairo_save(m_cr);
    cairo_scale(m_cr, m_nUnit, m_nUnit);
    if (!format.NoClip) {
        cairo_rectangle(m_cr, layoutRect.X, layoutRect.Y, layoutRect.Width, layoutRect.Height);
        cairo_clip(m_cr);
    }
    cairo_move_to(m_cr, x, y);
    pango_cairo_show_layout(m_cr, layout);
    cairo_restore(m_cr);
}

void TCairoCanvas::SetSource(const TDrawBrush& brush)
{
    if (!brush.Gradient || brush.Rect.Width <= 0) {
        SetColor(m_cr, brush.Color);
        return;
    }
    cairo_pattern_t* p =
        cairo_pattern_create_linear(U(brush.Rect.X), 0, U(static_cast<double>(brush.Rect.X) + brush.Rect.Width), 0);
    AddColorStop(p, 0, brush.Color);
    AddColorStop(p, 1, brush.Color2);
    // Beyond its rectangle the gradient repeats, as a tiled gradient brush does.
    cairo_pattern_set_extend(p, CAIRO_EXTEND_REFLECT);
    cairo_set_source(m_cr, p);
    cairo_pattern_destroy(p);
}

void TCairoCanvas::Stroke(const TDrawPen& pen)
{
    SetColor(m_cr, pen.Color);
    // A pen thinner than a pixel still draws one pixel wide, as the diagrams' thin outlines at small scales expect;
    // without smoothing a thinner line would vanish wherever it falls between pixel centres.
    const double width = U(std::max(static_cast<double>(pen.Width), 1.0));
    cairo_set_line_width(m_cr, width);
    if (pen.Dash.empty()) {
        cairo_set_dash(m_cr, nullptr, 0, 0);
    } else {
        std::vector<double> dash;
        for (float d : pen.Dash) dash.push_back(static_cast<double>(d) * width);
        cairo_set_dash(m_cr, dash.data(), static_cast<int>(dash.size()), 0);
    }
    cairo_stroke(m_cr);
}

void TCairoCanvas::AddRectangle(double x, double y, double width, double height)
{
    cairo_rectangle(m_cr, U(x), U(y), U(width), U(height));
}

void TCairoCanvas::DrawLine(const TDrawPen& pen, float x1, float y1, float x2, float y2)
{
    cairo_move_to(m_cr, U(x1), U(y1));
    cairo_line_to(m_cr, U(x2), U(y2));
    Stroke(pen);
}

void TCairoCanvas::DrawRectangle(const TDrawPen& pen, const TDrawRectF& r)
{
    AddRectangle(r.X, r.Y, r.Width, r.Height);
    Stroke(pen);
}

void TCairoCanvas::FillRectangle(const TDrawBrush& brush, const TDrawRectF& r)
{
    AddRectangle(r.X, r.Y, r.Width, r.Height);
    SetSource(brush);
    cairo_fill(m_cr);
}

namespace {

void AddEllipse(cairo_t* cr, double unit, const TDrawRectF& r)
{
    if (r.Width <= 0 || r.Height <= 0) return;
    cairo_save(cr);
    cairo_scale(cr, unit, unit);
    cairo_translate(cr, r.X + r.Width / 2.0, r.Y + r.Height / 2.0);
    cairo_scale(cr, r.Width / 2.0, r.Height / 2.0);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
    cairo_close_path(cr);
    cairo_restore(cr);
}

void AddPolygon(cairo_t* cr, double unit, const std::vector<TDrawPointF>& points)
{
    if (points.empty()) return;
    cairo_move_to(cr, points[0].X * unit, points[0].Y * unit);
    for (size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, points[i].X * unit, points[i].Y * unit);
    cairo_close_path(cr);
}

} // namespace

void TCairoCanvas::DrawEllipse(const TDrawPen& pen, const TDrawRectF& rect)
{
    AddEllipse(m_cr, m_nUnit, rect);
    Stroke(pen);
}

void TCairoCanvas::FillEllipse(const TDrawBrush& brush, const TDrawRectF& rect)
{
    AddEllipse(m_cr, m_nUnit, rect);
    SetSource(brush);
    cairo_fill(m_cr);
}

void TCairoCanvas::DrawPolygon(const TDrawPen& pen, const std::vector<TDrawPointF>& points)
{
    AddPolygon(m_cr, m_nUnit, points);
    Stroke(pen);
}

void TCairoCanvas::FillPolygon(const TDrawBrush& brush, const std::vector<TDrawPointF>& points)
{
    AddPolygon(m_cr, m_nUnit, points);
    SetSource(brush);
    cairo_set_fill_rule(m_cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill(m_cr);
}

void TCairoCanvas::AddPath(const TDrawPath& path)
{
    bool open = false;
    for (const auto& s : path.Segments()) {
        switch (s.Kind) {
        case TDrawPath::pkLine:
            if (open)
                cairo_line_to(m_cr, U(s.A), U(s.B));
            else
                cairo_move_to(m_cr, U(s.A), U(s.B));
            cairo_line_to(m_cr, U(s.C), U(s.D));
            open = true;
            break;
        case TDrawPath::pkArc: {
            if (s.C <= 0 || s.D <= 0) break;
            const double a1 = s.E * std::numbers::pi / 180.0;
            const double a2 = (s.E + s.F) * std::numbers::pi / 180.0;
            cairo_matrix_t saved;
            cairo_get_matrix(m_cr, &saved);
            cairo_scale(m_cr, m_nUnit, m_nUnit);
            cairo_translate(m_cr, s.A + s.C / 2.0, s.B + s.D / 2.0);
            cairo_scale(m_cr, s.C / 2.0, s.D / 2.0);
            if (!open) cairo_new_sub_path(m_cr);
            // Clockwise on the page is the direction of growing angles in cairo's downward y.
            if (s.F >= 0)
                cairo_arc(m_cr, 0, 0, 1, a1, a2);
            else
                cairo_arc_negative(m_cr, 0, 0, 1, a1, a2);
            cairo_set_matrix(m_cr, &saved);
            open = true;
            break;
        }
        case TDrawPath::pkClose:
            cairo_close_path(m_cr);
            cairo_new_sub_path(m_cr);
            open = false;
            break;
        case TDrawPath::pkStart:
            cairo_new_sub_path(m_cr);
            open = false;
            break;
        }
    }
}

void TCairoCanvas::DrawPath(const TDrawPen& pen, const TDrawPath& path)
{
    AddPath(path);
    Stroke(pen);
}

void TCairoCanvas::FillPath(const TDrawBrush& brush, const TDrawPath& path)
{
    AddPath(path);
    SetSource(brush);
    cairo_set_fill_rule(m_cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill(m_cr);
}

void TCairoCanvas::DrawImage(const TDrawImage& image, const TDrawRectF& rect)
{
    if (image.Width <= 0 || image.Height <= 0 || rect.Width <= 0 || rect.Height <= 0) return;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.Width, image.Height);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return;
    }
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < image.Height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < image.Width; ++x) {
            const TARGB c = image.Pixels[static_cast<size_t>(y) * image.Width + x];
            const uint32_t a = c >> 24;
            auto pm = [a](uint32_t v) { return v * a / 255; };
            row[x] = (a << 24) | (pm((c >> 16) & 0xFF) << 16) | (pm((c >> 8) & 0xFF) << 8) | pm(c & 0xFF);
        }
    }
    cairo_surface_mark_dirty(s);
    if (!image.UniqueId.empty()) {
        // The PDF surface writes a picture once for all the pages that draw a surface of the same id.
        auto* id = static_cast<unsigned char*>(std::malloc(image.UniqueId.size()));
        if (id) {
            std::memcpy(id, image.UniqueId.data(), image.UniqueId.size());
            if (cairo_surface_set_mime_data(s, CAIRO_MIME_TYPE_UNIQUE_ID, id, image.UniqueId.size(), std::free, id) !=
                CAIRO_STATUS_SUCCESS)
                std::free(id);
        }
    }
    cairo_save(m_cr);
    cairo_scale(m_cr, m_nUnit, m_nUnit);
    cairo_rectangle(m_cr, rect.X, rect.Y, rect.Width, rect.Height);
    cairo_clip(m_cr);
    cairo_translate(m_cr, rect.X, rect.Y);
    cairo_scale(m_cr, rect.Width / image.Width, rect.Height / image.Height);
    cairo_set_source_surface(m_cr, s, 0, 0);
    cairo_paint(m_cr);
    cairo_restore(m_cr);
    cairo_surface_destroy(s);
}

void TCairoCanvas::SetClip(const TDrawRectF& rect)
{
    m_bClipped = true;
    cairo_reset_clip(m_cr);
    AddRectangle(rect.X, rect.Y, rect.Width, rect.Height);
    cairo_clip(m_cr);
}

void TCairoCanvas::ResetClip()
{
    // A reset is written into a PDF page even when nothing was clipped.
    if (!m_bClipped) return;
    m_bClipped = false;
    cairo_reset_clip(m_cr);
}

void TCairoCanvas::CanvasRectangle(const TDrawRect& r)
{
    CanvasFillRect(r);
    const TCanvasPen& pen = CanvasPen();
    const double w = pen.Width < 1 ? 1 : pen.Width;
    // The outline lies inside the rectangle, as the device canvas draws it.
    AddRectangle(r.Left + w / 2, r.Top + w / 2, r.Right - r.Left - w, r.Bottom - r.Top - w);
    SetColor(m_cr, pen.Color);
    cairo_set_line_width(m_cr, U(w));
    cairo_set_dash(m_cr, nullptr, 0, 0);
    cairo_stroke(m_cr);
}

void TCairoCanvas::CanvasFillRect(const TDrawRect& r)
{
    if (!CanvasBrush().Solid) return;
    AddRectangle(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
    SetColor(m_cr, CanvasBrush().Color);
    cairo_fill(m_cr);
}

// ---- PDF ----

namespace {

double MMToPoints(double mm) { return mm / 25.4 * 72.0; }

} // namespace

TCairoPdfDevice::TCairoPdfDevice(TByteSink sink, int nResolution) : m_Sink(std::move(sink)), m_nResolution(nResolution)
{
}

TCairoPdfDevice::~TCairoPdfDevice()
{
    m_Canvas.reset();
    if (m_cr) cairo_destroy(m_cr);
    if (m_Surface) cairo_surface_destroy(m_Surface);
}

void TCairoPdfDevice::SetPaper(double nWidthMM, double nHeightMM)
{
    m_nWidthMM = nWidthMM;
    m_nHeightMM = nHeightMM;
}

void TCairoPdfDevice::BeginDoc(const std::string& sTitle)
{
    const auto writeToSink = [](void* closure, const unsigned char* data, unsigned int length) -> cairo_status_t {
        auto* device = static_cast<TCairoPdfDevice*>(closure);
        try {
            device->m_Sink(data, length);
        } catch (...) {
            // Nothing may leave for cairo's C code; the error is kept and raised when the document ends.
            if (!device->m_SinkError) device->m_SinkError = std::current_exception();
            return CAIRO_STATUS_WRITE_ERROR;
        }
        return CAIRO_STATUS_SUCCESS;
    };
    m_Surface = cairo_pdf_surface_create_for_stream(writeToSink, this, MMToPoints(m_nWidthMM), MMToPoints(m_nHeightMM));
    CheckStatus();
    cairo_pdf_surface_set_metadata(m_Surface, CAIRO_PDF_METADATA_TITLE, sTitle.c_str());
    cairo_pdf_surface_set_metadata(m_Surface, CAIRO_PDF_METADATA_CREATOR, "kdn2cmd");
    m_cr = cairo_create(m_Surface);
    // Pixels at the resolution on a surface measured in points.
    m_Canvas = std::make_unique<TCairoCanvas>(m_cr, static_cast<float>(m_nResolution), true, 72.0 / m_nResolution);
    m_bPrinting = true;
    m_bPageOpen = true;
}

void TCairoPdfDevice::EndPage()
{
    if (!m_bPageOpen) return;
    cairo_show_page(m_cr);
    m_bPageOpen = false;
}

void TCairoPdfDevice::NewPage()
{
    EndPage();
    cairo_pdf_surface_set_size(m_Surface, MMToPoints(m_nWidthMM), MMToPoints(m_nHeightMM));
    m_bPageOpen = true;
}

void TCairoPdfDevice::EndDoc()
{
    if (!m_bPrinting) return;
    m_bPrinting = false;
    EndPage();
    m_Canvas.reset();
    cairo_destroy(m_cr);
    m_cr = nullptr;
    cairo_surface_finish(m_Surface);
    const cairo_status_t status = cairo_surface_status(m_Surface);
    cairo_surface_destroy(m_Surface);
    m_Surface = nullptr;
    if (m_SinkError) std::rethrow_exception(m_SinkError);
    if (status != CAIRO_STATUS_SUCCESS) throw CairoError("PDF output failed", status);
}

void TCairoPdfDevice::CheckStatus() const
{
    if (m_SinkError) std::rethrow_exception(m_SinkError);
    const cairo_status_t status = cairo_surface_status(m_Surface);
    if (status != CAIRO_STATUS_SUCCESS) throw CairoError("PDF output failed", status);
}

int TCairoPdfDevice::PageWidth() const { return static_cast<int>(std::lround(m_nWidthMM / 25.4 * m_nResolution)); }

int TCairoPdfDevice::PageHeight() const { return static_cast<int>(std::lround(m_nHeightMM / 25.4 * m_nResolution)); }

TDrawCanvas& TCairoPdfDevice::Canvas()
{
    if (!m_Canvas) throw std::logic_error("PDF device: no page is being drawn");
    return *m_Canvas;
}

// ---- bitmap ----

TCairoBitmap::TCairoBitmap(int nWidth, int nHeight, bool bWhite) : m_nWidth(nWidth), m_nHeight(nHeight)
{
    // The pixels are mapped by us rather than by cairo so that a large bitmap sits on huge pages: touching it page by
    // page (the first fill) otherwise costs one fault per 4 KiB, a third of a large image's time.
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, nWidth);
    if (stride < 0 || nHeight < 0) throw CairoError("Cannot create the bitmap", CAIRO_STATUS_INVALID_SIZE);
    m_nPixelBytes = static_cast<size_t>(stride) * static_cast<size_t>(nHeight);
    if (m_nPixelBytes > 0) {
        void* pixels = mmap(nullptr, m_nPixelBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pixels == MAP_FAILED) throw CairoError("Cannot create the bitmap", CAIRO_STATUS_NO_MEMORY);
        m_Pixels = static_cast<unsigned char*>(pixels);
        madvise(m_Pixels, m_nPixelBytes, MADV_HUGEPAGE);
    }
    m_Surface = cairo_image_surface_create_for_data(m_Pixels, CAIRO_FORMAT_RGB24, nWidth, nHeight, stride);
    const cairo_status_t status = cairo_surface_status(m_Surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(m_Surface);
        if (m_Pixels) munmap(m_Pixels, m_nPixelBytes);
        throw CairoError("Cannot create the bitmap", status);
    }
    m_cr = cairo_create(m_Surface);
    if (bWhite) {
        cairo_set_source_rgb(m_cr, 1, 1, 1);
        cairo_paint(m_cr);
    }
    m_Canvas = std::make_unique<TCairoCanvas>(m_cr, 96.0f, false);
}

TCairoBitmap::~TCairoBitmap()
{
    m_Canvas.reset();
    cairo_destroy(m_cr);
    cairo_surface_destroy(m_Surface);
    if (m_Pixels) munmap(m_Pixels, m_nPixelBytes);
}

const unsigned char* TCairoBitmap::Data()
{
    cairo_surface_flush(m_Surface);
    return cairo_image_surface_get_data(m_Surface);
}

int TCairoBitmap::Stride() const { return cairo_image_surface_get_stride(m_Surface); }

uint32_t TCairoBitmap::Pixel(int x, int y)
{
    const unsigned char* row = Data() + static_cast<size_t>(y) * Stride();
    return reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFF;
}

} // namespace kdn2
