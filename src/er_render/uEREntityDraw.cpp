// Entity boxes: their size and columns in each view mode, and their drawing with name label, rows, marks,
// highlight, overflow marker, handles and shadow.
#include <algorithm>
#include <cmath>

#include "er/uER.h"
#include "er/uERCommon.h"
#include "er_render/uERRender.h"
#include "er_render/uGDIPlusHelper.h"

namespace kdn2 {

namespace {

constexpr TColor kFkColor = 0x003366;
constexpr TColor kLandPColor = 0x79009A;
constexpr TColor kTagColor = 0x6BA135;
constexpr TColor kShadowColor = 0xC0C0C0;
constexpr const char* kMoreRows = "<続きあり>";

// Rows a box shows at most; below 1 the rows would get negative heights.
int MaxRows(const TERDocument& doc) { return std::max<int32_t>(doc.MaxEntityRowShow, 1); }

TERViewMode PageViewMode(const TERDocument& doc)
{
    const TERPage* page = doc.GetCurrentPageInfo();
    return EffectiveViewMode(page ? page->ViewMode : vmAttribute);
}

const std::string& DisplayName(const TERDocument& doc, const std::string& pname, const std::string& lname)
{
    return doc.LogicalView() ? lname : pname;
}

const std::string& OtherName(const TERDocument& doc, const std::string& pname, const std::string& lname)
{
    return doc.LogicalView() ? pname : lname;
}

// The type text of an attribute by the document's domain decoding; bDefaultDomains false keeps the default
// domains undecoded even under decoding 2 (the layout without the width fix).
std::string TypeText(const TERDocument& doc, const TERAttribute& a, bool bDefaultDomains = true)
{
    switch (doc.DecodeDomain()) {
    case 0: return a.DataType;
    case 1: return doc.DecodeUserDomain(a.DataType);
    case 2: return bDefaultDomains ? doc.DecodeUserAndDefaultDomain(a.DataType) : doc.DecodeUserDomain(a.DataType);
    default: return {};
    }
}

// Box sizes follow the text at the document's font, resolution and scale: a row is the font's size in points with
// line spacing, the narrowest box 50 pixels at screen resolution and 100 %.
constexpr double kLineSpacing = 1.2;
constexpr double kPointsPerInch = 72.0;
constexpr int32_t kMinBoxWidthAtScreenDpi = 50;
constexpr int32_t kScreenDpi = 96;
// The entity view's box is two rows high around its name.
constexpr int kNameBoxRows = 2;
// Room after the longest text of a box, and after the type of a type column.
constexpr const char* kTextPadding = "AA";
constexpr const char* kColumnPadding = "A";
constexpr const char* kFkMark = " (FK)";

struct TBoxSize {
    float Width;
    float Height;
};

// Measures the boxes of one page's view mode.
class TBoxSizer {
public:
    TBoxSizer(const TERDocument& doc, TDrawCanvas& canvas, TERViewMode mode)
        : m_Doc(doc), m_Canvas(canvas), m_Mode(mode),
          m_nZoom(static_cast<float>(doc.Scale()) / 100.0f), m_Font{doc.FontName(),
                                                                    static_cast<float>(doc.FontSize() * kFontEmFactor),
                                                                    0},
          m_nRowHeight(static_cast<float>(doc.FontSize() * kLineSpacing * doc.DPI() / kPointsPerInch * m_nZoom)),
          m_nMinWidth(static_cast<float>(((doc.DPI() * kMinBoxWidthAtScreenDpi) / kScreenDpi) * doc.Scale() / 100))
    {
    }

    // The entity view: the name, two rows high.
    TBoxSize EntityView(const TEREntity& entity) const
    {
        return {Width(DisplayName(m_Doc, entity.PName(), entity.LName()) + kTextPadding), kNameBoxRows * m_nRowHeight};
    }

    // The key view: the widest key row, and a row for each key below the name row.
    TBoxSize KeyView(TEREntity& entity) const
    {
        float boxWidth = m_nMinWidth;
        int rows = 1;
        for (TERAttribute* a : entity.ShowAttributeList()) {
            if (a->KeyIdx == -1) continue;
            std::string text = DisplayName(m_Doc, a->PName, a->LName) + kTextPadding;
            if (a->IsFkFlag) text += kFkMark;
            boxWidth = std::max(boxWidth, Width(text));
            ++rows;
        }
        return {boxWidth, static_cast<float>(rows) * m_nRowHeight};
    }

    // The attribute views: the widest row, widened by the columns of other names and types where the mode lines
    // them up; the columns' left edges and the rows' height go to the layout. Each column begins one "A" inside
    // the padding of what stands left of it.
    TBoxSize AttributeView(TEREntity& entity, float left, TEREntityLayout& layout) const
    {
        const bool fix = m_Doc.BugFixEntityWidth;
        const TERAttributeList& shown = entity.ShowAttributeList();
        const int rows = std::min(shown.Count(), MaxRows(m_Doc));
        float boxWidth = m_nMinWidth;
        for (TERAttribute* a : shown) boxWidth = std::max(boxWidth, Width(RowText(*a, fix)));
        const bool columns = fix ? (m_Mode == vmAttrAndType2 || m_Mode == vmAttrLandP || m_Mode == vmAttrLandPandType2)
                                 : m_Mode >= vmAttrAndType2;
        if (columns) {
            const float charWidth = Width("A");
            auto widest = [&](auto&& textOf) {
                float columnWidth = 0;
                for (int i = 0; i < rows; ++i)
                    columnWidth = std::max(columnWidth, Width(textOf(*shown.GetAttribute(i))));
                return columnWidth;
            };
            if (m_Mode == vmAttrLandPandType2) {
                layout.Col2Left = left + boxWidth - charWidth;
                const float otherNames =
                    widest([&](const TERAttribute& at) { return OtherName(m_Doc, at.PName, at.LName) + kTextPadding; });
                boxWidth = boxWidth + otherNames - charWidth;
            }
            layout.DataTypeLeft = left + boxWidth - charWidth;
            const float lastColumn = widest([&](const TERAttribute& at) {
                std::string text = m_Mode == vmAttrLandP ? OtherName(m_Doc, at.PName, at.LName)
                                                         : TypeText(m_Doc, at, fix) + kColumnPadding;
                if (at.IsFkFlag) text += kFkMark;
                return text;
            });
            boxWidth = boxWidth + lastColumn;
        }
        // An entity without rows keeps the height of one.
        layout.TextRowsHeight = static_cast<float>(std::max(rows, 1)) * m_nRowHeight;
        return {boxWidth, layout.TextRowsHeight};
    }

private:
    float Width(const std::string& text) const { return StringWidth(m_Canvas, text, m_Font) * m_nZoom; }

    // One row as measured for the box's width: the name (with the other name), the foreign-key mark and the type
    // where the mode writes them after the name. Without the width fix some modes measure less than they show.
    std::string RowText(const TERAttribute& a, bool fix) const
    {
        const std::string& disp = DisplayName(m_Doc, a.PName, a.LName);
        std::string text = m_Mode == vmAttrLandPandType
                               ? disp + " (" + OtherName(m_Doc, a.PName, a.LName) + ")" + kTextPadding
                               : disp + kTextPadding;
        if (a.IsFkFlag && (m_Mode == vmAttribute || m_Mode == vmAttrAndType || (fix && m_Mode == vmAttrLandPandType)))
            text += kFkMark;
        if (m_Mode == vmAttrAndType || (m_Mode == vmAttrLandPandType && fix)) text += "  " + TypeText(m_Doc, a);
        return text;
    }

    const TERDocument& m_Doc;
    TDrawCanvas& m_Canvas;
    const TERViewMode m_Mode;
    const float m_nZoom;
    const TDrawFont m_Font;
    const float m_nRowHeight;
    const float m_nMinWidth;
};

// The child of an identifying relationship: its box and shadow get round corners.
bool IsIdentifyingChild(const TERDocument& doc, const TEREntity& entity)
{
    for (const TERRelation* rel : doc.RelationEndsNaming(entity.PName()))
        if (rel->Dependence && rel->EntityPName2() == entity.PName()) return true;
    return false;
}

} // namespace

const TEREntityLayout& TERRenderer::EntityLayout(const TEREntity& entity) const
{
    static const TEREntityLayout kNotLaidOut;
    const auto it = m_EntityLayouts.find(&entity);
    return it == m_EntityLayouts.end() ? kNotLaidOut : it->second;
}

void TERRenderer::FitEntity(TEREntity& entity)
{
    TERDocument& doc = m_Doc;
    TERPosition* pos = entity.GetPosition(doc.CurrentPage());
    if (!pos || !m_Canvas) return;
    const TERViewMode mode = PageViewMode(doc);
    const TBoxSizer sizer(doc, *m_Canvas, mode);
    // A later layout in another mode leaves the columns it does not set as they were.
    TEREntityLayout& layout = m_EntityLayouts[&entity];

    TERPosition& p = entity.PPosition();
    p.Left = doc.L2P(RoundHalfEven(pos->Left));
    p.Top = doc.L2P(RoundHalfEven(pos->Top));
    TBoxSize size{};
    if (mode == vmEntity || mode == vmKey) {
        if (!pos->UseSize) size = mode == vmEntity ? sizer.EntityView(entity) : sizer.KeyView(entity);
    } else {
        // The columns are laid out even in a box the user sized.
        size = sizer.AttributeView(entity, p.Left, layout);
    }
    if (pos->UseSize) {
        p.Width = doc.L2P(RoundHalfEven(pos->Width));
        p.Height = doc.L2P(RoundHalfEven(pos->Height));
    } else {
        p.Width = size.Width;
        p.Height = size.Height;
    }
    layout.Dependence = IsIdentifyingChild(doc, entity);
}

void TERRenderer::DrawEntityShadow(TEREntity& entity)
{
    TERDocument& doc = m_Doc;
    if (!m_Canvas || !entity.GetPosition(doc.CurrentPage())) return;
    TDrawCanvas& canvas = *m_Canvas;
    const TDrawFont font{doc.FontName(), static_cast<float>(doc.CalcFontSize() * kFontEmFactor), 0};
    const float th = StringHeight(canvas, "A", font);
    const TERPosition& p = entity.PPosition();
    const TDrawRectF rect{p.Left + th / 3, p.Top + th / 3, p.Width, p.Height};
    const TDrawBrush brush = SolidBrush(kShadowColor);
    if (EntityLayout(entity).Dependence)
        FillRoundRect(canvas, brush, rect, th * 2 / 3, th * 2 / 3);
    else
        canvas.FillRectangle(brush, rect);
}

namespace {

// What drawing one entity box needs, and the steps of drawing it: the name label over the box, the frame, the
// rows of the page's view mode, and the handles of a selected box.
class TEntityPainter {
public:
    TEntityPainter(TERDocument& doc, TDrawCanvas& canvas, TEREntity& entity, const TEREntityLayout& layout, bool bColor)
        : m_Doc(doc), m_Canvas(canvas), m_Entity(entity), m_Layout(layout), m_bColor(bColor),
          m_Mode(PageViewMode(doc)), m_Font{doc.FontName(), static_cast<float>(doc.CalcFontSize() * kFontEmFactor), 0},
          m_nCw(StringWidth(canvas, "AAAAA", m_Font) / 5), m_nTh(StringHeight(canvas, "A", m_Font)),
          m_TextColor(Mono(entity.Color, NearestMonochrome)),
          m_FkColor(Mono(m_Mode == vmAttrLandP ? kLandPColor : kFkColor, GrayColor)),
          m_LandPColor(Mono(kLandPColor, GrayColor)), m_TagColor(Mono(kTagColor, GrayColor)),
          m_Highlight(Mono(kHighlightColor, GrayColor)),
          m_Pen(ColorPen(Mono(entity.Color, GrayColor), static_cast<float>(doc.DPI()) / 96.0f * doc.Scale() / 200.0f)),
          m_Body(SolidBrush(entity.EffectMode == emGradation ? kWhite : entity.BkColor)),
          m_HighlightBrush(SolidBrush(m_Highlight)), m_WhiteBrush(SolidBrush(kWhite)),
          m_P(entity.PPosition()), m_Box{m_P.Left, m_P.Top, m_P.Width, m_P.Height},
          m_sEntityName(DisplayName(doc, entity.PName(), entity.LName())),
          m_sEntityOther(OtherName(doc, entity.PName(), entity.LName()))
    {
    }

    TERViewMode Mode() const { return m_Mode; }

    // The name on the box's top edge, with the other name and the tag where the mode and document show them.
    void DrawNameLabel()
    {
        std::string label = m_sEntityName;
        if (m_Mode == vmAttrLandPandType || m_Mode == vmAttrLandPandType2) label += " (" + m_sEntityOther + ")";
        const bool found = IsFound(m_Doc, label);
        TTextExtent e = m_Canvas.MeasureString(label, m_Font);
        m_Canvas.FillRectangle(found ? m_HighlightBrush : m_Body,
                               TDrawRectF{m_P.Left, m_P.Top - e.Height, e.Width, e.Height});
        m_Canvas.DrawString(label, m_Font, TDrawPointF{m_P.Left, m_P.Top - e.Height},
                            found ? m_WhiteBrush : SolidBrush(m_TextColor));
        float x = m_P.Left + e.Width;
        if (m_Mode == vmAttrLandP) {
            const std::string second = " " + m_sEntityOther;
            const TTextExtent e2 = m_Canvas.MeasureString(second, m_Font);
            m_Canvas.FillRectangle(found ? m_HighlightBrush : m_Body,
                                   TDrawRectF{x, m_P.Top - e2.Height, e2.Width, e2.Height});
            m_Canvas.DrawString(second, m_Font, TDrawPointF{x, m_P.Top - e2.Height},
                                found ? m_WhiteBrush : SolidBrush(m_LandPColor));
            x += e2.Width;
        }
        if (m_Doc.ShowTag && !m_Entity.Tag.empty()) {
            const std::string tag = " <" + m_Entity.Tag + ">";
            const TTextExtent e3 = m_Canvas.MeasureString(tag, m_Font);
            m_Canvas.FillRectangle(m_Body, TDrawRectF{x, m_P.Top - e3.Height, e3.Width, e3.Height});
            m_Canvas.DrawString(tag, m_Font, TDrawPointF{x, m_P.Top - e3.Height}, SolidBrush(m_TagColor));
        }
    }

    // The filled box: rounded for a dependent entity, dashed for one without DDL; the gradation brush, once set
    // here, also fills what is drawn after the box.
    void DrawFrame()
    {
        if (m_Entity.EffectMode == emGradation) {
            const TDrawRectF r{static_cast<float>(RoundHalfEven(m_P.Left)), static_cast<float>(RoundHalfEven(m_P.Top)),
                               static_cast<float>(RoundHalfEven(m_P.Width)),
                               static_cast<float>(RoundHalfEven(m_P.Height))};
            m_Body = TDrawBrush{ConvColorToARGB(Mono(m_Entity.BkColor, GrayColor), 255), true, 0xFFFFFFFF, r};
        }
        if (m_Entity.NoDDL) m_Pen.Dash = {2, 2};

        if (m_Layout.Dependence) {
            FillRoundRect(m_Canvas, m_Body, m_Box, m_nTh * 2 / 3, m_nTh * 2 / 3);
            DrawRoundRect(m_Canvas, m_Pen, m_Box, m_nTh * 2 / 3, m_nTh * 2 / 3);
        } else {
            m_Canvas.FillRectangle(m_Body, m_Box);
            m_Canvas.DrawRectangle(m_Pen, m_Box);
        }
    }

    // The entity view: the name alone inside the box.
    void DrawNameInside(const TERPosition& pos)
    {
        if (pos.UseSize) m_Canvas.SetClip(m_Box);
        const float y = static_cast<float>(RoundHalfEven(m_P.Top + m_nTh / 2));
        const bool found = IsFound(m_Doc, m_sEntityName);
        if (found)
            m_Canvas.FillRectangle(m_HighlightBrush, TDrawRectF{m_P.Left + m_nCw / 2, y, m_P.Width - m_nCw, m_nTh});
        m_Canvas.DrawString(m_sEntityName, m_Font, TDrawPointF{m_P.Left + m_nCw, y},
                            found ? m_WhiteBrush : SolidBrush(m_TextColor));
        m_Canvas.ResetClip();
    }

    // The key view: one row per key column, marked when it is also a foreign key.
    void DrawKeyRows(const TERPosition& pos)
    {
        if (pos.UseSize) m_Canvas.SetClip(m_Box);
        const TERAttributeList& keys = m_Entity.ShowKeyAttributeList();
        for (int k = 0; k < keys.Count(); ++k) {
            const TERAttribute& a = *keys.GetAttribute(k);
            const float x = m_P.Left + m_nCw;
            const float y = static_cast<float>(RoundHalfEven(m_P.Top + m_nTh / 2 + k * m_nTh + 1));
            const std::string& text = DisplayName(m_Doc, a.PName, a.LName);
            const bool found = IsFound(m_Doc, text);
            if (found)
                m_Canvas.FillRectangle(m_HighlightBrush, TDrawRectF{m_P.Left + m_nCw / 2, y, m_P.Width - m_nCw, m_nTh});
            m_Canvas.DrawString(text, m_Font, TDrawPointF{x, y}, found ? m_WhiteBrush : RowColor(a));
            Strike(a, x, y, text);
            if (a.IsFkFlag) {
                const float x2 = x + static_cast<float>(RoundHalfEven(StringWidth(m_Canvas, text, m_Font)));
                m_Canvas.DrawString(" (FK)", m_Font, TDrawPointF{x2, y}, found ? m_WhiteBrush : SolidBrush(m_FkColor));
                Strike(a, x2, y, " (FK)");
            }
        }
        m_Canvas.ResetClip();
    }

    // The attribute views: the key rows, a line under them, then the other rows as far as the box and the
    // document's row limit allow, and a mark below the box when rows were left out. A draft shows a cross instead.
    void DrawAttributeRows(const TERPosition& pos, bool bDraftMode)
    {
        const TERAttributeList& shown = m_Entity.ShowAttributeList();
        const int maxRows = MaxRows(m_Doc);
        const int n = std::min(shown.Count(), maxRows);
        auto rowY = [&](int r) { return m_P.Top + r * m_Layout.TextRowsHeight / std::max(n, 1) + 1; };
        if (bDraftMode) {
            m_Canvas.DrawLine(m_Pen, m_P.Left, m_P.Top, m_P.Left + m_P.Width, m_P.Top + m_P.Height);
            m_Canvas.DrawLine(m_Pen, m_P.Left + m_P.Width, m_P.Top, m_P.Left, m_P.Top + m_P.Height);
            return;
        }
        if (pos.UseSize) m_Canvas.SetClip(m_Box);
        bool overflow = false;
        const TERAttributeList& keys = m_Entity.ShowKeyAttributeList();
        for (int r = 0; r < keys.Count(); ++r) {
            const TERAttribute& a = *keys.GetAttribute(r);
            if (a.KeyIdx >= maxRows) continue;
            const float y = rowY(r);
            if (y + m_nTh * 2 / 3 >= m_P.Top + m_P.Height) {
                overflow = true;
                continue;
            }
            DrawAttributeRow(a, y);
        }
        int r = keys.Count();
        for (int i = 0; i < shown.Count() && r < maxRows; ++i) {
            const TERAttribute& a = *shown.GetAttribute(i);
            if (a.KeyIdx != -1) continue;
            const float y = rowY(r);
            if (y + m_nTh * 2 / 3 >= m_P.Top + m_P.Height) {
                overflow = true;
                break;
            }
            DrawAttributeRow(a, y);
            ++r;
        }
        if (n != 0) {
            const float y = m_P.Top + keys.Count() * m_Layout.TextRowsHeight / n;
            m_Canvas.DrawLine(m_Pen, m_P.Left, y, m_P.Left + m_P.Width, y);
        }
        m_Canvas.ResetClip();
        if (m_Entity.AttributeCount() > maxRows || overflow) {
            const TTextExtent e = m_Canvas.MeasureString(kMoreRows, m_Font);
            const float x = std::max(m_P.Left, m_P.Left + m_P.Width - e.Width);
            const float y = m_P.Top + m_P.Height + 1;
            m_Canvas.FillRectangle(m_Body, TDrawRectF{x, y, e.Width, e.Height});
            m_Canvas.DrawString(kMoreRows, m_Font, TDrawPointF{x, y}, SolidBrush(m_TextColor));
        }
    }

    // The eight handles of a selected box.
    void DrawHandles()
    {
        const float L = m_P.Left, T = m_P.Top, W = m_P.Width, H = m_P.Height;
        const TDrawPointF points[] = {{L, T},         {L + W, T},     {L, T + H},         {L + W, T + H},
                                      {L + W / 2, T}, {L, T + H / 2}, {L + W / 2, T + H}, {L + W, T + H / 2}};
        for (const auto& pt : points)
            DrawHandleMark(m_Canvas, RoundHalfEven(pt.X), RoundHalfEven(pt.Y), false, kHighlightColor);
    }

private:
    // A colour as given, or by rule when printing without colour.
    TColor Mono(TColor c, TColor (*rule)(TColor)) const { return m_bColor ? c : rule(c); }

    // A disabled attribute's text is struck through.
    void Strike(const TERAttribute& a, float x, float y, const std::string& text)
    {
        if (!a.Enable)
            m_Canvas.DrawLine(m_Pen, x, y + m_nTh / 2, x + StringWidth(m_Canvas, text, m_Font), y + m_nTh / 2);
    }

    TDrawBrush RowColor(const TERAttribute& a) const
    {
        return SolidBrush(a.Color != -1 ? Mono(a.Color, NearestMonochrome) : m_TextColor);
    }

    // One attribute row: the NOT NULL mark, the name (and other name), then in its own column or after the name
    // the type, the other name and the foreign-key mark, as the mode shows them.
    void DrawAttributeRow(const TERAttribute& a, float y)
    {
        const float x = m_P.Left + m_nCw;
        if (a.NotNull)
            m_Canvas.DrawRectangle(m_Pen, TDrawRectF{m_P.Left + m_nCw / 3, y + m_nTh / 3, m_nCw / 3, m_nTh / 3});
        const bool found = IsFound(m_Doc, a.PName) || IsFound(m_Doc, a.LName);
        if (found)
            m_Canvas.FillRectangle(m_HighlightBrush, TDrawRectF{m_P.Left + m_nCw / 2, y, m_P.Width - m_nCw, m_nTh});
        const std::string& disp = DisplayName(m_Doc, a.PName, a.LName);
        const std::string& other = OtherName(m_Doc, a.PName, a.LName);
        const std::string rowText = m_Mode == vmAttrLandPandType ? disp + " (" + other + ")" : disp;
        const TDrawBrush textBrush = found ? m_WhiteBrush : RowColor(a);
        m_Canvas.DrawString(rowText, m_Font, TDrawPointF{x, y}, textBrush);
        Strike(a, x, y, rowText);
        if (m_Mode == vmAttrLandPandType2) {
            const std::string col2 = "  " + other;
            m_Canvas.DrawString(col2, m_Font, TDrawPointF{m_Layout.Col2Left, y}, textBrush);
            Strike(a, m_Layout.Col2Left, y, col2);
        }
        if (m_Mode != vmAttribute || a.IsFkFlag) {
            std::string further;
            if (m_Mode == vmAttrLandP)
                further = "  " + other;
            else if (m_Mode != vmAttribute)
                further = "  " + TypeText(m_Doc, a);
            if (a.IsFkFlag) further += " (FK)";
            const bool column = m_Mode == vmAttrAndType2 || m_Mode == vmAttrLandP || m_Mode == vmAttrLandPandType2;
            const float x3 = column ? m_Layout.DataTypeLeft
                                    : x + static_cast<float>(RoundHalfEven(StringWidth(m_Canvas, rowText, m_Font)));
            m_Canvas.DrawString(further, m_Font, TDrawPointF{x3, y}, found ? m_WhiteBrush : SolidBrush(m_FkColor));
            Strike(a, x3, y, further);
        }
    }

    TERDocument& m_Doc;
    TDrawCanvas& m_Canvas;
    TEREntity& m_Entity;
    const TEREntityLayout& m_Layout;
    const bool m_bColor;
    const TERViewMode m_Mode;
    const TDrawFont m_Font;
    const float m_nCw;
    const float m_nTh;
    const TColor m_TextColor, m_FkColor, m_LandPColor, m_TagColor, m_Highlight;
    TDrawPen m_Pen;
    TDrawBrush m_Body;
    const TDrawBrush m_HighlightBrush;
    const TDrawBrush m_WhiteBrush;
    const TERPosition& m_P;
    const TDrawRectF m_Box;
    const std::string& m_sEntityName;
    const std::string& m_sEntityOther;
};

} // namespace

void TERRenderer::DrawEntity(TEREntity& entity, bool bIsFocus, bool bColor, bool bDraftMode)
{
    const TERPosition* pos = entity.GetPosition(m_Doc.CurrentPage());
    if (!pos || !m_Canvas) return;
    TEntityPainter painter(m_Doc, *m_Canvas, entity, EntityLayout(entity), bColor);
    if (painter.Mode() != vmEntity) painter.DrawNameLabel();
    painter.DrawFrame();
    if (painter.Mode() == vmEntity)
        painter.DrawNameInside(*pos);
    else if (painter.Mode() == vmKey)
        painter.DrawKeyRows(*pos);
    else
        painter.DrawAttributeRows(*pos, bDraftMode);
    if (bIsFocus) painter.DrawHandles();
}

} // namespace kdn2
