// Reading the records of a CSV/TSV file: the fields of one record, and the records an importer holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/uSysUtils.h"
#include "script/uStreamReader.h"

namespace kdn2 {

// A record that cannot be read: a quoted field still open at the end of the file, or a record beyond the length
// limit. The importer names the record's row with it.
class ECsvRecordError : public Exception {
public:
    using Exception::Exception;
};

// One field of a record read back: its text and whether it was the NULL text.
struct TCsvValue {
    std::string Text;
    bool IsNull = false;
    // Written between quotes: never the NULL text of an import, whatever it reads.
    bool Quoted = false;
    bool operator==(const TCsvValue&) const = default;
};

// The fields of one record in order.
using TCsvRecord = std::vector<TCsvValue>;

// Records kept in a few flat buffers instead of a string per field: what an importer holds of the rows a server
// has not confirmed yet costs little more than their text.
class TCsvRecordList {
public:
    void Add(const TCsvRecord& record);
    size_t Size() const { return m_Firsts.size(); }
    // Bytes of field text held.
    size_t TextBytes() const { return m_sText.size(); }
    // Record i, rebuilt into record.
    void Get(size_t i, TCsvRecord& record) const;
    void Clear();
    // Drops the first n records.
    void EraseFront(size_t n);

private:
    std::string m_sText;
    // Per field: where its text ends in m_sText, the top bit set for the NULL text.
    std::vector<uint64_t> m_Ends;
    // Per record: its first field in m_Ends.
    std::vector<size_t> m_Firsts;
};

// Reads one record from the stream into its fields. A quote opens a quoted stretch only at the start of a field;
// inside one only the quote means something (line breaks are kept as read).
class TCsvRecordReader {
public:
    TCsvRecordReader(TStreamReader& reader, TCsvRecord& fields, char q, char sep, const std::string& nullString,
                     size_t maxRecordBytes);

    // Reads the record into the fields given; raises ECsvRecordError for a quoted field still open at the end of the
    // file and for a record longer than maxRecordBytes.
    void Read();

private:
    // Bytes of the record so far; raises past the limit.
    void Count(size_t n);

    // A run of ordinary bytes is taken at once: records as long as the file cost no more per byte than short ones.
    // False when the next byte means something (or the buffer is empty).
    bool TakeRun();

    // One byte that may mean something; false when it ends the record.
    bool TakeByte(int c);

    // A line break ends the record outside quotes; inside them it is part of the field, CR LF kept as one.
    bool TakeLineBreak(int c);

    // A quote inside a quoted stretch: a doubled one stays inside (kept doubled until the field is finished, the
    // caller adding its second); a single one closes the stretch and is kept for FinishField to see.
    void TakeQuoteInQuotes();

    // The field read so far goes to the record: the NULL text as NULL, a quoted field without its quotes.
    void FinishField();

    // The field as written equals the NULL text (its opening quote included when it had one).
    bool IsNullText() const;

    // Drops the closing quote and the second of every doubled quote. In place, so that a field as large as the file
    // is never held twice; the runs between quotes stay where they are until a dropped doubling moves them.
    void UndoQuoteDoubling();

    TStreamReader& m_Reader;
    TCsvRecord& m_Fields;
    const char m_Q;
    const char m_Sep;
    const std::string& m_sNullString;
    const size_t m_nMaxRecordBytes;
    // Bytes that mean something outside quotes.
    bool m_Special[256] = {};
    std::string m_sRaw;
    size_t m_nRecordBytes = 0;
    bool m_bInQuotes = false;
    // The field began with a quote, which m_sRaw leaves out: the field's text then needs no shifting to lose it.
    bool m_bLead = false;
};

} // namespace kdn2
