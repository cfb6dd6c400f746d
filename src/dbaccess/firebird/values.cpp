// Firebird values: binding a statement's typed input variables, and describing and decoding the columns of its rows,
// blobs read and written in segments.
#include "dbaccess/firebird/common.h"

#include <cstring>
#include <ctime>
#include <fmt/format.h>

#include "base/uSysUtils.h"
#include "dbaccess/uDbValueText.h"
#include "platform/uGccRestrict.h"

namespace kdn2::firebird {

namespace {

// Firebird writes blobs in segments of at most this many bytes.
constexpr size_t kSegment = 32768;

} // namespace

// Gives the most bytes one character can take in the Firebird character set with this id, and 1
// for any id not listed. FieldDefOf divides a text column's byte length by it to get a length in
// characters, and DecodeValue uses it to cut CHAR padding. For example, a UTF8 column with sqllen
// 40 has a Size of 40 / 4 = 10.
int CharsetBytes(int id)
{
    switch (id) {
    case 3: return 3; // UNICODE_FSS
    case 4: return 4; // UTF8
    case 5: return 2; // SJIS_0208
    case 6: return 3; // EUCJ_0208
    case 19:
    case 44:
    case 56:
    case 57:
    case 68: return 2; // BIG_5, KSC_5601, GB_2312, GBK, CP943C
    case 69: return 4; // GB18030
    default: return 1;
    }
}

namespace {

// Creates a blob in the given transaction, writes data into it and returns the blob id's raw
// bytes, which BindBlob uses as the variable's data. With empty data no segment is written, and an
// empty blob is still created and closed.
std::string WriteBlob(FbConnection& conn, isc_tr_handle* trans, std::string_view data, ISC_QUAD& id)
{
    ISC_STATUS_ARRAY status;
    isc_blob_handle blob = 0;
    if (isc_create_blob2(status, conn.Db(), trans, &blob, &id, 0, nullptr)) RaiseStatus(status);
    for (size_t at = 0; at < data.size(); at += kSegment) {
        const size_t n = std::min(kSegment, data.size() - at);
        // The cast cannot truncate, because n is at most kSegment (32768), which fits in an
        // unsigned short.
        if (isc_put_segment(status, &blob, static_cast<unsigned short>(n), data.data() + at)) {
            // The cancel's own status is thrown away so that the error raised is the one from the
            // failed put.
            ISC_STATUS_ARRAY ignored;
            isc_cancel_blob(ignored, &blob);
            RaiseStatus(status);
        }
    }
    if (isc_close_blob(status, &blob)) RaiseStatus(status);
    return std::string(reinterpret_cast<const char*>(&id), sizeof id);
}

// Reads a whole blob by its id into a string, one buffer of up to kSegment bytes at a time, and
// closes the blob before returning.
std::string ReadBlob(FbConnection& conn, isc_tr_handle* trans, ISC_QUAD id)
{
    ISC_STATUS_ARRAY status;
    isc_blob_handle blob = 0;
    if (isc_open_blob2(status, conn.Db(), trans, &blob, &id, 0, nullptr)) RaiseStatus(status);
    std::string data;
    char buffer[kSegment];
    for (;;) {
        unsigned short got = 0;
        const ISC_STATUS rc = isc_get_segment(status, &blob, &got, sizeof buffer, buffer);
        // isc_segment means the buffer was filled and the segment goes on, so its bytes are kept
        // and the loop continues. Only the end-of-blob code stops the loop without an error.
        if (rc == isc_segstr_eof) break;
        if (rc != 0 && rc != isc_segment) {
            ISC_STATUS_ARRAY ignored;
            // The blob is closed with a throwaway status so that RaiseStatus reports the read
            // error and not the close.
            isc_close_blob(ignored, &blob);
            RaiseStatus(status);
        }
        data.append(buffer, got);
    }
    if (isc_close_blob(status, &blob)) RaiseStatus(status);
    return data;
}

// Exact decimal text as an integer scaled by 10^scale; nullopt when it has more decimals or does not fit.
std::optional<int64_t> ScaledFromText(std::string_view text, int scale)
{
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    __int128 value = 0;
    int decimals = -1;
    bool digits = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && decimals < 0) {
            decimals = 0;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        digits = true;
        // decimals is counted only after the point has been seen, because the && short-circuits. A
        // nonzero digit past the scale makes the value inexact.
        if (decimals >= 0 && ++decimals > scale) {
            if (c != '0') return std::nullopt;
            continue;
        }
        value = value * 10 + (c - '0');
        // Stops once the magnitude passes 2^64, so the __int128 cannot overflow on long input. The
        // exact int64 range is checked after the sign is applied.
        if (value > (static_cast<__int128>(1) << 64)) return std::nullopt;
    }
    if (!digits) return std::nullopt;
    // Pads the value out to the full scale. For example, "12.3" at scale 2 gives 123, then 1230.
    for (int d = std::max(decimals, 0); d < scale; ++d) value *= 10;
    if (negative) value = -value;
    if (value > INT64_MAX || value < INT64_MIN) return std::nullopt;
    return static_cast<int64_t>(value);
}

// An integer scaled by 10^-scale as exact decimal text.
std::string ScaledToText(int64_t value, int scale)
{
    const bool negative = value < 0;
    // Negating in unsigned arithmetic keeps INT64_MIN correct, where negating the signed value
    // would overflow.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    if (scale > 0) {
        if (digits.size() <= static_cast<size_t>(scale))
            digits.insert(0, static_cast<size_t>(scale) + 1 - digits.size(), '0');
        digits.insert(digits.size() - static_cast<size_t>(scale), 1, '.');
    }
    return negative ? "-" + digits : digits;
}

// Builds the struct tm that the isc_encode_* calls take. The fraction of a second is left out here
// and added by the caller.
struct tm ToTm(const TDateTimeValue& v)
{
    struct tm t {};
    t.tm_year = v.Year - 1900;
    t.tm_mon = v.Month - 1;
    t.tm_mday = v.Day;
    t.tm_hour = v.Hour;
    t.tm_min = v.Minute;
    t.tm_sec = v.Second;
    return t;
}

TDateTimeValue FromTm(const struct tm& t, unsigned fraction)
{
    TDateTimeValue v;
    v.Year = t.tm_year + 1900;
    v.Month = t.tm_mon + 1;
    v.Day = t.tm_mday;
    v.Hour = t.tm_hour;
    v.Minute = t.tm_min;
    v.Second = t.tm_sec;
    // fraction is in ten-thousandths of a second, which is the unit of ISC_TIME, so 1234 becomes
    // 123400000 ns.
    v.Nanosecond = static_cast<int>(fraction) * 100000;
    return v;
}

// Text of a value that goes into a blob or a text variable.
std::string ValueText(const TVariant& v)
{
    // The order of the checks gives the text form of each alternative. A date-time is written with
    // four fraction digits, to match Firebird's precision. Any other alternative gives an empty
    // string.
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (auto* b = std::get_if<TBytes>(&v)) return std::string(b->begin(), b->end());
    if (auto* d = std::get_if<TDecimalText>(&v)) return d->Text;
    if (auto* n = std::get_if<int64_t>(&v)) return std::to_string(*n);
    if (auto* f = std::get_if<double>(&v)) return fmt::format("{}", *f);
    if (auto* b = std::get_if<bool>(&v)) return *b ? "TRUE" : "FALSE";
    if (auto* t = std::get_if<TDateTimeValue>(&v))
        return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:04}", t->Year, t->Month, t->Day, t->Hour, t->Minute,
                           t->Second, t->Nanosecond / 100000);
    return std::string();
}

// One input variable being bound: the variable the server described, the one sent, and the buffer and null flag the
// sent one points at.
struct VarBinding {
    // These references point into the per-variable slots of BoundParams and into the statement's
    // XSQLDA. BindParams sets V.sqldata to Data only after binding, because assign may move Data's
    // buffer.
    FbConnection& Conn;
    isc_tr_handle* Trans;
    const TDbParam& Param;
    const XSQLVAR& Described;
    XSQLVAR& V;
    std::string& Data;
    short& Null;
    // The described type without its null bit, and whether values keep that type where they fit it.
    int Type;
    bool AsDescribed;
    // The statement of one row and the place of this variable's marker among its markers.
    const SentSql& RowSent;
    size_t Marker;

    // Copies the value's bytes and rewrites the sent type. The | 1 marks the variable as nullable,
    // so the server reads Null, which BindParams leaves at 0, meaning not null.
    void Set(int sqlType, const void* bytes, size_t size, int scale = 0)
    {
        Data.assign(static_cast<const char*>(bytes), size);
        V.sqltype = static_cast<ISC_SHORT>(sqlType | 1);
        V.sqllen = static_cast<ISC_SHORT>(size);
        V.sqlscale = static_cast<ISC_SHORT>(scale);
    }
    void SetText(const std::string& text, int charset)
    {
        // The limit comes from sqllen, an ISC_SHORT, which cannot hold a longer length.
        if (text.size() > 32767)
            throw EDbError(kBackendName,
                           fmt::format("The value of parameter '{}' is longer than 32767 bytes.", Param.Name));
        Set(SQL_TEXT, text.data(), text.size());
        V.sqlsubtype = static_cast<ISC_SHORT>(charset);
    }
    [[noreturn]] void Refuse(const std::string& why) const { RefuseChangedValue(RowSent, Marker, Param.Name, why); }
    // Text in the attachment's character set (under NONE, in the set the variable is described in), or the refusal
    // naming the character and the column it was meant for.
    std::string ToServer(std::string_view text, int charset) const
    {
        size_t bad;
        // bad comes back as npos when every character converted. Otherwise it is the position of
        // the first one that did not, and that position goes to RefuseToSend with the insert
        // column if InsertColumnOf finds one, and the parameter name if not.
        std::string bytes = Conn.ToServer(text, bad, charset);
        if (bad != std::string_view::npos) {
            const std::string column = InsertColumnOf(RowSent, Marker);
            Conn.RefuseToSend(text, bad,
                              column.empty() ? fmt::format(" of parameter '{}'", Param.Name)
                                             : fmt::format(" of column '{}'", column),
                              -1, charset);
        }
        return bytes;
    }
    // The character set of a described text variable; none for any other type.
    int TextCharset() const
    {
        // The low byte of a text variable's sqlsubtype is its character set id.
        return Type == SQL_TEXT || Type == SQL_VARYING ? (Described.sqlsubtype & 0xFF) : kCharsetNone;
    }
};

void BindNull(VarBinding& b)
{
    // Keeps the described type, so the server sees a typed null. An untyped (SQL_NULL) marker
    // stays SQL_NULL. At least 8 zero bytes are allocated so that sqldata points at a real buffer
    // even for zero-length types.
    b.V.sqltype = static_cast<ISC_SHORT>(b.Type == SQL_NULL ? SQL_NULL | 1 : b.Described.sqltype | 1);
    b.Data.assign(static_cast<size_t>(std::max<int>(b.Described.sqllen, 8)), '\0');
    b.Null = -1;
}

// Blobs are written first and bound by their id; text goes in the attachment's character set.
void BindBlob(VarBinding& b, const TVariant& value)
{
    std::string text = ValueText(value);
    // Only a text blob (subtype 1) is converted, and a TBytes value keeps its bytes as they are
    // even then. For a blob variable the character set is read from sqlscale, and DecodeValue
    // reads it from the same place.
    const bool isText = b.Described.sqlsubtype == 1 && !std::holds_alternative<TBytes>(value);
    ISC_QUAD id{};
    // The blob is written in the statement's transaction before the statement runs, so the id
    // bound here already refers to stored data.
    const std::string quad = WriteBlob(b.Conn, b.Trans, isText ? b.ToServer(text, b.Described.sqlscale) : text, id);
    b.Set(SQL_BLOB, quad.data(), quad.size());
    b.V.sqlsubtype = b.Described.sqlsubtype;
}

void BindBool(VarBinding& b, bool value)
{
    // A boolean, text or untyped target takes a real BOOLEAN. Any other target gets 1 or 0 as a
    // BIGINT for the server to convert.
    if (b.Type == SQL_BOOLEAN || b.Type == SQL_TEXT || b.Type == SQL_VARYING || b.Type == SQL_NULL) {
        const FB_BOOLEAN fb = value ? FB_TRUE : FB_FALSE;
        b.Set(SQL_BOOLEAN, &fb, sizeof fb);
    } else {
        const int64_t n = value ? 1 : 0;
        b.Set(SQL_INT64, &n, sizeof n);
    }
}

void BindInteger(VarBinding& b, const int64_t& n)
{
    // A narrower integer type is kept only when binding as described, the column is unscaled and
    // the value fits. Otherwise the value goes as INT64 and the server converts it. For example,
    // 70000 for a SMALLINT goes as INT64, and the server checks its range.
    const bool whole = b.AsDescribed && b.Described.sqlscale == 0;
    if (whole && b.Type == SQL_LONG && n >= INT32_MIN && n <= INT32_MAX) {
        const ISC_LONG x = static_cast<ISC_LONG>(n);
        b.Set(SQL_LONG, &x, sizeof x);
    } else if (whole && b.Type == SQL_SHORT && n >= INT16_MIN && n <= INT16_MAX) {
        const ISC_SHORT x = static_cast<ISC_SHORT>(n);
        b.Set(SQL_SHORT, &x, sizeof x);
    } else {
        b.Set(SQL_INT64, &n, sizeof n);
    }
}

// Exact into a scaled integer column; as text where the value has more decimals than the column or another type.
void BindDecimal(VarBinding& b, const TDecimalText& dec)
{
    const bool scaled = (b.Type == SQL_SHORT || b.Type == SQL_LONG || b.Type == SQL_INT64) && b.Described.sqlscale < 0;
    std::optional<int64_t> exact;
    // For example, "1.25" for a scale of -2 gives 125, which is sent as an INT64 with sqlscale -2.
    if (scaled) exact = ScaledFromText(dec.Text, -b.Described.sqlscale);
    // The server would round what lies beyond the scale; a value too large for the column it refuses itself.
    if (scaled && !exact)
        if (const std::string why = ScaleRefusal(dec.Text, -b.Described.sqlscale); !why.empty()) b.Refuse(why);
    // When there is no exact value and ScaleRefusal gives no reason, the decimal goes as text in
    // character set NONE and the server parses it.
    if (exact)
        b.Set(SQL_INT64, &*exact, sizeof *exact, b.Described.sqlscale);
    else
        b.SetText(dec.Text, kCharsetNone);
}

// A date, time or timestamp as the variable is described; for a variable of another type, as the parameter's type.
void BindDateTime(VarBinding& b, const TDateTimeValue& dt)
{
    struct tm t = ToTm(dt);
    const unsigned fraction = static_cast<unsigned>(dt.Nanosecond / 100000);
    // An untyped marker, or one of a non-temporal type, takes its type from the parameter's
    // declared DataType, and anything other than a date or a time counts as a timestamp.
    int as = b.Type;
    if (as != SQL_TYPE_DATE && as != SQL_TYPE_TIME && as != SQL_TIMESTAMP)
        as = b.Param.DataType == ftDate ? SQL_TYPE_DATE : b.Param.DataType == ftTime ? SQL_TYPE_TIME : SQL_TIMESTAMP;
    // Firebird keeps ten-thousandths of a second: a finer fraction would be cut off.
    if (as != SQL_TYPE_DATE)
        if (const std::string why = FractionRefusal(dt, as == SQL_TIMESTAMP); !why.empty()) b.Refuse(why);
    if (as == SQL_TYPE_DATE) {
        ISC_DATE x;
        isc_encode_sql_date(&t, &x);
        b.Set(SQL_TYPE_DATE, &x, sizeof x);
    } else if (as == SQL_TYPE_TIME) {
        ISC_TIME x;
        isc_encode_sql_time(&t, &x);
        // ISC_TIME counts ten-thousandths of a second, so the fraction is added to it directly.
        x += fraction;
        b.Set(SQL_TYPE_TIME, &x, sizeof x);
    } else {
        ISC_TIMESTAMP x;
        isc_encode_timestamp(&t, &x);
        x.timestamp_time += fraction;
        b.Set(SQL_TIMESTAMP, &x, sizeof x);
    }
}

// Text in the attachment's character set: into a described VARCHAR as that VARCHAR where it fits, else as text.
void BindString(VarBinding& b, const std::string& s)
{
    // Binary parameter types send the string's bytes unconverted, as OCTETS.
    if (IsBinaryBindType(b.Param.DataType)) {
        b.SetText(s, kCharsetOctets);
        return;
    }
    const int charset = b.TextCharset();
    const std::string text = b.ToServer(s, charset);
    if (b.AsDescribed && b.Type == SQL_VARYING && charset != kCharsetOctets &&
        text.size() <= static_cast<size_t>(b.Described.sqllen)) {
        // A VARCHAR buffer is a 2-byte length followed by sqllen bytes. Filling the buffer to its
        // full described size matches the layout the server described.
        b.Data.assign(static_cast<size_t>(b.Described.sqllen) + 2, '\0');
        const auto length = static_cast<unsigned short>(text.size());
        std::memcpy(b.Data.data(), &length, sizeof length);
        std::memcpy(b.Data.data() + 2, text.data(), text.size());
    } else {
        // A text whose target is an OCTETS variable, but which was converted as text, is labelled
        // NONE, so that the server takes its bytes without a character-set check.
        b.SetText(text, charset == kCharsetOctets ? kCharsetNone : charset);
    }
}

void BindValue(VarBinding& b, const TVariant& value)
{
    // Null is checked first, so any null becomes a typed null. Any other value for a blob column
    // goes through BindBlob, whatever its alternative. After that the value's own alternative
    // picks the binding.
    if (VarIsNull(value))
        BindNull(b);
    else if (b.Type == SQL_BLOB)
        BindBlob(b, value);
    else if (auto* flag = std::get_if<bool>(&value))
        BindBool(b, *flag);
    else if (auto* n = std::get_if<int64_t>(&value))
        BindInteger(b, *n);
    else if (auto* d = std::get_if<double>(&value))
        b.Set(SQL_DOUBLE, d, sizeof *d);
    else if (auto* dec = std::get_if<TDecimalText>(&value))
        BindDecimal(b, *dec);
    else if (auto* dt = std::get_if<TDateTimeValue>(&value))
        BindDateTime(b, *dt);
    else if (auto* bytes = std::get_if<TBytes>(&value))
        b.SetText(std::string(bytes->begin(), bytes->end()), kCharsetOctets);
    else if (auto* s = std::get_if<std::string>(&value))
        BindString(b, *s);
}

} // namespace

KDN2_GCC_RESTRICT_OFF
void BindParams(FbConnection& conn, isc_tr_handle* trans, Prepared& p, const std::vector<int>& markerParams,
                const TDbParams& params, int row, BoundParams& bound, bool asDescribed)
{
    const int count = static_cast<int>(p.InDescribed.size());
    const int perRow = static_cast<int>(markerParams.size());
    // With no markers the server must count none. Otherwise its count must be a whole multiple of
    // the markers, and for a single row (row < 0) it must equal them exactly.
    if (perRow == 0 ? count != 0 : count % perRow != 0 || (row < 0 && count != perRow))
        throw EDbError(kBackendName,
                       fmt::format("The statement has {} parameter markers but the server counted {}.", perRow, count));
    // Both vectors are sized once, before the loop, and never resized in it. VarBinding holds
    // references into them and sqlind points at Null, so they must stay put until the statement
    // has run.
    bound.Data.assign(static_cast<size_t>(count), std::string());
    bound.Null.assign(static_cast<size_t>(count), 0);
    XSQLDA* da = p.In.get();
    da->sqld = static_cast<ISC_SHORT>(count);
    for (int k = 0; k < count; ++k) {
        // An array block takes several rows: its variables run through the markers once per row.
        const TDbParam& param = params[markerParams[static_cast<size_t>(k % perRow)]];
        // For example, with 3 markers and an array block, variable k = 7 is marker 1 of the
        // block's third row, which is ArrayValues[row + 2].
        const TVariant& value = row < 0 ? param.Value : param.ArrayValues.at(static_cast<size_t>(row + k / perRow));
        const XSQLVAR& described = p.InDescribed[static_cast<size_t>(k)];
        XSQLVAR& v = da->sqlvar[k];
        // Each sent variable starts as a copy of the described one, and BindValue then rewrites
        // its type, length and scale for the value.
        v = described;
        std::string& data = bound.Data[static_cast<size_t>(k)];
        short& null = bound.Null[static_cast<size_t>(k)];
        v.sqlind = &null;
        VarBinding binding{conn,
                           trans,
                           param,
                           described,
                           v,
                           data,
                           null,
                           BaseType(described),
                           asDescribed,
                           p.RowSent.Text.empty() ? p.Sent : p.RowSent,
                           static_cast<size_t>(k % perRow)};
        BindValue(binding, value);
        // Set after binding, because Data's buffer is final only now.
        v.sqldata = data.data();
    }
}
KDN2_GCC_RESTRICT_ON

int64_t AffectedRows(isc_stmt_handle* stmt)
{
    ISC_STATUS_ARRAY status;
    const char item = isc_info_sql_records;
    char buffer[64] = {};
    if (isc_dsql_sql_info(status, stmt, 1, &item, sizeof buffer, buffer) || buffer[0] != isc_info_sql_records) return 0;
    int64_t total = 0;
    // The answer starts with the records tag and a 2-byte length, and then holds tag, 2-byte
    // length and value triples. The values are little-endian, which is why isc_vax_integer reads
    // them. The loop stops at isc_info_end or at the end of the buffer.
    const char* p = buffer + 3;
    while (p < buffer + sizeof buffer && *p != isc_info_end) {
        const char tag = *p++;
        const short len = static_cast<short>(isc_vax_integer(p, 2));
        p += 2;
        const int64_t n = isc_vax_integer(p, len);
        p += len;
        // Any other count, such as the select count, is read and skipped.
        if (tag == isc_info_req_insert_count || tag == isc_info_req_update_count || tag == isc_info_req_delete_count)
            total += n;
    }
    return total;
}

// Points each output column at its own buffer and null flag. buffers and nulls must outlive every
// fetch into out and must not be resized while it is in use.
void AllocateOutput(Sqlda& out, std::vector<std::vector<char>>& buffers, std::vector<short>& nulls)
{
    const int count = out.get()->sqld;
    buffers.assign(static_cast<size_t>(count), {});
    nulls.assign(static_cast<size_t>(count), 0);
    for (int i = 0; i < count; ++i) {
        XSQLVAR& v = out[i];
        size_t size = static_cast<size_t>(v.sqllen);
        // A VARCHAR's buffer also holds its 2-byte length prefix.
        if (BaseType(v) == SQL_VARYING) size += 2;
        buffers[static_cast<size_t>(i)].assign(std::max<size_t>(size, 8), '\0');
        v.sqldata = buffers[static_cast<size_t>(i)].data();
        v.sqlind = &nulls[static_cast<size_t>(i)];
    }
}

TFieldDef FieldDefOf(const FbConnection& conn, const XSQLVAR& v)
{
    TFieldDef def;
    // The column's alias is used when there is one, and its own name otherwise, converted from the
    // attachment's character set.
    def.FieldName = std::string(v.aliasname, static_cast<size_t>(v.aliasname_length));
    if (def.FieldName.empty()) def.FieldName = std::string(v.sqlname, static_cast<size_t>(v.sqlname_length));
    def.FieldName = conn.FromServer(def.FieldName);
    // The nullable bit is the low bit of sqltype, so a column is required when that bit is clear.
    def.Required = (v.sqltype & 1) == 0;
    const int type = BaseType(v);
    const bool octets = (v.sqlsubtype & 0xFF) == kCharsetOctets;
    switch (type) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
        // A scaled integer is described as a BCD whose precision is the most digits its storage
        // width holds: 4 for a short, 9 for a long and 18 for an int64.
        if (v.sqlscale < 0) {
            def.DataType = ftFMTBcd;
            def.Scale = -v.sqlscale;
            def.Size = def.Scale;
            def.Precision = type == SQL_SHORT ? 4 : type == SQL_LONG ? 9 : 18;
        } else {
            def.DataType = type == SQL_SHORT ? ftSmallint : type == SQL_LONG ? ftInteger : ftLargeint;
        }
        break;
    case SQL_FLOAT: def.DataType = ftSingle; break;
    case SQL_DOUBLE:
    case SQL_D_FLOAT: def.DataType = ftFloat; break;
    case SQL_TYPE_DATE: def.DataType = ftDate; break;
    case SQL_TYPE_TIME: def.DataType = ftTime; break;
    case SQL_TIMESTAMP: def.DataType = ftDateTime; break;
    case SQL_BOOLEAN: def.DataType = ftBoolean; break;
    case SQL_TEXT:
        def.DataType = octets ? ftBytes : ftFixedWideChar;
        // Size is in characters. For example, CHAR(10) in UTF8 has sqllen 40, and 40 / 4 = 10.
        def.Size = v.sqllen / CharsetBytes(v.sqlsubtype & 0xFF);
        break;
    case SQL_VARYING:
        def.DataType = octets ? ftVarBytes : ftWideString;
        def.Size = v.sqllen / CharsetBytes(v.sqlsubtype & 0xFF);
        break;
    case SQL_BLOB: def.DataType = v.sqlsubtype == 1 ? ftWideMemo : ftBlob; break;
    default: def.DataType = ftWideString; break;
    }
    // The native type name is the numeric Firebird base type, not a type name.
    def.NativeTypeName = std::to_string(type);
    return def;
}

TVariant DecodeValue(FbConnection& conn, isc_tr_handle* trans, const XSQLVAR& v, const std::string& column, int64_t row)
{
    // sqlind is looked at only for a nullable column. For a required one it may not point at a
    // flag.
    if ((v.sqltype & 1) && *v.sqlind < 0) return TNull{};
    const char* data = v.sqldata;
    switch (BaseType(v)) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
        int64_t n = 0;
        if (BaseType(v) == SQL_SHORT) {
            ISC_SHORT x;
            std::memcpy(&x, data, sizeof x);
            n = x;
        } else if (BaseType(v) == SQL_LONG) {
            ISC_LONG x;
            std::memcpy(&x, data, sizeof x);
            n = x;
        } else {
            std::memcpy(&n, data, sizeof n);
        }
        // A scaled integer comes back as exact decimal text, never as a double.
        if (v.sqlscale < 0) return TDecimalText{ScaledToText(n, -v.sqlscale)};
        return n;
    }
    case SQL_FLOAT: {
        float f;
        std::memcpy(&f, data, sizeof f);
        return static_cast<double>(f);
    }
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
        double d;
        std::memcpy(&d, data, sizeof d);
        return d;
    }
    case SQL_TYPE_DATE: {
        ISC_DATE x;
        std::memcpy(&x, data, sizeof x);
        struct tm t {};
        isc_decode_sql_date(&x, &t);
        TDateTimeValue r = FromTm(t, 0);
        // A DATE has no time of day, so the time fields are zeroed.
        r.Hour = r.Minute = r.Second = 0;
        return r;
    }
    case SQL_TYPE_TIME: {
        ISC_TIME x;
        std::memcpy(&x, data, sizeof x);
        struct tm t {};
        isc_decode_sql_time(&x, &t);
        // ISC_TIME counts ten-thousandths of a second, so x % 10000 is the fraction. FromTm turns
        // it into nanoseconds.
        TDateTimeValue r = FromTm(t, x % 10000);
        r.Year = r.Month = r.Day = 0;
        return r;
    }
    case SQL_TIMESTAMP: {
        ISC_TIMESTAMP x;
        std::memcpy(&x, data, sizeof x);
        struct tm t {};
        isc_decode_timestamp(&x, &t);
        return FromTm(t, x.timestamp_time % 10000);
    }
    case SQL_BOOLEAN: return *reinterpret_cast<const unsigned char*>(data) != 0;
    case SQL_TEXT:
    case SQL_VARYING: {
        std::string_view text;
        if (BaseType(v) == SQL_VARYING) {
            unsigned short length;
            std::memcpy(&length, data, sizeof length);
            text = std::string_view(data + 2, length);
        } else {
            text = std::string_view(data, static_cast<size_t>(v.sqllen));
        }
        if ((v.sqlsubtype & 0xFF) == kCharsetOctets) return TBytes(text.begin(), text.end());
        std::string s = conn.FromServer(text, column, row, v.sqlsubtype & 0xFF);
        if (const int width = CharsetBytes(v.sqlsubtype & 0xFF); BaseType(v) == SQL_TEXT && width > 1) {
            // A CHAR(n) value comes padded to n times the widest character: n characters are its value.
            const size_t chars = static_cast<size_t>(v.sqllen / width);
            size_t at = 0, n = 0;
            // Counts characters by UTF-8 lead bytes in the converted text, because continuation
            // bytes match 10xxxxxx. For example, CHAR(3) in UTF8 arrives as 12 bytes and keeps "ab
            // " out of "ab" and ten spaces.
            while (at < s.size() && n < chars) {
                ++at;
                while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;
                ++n;
            }
            s.resize(at);
        }
        return s;
    }
    case SQL_BLOB: {
        ISC_QUAD id;
        std::memcpy(&id, data, sizeof id);
        std::string bytes = ReadBlob(conn, trans, id);
        // For a blob column the text blob's character set is taken from sqlscale, the same place
        // BindBlob puts it on the way in.
        if (v.sqlsubtype == 1) return conn.FromServer(bytes, column, row, v.sqlscale);
        return TBytes(bytes.begin(), bytes.end());
    }
    default: break;
    }
    // Raised for any base type not handled above, naming the column and the numeric type.
    throw EDbError(kBackendName,
                   fmt::format("Column '{}' has the data type {}, which cannot be read.", column, BaseType(v)));
}

} // namespace kdn2::firebird
