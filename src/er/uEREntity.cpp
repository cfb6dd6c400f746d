// Entities of the ER model: attributes, indexes, attribute lists and the entity.
#include "er/uEREntity.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "er/uER.h"
#include "er/uERCommon.h"
#include "er/uERSubtype.h"
#include "sqltext/uSqlSupport.h"

namespace kdn2 {

namespace {

// Attributes with a key number, ascending by it; equal numbers keep their list order.
void FillKeyList(TERAttributeList& out, const TEROwnedAttributeList& attributes, bool bVisibleOnly)
{
    // This is a stable insertion by key number: attributes A, B, C with keys 1, 0, 1 come out as
    // B, A, C. Negative keys are left out, and so is colour -2 when only visible attributes are
    // wanted.
    out.Clear();
    for (const auto& a : attributes) {
        if (a->KeyIdx < 0 || (bVisibleOnly && a->Color == -2)) continue;
        int pos = out.Count();
        // The new attribute goes before the first entry with a larger key, so equal keys keep
        // their list order.
        for (int i = 0; i < out.Count(); ++i) {
            if (out.GetAttribute(i)->KeyIdx > a->KeyIdx) {
                pos = i;
                break;
            }
        }
        out.InsertAttribute(pos, a.get());
    }
}

} // namespace

// ---- TERAttribute ----

TERAttribute::TERAttribute(const TERAttribute& other)
    : PName(other.PName), LName(other.LName), DataType(other.DataType), NotNull(other.NotNull), KeyIdx(other.KeyIdx),
      DefaultValue(other.DefaultValue), Comment(other.Comment), Color(other.Color), Option(other.Option),
      Enable(other.Enable)
{
}

// Copies the same fields as the copy constructor except Enable; the target keeps its own Enable
// and IsFkFlag.
void TERAttribute::CopyTo(TERAttribute& target) const
{
    target.PName = PName;
    target.LName = LName;
    target.DataType = DataType;
    target.NotNull = NotNull;
    target.KeyIdx = KeyIdx;
    target.DefaultValue = DefaultValue;
    target.Comment = Comment;
    target.Color = Color;
    target.Option = Option;
}

// ---- attribute lists ----

template <class Ptr>
void TERAttributeListBase<Ptr>::CheckRange(int idx) const
{
    // Both lists raise "Argument out of range" for any index outside 0 to Count minus 1.
    if (idx < 0 || idx >= Count()) throw Exception(ermsg::kArgumentOutOfRange);
}

template <class Ptr>
TERAttribute* TERAttributeListBase<Ptr>::GetAttribute(int idx) const
{
    CheckRange(idx);
    // "&*" yields a raw pointer both for borrowed pointers and for owned unique_ptr items.
    return &*m_Items[static_cast<size_t>(idx)];
}

template <class Ptr>
int TERAttributeListBase<Ptr>::FindAttributeIdx(std::string_view sAttributePName) const
{
    // Matches by the ASCII case rule and returns the first hit, or -1 when nothing matches.
    for (size_t i = 0; i < m_Items.size(); ++i)
        if (SameText(m_Items[i]->PName, sAttributePName)) return static_cast<int>(i);
    return -1;
}

template <class Ptr>
TERAttribute* TERAttributeListBase<Ptr>::FindAttribute(std::string_view sAttributePName) const
{
    const int idx = FindAttributeIdx(sAttributePName);
    return idx < 0 ? nullptr : &*m_Items[static_cast<size_t>(idx)];
}

template <class Ptr>
std::string TERAttributeListBase<Ptr>::CommaPNames() const
{
    // Names are joined with bare commas and no quoting, unlike JoinCommaText.
    std::string out;
    for (size_t i = 0; i < m_Items.size(); ++i) {
        if (i > 0) out += ',';
        out += m_Items[i]->PName;
    }
    return out;
}

// These explicit instantiations are why the template's member definitions can stay in this file.
template class TERAttributeListBase<TERAttribute*>;
template class TERAttributeListBase<std::unique_ptr<TERAttribute>>;

void TERAttributeList::SetAttribute(int idx, TERAttribute* attribute)
{
    CheckRange(idx);
    // The list only borrows the pointer; whatever pointer was in that slot is overwritten, not
    // freed.
    m_Items[static_cast<size_t>(idx)] = attribute;
}

int TERAttributeList::AddAttribute(TERAttribute* attribute)
{
    m_Items.push_back(attribute);
    return Count() - 1;
}

void TERAttributeList::InsertAttribute(int idx, TERAttribute* attribute)
{
    // An index equal to Count is allowed and appends at the end.
    if (idx < 0 || idx > Count()) throw Exception(ermsg::kArgumentOutOfRange);
    m_Items.insert(m_Items.begin() + idx, attribute);
}

int TEROwnedAttributeList::AddAttribute(std::unique_ptr<TERAttribute> attribute)
{
    m_Items.push_back(std::move(attribute));
    return Count() - 1;
}

void TEROwnedAttributeList::InsertAttribute(int idx, std::unique_ptr<TERAttribute> attribute)
{
    if (idx < 0 || idx > Count()) throw Exception(ermsg::kArgumentOutOfRange);
    m_Items.insert(m_Items.begin() + idx, std::move(attribute));
}

// The replaced attribute is swapped out and handed back, so the caller owns it from here on.
std::unique_ptr<TERAttribute> TEROwnedAttributeList::SetAttribute(int idx, std::unique_ptr<TERAttribute> attribute)
{
    CheckRange(idx);
    std::swap(m_Items[static_cast<size_t>(idx)], attribute);
    return attribute;
}

std::unique_ptr<TERAttribute> TEROwnedAttributeList::Extract(int idx)
{
    CheckRange(idx);
    std::unique_ptr<TERAttribute> out = std::move(m_Items[static_cast<size_t>(idx)]);
    m_Items.erase(m_Items.begin() + idx);
    return out;
}

// Only the first matching item is replaced, or removed when sNew is null, and the list is then
// joined again in the same form. "A,B,C" without "b" gives "A,C". Without a match the text is left
// alone and the result is false.
bool ReplaceCommaItem(std::string& sList, std::string_view sOld, const std::string* sNew, bool bStrict,
                      bool bAllLetters)
{
    TStringList items = SplitCommaText(sList, bStrict);
    for (size_t i = 0; i < items.size(); ++i) {
        if (!(bAllLetters ? SameTextUnicode(items[i], sOld) : SameText(items[i], sOld))) continue;
        if (sNew)
            items[i] = *sNew;
        else
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
        sList = JoinCommaText(items, bStrict);
        return true;
    }
    return false;
}

// ---- TEREntity ----

TEREntity::TEREntity(TERDocument* document, std::string_view sEntityPName, std::string_view sEntityLName)
    : TEREntity(document, sEntityPName, sEntityLName, TERObjectKind::Entity)
{
}

TEREntity::TEREntity(TERDocument* document, std::string_view sEntityPName, std::string_view sEntityLName,
                     TERObjectKind kind)
    : TERMultiPageObject(document, kind)
{
    std::string name(sEntityPName);
    // An empty physical name gets a free name built from "NEW_ENTITY". The name is set through
    // SetPName, so relationships and the document hear of it.
    if (name.empty() && document) name = document->SearchNewEntityName("NEW_ENTITY");
    SetPName(name);
    m_sEntityLName = std::string(sEntityLName);
}

TEREntity::~TEREntity()
{
    // Relationships that name this entity exactly are freed along with it.
    if (m_Document) m_Document->FreeRelationsOfExact(m_sEntityPName);
}

void TEREntity::SetPName(const std::string& value)
{
    // The old name is kept so that relationships still holding it can be found; each end that
    // matches it by the ASCII rule takes the new name.
    const std::string old = m_sEntityPName;
    if (m_Document) {
        for (TERRelation* rel : m_Document->RelationsNaming(old)) {
            if (SameText(rel->EntityPName1(), old)) rel->SetEntityPName1(value);
            if (SameText(rel->EntityPName2(), old)) rel->SetEntityPName2(value);
        }
    }
    m_sEntityPName = value;
    // The document is told only after the field changes, with both the old and the new name.
    if (m_Document) m_Document->EntityRenamed(this, old, value);
}

TERAttribute* TEREntity::GetAttributeByName(std::string_view sAttributePName) const
{
    return m_Attributes.FindAttribute(sAttributePName);
}

TERAttribute* TEREntity::GetDDLAttributeByName(std::string_view sAttributePName)
{
    return DDLAttributeList().FindAttribute(sAttributePName);
}

int TEREntity::GetAttributeIndex(std::string_view sAttributePName) const
{
    return m_Attributes.FindAttributeIdx(sAttributePName);
}

void TEREntity::DeleteAttribute(int nDelIdx)
{
    // GetAttribute raises on a bad index before anything changes. This includes -1 from
    // DeleteAttributeByName when the name is not found.
    TERAttribute* a = m_Attributes.GetAttribute(nDelIdx);
    // Key numbers above the removed one move down by one: keys 0, 1, 2, with 1 deleted, become 0,
    // 1.
    if (a->KeyIdx != -1)
        for (const auto& other : m_Attributes)
            if (other->KeyIdx > a->KeyIdx) --other->KeyIdx;
    // Indexes lose the column by the Unicode rule, and an index left with no column is removed.
    // Walking backwards keeps erasure from skipping an index.
    for (size_t i = m_Indexes.size(); i-- > 0;) {
        TERIndex& index = *m_Indexes[i];
        ReplaceCommaItem(index.Attributes, a->PName, nullptr, true, true);
        if (index.Attributes.empty()) m_Indexes.erase(m_Indexes.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // The attribute goes last, because its PName is needed by the index step above.
    m_Attributes.Delete(nDelIdx);
}

void TEREntity::DeleteAttributeByName(std::string_view sAttributePName)
{
    DeleteAttribute(GetAttributeIndex(sAttributePName));
}

TERIndex* TEREntity::GetIndex(int nIdx) const
{
    if (nIdx < 0 || nIdx >= IndexCount()) throw Exception(ermsg::kArgumentOutOfRange);
    return m_Indexes[static_cast<size_t>(nIdx)].get();
}

TERIndex* TEREntity::AddIndex(std::string sName, int32_t nType, std::string sAttributes, std::string sOption)
{
    auto index = std::make_unique<TERIndex>();
    index->Name = std::move(sName);
    index->_Type = nType;
    index->Attributes = std::move(sAttributes);
    index->Option = std::move(sOption);
    m_Indexes.push_back(std::move(index));
    return m_Indexes.back().get();
}

const TERAttributeList& TEREntity::DDLAttributeList()
{
    // The list is rebuilt on every call into a member list; the returned reference and its
    // borrowed pointers reflect only the latest call.
    m_DDLAttributeList.Clear();
    std::unordered_set<std::string> own;
    for (const auto& a : m_Attributes) {
        if (!a->Enable) continue;
        m_DDLAttributeList.AddAttribute(a.get());
        // Only enabled attributes go into the set, so a disabled own attribute does not hide a
        // common column of the same name.
        own.insert(FoldCaseUnicode(a->PName));
    }
    // Common columns compare by full Unicode case folding, so names differing only in case never
    // appear twice.
    if (m_Document && IsUsingCommonColumns())
        for (const auto& c : m_Document->CommonAttributes())
            if (!own.count(FoldCaseUnicode(c->PName))) m_DDLAttributeList.AddAttribute(c.get());
    return m_DDLAttributeList;
}

const TERAttributeList& TEREntity::KeyAttributeList()
{
    FillKeyList(m_KeyAttributeList, m_Attributes, false);
    return m_KeyAttributeList;
}

const TERAttributeList& TEREntity::ShowAttributeList()
{
    // Colour -2 attributes are always hidden. Disabled ones show only when the document's
    // ShowDisableAttributes is on.
    m_ShowAttributeList.Clear();
    const bool showDisabled = m_Document && m_Document->ShowDisableAttributes;
    for (const auto& a : m_Attributes)
        if (a->Color != -2 && (a->Enable || showDisabled)) m_ShowAttributeList.AddAttribute(a.get());
    if (UsingCommonAttributes && m_Document && m_Document->ShowCommonAttributes)
        for (const auto& c : m_Document->CommonAttributes())
            if (c->Color != -2 && !m_Attributes.FindAttribute(c->PName)) m_ShowAttributeList.AddAttribute(c.get());
    return m_ShowAttributeList;
}

const TERAttributeList& TEREntity::ShowKeyAttributeList()
{
    FillKeyList(m_ShowKeyAttributeList, m_Attributes, true);
    return m_ShowKeyAttributeList;
}

void TEREntity::EndUpdate()
{
    if (!m_Document) return;
    // For each relationship with this entity as Entity1 and a subtype as Entity2, both column
    // lists become this entity's key list, and the subtype then rebuilds its attributes.
    for (TERRelation* rel : m_Document->RelationsNaming(m_sEntityPName)) {
        if (!SameText(rel->EntityPName1(), m_sEntityPName)) continue;
        TEREntity* child = rel->Entity2();
        auto* subtype = child ? child->As<TERSubtype>() : nullptr;
        if (!subtype) continue;
        rel->Attributes1 = GetPk();
        rel->Attributes2 = rel->Attributes1;
        subtype->UpdateAttributes();
    }
}

std::string TEREntity::GetPk() const
{
    // n counts the keyed attributes, and each name goes into the slot of its key number.
    int n = 0;
    for (const auto& a : m_Attributes)
        if (a->KeyIdx != -1) ++n;
    if (n == 0) return {};
    TStringList items(static_cast<size_t>(n));
    for (const auto& a : m_Attributes) {
        if (a->KeyIdx == -1) continue;
        // Any key number outside 0 to n minus 1 raises the list index error. Keys 1 and 0 on A and
        // B give "B,A".
        if (a->KeyIdx < 0 || a->KeyIdx >= n) RaiseListIndexError(a->KeyIdx);
        items[static_cast<size_t>(a->KeyIdx)] = a->PName;
    }
    // The loose form quotes any name holding a blank or a comma.
    return JoinCommaText(items, false);
}

std::string TEREntity::GetDDLPk() const
{
    int n = 0;
    for (const auto& a : m_Attributes)
        if (a->KeyIdx != -1) ++n;
    // Each key number must be used once and lie within 0 to n minus 1, so n keys number exactly 0
    // to n minus 1. Keys 0 and 2 on two attributes fail at 2 with kBadKeyIndex.
    std::vector<int> uses(static_cast<size_t>(n), 0);
    for (const auto& a : m_Attributes) {
        if (a->KeyIdx == -1) continue;
        if (a->KeyIdx < 0 || a->KeyIdx >= n || ++uses[static_cast<size_t>(a->KeyIdx)] > 1)
            throw Exception(FormatIndexed(ermsg::kBadKeyIndex, {m_sEntityPName, int64_t{a->KeyIdx}}));
    }
    return GetPk();
}

void TEREntity::ClearFkFlag()
{
    // Clearing comes first; NotifyFkFlag then marks every attribute whose name matches by the
    // ASCII rule.
    for (const auto& a : m_Attributes) a->IsFkFlag = false;
}

void TEREntity::NotifyFkFlag(std::string_view sAttributeName)
{
    for (const auto& a : m_Attributes)
        if (SameText(a->PName, sAttributeName)) a->IsFkFlag = true;
}

void TEREntity::CheckAttributes(std::string_view sAttributes)
{
    // Each item is trimmed, and only its first SQL token is checked, so "COL DESC" checks COL; an
    // item whose first token is "desc" is passed over.
    const TStringList items = SplitCommaText(sAttributes, true);
    const TERAttributeList& ddl = DDLAttributeList();
    for (const std::string& item : items) {
        const std::string trimmed(Trim(item));
        const std::string token(GetSqlToken(trimmed, 1, false, false));
        if (SameText(token, "desc")) continue;
        // The disabled check comes first, so a disabled own column reports kDisabledColumn rather
        // than kNotAColumn.
        if (const TERAttribute* a = GetAttributeByName(token); a && !a->Enable)
            throw Exception(FormatIndexed(ermsg::kDisabledColumn, {token, m_sEntityPName}));
        // A column counts when it is on the DDL list: an enabled own attribute or a common column.
        if (!ddl.FindAttribute(token)) throw Exception(FormatIndexed(ermsg::kNotAColumn, {token, m_sEntityPName}));
    }
}

std::unique_ptr<TERPosition> TEREntity::CreatePositionObject() { return std::make_unique<TEREntityPosition>(); }

void TEREntity::NotifyRenameAttributes(TEREntity* entity, const std::string& /*sEntityPName*/,
                                       const std::string& sOldAttributePName, const std::string& sNewAttributePName)
{
    // Renames touch only this entity's indexes, matched by the ASCII rule; DeleteAttribute uses
    // the Unicode rule instead.
    if (entity != this) return;
    for (const auto& index : m_Indexes)
        ReplaceCommaItem(index->Attributes, sOldAttributePName, &sNewAttributePName, true, false);
}

void TEREntity::LoadAttributeLine(const std::string& sValue)
{
    // Item order: LName, PName, DataType, NOT NULL, key number, default value, comment, colour,
    // option, flags.
    TStringList e = SplitCommaText(sValue, true);
    // An unquoted default value such as getdate(1, 2) arrives split at its commas: join it up again, as long as
    // the colour item has not come into place.
    if (e.size() > 7 && e[5].find('(') != std::string::npos) {
        // Merging stops once item 5 holds ")", when fewer than eight items remain, or when item 7
        // looks like a colour: "$" and 8 digits, 9 characters in all. "getdate(1" and " 2)" become
        // "getdate(1, 2)".
        while (e[5].find(')') == std::string::npos && e.size() > 7 && !(e[7].size() == 9 && e[7][0] == '$')) {
            e[5] += "," + e[6];
            e.erase(e.begin() + 6);
        }
    }
    // An empty "Field=" splits into no items at all: it has no physical name either.
    if (e.size() < 2 || e[1].empty()) throw Exception(ermsg::kAttributeWithoutPName);
    auto a = std::make_unique<TERAttribute>();
    a->LName = UnescapeText(e[0]);
    a->PName = UnescapeText(e[1]);
    if (e.size() > 2) a->DataType = UnescapeText(e[2]);
    if (e.size() > 3) a->NotNull = UpperCase(e[3]) == "NOT NULL";
    // A missing or empty key item means -1, not a key; StrToInt raises for text that is not a
    // number.
    a->KeyIdx = e.size() > 4 && !e[4].empty() ? StrToInt(e[4]) : -1;
    if (e.size() > 5) a->DefaultValue = UnescapeText(e[5]);
    if (e.size() > 6) a->Comment = UnescapeText(e[6]);
    // An empty colour item keeps the attribute's default colour.
    if (e.size() > 7 && !e[7].empty()) a->Color = StrToInt(e[7]);
    if (e.size() > 8) a->Option = UnescapeText(e[8]);
    // The tenth item is itself a loose comma list; unknown flags are ignored, and of ENABLE and
    // DISABLE the last one wins.
    if (e.size() > 9) {
        for (const std::string& flag : SplitCommaText(UnescapeText(e[9]), false)) {
            const std::string f = UpperCase(Trim(flag));
            if (f == "ENABLE")
                a->Enable = true;
            else if (f == "DISABLE")
                a->Enable = false;
        }
    }
    m_Attributes.AddAttribute(std::move(a));
}

void TEREntity::Load(const TStringList& ssSource, int nStartLineNo)
{
    // The base class reads its own lines first. The loop below ignores keys it does not know and
    // lines without "=".
    TERMultiPageObject::Load(ssSource, nStartLineNo);
    std::unordered_set<std::string> names; // exact: ID and id are two attributes
    bool indexInfoSeen = false;
    bool named = false; // the placeholder name given at creation is no name
    std::string key, value;
    for (size_t i = 0; i < ssSource.size(); ++i) {
        if (!SplitKeyValue(ssSource[i], key, value)) continue;
        // Any error in this line's handling is reported as a file-load error at nStartLineNo plus
        // i.
        WithLineNo(nStartLineNo + static_cast<int>(i), [&] {
            if (key == "PNAME") {
                // Any entity the document already finds under this name makes the name a
                // duplicate.
                if (m_Document && m_Document->SearchEntity(value))
                    throw Exception(FormatIndexed(ermsg::kDuplicateEntity, {value}));
                SetPName(value);
                named = true;
            } else if (key == "LNAME") {
                m_sEntityLName = value;
            } else if (key == "COMMENT") {
                Comment = UnescapeText(value);
            } else if (key == "TABLEINNEROPTION") {
                TableInnerOption = UnescapeText(value);
            } else if (key == "TABLEOPTION") {
                TableOption = UnescapeText(value);
            } else if (key == "LEFT" || key == "TOP") {
                // Older placement lines; the position comes from "Position=" lines, but the value must be a number.
                StrToInt(value);
            } else if (key == "FIELD" || key == "ATTRIBUTE" || key == "ATTR") {
                LoadAttributeLine(value);
                const std::string& pname = m_Attributes.GetAttribute(m_Attributes.Count() - 1)->PName;
                // The name set compares exactly, so ID and id may both exist; the duplicate is
                // already on the list when this raises.
                if (!names.insert(pname).second) throw Exception(FormatIndexed(ermsg::kDuplicateAttribute, {pname}));
            } else if (key == "INDEXINFO") {
                const TStringList e = SplitCommaText(value, true);
                // Fewer than four items raises the list index error with the item count.
                if (e.size() < 4) RaiseListIndexError(static_cast<int64_t>(e.size()));
                AddIndex(UnescapeText(e[0]), StrToInt(e[1]), UnescapeText(e[2]), UnescapeText(e[3]));
                // From here on the legacy "Index=" lines only repeat what the "IndexInfo=" lines say.
                indexInfoSeen = true;
            } else if (key == "INDEX") {
                // The legacy form is "NAME=T,COLUMNS": "IX1=1,A,B" gives name IX1, kind 1, columns
                // "A,B". A kind other than 1 or 2 reads as 0, and without a comma everything after
                // "=" is the column text.
                if (indexInfoSeen) return;
                const std::string v = UnescapeText(value);
                const size_t eq = v.find('=');
                if (eq == std::string::npos) {
                    AddIndex(v, 0, "", "");
                    return;
                }
                const char t = eq + 1 < v.size() ? v[eq + 1] : '\0';
                const size_t comma = v.find(',', eq + 1);
                AddIndex(v.substr(0, eq),
                         t == '1'   ? 1
                         : t == '2' ? 2
                                    : 0,
                         comma == std::string::npos ? v.substr(eq + 1) : v.substr(comma + 1), "");
            } else if (key == "INDEXOPTION") {
                // The option goes to the index from the latest legacy "Index=" line, and only
                // while no "IndexInfo=" line has been seen.
                if (!indexInfoSeen && !m_Indexes.empty()) m_Indexes.back()->Option = UnescapeText(value);
            } else if (key == "COLOR") {
                Color = StrToInt(value);
            } else if (key == "BKCOLOR") {
                BkColor = StrToInt(value);
            } else if (key == "MODIFIEDDATETIME") {
                ModifiedDateTime = value;
            } else if (key == "NODDL") {
                NoDDL = StrToInt(value) != 0;
            } else if (key == "USINGCOMMONCOLUMNS") {
                UsingCommonAttributes = StrToInt(value) != 0;
            } else if (key == "EFFECTMODE") {
                EffectMode = UpperCase(value) == "GRADATION" ? emGradation : emNone;
            } else if (key == "TAG") {
                Tag = UnescapeText(value);
            } else if (key == "ZORDER") {
                ZOrder = StrToInt(value);
            }
        });
    }
    // An entity with no "PName=" line, or with an empty one, fails at the section's first line.
    if (!named || m_sEntityPName.empty()) RaiseERFileLoadError(nStartLineNo, ermsg::kEntityWithoutPName);
}

void TEREntity::Save(TStringList& ssSource, TERSaveMode saveMode)
{
    ssSource.push_back("[Entity]");
    ssSource.push_back("PName=" + m_sEntityPName);
    ssSource.push_back("LName=" + m_sEntityLName);
    ssSource.push_back("Comment=" + EscapeText(Comment));
    ssSource.push_back("TableInnerOption=" + EscapeText(TableInnerOption));
    ssSource.push_back("TableOption=" + EscapeText(TableOption));
    // At least one position is needed; the first one supplies the page, Left and Top, rounded half
    // to even.
    if (LPositions().empty()) RaiseListIndexError(0);
    const TERPagePosition& first = LPositions().front();
    const int pageIdx = m_Document ? m_Document->IndexOfPage(first.Name) : -1;
    // The page is written in the spelling of the document's page list when it is found there, else
    // as the position holds it.
    ssSource.push_back("Page=" +
                       EscapeText(pageIdx >= 0 ? m_Document->Pages()[static_cast<size_t>(pageIdx)].Name : first.Name));
    ssSource.push_back(fmt::format("Left={}", RoundHalfEven(first.Position->Left)));
    ssSource.push_back(fmt::format("Top={}", RoundHalfEven(first.Position->Top)));
    for (const auto& a : m_Attributes) {
        // This layout mirrors LoadAttributeLine. Nullable leaves the NOT NULL item empty and key
        // -1 leaves the key item empty. The colour's 8 digits give the 9-character form the loader
        // looks for.
        std::string line = fmt::format("Field=\"{}\",\"{}\",\"{}\",", EscapeText(a->LName), EscapeText(a->PName),
                                       EscapeText(a->DataType));
        if (a->NotNull) line += "\"NOT NULL\"";
        line += ',';
        if (a->KeyIdx != -1) line += fmt::format("{}", a->KeyIdx);
        line += fmt::format(",\"{}\",\"{}\",{},\"{}\"", EscapeText(a->DefaultValue), EscapeText(a->Comment),
                            ColorToHexText(a->Color, 8), EscapeText(a->Option));
        if (!a->Enable) line += ",\"DISABLE\"";
        ssSource.push_back(std::move(line));
    }
    for (const auto& index : m_Indexes) {
        // Both the "IndexInfo=" and the legacy "Index=" lines are written; on load the legacy
        // lines are ignored once an "IndexInfo=" line has been read.
        ssSource.push_back(fmt::format("IndexInfo=\"{}\",{},\"{}\",\"{}\"", EscapeText(index->Name), index->_Type,
                                       EscapeText(index->Attributes), EscapeText(index->Option)));
        ssSource.push_back("Index=" +
                           EscapeText(fmt::format("{}={},{}", index->Name, index->_Type, index->Attributes)));
        if (!index->Option.empty()) ssSource.push_back("IndexOption=" + EscapeText(index->Option));
    }
    // Defaults are left out: NoDDL only when set, UsingCommonColumns only when off, Tag and
    // ModifiedDateTime only when not empty.
    if (NoDDL) ssSource.push_back("NoDDL=1");
    if (!UsingCommonAttributes) ssSource.push_back("UsingCommonColumns=0");
    ssSource.push_back(EffectMode == emGradation ? "EffectMode=Gradation" : "EffectMode=None");
    if (!Tag.empty()) ssSource.push_back("Tag=" + EscapeText(Tag));
    ssSource.push_back("Color=" + ColorToHexText(Color, 6));
    ssSource.push_back("BkColor=" + ColorToHexText(BkColor, 6));
    if (!ModifiedDateTime.empty()) ssSource.push_back("ModifiedDateTime=" + ModifiedDateTime);
    TERMultiPageObject::Save(ssSource, saveMode);
}

} // namespace kdn2
