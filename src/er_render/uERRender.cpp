// Page passes of an ER document: layout and drawing of every object, header and footer, printing and bitmaps.
#include "er_render/uERRender.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "er/uER.h"
#include "er/uERRelation.h"
#include "er/uERShapes.h"
#include "er/uERSubtype.h"
#include "er/uERView.h"
#include "er_render/uGDIPlusHelper.h"

namespace kdn2 {

// Maps a page's paper size to the sheet it is printed on. Sizes up to A3 print at 100 on a sheet
// of their own size. Larger sizes print on an A3 sheet, since their WidthMM and HeightMM are A3's,
// with Scale = f × 100 / b in integer division: B3 gives 410 × 100 / 505 = 81, A2 gives 70, B2
// gives 57 and A1 gives 49. A size not listed gets the A3 portrait row.
TERPrintPaper PrintPaperOf(TERPaperSize size)
{
    // Sheet sides in millimetres, short side then long side; portrait rows pass them in that order
    // and landscape rows swap them.
    constexpr double a4w = 210, a4h = 297, b4w = 257, b4h = 364, a3w = 297, a3h = 420;
    switch (size) {
    case psA4Landscape: return {9, 2, 287, 287, 100, a4h, a4w};
    case psA4Portrait: return {9, 1, 287, 287, 100, a4w, a4h};
    case psB4Landscape: return {12, 2, 354, 354, 100, b4h, b4w};
    case psB4Portrait: return {12, 1, 354, 354, 100, b4w, b4h};
    case psA3Landscape: return {8, 2, 410, 410, 100, a3h, a3w};
    case psA3Portrait: return {8, 1, 410, 410, 100, a3w, a3h};
    case psB3Landscape: return {8, 2, 505, 410, 410 * 100 / 505, a3h, a3w};
    case psB3Portrait: return {8, 1, 505, 410, 410 * 100 / 505, a3w, a3h};
    case psA2Landscape: return {8, 2, 584, 410, 410 * 100 / 584, a3h, a3w};
    case psA2Portrait: return {8, 1, 584, 410, 410 * 100 / 584, a3w, a3h};
    case psB2Landscape: return {8, 2, 718, 410, 410 * 100 / 718, a3h, a3w};
    case psB2Portrait: return {8, 1, 718, 410, 410 * 100 / 718, a3w, a3h};
    case psA1Landscape: return {8, 2, 831, 410, 410 * 100 / 831, a3h, a3w};
    case psA1Portrait: return {8, 1, 831, 410, 410 * 100 / 831, a3w, a3h};
    default: return {8, 1, 410, 410, 100, a3w, a3h};
    }
}

// Relies on the enum's order: values up to vmAttrLandPandType2 pass unchanged, and every value
// after it falls back to vmAttribute.
TERViewMode EffectiveViewMode(TERViewMode mode) { return mode <= vmAttrLandPandType2 ? mode : vmAttribute; }

// The macros are replaced one after another in the order below, each without regard to case. "%%"
// comes last, so it becomes a single "%" only after every named macro has been expanded, and a
// "%%" inside an inserted value is reduced too. %PageCount% counts the document's pages, not the
// pages being printed.
std::string ExpandHeaderFooterMacros(const TERDocument& doc, std::string_view text, std::string_view sFileName,
                                     std::time_t now)
{
    std::tm t{};
    // localtime_r fills t with the local time in a buffer of the caller's own, not the shared one
    // localtime uses.
    localtime_r(&now, &t);
    const int pageIdx = doc.IndexOfPage(doc.CurrentPage());
    std::string s(text);
    s = ReplaceTextAllIgnoreCase(s, "%FileName%", sFileName);
    s = ReplaceTextAllIgnoreCase(s, "%PageCount%", std::to_string(doc.Pages().size()));
    // Pages count from 1: the page at index 0 shows "1".
    s = ReplaceTextAllIgnoreCase(s, "%PageNo%", std::to_string(pageIdx + 1));
    s = ReplaceTextAllIgnoreCase(s, "%PageName%", doc.CurrentPage());
    // The year is padded to four digits and the month and day to two, joined by "/". %Time% below
    // is hours, minutes and seconds padded to two digits and joined by ":". tm_year counts from
    // 1900 and tm_mon from 0, hence the additions.
    s = ReplaceTextAllIgnoreCase(s, "%Date%",
                                 fmt::format("{:04}/{:02}/{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday));
    s = ReplaceTextAllIgnoreCase(s, "%Time%", fmt::format("{:02}:{:02}:{:02}", t.tm_hour, t.tm_min, t.tm_sec));
    s = ReplaceTextAllIgnoreCase(s, "%ProjectName%", doc.ProjectName);
    s = ReplaceTextAllIgnoreCase(s, "%Author%", doc.Author);
    s = ReplaceTextAllIgnoreCase(s, "%%", "%");
    return s;
}

// The function-local static is initialised once per process, thread-safely by the language's
// rules, so only the first renderer built installs the picture loader.
TERRenderer::TERRenderer(TERDocument& doc) : m_Doc(doc)
{
    static const bool installed = [] {
        InstallPictureLoader();
        return true;
    }();
    (void)installed;
}

// A null canvas is stored as given and its text setting is skipped; Fit then lays out nothing
// until a canvas is set. Any setting other than aaNone or aaClearType maps to daaAntiAlias.
void TERRenderer::SetCanvas(TDrawCanvas* canvas)
{
    m_Canvas = canvas;
    if (!m_Canvas) return;
    switch (m_Doc.TextAntiAlies()) {
    case aaNone: m_Canvas->SetTextAntiAlias(daaNone); break;
    case aaClearType: m_Canvas->SetTextAntiAlias(daaClearType); break;
    default: m_Canvas->SetTextAntiAlias(daaAntiAlias); break;
    }
}

// Line objects get only the common page-object layout, and the document object has nothing to lay
// out.
void TERRenderer::FitObject(TERObject& obj)
{
    switch (obj.Kind()) {
    case TERObjectKind::Subtype: FitSubtype(obj.Cast<TERSubtype>()); break;
    case TERObjectKind::View: FitView(obj.Cast<TERView>()); break;
    case TERObjectKind::Entity: FitEntity(obj.Cast<TEREntity>()); break;
    case TERObjectKind::Comment: FitComment(obj.Cast<TERComment>()); break;
    case TERObjectKind::Shape: FitShape(obj.Cast<TERShape>()); break;
    case TERObjectKind::Line: FitPageObject(m_Doc, obj.Cast<TERPageObject>()); break;
    case TERObjectKind::Relation: FitRelation(obj.Cast<TERRelation>()); break;
    case TERObjectKind::Document: break;
    }
}

// Each kind receives only the flags its drawer takes; draft mode reaches views, entities and
// relationships only.
void TERRenderer::DrawObject(TERObject& obj, bool bIsFocus, bool bColor, bool bDraftMode)
{
    switch (obj.Kind()) {
    case TERObjectKind::Subtype: DrawSubtype(obj.Cast<TERSubtype>(), bIsFocus, bColor); break;
    case TERObjectKind::View: DrawView(obj.Cast<TERView>(), bIsFocus, bColor, bDraftMode); break;
    case TERObjectKind::Entity: DrawEntity(obj.Cast<TEREntity>(), bIsFocus, bColor, bDraftMode); break;
    case TERObjectKind::Comment: DrawComment(obj.Cast<TERComment>(), bIsFocus, bColor); break;
    case TERObjectKind::Line: DrawLineObject(obj.Cast<TERLine>(), bIsFocus, bColor); break;
    case TERObjectKind::Shape: DrawShape(obj.Cast<TERShape>(), bIsFocus, bColor); break;
    case TERObjectKind::Relation: DrawRelation(obj.Cast<TERRelation>(), bIsFocus, bColor, bDraftMode); break;
    case TERObjectKind::Document: break;
    }
}

void TERRenderer::Fit()
{
    // Layout measures text on the canvas, so without one nothing is laid out and earlier layouts
    // stay as they were.
    if (!m_Canvas) return;
    for (int i = m_Doc.Count() - 1; i >= 0; --i)
        if (TERObject* obj = m_Doc.GetObj(i)) FitObject(*obj);
}

void TERRenderer::Draw(bool bIsFocus, bool bColor, bool bDraftMode)
{
    const TERObjectList& selected = m_Doc.SelectedObjects();
    // Index 0 is drawn last, so the first object of the list lies over the others. Null slots are
    // skipped.
    for (int i = m_Doc.Count() - 1; i >= 0; --i) {
        TERObject* obj = m_Doc.GetObj(i);
        if (!obj) continue;
        // An object is drawn as focused only when focus is asked for and the object is in the
        // selection. The lookup is a linear search of the selection for each object.
        const bool focus = bIsFocus && std::find(selected.begin(), selected.end(), obj) != selected.end();
        DrawObject(*obj, focus, bColor, bDraftMode);
    }
}

// Run before Draw in a page pass, so every shadow lies beneath every object.
void TERRenderer::DrawShadows()
{
    for (int i = m_Doc.Count() - 1; i >= 0; --i) {
        TERObject* obj = m_Doc.GetObj(i);
        if (!obj) continue;
        switch (obj->Kind()) {
        case TERObjectKind::Entity:
        // Views go through the entity shadow as entities do.
        case TERObjectKind::View: DrawEntityShadow(obj->Cast<TEREntity>()); break;
        // Only the boxes of tables and views cast a shadow: a subtype symbol casts none.
        case TERObjectKind::Subtype:
        case TERObjectKind::Relation:
        case TERObjectKind::Comment:
        case TERObjectKind::Shape:
        case TERObjectKind::Line:
        case TERObjectKind::Document: break;
        }
    }
}

void TERRenderer::DrawHeaderAndFooter(const std::string& sFileName, TColor clFontColor)
{
    if (!m_Canvas) return;
    TDrawCanvas& canvas = *m_Canvas;
    // The clock is read once, so all six texts show the same date and time.
    const std::time_t now = Clock();
    auto expand = [&](const std::string& text) { return ExpandHeaderFooterMacros(m_Doc, text, sFileName, now); };
    const TDrawFont font{m_Doc.FontName(), static_cast<float>(m_Doc.CalcFontSize() * kFontEmFactor), 0};
    const TDrawBrush brush = SolidBrush(clFontColor);
    const TERPage* page = m_Doc.GetCurrentPageInfo();
    if (!page) return;
    // Page units × DPI × scale / 25400 gives pixels: a width of 2540 at 96 DPI and scale 100 is
    // 2540 × 96 × 100 / 25400 = 960 pixels.
    const float pw = static_cast<float>(static_cast<double>(page->Width()) * m_Doc.DPI() * m_Doc.Scale() / 25400.0);
    const float ph = static_cast<float>(static_cast<double>(page->Height()) * m_Doc.DPI() * m_Doc.Scale() / 25400.0);
    enum { left, center, right };
    auto put = [&](const std::string& raw, int where, bool bFooter) {
        const std::string text = expand(raw);
        // A text that expands to nothing is neither measured nor drawn.
        if (text.empty()) return;
        const TTextExtent e = canvas.MeasureString(text, font);
        // Left texts start at x 0, centre texts are centred on half the page width, and right
        // texts end at the page width. Headers sit at y 0, and footers end at the page height.
        const float x = where == left ? 0 : where == center ? pw / 2 - e.Width / 2 : pw - e.Width;
        const float y = bFooter ? ph - e.Height : 0;
        canvas.DrawString(text, font, TDrawPointF{x, y}, brush);
    };
    put(m_Doc.HeaderLeft, left, false);
    put(m_Doc.HeaderCenter, center, false);
    put(m_Doc.HeaderRight, right, false);
    put(m_Doc.FooterLeft, left, true);
    put(m_Doc.FooterCenter, center, true);
    put(m_Doc.FooterRight, right, true);
}

// Paints in layers: background, then header and footer, then shadows, then objects, each over the
// one before. The canvas must already be set, because it is not checked here. Focus handles and
// draft mode are off.
void TERRenderer::DrawPass(const std::string& sFileName, bool bBkColor, TColor pageColor, int nWidth, int nHeight,
                           bool bShadow, bool bColor)
{
    if (bBkColor) {
        // The page colour is fully opaque (alpha 255) and covers the whole nWidth × nHeight area.
        m_Canvas->CanvasBrush() = TCanvasBrush{ConvColorToARGB(pageColor, 255), true};
        m_Canvas->CanvasFillRect(TDrawRect{0, 0, nWidth, nHeight});
    }
    // The header and footer are always drawn in colour 0, whatever the page colour.
    DrawHeaderAndFooter(sFileName, 0);
    if (bShadow) DrawShadows();
    Draw(false, bColor, false);
}

namespace {

// The file name after its last folder separator ("\" too, for names made on Windows).
std::string CutFolder(const std::string& sFileName)
{
    const auto pos = sFileName.find_last_of("/\\");
    return pos == std::string::npos ? sFileName : sFileName.substr(pos + 1);
}

} // namespace

// The document's view, page, scale, resolution and canvas are saved first and given back on
// success and on failure; the page is given back only if it still exists. Each listed page gives
// one device page for the logical pass (pass 0) and then one for the physical pass (pass 1), and a
// pass not asked for is skipped.
void TERRenderer::Print(TPageDevice& device, const TStringList& ssPages, const std::string& sFileName,
                        bool bPhysicalViewPrint, bool bLogicalViewPrint, bool bBkColor, bool bShadow)
{
    // Succeeding with no document at all would report an output file that was never written.
    if (ssPages.empty() || (!bPhysicalViewPrint && !bLogicalViewPrint))
        throw Exception("Nothing to print: no page or no view was chosen.");
    const bool savedLogical = m_Doc.LogicalView();
    const std::string savedPage = m_Doc.CurrentPage();
    const int32_t savedScale = m_Doc.Scale();
    const int32_t savedDPI = m_Doc.DPI();
    TDrawCanvas* savedCanvas = m_Canvas;
    auto restore = [&] {
        m_Doc.SetLogicalView(savedLogical);
        if (m_Doc.IndexOfPage(savedPage) >= 0) m_Doc.SetCurrentPage(savedPage);
        m_Doc.SetScale(savedScale);
        m_Doc.SetDPI(savedDPI);
        m_Canvas = savedCanvas;
        Fit();
    };
    try {
        // Pixel sizes in layout follow DPI, so the device's resolution is set before any page is
        // laid out.
        m_Doc.SetDPI(device.Resolution());
        const std::string cutName = CutFolder(sFileName);
        const bool bColor = device.IsColor();
        bool printed = false;
        for (const std::string& pageName : ssPages) {
            for (int pass = 0; pass < 2; ++pass) {
                if (pass == 0 && !bLogicalViewPrint) continue;
                if (pass == 1 && !bPhysicalViewPrint) continue;
                m_Doc.SetLogicalView(pass == 0);
                const TERPage* page = m_Doc.GetPageInfo(pageName);
                // A listed page the document lacks ends the whole job through the catch below.
                if (!page) throw Exception(fmt::format("ページが見つかりません。 : {}", pageName));
                const TERPrintPaper paper = PrintPaperOf(page->PaperSize());
                // The finished page's canvas is dropped before EndPage, so nothing can draw on a
                // closed page.
                if (printed) {
                    m_Canvas = nullptr;
                    device.EndPage();
                }
                // The sheet size is set before BeginDoc or NewPage, so each page opens at its own
                // paper size.
                device.SetPaper(paper.WidthMM, paper.HeightMM);
                if (!printed)
                    device.BeginDoc(cutName);
                else
                    device.NewPage();
                printed = true;
                m_Doc.SetCurrentPage(pageName);
                SetCanvas(&device.Canvas());
                // A B3 page gives 410 × 100 / 505 = 81; sizes up to A3 give 100.
                m_Doc.SetScale(paper.f * 100 / paper.b);
                // Must follow SetCurrentPage, SetCanvas and SetScale, because layout measures on
                // the canvas at the page's scale.
                Fit();
                DrawPass(cutName, bBkColor, page->Color, device.PageWidth(), device.PageHeight(), bShadow, bColor);
            }
        }
        m_Canvas = nullptr;
        device.EndDoc();
    } catch (...) {
        m_Canvas = nullptr;
        // Only a document already begun is ended. An error from that EndDoc is swallowed so that
        // the original exception is the one rethrown.
        if (device.Printing()) {
            try {
                device.EndDoc();
            } catch (...) { // the first error is the one to report
            }
        }
        // restore also runs Fit with the saved canvas, so the screen layout matches the saved
        // scale again.
        restore();
        throw;
    }
    restore();
}

void TERRenderer::BitmapGeometry(const std::string& sPage, int nWidth, int& nHeight, int& nScale) const
{
    const TERPage* page = m_Doc.GetPageInfo(sPage);
    if (!page) throw Exception(fmt::format("ページが見つかりません。 : {}", sPage));
    const int64_t width = nWidth;
    // The height keeps the page's aspect in integer division. For a page 2970 wide and 2100 high
    // at nWidth 2244, height is 2244 × 2100 / 2970 = 1586, base is 96 × 2970 / 254 = 1122, and
    // scale is 2244 × 100 / 1122 = 200. 64-bit arithmetic keeps width × Height and width × 100
    // from overflowing int. A page width of 0 gives a height of 0, and a base of 0 gives a scale
    // of 0; both raise below.
    const int64_t height = page->Width() > 0 ? width * page->Height() / page->Width() : 0;
    const int64_t base = (96 * static_cast<int64_t>(page->Width())) / 254;
    const int64_t scale = base > 0 ? width * 100 / base : 0;
    // A bitmap the size of a poster would take gigabytes before a pixel is drawn; one with no pixels, or drawn at a
    // scale of 0, has nothing to show.
    if (width < 1 || height < 1 || width > 32767 || height > 32767 || width * height > 100'000'000 || scale < 1)
        throw Exception(fmt::format("Cannot draw the page into an image of {} x {} pixels: each side must be 1 to "
                                    "32767 pixels, at most 100 megapixels in all, and wide enough for a scale of 1%.",
                                    width, height));
    // After the checks the height is at most 32767 and the scale at most 32767 × 100, so both fit
    // in int.
    nHeight = static_cast<int>(height);
    nScale = static_cast<int>(scale);
}

std::unique_ptr<TCairoBitmap> TERRenderer::CreateBitmap(const std::string& sPage, int nWidth,
                                                        const std::string& sERFileName, bool bBkColor, bool bShadow)
{
    // Scale, page and canvas are saved and given back on success and on failure.
    const int32_t savedScale = m_Doc.Scale();
    const std::string savedPage = m_Doc.CurrentPage();
    TDrawCanvas* savedCanvas = m_Canvas;
    auto restore = [&] {
        m_Doc.SetScale(savedScale);
        if (m_Doc.IndexOfPage(savedPage) >= 0) m_Doc.SetCurrentPage(savedPage);
        m_Canvas = savedCanvas;
        Fit();
    };
    std::unique_ptr<TCairoBitmap> bitmap;
    try {
        m_Doc.SetCurrentPage(sPage);
        const TERPage* page = m_Doc.GetCurrentPageInfo();
        int height = 0, scale = 0;
        // Raises before page is used when the document has no page sPage.
        BitmapGeometry(sPage, nWidth, height, scale);
        // The page colour covers every pixel when the background is drawn: no white first.
        bitmap = std::make_unique<TCairoBitmap>(nWidth, height, !bBkColor);
        SetCanvas(&bitmap->Canvas());
        // 96 is the resolution BitmapGeometry's base assumes, so the scale maps the page width
        // onto nWidth pixels.
        m_Doc.SetDPI(96);
        m_Doc.SetScale(scale);
        Fit();
        DrawPass(sERFileName, bBkColor, page->Color, nWidth, height, bShadow, true);
    } catch (...) {
        // The half-drawn bitmap is freed before the state is given back and the exception
        // rethrown.
        bitmap.reset();
        restore();
        throw;
    }
    restore();
    return bitmap;
}

} // namespace kdn2
