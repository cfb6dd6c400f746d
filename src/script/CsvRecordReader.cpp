// Reading the records of a CSV/TSV file.
#include "script/CsvRecordReader.h"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>

#include <fmt/format.h>

namespace kdn2 {

namespace {
constexpr uint64_t kNullMark = uint64_t{1} << 63;
constexpr uint64_t kQuotedMark = uint64_t{1} << 62;
constexpr uint64_t kMarks = kNullMark | kQuotedMark;
// Fields longer than this take room for the rest of the file when they grow.
constexpr size_t kLongField = size_t{16} << 20;

// Asks for large pages under the room a long field is about to fill: each small page costs a fault when first
// written, which for hundreds of megabytes takes longer than copying the bytes.
void AdviseLargePages(char* from, size_t bytes)
{
    constexpr uintptr_t kLarge = uintptr_t{2} << 20;
    const auto begin = (reinterpret_cast<uintptr_t>(from) + kLarge - 1) & ~(kLarge - 1);
    const auto end = (reinterpret_cast<uintptr_t>(from) + bytes) & ~(kLarge - 1);
    // Only advice: where the system has no large pages the field is filled in small ones.
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}
} // namespace

TCsvRecordReader::TCsvRecordReader(TStreamReader& reader, TCsvRecord& fields, char q, char sep,
                                   const std::string& nullString, size_t maxRecordBytes)
    : m_Reader(reader), m_Fields(fields), m_Q(q), m_Sep(sep), m_sNullString(nullString),
      m_nMaxRecordBytes(maxRecordBytes)
{
    for (const unsigned char ch : {static_cast<unsigned char>(q), static_cast<unsigned char>(sep),
                                   static_cast<unsigned char>('\r'), static_cast<unsigned char>('\n')})
        m_Special[ch] = true;
}

void TCsvRecordReader::Read()
{
    m_Fields.clear();
    for (;;) {
        if (TakeRun()) continue;
        const int c = m_Reader.Read();
        if (c < 0) {
            // A quote left open would otherwise take every later row into one field, and the run would end as
            // if nothing were lost.
            if (m_bInQuotes) throw ECsvRecordError("A quoted field is not closed before the end of the file.");
            break;
        }
        Count(1);
        if (!TakeByte(c)) break;
    }
    FinishField();
}

void TCsvRecordReader::Count(size_t n)
{
    m_nRecordBytes += n;
    if (m_nRecordBytes > m_nMaxRecordBytes)
        throw ECsvRecordError(fmt::format("The record is longer than {} bytes.", m_nMaxRecordBytes));
}

bool TCsvRecordReader::TakeRun()
{
    const std::string_view chunk = m_Reader.Buffered();
    size_t n = 0;
    if (chunk.empty()) return false;
    if (m_bInQuotes) {
        const void* at = std::memchr(chunk.data(), m_Q, chunk.size());
        n = at ? static_cast<size_t>(static_cast<const char*>(at) - chunk.data()) : chunk.size();
    } else {
        while (n < chunk.size() && !m_Special[static_cast<unsigned char>(chunk[n])]) ++n;
    }
    if (n == 0) return false;
    Count(n);
    if (m_sRaw.size() + n > m_sRaw.capacity() && m_sRaw.size() >= kLongField) {
        // A field this long may be as long as the file: room for the rest of it at once, so the bytes are
        // copied and the memory touched once instead of at every doubling.
        const uint64_t left = m_Reader.BytesLeftHint();
        const size_t most = m_nMaxRecordBytes - (m_nRecordBytes - n) + 1;
        m_sRaw.reserve(m_sRaw.size() + static_cast<size_t>(std::min<uint64_t>(left, most)));
        AdviseLargePages(m_sRaw.data() + m_sRaw.size(), m_sRaw.capacity() - m_sRaw.size());
    }
    m_sRaw.append(chunk.data(), n);
    m_Reader.Skip(n);
    return true;
}

bool TCsvRecordReader::TakeByte(int c)
{
    if (c == '\r' || c == '\n') return TakeLineBreak(c);
    if (m_bInQuotes) {
        if (c == m_Q) TakeQuoteInQuotes();
    } else if (c == m_Q && m_sRaw.empty() && !m_bLead) {
        m_bInQuotes = true;
        m_bLead = true;
        return true;
    } else if (c == m_Sep) {
        FinishField();
        return true;
    }
    // A quote inside an unquoted field is a character of it, as common CSV readers take it.
    m_sRaw += static_cast<char>(c);
    return true;
}

bool TCsvRecordReader::TakeLineBreak(int c)
{
    if (c == '\r') {
        const bool crlf = m_Reader.Peek() == '\n';
        if (crlf) m_Reader.Read();
        if (!m_bInQuotes) return false;
        m_sRaw += crlf ? "\r\n" : "\r";
        return true;
    }
    if (!m_bInQuotes) return false;
    m_sRaw += '\n';
    return true;
}

void TCsvRecordReader::TakeQuoteInQuotes()
{
    if (m_Reader.Peek() == m_Q) {
        m_Reader.Read();
        ++m_nRecordBytes;
        m_sRaw += m_Q;
        return;
    }
    // Text after the closing quote means the quotes did not pair as the writer set them (a stray quote
    // earlier closed the field too soon, so rows would merge): the record is broken.
    const int next = m_Reader.Peek();
    if (next >= 0 && next != m_Sep && next != '\r' && next != '\n')
        throw ECsvRecordError("A quoted field is followed by text other than a separator or a line end after its "
                              "closing quote.");
    m_bInQuotes = false;
}

void TCsvRecordReader::FinishField()
{
    TCsvValue value;
    if (IsNullText()) {
        value.IsNull = true;
    } else if (m_bLead && !m_sRaw.empty() && m_sRaw.back() == m_Q) {
        value.Quoted = true;
        UndoQuoteDoubling();
        value.Text = std::move(m_sRaw);
    } else {
        // Text after the closing quote: the field stays as read, its quotes with it.
        if (m_bLead) m_sRaw.insert(0, 1, m_Q);
        value.Text = std::move(m_sRaw);
    }
    m_bLead = false;
    m_Fields.push_back(std::move(value));
    m_sRaw.clear();
}

bool TCsvRecordReader::IsNullText() const
{
    if (!m_bLead) return m_sRaw == m_sNullString;
    return m_sNullString.size() == m_sRaw.size() + 1 && m_sNullString[0] == m_Q &&
           m_sNullString.compare(1, std::string::npos, m_sRaw) == 0;
}

void TCsvRecordReader::UndoQuoteDoubling()
{
    const size_t last = m_sRaw.size() - 1;
    size_t w = 0;
    size_t r = 0;
    while (r < last) {
        const void* at = std::memchr(m_sRaw.data() + r, m_Q, last - r);
        const size_t run = (at ? static_cast<size_t>(static_cast<const char*>(at) - m_sRaw.data()) : last) - r;
        if (w != r) std::memmove(m_sRaw.data() + w, m_sRaw.data() + r, run);
        w += run;
        r += run;
        if (r >= last) break;
        // A quote: kept once, its doubling dropped.
        m_sRaw[w++] = m_Q;
        r += (r + 1 < last && m_sRaw[r + 1] == m_Q) ? 2 : 1;
    }
    m_sRaw.resize(w);
}

void TCsvRecordList::Add(const TCsvRecord& record)
{
    m_Firsts.push_back(m_Ends.size());
    for (const TCsvValue& field : record) {
        m_sText += field.Text;
        m_Ends.push_back(m_sText.size() | (field.IsNull ? kNullMark : 0) | (field.Quoted ? kQuotedMark : 0));
    }
}

void TCsvRecordList::Get(size_t i, TCsvRecord& record) const
{
    const size_t first = m_Firsts[i];
    const size_t last = i + 1 < m_Firsts.size() ? m_Firsts[i + 1] : m_Ends.size();
    record.resize(last - first);
    size_t from = first == 0 ? 0 : static_cast<size_t>(m_Ends[first - 1] & ~kMarks);
    for (size_t k = first; k < last; ++k) {
        const auto end = static_cast<size_t>(m_Ends[k] & ~kMarks);
        TCsvValue& field = record[k - first];
        field.Text.assign(m_sText, from, end - from);
        field.IsNull = (m_Ends[k] & kNullMark) != 0;
        field.Quoted = (m_Ends[k] & kQuotedMark) != 0;
        from = end;
    }
}

void TCsvRecordList::Clear()
{
    m_sText.clear();
    m_Ends.clear();
    m_Firsts.clear();
}

void TCsvRecordList::EraseFront(size_t n)
{
    TCsvRecordList rest;
    TCsvRecord record;
    for (size_t i = n; i < Size(); ++i) {
        Get(i, record);
        rest.Add(record);
    }
    *this = std::move(rest);
}

} // namespace kdn2
