// The process-wide parameter table: named values that ":name" references in statements are bound to.
// The console program has no window: this is the table's model, with the form's grid, type list and clipboard text.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/uDataTypes.h"
#include "script/uControlGrid.h"
#include "sqltext/uSqlData.h"
#include "sqltext/uSqlReading.h"

namespace kdn2 {

class TKdExParameters;

// Rows of name, type, null flag and value; parameter index i is grid row i + 1.
class TfrmParam {
public:
    // Grid columns.
    static constexpr int kColName = 1, kColType = 2, kColNull = 3, kColValue = 4;

    // A table holding the one blank row every new table starts with. Tests make their own; the program uses
    // GetInstance.
    TfrmParam();
    TfrmParam(const TfrmParam&) = delete;
    TfrmParam& operator=(const TfrmParam&) = delete;

    // The process-wide table, made on first use and kept until the program ends.
    static TfrmParam& GetInstance();

    // The eleven type names in TFieldType order (position + 1 is the type): the items of the type combo box.
    static const TStringList& DataTypeNames();
    // Title line of the clipboard text.
    static constexpr std::string_view kClipboardTitle = "Name\tType\tNull\tValue";

    // Rows of the table (the grid's rows below its title row).
    int ParamCount() const { return m_Grid.RowCount() - 1; }

    // Rewrites every ":name" of sSql outside quotes and comments to ":p0", ":p1" ... and appends one input parameter
    // per reference to parameters, typed and valued from the table. A colon not followed by a name stays ("::",
    // ":=", a colon before a digit, left for EscapeColonDigits). Everything but the markers is copied as written: a
    // tab outside quotes names a column as the database's own client sends it. Quoted texts and comments are read by
    // reading (the bool form: backslash escapes, and with dollarQuotes PostgreSQL $$ bodies). positions, when given, receives -1 and then the source
    // position of every byte written. Raises for an undefined or invalid name and for a value its type cannot read;
    // sSql then stays unchanged and parameters already appended stay.
    void ApplyParam(std::string& sSql, TKdExParameters& parameters, bool bBackSlashEscape,
                    TSourcePositionMap* positions = nullptr, bool dollarQuotes = false);
    void ApplyParam(std::string& sSql, TKdExParameters& parameters, const TSqlReading& reading,
                    TSourcePositionMap* positions = nullptr);

    // The scan ApplyParam runs, binding through bind(parameter index, reference number) instead: for back ends
    // that take parameters another way.
    using TParamBinder = std::function<void(int nIdx, int nNumber)>;
    void RewriteParams(std::string& sSql, bool bBackSlashEscape, TSourcePositionMap* positions, bool dollarQuotes,
                       const TParamBinder& bind);
    void RewriteParams(std::string& sSql, const TSqlReading& reading, TSourcePositionMap* positions,
                       const TParamBinder& bind);

    // Adds an empty text row for every name referenced in sSql (prefixes by the SqlParameterMode setting) that the
    // table lacks; true when a row was added.
    bool IncludeParam(std::string_view sSql, bool bBackSlashEscape);

    // Index of the first row whose name equals sParamName ignoring ASCII case, or -1.
    int SearchParam(std::string_view sParamName) const;

    // Row accessors; an index at or past ParamCount gives "", ftUnknown, false, an empty text, "".
    std::string GetParamName(int nIdx) const;
    TFieldType GetParamType(int nIdx) const;
    bool IsParamNull(int nIdx) const;
    // The value read by the row's type; Null when the null flag is not "0". A text the type cannot read raises
    // EConvertError.
    TVariant GetParamValue(int nIdx) const;
    // The value text; a row whose null flag is not "0" raises EConvertError (Null has no text).
    std::string GetParamText(int nIdx) const;
    // By name (first row, ASCII case ignored); raises "パラメータ(<name>)が見つかりません。" when no row has it.
    TVariant GetParamValue(std::string_view sName) const;
    std::string GetParamText(std::string_view sName) const;

    // Overwrites the row named sName (ASCII case ignored; the row takes this spelling), else fills the first
    // empty-named row, else appends one. ftType is one of the eleven types.
    void SetParameter(const std::string& sName, const std::string& sValue, bool bNull, TFieldType ftType);

    // Removes empty-named rows except the last row.
    void TrimGrid();

    // The clipboard text: the title line, then one escaped line per row.
    void ExportToStrings(TStringList& ssLines) const;
    // Replaces the rows by the clipboard text; raises when the first line is not the title line.
    void ImportFromStrings(const TStringList& ssLines);

    // Settings store of the table: the console keeps nothing, so both do nothing.
    void LoadParam() {}
    void SaveParam() {}

    // -- What the table's window does to the table. The window itself (layout, captions, gradient, timer, system
    // clipboard, picker placement) has no counterpart here: clipboard texts come and go as strings. --

    // Keys the grid's key handler distinguishes.
    enum class TGridKey : uint8_t { Up, Down, Escape, Other };

    // The window was created: editors attached (as the constructor does) and the table emptied as by btClearClick.
    void FormCreate();
    // "全てクリア": one blank row with the first type name and the not-null flag.
    void btClearClick();
    // "一行クリア": deletes the current row, keeping the row number (or the last row past the end); the last
    // remaining row is blanked instead.
    void btClearOneClick();
    // "全てコピー": the clipboard text.
    std::string btCopyAllClick() const;
    // "全て切り取り": the clipboard text, then the table cleared.
    std::string btCutAllClick();
    // "全て貼り付け": replaces the table by a clipboard text.
    void btPasteAllClick(std::string_view sClipboardText);
    // "昇順ソート" / "降順ソート": rows sorted by their whole clipboard lines in character-code order.
    void btSortClick(bool bAscending);
    // The null box of the current row was clicked: ticking it empties the row's value.
    void ckIsNullClick(bool bChecked);
    // Up and Down remove blank rows; Escape hides the table; then a last row without a type gets the first one.
    void gridParamsKeyDown(TGridKey Key);
    // A cell was edited: null flag "1" empties the value, a non-empty value clears the null flag.
    void gridParamsSetEditText(int ACol, int ARow, const std::string& Value);
    // True when the date picker belongs in the current cell: the value column of a date, time or date-time row.
    bool UpdatePickerButton() const;

    // The table's grid (its editing controls attached to the parameter columns).
    TCtrlGrid& Grid() { return m_Grid; }
    const TCtrlGrid& Grid() const { return m_Grid; }
    // True once the table has been shown: it is, just before a parameter error is reported.
    bool Shown() const { return m_bShown; }

private:
    void Show() { m_bShown = true; }
    // Current row and clipboard lines.
    TStringList ClipboardLines() const;

    TCtrlGrid m_Grid;
    TGridControl m_edName{gckEdit};
    TGridControl m_cbDataType{gckComboList};
    TGridControl m_ckNull{gckCheckBox};
    TGridControl m_edValue{gckEdit};
    bool m_bShown = false;
};

// Clipboard escapes of a name or value: tab "\t", CR "\n", backslash "\\"; LF is dropped.
std::string EscapeParamText(std::string_view s);
// Undoes them: "\n" gives CR LF; a backslash before any other character gives a backslash (the character is dropped).
std::string UnescapeParamText(std::string_view s);

} // namespace kdn2
