// The ER document: object list, z-order, pages, target database, drawing scale, queries and upkeep.
#include "er/uER.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "er/uERSubtype.h"
#include "er/uERTarget.h"

namespace kdn2 {

namespace {

template <class T>
void EraseOne(std::vector<T*>& v, T* item)
{
    const auto it = std::find(v.begin(), v.end(), item);
    if (it != v.end()) v.erase(it);
}

} // namespace

// Makes the document its own owner, then builds a single page named "Main" in attribute view. It
// selects the Oracle target, which also creates the domain decoder, and creates the image cache
// last, passing this document.
TERDocument::TERDocument() : TERObject(nullptr, TERObjectKind::Document)
{
    m_Document = this;
    auto page = std::make_unique<TERPage>();
    page->ViewMode = vmAttribute;
    m_ssPages.push_back({"Main", std::move(page)});
    // The page must be pushed before this call, because SetCurrentPage throws for a name
    // IndexOfPage cannot find.
    SetCurrentPage("Main");
    SetRDBMSType(rtOracle);
    m_ImageCache = std::make_unique<TERImageCache>(this);
}

TERDocument::~TERDocument()
{
    // The index vectors hold raw pointers into m_List, so they are emptied before any object is
    // freed; no entry is left naming an object while it is destroyed.
    m_DomainDecoder.reset();
    m_EntityIndex.clear();
    m_RelationEndIndex.clear();
    // Objects are freed without their document, so an entity's destruction does not reach into the list.
    for (auto& obj : m_List) {
        if (!obj) continue;
        obj->SetDocument(nullptr);
        obj.reset();
    }
}

// ---- object list ----

void TERDocument::CheckIndex(int nIdx, size_t nLimit) const
{
    // The accepted range is 0 to nLimit - 1. For example, with three objects, 3 throws, and so
    // does -1.
    if (nIdx < 0 || static_cast<size_t>(nIdx) >= nLimit) throw Exception(ermsg::kArgumentOutOfRange);
}

// Unlike CheckIndex, only a negative index throws here. An index at or past the end returns
// nullptr, and so does a hole left by TakeSlot.
TERObject* TERDocument::GetObj(int nIdx) const
{
    if (nIdx < 0) throw Exception(ermsg::kArgumentOutOfRange);
    return static_cast<size_t>(nIdx) < m_List.size() ? m_List[static_cast<size_t>(nIdx)].get() : nullptr;
}

// Replaces a slot in place. The old object is unindexed and handed back to the caller, while the
// new one is adopted and indexed. The new object keeps its own ZOrder, and Modified is left as it
// was. obj is dereferenced, so it must not be null.
std::unique_ptr<TERObject> TERDocument::SetObj(int nIdx, std::unique_ptr<TERObject> obj)
{
    CheckIndex(nIdx, m_List.size());
    std::unique_ptr<TERObject> old = TakeSlot(static_cast<size_t>(nIdx));
    obj->SetDocument(this);
    IndexObject(obj.get());
    m_List[static_cast<size_t>(nIdx)] = std::move(obj);
    return old;
}

TERObject* TERDocument::AddObj(std::unique_ptr<TERObject> obj)
{
    obj->SetDocument(this);
    Modified = true;
    // Each append takes one below the tracked minimum. For example, a minimum of -3 gives the new
    // object -4 and makes -4 the new minimum.
    obj->ZOrder = --m_nMinZOrder;
    IndexObject(obj.get());
    m_List.push_back(std::move(obj));
    return m_List.back().get();
}

TERObject* TERDocument::InsertObj(int nPos, std::unique_ptr<TERObject> obj)
{
    // nPos may equal the count, which means append, so the bound here is > rather than the >= used
    // by CheckIndex.
    if (nPos < 0 || static_cast<size_t>(nPos) > m_List.size()) throw Exception(ermsg::kArgumentOutOfRange);
    obj->SetDocument(this);
    Modified = true;
    TERObject* raw = obj.get();
    // This is decided before insert grows the list. After the insert, nPos would be one less than
    // the size and the end case could not be recognised.
    const bool atEnd = static_cast<size_t>(nPos) == m_List.size();
    IndexObject(raw);
    m_List.insert(m_List.begin() + nPos, std::move(obj));
    // The first slot goes above the tracked maximum and the last slot below the tracked minimum.
    // Any slot in between has no free value, so every ZOrder is rewritten from list order.
    if (nPos == 0)
        raw->ZOrder = ++m_nMaxZOrder;
    else if (atEnd)
        raw->ZOrder = --m_nMinZOrder;
    else
        RenumZOrder();
    return raw;
}

// Moves ownership out and leaves a null hole, so the list length and the indices of the other
// slots stay the same. PackNullObjects later removes such holes.
std::unique_ptr<TERObject> TERDocument::TakeSlot(size_t nIdx)
{
    std::unique_ptr<TERObject> obj = std::move(m_List[nIdx]);
    if (obj) UnindexObject(obj.get());
    return obj;
}

// Leaves a null hole in the slot and gives the object to the caller. Relations that name an entity
// are left alone here, unlike in DelAndFreeObj.
std::unique_ptr<TERObject> TERDocument::DelObj(int nIdx)
{
    CheckIndex(nIdx, m_List.size());
    Modified = true;
    return TakeSlot(static_cast<size_t>(nIdx));
}

// Uses a linear search. A null or unknown pointer returns nullptr without throwing.
std::unique_ptr<TERObject> TERDocument::DelObj(TERObject* obj)
{
    for (size_t i = 0; i < m_List.size(); ++i)
        if (obj && m_List[i].get() == obj) return DelObj(static_cast<int>(i));
    return nullptr;
}

// Takes the object out and then cleans up after it by kind. Removing an entity also frees every
// relation that names it, and removing a relation recomputes the foreign-key flags. The object is
// then dropped from the selection, and its slot stays null until PackNullObjects runs.
void TERDocument::DelAndFreeObj(int nIdx)
{
    CheckIndex(nIdx, m_List.size());
    std::unique_ptr<TERObject> obj = TakeSlot(static_cast<size_t>(nIdx));
    if (!obj) return;
    switch (obj->Kind()) {
    case TERObjectKind::Entity:
    case TERObjectKind::View:
    case TERObjectKind::Subtype: {
        // The end-name index is keyed in upper case, so relations naming the entity in any letter
        // case are found. This differs from FreeRelationsOfExact.
        std::vector<TERRelation*> rels = RelationsNaming(obj->Cast<TEREntity>().PName());
        // Freeing a relation only nulls its slot, so the indices in this backward walk stay valid
        // across the recursive calls.
        for (size_t i = m_List.size(); i-- > 0;) {
            auto* rel = m_List[i] ? m_List[i]->As<TERRelation>() : nullptr;
            if (rel && std::find(rels.begin(), rels.end(), rel) != rels.end()) DelAndFreeObj(static_cast<int>(i));
        }
        break;
    }
    case TERObjectKind::Relation: {
        auto& rel = obj->Cast<TERRelation>();
        // The relation left the index in TakeSlot, under its old end names, before those names are
        // blanked here.
        rel.SetEntityPName1("");
        rel.SetEntityPName2("");
        // This relation is already out of the list, so the flags rebuilt here come only from the
        // remaining relations. An attribute marked only by this relation loses its flag.
        SetupFkFlag();
        break;
    }
    case TERObjectKind::Comment:
    case TERObjectKind::Shape:
    case TERObjectKind::Line:
    case TERObjectKind::Document: break;
    }
    // The selection holds a raw pointer, so it is removed before the object is destroyed.
    EraseOne(m_SelectedERObjList, obj.get());
    obj.reset();
    Modified = true;
}

// Silently does nothing for a null pointer or one not in the list.
void TERDocument::DelAndFreeObj(TERObject* obj)
{
    for (size_t i = 0; i < m_List.size(); ++i) {
        if (obj && m_List[i].get() == obj) {
            DelAndFreeObj(static_cast<int>(i));
            return;
        }
    }
}

// The index lookup is case-blind, but the check below keeps only exact matches. Freeing "Order"
// removes a relation ending at "Order" and keeps one ending at "ORDER".
void TERDocument::FreeRelationsOfExact(const std::string& sPName)
{
    const std::vector<TERRelation*> rels = RelationsNaming(sPName);
    if (rels.empty()) return;
    for (size_t i = m_List.size(); i-- > 0;) {
        auto* rel = m_List[i] ? m_List[i]->As<TERRelation>() : nullptr;
        if (rel && std::find(rels.begin(), rels.end(), rel) != rels.end() &&
            (rel->EntityPName1() == sPName || rel->EntityPName2() == sPName))
            DelAndFreeObj(static_cast<int>(i));
    }
}

// Removes the holes left by TakeSlot, which shifts the index of every later object.
void TERDocument::PackNullObjects() { m_List.erase(std::remove(m_List.begin(), m_List.end(), nullptr), m_List.end()); }

void TERDocument::Clear()
{
    // A relation freed in cascade by an earlier entity is already a null slot when the walk
    // reaches it, so the check skips it.
    for (size_t i = 0; i < m_List.size(); ++i)
        if (m_List[i]) DelAndFreeObj(static_cast<int>(i));
    PackNullObjects();
    m_SelectedERObjList.clear();
    Modified = true;
}

TEROwnedObjectList TERDocument::ClearNotFreeObj()
{
    TEROwnedObjectList out;
    // Every slot, null holes included, moves into the result in list order, and each object is
    // unindexed on the way out.
    for (size_t i = 0; i < m_List.size(); ++i) out.push_back(TakeSlot(i));
    m_List.clear();
    return out;
}

// Takes a snapshot of raw pointers, nulls included. Callers that walk it keep a stable sequence
// even if handlers add objects to m_List during the walk.
TERObjectList TERDocument::CreateObjectList() const
{
    TERObjectList out;
    out.reserve(m_List.size());
    for (const auto& obj : m_List) out.push_back(obj.get());
    return out;
}

// ---- name index ----

void TERDocument::IndexObject(TERObject* obj)
{
    if (!obj) return;
    switch (obj->Kind()) {
    case TERObjectKind::Entity:
    case TERObjectKind::View:
    case TERObjectKind::Subtype: {
        auto& entity = obj->Cast<TEREntity>();
        // The key is the upper-cased PName, so lookups ignore case. Several entities can share one
        // key.
        m_EntityIndex[UpperCase(entity.PName())].push_back(&entity);
        break;
    }
    case TERObjectKind::Relation: {
        auto& rel = obj->Cast<TERRelation>();
        // Each relation is indexed under both end names. A relation with the same name at both
        // ends therefore appears twice under one key, which is why RelationsNaming removes
        // duplicates.
        m_RelationEndIndex[UpperCase(rel.EntityPName1())].push_back(&rel);
        m_RelationEndIndex[UpperCase(rel.EntityPName2())].push_back(&rel);
        break;
    }
    case TERObjectKind::Comment:
    case TERObjectKind::Shape:
    case TERObjectKind::Line:
    case TERObjectKind::Document: break;
    }
}

void TERDocument::UnindexObject(TERObject* obj)
{
    if (!obj) return;
    switch (obj->Kind()) {
    case TERObjectKind::Entity:
    case TERObjectKind::View:
    case TERObjectKind::Subtype: {
        auto& entity = obj->Cast<TEREntity>();
        // The key is rebuilt from the current PName. An entity indexed under another name is not
        // found here, so renames must go through EntityRenamed.
        const auto it = m_EntityIndex.find(UpperCase(entity.PName()));
        if (it != m_EntityIndex.end()) EraseOne(it->second, &entity);
        break;
    }
    case TERObjectKind::Relation: {
        auto& rel = obj->Cast<TERRelation>();
        // Removes one occurrence per end, which also removes both entries of a relation whose two
        // ends name the same entity.
        for (const std::string* name : {&rel.EntityPName1(), &rel.EntityPName2()}) {
            const auto it = m_RelationEndIndex.find(UpperCase(*name));
            if (it != m_RelationEndIndex.end()) EraseOne(it->second, &rel);
        }
        break;
    }
    case TERObjectKind::Comment:
    case TERObjectKind::Shape:
    case TERObjectKind::Line:
    case TERObjectKind::Document: break;
    }
}

// Moves one occurrence of the entity from the old key to the new one. If the entity is not under
// the old key, nothing changes and no new entry is made.
void TERDocument::EntityRenamed(TEREntity* entity, const std::string& sOld, const std::string& sNew)
{
    const auto it = m_EntityIndex.find(UpperCase(sOld));
    if (it == m_EntityIndex.end()) return;
    const auto pos = std::find(it->second.begin(), it->second.end(), entity);
    if (pos == it->second.end()) return; // not in the list
    it->second.erase(pos);
    m_EntityIndex[UpperCase(sNew)].push_back(entity);
}

// Moves a single occurrence per call. A relation with the same name at both ends needs one call
// per end that changes.
void TERDocument::RelationEndRenamed(TERRelation* relation, const std::string& sOld, const std::string& sNew)
{
    const auto it = m_RelationEndIndex.find(UpperCase(sOld));
    if (it == m_RelationEndIndex.end()) return;
    const auto pos = std::find(it->second.begin(), it->second.end(), relation);
    if (pos == it->second.end()) return; // not in the list
    it->second.erase(pos);
    m_RelationEndIndex[UpperCase(sNew)].push_back(relation);
}

std::vector<TERRelation*> TERDocument::RelationsNaming(std::string_view sName) const
{
    std::vector<TERRelation*> out;
    const auto it = m_RelationEndIndex.find(UpperCase(sName));
    // Copies the index entries without duplicates and then reorders them. For example, an index
    // holding R2, R1, R2 with R1 first in the list becomes R2, R1 after deduplication and R1, R2
    // after reordering.
    if (it == m_RelationEndIndex.end() || it->second.empty()) return out;
    for (TERRelation* rel : it->second)
        if (std::find(out.begin(), out.end(), rel) == out.end()) out.push_back(rel);
    if (out.size() > 1) {
        // Document order, as a walk of the list would meet them.
        TERObjectList order;
        for (const auto& obj : m_List)
            if (std::find(out.begin(), out.end(), obj.get()) != out.end()) order.push_back(obj.get());
        for (size_t i = 0; i < order.size(); ++i) out[i] = static_cast<TERRelation*>(order[i]);
    }
    return out;
}

// Returns the index vector itself, so it may hold duplicates and is in index order. The reference
// is only good until the next index change. A name with no entry gets a shared empty vector.
const std::vector<TERRelation*>& TERDocument::RelationEndsNaming(std::string_view sName) const
{
    static const std::vector<TERRelation*> kNone;
    const auto it = m_RelationEndIndex.find(UpperCase(sName));
    return it == m_RelationEndIndex.end() ? kNone : it->second;
}

TEREntity* TERDocument::SearchEntity(std::string_view sPName) const
{
    const auto it = m_EntityIndex.find(UpperCase(sPName));
    if (it == m_EntityIndex.end() || it->second.empty()) return nullptr;
    // A single hit needs no list walk. Only keys shared by several entities pay for the scan
    // below.
    if (it->second.size() == 1) return it->second.front();
    // Several entities equal but for case: the first in document order.
    for (const auto& obj : m_List)
        if (std::find(it->second.begin(), it->second.end(), obj.get()) != it->second.end())
            return static_cast<TEREntity*>(obj.get());
    return nullptr;
}

TEREntity* TERDocument::SearchSelectedEntity(std::string_view sPName) const
{
    for (TERObject* obj : m_SelectedERObjList)
        if (auto* entity = obj ? obj->As<TEREntity>() : nullptr; entity && SameText(entity->PName(), sPName))
            return entity;
    return nullptr;
}

// ---- z-order ----

void TERDocument::UpdateMinMaxZOrder()
{
    bool first = true;
    // With an empty list, or one holding only holes, both bounds stay 0. Otherwise they are set
    // from the real values, and holes are skipped.
    m_nMinZOrder = m_nMaxZOrder = 0;
    for (const auto& obj : m_List) {
        if (!obj) continue;
        if (first) {
            m_nMinZOrder = m_nMaxZOrder = obj->ZOrder;
            first = false;
            continue;
        }
        m_nMinZOrder = std::min(m_nMinZOrder, obj->ZOrder);
        m_nMaxZOrder = std::max(m_nMaxZOrder, obj->ZOrder);
    }
}

void TERDocument::RenumZOrder()
{
    const int32_t count = Count();
    for (int32_t i = 0; i < count; ++i)
        if (m_List[static_cast<size_t>(i)]) m_List[static_cast<size_t>(i)]->ZOrder = count - i - 1;
    m_nMinZOrder = 0;
    // The maximum is set to the count, one above the highest value assigned. With three objects it
    // is 3, so the next insert at the front takes 4.
    m_nMaxZOrder = count;
}

// The namespace qualifier selects the free function, not this member function.
void TERDocument::SortZOrder() { kdn2::SortZOrder(m_List); }

// ---- pages ----

TERPage* TERDocument::GetPageInfo(int nIdx) const
{
    // Out-of-range page indices raise through RaiseListIndexError rather than the object list's
    // Exception.
    if (nIdx < 0 || static_cast<size_t>(nIdx) >= m_ssPages.size()) RaiseListIndexError(nIdx);
    return m_ssPages[static_cast<size_t>(nIdx)].Page.get();
}

int TERDocument::IndexOfPage(std::string_view sPageName) const
{
    // Returns the first page that matches, or -1 if none does.
    for (size_t i = 0; i < m_ssPages.size(); ++i)
        if (SameText(m_ssPages[i].Name, sPageName)) return static_cast<int>(i);
    return -1;
}

TERPage* TERDocument::GetPageInfo(std::string_view sPageName) const
{
    const int idx = IndexOfPage(sPageName);
    return idx < 0 ? nullptr : m_ssPages[static_cast<size_t>(idx)].Page.get();
}

TERPage* TERDocument::AddPage(std::string sName)
{
    // Adding a page does not check for duplicate names. IndexOfPage would find an earlier page
    // with the same name first.
    m_ssPages.push_back({std::move(sName), std::make_unique<TERPage>()});
    return m_ssPages.back().Page.get();
}

void TERDocument::SetCurrentPage(std::string_view sName)
{
    if (IndexOfPage(sName) < 0) throw Exception(fmt::format("ページが見つかりません。 : {}", sName));
    // Stores the spelling the caller passed, not the stored page name.
    m_sCurrentPage = std::string(sName);
}

// ---- target database ----

void TERDocument::SetRDBMSType(TRDBMSType value)
{
    m_RDBMSType = value;
    // A fresh decoder is built on every target change, so decoding always follows the current
    // target.
    m_DomainDecoder = std::make_unique<TERDomainDecoder>(value, true, true);
}

namespace {

// The target a name or label stands for: the first whose name words it holds.
const TERTarget* TargetOfName(std::string_view value)
{
    // Each target is tried in enum order, and the first whose non-empty word appears anywhere in
    // the upper-cased text wins.
    const std::string upper = UpperCase(value);
    for (int i = 0; i < kRDBMSTypeCount; ++i) {
        const TERTarget& target = ERTargetOf(static_cast<TRDBMSType>(i));
        for (const std::string_view word : target.NameWords)
            if (!word.empty() && upper.find(word) != std::string::npos) return &target;
    }
    return nullptr;
}

} // namespace

void TERDocument::SetRDBMSTypeName(std::string_view value)
{
    // An unrecognised name leaves both the type and the stored name unchanged. A recognised one
    // stores the target's Label, not the text passed in.
    if (const TERTarget* target = TargetOfName(value)) {
        // The decoder follows the target, whichever way the target was set.
        SetRDBMSType(target->Type);
        m_sRDBMSTypeName = target->Label;
    }
}

bool TERDocument::IsRDBMSTypeName(std::string_view value) { return TargetOfName(value) != nullptr; }

void TERDocument::GetRDBMSTypeNames(TStringList& ssNames)
{
    // Appends one name per target and does not clear ssNames first.
    for (int i = 0; i < kRDBMSTypeCount; ++i) ssNames.push_back(RDBMSTypeNameOf(i));
}

std::string TERDocument::GetRDBMSTypeName(int rdbmsType) { return RDBMSTypeNameOf(rdbmsType); }

std::string TERDocument::GetRDBMSTypeLabel(int rdbmsType)
{
    // Turns the index into a name first, then looks up the label by that name.
    return GetRDBMSTypeLabel(std::string_view(RDBMSTypeNameOf(rdbmsType)));
}

std::string TERDocument::GetRDBMSTypeLabel(std::string_view sName)
{
    for (int i = 0; i < kRDBMSTypeCount; ++i)
        if (SameText(RDBMSTypeNameOf(i), sName)) return RDBMSTypeLabelOf(i);
    // An unknown name gives an empty label.
    return {};
}

// ---- drawing scale and display settings ----

void TERDocument::SetScale(int32_t value)
{
    // Each display setter stores its value and then calls Fit. Changing several settings therefore
    // runs Fit once per change.
    m_nScale = value;
    Fit();
}

void TERDocument::SetDPI(int32_t value)
{
    m_nDPI = value;
    Fit();
}

void TERDocument::SetLogicalView(bool value)
{
    m_bLogicalView = value;
    Fit();
}

void TERDocument::SetDecodeDomain(int32_t value)
{
    m_nDecodeDomain = value;
    Fit();
}

void TERDocument::SetFontName(std::string value)
{
    m_sFontName = std::move(value);
    Fit();
}

void TERDocument::SetFontSize(double value)
{
    m_nFontSize = value;
    Fit();
}

void TERDocument::SetShowPageoutRelation(bool value)
{
    m_bShowPageoutRelation = value;
    Fit();
}

void TERDocument::SetPaperSize_old(TERPaperSize value)
{
    // The B1 sizes are replaced by A4 landscape before the extent is computed. Positions are then
    // pulled back inside the new width and height.
    if (value == psB1Landscape || value == psB1Portrait) value = psA4Landscape;
    m_PaperSize_Old = value;
    PaperSizeExtent(value, m_nWidth, m_nHeight);
    CheckERObjPos();
}

float TERDocument::L2P(int32_t nValue) const
{
    // Multiplies by DPI and Scale and divides by 25400. For example, 254 at DPI 96 and scale 100
    // gives 254 × 96 × 100 / 25400 = 96.
    return static_cast<float>(static_cast<double>(nValue) * m_nDPI * m_nScale / 25400.0);
}

int32_t TERDocument::P2L(float nValue) const
{
    // The inverse of L2P, rounded half to even. 96 at DPI 96 and scale 100 returns 254.
    return RoundHalfEven(static_cast<double>(nValue) / m_nDPI / m_nScale * 25400.0);
}

// Scale is applied as a percentage, so size 10 at scale 150 gives 15.
double TERDocument::CalcFontSize() const { return m_nFontSize * m_nScale / 100.0; }

// Converts at 96 per 72, so 15 becomes 20.
double TERDocument::CalcFontHeight() const { return CalcFontSize() * 96 / 72; }

// ---- queries and upkeep ----

void TERDocument::NotifyRenameEntity(TEREntity* entity, const std::string& sOldEntityPName,
                                     const std::string& sNewEntityPName)
{
    // Walks a snapshot, so a handler that adds objects does not disturb the loop.
    for (TERObject* obj : CreateObjectList())
        if (obj) obj->NotifyRenameEntity(entity, sOldEntityPName, sNewEntityPName);
}

void TERDocument::NotifyRenameAttributes(TEREntity* entity, const std::string& sEntityPName,
                                         const std::string& sOldAttributePName, const std::string& sNewAttributePName)
{
    for (TERObject* obj : CreateObjectList())
        if (obj) obj->NotifyRenameAttributes(entity, sEntityPName, sOldAttributePName, sNewAttributePName);
}

void TERDocument::ClearFkFlag()
{
    for (const auto& obj : m_List)
        if (auto* entity = obj ? obj->As<TEREntity>() : nullptr) entity->ClearFkFlag();
}

void TERDocument::NotifyFkFlag(std::string_view sEntityPName, std::string_view sAttributeName)
{
    // Compares names exactly, case included, unlike the case-blind index.
    for (const auto& obj : m_List)
        if (auto* entity = obj ? obj->As<TEREntity>() : nullptr; entity && entity->PName() == sEntityPName)
            entity->NotifyFkFlag(sAttributeName);
}

void TERDocument::SetupFkFlag()
{
    // Every flag is cleared first, then rebuilt from the relations in the list. The parent end is
    // marked only for the three RelationType1 values tested; the child end is always marked. Both
    // attribute lists are comma-separated names.
    ClearFkFlag();
    for (const auto& obj : m_List) {
        auto* rel = obj ? obj->As<TERRelation>() : nullptr;
        if (!rel) continue;
        if (TEREntity* parent = rel->Entity1();
            parent &&
            (rel->RelationType1 == rtZeroUpper || rel->RelationType1 == rtOneUpper || rel->RelationType1 == rtFixedN))
            for (const std::string& name : SplitCommaText(rel->Attributes1, false)) parent->NotifyFkFlag(name);
        if (TEREntity* child = rel->Entity2())
            for (const std::string& name : SplitCommaText(rel->Attributes2, false)) child->NotifyFkFlag(name);
    }
}

void TERDocument::Validation()
{
    // With no pages there is no fallback page, so nothing is repaired.
    if (m_ssPages.empty()) return;
    const std::string& first = m_ssPages.front().Name;
    for (const auto& obj : m_List) {
        if (!obj) continue;
        switch (obj->Kind()) {
        case TERObjectKind::Comment:
        case TERObjectKind::Shape:
        case TERObjectKind::Line: {
            auto& po = obj->Cast<TERPageObject>();
            if (IndexOfPage(po.Page()) < 0) po.SetPage(first);
            break;
        }
        case TERObjectKind::Entity:
        case TERObjectKind::View:
        case TERObjectKind::Subtype: {
            auto& mo = obj->Cast<TERMultiPageObject>();
            auto& positions = mo.LPositions();
            const bool onPage = std::any_of(positions.begin(), positions.end(),
                                            [&](const TERPagePosition& p) { return IndexOfPage(p.Name) >= 0; });
            if (onPage) break;
            // An object on no existing page has its first position moved to the first page, or
            // gets a new position there if it had none. Its other positions stay as they were.
            if (!positions.empty())
                positions.front().Name = first;
            else
                positions.push_back({first, mo.CreatePositionObject()});
            break;
        }
        case TERObjectKind::Relation:
        case TERObjectKind::Document: break;
        }
    }
}

void TERDocument::CheckERObjPos()
{
    // The pulls keep at least 50 units of each object inside the page. For example, width 200 at
    // left -300 becomes left -150, which puts the right edge at 50. A left edge past width - 50 is
    // moved back to width - 50.
    constexpr float kMargin = 50;
    const auto pull = [&](TERPosition& p, const TERPage& page) {
        if (p.Left + p.Width < kMargin) p.Left = kMargin - p.Width;
        if (p.Top + p.Height < kMargin) p.Top = kMargin - p.Height;
        if (p.Left > static_cast<float>(page.Width()) - kMargin) p.Left = static_cast<float>(page.Width()) - kMargin;
        if (p.Top > static_cast<float>(page.Height()) - kMargin) p.Top = static_cast<float>(page.Height()) - kMargin;
    };
    for (const auto& obj : m_List) {
        if (auto* mo = obj ? obj->As<TERMultiPageObject>() : nullptr) {
            for (auto& entry : mo->LPositions()) {
                // For objects that span pages, only the positions on the current page are
                // corrected.
                if (!SameText(entry.Name, m_sCurrentPage)) continue;
                const TERPage* page = GetPageInfo(entry.Name);
                if (!page) continue;
                TERPosition& p = *entry.Position;
                // A position with no logical size takes it from the pixel size through P2L, but
                // only when both dimensions are zero. Page objects below fill each dimension
                // separately.
                if (p.Width == 0 && p.Height == 0) {
                    p.Width = static_cast<float>(P2L(mo->PPosition().Width));
                    p.Height = static_cast<float>(P2L(mo->PPosition().Height));
                }
                pull(p, *page);
            }
        }
    }
    for (const auto& obj : m_List) {
        if (auto* po = obj ? obj->As<TERPageObject>() : nullptr) {
            const TERPage* page = GetPageInfo(po->Page());
            if (!page) continue; // a page object off every page is Validation's to repair
            TERPosition& p = po->LPosition();
            if (p.Width == 0) p.Width = static_cast<float>(P2L(po->PPosition().Width));
            if (p.Height == 0) p.Height = static_cast<float>(P2L(po->PPosition().Height));
            pull(p, *page);
        }
    }
    for (const auto& obj : m_List) {
        if (auto* rel = obj ? obj->As<TERRelation>() : nullptr) {
            for (auto& entry : rel->Positions()) {
                TERRelationPosition& p = *entry.Position;
                // Each bar position is clamped to the range 0 to 10000.
                p.BarPos1 = std::clamp(p.BarPos1, 0, 10000);
                p.BarPos2 = std::clamp(p.BarPos2, 0, 10000);
                p.BarPos3 = std::clamp(p.BarPos3, 0, 10000);
            }
        }
    }
}

std::string TERDocument::DecodeUserDomain(std::string_view sDomainedType) const
{
    // Only a leading '*' marks a user domain. For example, "*Money" looks up "Money", and anything
    // else comes back unchanged, as does an unknown or empty entry.
    if (sDomainedType.empty() || sDomainedType[0] != '*') return std::string(sDomainedType);
    const auto it = m_dicDomainDictionary.find(std::string(sDomainedType.substr(1)));
    return it != m_dicDomainDictionary.end() && it->second ? it->second->DataType : std::string(sDomainedType);
}

std::string TERDocument::DecodeUserAndDefaultDomain(std::string_view sDomainedType) const
{
    try {
        // Only EERDomainNotFound is caught. Any other exception from the decoder passes through.
        return m_DomainDecoder->DecodeType(&m_dicDomainDictionary, sDomainedType, "");
    } catch (const EERDomainNotFound&) {
        // The diagram shows a reference to a domain the document lacks as it is written, so that it can be seen
        // and mended; the DDL writer, which needs the type, raises instead.
        return std::string(sDomainedType);
    }
}

void TERDocument::RenamePage(std::string_view sOldName, std::string_view sNewName)
{
    const int idx = IndexOfPage(sOldName);
    // Throws if the old page is missing or the new name is already taken.
    if (idx < 0 || IndexOfPage(sNewName) >= 0) throw Exception(ermsg::kNoPageError);
    m_ssPages[static_cast<size_t>(idx)].Name = std::string(sNewName);
    // The page was renamed just above, so SetCurrentPage can find the new name here.
    if (SameText(sOldName, m_sCurrentPage)) SetCurrentPage(sNewName);
    // Objects are given the upper-cased new name, while the page list keeps the spelling passed
    // in. Only the first matching position of each object is renamed.
    const std::string upperNew = UpperCase(sNewName);
    for (const auto& obj : m_List) {
        if (!obj) continue;
        switch (obj->Kind()) {
        case TERObjectKind::Entity:
        case TERObjectKind::View:
        case TERObjectKind::Subtype:
            for (auto& entry : obj->Cast<TERMultiPageObject>().LPositions()) {
                if (SameText(entry.Name, sOldName)) {
                    entry.Name = upperNew;
                    break;
                }
            }
            break;
        case TERObjectKind::Comment:
        case TERObjectKind::Shape:
        case TERObjectKind::Line: {
            auto& po = obj->Cast<TERPageObject>();
            if (SameText(po.Page(), sOldName)) po.SetPage(upperNew);
            break;
        }
        case TERObjectKind::Relation:
            for (auto& entry : obj->Cast<TERRelation>().Positions()) {
                // Relations compare with SameTextUnicode, while every other kind here uses
                // SameText.
                if (SameTextUnicode(entry.Name, sOldName)) {
                    entry.Name = upperNew;
                    break;
                }
            }
            break;
        case TERObjectKind::Document: break;
        }
    }
}

std::string TERDocument::SearchNewEntityName(std::string_view sIdentifier) const
{
    // Counts up from m_nNewEntityNo. With the number at 1 and E1 and E2 present, identifier "E"
    // gives E3. The search is case-blind, so "e1" also blocks E1. The result is empty if every
    // number up to 1000000 is taken.
    for (int32_t n = m_nNewEntityNo; n <= 1000000; ++n) {
        const std::string name = fmt::format("{}{}", sIdentifier, n);
        if (!SearchEntity(name)) return name;
    }
    return {};
}

} // namespace kdn2
