// Comments (a folded sheet holding wrapped text) and free lines with dash patterns and terminal shapes.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "er/uER.h"
#include "er/uERShapes.h"
#include "er_render/uERRender.h"
#include "er_render/uGDIPlusHelper.h"

namespace kdn2 {

namespace {

TDrawFont CommentTextFont(const TERDocument& doc, const TERComment& c)
{
    return TDrawFont{c.FontName, static_cast<float>(c.FontSize * doc.Scale() / 100.0 * kFontEmFactor),
                     FontStyleBits(c.FontBold, c.FontItalic, c.FontUnderline)};
}

// Length of the UTF-8 sequence that starts with byte c; a stray continuation byte counts alone.
size_t SequenceLength(unsigned char c) { return c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4; }

// (u, v) turned by degrees, as the terminals of a line are built.
TDrawPointF Rotated(float x, float y, double u, double v, double degrees)
{
    const double a = degrees * M_PI / 180.0;
    return TDrawPointF{static_cast<float>(x + u * std::cos(a) + v * std::sin(a)),
                       static_cast<float>(y - u * std::sin(a) + v * std::cos(a))};
}

// The direction (dx, dy) scaled to length; false for no direction.
bool Scaled(float dx, float dy, double length, double& u, double& v)
{
    const double d = std::hypot(static_cast<double>(dx), static_cast<double>(dy));
    if (d == 0) return false;
    u = dx * length / d;
    v = dy * length / d;
    return true;
}

std::vector<TDrawPointF> ArrowPoints(float x, float y, float dx, float dy, float size)
{
    double u, v;
    if (!Scaled(dx, dy, size, u, v)) return {};
    return {TDrawPointF{x, y}, Rotated(x, y, u, v, 30), Rotated(x, y, u, v, -30)};
}

std::vector<TDrawPointF> DiamondPoints(float x, float y, float dx, float dy, float size)
{
    double u, v;
    if (!Scaled(dx, dy, size / 2.0, u, v)) return {};
    return {Rotated(x, y, u, v, 0), Rotated(x, y, u, v, 90), Rotated(x, y, u, v, 180), Rotated(x, y, u, v, 270)};
}

// The lines of one paragraph as a writer fills them piece by piece, each line as long as fits in wrap, a piece that
// fits on no line alone on its own (after an empty line when it starts the paragraph). A text's width grows with
// its length, so the longest prefix that fits is found by doubling and halving: measuring the line again after each
// piece took time with the square of a long line's length.
void WrapParagraph(TDrawCanvas& canvas, const TDrawFont& font, float wrap, const std::string& text,
                   const std::vector<size_t>& ends, TStringList& lines, bool bKeepLast)
{
    const size_t n = ends.size();
    auto offset = [&](size_t piece) { return piece == 0 ? size_t{0} : ends[piece - 1]; };
    auto fits = [&](size_t from, size_t to) {
        return StringWidth(canvas, text.substr(offset(from), offset(to) - offset(from)), font) <= wrap;
    };
    size_t start = 0, taken = 0; // the line holds pieces [start, taken), taken before they were measured
    // A paragraph that fits whole, as in a box wider than its text, is measured once.
    const bool whole = n == 0 || fits(0, n);
    while (!whole) {
        // The longest run [start, good) that fits, at least the pieces already taken.
        size_t good = taken, step = 1;
        while (good < n && good + step <= n && fits(start, good + step)) {
            good += step;
            step *= 2;
        }
        for (; step > 1 && good < n; step /= 2) {
            const size_t half = step / 2;
            if (good + half <= n && fits(start, good + half)) good += half;
        }
        if (good == n) break;
        lines.push_back(text.substr(offset(start), offset(good) - offset(start)));
        start = good;
        taken = good + 1; // the piece that did not fit starts the next line whatever its width
    }
    if (bKeepLast || offset(n) > offset(start)) lines.push_back(text.substr(offset(start)));
}

} // namespace

void DrawArrowTerminal(TDrawCanvas& canvas, const TDrawPen& pen, float x, float y, float dx, float dy, float size)
{
    const auto pts = ArrowPoints(x, y, dx, dy, size);
    if (pts.empty()) return;
    canvas.DrawLine(pen, pts[0].X, pts[0].Y, pts[1].X, pts[1].Y);
    canvas.DrawLine(pen, pts[0].X, pts[0].Y, pts[2].X, pts[2].Y);
}

void FillArrowTerminal(TDrawCanvas& canvas, const TDrawBrush& brush, float x, float y, float dx, float dy, float size)
{
    const auto pts = ArrowPoints(x, y, dx, dy, size);
    if (!pts.empty()) canvas.FillPolygon(brush, pts);
}

void DrawDiamondTerminal(TDrawCanvas& canvas, const TDrawPen& pen, const TDrawBrush& brush, float x, float y, float dx,
                         float dy, float size)
{
    const auto pts = DiamondPoints(x, y, dx, dy, size);
    if (pts.empty()) return;
    canvas.FillPolygon(brush, pts);
    canvas.DrawPolygon(pen, pts);
}

void FillDiamondTerminal(TDrawCanvas& canvas, const TDrawBrush& brush, float x, float y, float dx, float dy, float size)
{
    const auto pts = DiamondPoints(x, y, dx, dy, size);
    if (!pts.empty()) canvas.FillPolygon(brush, pts);
}

std::vector<float> DashPattern(TERLineType type)
{
    switch (type) {
    case ltDash: return {2, 2};
    case ltDashDot: return {6, 2, 2, 2};
    case ltDashDotDot: return {6, 2, 2, 2, 2, 2};
    default: return {};
    }
}

void TERRenderer::FitComment(TERComment& comment)
{
    FitPageObject(m_Doc, comment);
    if (!m_Canvas) return;
    TDrawCanvas& canvas = *m_Canvas;
    const TDrawFont docFont{m_Doc.FontName(), static_cast<float>(m_Doc.CalcFontSize() * kFontEmFactor), 0};
    const TTextExtent a = canvas.MeasureString("A", docFont);
    comment.m_nFontHeight = a.Height;
    const TDrawFont font = CommentTextFont(m_Doc, comment);
    const float wrap = comment.PPosition().Width - 2 * a.Width;

    // The text as drawn, cut at each "\\n": each piece is one character, or the backslash an escape shows.
    std::vector<std::string> paragraphs(1);
    std::vector<std::vector<size_t>> ends(1); // where each piece of a paragraph ends
    auto give = [&](std::string_view text) {
        paragraphs.back() += text;
        ends.back().push_back(paragraphs.back().size());
    };
    const std::string& s = comment.Comment;
    for (size_t i = 0; i < s.size();) {
        if (s[i] == '\\') {
            if (i + 1 >= s.size()) {
                give("\\");
                ++i;
            } else if (s[i + 1] == 'n') {
                paragraphs.emplace_back();
                ends.emplace_back();
                i += 2;
            } else {
                // "\\" is one backslash; any other escape shows the backslash and drops what follows it.
                give("\\");
                i += 1 + SequenceLength(static_cast<unsigned char>(s[i + 1]));
            }
            continue;
        }
        const size_t len = std::min(SequenceLength(static_cast<unsigned char>(s[i])), s.size() - i);
        give(std::string_view(s).substr(i, len));
        i += len;
    }
    comment.m_ssPStrings.clear();
    for (size_t p = 0; p < paragraphs.size(); ++p) {
        const bool last = p + 1 == paragraphs.size();
        WrapParagraph(canvas, font, wrap, paragraphs[p], ends[p], comment.m_ssPStrings, !last);
    }
}

void TERRenderer::DrawComment(TERComment& comment, bool bIsFocus, bool bColor)
{
    if (!m_Canvas || !SameText(comment.Page(), m_Doc.CurrentPage())) return;
    TDrawCanvas& canvas = *m_Canvas;
    const TDrawFont metrics{m_Doc.FontName(), static_cast<float>(m_Doc.CalcFontSize() * kFontEmFactor),
                            FontStyleBits(comment.FontBold, comment.FontItalic, comment.FontUnderline)};
    const TTextExtent a = canvas.MeasureString("A", metrics);
    const float c = static_cast<float>(RoundHalfEven(a.Width));
    const float h = static_cast<float>(RoundHalfEven(a.Height));
    const TERPosition& p = comment.PPosition();
    const float L = p.Left, T = p.Top, W = p.Width, H = p.Height;

    canvas.FillPolygon(SolidBrush(comment.BkColor),
                       {{L, T}, {L + W, T}, {L + W, T + H - c}, {L + W - c, T + H}, {L, T + H}});
    const TDrawPen pen = ColorPen(bColor ? comment.LineColor : GrayColor(comment.LineColor),
                                  static_cast<float>(m_Doc.DPI()) / 96.0f * m_Doc.Scale() / 200.0f);
    canvas.DrawLine(pen, L, T, L + W, T);
    canvas.DrawLine(pen, L, T, L, T + H);
    canvas.DrawLine(pen, L + W, T, L + W, T + H - c);
    canvas.DrawLine(pen, L, T + H, L + W - c, T + H);
    canvas.DrawLine(pen, L + W - c, T + H, L + W, T + H - c);
    canvas.DrawLine(pen, L + W - c, T + H - c, L + W - c, T + H);
    canvas.DrawLine(pen, L + W - c, T + H - c, L + W, T + H - c);

    const TDrawFont font = CommentTextFont(m_Doc, comment);
    const TDrawBrush textBrush = SolidBrush(comment.FontColor);
    const TDrawBrush highlight = SolidBrush(bColor ? kHighlightColor : GrayColor(kHighlightColor));
    const TDrawBrush white = SolidBrush(kWhite);
    const TDrawRectF clip{L, T, W, H};
    const float x = L + c;
    float y = T + static_cast<float>(RoundHalfEven(h * 0.5));
    for (const std::string& line : comment.m_ssPStrings) {
        const TTextExtent e = canvas.MeasureString(line, font);
        if (IsFound(m_Doc, line)) {
            canvas.FillRectangle(highlight,
                                 TDrawRectF{static_cast<float>(RoundHalfEven(x)), static_cast<float>(RoundHalfEven(y)),
                                            static_cast<float>(RoundHalfEven(e.Width)),
                                            static_cast<float>(RoundHalfEven(e.Height))});
            DrawClippedText(canvas, line, x, y, font, white, clip);
        } else {
            DrawClippedText(canvas, line, x, y, font, textBrush, clip);
        }
        const float lh = line.empty() ? StringHeight(canvas, " ", font) : e.Height;
        y += static_cast<float>(RoundHalfEven(lh));
    }
    if (bIsFocus) DrawPageObjectHandles(canvas, comment);
}

void TERRenderer::DrawLineObject(TERLine& line, bool bIsFocus, bool bColor)
{
    if (!m_Canvas || !SameText(line.Page(), m_Doc.CurrentPage())) return;
    TDrawCanvas& canvas = *m_Canvas;
    const TERPosition& p = line.PPosition();
    const float L = p.Left, T = p.Top, W = p.Width, H = p.Height;
    const TColor color = bColor ? line.LineColor : GrayColor(line.LineColor);
    const bool hasPen = line.LineType != ltNone;
    // The terminals stay solid on a dashed line.
    const TDrawPen termPen = ColorPen(color, static_cast<float>(line.LineWidth) * static_cast<float>(m_Doc.DPI()) /
                                                 96.0f * static_cast<float>(m_Doc.Scale()) / 200.0f);
    TDrawPen linePen = termPen;
    linePen.Dash = DashPattern(line.LineType);
    const TDrawBrush white = SolidBrush(kWhite);
    const TDrawBrush fill = SolidBrush(color);
    if (hasPen) canvas.DrawLine(linePen, L, T, L + W, T + H);

    const float S = m_Doc.L2P(20) * static_cast<float>(line.LineWidth) * static_cast<float>(line.TermSize) / 3.0f;
    auto terminal = [&](TERLineTermType type, float x, float y, float dx, float dy) {
        switch (type) {
        case lttRound:
        case lttFillRound: {
            const TDrawRectF r{x - S / 2, y - S / 2, S, S};
            canvas.FillEllipse(type == lttRound ? white : fill, r);
            if (type == lttRound && hasPen) canvas.DrawEllipse(termPen, r);
            break;
        }
        case lttAllow:
            if (hasPen) DrawArrowTerminal(canvas, termPen, x, y, dx, dy, S);
            break;
        case lttFillAllow: FillArrowTerminal(canvas, fill, x, y, dx, dy, S); break;
        case lttDiamond:
            if (hasPen) DrawDiamondTerminal(canvas, termPen, white, x, y, dx, dy, S);
            break;
        case lttFillDiamond: FillDiamondTerminal(canvas, fill, x, y, dx, dy, S); break;
        default: break;
        }
    };
    terminal(line.StartLineTermType, L, T, W, H);
    terminal(line.EndLineTermType, L + W, T + H, -W, -H);
    if (bIsFocus) {
        DrawHandleMark(canvas, RoundHalfEven(L), RoundHalfEven(T), false, kHighlightColor);
        DrawHandleMark(canvas, RoundHalfEven(L + W), RoundHalfEven(T + H), false, kHighlightColor);
    }
}

} // namespace kdn2
