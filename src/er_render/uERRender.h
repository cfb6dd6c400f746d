// Layout and drawing of an ER document's pages: the document's drawing context (canvas, scale, resolution), the
// page passes with header and footer, printing pages to a page device and drawing one page into a bitmap, and the
// layout and drawing of entities.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/uSysUtils.h"
#include "er/uERObject.h"
#include "er/uERRelation.h"
#include "platform/uCairoCanvas.h"
#include "platform/uDrawCanvas.h"

namespace kdn2 {

class TERDocument;
class TEREntity;
class TERView;
class TERSubtype;
class TERComment;
class TERLine;
class TERShape;
class TERRelation;

// One row of the paper table of printing: the device paper, its orientation, the page's long side b and the
// paper's long side f in millimetres, and the scale f × 100 div b.
struct TERPrintPaper {
    int PrinterPaper; // 9 A4, 12 B4, 8 A3
    int Orientation;  // 1 portrait, 2 landscape
    int b;
    int f;
    int Scale;
    double WidthMM; // the paper as it lies
    double HeightMM;
};
TERPrintPaper PrintPaperOf(TERPaperSize size);

// The view mode of a page; a value outside the eight modes counts as vmAttribute.
TERViewMode EffectiveViewMode(TERViewMode mode);
// The mode a view is laid out and drawn in on a page of mode: names only, logical and physical names when the view
// takes its logical names from comments.
TERViewMode ReducedViewMode(TERViewMode mode, bool bLNameByComment);

// The header and footer macros of text expanded in their order, without regard to case; now gives %Date% and %Time%.
std::string ExpandHeaderFooterMacros(const TERDocument& doc, std::string_view text, std::string_view sFileName,
                                     std::time_t now);

// Makes every document's picture cache read PNG, JPEG, GIF and BMP files; each picture is marked to be embedded once
// in a PDF. Done by the first renderer made.
void InstallPictureLoader();

// Where the layout of an entity box put what its drawing needs; the renderer keeps it, the document stores only
// what its file holds.
struct TEREntityLayout {
    // Left edge of the column of other names (logical and physical names with types, in columns).
    float Col2Left = 0;
    // Left edge of the column of types, or of other names (logical and physical names in columns).
    float DataTypeLeft = 0;
    // Height of the rows the box shows.
    float TextRowsHeight = 0;
    // Child of an identifying relationship: the box and its shadow get round corners.
    bool Dependence = false;
};

// Where the layout of a relationship put its line on the current page, in pixels, and the ranges its bars may be
// dragged in; the renderer keeps it, the document stores only the bars' positions.
struct TERRelationLayout {
    // The line from the parent's box (1) to the child's (4); a stub runs 1-2 from the parent, 3-4 to the child.
    TERPoint DrawPoint1, DrawPoint2, DrawPoint3, DrawPoint4;
    // The bends of a free line between 2 and 3.
    std::vector<TERPoint> ConnectLinePoints;
    // The mode the line was routed in.
    TERRelLineMode LineMode = lmAuto;
    float BarPos1Min = 0, BarPos1Max = 0, BarPos2Min = 0, BarPos2Max = 0, BarPos3Min = 0, BarPos3Max = 0;
};

// The drawing context of one document: what the pages are laid out and drawn on.
class TERRenderer {
public:
    explicit TERRenderer(TERDocument& doc);

    TERDocument& Document() const { return m_Doc; }
    // The canvas layout measures on and drawing goes to; none: nothing is laid out.
    TDrawCanvas* Canvas() const { return m_Canvas; }
    // Sets the canvas and its text smoothing from the document's setting.
    void SetCanvas(TDrawCanvas* canvas);

    // Lays out every object for the current page, the last of the list first.
    void Fit();
    // Draws every object, the last first, so that the first lies on top; the selected ones with their handles.
    void Draw(bool bIsFocus, bool bColor, bool bDraftMode);
    // The six header and footer texts of the current page at its edges.
    void DrawHeaderAndFooter(const std::string& sFileName, TColor clFontColor);
    // The shadows of every entity, the last first.
    void DrawShadows();
    // Prints each listed page in the logical and then the physical view, as asked, as one document of device; the
    // document's view, page, scale, resolution and canvas are given back. Raises when there is nothing to print.
    void Print(TPageDevice& device, const TStringList& ssPages, const std::string& sFileName, bool bPhysicalViewPrint,
               bool bLogicalViewPrint, bool bBkColor, bool bShadow);
    // Draws one page into a new bitmap nWidth wide with the page's aspect; raises before any bitmap exists when the
    // size is out of range (a side over 32767 pixels, more than 100 megapixels, a side of 0, a scale of 0).
    std::unique_ptr<TCairoBitmap> CreateBitmap(const std::string& sPage, int nWidth, const std::string& sERFileName,
                                               bool bBkColor, bool bShadow);
    // The page of a bitmap nWidth wide: its height and scale; raises the size error as CreateBitmap does.
    void BitmapGeometry(const std::string& sPage, int nWidth, int& nHeight, int& nScale) const;
    // Reads every picture the shapes show into the document's cache now: a drawing run apart from the run's own
    // process then finds them read, and they count as inputs of the run where its outputs are written.
    void LoadPictures();

    // Layout and drawing of one object by its kind.
    void FitObject(TERObject& obj);
    void DrawObject(TERObject& obj, bool bIsFocus, bool bColor, bool bDraftMode);

    // Entities: their layout, drawing and shadow.
    void FitEntity(TEREntity& entity);
    // What the last layout of the entity by this renderer found; zero before its first.
    const TEREntityLayout& EntityLayout(const TEREntity& entity) const;
    void DrawEntity(TEREntity& entity, bool bIsFocus, bool bColor, bool bDraftMode);
    void DrawEntityShadow(TEREntity& entity);
    // Views: entities in the reduced view mode.
    void FitView(TERView& view);
    void DrawView(TERView& view, bool bIsFocus, bool bColor, bool bDraftMode);
    // Subtype symbols: 15 x 10 mm unless sized, a 1-pixel outline, no shadow.
    void FitSubtype(TERSubtype& subtype);
    void DrawSubtype(TERSubtype& subtype, bool bIsFocus, bool bColor);
    // Comments: display lines wrapped at the sheet's width, the folded sheet and its text.
    void FitComment(TERComment& comment);
    void DrawComment(TERComment& comment, bool bIsFocus, bool bColor);
    // Free lines with their dash pattern and terminals.
    void DrawLineObject(TERLine& line, bool bIsFocus, bool bColor);
    // Shapes: a picture shape takes its picture's aspect ratio, its height written back to the model.
    void FitShape(TERShape& shape);
    void DrawShape(TERShape& shape, bool bIsFocus, bool bColor);

    // Relationships: the line routed between the two boxes on the current page, or a stub when only one of them
    // is there; the page's geometry is created, dropped and written back as the routing decides.
    void FitRelation(TERRelation& relation);
    // What the last layout of the relationship by this renderer found; zero before its first. Editing a free line's
    // bend writes the bend's point here too.
    const TERRelationLayout& RelationLayout(const TERRelation& relation) const;
    TERRelationLayout& RelationLayout(const TERRelation& relation);
    // The line with its caption and cardinality marks; a stub labelled with the other entity's name when that
    // entity is not on the page and the document shows such relationships.
    void DrawRelation(TERRelation& relation, bool bIsFocus, bool bColor, bool bDraftMode);
    // The stub at the parent's (1) or the child's (2) end in the line colour nGPColor.
    void DrawTerm1(TERRelation& relation, bool bIsFocus, bool bColor, bool bDraftMode, TARGB nGPColor);
    void DrawTerm2(TERRelation& relation, bool bIsFocus, bool bColor, bool bDraftMode, TARGB nGPColor);

    // Seconds since the epoch for %Date% and %Time%; the system clock unless a test sets another.
    std::function<std::time_t()> Clock = [] { return std::time(nullptr); };

private:
    void DrawPass(const std::string& sFileName, bool bBkColor, TColor pageColor, int nWidth, int nHeight, bool bShadow,
                  bool bColor);

    TERDocument& m_Doc;
    TDrawCanvas* m_Canvas = nullptr;
    // The entities and relationships laid out, by address: an object is laid out before it is drawn or edited.
    std::unordered_map<const TEREntity*, TEREntityLayout> m_EntityLayouts;
    std::unordered_map<const TERRelation*, TERRelationLayout> m_RelationLayouts;
};

} // namespace kdn2
