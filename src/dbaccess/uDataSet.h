// Result-set model shared by every database back end, the connection object and the exporters: a data set streams
// rows forward and exposes the current row through typed field objects.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/uDataTypes.h"

namespace kdn2 {

class TDataSet;

// Spatial sub-type codes a back end puts on geometry columns.
constexpr int kSubTypePgGeometry = 32001;
constexpr int kSubTypePgGeography = 32002;
constexpr int kSubTypeMySqlGeometry = 32003;

// What a column is: filled once when the data set opens.
struct TFieldDef {
    std::string FieldName;
    // Caption shown for the column; the field name unless a pseudo-command replaces it.
    std::string DisplayLabel;
    TFieldType DataType = ftUnknown;
    // Characters for text, bytes for binary, scale for exact decimals (as the data-access pack reports it).
    int Size = 0;
    int Precision = 0;
    int Scale = 0;
    bool Required = false;
    bool Visible = true;
    bool ReadOnly = false;
    // Spatial columns carry one of the kSubType codes; 0 otherwise.
    int SubDataType = 0;
    // Name the database reports for the column type ("varchar", "int4" ...), when it does.
    std::string NativeTypeName;
};

// One column of the current row.
class TField {
public:
    TField(TDataSet* owner, TFieldDef def) : m_DataSet(owner), m_Def(std::move(def)) {}

    // The data set this field belongs to.
    TDataSet* DataSet() const { return m_DataSet; }
    const TFieldDef& Def() const { return m_Def; }
    TFieldDef& Def() { return m_Def; }
    const std::string& FieldName() const { return m_Def.FieldName; }
    const std::string& DisplayLabel() const { return m_Def.DisplayLabel; }
    TFieldType DataType() const { return m_Def.DataType; }
    int Size() const { return m_Def.Size; }
    // True for the types the data-access pack reads through its blob classes (text and binary blobs).
    bool IsBlob() const;

    // Value of the current row.
    const TVariant& Value() const { return m_Value; }
    // Sets the value; while the data set inserts a row this also marks the field as given for that row.
    void SetValue(TVariant v);
    bool IsNull() const { return VarIsNull(m_Value); }
    // True when the row being inserted got a value for this field (a NULL counts); such fields are written.
    bool Assigned() const { return m_bAssigned; }

    // Typed reads of the current value; a value that does not convert raises EConvertError.
    std::string AsString() const;
    int64_t AsLargeInt() const;
    int AsInteger() const;
    double AsFloat() const;
    bool AsBoolean() const;
    TBytes AsBytes() const;

private:
    friend class TDataSet;
    TDataSet* m_DataSet;
    TFieldDef m_Def;
    TVariant m_Value;
    bool m_bAssigned = false;
};

// Browsing rows, or filling a new row that Post writes.
enum TDataSetState { dsBrowse, dsInsert };

// A forward-only result set positioned on its current row; Eof is true once no row is left.
class TDataSet {
public:
    virtual ~TDataSet() = default;
    TDataSet() = default;
    TDataSet(const TDataSet&) = delete;
    TDataSet& operator=(const TDataSet&) = delete;

    // True when there is no current row.
    virtual bool Eof() const = 0;
    // Moves to the next row; fetch errors raise.
    virtual void Next() = 0;
    // Releases the cursor; further reads see Eof.
    virtual void Close() {}
    // Rows changed by the statement that produced this set, -1 when unknown.
    virtual int64_t RowsAffected() const { return -1; }
    // Rows read so far (all rows for a set held in memory), -1 when unknown.
    virtual int64_t RecordCount() const { return -1; }
    // Moves on to the next result set of the statement (a procedure's call may return several), dropping the rows
    // of this one still unread: the fields become the new set's and its first row is current. False, the set
    // closed, when the statement returned no more.
    virtual bool NextResultSet() { return false; }

    // True when Insert and Post can add rows (an editable result set of one table, or a set in memory).
    virtual bool CanModify() const { return false; }
    TDataSetState State() const { return m_State; }
    // Starts a new row with every field NULL and unassigned; a set that cannot be modified raises.
    void Insert();
    // Writes the row being inserted (to the database for a result set) and goes back to browsing.
    void Post();
    // Drops the row being inserted; nothing happens while browsing.
    void Cancel();

    int FieldCount() const { return static_cast<int>(m_Fields.size()); }
    TField& Fields(int index) const;
    // The field of that name ignoring ASCII case, or nullptr.
    TField* FindField(const std::string& name) const;
    // The field of that name ignoring ASCII case; raises when there is none.
    TField& FieldByName(const std::string& name) const;

protected:
    // Back ends add their columns once, when the set opens.
    TField& AddField(TFieldDef def);
    // Writes the row being inserted; the fields hold its values and say which were assigned.
    virtual void DoPost();
    // Called after Cancel dropped the row being inserted, so a set can show its current row again.
    virtual void DoCancel() {}
    std::vector<std::unique_ptr<TField>> m_Fields;

private:
    TDataSetState m_State = dsBrowse;
};

// A data set over rows held in memory: small catalog answers, scripted test back ends, ER-derived lists.
class TMemoryDataSet : public TDataSet {
public:
    explicit TMemoryDataSet(std::vector<TFieldDef> defs, std::vector<std::vector<TVariant>> rows = {});
    bool Eof() const override { return m_Pos >= m_Rows.size(); }
    void Next() override;
    void Close() override { m_Pos = m_Rows.size(); }
    int64_t RowsAffected() const override { return m_RowsAffected; }
    int64_t RecordCount() const override { return static_cast<int64_t>(m_Rows.size()); }
    // Rows posted to a memory set are appended to it.
    bool CanModify() const override { return true; }
    void SetRowsAffected(int64_t n) { m_RowsAffected = n; }
    // Appends a row after the ones already there (values in field order).
    void AppendRow(std::vector<TVariant> row);
    // Goes back to the first row (memory sets can be read again).
    void First();

protected:
    void DoPost() override;
    void DoCancel() override { Load(); }

private:
    void Load();
    std::vector<std::vector<TVariant>> m_Rows;
    size_t m_Pos = 0;
    int64_t m_RowsAffected = -1;
};

} // namespace kdn2
