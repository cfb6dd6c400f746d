// Free drawing objects of the ER model: comments, shapes and lines, each on one page, with their "[Comment]",
// "[Shape]" and "[Line]" sections.
#pragma once

#include <cstdint>
#include <string>

#include "er/uERObject.h"

namespace kdn2 {

// Shape kinds, stored by name.
enum TERShapeType : uint8_t {
    stRectangle,
    stRoundRect,
    stEllipse,
    stRound,
    stCross,
    stStickMan,
    stAllowUpper,
    stAllowLower,
    stAllowLeft,
    stAllowRight,
    stDatabase,
    stMail,
    stWindow,
};
// Dash styles.
enum TERLineType : uint8_t { ltSolid, ltNone, ltDash, ltDashDot, ltDashDotDot };
// End marks of a line.
enum TERLineTermType : uint8_t { lttNone, lttRound, lttFillRound, lttAllow, lttFillAllow, lttDiamond, lttFillDiamond };
// Placement of a shape's text.
enum TERTextAlign : uint8_t {
    taLeftTop,
    taCenterTop,
    taRightTop,
    taLeftCenter,
    taCenterCenter,
    taRightCenter,
    taLeftBottom,
    taCenterBottom,
    taRightBottom,
};

// A framed text note.
class TERComment : public TERPageObject {
public:
    explicit TERComment(TERDocument* document);
    static constexpr bool IsKind(TERObjectKind kind) { return kind == TERObjectKind::Comment; }
    void Load(const TStringList& ssSource, int nStartLineNo) override;
    void Save(TStringList& ssSource, TERSaveMode saveMode) override;

    // Display lines of the last layout.
    TStringList m_ssPStrings;
    float m_nFontHeight = 0;
    // Kept in the file's escaped form.
    std::string Comment;
    std::string FontName = "Tahoma";
    double FontSize = 9;
    bool FontBold = false, FontItalic = false, FontUnderline = false;
    TColor FontColor = 0;
    TColor LineColor = 0;
    TColor BkColor = 0xFFFFFF;
};

// A rectangle, ellipse, arrow, pictogram or picture with optional text.
class TERShape : public TERPageObject {
public:
    explicit TERShape(TERDocument* document);
    static constexpr bool IsKind(TERObjectKind kind) { return kind == TERObjectKind::Shape; }
    void Load(const TStringList& ssSource, int nStartLineNo) override;
    void Save(TStringList& ssSource, TERSaveMode saveMode) override;

    TERShapeType ShapeType = stRectangle;
    TColor LineColor = 0;
    int32_t LineWidth = 1;
    TERLineType LineType = ltSolid;
    TColor BrushColor = 0xFFFFFF;
    int32_t BrushAlpha = 255;
    int32_t RoundRectR = 30;
    std::string Text;
    std::string FontName = "Tahoma";
    double FontSize = 9;
    bool FontBold = false, FontItalic = false, FontUnderline = false;
    TColor FontColor = 0;
    TERTextAlign TextAlign = taCenterCenter;
    std::string ImageFileName;
};

// A straight line from (Left, Top) to (Left + Width, Top + Height).
class TERLine : public TERPageObject {
public:
    explicit TERLine(TERDocument* document);
    static constexpr bool IsKind(TERObjectKind kind) { return kind == TERObjectKind::Line; }
    void Load(const TStringList& ssSource, int nStartLineNo) override;
    void Save(TStringList& ssSource, TERSaveMode saveMode) override;

    TColor LineColor = 0;
    int32_t LineWidth = 1;
    TERLineType LineType = ltSolid;
    TERLineTermType StartLineTermType = lttNone;
    TERLineTermType EndLineTermType = lttNone;
    int32_t TermSize = 3;
};

} // namespace kdn2
