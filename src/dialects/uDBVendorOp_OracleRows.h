// What the files of the Oracle dialect share: the dictionary prefix, the string parameters its catalogue queries
// bind, query texts given as lines, and the texts and numbers of result fields.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "connection/uKdExConnection.h"
#include "connection/uKdExParams.h"

namespace kdn2 {

class TDataSet;

// The prefix of the dictionary views ("DBA" or "ALL") chosen at connect.
std::string OraPrefix(const TKdExConnection& connection);
// Appends a string parameter of size 255 for input, as every catalogue query binds its names.
void OraAddParam(TKdExParameters& params, const std::string& name, const std::string& value);
// Sets the value of a parameter added before.
void OraSetParam(TKdExParameters& params, const std::string& name, const std::string& value);
// When pSchemaName.pTableName of params names a private synonym to a local object, points both parameters at its
// target and answers true.
bool OraFollowSynonym(TKdExConnection& connection, TKdExParameters& params);
// Each line followed by CR LF.
std::string OraLines(std::initializer_list<std::string_view> lines);
// The text of a field of the current row: empty for NULL and for a column the query does not select.
std::string OraText(const TDataSet& dataSet, const std::string& name);
std::string OraTextAt(const TDataSet& dataSet, int index);
// True for NULL and for a column the query does not select.
bool OraIsNull(const TDataSet& dataSet, const std::string& name);
// The integer of a field; 0 for NULL, a missing column or a text that is no integer.
int OraInt(const TDataSet& dataSet, const std::string& name);

// Detaches the connection's information-message handler while DBMS_OUTPUT is used, and puts it back on every path.
class TOraInfoMessagePause {
public:
    explicit TOraInfoMessagePause(TKdExConnection& connection);
    ~TOraInfoMessagePause();
    TOraInfoMessagePause(const TOraInfoMessagePause&) = delete;
    TOraInfoMessagePause& operator=(const TOraInfoMessagePause&) = delete;

private:
    TKdExConnection& m_Connection;
    TKdInfoMessageEvent m_Handler;
};

} // namespace kdn2
