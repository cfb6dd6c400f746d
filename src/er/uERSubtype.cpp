// Subtype symbols of the ER model.
#include "er/uERSubtype.h"

#include <fmt/format.h>

#include "er/uER.h"
#include "er/uERCommon.h"

namespace kdn2 {

namespace {

// An empty name with a document gets a new name from SearchNewEntityName based on "NEW_SUBTYPE".
// Without a document, an empty name stays empty.
std::string SubtypeName(TERDocument* document, std::string_view sName)
{
    if (sName.empty() && document) return document->SearchNewEntityName("NEW_SUBTYPE");
    return std::string(sName);
}

} // namespace

TERSubtype::TERSubtype(TERDocument* document, std::string_view sEntityPName, std::string_view sEntityLName)
    : TEREntity(document, SubtypeName(document, sEntityPName), sEntityLName, TERObjectKind::Subtype)
{
    // A new subtype always starts with NoDDL set.
    NoDDL = true;
}

// The super-type is the parent of the first relation, among those RelationsNaming returns, whose
// child name equals this subtype's name with exact case. The result is null when there is no such
// relation or its parent does not resolve.
TEREntity* TERSubtype::GetSuperType() const
{
    if (!m_Document) return nullptr;
    for (TERRelation* rel : m_Document->RelationsNaming(m_sEntityPName))
        if (rel->EntityPName2() == m_sEntityPName) return rel->Entity1();
    return nullptr;
}

void TERSubtype::UpdateAttributes()
{
    // The try block pairs EndUpdate with BeginUpdate even when copying throws.
    BeginUpdate();
    try {
        // The list is rebuilt from scratch and ends up holding copies of the super-type's key
        // columns (KeyIdx != -1) only. Without a super-type it ends up empty.
        m_Attributes.Clear();
        if (const TEREntity* super = GetSuperType())
            for (const auto& a : super->Attributes())
                if (a->KeyIdx != -1) m_Attributes.AddAttribute(std::make_unique<TERAttribute>(*a));
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TERSubtype::UpdateChildAttributes()
{
    // Without a super-type there is no key to pass on, and the categories keep their own.
    if (!m_Document || !GetSuperType()) return;
    // Only relations in which this subtype is the parent, matched ignoring case, lead to a
    // category.
    for (TERRelation* rel : m_Document->RelationsNaming(m_sEntityPName)) {
        if (!SameText(rel->EntityPName1(), m_sEntityPName)) continue;
        TEREntity* category = rel->Entity2();
        if (!category || category == this) continue; // a missing category is skipped
        const TStringList parentNames = SplitCommaText(rel->Attributes1, false);
        // The child list is padded with empty names to the length of the parent list, so index k
        // pairs the two lists.
        TStringList childNames = SplitCommaText(rel->Attributes2, false);
        while (childNames.size() < parentNames.size()) childNames.emplace_back();
        TStringList childLNames;
        // The logical names are captured before the category's key columns are deleted below, so a
        // renamed column can keep its old logical name.
        for (const std::string& name : childNames) {
            const TERAttribute* a = category->GetAttributeByName(name);
            childLNames.push_back(a ? a->LName : std::string());
        }
        for (int i = category->AttributeCount(); i-- > 0;)
            if (category->GetAttribute(i)->KeyIdx != -1) category->Attributes().Delete(i);
        TStringList newParent, newChild;
        // The loop walks backwards and inserts at the front, which keeps the subtype's order. For
        // keys A, B, B is inserted first and A then goes before it.
        for (int i = m_Attributes.Count(); i-- > 0;) {
            const TERAttribute& a = *m_Attributes.GetAttribute(i);
            const std::string& n = a.PName;
            std::string childName, childLName;
            for (size_t k = 0; k < parentNames.size(); ++k) {
                if (SameText(parentNames[k], n)) {
                    childName = childNames[k];
                    childLName = childLNames[k];
                    break;
                }
            }
            // A key column with no pairing in the old lists, or with an empty child name, keeps
            // the parent's name.
            if (childName.empty()) childName = n;
            auto copy = std::make_unique<TERAttribute>(a);
            copy->PName = childName;
            if (childName != n && !childLName.empty()) copy->LName = childLName;
            category->Attributes().InsertAttribute(0, std::move(copy));
            newParent.insert(newParent.begin(), n);
            newChild.insert(newChild.begin(), childName);
        }
        // Both lists are rewritten to exactly the subtype's current key columns. Pairs whose
        // parent column is no longer a key are dropped.
        rel->Attributes1 = JoinCommaText(newParent, false);
        rel->Attributes2 = JoinCommaText(newChild, false);
    }
}

void TERSubtype::Load(const TStringList& ssSource, int nStartLineNo)
{
    TERMultiPageObject::Load(ssSource, nStartLineNo);
    std::string key, value;
    bool named = false; // the placeholder name given at creation is no name
    for (size_t i = 0; i < ssSource.size(); ++i) {
        if (!SplitKeyValue(ssSource[i], key, value)) continue;
        WithLineNo(nStartLineNo + static_cast<int>(i), [&] {
            if (key == "PNAME") {
                SetPName(value);
                named = true;
            } else if (key == "LNAME") {
                m_sEntityLName = value;
            } else if (key == "SHAREDMODE") {
                SharedMode = value != "0";
            } else if (key == "COMPLETECATEGORY") {
                CompleteCategory = value != "0";
            } else if (key == "COLOR") {
                Color = StrToInt(value);
            } else if (key == "BKCOLOR") {
                BkColor = StrToInt(value);
            } else if (key == "ZORDER") {
                ZOrder = StrToInt(value);
            }
        });
    }
    // A section without a PName line, or with an empty name, fails the load at the section's first
    // line.
    if (!named || PName().empty()) RaiseERFileLoadError(nStartLineNo, ermsg::kEntityWithoutPName);
}

void TERSubtype::Save(TStringList& ssSource, TERSaveMode /*saveMode*/)
{
    ssSource.push_back("[Subtype]");
    ssSource.push_back("PName=" + m_sEntityPName);
    // The logical name is kept: a file written and read back loses nothing.
    if (!m_sEntityLName.empty()) ssSource.push_back("LName=" + m_sEntityLName);
    ssSource.push_back(SharedMode ? "SharedMode=1" : "SharedMode=0");
    ssSource.push_back(CompleteCategory ? "CompleteCategory=1" : "CompleteCategory=0");
    // The symbol's colours are kept like the logical name; a symbol in the default ones writes no line for them.
    if (Color != 0) ssSource.push_back("Color=" + ColorToHexText(Color, 6));
    if (BkColor != 0xFFFFFF) ssSource.push_back("BkColor=" + ColorToHexText(BkColor, 6));
    Save_LPositions(ssSource);
    ssSource.push_back(fmt::format("ZOrder={}", ZOrder));
}

} // namespace kdn2
