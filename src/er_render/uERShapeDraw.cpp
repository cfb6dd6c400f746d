// Shapes: the fourteen figures with text in their inset box, pictures at their aspect ratio from the document's
// picture cache, and the framed cross of a picture that is missing; the picture loader the cache reads files with.
#include <atomic>
#include <algorithm>
#include <cctype>
#include <optional>

#include <fmt/format.h>

#include "base/uSafeFileWriter.h"
#include "er/uER.h"
#include "er/uERShapes.h"
#include "er_render/uERRender.h"
#include "er_render/uGDIPlusHelper.h"
#include "platform/uImageDecoders.h"

namespace kdn2 {

namespace {

// Outline colour of the framed cross drawn when a named picture cannot be shown; it is used as is,
// never passed through GrayColor.
constexpr TColor kMissingColor = 0x0028FF;

// A decoded picture as the cache holds it, marked so that a PDF embeds it once however many pages show it.
class TERDrawPicture : public TERImage {
public:
    // The counter is atomic and function-static, so every picture made in the process gets a
    // distinct UniqueId, numbered from 1 upward, even when pictures are decoded on several
    // threads.
    explicit TERDrawPicture(std::unique_ptr<TDrawImage> image) : m_Image(std::move(image))
    {
        static std::atomic<unsigned> counter{0};
        m_Image->UniqueId = fmt::format("kdn2-picture-{}", ++counter);
    }
    // Both sizes come from the decoded image; PictureOf treats a picture as none when either is 0.
    int Width() const override { return m_Image->Width; }
    int Height() const override { return m_Image->Height; }
    const TDrawImage& Image() const { return *m_Image; }

private:
    std::unique_ptr<TDrawImage> m_Image;
};

// The picture a shape names, or null. Names written on Windows may carry "\" between folders; a drive letter or a
// network path names nothing on this machine and is never opened.
const TERDrawPicture* PictureOf(TERDocument& doc, const std::string& sFileName)
{
    if (sFileName.empty()) return nullptr;
    // A letter followed by ':' at the start, as in "C:", marks a drive.
    const bool drive =
        sFileName.size() >= 2 && std::isalpha(static_cast<unsigned char>(sFileName[0])) && sFileName[1] == ':';
    // rfind(prefix, 0) == 0 tests only for a prefix: two backslashes or two slashes at the start
    // mark a network path.
    const bool network = sFileName.rfind("\\\\", 0) == 0 || sFileName.rfind("//", 0) == 0;
    if (drive || network) return nullptr;
    std::string name = sFileName;
    // Backslashes become slashes, so 'img\a.png' is looked up in the cache as 'img/a.png'.
    for (char& c : name)
        if (c == '\\') c = '/';
    // A picture that cannot be read comes back as none, and the shape is drawn without it; what raises here (an
    // image library that cannot be loaded, memory) would leave every picture out of the page, so it stops the run.
    const auto* picture = dynamic_cast<const TERDrawPicture*>(doc.ImageCache().GetImage(name));
    // A picture with a width or height of 0 counts as none, so FitShape and DrawShape can divide
    // by its width. A cache entry of another image type also gives null, through dynamic_cast.
    return picture && picture->Width() > 0 && picture->Height() > 0 ? picture : nullptr;
}

// The tables are indexed by the alignment value 0 to 8: h cycles near, centre, far, and v holds
// each value for three indexes. Value 5, for example, gives daFar horizontally and daCenter
// vertically. Values after taRightBottom keep the default format.
TDrawStringFormat FormatOf(TERTextAlign align)
{
    static const TDrawAlign h[] = {daNear, daCenter, daFar, daNear, daCenter, daFar, daNear, daCenter, daFar};
    static const TDrawAlign v[] = {daNear, daNear, daNear, daCenter, daCenter, daCenter, daFar, daFar, daFar};
    TDrawStringFormat format;
    if (align <= taRightBottom) {
        format.Align = h[align];
        format.LineAlign = v[align];
    }
    return format;
}

// Converts coordinate pairs to float points in the given order, for the arrow outlines.
std::vector<TDrawPointF> Polygon(std::initializer_list<std::pair<double, double>> pts)
{
    std::vector<TDrawPointF> out;
    for (const auto& [x, y] : pts) out.push_back(TDrawPointF{static_cast<float>(x), static_cast<float>(y)});
    return out;
}

// The figure of a shape in L, T, W, H, filled with brush and outlined with pen where they exist.
void DrawFigure(TDrawCanvas& canvas, const TERDocument& doc, const TERShape& shape, double L, double T, double W,
                double H, const TDrawPen* pen, const TDrawBrush* brush)
{
    auto f = [](double v) { return static_cast<float>(v); };
    // Strokes are drawn only when there is a pen; without one, figures made only of lines show
    // nothing but their fill.
    auto line = [&](double x1, double y1, double x2, double y2) {
        if (pen) canvas.DrawLine(*pen, f(x1), f(y1), f(x2), f(y2));
    };
    // The fill comes first and the outline second, so the outline stays visible over the fill.
    auto polygon = [&](const std::vector<TDrawPointF>& pts) {
        if (brush) canvas.FillPolygon(*brush, pts);
        if (pen) canvas.DrawPolygon(*pen, pts);
    };
    const TDrawRectF box{f(L), f(T), f(W), f(H)};
    switch (shape.ShapeType) {
    case stRectangle:
        if (brush) canvas.FillRectangle(*brush, box);
        if (pen) canvas.DrawRectangle(*pen, box);
        break;
    case stRoundRect: {
        const float r = doc.L2P(shape.RoundRectR);
        if (brush) FillRoundRect(canvas, *brush, box, r, r);
        if (pen) DrawRoundRect(canvas, *pen, box, r, r);
        break;
    }
    case stEllipse:
    case stRound: {
        // stRound draws a circle of diameter min(W, H) at the box's top-left corner, while
        // stEllipse fills the whole box. A box 100 wide and 60 high gives a circle 60 across
        // starting at (L, T).
        const double d = std::min(W, H);
        const TDrawRectF r = shape.ShapeType == stEllipse ? box : TDrawRectF{f(L), f(T), f(d), f(d)};
        if (brush) canvas.FillEllipse(*brush, r);
        if (pen) canvas.DrawEllipse(*pen, r);
        break;
    }
    case stCross:
        // The cross is the filled box and its two diagonals, with no outline rectangle.
        if (brush) canvas.FillRectangle(*brush, box);
        line(L, T, L + W, T + H);
        line(L + W, T, L, T + H);
        break;
    case stStickMan: {
        // r = H / 8, so the head is a circle H / 4 across, centred at the top. The arms cross the
        // full width at 3r, the body runs from 2r down to 2H / 3, and the legs go to the bottom
        // corners. With H = 80 the head is 20 high, the arms are at T + 30 and the hips at about T
        // + 53.
        const double r = H / 8;
        const TDrawRectF head{f(L + W / 2 - r), f(T), f(2 * r), f(2 * r)};
        if (brush) canvas.FillEllipse(*brush, head);
        if (pen) canvas.DrawEllipse(*pen, head);
        line(L, T + 3 * r, L + W, T + 3 * r);
        line(L + W / 2, T + 2 * r, L + W / 2, T + 2 * H / 3);
        line(L + W / 2, T + 2 * H / 3, L, T + H);
        line(L + W / 2, T + 2 * H / 3, L + W, T + H);
        break;
    }
    case stAllowUpper:
        // A seven-point arrow whose head takes the top third at full width and whose shaft takes
        // the middle third of the width down to the bottom; the next three cases turn the same
        // figure.
        polygon(Polygon({{L + W / 2, T},
                         {L + W, T + H / 3},
                         {L + 2 * W / 3, T + H / 3},
                         {L + 2 * W / 3, T + H},
                         {L + W / 3, T + H},
                         {L + W / 3, T + H / 3},
                         {L, T + H / 3}}));
        break;
    case stAllowLower:
        polygon(Polygon({{L + W / 2, T + H},
                         {L + W, T + 2 * H / 3},
                         {L + 2 * W / 3, T + 2 * H / 3},
                         {L + 2 * W / 3, T},
                         {L + W / 3, T},
                         {L + W / 3, T + 2 * H / 3},
                         {L, T + 2 * H / 3}}));
        break;
    case stAllowLeft:
        polygon(Polygon({{L, T + H / 2},
                         {L + W / 3, T},
                         {L + W / 3, T + H / 3},
                         {L + W, T + H / 3},
                         {L + W, T + 2 * H / 3},
                         {L + W / 3, T + 2 * H / 3},
                         {L + W / 3, T + H}}));
        break;
    case stAllowRight:
        polygon(Polygon({{L + W, T + H / 2},
                         {L + 2 * W / 3, T},
                         {L + 2 * W / 3, T + H / 3},
                         {L, T + H / 3},
                         {L, T + 2 * H / 3},
                         {L + 2 * W / 3, T + 2 * H / 3},
                         {L + 2 * W / 3, T + H}}));
        break;
    case stDatabase: {
        TDrawPath path;
        // The top and bottom ellipses are each 0.2H high. The body path is the upper half of the
        // top ellipse (start 180°, sweep 180°), the right side, the lower half of the bottom
        // ellipse, and the left side.
        path.AddArc(f(L), f(T), f(W), f(0.2 * H), 180, 180);
        path.AddLine(f(L + W), f(T + 0.1 * H), f(L + W), f(T + 0.9 * H));
        path.AddArc(f(L), f(T + 0.8 * H), f(W), f(0.2 * H), 0, 180);
        path.AddLine(f(L), f(T + 0.1 * H), f(L), f(T + 0.9 * H));
        if (brush) canvas.FillPath(*brush, path);
        if (pen) {
            // The rim is a figure of its own: joined to the body's last point it would draw a diagonal from the
            // bottom-left corner to the top-right one.
            path.StartFigure();
            // The lower half of the top ellipse, so the outlined top reads as a whole ellipse.
            path.AddArc(f(L), f(T), f(W), f(0.2 * H), 0, 180);
            canvas.DrawPath(*pen, path);
        }
        break;
    }
    case stMail:
        if (brush) canvas.FillRectangle(*brush, box);
        if (pen) canvas.DrawRectangle(*pen, box);
        // The flap lines run from the top corners to meet at 0.5W, 0.7H; the lower lines run from
        // the bottom corners to 0.357W and 0.643W at half height.
        line(L, T, L + 0.5 * W, T + 0.7 * H);
        line(L + W, T, L + 0.5 * W, T + 0.7 * H);
        line(L, T + H, L + 0.357 * W, T + 0.5 * H);
        line(L + W, T + H, L + 0.643 * W, T + 0.5 * H);
        break;
    case stWindow:
        // The fill is drawn even without a pen; the break below skips only the outline and the
        // detail lines. The corner radius is 0.03W.
        if (brush) FillRoundRect(canvas, *brush, box, f(0.03 * W), f(0.03 * W));
        if (!pen) break;
        DrawRoundRect(canvas, *pen, box, f(0.03 * W), f(0.03 * W));
        // A bar line at 0.2H spans the width; the lines and the small rectangle after it all lie
        // in the right 30 % of the width, above that line.
        line(L, T + 0.2 * H, L + W, T + 0.2 * H);
        line(L + 0.7 * W, T, L + 0.7 * W, T + 0.15 * H);
        line(L + 0.785 * W, T, L + 0.785 * W, T + 0.17 * H);
        line(L + 0.87 * W, T, L + 0.87 * W, T + 0.17 * H);
        line(L + 0.99 * W, T, L + 0.99 * W, T + 0.15 * H);
        line(L + 0.71 * W, T + 0.17 * H, L + 0.98 * W, T + 0.17 * H);
        line(L + 0.98 * W, T + 0.17 * H, L + 0.99 * W, T + 0.15 * H);
        line(L + 0.71 * W, T + 0.17 * H, L + 0.7 * W, T + 0.15 * H);
        line(L + 0.72 * W, T + 0.14 * H, L + 0.765 * W, T + 0.14 * H);
        canvas.DrawRectangle(*pen, TDrawRectF{f(L + 0.805 * W), f(T + 0.03 * H), f(0.045 * W), f(0.11 * H)});
        line(L + 0.9 * W, T + 0.03 * H, L + 0.96 * W, T + 0.14 * H);
        line(L + 0.96 * W, T + 0.03 * H, L + 0.9 * W, T + 0.14 * H);
        break;
    // An unknown shape type draws no figure; DrawShape still draws its text and picture.
    default: break;
    }
}

} // namespace

void InstallPictureLoader()
{
    // Sets the loader through the cache's static setter, so it serves every document in the
    // process. A file that does not decode gives null, and only decoded files are recorded with
    // AddRunInput.
    TERImageCache::SetLoader([](const std::string& sPath) -> std::unique_ptr<TERImage> {
        std::unique_ptr<TDrawImage> image = LoadImageFile(sPath);
        if (!image) return nullptr;
        AddRunInput(sPath, "a picture the ER diagram shows");
        return std::make_unique<TERDrawPicture>(std::move(image));
    });
}

void TERRenderer::LoadPictures()
{
    // PictureOf is called only to fill the cache, and its result is dropped; null objects and
    // objects other than shapes are skipped.
    for (const auto& obj : m_Doc.Objects())
        if (const auto* shape = obj ? obj->As<TERShape>() : nullptr) PictureOf(m_Doc, shape->ImageFileName);
}

void TERRenderer::FitShape(TERShape& shape)
{
    // The common layout runs first; with a picture, the height it set is then replaced.
    FitPageObject(m_Doc, shape);
    const TERDrawPicture* picture = PictureOf(m_Doc, shape.ImageFileName);
    if (!picture) return;
    TERPosition& p = shape.PPosition();
    // The height follows the picture's aspect at the laid-out width: a 400 × 300 picture in a box
    // 200 wide gets a height of 150. The logical height is converted back with P2L, so both
    // positions agree.
    p.Height = static_cast<float>(static_cast<double>(picture->Height()) / picture->Width() * p.Width);
    shape.LPosition().Height = static_cast<float>(m_Doc.P2L(p.Height));
}

void TERRenderer::DrawShape(TERShape& shape, bool bIsFocus, bool bColor)
{
    // Shapes on another page, or drawn with no canvas set, draw nothing.
    if (!m_Canvas || !SameText(shape.Page(), m_Doc.CurrentPage())) return;
    TDrawCanvas& canvas = *m_Canvas;
    const TERPosition& p = shape.PPosition();
    const double L = p.Left, T = p.Top, W = p.Width, H = p.Height;
    // Monochrome output passes every colour through GrayColor except the missing-picture mark.
    auto mono = [bColor](TColor c) { return bColor ? c : GrayColor(c); };

    bool pictureDrawn = false;
    if (const TERDrawPicture* picture = PictureOf(m_Doc, shape.ImageFileName)) {
        // The picture is drawn first, so the figure, text and handles lie over it. Its height
        // comes from its own aspect at width W and can differ from H when the shape was not laid
        // out since.
        const double h = static_cast<double>(picture->Height()) / picture->Width() * W;
        canvas.DrawImage(picture->Image(), TDrawRectF{static_cast<float>(L), static_cast<float>(T),
                                                      static_cast<float>(W), static_cast<float>(h)});
        pictureDrawn = true;
    }

    std::optional<TDrawPen> pen;
    // There is no pen when the line type is ltNone or the width is 0. The pen width is LineWidth ×
    // DPI / 96 × Scale / 200: width 2 at 96 DPI and scale 100 gives 1.
    if (shape.LineType != ltNone && shape.LineWidth != 0) {
        pen = ColorPen(mono(shape.LineColor),
                       static_cast<float>(shape.LineWidth * m_Doc.DPI() / 96.0 * m_Doc.Scale() / 200.0));
        pen->Dash = DashPattern(shape.LineType);
    }
    std::optional<TDrawBrush> brush;
    // A brush alpha of 0 means no fill at all, rather than a fully transparent one.
    if (shape.BrushAlpha != 0) {
        brush = TDrawBrush{};
        brush->Color = ConvColorToARGB(mono(shape.BrushColor), shape.BrushAlpha);
    }
    const uint8_t style = FontStyleBits(shape.FontBold, shape.FontItalic, shape.FontUnderline);
    const TDrawFont font{shape.FontName, static_cast<float>(shape.FontSize * m_Doc.Scale() / 100.0 * kFontEmFactor),
                         style};

    DrawFigure(canvas, m_Doc, shape, L, T, W, H, pen ? &*pen : nullptr, brush ? &*brush : nullptr);

    if (!shape.Text.empty()) {
        // The text box is inset by L2P(10) on each side, so its width and height shrink by
        // L2P(20).
        const float inset = m_Doc.L2P(10);
        const TDrawRectF layout{static_cast<float>(L) + inset, static_cast<float>(T) + inset,
                                static_cast<float>(W) - m_Doc.L2P(20), static_cast<float>(H) - m_Doc.L2P(20)};
        canvas.DrawString(shape.Text, font, layout, FormatOf(shape.TextAlign), SolidBrush(mono(shape.FontColor)));
    }

    // Reached when a file is named but no picture was drawn: it could not be read, it named a
    // drive or network path, or it has a size of 0.
    if (!shape.ImageFileName.empty() && !pictureDrawn) {
        // The missing picture's mark keeps its colour in monochrome output: it tells the reader something is wrong.
        const TDrawPen cross = ColorPen(kMissingColor, static_cast<float>(m_Doc.DPI() / 96.0 * m_Doc.Scale() / 100.0));
        const float fL = static_cast<float>(L), fT = static_cast<float>(T), fW = static_cast<float>(W),
                    fH = static_cast<float>(H);
        // The corner radius is W / 20, and the diagonals stop 1/20 of the width and height short
        // of each edge.
        DrawRoundRect(canvas, cross, TDrawRectF{fL, fT, fW, fH}, fW / 20, fW / 20);
        canvas.DrawLine(cross, fL + fW / 20, fT + fH / 20, fL + 19 * fW / 20, fT + 19 * fH / 20);
        canvas.DrawLine(cross, fL + 19 * fW / 20, fT + fH / 20, fL + fW / 20, fT + 19 * fH / 20);
    }

    // A focused shape that names a picture shows the file name centred 4 pixels below its box. The
    // name uses the shape's font style only when the shape has text, and plain style otherwise. It
    // is black in colour output and the grey of the font colour in monochrome.
    if (bIsFocus && !shape.ImageFileName.empty()) {
        const TDrawFont caption{shape.FontName, font.EmPoints, shape.Text.empty() ? uint8_t{0} : style};
        const TDrawBrush captionBrush = SolidBrush(bColor ? 0x000000 : GrayColor(shape.FontColor));
        const float w = StringWidth(canvas, shape.ImageFileName, caption);
        canvas.DrawString(shape.ImageFileName, caption,
                          TDrawPointF{static_cast<float>(L + W / 2 - w / 2), static_cast<float>(T + H + 4)},
                          captionBrush);
    }
    // The handles are drawn last, so they lie over the figure, picture, text and caption.
    if (bIsFocus) DrawPageObjectHandles(canvas, shape);
}

} // namespace kdn2
