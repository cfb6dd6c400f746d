// String-grid model whose cells are edited through attached controls: the store behind the parameter table.
#include "script/uControlGrid.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace kdn2 {

namespace {

// Col/Row of an attachment against a cell index: exact, -1 for every one, -2 ... counted back from the end.
bool Serves(int attached, int index, int count)
{
    // Col or Row of an attachment serves a cell when it names that index exactly, is -1, or counts
    // back from the end. For example, with count 5 and index 4 (the last cell), index - count - 1
    // is -2, so -2 serves the last cell and -3 the one before it.
    return attached == index || attached == -1 || attached == index - count - 1;
}

[[noreturn]] void RaiseListIndex(int index) { throw Exception(fmt::format("List index out of bounds ({})", index)); }

void Register(TGridControl* control)
{
    if (control == nullptr) return;
    // Only the first registration hides the control. A control already attached elsewhere keeps
    // its visibility when it is attached again.
    if (control->RefCount++ == 0) control->Visible = false; // a newly attached control waits hidden for its cell
}

void Release(TGridControl* control)
{
    // The count never drops below zero, and releasing leaves Visible as it is.
    if (control != nullptr && control->RefCount > 0) --control->RefCount;
}

} // namespace

// ---- TCtrlGridCtrls

void TCtrlGridCtrls::CheckIndex(int index) const
{
    if (index < 0 || index >= Count()) RaiseListIndex(index);
}

const TCtrlGridCtrl& TCtrlGridCtrls::Items(int index) const
{
    CheckIndex(index);
    return m_Items[static_cast<std::size_t>(index)];
}

void TCtrlGridCtrls::SetItems(int index, const TCtrlGridCtrl& item)
{
    CheckIndex(index);
    // Replacing goes through Delete and Insert, so the old control is hidden (its text stored) and
    // released before the new one is registered. If the same control is put back with one
    // attachment, its count passes through zero and Register hides it again.
    Delete(index);
    Insert(index, item.Col, item.Row, item.Control, item.Default);
}

int TCtrlGridCtrls::Add(int col, int row, TGridControl* control, std::string defaultText)
{
    Insert(Count(), col, row, control, std::move(defaultText));
    // Insert at Count() appends, so the new attachment is the last one.
    return Count() - 1;
}

int TCtrlGridCtrls::AddCtrl(const TCtrlGridCtrl& item) { return Add(item.Col, item.Row, item.Control, item.Default); }

void TCtrlGridCtrls::Insert(int index, int col, int row, TGridControl* control, std::string defaultText)
{
    // Unlike CheckIndex, index == Count() is allowed here, which appends.
    if (index < 0 || index > Count()) RaiseListIndex(index);
    Register(control);
    m_Items.insert(m_Items.begin() + index, TCtrlGridCtrl{col, row, control, std::move(defaultText)});
    m_Owner.CtrlsChanged();
}

void TCtrlGridCtrls::Delete(int index)
{
    CheckIndex(index);
    TGridControl* control = m_Items[static_cast<std::size_t>(index)].Control;
    // The control is hidden while its attachment still exists, so its text reaches the cell it was
    // shown for.
    if (control != nullptr && control == m_Owner.m_WinCtrl) m_Owner.ControlHide();
    Release(control);
    m_Items.erase(m_Items.begin() + index);
    m_Owner.CtrlsChanged();
}

void TCtrlGridCtrls::Move(int curIndex, int newIndex)
{
    CheckIndex(curIndex);
    CheckIndex(newIndex);
    TCtrlGridCtrl item = std::move(m_Items[static_cast<std::size_t>(curIndex)]);
    // Both indexes are checked against the old count. After the erase, newIndex is at most the new
    // count, so the insert stays in range. The order decides which attachment serves a cell.
    m_Items.erase(m_Items.begin() + curIndex);
    m_Items.insert(m_Items.begin() + newIndex, std::move(item));
    m_Owner.CtrlsChanged();
}

void TCtrlGridCtrls::Exchange(int index1, int index2)
{
    CheckIndex(index1);
    CheckIndex(index2);
    // Swapping can change which attachment serves the current cell, and CtrlsChanged re-evaluates
    // that.
    std::swap(m_Items[static_cast<std::size_t>(index1)], m_Items[static_cast<std::size_t>(index2)]);
    m_Owner.CtrlsChanged();
}

int TCtrlGridCtrls::IndexOf(int col, int row) const
{
    // Only exact Col and Row values match here. An attachment written with -1 is found only by
    // asking for -1, not by a cell it serves.
    for (int i = 0; i < Count(); ++i)
        if (m_Items[static_cast<std::size_t>(i)].Col == col && m_Items[static_cast<std::size_t>(i)].Row == row)
            return i;
    return -1;
}

void TCtrlGridCtrls::Clear()
{
    // Hidden first, so the shown control's text is stored before every control is released.
    m_Owner.ControlHide();
    for (TCtrlGridCtrl& item : m_Items) Release(item.Control);
    m_Items.clear();
    m_Owner.CtrlsChanged();
}

// ---- TCtrlGrid

TCtrlGrid::TCtrlGrid(int colCount, int rowCount) : m_nColCount(std::max(colCount, 1)), m_Ctrls(*this)
{
    // The grid always has at least one column and one row. m_Ctrls is built before this call, so
    // SetRowCount's ControlShow can search it.
    SetRowCount(rowCount);
}

void TCtrlGrid::CheckCell(int col, int row) const
{
    if (col < 0 || col >= m_nColCount) RaiseListIndex(col);
    if (row < 0 || row >= RowCount()) RaiseListIndex(row);
}

void TCtrlGrid::SetRowCount(int value)
{
    value = std::max(value, 1);
    // A shown control belongs to a cell that may go away: store it first.
    ControlHide();
    // New rows come with m_nColCount empty cells each.
    m_Cells.resize(static_cast<std::size_t>(value), TStringList(static_cast<std::size_t>(m_nColCount)));
    // The current row is kept below the title row when there are at least two rows, and at row 0
    // when there is one. For example, with value 5, row 7 becomes 4 and row 0 becomes 1.
    m_nRow = std::clamp(m_nRow, std::min(1, value - 1), value - 1);
    ControlShow();
}

const std::string& TCtrlGrid::Cells(int col, int row) const
{
    CheckCell(col, row);
    return m_Cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
}

void TCtrlGrid::SetCells(int col, int row, std::string value)
{
    CheckCell(col, row);
    m_Cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] = std::move(value);
}

void TCtrlGrid::DeleteRow(int row)
{
    // Checks the row only, since column 0 always exists.
    CheckCell(0, row);
    // The only row is emptied in place instead of removed, so the grid keeps at least one row.
    if (RowCount() == 1) {
        m_Cells[0].assign(static_cast<std::size_t>(m_nColCount), {});
        return;
    }
    ControlHide();
    m_Cells.erase(m_Cells.begin() + row);
    // Same clamp as SetRowCount: rows 1 to RowCount() - 1, or row 0 when it is the only one.
    m_nRow = std::clamp(m_nRow, std::min(1, RowCount() - 1), RowCount() - 1);
    ControlShow();
}

// Row 0 always exists, so front() is valid.
TStringList TCtrlGrid::ColTitles() const { return m_Cells.front(); }

void TCtrlGrid::SetColTitles(const TStringList& titles)
{
    // Titles beyond the column count are ignored. Columns without a title keep their text.
    for (std::size_t c = 0; c < titles.size() && c < static_cast<std::size_t>(m_nColCount); ++c)
        m_Cells[0][c] = titles[c];
}

TStringList TCtrlGrid::RowTitles() const
{
    TStringList titles;
    // One entry per row, the title row included.
    for (const TStringList& row : m_Cells) titles.push_back(row.front());
    return titles;
}

void TCtrlGrid::SetRowTitles(const TStringList& titles)
{
    for (std::size_t r = 0; r < titles.size() && r < m_Cells.size(); ++r) m_Cells[r][0] = titles[r];
}

void TCtrlGrid::SelectCell(int col, int row)
{
    CheckCell(col, row);
    // Hiding first stores the text into the old cell, which is recorded in m_nLastCol and
    // m_nLastRow, before the current cell moves.
    ControlHide();
    m_nCol = col;
    m_nRow = row;
    ControlShow();
}

void TCtrlGrid::SetShowControls(bool value)
{
    if (value == m_bShowControls) return;
    // The flag is set only after hiding and before showing, because ControlShow returns early
    // while m_bShowControls is false.
    if (!value) ControlHide();
    m_bShowControls = value;
    if (value) ControlShow();
}

int TCtrlGrid::GetControlIndex(int col, int row) const
{
    for (int i = 0; i < m_Ctrls.Count(); ++i) {
        const TCtrlGridCtrl& item = m_Ctrls.Items(i);
        // Attachments are searched in list order, and the first whose Col and Row both serve the
        // cell wins. An attachment with a null Control still wins, so it keeps later attachments
        // from serving that cell.
        if (Serves(item.Col, col, m_nColCount) && Serves(item.Row, row, RowCount())) return i;
    }
    return -1;
}

TGridControl* TCtrlGrid::GetControl(int col, int row) const
{
    const int index = GetControlIndex(col, row);
    return index < 0 ? nullptr : m_Ctrls.Items(index).Control;
}

void TCtrlGrid::ControlShow()
{
    // Only one control is shown at a time, so callers hide the shown one before asking for
    // another.
    if (m_WinCtrl != nullptr || !m_bShowControls || !m_bEditing) return;
    if (m_nCol < 0 || m_nCol >= m_nColCount || m_nRow < 0 || m_nRow >= RowCount()) return;
    TGridControl* control = GetControl(m_nCol, m_nRow);
    if (control == nullptr) return;
    // A button is recorded as shown too, so ControlHide runs its callback for it.
    m_WinCtrl = control;
    const std::string& text = Cells(m_nCol, m_nRow);
    switch (control->Kind) {
    case gckButton: // drawn by the grid itself: placed, never loaded or shown
        break;
    case gckComboList: {
        const auto found = std::find(control->Items.begin(), control->Items.end(), text);
        // Not an item: an empty cell clears the selection, any other text stays as the combo box's text.
        control->ItemIndex = found == control->Items.end() ? -1 : static_cast<int>(found - control->Items.begin());
        control->Text = text;
        control->Visible = true;
        break;
    }
    default:
        control->Text = text;
        control->Visible = true;
        break;
    }
    // The cell is remembered so that ControlHide stores the text there even after the current cell
    // has moved.
    m_nLastCol = m_nCol;
    m_nLastRow = m_nRow;
    if (OnControlShow) OnControlShow(*control, control->Text);
}

void TCtrlGrid::ControlHide()
{
    if (m_WinCtrl == nullptr) return;
    // m_WinCtrl is null before any callback runs. Inside OnControlHide, ShownControl() reports
    // nothing and a nested ControlHide returns at once.
    TGridControl& control = *std::exchange(m_WinCtrl, nullptr);
    // For a list combo box with a valid selection, the selected item's text goes into the cell.
    // Otherwise the control's Text does.
    std::string text = control.Kind == gckComboList && control.ItemIndex >= 0 &&
                               control.ItemIndex < static_cast<int>(control.Items.size())
                           ? control.Items[static_cast<std::size_t>(control.ItemIndex)]
                           : control.Text;
    if (OnControlHide) OnControlHide(m_nLastCol, m_nLastRow, control, text);
    control.Visible = false;
    // A button never writes its cell. The bounds check keeps SetCells from raising if the
    // remembered cell is no longer in the grid.
    if (control.Kind != gckButton && m_nLastCol < m_nColCount && m_nLastRow < RowCount())
        SetCells(m_nLastCol, m_nLastRow, std::move(text));
}

void TCtrlGrid::CtrlsChanged()
{
    // The attachment serving the current cell may have changed, so the control is hidden and shown
    // again.
    ControlHide();
    ControlShow();
}

} // namespace kdn2
