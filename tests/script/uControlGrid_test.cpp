// The control grid model: which attachment serves a cell, and a control's text going to and from its cell.
#include "script/uControlGrid.h"

#include <gtest/gtest.h>

namespace kdn2 {
namespace {

TEST(TCtrlGrid, AttachmentsServeCellsInListOrder)
{
    // Five columns and four rows: column 4 is the last column, so the -2 attachment below serves
    // it, and row 3 is the last row.
    TCtrlGrid grid(5, 4);
    TGridControl specific, column, last;
    grid.Ctrls().Add(2, 3, &specific, "");
    // A row of -1 attaches the control to every row of column 2.
    grid.Ctrls().Add(2, -1, &column, "");
    grid.Ctrls().Add(-2, -1, &last, "");
    EXPECT_EQ(grid.GetControl(2, 3), &specific); // attached first, so it wins over the whole column
    EXPECT_EQ(grid.GetControl(2, 1), &column);
    EXPECT_EQ(grid.GetControl(4, 1), &last); // -2: the last column, whatever the count
    EXPECT_EQ(grid.GetControl(3, 1), nullptr);
    EXPECT_EQ(grid.GetControlIndex(1, 1), -1);
    // IndexOf matches the column and row exactly as they were attached. So (2, 1) finds nothing,
    // though the column attachment serves that cell.
    EXPECT_EQ(grid.Ctrls().IndexOf(2, -1), 1);
    EXPECT_EQ(grid.Ctrls().IndexOf(2, 1), -1);
    grid.Ctrls().Exchange(0, 1);
    EXPECT_EQ(grid.GetControl(2, 3), &column);
    // After the exchange the list is column, specific, last. Moving item 0 to 2 gives specific,
    // last, column, so specific serves (2, 3) again.
    grid.Ctrls().Move(0, 2);
    EXPECT_EQ(grid.GetControl(2, 3), &specific);
    // Only indexes 0 to 2 exist among the three attachments.
    EXPECT_THROW(grid.Ctrls().Delete(3), Exception);
}

TEST(TCtrlGrid, ShownControlCarriesTheCellText)
{
    TCtrlGrid grid(3, 3);
    TGridControl edit(gckEdit);
    grid.SetCells(1, 1, "old");
    grid.SetCells(1, 2, "second");
    grid.Ctrls().Add(1, -1, &edit, "");
    grid.SelectCell(1, 1);
    EXPECT_EQ(grid.ShownControl(), &edit);
    EXPECT_TRUE(edit.Visible);
    EXPECT_EQ(edit.Text, "old");
    edit.Text = "new"; // typed
    grid.SelectCell(1, 2);
    EXPECT_EQ(grid.Cells(1, 1), "new"); // stored when the control left the cell
    EXPECT_EQ(edit.Text, "second");

    // The handler may rewrite the text before it is stored in the cell.
    grid.OnControlHide = [](int, int, TGridControl&, std::string& text) { text += "!"; };
    grid.ControlHide();
    EXPECT_EQ(grid.Cells(1, 2), "second!");
    EXPECT_FALSE(edit.Visible);
    grid.SetShowControls(false);
    grid.ControlShow();
    EXPECT_EQ(grid.ShownControl(), nullptr);
    // Turning controls back on shows the control at the cell still selected, without a new
    // SelectCell.
    grid.SetShowControls(true);
    EXPECT_EQ(grid.ShownControl(), &edit);
}

TEST(TCtrlGrid, ListComboSelectsItsItem)
{
    TCtrlGrid grid(2, 2);
    TGridControl combo(gckComboList);
    combo.Items = {"A", "B"};
    grid.SetCells(1, 1, "B");
    grid.Ctrls().Add(1, 1, &combo, "A");
    grid.SelectCell(1, 1);
    // The index is 1 because the cell text "B" is the second item.
    EXPECT_EQ(combo.ItemIndex, 1);
    combo.ItemIndex = 0; // picked
    grid.ControlHide();
    EXPECT_EQ(grid.Cells(1, 1), "A");
    grid.SetCells(1, 1, "other");
    grid.ControlShow();
    // A cell text that matches no item leaves no item selected and goes to Text instead.
    EXPECT_EQ(combo.ItemIndex, -1);
    EXPECT_EQ(combo.Text, "other");
}

TEST(TCtrlGrid, DeletingTheLastAttachmentReleasesTheControl)
{
    TCtrlGrid grid(3, 3);
    TGridControl edit;
    grid.Ctrls().Add(1, -1, &edit, "");
    grid.Ctrls().Add(2, -1, &edit, "");
    EXPECT_EQ(edit.RefCount, 2);
    grid.SelectCell(1, 1);
    // Attachment 0 serves the selected cell, so removing it hides the control, although the other
    // attachment still holds it.
    grid.Ctrls().Delete(0);
    EXPECT_EQ(edit.RefCount, 1);
    EXPECT_EQ(grid.ShownControl(), nullptr);
    grid.Ctrls().Clear();
    EXPECT_EQ(edit.RefCount, 0);
    EXPECT_EQ(grid.Ctrls().Count(), 0);
}

TEST(TCtrlGrid, RowsGrowShrinkAndDelete)
{
    TCtrlGrid grid(2, 2);
    grid.SetRowTitles({"", "r1"});
    grid.SetRowCount(4);
    grid.SetCells(1, 3, "x");
    EXPECT_EQ(grid.RowTitles(), (TStringList{"", "r1", "", ""}));
    grid.SelectCell(1, 3);
    // Removing row 1 moves row 3 up to row 2, and the selection follows from 3 to 2.
    grid.DeleteRow(1);
    EXPECT_EQ(grid.RowCount(), 3);
    EXPECT_EQ(grid.Cells(1, 2), "x");
    EXPECT_EQ(grid.Row(), 2); // kept inside the grid
    // Column 2 lies outside the two columns.
    EXPECT_THROW(grid.Cells(2, 0), Exception);
}

} // namespace
} // namespace kdn2
