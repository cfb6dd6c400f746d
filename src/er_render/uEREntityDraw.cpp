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
constexpr TColor kHighlightColor = 0x0028FF;
constexpr TColor kShadowColor = 0xC0C0C0;
constexpr TColor kWhite = 0xFFFFFF;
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

} // namespace

void TERRenderer::FitEntity(TEREntity& entity)
{
    TERDocument& doc = m_Doc;
    TERPosition* pos = entity.GetPosition(doc.CurrentPage());
    if (!pos || !m_Canvas) return;
    TDrawCanvas& canvas = *m_Canvas;
    const float s = static_cast<float>(doc.Scale()) / 100.0f;
    const TDrawFont font{doc.FontName(), static_cast<float>(doc.FontSize() * 0.92), 0};
    auto width = [&](const std::string& text) { return StringWidth(canvas, text, font) * s; };
    const float R = static_cast<float>(doc.FontSize() * 1.2 * doc.DPI() / 72.0 * s);
    const float Wmin = static_cast<float>(((doc.DPI() * 50) / 96) * doc.Scale() / 100);

    TERPosition& p = entity.PPosition();
    p.Left = doc.L2P(RoundHalfEven(pos->Left));
    p.Top = doc.L2P(RoundHalfEven(pos->Top));
    auto storedSize = [&] {
        p.Width = doc.L2P(RoundHalfEven(pos->Width));
        p.Height = doc.L2P(RoundHalfEven(pos->Height));
    };
    const TERViewMode mode = PageViewMode(doc);

    if (mode == vmEntity) {
        if (pos->UseSize) {
            storedSize();
        } else {
            p.Width = width(DisplayName(doc, entity.PName(), entity.LName()) + "AA");
            p.Height = 2 * R;
        }
    } else if (mode == vmKey) {
        if (pos->UseSize) {
            storedSize();
        } else {
            float w = Wmin;
            int n = 1;
            for (TERAttribute* a : entity.ShowAttributeList()) {
                if (a->KeyIdx == -1) continue;
                std::string text = DisplayName(doc, a->PName, a->LName) + "AA";
                if (a->IsFkFlag) text += " (FK)";
                w = std::max(w, width(text));
                ++n;
            }
            p.Width = w;
            p.Height = static_cast<float>(n) * R;
        }
    } else {
        const bool fix = doc.BugFixEntityWidth;
        const TERAttributeList& shown = entity.ShowAttributeList();
        float w = Wmin;
        int n = std::min(shown.Count(), MaxRows(doc));
        for (TERAttribute* a : shown) {
            const std::string& disp = DisplayName(doc, a->PName, a->LName);
            std::string text =
                mode == vmAttrLandPandType ? disp + " (" + OtherName(doc, a->PName, a->LName) + ")AA" : disp + "AA";
            if (a->IsFkFlag && (mode == vmAttribute || mode == vmAttrAndType || (fix && mode == vmAttrLandPandType)))
                text += " (FK)";
            if (mode == vmAttrAndType || (mode == vmAttrLandPandType && fix)) text += "  " + TypeText(doc, *a);
            w = std::max(w, width(text));
        }
        const bool columns = fix ? (mode == vmAttrAndType2 || mode == vmAttrLandP || mode == vmAttrLandPandType2)
                                 : mode >= vmAttrAndType2;
        if (columns) {
            const float a = width("A");
            auto largest = [&](auto&& textOf) {
                float c = 0;
                for (int i = 0; i < n; ++i) c = std::max(c, width(textOf(*shown.GetAttribute(i))));
                return c;
            };
            if (mode == vmAttrLandPandType2) {
                entity.m_nCol2Left = p.Left + w - a;
                const float c =
                    largest([&](const TERAttribute& at) { return OtherName(doc, at.PName, at.LName) + "AA"; });
                w = w + c - a;
            }
            entity.m_nDataTypeLeft = p.Left + w - a;
            const float c = largest([&](const TERAttribute& at) {
                std::string text =
                    mode == vmAttrLandP ? OtherName(doc, at.PName, at.LName) : TypeText(doc, at, fix) + "A";
                if (at.IsFkFlag) text += " (FK)";
                return text;
            });
            w = w + c;
        }
        if (n == 0) n = 1;
        entity.m_nTextRowsHeight = static_cast<float>(n) * R;
        p.Width = w;
        p.Height = entity.m_nTextRowsHeight;
        if (pos->UseSize) storedSize();
    }

    bool dependence = false;
    for (TERRelation* rel : doc.RelationEndsNaming(entity.PName()))
        if (rel->Dependence && rel->EntityPName2() == entity.PName()) {
            dependence = true;
            break;
        }
    entity.Dependence = dependence;
}

void TERRenderer::DrawEntityShadow(TEREntity& entity)
{
    TERDocument& doc = m_Doc;
    if (!m_Canvas || !entity.GetPosition(doc.CurrentPage())) return;
    TDrawCanvas& canvas = *m_Canvas;
    const TDrawFont font{doc.FontName(), static_cast<float>(doc.CalcFontSize() * 0.92), 0};
    const float th = StringHeight(canvas, "A", font);
    const TERPosition& p = entity.PPosition();
    const TDrawRectF rect{p.Left + th / 3, p.Top + th / 3, p.Width, p.Height};
    const TDrawBrush brush = SolidBrush(kShadowColor);
    if (entity.Dependence)
        FillRoundRect(canvas, brush, rect, th * 2 / 3, th * 2 / 3);
    else
        canvas.FillRectangle(brush, rect);
}

void TERRenderer::DrawEntity(TEREntity& entity, bool bIsFocus, bool bColor, bool bDraftMode)
{
    TERDocument& doc = m_Doc;
    TERPosition* pos = entity.GetPosition(doc.CurrentPage());
    if (!pos || !m_Canvas) return;
    TDrawCanvas& canvas = *m_Canvas;
    const TERViewMode mode = PageViewMode(doc);
    const TDrawFont font{doc.FontName(), static_cast<float>(doc.CalcFontSize() * 0.92), 0};
    const float cw = StringWidth(canvas, "AAAAA", font) / 5;
    const float th = StringHeight(canvas, "A", font);
    auto mono = [bColor](TColor c, TColor (*rule)(TColor)) { return bColor ? c : rule(c); };
    const TColor textColor = mono(entity.Color, NearestMonochrome);
    const TColor fkColor = mono(mode == vmAttrLandP ? kLandPColor : kFkColor, GrayColor);
    const TColor landPColor = mono(kLandPColor, GrayColor);
    const TColor tagColor = mono(kTagColor, GrayColor);
    const TColor highlight = mono(kHighlightColor, GrayColor);
    TDrawPen pen =
        ColorPen(mono(entity.Color, GrayColor), static_cast<float>(doc.DPI()) / 96.0f * doc.Scale() / 200.0f);
    TDrawBrush body = SolidBrush(entity.EffectMode == emGradation ? kWhite : entity.BkColor);
    const TDrawBrush highlightBrush = SolidBrush(highlight);
    const TDrawBrush whiteBrush = SolidBrush(kWhite);
    const TERPosition& p = entity.PPosition();
    const TDrawRectF box{p.Left, p.Top, p.Width, p.Height};
    const std::string& entityName = DisplayName(doc, entity.PName(), entity.LName());
    const std::string& entityOther = OtherName(doc, entity.PName(), entity.LName());

    // Name label on the box's top edge.
    if (mode != vmEntity) {
        std::string label = entityName;
        if (mode == vmAttrLandPandType || mode == vmAttrLandPandType2) label += " (" + entityOther + ")";
        const bool found = IsFound(doc, label);
        TTextExtent e = canvas.MeasureString(label, font);
        canvas.FillRectangle(found ? highlightBrush : body, TDrawRectF{p.Left, p.Top - e.Height, e.Width, e.Height});
        canvas.DrawString(label, font, TDrawPointF{p.Left, p.Top - e.Height},
                          found ? whiteBrush : SolidBrush(textColor));
        float x = p.Left + e.Width;
        if (mode == vmAttrLandP) {
            const std::string second = " " + entityOther;
            const TTextExtent e2 = canvas.MeasureString(second, font);
            canvas.FillRectangle(found ? highlightBrush : body, TDrawRectF{x, p.Top - e2.Height, e2.Width, e2.Height});
            canvas.DrawString(second, font, TDrawPointF{x, p.Top - e2.Height},
                              found ? whiteBrush : SolidBrush(landPColor));
            x += e2.Width;
        }
        if (doc.ShowTag && !entity.Tag.empty()) {
            const std::string tag = " <" + entity.Tag + ">";
            const TTextExtent e3 = canvas.MeasureString(tag, font);
            canvas.FillRectangle(body, TDrawRectF{x, p.Top - e3.Height, e3.Width, e3.Height});
            canvas.DrawString(tag, font, TDrawPointF{x, p.Top - e3.Height}, SolidBrush(tagColor));
        }
    }

    if (entity.EffectMode == emGradation) {
        const TDrawRectF r{static_cast<float>(RoundHalfEven(p.Left)), static_cast<float>(RoundHalfEven(p.Top)),
                           static_cast<float>(RoundHalfEven(p.Width)), static_cast<float>(RoundHalfEven(p.Height))};
        body = TDrawBrush{ConvColorToARGB(mono(entity.BkColor, GrayColor), 255), true, 0xFFFFFFFF, r};
    }
    if (entity.NoDDL) pen.Dash = {2, 2};

    if (entity.Dependence) {
        FillRoundRect(canvas, body, box, th * 2 / 3, th * 2 / 3);
        DrawRoundRect(canvas, pen, box, th * 2 / 3, th * 2 / 3);
    } else {
        canvas.FillRectangle(body, box);
        canvas.DrawRectangle(pen, box);
    }

    auto strike = [&](const TERAttribute& a, float x, float y, const std::string& text) {
        if (!a.Enable) canvas.DrawLine(pen, x, y + th / 2, x + StringWidth(canvas, text, font), y + th / 2);
    };
    auto rowColor = [&](const TERAttribute& a) {
        return SolidBrush(a.Color != -1 ? mono(a.Color, NearestMonochrome) : textColor);
    };

    if (mode == vmEntity) {
        if (pos->UseSize) canvas.SetClip(box);
        const float y = static_cast<float>(RoundHalfEven(p.Top + th / 2));
        const bool found = IsFound(doc, entityName);
        if (found) canvas.FillRectangle(highlightBrush, TDrawRectF{p.Left + cw / 2, y, p.Width - cw, th});
        canvas.DrawString(entityName, font, TDrawPointF{p.Left + cw, y}, found ? whiteBrush : SolidBrush(textColor));
        canvas.ResetClip();
    } else if (mode == vmKey) {
        if (pos->UseSize) canvas.SetClip(box);
        const TERAttributeList& keys = entity.ShowKeyAttributeList();
        for (int k = 0; k < keys.Count(); ++k) {
            const TERAttribute& a = *keys.GetAttribute(k);
            const float x = p.Left + cw;
            const float y = static_cast<float>(RoundHalfEven(p.Top + th / 2 + k * th + 1));
            const std::string& text = DisplayName(doc, a.PName, a.LName);
            const bool found = IsFound(doc, text);
            if (found) canvas.FillRectangle(highlightBrush, TDrawRectF{p.Left + cw / 2, y, p.Width - cw, th});
            canvas.DrawString(text, font, TDrawPointF{x, y}, found ? whiteBrush : rowColor(a));
            strike(a, x, y, text);
            if (a.IsFkFlag) {
                const float x2 = x + static_cast<float>(RoundHalfEven(StringWidth(canvas, text, font)));
                canvas.DrawString(" (FK)", font, TDrawPointF{x2, y}, found ? whiteBrush : SolidBrush(fkColor));
                strike(a, x2, y, " (FK)");
            }
        }
        canvas.ResetClip();
    } else {
        const TERAttributeList& shown = entity.ShowAttributeList();
        const int maxRows = MaxRows(doc);
        const int n = std::min(shown.Count(), maxRows);
        auto rowY = [&](int r) { return p.Top + r * entity.m_nTextRowsHeight / std::max(n, 1) + 1; };
        if (bDraftMode) {
            canvas.DrawLine(pen, p.Left, p.Top, p.Left + p.Width, p.Top + p.Height);
            canvas.DrawLine(pen, p.Left + p.Width, p.Top, p.Left, p.Top + p.Height);
        } else {
            if (pos->UseSize) canvas.SetClip(box);
            bool overflow = false;
            auto drawRow = [&](const TERAttribute& a, float y) {
                const float x = p.Left + cw;
                if (a.NotNull) canvas.DrawRectangle(pen, TDrawRectF{p.Left + cw / 3, y + th / 3, cw / 3, th / 3});
                const bool found = IsFound(doc, a.PName) || IsFound(doc, a.LName);
                if (found) canvas.FillRectangle(highlightBrush, TDrawRectF{p.Left + cw / 2, y, p.Width - cw, th});
                const std::string& disp = DisplayName(doc, a.PName, a.LName);
                const std::string& other = OtherName(doc, a.PName, a.LName);
                const std::string rowText = mode == vmAttrLandPandType ? disp + " (" + other + ")" : disp;
                const TDrawBrush textBrush = found ? whiteBrush : rowColor(a);
                canvas.DrawString(rowText, font, TDrawPointF{x, y}, textBrush);
                strike(a, x, y, rowText);
                if (mode == vmAttrLandPandType2) {
                    const std::string col2 = "  " + other;
                    canvas.DrawString(col2, font, TDrawPointF{entity.m_nCol2Left, y}, textBrush);
                    strike(a, entity.m_nCol2Left, y, col2);
                }
                if (mode != vmAttribute || a.IsFkFlag) {
                    std::string further;
                    if (mode == vmAttrLandP)
                        further = "  " + other;
                    else if (mode != vmAttribute)
                        further = "  " + TypeText(doc, a);
                    if (a.IsFkFlag) further += " (FK)";
                    const bool column = mode == vmAttrAndType2 || mode == vmAttrLandP || mode == vmAttrLandPandType2;
                    const float x3 = column ? entity.m_nDataTypeLeft
                                            : x + static_cast<float>(RoundHalfEven(StringWidth(canvas, rowText, font)));
                    canvas.DrawString(further, font, TDrawPointF{x3, y}, found ? whiteBrush : SolidBrush(fkColor));
                    strike(a, x3, y, further);
                }
            };
            const TERAttributeList& keys = entity.ShowKeyAttributeList();
            for (int r = 0; r < keys.Count(); ++r) {
                const TERAttribute& a = *keys.GetAttribute(r);
                if (a.KeyIdx >= maxRows) continue;
                const float y = rowY(r);
                if (y + th * 2 / 3 >= p.Top + p.Height) {
                    overflow = true;
                    continue;
                }
                drawRow(a, y);
            }
            int r = keys.Count();
            for (int i = 0; i < shown.Count() && r < maxRows; ++i) {
                const TERAttribute& a = *shown.GetAttribute(i);
                if (a.KeyIdx != -1) continue;
                const float y = rowY(r);
                if (y + th * 2 / 3 >= p.Top + p.Height) {
                    overflow = true;
                    break;
                }
                drawRow(a, y);
                ++r;
            }
            if (n != 0) {
                const float y = p.Top + keys.Count() * entity.m_nTextRowsHeight / n;
                canvas.DrawLine(pen, p.Left, y, p.Left + p.Width, y);
            }
            canvas.ResetClip();
            if (entity.AttributeCount() > maxRows || overflow) {
                const TTextExtent e = canvas.MeasureString(kMoreRows, font);
                const float x = std::max(p.Left, p.Left + p.Width - e.Width);
                const float y = p.Top + p.Height + 1;
                canvas.FillRectangle(body, TDrawRectF{x, y, e.Width, e.Height});
                canvas.DrawString(kMoreRows, font, TDrawPointF{x, y}, SolidBrush(textColor));
            }
        }
    }

    if (bIsFocus) {
        const float L = p.Left, T = p.Top, W = p.Width, H = p.Height;
        const TDrawPointF points[] = {{L, T},         {L + W, T},     {L, T + H},         {L + W, T + H},
                                      {L + W / 2, T}, {L, T + H / 2}, {L + W / 2, T + H}, {L + W, T + H / 2}};
        for (const auto& pt : points)
            DrawHandleMark(canvas, RoundHalfEven(pt.X), RoundHalfEven(pt.Y), false, kHighlightColor);
    }
}

} // namespace kdn2
