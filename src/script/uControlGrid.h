// String-grid model whose cells are edited through attached controls: the store behind the parameter table.
// Only the model is here (cells, attachments, showing and hiding a control over the current cell); drawing, focus
// and keyboard handling belong to a window toolkit, which the console program does not have.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/uSysUtils.h"

namespace kdn2 {

// Kinds of editing control; they differ in how a cell's text gets into them.
enum TGridControlKind : uint8_t { gckEdit, gckComboFree, gckComboList, gckCheckBox, gckButton };

// An editing control as the grid sees it: its text, and for a list combo box the items it may select.
struct TGridControl {
    explicit TGridControl(TGridControlKind kind = gckEdit) : Kind(kind) {}
    TGridControlKind Kind;
    std::string Text;
    // Items of a combo box.
    TStringList Items;
    // Selected item of a list combo box, -1 for none.
    int ItemIndex = -1;
    bool Visible = false;
    // Grids the control is registered with (attachments using it).
    int RefCount = 0;
};

// One attachment of a control to cells. Col and Row: a number, -1 for all, or -2, -3 ... counted from the end.
struct TCtrlGridCtrl {
    int Col = -1;
    int Row = -1;
    // The control, or null for cells that take no control. Owned by the form, never by the grid.
    TGridControl* Control = nullptr;
    // Text put into an empty cell when its editing starts.
    std::string Default;
};

class TCtrlGrid;

// The attachment list of a grid, in insertion order; earlier attachments win over later ones.
class TCtrlGridCtrls {
public:
    explicit TCtrlGridCtrls(TCtrlGrid& owner) : m_Owner(owner) {}
    int Count() const { return static_cast<int>(m_Items.size()); }
    const TCtrlGridCtrl& Items(int index) const;
    // Replaces the attachment at index (the old control is released, the new one registered).
    void SetItems(int index, const TCtrlGridCtrl& item);
    // Appends an attachment; returns its index.
    int Add(int col, int row, TGridControl* control, std::string defaultText);
    int AddCtrl(const TCtrlGridCtrl& item);
    void Insert(int index, int col, int row, TGridControl* control, std::string defaultText);
    void Delete(int index);
    void Move(int curIndex, int newIndex);
    void Exchange(int index1, int index2);
    // Index of the first attachment whose Col and Row equal the arguments exactly, or -1.
    int IndexOf(int col, int row) const;
    void Clear();

private:
    void CheckIndex(int index) const;
    TCtrlGrid& m_Owner;
    std::vector<TCtrlGridCtrl> m_Items;
};

// A grid of text cells with one title row and one title column, and at most one control shown over the current cell.
class TCtrlGrid {
public:
    TCtrlGrid(int colCount, int rowCount);

    int ColCount() const { return m_nColCount; }
    int RowCount() const { return static_cast<int>(m_Cells.size()); }
    // Changes the number of rows; new rows are empty, rows past the new count are dropped.
    void SetRowCount(int value);
    const std::string& Cells(int col, int row) const;
    void SetCells(int col, int row, std::string value);
    // Removes a row; the rows below move up. The current row stays within the grid.
    void DeleteRow(int row);
    // The texts of row 0, and of column 0.
    TStringList ColTitles() const;
    void SetColTitles(const TStringList& titles);
    TStringList RowTitles() const;
    void SetRowTitles(const TStringList& titles);

    // The current cell.
    int Col() const { return m_nCol; }
    int Row() const { return m_nRow; }
    // Moves to another cell: the shown control is hidden (storing its text) and the new cell's control shown.
    void SelectCell(int col, int row);
    // Whether controls are shown at all; switching it on shows the current cell's control.
    bool ShowControls() const { return m_bShowControls; }
    void SetShowControls(bool value);
    // The grid accepts edits (the Options' editing flag); without it no control is shown.
    bool Editing() const { return m_bEditing; }
    void SetEditing(bool value) { m_bEditing = value; }

    TCtrlGridCtrls& Ctrls() { return m_Ctrls; }
    // Index of the attachment serving the cell, or -1.
    int GetControlIndex(int col, int row) const;
    // The control serving the cell, or null.
    TGridControl* GetControl(int col, int row) const;
    // The control now shown over a cell, or null.
    TGridControl* ShownControl() const { return m_WinCtrl; }
    // Shows the current cell's control, loaded with the cell's text.
    void ControlShow();
    // Hides the shown control and stores its text into the cell it was shown for.
    void ControlHide();

    // A control was shown (control, its text).
    std::function<void(TGridControl&, const std::string&)> OnControlShow;
    // A control is being hidden (col, row, control, text that goes into the cell: may be changed).
    std::function<void(int, int, TGridControl&, std::string&)> OnControlHide;

private:
    friend class TCtrlGridCtrls;
    // Called by the attachment list after every change: the current cell may now have another control.
    void CtrlsChanged();
    void CheckCell(int col, int row) const;

    int m_nColCount;
    std::vector<TStringList> m_Cells; // by row
    int m_nCol = 1;
    int m_nRow = 1;
    bool m_bShowControls = true;
    bool m_bEditing = true;
    TGridControl* m_WinCtrl = nullptr;
    int m_nLastCol = -1;
    int m_nLastRow = -1;
    TCtrlGridCtrls m_Ctrls;
};

} // namespace kdn2
