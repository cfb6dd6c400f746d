// Diagram object classes of the ER model, positions and pages.
#include "er/uERObject.h"

#include <algorithm>
#include <array>
#include <chrono>

#include <fmt/format.h>

#include "er/uER.h"
#include "er/uERCommon.h"

namespace kdn2 {

namespace {

// One row per paper size: its extent, the text used for saving and parsing, the caption prefix,
// and whether it is landscape.
struct TPaperInfo {
    int32_t Width;
    int32_t Height;
    const char* Text;
    const char* Prefix;
    bool Landscape;
};

// The row index is the TERPaperSize value. PaperInfo indexes by it and TextToPaperSize returns it,
// so reordering rows changes what stored enum values mean.
constexpr std::array<TPaperInfo, 14> kPapers = {{
    {2870, 2000, "A4Landscape", "A4 ", true},
    {2000, 2870, "A4Portrait", "A4 ", false},
    {3540, 2470, "B4Landscape", "B4 ", true},
    {2470, 3540, "B4Portrait", "B4 ", false},
    {4100, 2870, "A3Landscape", "A3 ", true},
    {2870, 4100, "A3Portrait", "A3 ", false},
    {5050, 3540, "B3Landscape", "B3 ", true},
    {3540, 5050, "B3Portrait", "B3 ", false},
    {5840, 4100, "A2Landscape", "A2 ", true},
    {4100, 5840, "A2Portrait", "A2 ", false},
    {7180, 5050, "B2Landscape", "B2 ", true},
    {5050, 7180, "B2Portrait", "B2 ", false},
    {8310, 5840, "A1Landscape", "A1 ", true},
    {5840, 8310, "A1Portrait", "A1 ", false},
}};

const TPaperInfo& PaperInfo(TERPaperSize size)
{
    // A value past the table falls back to row 0 (the A4 landscape row) instead of reading out of
    // range.
    return kPapers[static_cast<size_t>(size) < kPapers.size() ? static_cast<size_t>(size) : 0];
}

// Steady-clock milliseconds are truncated to 32 bits, so the value wraps around, and objects
// created within the same millisecond get the same LoadOrder.
uint32_t TickCount()
{
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<uint32_t>(ms.count());
}

} // namespace

void PaperSizeExtent(TERPaperSize size, int32_t& nWidth, int32_t& nHeight)
{
    nWidth = PaperInfo(size).Width;
    nHeight = PaperInfo(size).Height;
}

std::string PaperSizeToText(TERPaperSize size) { return PaperInfo(size).Text; }

// ---- TERPage ----

TERPage::TERPage() { SetPaperSize(psA3Landscape); }

void TERPage::SetPaperSize(TERPaperSize value)
{
    // Unlike TextToPaperSize, which falls back to psA3Landscape, an invalid value here becomes
    // psA4Landscape.
    if (static_cast<size_t>(value) >= kPapers.size()) value = psA4Landscape;
    m_PaperSize = value;
    m_nWidth = PaperInfo(value).Width;
    m_nHeight = PaperInfo(value).Height;
}

std::string TERPage::PaperSizeCaption() const
{
    const TPaperInfo& info = PaperInfo(m_PaperSize);
    // The caption is the row's prefix followed by the orientation message, for example "A4 " plus
    // the landscape text.
    return std::string(info.Prefix) + (info.Landscape ? ermsg::kLandscape : ermsg::kPortrait);
}

TERPaperSize TERPage::TextToPaperSize(std::string_view text)
{
    // Matching ignores case, so "a4portrait" matches "A4Portrait" and returns index 1. Unknown
    // text gives psA3Landscape, the same size a new page starts with.
    const std::string upper = UpperCase(text);
    for (size_t i = 0; i < kPapers.size(); ++i)
        if (upper == UpperCase(kPapers[i].Text)) return static_cast<TERPaperSize>(i);
    return psA3Landscape;
}

// ---- TERObject ----

TERObject::TERObject(TERDocument* document, TERObjectKind kind)
    : LoadOrder(TickCount()), m_Document(document), m_Kind(kind)
{
}

TERObject::~TERObject() = default;

// The base object reads nothing. Derived classes read their own lines, and on save they write
// their position lines before calling the base Save.
void TERObject::Load(const TStringList& /*ssSource*/, int /*nStartLineNo*/) {}

void TERObject::Save(TStringList& ssSource, TERSaveMode /*saveMode*/)
{
    ssSource.push_back(fmt::format("ZOrder={}", ZOrder));
}

void TERObject::NotifyRenameEntity(TEREntity*, const std::string&, const std::string&) {}

void TERObject::NotifyRenameAttributes(TEREntity*, const std::string&, const std::string&, const std::string&) {}

bool TERObject::IsSelected() const
{
    // An object without a document is never selected. Otherwise the selection list is searched
    // linearly for this pointer.
    if (!m_Document) return false;
    const auto& sel = m_Document->SelectedObjects();
    return std::find(sel.begin(), sel.end(), this) != sel.end();
}

// ---- TERPageObject ----

TERPageObject::TERPageObject(TERDocument* document, TERObjectKind kind) : TERObject(document, kind)
{
    assert(IsPageObjectKind(kind));
    // A new page object starts on the document's current page. A PAGE line read by Load can
    // replace it.
    if (document) m_sPage = document->CurrentPage();
}

void TERPageObject::Load(const TStringList& ssSource, int nStartLineNo) { Load_LPosition(ssSource, nStartLineNo); }

void TERPageObject::Save(TStringList& ssSource, TERSaveMode saveMode)
{
    Save_LPosition(ssSource);
    TERObject::Save(ssSource, saveMode);
}

void TERPageObject::Load_LPosition(const TStringList& ssSource, int nStartLineNo)
{
    std::string key, value;
    for (size_t i = 0; i < ssSource.size(); ++i) {
        // Lines that do not split into a key and a value are skipped, and keys other than the
        // three below are ignored.
        if (!SplitKeyValue(ssSource[i], key, value)) continue;
        // The line number passed is nStartLineNo plus the index, so with a start of 10 the third
        // line reports 12.
        WithLineNo(nStartLineNo + static_cast<int>(i), [&] {
            if (key == "PAGE")
                m_sPage = UnescapeText(value);
            else if (key == "LEFT")
                m_LPosition.Left = static_cast<float>(StrToInt(value));
            else if (key == "TOP")
                m_LPosition.Top = static_cast<float>(StrToInt(value));
        });
    }
    // The check runs after all lines are read. Without a PAGE line, the constructor's current page
    // is checked, and a missing page raises an error at the block's first line.
    if (m_Document && !m_Document->GetPageInfo(m_sPage))
        RaiseERFileLoadError(nStartLineNo, FormatIndexed(ermsg::kPageNotDefined, {m_sPage}));
}

void TERPageObject::Save_LPosition(TStringList& ssSource) const
{
    ssSource.push_back("Page=" + EscapeText(m_sPage));
    // Float positions are saved as integers rounded half to even, so 2.5 becomes 2 and 3.5 becomes
    // 4.
    ssSource.push_back(fmt::format("Left={}", RoundHalfEven(m_LPosition.Left)));
    ssSource.push_back(fmt::format("Top={}", RoundHalfEven(m_LPosition.Top)));
}

// ---- TERMultiPageObject ----

TERMultiPageObject::TERMultiPageObject(TERDocument* document, TERObjectKind kind) : TERObject(document, kind)
{
    assert(IsMultiPageObjectKind(kind));
}

void TERMultiPageObject::Load(const TStringList& ssSource, int nStartLineNo)
{
    Load_LPositions(ssSource, nStartLineNo);
}

void TERMultiPageObject::Save(TStringList& ssSource, TERSaveMode saveMode)
{
    Save_LPositions(ssSource);
    TERObject::Save(ssSource, saveMode);
}

// Every page entry added by SetPosition gets its position object from here.
std::unique_ptr<TERPosition> TERMultiPageObject::CreatePositionObject() { return std::make_unique<TERPosition>(); }

TERPosition* TERMultiPageObject::GetPosition(std::string_view sPage) const
{
    // The first entry whose name SameText matches wins. The search is linear over the object's
    // pages.
    for (const auto& entry : m_ssLPositions)
        if (SameText(entry.Name, sPage)) return entry.Position.get();
    return nullptr;
}

TERPosition* TERMultiPageObject::SetPosition(std::string_view sPage, float nX, float nY)
{
    TERPosition* pos = GetPosition(sPage);
    // A page not yet listed gets a new entry at the end. An existing entry keeps its size fields,
    // and only Left and Top are overwritten.
    if (!pos) {
        m_ssLPositions.push_back({std::string(sPage), CreatePositionObject()});
        pos = m_ssLPositions.back().Position.get();
    }
    pos->Top = nY;
    pos->Left = nX;
    return pos;
}

TERPosition* TERMultiPageObject::SetPosition(std::string_view sPage, float nX, float nY, float nWidth, float nHeight)
{
    TERPosition* pos = SetPosition(sPage, nX, nY);
    pos->Width = nWidth;
    pos->Height = nHeight;
    pos->UseSize = true;
    return pos;
}

void TERMultiPageObject::DeletePosition(std::string_view sPage)
{
    const auto it = std::find_if(m_ssLPositions.begin(), m_ssLPositions.end(),
                                 [&](const TERPagePosition& e) { return SameText(e.Name, sPage); });
    // Only the first matching entry is removed, and an unknown page does nothing.
    if (it != m_ssLPositions.end()) m_ssLPositions.erase(it);
}

void TERMultiPageObject::Load_LPositions(const TStringList& ssSource, int nStartLineNo)
{
    std::string key, value;
    for (size_t i = 0; i < ssSource.size(); ++i) {
        if (!SplitKeyValue(ssSource[i], key, value) || key != "POSITION") continue;
        WithLineNo(nStartLineNo + static_cast<int>(i), [&] {
            // Fields are page, left, top and an optional width and height. A line with fewer than
            // three fields is ignored.
            const TStringList fields = SplitCommaText(value, true);
            if (fields.size() < 3) return;
            const std::string page = UnescapeText(fields[0]);
            const int32_t left = StrToInt(fields[1]);
            const int32_t top = StrToInt(fields[2]);
            // A position on a page the document does not know is dropped without an error, unlike
            // TERPageObject, which raises one.
            if (m_Document && !m_Document->GetPageInfo(page)) return;
            // Entries are stored under the upper-cased page name. Save_LPositions maps them back
            // to the document's own spelling.
            TERPosition* pos = SetPosition(UpperCase(page), static_cast<float>(left), static_cast<float>(top));
            pos->UseSize = false;
            // A size is read only with five fields and a non-empty fourth one. For example,
            // "P1",10,20,100,50 sets 100 by 50 with UseSize true, while "P1",10,20 leaves UseSize
            // false.
            if (fields.size() >= 5 && !fields[3].empty()) {
                pos->Width = static_cast<float>(StrToInt(fields[3]));
                pos->Height = static_cast<float>(StrToInt(fields[4]));
                pos->UseSize = true;
            }
        });
    }
    // The object is an error if no POSITION line was accepted, whether the lines were missing, too
    // short or named unknown pages.
    if (m_ssLPositions.empty()) RaiseERFileLoadError(nStartLineNo, ermsg::kNotOnAnyPage);
}

void TERMultiPageObject::Save_LPositions(TStringList& ssSource) const
{
    for (const auto& entry : m_ssLPositions) {
        std::string name = entry.Name;
        if (m_Document) {
            const int idx = m_Document->IndexOfPage(entry.Name);
            // When the page still exists, its name is written as the document spells it; otherwise
            // the stored, upper-cased name is kept.
            if (idx >= 0) name = m_Document->Pages()[static_cast<size_t>(idx)].Name;
        }
        const TERPosition& p = *entry.Position;
        std::string line =
            fmt::format("Position=\"{}\",{},{}", EscapeText(name), RoundHalfEven(p.Left), RoundHalfEven(p.Top));
        // Width and height are appended only when UseSize is set, giving the five-field form that
        // Load_LPositions reads back.
        if (p.UseSize) line += fmt::format(",{},{}", RoundHalfEven(p.Width), RoundHalfEven(p.Height));
        ssSource.push_back(std::move(line));
    }
}

} // namespace kdn2
