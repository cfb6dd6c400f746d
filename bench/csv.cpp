// Writes N generated rows of 10 mixed columns through the CSV writer, reads them back with the CSV reader, and
// prints rows per second of each direction.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/uGccRestrict.h"
#include "script/CsvIo.h"

namespace {

using namespace kdn2;

// Builds a field definition from its parts; precision and size default to 0, and only the price
// column passes them (12 and 2).
TFieldDef Col(const char* name, TFieldType type, int precision = 0, int size = 0)
{
    TFieldDef d;
    d.FieldName = name;
    d.DataType = type;
    d.Precision = precision;
    d.Size = size;
    return d;
}

// Rows made on the fly, so memory stays flat as a database cursor's would.
class TGeneratedDataSet : public TDataSet {
public:
    // The ten fields are added in the order that Load addresses them by position, so adding,
    // removing or reordering one here must be matched there. Load runs at once so row 0 is in
    // place before the first Eof or Next call.
    explicit TGeneratedDataSet(int64_t rows) : m_nRows(rows)
    {
        AddField(Col("id", ftLargeint));
        AddField(Col("code", ftString));
        AddField(Col("note", ftWideString));
        AddField(Col("price", ftFMTBcd, 12, 2));
        AddField(Col("ratio", ftFloat));
        AddField(Col("created", ftDateTime));
        AddField(Col("flag", ftBoolean));
        AddField(Col("qty", ftInteger));
        AddField(Col("maybe", ftString));
        AddField(Col("data", ftBlob));
        Load();
    }
    // With zero rows this is true from the start, so the writer sees an empty data set.
    bool Eof() const override { return m_nPos >= m_nRows; }
    // Advances and refills the same ten fields in place; no row is stored, so memory does not
    // depend on the row count.
    void Next() override
    {
        ++m_nPos;
        Load();
    }

private:
    KDN2_GCC_RESTRICT_OFF
    void Load()
    {
        // Every value is derived from the row index, so a run is repeatable. For i = 7: code
        // "C100007", the note with a comma and quotes (every seventh row) that forces CSV quoting,
        // and price "7.17".
        const int64_t i = m_nPos;
        m_Fields[0]->SetValue(i);
        m_Fields[1]->SetValue("C" + std::to_string(100000 + i % 900000));
        m_Fields[2]->SetValue(i % 7 == 0 ? std::string("品名, \"特注\"") : std::string("plain note"));
        // The fraction is 10 + i % 90, which always gives two digits from 10 to 99.
        m_Fields[3]->SetValue(TDecimalText{std::to_string(i % 100000) + "." + std::to_string(10 + i % 90)});
        m_Fields[4]->SetValue(static_cast<double>(i) / 7.0);
        TDateTimeValue dt;
        dt.Year = 2000 + static_cast<int>(i % 25);
        dt.Month = 1 + static_cast<int>(i % 12);
        // Day stays within 1..28, so every generated month and day form a valid date.
        dt.Day = 1 + static_cast<int>(i % 28);
        dt.Hour = static_cast<int>(i % 24);
        dt.Minute = static_cast<int>(i % 60);
        dt.Second = static_cast<int>(i % 60);
        m_Fields[5]->SetValue(dt);
        m_Fields[6]->SetValue(i % 2 == 0);
        m_Fields[7]->SetValue(i % 1000);
        // Every third row holds NULL here, to exercise the writer's null output.
        m_Fields[8]->SetValue(i % 3 == 0 ? TVariant{TNull{}} : TVariant{std::string("x")});
        m_Fields[9]->SetValue(TBytes{static_cast<uint8_t>(i), 0xAB, 0xCD});
    }
    KDN2_GCC_RESTRICT_ON
    int64_t m_nRows;
    int64_t m_nPos = 0;
};

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: csv <rows> <file>\n");
        return 2;
    }
    const int64_t rows = std::atoll(argv[1]);
    const std::string path = argv[2];
    try {
        TGeneratedDataSet ds(rows);
        TCsvIo csv;
        csv.SetDataSource(&ds);
        csv.SetFileName(path);
        const TEncoding* utf8 = GetEncodingByName("UTF-8");
        auto t0 = std::chrono::steady_clock::now();
        const int64_t written = csv.OutputFile(utf8, "\r\n");
        const double tw = Seconds(t0);

        t0 = std::chrono::steady_clock::now();
        TStreamReader reader(path, utf8, true);
        TCsvRecord record;
        // Starts at -1 because the first record read back is the title line, so after the loop
        // this counts data rows only.
        int64_t read = -1; // the title line
        size_t fields = 0;
        while (!reader.EndOfStream()) {
            csv.ReadRecord(reader, record);
            fields += record.size();
            ++read;
        }
        const double tr = Seconds(t0);
        // Each record, the title included, must come back with 10 fields. For 5 rows written, 6
        // records are read, read ends at 5, and fields must be 60.
        if (read != written || fields != static_cast<size_t>(read + 1) * 10) {
            std::fprintf(stderr, "read %lld records, %zu fields; wrote %lld\n", static_cast<long long>(read), fields,
                         static_cast<long long>(written));
            return 1;
        }
        // Prints rows per second for writing and then reading, followed by each direction's
        // seconds.
        std::printf("%.0f %.0f %.3f %.3f\n", static_cast<double>(written) / tw, static_cast<double>(read) / tr, tw, tr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
