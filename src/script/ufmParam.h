// The process-wide parameter table: named values that ":name" references in statements are bound to.
// The console program has no window: this is the table's model, with the form's grid, type list and clipboard text.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/uDataTypes.h"
#include "script/uControlGrid.h"
#include "sqltext/uSqlData.h"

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
    // per reference to parameters, typed and valued from the table. "::" stays, as does a colon before a digit (left
    // for EscapeColonDigits). Comments are copied with their colons turned into blanks; tabs outside quoted texts
    // become blanks. With dollarQuotes, PostgreSQL $$ bodies are quoted texts. positions, when given, receives -1
    // and then the source position of every byte written. Raises for an undefined or invalid name and for a value
    // its type cannot read; sSql then stays unchanged and parameters already appended stay.
    void ApplyParam(std::string& sSql, TKdExParameters& parameters, bool bBackSlashEscape,
                    TSourcePositionMap* positions = nullptr, bool dollarQuotes = false);

    // The scan ApplyParam runs, binding through bind(parameter index, reference number) instead: for back ends
    // that take parameters another way.
    using TParamBinder = std::function<void(int nIdx, int nNumber)>;
    void RewriteParams(std::string& sSql, bool bBackSlashEscape, TSourcePositionMap* positions, bool dollarQuotes,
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

    // The table's grid (its editing controls attached to the parameter columns).
    TCtrlGrid& Grid() { return m_Grid; }
    const TCtrlGrid& Grid() const { return m_Grid; }
    // True once the table has been shown: it is, just before a parameter error is reported.
    bool Shown() const { return m_bShown; }

private:
    void Show() { m_bShown = true; }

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
