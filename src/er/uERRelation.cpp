// Relationships of the ER model.
#include "er/uERRelation.h"

#include <algorithm>

#include <fmt/format.h>

#include "er/uER.h"
#include "er/uERCommon.h"

namespace kdn2 {

// Only free-connect mode yields points, as flat "x;y" pairs, e.g. (10,20),(30,40) gives
// "10;20;30;40". This is the form the SetPosition overload with a connect-point list parses back.
std::string TERRelationPosition::ConnectPositionsStr() const
{
    if (LineMode != lmFreeConnect) return {};
    std::string out;
    for (const TERIntPoint& p : ConnectPositions) {
        if (!out.empty()) out += ';';
        out += fmt::format("{};{}", p.X, p.Y);
    }
    return out;
}

TERRelation::TERRelation(TERDocument* document) : TERObject(document, TERObjectKind::Relation) {}

TERRelation::~TERRelation() = default;

// The old name is copied before the field is overwritten, so the document is told both names.
// AfterEntityNameChange then runs with the new name already in place.
void TERRelation::SetEntityPName(std::string& field, const std::string& value)
{
    const std::string old = field;
    field = value;
    if (m_Document) m_Document->RelationEndRenamed(this, old, value);
    AfterEntityNameChange();
}

void TERRelation::SetEntityPName1(const std::string& value) { SetEntityPName(m_sEntityPName1, value); }

void TERRelation::SetEntityPName2(const std::string& value) { SetEntityPName(m_sEntityPName2, value); }

// Reapplies the current page's own line mode through SetLineMode. A relationship that has just
// become a self-reference is thereby forced to lmAuto. Does nothing when there is no document or
// when the relationship has no position on that page.
void TERRelation::AfterEntityNameChange()
{
    if (!m_Document) return;
    const std::string page = m_Document->CurrentPage();
    if (const TERRelationPosition* pos = GetPosition(page)) SetLineMode(page, pos->LineMode);
}

bool TERRelation::IsSelfRelation() const { return SameText(m_sEntityPName1, m_sEntityPName2); }

// Each call looks the end up again in the document; the result is null without a document or when
// no entity has that name.
TEREntity* TERRelation::Entity1() const { return m_Document ? m_Document->SearchEntity(m_sEntityPName1) : nullptr; }

TEREntity* TERRelation::Entity2() const { return m_Document ? m_Document->SearchEntity(m_sEntityPName2) : nullptr; }

// Derives the child's foreign-key columns from the parent's primary key. It takes the first key
// column's naming pattern in the child: either the same name, or a prefix and suffix around it
// (key "ID" and child column "DEPT_ID" give prefix "DEPT_"). Each key column is then matched under
// that pattern, and the matched columns are flagged as FK.
void TERRelation::AutoAttributeSet()
{
    TEREntity* parent = Entity1();
    if (!parent) return;
    Attributes1 = parent->GetPk();
    TEREntity* child = Entity2();
    // With an empty key or no child, only Attributes1 has changed; Attributes2, Dependence and
    // RelationType1 keep their values.
    if (Attributes1.empty() || !child) return;
    const TStringList keys = SplitCommaText(Attributes1, false);
    const std::string k0 = keys.empty() ? std::string() : keys[0];
    // Starts as identifying and mandatory; the later steps can only weaken these.
    Dependence = true;
    RelationType1 = rtOne;

    bool sameNames = false;
    bool found = false;
    std::string prefix, suffix;
    const std::string k0Upper = UpperCaseUnicode(k0);
    for (const auto& a : child->Attributes()) {
        // Columns already flagged as foreign keys are skipped, so an earlier relationship's FK
        // column cannot set this pattern.
        if (a->IsFkFlag) continue;
        // In a self-reference, the column with the key's own name is the key itself, so it does
        // not count as a same-name match and a prefix or suffix is sought instead.
        if (SameText(a->PName, k0) && !IsSelfRelation()) {
            sameNames = true;
            break;
        }
        if (!found && !k0Upper.empty()) {
            const std::string upper = UpperCaseUnicode(a->PName);
            const size_t at = upper.find(k0Upper);
            if (at != std::string::npos) {
                // Cut the original spelling at the same place when upper-casing kept the length.
                const std::string& src = upper.size() == a->PName.size() ? a->PName : upper;
                prefix = src.substr(0, at);
                suffix = src.substr(at + k0Upper.size());
                // A column that equals k0 apart from case gives an empty prefix and suffix and
                // does not count, so the scan goes on to later columns.
                found = !prefix.empty() || !suffix.empty();
            }
        }
    }
    if (sameNames) {
        prefix.clear();
        suffix.clear();
    } else if (!found) {
        Dependence = false;
        RelationType1 = rtZeroOne;
        return;
    }
    TStringList result;
    for (const std::string& k : keys) {
        const std::string wanted = prefix + k + suffix;
        TERAttribute* match = nullptr;
        for (const auto& a : child->Attributes()) {
            if (SameText(a->PName, wanted)) {
                match = a.get();
                break;
            }
        }
        if (match) {
            result.push_back(match->PName);
            child->NotifyFkFlag(match->PName);
            // One matched column outside the child's key makes the relationship non-identifying;
            // one nullable column makes it optional.
            if (match->KeyIdx < 0) Dependence = false;
            if (!match->NotNull) RelationType1 = rtZeroOne;
        } else {
            // A key column with no match keeps an empty item, so Attributes2 stays aligned item by
            // item with Attributes1.
            result.emplace_back();
            Dependence = false;
            RelationType1 = rtZeroOne;
        }
        // Rewritten after each key, so the value after the last key is the one that stays.
        Attributes2 = JoinCommaText(result, false);
    }
}

// The relationship is optional as soon as one listed child column exists and allows null. Names
// not found are passed over. With no child entity, the result is rtOne.
void TERRelation::CheckRelationType()
{
    TEREntity* child = Entity2();
    for (const std::string& name : SplitCommaText(Attributes2, false)) {
        if (!child) break;
        if (const TERAttribute* a = child->GetAttributeByName(name); a && !a->NotNull) {
            RelationType1 = rtZeroOne;
            return;
        }
    }
    RelationType1 = rtOne;
}

// Linear search ignoring case with SameTextUnicode; the first matching entry wins.
TERRelationPosition* TERRelation::GetPosition(std::string_view sPage) const
{
    for (const auto& e : m_ssPositions)
        if (SameTextUnicode(e.Name, sPage)) return e.Position.get();
    return nullptr;
}

// FindOrCreate never adds a second entry for a name that matches ignoring case. A new entry keeps
// sPage exactly as given.
TERRelationPosition& TERRelation::FindOrCreate(std::string_view sPage)
{
    if (TERRelationPosition* pos = GetPosition(sPage)) return *pos;
    m_ssPositions.push_back({std::string(sPage), std::make_unique<TERRelationPosition>()});
    return *m_ssPositions.back().Position;
}

// A missing position is first created with default bars: 7500, 2500, 9500 for a self-reference,
// 5000 each otherwise, with both sides "R".
void TERRelation::SetLineMode(std::string_view sPage, TERRelLineMode lineMode)
{
    if (!GetPosition(sPage)) {
        if (IsSelfRelation())
            SetPosition(sPage, lmAuto, 7500, 2500, 9500, "R", "R", "");
        else
            SetPosition(sPage, lmAuto, 5000, 5000, 5000, "R", "R", "");
    }
    if (IsSelfRelation()) lineMode = lmAuto;
    TERRelationPosition& pos = *GetPosition(sPage);
    const auto isKO = [](TERRelLineMode m) { return m == lmKO || m == lmReverseKO; };
    // BarPos2 is reset to 500 only when entering a KO mode from a non-KO one; switching between
    // the two KO modes keeps it.
    if (!isKO(pos.LineMode) && isKO(lineMode)) pos.BarPos2 = 500;
    pos.LineMode = lineMode;
}

// FindOrCreate runs before the index is checked, so an index outside 1..3 throws but still leaves
// a new empty position behind.
void TERRelation::SetPosition(std::string_view sPage, int nPosIdx, int32_t nValue)
{
    TERRelationPosition& pos = FindOrCreate(sPage);
    switch (nPosIdx) {
    case 1: pos.BarPos1 = nValue; break;
    case 2: pos.BarPos2 = nValue; break;
    case 3: pos.BarPos3 = nValue; break;
    default: throw Exception(ermsg::kRelationPosIdx);
    }
}

void TERRelation::SetTermPos1(std::string_view sPage, std::string sValue)
{
    FindOrCreate(sPage).TermPos1 = std::move(sValue);
}

void TERRelation::SetTermPos2(std::string_view sPage, std::string sValue)
{
    FindOrCreate(sPage).TermPos2 = std::move(sValue);
}

// Overwrites the mode, bars and sides. The connect points are replaced only when sConnectPositions
// is non-empty; an empty string keeps the previous points.
void TERRelation::SetPosition(std::string_view sPage, TERRelLineMode lineMode, int32_t nPos1, int32_t nPos2,
                              int32_t nPos3, std::string sTermPos1, std::string sTermPos2,
                              std::string_view sConnectPositions)
{
    TERRelationPosition& pos = FindOrCreate(sPage);
    pos.LineMode = lineMode;
    pos.BarPos1 = nPos1;
    pos.BarPos2 = nPos2;
    pos.BarPos3 = nPos3;
    pos.TermPos1 = std::move(sTermPos1);
    pos.TermPos2 = std::move(sTermPos2);
    if (sConnectPositions.empty()) return;
    std::vector<int32_t> numbers;
    size_t i = 0;
    while (i < sConnectPositions.size()) {
        // Both ';' and any byte up to and including space act as separators, so "10; 20" and
        // "10;20" read the same.
        const auto isSep = [](char c) { return c == ';' || (static_cast<unsigned char>(c) <= ' '); };
        while (i < sConnectPositions.size() && isSep(sConnectPositions[i])) ++i;
        const size_t start = i;
        while (i < sConnectPositions.size() && !isSep(sConnectPositions[i])) ++i;
        if (i > start) numbers.push_back(StrToInt(sConnectPositions.substr(start, i - start)));
    }
    pos.ConnectPositions.clear();
    // Numbers are taken in pairs; an odd last number is dropped, e.g. "10;20;30" gives only
    // (10,20).
    for (size_t k = 0; k + 1 < numbers.size(); k += 2) pos.ConnectPositions.push_back({numbers[k], numbers[k + 1]});
}

// Removes only the first entry matching ignoring case, the same one GetPosition finds.
void TERRelation::DeletePosition(std::string_view sPage)
{
    const auto it = std::find_if(m_ssPositions.begin(), m_ssPositions.end(),
                                 [&](const TERRelationPageEntry& e) { return SameTextUnicode(e.Name, sPage); });
    if (it != m_ssPositions.end()) m_ssPositions.erase(it);
}

namespace {

// One "Position=" line: the geometry of one page, "page,mode,bar1,bar2,bar3,term1,term2[,points]". A short line or
// one naming a page the document does not have is passed over.
void LoadPagePosition(TERRelation& rel, const std::string& value)
{
    const TStringList e = SplitCommaText(value, true);
    // Lines with fewer than seven items are ignored.
    if (e.size() < 7) return;
    // The page name is upper-cased on read, matching the upper-cased name that Save writes.
    const std::string page = UpperCaseUnicode(UnescapeText(e[0]));
    // Only the low byte of the mode is kept; a mode above lmFreeConnect becomes lmAuto.
    int32_t mode = StrToInt(e[1]) & 0xFF;
    if (mode > lmFreeConnect) mode = lmAuto;
    const int32_t p1 = StrToInt(e[2]), p2 = StrToInt(e[3]), p3 = StrToInt(e[4]);
    // The page check runs only with a document; without one, any page is accepted.
    if (const TERDocument* doc = rel.Document()) {
        const auto& pages = doc->Pages();
        if (std::none_of(pages.begin(), pages.end(),
                         [&](const TERPageEntry& p) { return SameTextUnicode(p.Name, page); }))
            return;
    }
    rel.SetPosition(page, static_cast<TERRelLineMode>(mode), p1, p2, p3, e[5], e[6],
                    e.size() >= 8 ? std::string_view(e[7]) : std::string_view());
}

} // namespace

// Entity ends go through the setters, so the document is notified as each line is read. The
// relation types are held in locals and clamped only after every line. The older Bar, LineMode and
// TermPos keys are used only when no Position line gave a page.
void TERRelation::Load(const TStringList& ssSource, int nStartLineNo)
{
    int32_t oldLineMode = 0;
    int32_t bar1 = 500, bar2 = 500, bar3 = 500;
    std::string termPos1 = "R", termPos2 = "R";
    // Starting from the current values lets an absent RelationType key keep what the object
    // already held.
    int32_t type1 = RelationType1, type2 = RelationType2;
    std::string key, value;
    for (size_t i = 0; i < ssSource.size(); ++i) {
        if (!SplitKeyValue(ssSource[i], key, value)) continue;
        // Each line is handled inside WithLineNo with its own file line number, nStartLineNo plus
        // its index.
        WithLineNo(nStartLineNo + static_cast<int>(i), [&] {
            if (key == "ENTITY1") {
                SetEntityPName1(value);
            } else if (key == "ENTITY2") {
                SetEntityPName2(value);
            } else if (key == "RELATIONTYPE1") {
                type1 = StrToInt(value) & 0xFF;
            } else if (key == "RELATIONTYPE2") {
                type2 = StrToInt(value) & 0xFF;
            } else if (key == "FIELDS1") {
                Attributes1 = UnescapeText(value);
            } else if (key == "FIELDS2") {
                Attributes2 = UnescapeText(value);
            } else if (key == "POSITION") {
                LoadPagePosition(*this, value);
            } else if (key == "DEPENDENCE") {
                // Only the exact text "1" gives true; any other value gives false.
                Dependence = value == "1";
            } else if (key == "CAPTION") {
                RelationCaption = UnescapeText(value);
            } else if (key == "PNAME") {
                PName = UnescapeText(value);
            } else if (key == "CARDINARITY1") {
                Cardinarity1 = UnescapeText(value);
            } else if (key == "CARDINARITY2") {
                Cardinarity2 = UnescapeText(value);
            } else if (key == "NODDL") {
                NoDDL = value == "1";
            } else if (key == "LINECOLOR") {
                LineColor = StrToInt(value);
            } else if (key == "FKONDELETEOPTION") {
                FkOnDeleteOption = value;
            } else if (key == "FKONUPDATEOPTION") {
                FkOnUpdateOption = value;
            } else if (key == "MODIFIEDDATETIME") {
                ModifiedDateTime = value;
            } else if (key == "BAR1") {
                bar1 = StrToInt(value);
            } else if (key == "BAR2") {
                bar2 = StrToInt(value);
            } else if (key == "BAR3") {
                bar3 = StrToInt(value);
            } else if (key == "LINEMODE") {
                oldLineMode = StrToInt(value) & 0xFF;
            } else if (key == "TERMPOS1") {
                termPos1 = value;
            } else if (key == "TERMPOS2") {
                termPos2 = value;
            } else if (key == "ZORDER") {
                ZOrder = StrToInt(value);
            }
        });
    }
    // These checks run once after all lines, under the header's line number; a relationship
    // missing either end throws.
    WithLineNo(nStartLineNo, [&] {
        if (m_sEntityPName1.empty()) throw Exception(ermsg::kRelationNoEntity1);
        if (m_sEntityPName2.empty()) throw Exception(ermsg::kRelationNoEntity2);
        // An out-of-range type becomes rtZeroOne for the parent side and rtZeroUpper for the child
        // side.
        RelationType1 = static_cast<TERRelationType>(type1 > rtFixedN ? rtZeroOne : type1);
        RelationType2 = static_cast<TERRelationType>(type2 > rtFixedN ? rtZeroUpper : type2);
        if (oldLineMode > lmFreeConnect) oldLineMode = lmAuto;
        // Fallback for sections without Position lines: every document page gets the older
        // geometry with bars times 10, so Bar1=50 becomes 500.
        if (m_ssPositions.empty() && m_Document)
            for (const TERPageEntry& page : m_Document->Pages())
                SetPosition(UpperCaseUnicode(page.Name), static_cast<TERRelLineMode>(oldLineMode), bar1 * 10, bar2 * 10,
                            bar3 * 10, termPos1, termPos2, "");
    });
}

// Writes one Position line per document page, in page order, for each page the relationship has a
// position on. After these come the older single-geometry keys, then the base ZOrder line.
void TERRelation::Save(TStringList& ssSource, TERSaveMode saveMode)
{
    ssSource.push_back("[Relation]");
    ssSource.push_back("Entity1=" + m_sEntityPName1);
    ssSource.push_back("Entity2=" + m_sEntityPName2);
    ssSource.push_back(fmt::format("RelationType1={}", static_cast<int>(RelationType1)));
    ssSource.push_back(fmt::format("RelationType2={}", static_cast<int>(RelationType2)));
    ssSource.push_back("Fields1=" + EscapeText(Attributes1));
    ssSource.push_back("Fields2=" + EscapeText(Attributes2));
    ssSource.push_back("Cardinarity1=" + EscapeText(Cardinarity1));
    ssSource.push_back("Cardinarity2=" + EscapeText(Cardinarity2));
    // A side is "R" or "L" when layout wrote it, but the older TermPos keys hand over whatever their line held: one
    // holding a comma or a quote is quoted, or it would split into further items of the list when read back.
    const auto side = [](const std::string& s) { return s.empty() ? s : JoinCommaText(TStringList{s}, true); };
    // Without a document, no Position line is written at all.
    if (m_Document) {
        for (const TERPageEntry& page : m_Document->Pages()) {
            const TERRelationPosition* pos = GetPosition(page.Name);
            if (!pos) continue;
            ssSource.push_back(fmt::format("Position=\"{}\",{},{},{},{},{},{},\"{}\"",
                                           EscapeText(UpperCaseUnicode(page.Name)), static_cast<int>(pos->LineMode),
                                           pos->BarPos1, pos->BarPos2, pos->BarPos3, side(pos->TermPos1),
                                           side(pos->TermPos2), pos->ConnectPositionsStr()));
        }
    }
    ssSource.push_back(Dependence ? "Dependence=1" : "Dependence=0");
    ssSource.push_back("Caption=" + EscapeText(RelationCaption));
    ssSource.push_back("PName=" + EscapeText(PName));
    if (NoDDL) ssSource.push_back("NoDDL=1");
    // A colour of 0 is left out; any other is written as eight hex digits.
    if (LineColor != 0) ssSource.push_back("LineColor=" + ColorToHexText(LineColor, 8));
    if (!FkOnDeleteOption.empty()) ssSource.push_back("FkOnDeleteOption=" + FkOnDeleteOption);
    if (!FkOnUpdateOption.empty()) ssSource.push_back("FkOnUpdateOption=" + FkOnUpdateOption);
    if (!ModifiedDateTime.empty()) ssSource.push_back("ModifiedDateTime=" + ModifiedDateTime);
    // These defaults mirror the ones Load starts from.
    if (m_ssPositions.empty()) {
        for (const char* line : {"LineMode=0", "Bar1=500", "Bar2=500", "Bar3=500", "TermPos1=R", "TermPos2=R"})
            ssSource.push_back(line);
    } else {
        // The older keys take the first stored position, which is the first in insertion order,
        // not necessarily the first page.
        const TERRelationPosition& p = *m_ssPositions.front().Position;
        ssSource.push_back(fmt::format("LineMode={}", static_cast<int>(p.LineMode)));
        // Bars are divided by 10 with half-even rounding, so 505 is written as 50 and 515 as 52.
        ssSource.push_back(fmt::format("Bar1={}", RoundHalfEven(p.BarPos1 / 10.0)));
        ssSource.push_back(fmt::format("Bar2={}", RoundHalfEven(p.BarPos2 / 10.0)));
        ssSource.push_back(fmt::format("Bar3={}", RoundHalfEven(p.BarPos3 / 10.0)));
        // The older keys write the side unquoted, unlike the Position line.
        ssSource.push_back("TermPos1=" + p.TermPos1);
        ssSource.push_back("TermPos2=" + p.TermPos2);
    }
    TERObject::Save(ssSource, saveMode);
}

// Both ends are checked separately, so a self-reference renames both. Each change goes through a
// setter, which notifies the document and reapplies the line mode.
void TERRelation::NotifyRenameEntity(TEREntity* /*entity*/, const std::string& sOldEntityPName,
                                     const std::string& sNewEntityPName)
{
    if (SameText(m_sEntityPName1, sOldEntityPName)) SetEntityPName1(sNewEntityPName);
    if (SameText(m_sEntityPName2, sOldEntityPName)) SetEntityPName2(sNewEntityPName);
}

// The parent entity's renames apply to Attributes1 and the child's to Attributes2; a
// self-reference gets both. Error is set when an item was replaced by an empty name and is not
// cleared here.
void TERRelation::NotifyRenameAttributes(TEREntity* /*entity*/, const std::string& sEntityPName,
                                         const std::string& sOldAttributePName, const std::string& sNewAttributePName)
{
    const auto rename = [&](std::string& list) {
        if (ReplaceCommaItem(list, sOldAttributePName, &sNewAttributePName, false, true) &&
            sNewAttributePName.empty()) {
            Error = true;
            ErrorMessage = "Error";
        }
    };
    if (SameText(m_sEntityPName1, sEntityPName)) rename(Attributes1);
    if (SameText(m_sEntityPName2, sEntityPName)) rename(Attributes2);
}

} // namespace kdn2
