// Statement parameters and the provider-neutral, re-executable statement that carries them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/uDataTypes.h"

namespace kdn2 {

class TKdExConnection;

// One bind parameter; created only by TKdExParameters::AddParam and owned by that list.
struct TKdExParameter {
    // Name of the placeholder without its colon ("P0" for ":P0").
    std::string ParamName;
    TFieldType DataType = ftUnknown;
    // Text length or byte count handed to the database.
    int32_t Size = 0;
    // The value; output directions receive the returned value here unless Bytes is in use.
    TVariant Value;
    // When not empty, the value bound instead of Value (and where an output byte value comes back).
    TBytes Bytes;
    TParamDirection Direction = pdInput;
};

class TDbParams;
class TKdExParameters;

// The value a parameter binds: its bytes when it carries some, else its value.
TVariant BoundValue(const TKdExParameter& p);
// Writes a returned value back: into Bytes when the entry carries bytes, else into Value.
void CopyBack(TKdExParameter& p, const TVariant& value);
// True for the directions through which a value comes back.
inline bool IsOutputDirection(TParamDirection d) { return d == pdOutput || d == pdInputOutput || d == pdReturnValue; }
// A Boolean value written as text, as the run-time library reads it: "True" or "False" in any case, or a number
// (0 is False; an integer may be hexadecimal, "$1F" or "0x1F"), blanks around it ignored. Anything else raises
// EConvertError. The one reader of values (CSV fields, typed connection-string settings); switches and flags have
// readers of their own.
bool TextToBool(std::string_view text);
// Replaces the access layer's parameters of a stored procedure with these, in order, each with its bound value.
void FillDbParams(const TKdExParameters& from, TDbParams& to);
// The access layer's parameter of p in slots, found by name or added, given the type and size, p's direction
// (input when unknown) and its bound value; answers its index in slots.
int BindParamSlot(TDbParams& slots, const TKdExParameter& p, TFieldType type, int size);

// Ordered parameters of one statement. ParamPrepared is the handshake with the statement using the list: the
// statement builds its own parameters once and sets it; a change of the list's shape clears it again.
class TKdExParameters {
public:
    TKdExParameters() = default;
    TKdExParameters(const TKdExParameters&) = delete;
    TKdExParameters& operator=(const TKdExParameters&) = delete;

    // Appends a parameter (value copied, Bytes empty) and clears ParamPrepared; the entry stays owned by the list.
    TKdExParameter& AddParam(std::string paramName, TFieldType paramType, int32_t nSize, TVariant value,
                             TParamDirection direction);
    // Removes every parameter and clears ParamPrepared.
    void Clear();
    // The parameter at a position from 0; raises "Argument out of range" outside the list.
    TKdExParameter& GetParam(int index) const;
    // The first parameter whose name equals name exactly (letter case counts), or nullptr.
    TKdExParameter* ParamByName(const std::string& name) const;
    int ParamCount() const { return static_cast<int>(m_ParamList.size()); }
    int Count() const { return ParamCount(); }

    bool ParamPrepared() const { return m_bParamPrepared; }
    void SetParamPrepared(bool value) { m_bParamPrepared = value; }

private:
    // unique_ptr keeps every entry at its address while the list grows: callers hold references across AddParam.
    std::vector<std::unique_ptr<TKdExParameter>> m_ParamList;
    bool m_bParamPrepared = false;
};

// A re-executable statement: SQL text, its parameters and the connection it runs on. Each provider has its own
// subclass; statements are made only through TKdExConnection::CreateSqlCommand and belong to the caller.
class TKdExSqlCommand {
public:
    TKdExSqlCommand() = default;
    virtual ~TKdExSqlCommand() = default;
    TKdExSqlCommand(const TKdExSqlCommand&) = delete;
    TKdExSqlCommand& operator=(const TKdExSqlCommand&) = delete;

    // The connection the statement runs on; not owned.
    TKdExConnection* Connection() const { return m_Connection; }
    void SetConnection(TKdExConnection* connection) { m_Connection = connection; }
    // The owned parameter list.
    TKdExParameters& Parameters() { return m_Parameters; }
    const TKdExParameters& Parameters() const { return m_Parameters; }
    const std::string& Sql() const { return m_sSql; }
    // Sets the text; the parameters count as unprepared, so the next Execute binds them for the new text.
    void SetSql(std::string sql)
    {
        m_sSql = std::move(sql);
        m_Parameters.SetParamPrepared(false);
    }

    // Runs Sql with Parameters; returns the rows affected as the database reports them. Output parameters receive
    // their values (into Bytes when it is not empty, else Value). Database errors pass through unchanged.
    virtual int64_t Execute() = 0;
    // Asks the database to abandon the running statement.
    virtual void CancelExecute() = 0;

private:
    TKdExConnection* m_Connection = nullptr;
    TKdExParameters m_Parameters;
    std::string m_sSql;
};

} // namespace kdn2
