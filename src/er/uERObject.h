// Diagram object classes of the ER model: the object base, objects on one page and on several pages, their
// logical positions, the page with its paper sizes, and the shared "Page=", "Left=", "Top=", "Position=" and
// "ZOrder=" lines of the ER file.
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/uSysUtils.h"
#include "base/uTextUtils.h"

namespace kdn2 {

class TERDocument;
class TEREntity;

// Order in which the writer emits objects: complete (load order) or simple (the document's list order).
enum TERSaveMode : uint8_t { smComplate, smSimplicity };

// How much of an entity a page shows.
enum TERViewMode : uint8_t {
    vmEntity,
    vmKey,
    vmAttribute,
    vmAttrAndType,
    vmAttrAndType2,
    vmAttrLandP,
    vmAttrLandPandType,
    vmAttrLandPandType2,
};

// Paper of a page; the two B1 members have no size and fall back to A4 landscape.
enum TERPaperSize : uint8_t {
    psA4Landscape,
    psA4Portrait,
    psB4Landscape,
    psB4Portrait,
    psA3Landscape,
    psA3Portrait,
    psB3Landscape,
    psB3Portrait,
    psA2Landscape,
    psA2Portrait,
    psB2Landscape,
    psB2Portrait,
    psA1Landscape,
    psA1Portrait,
    psB1Landscape,
    psB1Portrait,
};

// Sheet size in 0.1 mm of a paper size; B1 sizes give A4 landscape's.
void PaperSizeExtent(TERPaperSize size, int32_t& nWidth, int32_t& nHeight);
// "A4Landscape" ... "A1Portrait"; B1 sizes give A4 landscape's text.
std::string PaperSizeToText(TERPaperSize size);

// A point in pixels.
struct TERPoint {
    float X = 0;
    float Y = 0;
};

// A rectangle in pixels.
struct TERRect {
    float Left = -1;
    float Top = -1;
    float Right = -1;
    float Bottom = -1;
};

// A logical position in 0.1 mm; Width and Height count only when UseSize is set.
class TERPosition {
public:
    virtual ~TERPosition() = default;
    float Top = 0;
    float Left = 0;
    float Width = 0;
    float Height = 0;
    bool UseSize = false;
};

// The position class of entities.
class TEREntityPosition : public TERPosition {};

// One page of a document.
class TERPage {
public:
    TERPage();

    // The paper; writing sets Width and Height (B1 sizes are stored as A4 landscape).
    TERPaperSize PaperSize() const { return m_PaperSize; }
    void SetPaperSize(TERPaperSize value);
    // Drawing width and height in 0.1 mm.
    int32_t Width() const { return m_nWidth; }
    int32_t Height() const { return m_nHeight; }
    // "A4 横", "A3 縦", ...
    std::string PaperSizeCaption() const;
    // "A4Landscape" ...; writing parses the text with TextToPaperSize.
    std::string PaperSizeText() const { return PaperSizeToText(m_PaperSize); }
    void SetPaperSizeText(std::string_view text) { SetPaperSize(TextToPaperSize(text)); }
    // "A4LANDSCAPE" ... "A1PORTRAIT" in any ASCII case; anything else gives A3 landscape.
    static TERPaperSize TextToPaperSize(std::string_view text);

    // Background colour.
    TColor Color = 0xFFFFFF;
    // Carried, no behaviour depends on it.
    bool EqualsLandPWidth = false;
    // How much of each entity the page shows.
    TERViewMode ViewMode = vmAttribute;

private:
    TERPaperSize m_PaperSize = psA3Landscape;
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
};

// What a diagram object is, one member per concrete class. Code that treats the kinds differently switches on it
// without a default, so a new kind does not build until every such switch has said what to do with it.
enum class TERObjectKind : uint8_t { Document, Entity, View, Subtype, Relation, Comment, Shape, Line };

// The kinds of TERPageObject: objects on one page.
constexpr bool IsPageObjectKind(TERObjectKind kind)
{
    switch (kind) {
    case TERObjectKind::Comment:
    case TERObjectKind::Shape:
    case TERObjectKind::Line: return true;
    case TERObjectKind::Document:
    case TERObjectKind::Entity:
    case TERObjectKind::View:
    case TERObjectKind::Subtype:
    case TERObjectKind::Relation: return false;
    }
    return false;
}

// The kinds of TEREntity: a view and a subtype are entities too.
constexpr bool IsEntityKind(TERObjectKind kind)
{
    switch (kind) {
    case TERObjectKind::Entity:
    case TERObjectKind::View:
    case TERObjectKind::Subtype: return true;
    case TERObjectKind::Document:
    case TERObjectKind::Relation:
    case TERObjectKind::Comment:
    case TERObjectKind::Shape:
    case TERObjectKind::Line: return false;
    }
    return false;
}

// The kinds of TERMultiPageObject: objects that may stand on several pages.
constexpr bool IsMultiPageObjectKind(TERObjectKind kind) { return IsEntityKind(kind); }

// Base of every diagram object and of the document.
class TERObject {
public:
    TERObject(TERDocument* document, TERObjectKind kind);
    virtual ~TERObject();
    TERObject(const TERObject&) = delete;
    TERObject& operator=(const TERObject&) = delete;

    // Every kind is a TERObject.
    static constexpr bool IsKind(TERObjectKind /*kind*/) { return true; }
    // The concrete class of the object.
    TERObjectKind Kind() const { return m_Kind; }
    // True when the object is a T, T itself or a class derived from it.
    template <class T>
    bool Is() const
    {
        return T::IsKind(m_Kind);
    }
    // The object as a T; asking for a class the object is not is a programmer's error.
    template <class T>
    T& Cast()
    {
        assert(Is<T>() && "TERObject::Cast to a class the object is not");
        return static_cast<T&>(*this);
    }
    template <class T>
    const T& Cast() const
    {
        assert(Is<T>() && "TERObject::Cast to a class the object is not");
        return static_cast<const T&>(*this);
    }
    // The object as a T, or null when it is no T.
    template <class T>
    T* As()
    {
        return Is<T>() ? &static_cast<T&>(*this) : nullptr;
    }
    template <class T>
    const T* As() const
    {
        return Is<T>() ? &static_cast<const T&>(*this) : nullptr;
    }

    // The owning document (the document itself for a document).
    TERDocument* Document() const { return m_Document; }
    void SetDocument(TERDocument* document) { m_Document = document; }

    // Layout for the current page; nothing in the base.
    virtual void Fit() {}
    // Drawing; nothing in the base.
    virtual void Draw(bool /*bIsFocus*/, bool /*bColor*/, bool /*bDraftMode*/) {}
    // Hit test in pixels; false in the base.
    virtual bool IsOnXY(float /*nX*/, float /*nY*/) { return false; }
    // Bounding rectangle in pixels; all -1 in the base.
    virtual TERRect GetPRect() { return {}; }
    // Range hit test; false in the base.
    virtual bool IsOnRange(float /*nX1*/, float /*nY1*/, float /*nX2*/, float /*nY2*/) { return false; }
    // Drag handle under a point: 0 on the object, -1 off it, in the base.
    virtual int GetDragHandle(float nX, float nY) { return IsOnXY(nX, nY) ? 0 : -1; }
    // Editing move; nothing in the base.
    virtual void Move(float, float, float, float, int& /*nHandle*/, bool /*bSnap*/) {}
    // Reads the object's section (header line first, whose file line is nStartLineNo); nothing in the base.
    virtual void Load(const TStringList& ssSource, int nStartLineNo);
    // Appends the object's section; the base appends "ZOrder=".
    virtual void Save(TStringList& ssSource, TERSaveMode saveMode);
    // An entity was renamed; nothing in the base.
    virtual void NotifyRenameEntity(TEREntity* entity, const std::string& sOldEntityPName,
                                    const std::string& sNewEntityPName);
    // An attribute of sEntityPName was renamed; nothing in the base.
    virtual void NotifyRenameAttributes(TEREntity* entity, const std::string& sEntityPName,
                                        const std::string& sOldAttributePName, const std::string& sNewAttributePName);

    // True when the object is in its document's selection.
    bool IsSelected() const;
    // Selection handle size in pixels.
    static int GetHandleSize() { return 4; }

    // Set by a relationship whose key column was renamed to nothing.
    bool Error = false;
    // Shown in place of a relationship's caption when in error.
    std::string ErrorMessage;
    // Date and time of the last change as the file stores it.
    std::string ModifiedDateTime;
    // Free tag; nothing reads it.
    std::string OpeTag;
    // Order in the file; at creation the millisecond tick count, so new objects sort after loaded ones.
    uint32_t LoadOrder = 0;
    // Stacking order, higher above lower.
    int32_t ZOrder = 0;

protected:
    TERDocument* m_Document;

private:
    TERObjectKind m_Kind;
};

// An object on exactly one page (comments, shapes, lines).
class TERPageObject : public TERObject {
public:
    static constexpr bool IsKind(TERObjectKind kind) { return IsPageObjectKind(kind); }

    // Name of the page the object lies on.
    const std::string& Page() const { return m_sPage; }
    void SetPage(std::string value) { m_sPage = std::move(value); }
    // Logical position.
    TERPosition& LPosition() { return m_LPosition; }
    const TERPosition& LPosition() const { return m_LPosition; }
    // Physical position, filled by layout.
    TERPosition& PPosition() { return m_PPosition; }

    void Load(const TStringList& ssSource, int nStartLineNo) override;
    void Save(TStringList& ssSource, TERSaveMode saveMode) override;
    // Reads "Page=", "Left=" and "Top=" and checks the page.
    void Load_LPosition(const TStringList& ssSource, int nStartLineNo);
    // Appends "Page=", "Left=" and "Top=".
    void Save_LPosition(TStringList& ssSource) const;

protected:
    // kind is that of the concrete class, one of the page-object kinds.
    TERPageObject(TERDocument* document, TERObjectKind kind);

private:
    std::string m_sPage;
    TERPosition m_LPosition;
    TERPosition m_PPosition;
};

// One page entry of a multi-page object: the page name as stored and the position there.
struct TERPagePosition {
    std::string Name;
    std::unique_ptr<TERPosition> Position;
};

// An object that may appear on several pages (entities, views, subtypes).
class TERMultiPageObject : public TERObject {
public:
    static constexpr bool IsKind(TERObjectKind kind) { return IsMultiPageObjectKind(kind); }

    // Page name to position, in insertion order; names are looked up ignoring ASCII case.
    const std::vector<TERPagePosition>& LPositions() const { return m_ssLPositions; }
    std::vector<TERPagePosition>& LPositions() { return m_ssLPositions; }
    // Physical position on the current page, filled by layout.
    TERPosition& PPosition() { return m_PPosition; }
    // Number of pages the object appears on.
    int ShowPageCount() const { return static_cast<int>(m_ssLPositions.size()); }

    void Load(const TStringList& ssSource, int nStartLineNo) override;
    void Save(TStringList& ssSource, TERSaveMode saveMode) override;
    // A new position record of the object's kind.
    virtual std::unique_ptr<TERPosition> CreatePositionObject();

    // The position on sPage, or null.
    TERPosition* GetPosition(std::string_view sPage) const;
    // Finds or creates (under sPage as given) the position and sets Left and Top.
    TERPosition* SetPosition(std::string_view sPage, float nX, float nY);
    // The same, also setting Width, Height and UseSize.
    TERPosition* SetPosition(std::string_view sPage, float nX, float nY, float nWidth, float nHeight);
    // Frees the position on sPage, when there is one.
    void DeletePosition(std::string_view sPage);
    // Reads the "Position=" lines and checks that the object is on some page.
    void Load_LPositions(const TStringList& ssSource, int nStartLineNo);
    // Appends one "Position=" line per page.
    void Save_LPositions(TStringList& ssSource) const;

protected:
    // kind is that of the concrete class, one of the multi-page kinds.
    TERMultiPageObject(TERDocument* document, TERObjectKind kind);

private:
    std::vector<TERPagePosition> m_ssLPositions;
    TERPosition m_PPosition;
};

} // namespace kdn2
