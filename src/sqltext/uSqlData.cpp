// The statement record (placeholder bodies; the position mapping follows).
#include "sqltext/uSqlData.h"

namespace kdn2 {

TSqlDataErrorSink SetSqlDataErrorSink(TSqlDataErrorSink sink) { return sink; }
TTextPos TSqlData::ConvertSourcePosition(TTextPos nPosition) const { return nPosition; }

} // namespace kdn2
