// MySQL bulk arrays: rows of parameter values laid out one array per marker, the column-wise binding that MariaDB's
// bulk execution sends in one round trip.
#include "dbaccess/mysql/common.h"

namespace kdn2::mysql {

bool BulkArrays::Add(const SentSql& sent, const TDbParams& params, int row)
{
    const size_t count = sent.MarkerParams.size();
    if (m_Columns.size() != count) m_Columns.assign(count, Column{});
    const auto valueOf = [&](size_t k) -> const TVariant& {
        return params[sent.MarkerParams[k]].ArrayValues.at(static_cast<size_t>(row));
    };
    // A column takes one buffer type for all its rows: a row that would change it waits for the next execution.
    for (size_t k = 0; k < count; ++k) {
        const enum_field_types type = BindTypeOf(params[sent.MarkerParams[k]], valueOf(k));
        if (type != MYSQL_TYPE_NULL && m_Columns[k].Type != MYSQL_TYPE_NULL && type != m_Columns[k].Type) return false;
    }
    const auto rows = static_cast<size_t>(m_nRows);
    for (size_t k = 0; k < count; ++k) {
        Column& c = m_Columns[k];
        const TVariant& value = valueOf(k);
        const enum_field_types type = BindTypeOf(params[sent.MarkerParams[k]], value);
        if (type != MYSQL_TYPE_NULL) c.Type = type;
        c.Indicators.push_back(type == MYSQL_TYPE_NULL ? STMT_INDICATOR_NULL : STMT_INDICATOR_NONE);
        m_nBytes += 8;
        // The rows before the column's first value were NULL: their slots are filled in now, and a NULL takes an
        // empty slot.
        switch (c.Type) {
        case MYSQL_TYPE_TINY: {
            c.Tiny.resize(rows);
            const bool* v = std::get_if<bool>(&value);
            c.Tiny.push_back(v && *v ? 1 : 0);
            break;
        }
        case MYSQL_TYPE_LONGLONG: {
            c.Integers.resize(rows);
            const int64_t* n = std::get_if<int64_t>(&value);
            c.Integers.push_back(n ? *n : 0);
            break;
        }
        case MYSQL_TYPE_DOUBLE: {
            c.Floats.resize(rows);
            const double* d = std::get_if<double>(&value);
            c.Floats.push_back(d ? *d : 0);
            break;
        }
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_TIME:
        case MYSQL_TYPE_DATETIME: {
            c.Times.resize(rows);
            const TDateTimeValue* dt = std::get_if<TDateTimeValue>(&value);
            c.Times.push_back(dt ? MysqlTimeOf(*dt, c.Type) : MYSQL_TIME{});
            break;
        }
        default: {
            std::string_view text;
            if (auto* str = std::get_if<std::string>(&value)) {
                text = *str;
            } else if (auto* bytes = std::get_if<TBytes>(&value)) {
                text = std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
            } else if (auto* dec = std::get_if<TDecimalText>(&value)) {
                text = dec->Text;
            }
            c.Offsets.resize(rows, c.Text.size());
            c.Lengths.resize(rows);
            c.Offsets.push_back(c.Text.size());
            c.Lengths.push_back(static_cast<unsigned long>(text.size()));
            c.Text.append(text);
            m_nBytes += static_cast<int64_t>(text.size());
            break;
        }
        }
    }
    ++m_nRows;
    return true;
}

bool BulkArrays::Execute(MYSQL_STMT* stmt, int64_t& affected)
{
    affected = 0;
    if (m_nRows == 0) return true;
    std::vector<MYSQL_BIND> binds(m_Columns.size(), MYSQL_BIND{});
    for (size_t k = 0; k < m_Columns.size(); ++k) {
        Column& c = m_Columns[k];
        MYSQL_BIND& b = binds[k];
        b.u.indicator = c.Indicators.data();
        switch (c.Type) {
        case MYSQL_TYPE_TINY:
            b.buffer_type = c.Type;
            b.buffer = c.Tiny.data();
            break;
        case MYSQL_TYPE_LONGLONG:
            b.buffer_type = c.Type;
            b.buffer = c.Integers.data();
            break;
        case MYSQL_TYPE_DOUBLE:
            b.buffer_type = c.Type;
            b.buffer = c.Floats.data();
            break;
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_TIME:
        case MYSQL_TYPE_DATETIME:
            // Dates go by pointer, one per row.
            b.buffer_type = c.Type;
            c.Pointers.resize(c.Times.size());
            for (size_t r = 0; r < c.Times.size(); ++r) c.Pointers[r] = &c.Times[r];
            b.buffer = c.Pointers.data();
            break;
        default:
            // Texts go by pointer and length; a column of NULLs alone travels as text.
            b.buffer_type = c.Type == MYSQL_TYPE_NULL ? MYSQL_TYPE_STRING : c.Type;
            c.Pointers.resize(c.Offsets.size());
            for (size_t r = 0; r < c.Offsets.size(); ++r) c.Pointers[r] = c.Text.data() + c.Offsets[r];
            b.buffer = c.Pointers.data();
            b.length = c.Lengths.data();
            break;
        }
    }
    unsigned int size = static_cast<unsigned int>(m_nRows);
    bool ok = mysql_stmt_attr_set(stmt, STMT_ATTR_ARRAY_SIZE, &size) == 0 &&
              (binds.empty() || mysql_stmt_bind_param(stmt, binds.data()) == 0) && mysql_stmt_execute(stmt) == 0;
    if (ok) {
        const auto n = static_cast<int64_t>(mysql_stmt_affected_rows(stmt));
        affected = n > 0 ? n : 0;
    }
    // The statement runs single rows again after this.
    size = 0;
    mysql_stmt_attr_set(stmt, STMT_ATTR_ARRAY_SIZE, &size);
    // The buffers keep their capacity for the next rows.
    for (Column& c : m_Columns) {
        c.Type = MYSQL_TYPE_NULL;
        c.Indicators.clear();
        c.Tiny.clear();
        c.Integers.clear();
        c.Floats.clear();
        c.Times.clear();
        c.Text.clear();
        c.Offsets.clear();
        c.Lengths.clear();
    }
    m_nRows = 0;
    m_nBytes = 0;
    return ok;
}

} // namespace kdn2::mysql
