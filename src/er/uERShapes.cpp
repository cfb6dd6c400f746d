// Comments, shapes and lines of the ER model.
#include "er/uERShapes.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "er/uERCommon.h"

namespace kdn2 {

namespace {

// The order matches TERShapeType, so an enum value indexes its stored name: Load turns a name back
// into its index and Save writes the name at the shape's index.
constexpr std::array<const char*, 13> kShapeNames = {"Rectangle", "RoundRect",  "Ellipse",    "Round",     "Cross",
                                                     "StickMan",  "AllowUpper", "AllowLower", "AllowLeft", "AllowRight",
                                                     "Database",  "Mail",       "Window"};

// Runs fn(key, value) for every "KEY=value" line, reporting errors at the line's number.
template <class F>
void ForEachKey(const TStringList& ssSource, int nStartLineNo, F&& fn)
{
    // key and value are reused for every line. Lines that SplitKeyValue rejects are skipped, and
    // the callback never sees them.
    std::string key, value;
    for (size_t i = 0; i < ssSource.size(); ++i) {
        if (!SplitKeyValue(ssSource[i], key, value)) continue;
        // Errors raised inside fn are reported at nStartLineNo plus the line's index in the
        // section; for a section starting at 40, its fourth line reports as 43.
        WithLineNo(nStartLineNo + static_cast<int>(i), [&] { fn(key, value); });
    }
}

// Width and height are floats in memory, but Load reads them as integers, so Save writes them
// rounded with RoundHalfEven to keep a written file readable.
std::string Size(float v) { return fmt::format("{}", RoundHalfEven(v)); }

} // namespace

// A comment whose section has no WIDTH or HEIGHT key keeps this 200 × 60 size.
TERComment::TERComment(TERDocument* document) : TERPageObject(document, TERObjectKind::Comment)
{
    LPosition().Width = 200;
    LPosition().Height = 60;
}

void TERComment::Load(const TStringList& ssSource, int nStartLineNo)
{
    // The base class reads its own keys first. The pass below then sees every line again and
    // ignores keys it does not know.
    TERPageObject::Load(ssSource, nStartLineNo);
    ForEachKey(ssSource, nStartLineNo, [&](const std::string& key, const std::string& value) {
        // The text is stored as read, without UnescapeText, and Save writes it back unchanged.
        // FONTSIZE and FONTSIZEREAL set the same field, so whichever comes later in the section
        // wins. A font flag is true only for the exact value "1".
        if (key == "COMMENT")
            Comment = value;
        else if (key == "WIDTH")
            LPosition().Width = static_cast<float>(StrToInt(value));
        else if (key == "HEIGHT")
            LPosition().Height = static_cast<float>(StrToInt(value));
        else if (key == "FONTNAME")
            FontName = value;
        else if (key == "FONTBOLD")
            FontBold = value == "1";
        else if (key == "FONTITALIC")
            FontItalic = value == "1";
        else if (key == "FONTUNDERLINE")
            FontUnderline = value == "1";
        else if (key == "FONTSIZE" || key == "FONTSIZEREAL")
            FontSize = ERFontSize(value);
        else if (key == "FONTCOLOR")
            FontColor = StrToInt(value);
        else if (key == "LINECOLOR")
            LineColor = StrToInt(value);
        else if (key == "BKCOLOR")
            BkColor = StrToInt(value);
        else if (key == "ZORDER")
            ZOrder = StrToInt(value);
    });
}

// The font and colour lines come first, then the base class's lines, then Width and Height. Every
// key is written even when it still has its default value.
void TERComment::Save(TStringList& ssSource, TERSaveMode saveMode)
{
    ssSource.push_back("[Comment]");
    ssSource.push_back("Comment=" + Comment);
    ssSource.push_back("FontName=" + FontName);
    ssSource.push_back(std::string("FontBold=") + (FontBold ? "1" : "0"));
    ssSource.push_back(std::string("FontItalic=") + (FontItalic ? "1" : "0"));
    ssSource.push_back(std::string("FontUnderline=") + (FontUnderline ? "1" : "0"));
    ssSource.push_back("FontSize=" + ERFloatToStr(FontSize));
    ssSource.push_back("FontColor=" + ColorToHexText(FontColor, 6));
    ssSource.push_back("LineColor=" + ColorToHexText(LineColor, 6));
    ssSource.push_back("BkColor=" + ColorToHexText(BkColor, 6));
    TERPageObject::Save(ssSource, saveMode);
    ssSource.push_back("Width=" + Size(LPosition().Width));
    ssSource.push_back("Height=" + Size(LPosition().Height));
}

// Unlike comments and lines, a shape keeps the base class's initial size.
TERShape::TERShape(TERDocument* document) : TERPageObject(document, TERObjectKind::Shape) {}

void TERShape::Load(const TStringList& ssSource, int nStartLineNo)
{
    TERPageObject::Load(ssSource, nStartLineNo);
    // An unknown key is ignored. Width and height go through integer parsing, so a fractional
    // value is not read as such.
    ForEachKey(ssSource, nStartLineNo, [&](const std::string& key, const std::string& value) {
        if (key == "WIDTH")
            LPosition().Width = static_cast<float>(StrToInt(value));
        else if (key == "HEIGHT")
            LPosition().Height = static_cast<float>(StrToInt(value));
        else if (key == "TEXT")
            Text = UnescapeText(value);
        else if (key == "FONTNAME")
            FontName = value;
        else if (key == "FONTSIZE" || key == "FONTSIZEREAL")
            FontSize = ERFontSize(value);
        else if (key == "FONTBOLD")
            FontBold = value == "1";
        else if (key == "FONTITALIC")
            FontItalic = value == "1";
        else if (key == "FONTUNDERLINE")
            FontUnderline = value == "1";
        else if (key == "FONTCOLOR")
            FontColor = StrToInt(value);
        else if (key == "TEXTALIGN") {
            // An alignment outside 0–8 falls back to taLeftTop, not to the member's taCenterCenter
            // default; a stored 9 loads as taLeftTop.
            const int32_t v = StrToInt(value);
            TextAlign = v >= 0 && v <= taRightBottom ? static_cast<TERTextAlign>(v) : taLeftTop;
        } else if (key == "LINECOLOR")
            LineColor = StrToInt(value);
        else if (key == "LINEWIDTH")
            LineWidth = RoundHalfEven(ERStrToFloat(value));
        else if (key == "LINETYPE") {
            // A line type outside ltSolid..ltDashDotDot reads as ltSolid. Unlike TERLine, a shape
            // accepts ltNone.
            const int32_t v = StrToInt(value);
            LineType = v >= 0 && v <= ltDashDotDot ? static_cast<TERLineType>(v) : ltSolid;
        } else if (key == "BRUSHCOLOR")
            BrushColor = StrToInt(value);
        else if (key == "BRUSHALPHA")
            BrushAlpha = StrToInt(value);
        else if (key == "ROUNDRECTR")
            RoundRectR = std::max(1, StrToInt(value));
        else if (key == "SHAPETYPE") {
            // The name is matched ignoring case, so "ellipse" selects stEllipse. An unknown name
            // leaves ShapeType unchanged, at stRectangle for a new shape.
            const std::string upper = UpperCaseUnicode(value);
            for (size_t k = 0; k < kShapeNames.size(); ++k)
                if (upper == UpperCase(kShapeNames[k])) ShapeType = static_cast<TERShapeType>(k);
        } else if (key == "IMAGEFILENAME")
            ImageFileName = UnescapeText(value);
        else if (key == "ZORDER")
            ZOrder = StrToInt(value);
    });
}

// Style lines are written only when they differ from the member defaults. Load leaves an absent
// key at that same default, so omitting it changes nothing on reload.
void TERShape::Save(TStringList& ssSource, TERSaveMode saveMode)
{
    ssSource.push_back("[Shape]");
    TERPageObject::Save(ssSource, saveMode);
    ssSource.push_back("Width=" + Size(LPosition().Width));
    ssSource.push_back("Height=" + Size(LPosition().Height));
    if (LineColor != 0) ssSource.push_back("LineColor=" + ColorToHexText(LineColor, 6));
    if (LineWidth != 1) ssSource.push_back(fmt::format("LineWidth={}", LineWidth));
    if (LineType != ltSolid) ssSource.push_back(fmt::format("LineType={}", static_cast<int>(LineType)));
    if (BrushColor != 0xFFFFFF) ssSource.push_back("BrushColor=" + ColorToHexText(BrushColor, 6));
    if (BrushAlpha != 255) ssSource.push_back(fmt::format("BrushAlpha={}", BrushAlpha));
    if (RoundRectR != 30) ssSource.push_back(fmt::format("RoundRectR={}", RoundRectR));
    // std::min maps an out-of-range ShapeType to the last name, "Window", instead of indexing past
    // the array.
    ssSource.push_back(std::string("ShapeType=") + kShapeNames[std::min<size_t>(ShapeType, kShapeNames.size() - 1)]);
    ssSource.push_back("Text=" + EscapeText(Text));
    ssSource.push_back("FontName=" + FontName);
    ssSource.push_back("FontSize=" + ERFloatToStr(FontSize));
    if (FontBold) ssSource.push_back("FontBold=1");
    if (FontItalic) ssSource.push_back("FontItalic=1");
    if (FontUnderline) ssSource.push_back("FontUnderline=1");
    ssSource.push_back("FontColor=" + ColorToHexText(FontColor, 6));
    if (TextAlign != taCenterCenter) ssSource.push_back(fmt::format("TextAlign=${}", static_cast<int>(TextAlign)));
    if (!ImageFileName.empty()) ssSource.push_back("ImageFileName=" + EscapeText(ImageFileName));
}

// Without WIDTH and HEIGHT, a loaded line runs 200 units right and 200 units down from its start.
TERLine::TERLine(TERDocument* document) : TERPageObject(document, TERObjectKind::Line)
{
    LPosition().Width = 200;
    LPosition().Height = 200;
}

void TERLine::Load(const TStringList& ssSource, int nStartLineNo)
{
    TERPageObject::Load(ssSource, nStartLineNo);
    ForEachKey(ssSource, nStartLineNo, [&](const std::string& key, const std::string& value) {
        // Any end-mark value outside lttNone..lttFillDiamond reads as lttAllow rather than
        // lttNone.
        const auto term = [&] {
            const int32_t v = StrToInt(value);
            return v >= 0 && v <= lttFillDiamond ? static_cast<TERLineTermType>(v) : lttAllow;
        };
        // LINEWIDTH is parsed as a float and rounded, so a stored 1.5 becomes an integer width.
        if (key == "WIDTH")
            LPosition().Width = static_cast<float>(StrToInt(value));
        else if (key == "HEIGHT")
            LPosition().Height = static_cast<float>(StrToInt(value));
        else if (key == "LINECOLOR")
            LineColor = StrToInt(value);
        else if (key == "LINEWIDTH")
            LineWidth = RoundHalfEven(ERStrToFloat(value));
        else if (key == "LINETYPE") {
            // A free line is never invisible: ltNone reads as solid.
            const int32_t v = StrToInt(value);
            LineType = v >= 0 && v <= ltDashDotDot && v != ltNone ? static_cast<TERLineType>(v) : ltSolid;
        } else if (key == "STARTLINETERMTYPE")
            StartLineTermType = term();
        else if (key == "ENDLINETERMTYPE")
            EndLineTermType = term();
        else if (key == "TERMSIZE")
            TermSize = std::clamp(StrToInt(value), 1, 5);
        else if (key == "ZORDER")
            ZOrder = StrToInt(value);
    });
}

// As with shapes, each line whose value equals the constructor default is left out of the section.
void TERLine::Save(TStringList& ssSource, TERSaveMode saveMode)
{
    ssSource.push_back("[Line]");
    TERPageObject::Save(ssSource, saveMode);
    ssSource.push_back("Width=" + Size(LPosition().Width));
    ssSource.push_back("Height=" + Size(LPosition().Height));
    if (LineColor != 0) ssSource.push_back("LineColor=" + ColorToHexText(LineColor, 6));
    if (LineWidth != 1) ssSource.push_back(fmt::format("LineWidth={}", LineWidth));
    if (LineType != ltSolid) ssSource.push_back(fmt::format("LineType={}", static_cast<int>(LineType)));
    if (StartLineTermType != lttNone)
        ssSource.push_back(fmt::format("StartLineTermType={}", static_cast<int>(StartLineTermType)));
    if (EndLineTermType != lttNone)
        ssSource.push_back(fmt::format("EndLineTermType={}", static_cast<int>(EndLineTermType)));
    // Load clamps TermSize to 1–5, so an edited file holding 9 comes back as 5 and is written as
    // "TermSize=5".
    if (TermSize != 3) ssSource.push_back(fmt::format("TermSize={}", TermSize));
}

} // namespace kdn2
