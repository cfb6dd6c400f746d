// The codes a script holds that its encoding reads as it reads others, kept as they are while it is read, and its
// literals' codes kept where the database takes them as the script's own bytes.
#include "app/uScriptLiteralCodes.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "connection/uDBVendorOp.h"

namespace kdn2 {

namespace {

// Reads as reading does, but for the codes it reads as it reads others and writes back as those, which it reads as
// characters that keep them. Which codes those are is found at the first byte beyond ASCII: a script of ASCII alone
// does not pay for it.
class TTwinKeepingEncoding : public TEncoding {
public:
    TTwinKeepingEncoding(const TEncoding& reading, bool shiftJis, bool keepUnread)
        : m_Reading(reading), m_bShiftJis(shiftJis), m_bKeepUnread(keepUnread)
    {
    }
    std::string GetPreamble() const override { return m_Reading.GetPreamble(); }
    std::string GetReadPreamble() const override { return m_Reading.GetReadPreamble(); }
    std::string Decode(std::string_view bytes, size_t& nBadOffset) const override
    {
        // A file of many rows reads through here: the bytes are walked without a call per code, and bytes without
        // a kept code are read as reading reads them, with no copy.
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        const size_t size = bytes.size();
        size_t at = 0;
        while (at < size && p[at] < 0x80) ++at;
        if (at == size) return m_Reading.Decode(bytes, nBadOffset);
        std::call_once(m_Found, [this] { FindKept(); });
        const unsigned char* pairs = m_KeptPairs.data();
        const unsigned char* triples = m_KeptTriples.data();
        nBadOffset = std::string::npos;
        std::string out;
        size_t from = 0;
        const auto flush = [&](size_t to) {
            size_t bad = std::string::npos;
            out += m_Reading.Decode(bytes.substr(from, to - from), bad);
            if (bad != std::string::npos && nBadOffset == std::string::npos) nBadOffset = from + bad;
        };
        while (at < size) {
            const unsigned b = p[at];
            if (b < 0x80) {
                ++at;
                continue;
            }
            const size_t n = std::min<size_t>(m_bShiftJis ? ((b >= 0x81 && b <= 0x9F) || b >= 0xE0 ? 2 : 1)
                                              : b == 0x8F ? 3
                                                          : 2,
                                              size - at);
            if (n > 1 && (n == 3 ? triples : pairs)[(unsigned{p[at + n - 2]} << 8) | p[at + n - 1]] != 0) {
                flush(at);
                AppendKeptCode(out, bytes.substr(at, n));
                from = at + n;
            }
            at += n;
        }
        if (from == 0) return m_Reading.Decode(bytes, nBadOffset);
        flush(size);
        return out;
    }
    std::string Encode(std::string_view text, size_t& nBadOffset) const override
    {
        return m_Reading.Encode(RestoreTwinCodes(text, m_Reading), nBadOffset);
    }
    bool IsStateful() const override { return m_Reading.IsStateful(); }
    bool IsSelfSynchronizing() const override { return m_Reading.IsSelfSynchronizing(); }
    std::string Name() const override { return m_Reading.Name(); }
    std::string MessageName() const override { return m_Reading.MessageName(); }

private:
    void FindKept() const
    {
        m_KeptPairs.assign(0x10000, 0);
        m_KeptTriples.assign(0x10000, 0);
        const auto keepIfTwin = [&](std::string code, std::vector<unsigned char>& kept) {
            size_t bad = std::string::npos;
            const std::string text = m_Reading.Decode(code, bad);
            if (bad != std::string::npos ? !m_bKeepUnread : text.empty() || m_Reading.Encode(text, bad) == code) return;
            kept[(static_cast<unsigned char>(code[code.size() - 2]) << 8) | static_cast<unsigned char>(code.back())] =
                1;
        };
        for (int lead = m_bShiftJis ? 0x81 : 0xA1; lead <= (m_bShiftJis ? 0xFC : 0xFE);
             lead = lead == 0x9F && m_bShiftJis ? 0xE0 : lead + 1)
            for (int trail = m_bShiftJis ? 0x40 : 0xA1; trail <= (m_bShiftJis ? 0xFC : 0xFE);
                 trail = trail == 0x7E && m_bShiftJis ? 0x80 : trail + 1) {
                const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
                keepIfTwin(pair, m_KeptPairs);
                if (!m_bShiftJis) keepIfTwin("\x8F" + pair, m_KeptTriples);
            }
    }

    const TEncoding& m_Reading;
    bool m_bShiftJis;
    bool m_bKeepUnread;
    mutable std::once_flag m_Found;
    // By the last two bytes of a code: the two-byte codes kept, and EUC's codes of 0x8F and two more.
    mutable std::vector<unsigned char> m_KeptPairs;
    mutable std::vector<unsigned char> m_KeptTriples;
};

} // namespace

std::unique_ptr<TEncoding> TwinKeepingEncoding(const TEncoding& reading, bool keepUnread)
{
    if (reading.Name() != "Shift_JIS" && reading.Name() != "EUC-JP") return nullptr;
    return std::make_unique<TTwinKeepingEncoding>(reading, reading.Name() == "Shift_JIS", keepUnread);
}

std::string RestoreTwinCodes(std::string_view text, const TEncoding& reading)
{
    std::string out;
    size_t from = 0;
    for (size_t at = text.find_first_of("\xF3\xF4"); at != std::string_view::npos;
         at = text.find_first_of("\xF3\xF4", at + 1)) {
        const std::string code = KeptCodeAt(text, at);
        if (code.empty()) continue;
        out.append(text.substr(from, at - from));
        out += reading.GetString(code);
        from = at + 4;
        at += 3;
    }
    if (from == 0) return std::string(text);
    out.append(text.substr(from));
    return out;
}

std::string RestoreTwinCodesOutsideLiterals(std::string_view sql, const TEncoding& reading, const TSqlReading& rules,
                                            const TDBVendorOp* dialect)
{
    if (!dialect || !dialect->ScriptLiteralsTakeFileBytes()) return RestoreTwinCodes(sql, reading);
    std::string out;
    out.reserve(sql.size());
    size_t code = 0;
    for (size_t i = 0; i < sql.size();) {
        const TSqlSpan span = SqlSpanAt(sql, static_cast<TTextPos>(i) + 1, rules);
        if (span.Kind == skCode) {
            ++i;
            continue;
        }
        const auto after = static_cast<size_t>(span.After) - 1;
        if (span.Kind == skQuoted && sql[i] == '\'') {
            out += RestoreTwinCodes(sql.substr(code, i - code), reading);
            out.append(sql, i, after - i);
            code = after;
        }
        i = after;
    }
    out += RestoreTwinCodes(sql.substr(code), reading);
    return out;
}

} // namespace kdn2
