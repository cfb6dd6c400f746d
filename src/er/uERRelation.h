// Relationships of the ER model: parent and child entities by name, their column lists, end symbols, per-page
// geometry and the "[Relation]" section of the ER file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/uTextUtils.h"
#include "er/uERObject.h"

namespace kdn2 {

// Routing of a relationship line on one page.
enum TERRelLineMode : uint8_t {
    lmAuto,
    lmVHV,
    lmHVH,
    lmVH,
    lmHV,
    lmKO,
    lmReverseKO,
    lmAutoStraight,
    lmVerticalStraight,
    lmHorizontalStraight,
    lmFreeConnect,
};

// Symbol drawn at one end.
enum TERRelationType : uint8_t { rtNoDraw, rtZeroOne, rtOne, rtZeroUpper, rtOneUpper, rtFixedN };

// An integer point in logical 0.1 mm.
struct TERIntPoint {
    int32_t X = 0;
    int32_t Y = 0;
};

// The geometry of a relationship on one page.
class TERRelationPosition {
public:
    TERRelLineMode LineMode = lmAuto;
    // Bends as ten-thousandths of their span.
    int32_t BarPos1 = 0;
    int32_t BarPos2 = 0;
    int32_t BarPos3 = 0;
    // Side ("R" or "L") of the parent's and the child's box where the line ends.
    std::string TermPos1;
    std::string TermPos2;
    // Bend points of a freely routed line.
    std::vector<TERIntPoint> ConnectPositions;

    // "X1;Y1;X2;Y2..." for lmFreeConnect; empty for other modes.
    std::string ConnectPositionsStr() const;
};

// One page's geometry under the page name as stored.
struct TERRelationPageEntry {
    std::string Name;
    std::unique_ptr<TERRelationPosition> Position;
};

class TEREntity;

// A relationship from a parent entity (EntityPName1) to a child entity (EntityPName2).
class TERRelation : public TERObject {
public:
    explicit TERRelation(TERDocument* document);
    ~TERRelation() override;
    static constexpr bool IsKind(TERObjectKind kind) { return kind == TERObjectKind::Relation; }

    const std::string& EntityPName1() const { return m_sEntityPName1; }
    const std::string& EntityPName2() const { return m_sEntityPName2; }
    // Stores the name; a line on the current page returns to lmAuto when both ends now name the same entity.
    void SetEntityPName1(const std::string& value);
    void SetEntityPName2(const std::string& value);

    // The parent and the child entity (views and subtypes included), or null.
    TEREntity* Entity1() const;
    TEREntity* Entity2() const;

    // Derives Attributes1, Attributes2, Dependence and RelationType1 from the two entities.
    void AutoAttributeSet();
    // RelationType1 from the nullability of the child's columns.
    void CheckRelationType();

    // Per-page geometry, searched by page name ignoring the case of all letters.
    const std::vector<TERRelationPageEntry>& Positions() const { return m_ssPositions; }
    std::vector<TERRelationPageEntry>& Positions() { return m_ssPositions; }
    TERRelationPosition* GetPosition(std::string_view sPage) const;
    void SetLineMode(std::string_view sPage, TERRelLineMode lineMode);
    // Sets bar 1, 2 or 3; another number raises (the position stays created).
    void SetPosition(std::string_view sPage, int nPosIdx, int32_t nValue);
    void SetTermPos1(std::string_view sPage, std::string sValue);
    void SetTermPos2(std::string_view sPage, std::string sValue);
    // Finds or creates the position and sets all of it; an empty sConnectPositions keeps the points.
    void SetPosition(std::string_view sPage, TERRelLineMode lineMode, int32_t nPos1, int32_t nPos2, int32_t nPos3,
                     std::string sTermPos1, std::string sTermPos2, std::string_view sConnectPositions);
    void DeletePosition(std::string_view sPage);

    void Load(const TStringList& ssSource, int nStartLineNo) override;
    void Save(TStringList& ssSource, TERSaveMode saveMode) override;
    void NotifyRenameEntity(TEREntity* entity, const std::string& sOldEntityPName,
                            const std::string& sNewEntityPName) override;
    void NotifyRenameAttributes(TEREntity* entity, const std::string& sEntityPName,
                                const std::string& sOldAttributePName, const std::string& sNewAttributePName) override;

    // Parent's columns (loose comma list; "Fields1" in the file).
    std::string Attributes1;
    // Child's columns, item by item ("Fields2").
    std::string Attributes2;
    std::string Cardinarity1;
    std::string Cardinarity2;
    TERRelationType RelationType1 = rtZeroOne;
    TERRelationType RelationType2 = rtZeroUpper;
    std::string RelationCaption;
    bool NoDDL = false;
    // Name of the foreign-key constraint.
    std::string PName;
    TColor LineColor = 0;
    std::string FkOnDeleteOption;
    std::string FkOnUpdateOption;
    // Identifying relationship.
    bool Dependence = false;

private:
    TERRelationPosition& FindOrCreate(std::string_view sPage);
    bool IsSelfRelation() const;
    void AfterEntityNameChange();
    void SetEntityPName(std::string& field, const std::string& value);

    std::string m_sEntityPName1;
    std::string m_sEntityPName2;
    std::vector<TERRelationPageEntry> m_ssPositions;
};

} // namespace kdn2
