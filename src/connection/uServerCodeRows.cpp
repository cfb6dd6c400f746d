// The codes a server holds as text a file of their set's shape writes back byte for byte.
#include "connection/uServerCodeRows.h"

#include <unordered_map>

#include <fmt/format.h>

#include "base/uSysUtils.h"
#include "base/uTextUtils.h"
#include "connection/uDBVendorOp.h"
#include "connection/uKdExConnection.h"

namespace kdn2 {

namespace {

// What one code beyond ASCII becomes: file's character where file writes it back as the code, else a kept code.
std::string CodeAsText(std::string_view code, const TEncoding& file)
{
    size_t bad = std::string::npos;
    std::string text = file.Decode(code, bad);
    size_t unwritten = std::string::npos;
    // Only a code that decodes cleanly to some text and encodes back to exactly the same bytes,
    // with nothing left unwritten, is written as that character; any other character would change
    // the bytes when the file is written.
    if (bad == std::string::npos && !text.empty() && file.Encode(text, unwritten) == code &&
        unwritten == std::string::npos)
        return text;
    // A lone byte is no code of either shape that could be kept: it goes as file reads it.
    if (code.size() < 2) return text;
    // A code of two or more bytes that does not round-trip goes through AppendKeptCode instead of
    // as a character.
    std::string kept;
    AppendKeptCode(kept, code);
    return kept;
}

template <class TCache>
std::string CodesAsText(std::string_view codes, const TEncoding& file, bool shiftJis, TCache& known)
{
    std::string out;
    out.reserve(codes.size() * 2);
    // Bytes below 0x80 are copied as they are, with no lookup. For "A", then a two-byte code, then
    // "B", the loop copies "A", converts the two bytes as one code, then copies "B".
    for (size_t at = 0; at < codes.size();) {
        if (static_cast<unsigned char>(codes[at]) < 0x80) {
            out += codes[at++];
            continue;
        }
        // CodeLength decides how many bytes the code at this point takes, and the shiftJis flag is
        // passed to it.
        const std::string_view code = codes.substr(at, CodeLength(codes.substr(at), shiftJis));
        at += code.size();
        auto it = known.find(std::string(code));
        // The first time a code appears, its text is computed and stored; later uses of the same
        // bytes reuse the stored text.
        if (it == known.end()) it = known.emplace(std::string(code), CodeAsText(code, file)).first;
        out += it->second;
    }
    return out;
}

// This class reads, names and describes itself exactly as file does, and only writing differs,
// going through TwinCodesAsBytes. It holds file by reference, so file must outlive it.
class TCodeKeepingWriting : public TEncoding {
public:
    explicit TCodeKeepingWriting(const TEncoding& file) : m_File(file) {}
    std::string GetPreamble() const override { return m_File.GetPreamble(); }
    std::string GetReadPreamble() const override { return m_File.GetReadPreamble(); }
    std::string Decode(std::string_view bytes, size_t& nBadOffset) const override
    {
        return m_File.Decode(bytes, nBadOffset);
    }
    std::string Encode(std::string_view text, size_t& nBadOffset) const override
    {
        return TwinCodesAsBytes(text, m_File, nBadOffset);
    }
    bool IsStateful() const override { return m_File.IsStateful(); }
    bool IsSelfSynchronizing() const override { return m_File.IsSelfSynchronizing(); }
    std::string Name() const override { return m_File.Name(); }
    std::string MessageName() const override { return m_File.MessageName(); }

private:
    const TEncoding& m_File;
};

class TServerCodeRows : public TDataSet {
public:
    // The rows wrap hexRows, take their own fields from defs and load the first row at once, so
    // values are ready before the caller's first Eof or Next.
    TServerCodeRows(std::unique_ptr<TDataSet> hexRows, std::vector<TFieldDef> defs, std::vector<bool> hexColumns,
                    const TEncoding& file)
        : m_Rows(std::move(hexRows)), m_HexColumns(std::move(hexColumns)), m_File(file),
          m_bShiftJis(file.Name() == "Shift_JIS")
    {
        for (TFieldDef& def : defs) AddField(std::move(def));
        // Columns beyond the given flags count as not hex, and surplus flags are dropped, so
        // indexing by field number stays in range.
        m_HexColumns.resize(m_Fields.size());
        Load();
    }
    bool Eof() const override { return m_Rows->Eof(); }
    void Next() override
    {
        m_Rows->Next();
        Load();
    }
    void Close() override { m_Rows->Close(); }

private:
    void Load()
    {
        // At the end nothing is loaded, and the fields keep the last row's values.
        if (m_Rows->Eof()) return;
        for (int i = 0; i < FieldCount(); ++i) {
            const TField& source = m_Rows->Fields(i);
            // Columns not asked for as codes, and NULLs, pass through unchanged.
            if (!m_HexColumns[static_cast<size_t>(i)] || source.IsNull()) {
                Fields(i).SetValue(source.Value());
                continue;
            }
            // A server without a hexadecimal function hands the codes over as binary.
            if (const TBytes* codes = std::get_if<TBytes>(&source.Value())) {
                Fields(i).SetValue(
                    CodesAsText(std::string_view(reinterpret_cast<const char*>(codes->data()), codes->size()), m_File,
                                m_bShiftJis, m_Known));
                continue;
            }
            const std::string hex = source.AsString();
            const TBytes bytes = HexToBytes(hex);
            // Two hex digits make one byte, so a value such as "4A1" or any text that is not hex
            // cannot pass this check and stops the export.
            if (bytes.size() * 2 != hex.size())
                throw Exception(fmt::format("Column '{}' came back as '{}', which is not the hexadecimal of its codes "
                                            "the export asked for.",
                                            Fields(i).FieldName(), hex.substr(0, 40)));
            Fields(i).SetValue(CodesAsText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                           m_File, m_bShiftJis, m_Known));
        }
    }

    std::unique_ptr<TDataSet> m_Rows;
    std::vector<bool> m_HexColumns;
    const TEncoding& m_File;
    // This is set only when the file's name is exactly "Shift_JIS".
    bool m_bShiftJis;
    // What each code met so far became: a table of many rows asks the file's table once a code.
    std::unordered_map<std::string, std::string> m_Known;
};

} // namespace

std::string CodesAsKeptText(std::string_view codes, const TEncoding& file, bool shiftJis)
{
    // Each call uses a fresh cache, so nothing is shared between calls.
    std::unordered_map<std::string, std::string> known;
    return CodesAsText(codes, file, shiftJis, known);
}

std::unique_ptr<TEncoding> CodeKeepingWriting(const TEncoding& file)
{
    return std::make_unique<TCodeKeepingWriting>(file);
}

std::unique_ptr<TDataSet> ServerCodeRows(std::unique_ptr<TDataSet> hexRows, std::vector<TFieldDef> defs,
                                         std::vector<bool> hexColumns, const TEncoding& file)
{
    return std::make_unique<TServerCodeRows>(std::move(hexRows), std::move(defs), std::move(hexColumns), file);
}

std::unique_ptr<TDataSet> OpenHexCodeRows(TKdExConnection& connection, const std::string& sFullTableName,
                                          const std::string& sOrderBy, const TEncoding& file,
                                          const std::vector<std::string>& coded, bool bNamesIgnoreCase,
                                          const std::function<std::string(const std::string&)>& quote,
                                          const std::function<std::string(const std::string&)>& hexOf)
{
    // The columns "select *" reads, in its order, named as the dialect's export names them.
    std::vector<TFieldDef> defs;
    std::vector<bool> hex;
    std::string list;
    {
        // "where 0=1" returns no rows, only the column list. The block closes this result set
        // before the real query opens.
        const auto columns =
            connection.CreateResultSet("select * from " + sFullTableName + " where 0=1", nullptr, false, false, false);
        for (int i = 0; i < columns->FieldCount(); ++i) {
            const TFieldDef& def = columns->Fields(i).Def();
            bool codes = false;
            // A column holds codes if any name in coded matches it, compared without regard to
            // case when bNamesIgnoreCase is set.
            for (const std::string& name : coded)
                codes = codes || (bNamesIgnoreCase ? SameText(name, def.FieldName) : name == def.FieldName);
            defs.push_back(def);
            hex.push_back(codes);
            if (i > 0) list += ',';
            const std::string quoted = quote(def.FieldName);
            // A coded column becomes hexOf of its quoted name, renamed back with "as", so the
            // result keeps the same column names and order as defs.
            list += codes ? hexOf(quoted) + " as " + quoted : quoted;
        }
    }
    // sOrderBy is appended directly, so it must be empty or start with its own space, as in "
    // order by id".
    auto rows = connection.CreateResultSet("select " + list + " from " + sFullTableName + sOrderBy, nullptr, false,
                                           false, false);
    return ServerCodeRows(std::move(rows), std::move(defs), std::move(hex), file);
}

} // namespace kdn2
