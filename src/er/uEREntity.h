// Entities of the ER model: attributes, indexes, attribute lists, and the entity with its "[Entity]" section,
// derived column lists and rename upkeep.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/uTextUtils.h"
#include "er/uERObject.h"

namespace kdn2 {

// One column of an entity.
class TERAttribute {
public:
    TERAttribute() = default;
    // A copy of every stored field; UpdateBeforePName empty, IsFkFlag false.
    TERAttribute(const TERAttribute& other);
    TERAttribute& operator=(const TERAttribute&) = delete;
    // Copies the stored fields except Enable into target.
    void CopyTo(TERAttribute& target) const;

    std::string PName;
    std::string LName;
    // As the user wrote it; may be a domain reference.
    std::string DataType;
    bool NotNull = false;
    // Position in the primary key from 0; -1 for a non-key attribute.
    int32_t KeyIdx = -1;
    std::string DefaultValue;
    std::string Comment;
    // -1: the entity's text colour; -2: hidden from the diagram; else the text colour.
    TColor Color = -1;
    std::string Option;
    // A disabled attribute stays in the file but not in the DDL.
    bool Enable = true;
    // Carried only.
    std::string UpdateBeforePName;
    // Some relationship uses the attribute as a foreign-key column.
    bool IsFkFlag = false;
};

// One index of an entity.
class TERIndex {
public:
    std::string Name;
    // 0 ordinary index, 1 unique index, 2 unique constraint.
    int32_t _Type = 0;
    // Strict comma list of column names; an item may end in " desc" or be an expression.
    std::string Attributes;
    // Text after the column list.
    std::string Option;
};

// Attribute list queries shared by the owning and the referencing lists.
template <class Ptr>
class TERAttributeListBase {
public:
    // Number of attributes.
    int Count() const { return static_cast<int>(m_Items.size()); }
    bool empty() const { return m_Items.empty(); }
    // The attribute at idx; outside 0..Count-1 raises the argument-out-of-range error.
    TERAttribute* GetAttribute(int idx) const;
    // Index of the first attribute whose PName equals the name ignoring ASCII case; -1 when none.
    int FindAttributeIdx(std::string_view sAttributePName) const;
    // That attribute, or null.
    TERAttribute* FindAttribute(std::string_view sAttributePName) const;
    // The PNames joined with "," (no quoting).
    std::string CommaPNames() const;
    // Iteration over the items.
    auto begin() const { return m_Items.begin(); }
    auto end() const { return m_Items.end(); }
    void Clear() { m_Items.clear(); }

protected:
    void CheckRange(int idx) const;
    std::vector<Ptr> m_Items;
};

// Attributes by reference (the derived lists).
class TERAttributeList : public TERAttributeListBase<TERAttribute*> {
public:
    // Replaces the item at idx (range-checked); the replaced attribute is not freed.
    void SetAttribute(int idx, TERAttribute* attribute);
    // Appends and returns the new index.
    int AddAttribute(TERAttribute* attribute);
    // Inserts at idx (0..Count).
    void InsertAttribute(int idx, TERAttribute* attribute);
};

// Attributes owned by the list (an entity's attributes, the document's common attributes).
class TEROwnedAttributeList : public TERAttributeListBase<std::unique_ptr<TERAttribute>> {
public:
    // Appends and returns the new index.
    int AddAttribute(std::unique_ptr<TERAttribute> attribute);
    // Inserts at idx (0..Count).
    void InsertAttribute(int idx, std::unique_ptr<TERAttribute> attribute);
    // Replaces the item at idx and hands the old one back.
    std::unique_ptr<TERAttribute> SetAttribute(int idx, std::unique_ptr<TERAttribute> attribute);
    // Removes the item at idx and hands it back.
    std::unique_ptr<TERAttribute> Extract(int idx);
    // Frees the item at idx.
    void Delete(int idx) { Extract(idx); }
};

// Fill of an entity box.
enum TEREffectMode : uint8_t { emNone, emGradation };

// A table of the diagram; also the base of views and subtype symbols.
class TEREntity : public TERMultiPageObject {
public:
    // An entity of document; an empty sEntityPName takes the next free "NEW_ENTITY<n>".
    TEREntity(TERDocument* document, std::string_view sEntityPName, std::string_view sEntityLName);
    ~TEREntity() override;
    static constexpr bool IsKind(TERObjectKind kind) { return IsEntityKind(kind); }

    // Physical name; writing renames the relationships that name the entity.
    const std::string& PName() const { return m_sEntityPName; }
    void SetPName(const std::string& value);
    const std::string& LName() const { return m_sEntityLName; }
    void SetLName(std::string value) { m_sEntityLName = std::move(value); }

    // The attributes in column order, owned by the entity.
    TEROwnedAttributeList& Attributes() { return m_Attributes; }
    const TEROwnedAttributeList& Attributes() const { return m_Attributes; }
    int AttributeCount() const { return m_Attributes.Count(); }
    TERAttribute* GetAttribute(int nIdx) const { return m_Attributes.GetAttribute(nIdx); }
    // The first attribute named sAttributePName ignoring ASCII case, or null.
    TERAttribute* GetAttributeByName(std::string_view sAttributePName) const;
    // The same over DDLAttributeList (which is refilled).
    TERAttribute* GetDDLAttributeByName(std::string_view sAttributePName);
    // Index of that attribute in Attributes, or -1.
    int GetAttributeIndex(std::string_view sAttributePName) const;
    // Deletes an attribute, renumbering the key and removing it from the index column lists.
    void DeleteAttribute(int nDelIdx);
    void DeleteAttributeByName(std::string_view sAttributePName);

    // Indexes.
    int IndexCount() const { return static_cast<int>(m_Indexes.size()); }
    TERIndex* GetIndex(int nIdx) const;
    const std::string& GetIndexName(int nIdx) const { return GetIndex(nIdx)->Name; }
    int32_t GetIndexType(int nIdx) const { return GetIndex(nIdx)->_Type; }
    const std::string& GetIndexAttributes(int nIdx) const { return GetIndex(nIdx)->Attributes; }
    const std::string& GetIndexOption(int nIdx) const { return GetIndex(nIdx)->Option; }
    TERIndex* AddIndex(std::string sName, int32_t nType, std::string sAttributes, std::string sOption);
    void ClearIndex() { m_Indexes.clear(); }

    // Enabled own attributes, then the document's common attributes not shadowed by them (when used).
    const TERAttributeList& DDLAttributeList();
    // Key attributes ascending by KeyIdx (stable).
    const TERAttributeList& KeyAttributeList();
    // Attributes the diagram shows.
    const TERAttributeList& ShowAttributeList();
    // Key attributes the diagram shows.
    const TERAttributeList& ShowKeyAttributeList();

    // Brackets editing of attributes; nothing here.
    virtual void BeginUpdate() {}
    // Passes the primary key on to the subtypes the entity is parent of.
    virtual void EndUpdate();
    // Entity shadows; drawn by the rendering.
    virtual void DrawShadow() {}
    // Whether the document's common attributes count for this entity.
    virtual bool IsUsingCommonColumns() const { return UsingCommonAttributes; }

    // The primary-key columns in key order as loose comma text (empty without a key). A key number at or past
    // the count raises the list's index error; a repeated number leaves an empty item.
    std::string GetPk() const;
    // The same for DDL: a repeated or missing key number raises an error naming the entity.
    std::string GetDDLPk() const;
    // Foreign-key flags of the attributes.
    void ClearFkFlag();
    void NotifyFkFlag(std::string_view sAttributeName);
    // Checks a strict comma list of columns for DDL; raises on the first bad one.
    void CheckAttributes(std::string_view sAttributes);

    std::unique_ptr<TERPosition> CreatePositionObject() override;
    void Load(const TStringList& ssSource, int nStartLineNo) override;
    void Save(TStringList& ssSource, TERSaveMode saveMode) override;
    void NotifyRenameAttributes(TEREntity* entity, const std::string& sEntityPName,
                                const std::string& sOldAttributePName, const std::string& sNewAttributePName) override;

    std::string Comment;
    std::string TableInnerOption;
    std::string TableOption;
    bool NoDDL = false;
    bool UsingCommonAttributes = true;
    TEREffectMode EffectMode = emNone;
    std::string Tag;
    // Frame and text colour.
    TColor Color = 0;
    // Background.
    TColor BkColor = 0xFFFFFF;

protected:
    // The constructor of views and subtypes: kind is theirs.
    TEREntity(TERDocument* document, std::string_view sEntityPName, std::string_view sEntityLName, TERObjectKind kind);
    // Fills the common part of the "[Entity]" reading shared with nothing else: one attribute line.
    void LoadAttributeLine(const std::string& sValue);

    std::string m_sEntityPName;
    std::string m_sEntityLName;
    TEROwnedAttributeList m_Attributes;
    std::vector<std::unique_ptr<TERIndex>> m_Indexes;

private:
    TERAttributeList m_DDLAttributeList;
    TERAttributeList m_KeyAttributeList;
    TERAttributeList m_ShowAttributeList;
    TERAttributeList m_ShowKeyAttributeList;
};

// In the comma list sList, the first item equal to sOld ignoring case (of all letters when bAllLetters, else of
// ASCII letters) is replaced by *sNew, or removed when sNew is null; true when one was found.
bool ReplaceCommaItem(std::string& sList, std::string_view sOld, const std::string* sNew, bool bStrict,
                      bool bAllLetters);

} // namespace kdn2
