// Firebird's Japanese sets (SJIS_0208, EUCJ_0208) as the server reads them: the sets a script or a file in their
// codes is read by, and the codes a column of them gets through the attachment's set.
#include "dialects/uDBVendorOp_IB_FBJapanese.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/uConvert.h"
#include "base/uSysUtils.h"
#include "base/uTextUtils.h"
#include "connection/uKdExConnection.h"
#include "connection/uServerCodeRows.h"
#include "dbaccess/firebird/uFirebirdBackend.h"
#include "dialects/uDBVendorOp_IB_FB.h"

namespace kdn2 {

namespace {

// A column's set as text reaches it through a Japanese attachment set: the attachment's table writes the text and
// the server reads those bytes before the column's set writes them (EUCJ_0208 sends "＼" as 0xA1C0, read as "\").
class TThroughAttachment : public TEncoding {
public:
    TThroughAttachment(std::shared_ptr<const TEncoding> column, std::shared_ptr<const TEncoding> attachment)
        : m_Column(std::move(column)), m_Attachment(std::move(attachment))
    {
    }
    std::string GetPreamble() const override { return {}; }
    std::string Name() const override { return m_Column->Name(); }
    std::string Decode(std::string_view bytes, size_t& nBadOffset) const override
    {
        return m_Column->Decode(bytes, nBadOffset);
    }
    std::string Encode(std::string_view text, size_t& nBadOffset) const override
    {
        const std::string read = Arrives(text, nBadOffset);
        if (nBadOffset == std::string_view::npos && read == text) return m_Column->Encode(text, nBadOffset);
        // The offset of the character the column refuses, in text as given.
        std::string bytes;
        nBadOffset = std::string_view::npos;
        for (size_t i = 0; i < text.size();) {
            const auto lead = static_cast<unsigned char>(text[i]);
            const size_t n = std::min(text.size() - i, lead >= 0xF0   ? size_t{4}
                                                       : lead >= 0xE0 ? 3
                                                       : lead >= 0xC0 ? 2
                                                                      : 1);
            // A character the attachment cannot write is the column's to refuse as it stands, as without it.
            size_t bad;
            const std::string arrives = Arrives(text.substr(i, n), bad);
            bytes +=
                m_Column->Encode(bad == std::string_view::npos ? std::string_view(arrives) : text.substr(i, n), bad);
            if (bad != std::string_view::npos && nBadOffset == std::string_view::npos) nBadOffset = i;
            i += n;
        }
        return bytes;
    }

private:
    std::string Arrives(std::string_view text, size_t& nBadOffset) const
    {
        size_t unread;
        return m_Attachment->Decode(m_Attachment->Encode(text, nBadOffset), unread);
    }
    std::shared_ptr<const TEncoding> m_Column;
    std::shared_ptr<const TEncoding> m_Attachment;
};

} // namespace

std::shared_ptr<const TEncoding> FbThroughAttachment(std::shared_ptr<const TEncoding> column,
                                                     std::shared_ptr<const TEncoding> attachment)
{
    return std::make_shared<TThroughAttachment>(std::move(column), std::move(attachment));
}

std::unique_ptr<TEncoding> FbJapaneseTable(const std::string& set)
{
    return MakeFirebirdEncoding(set, FirebirdCharsetIconvName(set));
}

std::optional<TScriptServerSet> FbJapaneseSet(std::string_view setName)
{
    // Asked once a set: a script asks before each statement.
    static const std::string sjisAscii = AsciiReadOtherwise(*FbJapaneseTable("SJIS_0208"));
    static const std::string eucAscii = AsciiReadOtherwise(*FbJapaneseTable("EUCJ_0208"));
    for (const auto& [name, shiftJis] : {std::pair{"SJIS_0208", true}, std::pair{"EUCJ_0208", false}})
        if (SameText(setName, name)) {
            TScriptServerSet set{name, "character set (Charset)", shiftJis, false, true};
            set.AsciiReadOtherwise = shiftJis ? sjisAscii : eucAscii;
            return set;
        }
    return std::nullopt;
}

std::string FbAsciiWrittenOtherwise(const std::string& set)
{
    const std::unique_ptr<TEncoding> table = FbJapaneseTable(set);
    std::string otherwise;
    for (int b = 1; b < 0x80; ++b) {
        const std::string ascii(1, static_cast<char>(b));
        size_t bad;
        if (table->Encode(ascii, bad) != ascii || bad != std::string::npos) otherwise += ascii;
    }
    return otherwise;
}

std::string FbCodesRefused(const EDbError& e, std::string_view codes, const TEncoding& reading)
{
    // The server names neither the character nor the column; its words are the client library's own. A literal that
    // goes as the script's bytes in the set (under Charset=NONE) and holds a code the set has not is "malformed".
    if (const std::string_view said = e.what();
        said.find("Cannot transliterate character between character sets") == std::string::npos &&
        said.find("Malformed string") == std::string::npos)
        return {};
    const bool shiftJis = reading.Name() == "Shift_JIS";
    if (!shiftJis && reading.Name() != "EUC-JP") return {};
    const std::string setName = shiftJis ? "SJIS_0208" : "EUCJ_0208";
    const std::unique_ptr<TEncoding> table = FbJapaneseTable(setName);
    std::vector<std::string> named;
    for (size_t at = 0; at < codes.size();) {
        const std::string_view code = codes.substr(at, CodeLength(codes.substr(at), shiftJis));
        at += code.size();
        if (code.size() < 2 || named.size() >= 5) continue;
        size_t unread, bad;
        const std::string ours = reading.Decode(code, unread);
        const std::string theirs = table->Decode(code, bad);
        std::string what;
        if (bad != std::string::npos || theirs.empty())
            what = fmt::format("0x{} ({}, which {} has no character for)", BytesToHex(code), reading.MessageName(),
                               setName);
        else if (theirs != ours)
            what = fmt::format("0x{} ({}, read as \"{}\", which is \"{}\" in {})", BytesToHex(code),
                               reading.MessageName(), ours, theirs, setName);
        if (!what.empty() && std::find(named.begin(), named.end(), what) == named.end()) named.push_back(what);
    }
    if (named.empty()) return {};
    return fmt::format("The statement holds {}: no text of the attachment's character set brings {} to a column of "
                       "{}.",
                       fmt::join(named, ", "), named.size() == 1 ? "that code" : "those codes", setName);
}

std::vector<std::string> FbServerReadsCodes(const std::string& attachment, const TScriptServerSet& set,
                                            const std::vector<std::string>& codes)
{
    // The back end writes the text by the same table to the server, which reads it back so.
    const std::unique_ptr<TEncoding> table = FbJapaneseTable(set.Name);
    // Under an attachment in the set itself, or in NONE, where a column's text goes in the column's set, the back end
    // writes it by that table: a code whose character the table writes at other bytes (EUCJ_0208's 0xA1C0, "\" as
    // 0x5C too) is the character the table writes at that code, or it would arrive as the other one.
    const bool byTable = SameText(attachment, set.Name) || SameText(attachment, "NONE");
    const std::unique_ptr<TEncoding> iconv = MakeIconvEncoding(set.Name, FirebirdCharsetIconvName(set.Name));
    std::vector<std::string> read;
    for (const std::string& code : codes) {
        size_t bad, unwritten;
        std::string text = table->Decode(code, bad);
        if (bad != std::string::npos) {
            read.emplace_back();
            continue;
        }
        if (const std::string written = table->Encode(text, unwritten); written != code) {
            size_t unread;
            std::string own = iconv->Decode(code, unread);
            if (byTable && unread == std::string::npos && table->Encode(own, unwritten) == code &&
                unwritten == std::string::npos)
                text = std::move(own);
            // Text of another set reaches the column as the server reads it: the code would be stored as the other
            // bytes, and no text of that set names it.
            else
                throw Exception(
                    fmt::format("The code 0x{} of {} is read by Firebird as \"{}\", which it stores as 0x{}: "
                                "it cannot reach a column of that set as itself under the attachment's "
                                "character set {}. Attach with Charset={} (or NONE).",
                                BytesToHex(code), set.Name, text, BytesToHex(written), attachment, set.Name));
        }
        read.push_back(std::move(text));
    }
    return read;
}

std::unique_ptr<TDataSet> TDBVendorOp_IB_FB::OpenExportCodeRows(TKdExConnection& connection,
                                                                const std::string& sFullTableName,
                                                                const std::string& sOrderBy, const TEncoding& file)
{
    const std::vector<std::string> coded = ColumnsOfFileShape(connection, sFullTableName, file);
    if (coded.empty()) return nullptr;
    const bool shiftJis = file.Name() == "Shift_JIS";
    // A text blob comes in the attachment's set, cast to a binary blob too, but under NONE or its own set; cast to
    // OCTETS on the server, within the bytes a VARCHAR holds, it keeps its codes under any.
    const std::string setName = shiftJis ? "SJIS_0208" : "EUCJ_0208";
    const std::string attachment = FbAttachmentSet(connection);
    const bool blobsAsHeld = SameText(attachment, "NONE") || SameText(attachment, setName);
    constexpr int kLongestVarchar = 32765;
    // The columns "select *" reads, in its order, named as the catalogue stores them (exactly: "a" and A are two).
    const std::string quoteStart = connection.GetQuoteCharStart();
    const std::string quoteEnd = connection.GetQuoteCharEnd();
    std::vector<TFieldDef> defs;
    std::vector<bool> codes;
    std::string list;
    {
        const auto columns =
            connection.CreateResultSet("select * from " + sFullTableName + " where 1=0", nullptr, false, false, false);
        for (int i = 0; i < columns->FieldCount(); ++i) {
            const TFieldDef& def = columns->Fields(i).Def();
            const bool asCodes = std::find(coded.begin(), coded.end(), def.FieldName) != coded.end();
            defs.push_back(def);
            codes.push_back(asCodes);
            if (i > 0) list += ',';
            const std::string quoted =
                quoteStart +
                (quoteEnd.empty() ? def.FieldName : ReplaceTextAll(def.FieldName, quoteEnd, quoteEnd + quoteEnd)) +
                quoteEnd;
            // Firebird 3 has no hexadecimal function: the codes come as OCTETS, as many bytes as the column's
            // characters at the set's widest (a CHAR with its padding as stored).
            if (asCodes && def.DataType == ftWideMemo && !blobsAsHeld) {
                const std::string longest =
                    connection.Query1(fmt::format("select max(octet_length({})) from {}", quoted, sFullTableName));
                if (!longest.empty() && std::stoll(longest) > kLongestVarchar)
                    throw Exception(
                        fmt::format("Column \"{0}\" holds a text blob of {1} longer than {2} bytes, whose codes "
                                    "the server hands over as they are only under Charset=NONE or "
                                    "Charset={1}: attach so to write them to a {3} file.",
                                    def.FieldName, setName, kLongestVarchar, file.MessageName()));
                list +=
                    fmt::format("cast(cast({0} as blob sub_type binary) as varchar({1}) character set octets) as {0}",
                                quoted, kLongestVarchar);
            } else if (asCodes && def.DataType == ftWideMemo)
                list += fmt::format("cast({0} as blob sub_type binary) as {0}", quoted);
            else if (asCodes)
                list += fmt::format("cast({0} as varchar({1}) character set octets) as {0}", quoted,
                                    std::max(1, def.Size) * (shiftJis ? 2 : 3));
            else
                list += quoted;
        }
    }
    auto rows = connection.CreateResultSet("select " + list + " from " + sFullTableName + sOrderBy, nullptr, false,
                                           false, false);
    return ServerCodeRows(std::move(rows), std::move(defs), std::move(codes), file);
}

bool TDBVendorOp_IB_FB::NoSetTextIsFileBytes(TKdExConnection& connection)
{
    return SameText(FbAttachmentSet(connection), "NONE");
}

} // namespace kdn2
