// The writer's own share of a /DEFINITION run: builds and writes the pages of n tables whose catalogue is held in
// memory (every section filled: keys, a foreign key each way, an index, a constraint, a trigger, properties), so
// no database round trip counts.
//   definition <folder> <n>    prints "<seconds> <pages> <bytes>"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "docs/uTableSpecificationHtml.h"
#include "support/ScriptedProvider.h"

using namespace kdn2;

namespace {

// Zero-pads to five digits, so 7 gives "t00007".
std::string TableName(int i) { return fmt::format("t{:05d}", i); }

// A catalogue of n tables t00000..: each refers to the one before it.
class MemoryDialect : public TDBVendorOp {
public:
    // Each override ignores the connection and most of its arguments and builds a fresh list on
    // every call; per-table lists have the same content for every table apart from the names.
    explicit MemoryDialect(int n) : m_n(n) {}

    std::unique_ptr<TTableList> CreateTableList(TKdExConnection&, const std::string&, bool, bool) override
    {
        // The key is "bench." followed by the table name, the same form the comment dictionary
        // uses, so comments can be matched to tables.
        auto list = std::make_unique<TTableList>();
        for (int i = 0; i < m_n; ++i)
            list->AddTableInfo("bench." + TableName(i), "bench", TableName(i), false, false, false, false, true);
        return list;
    }
    std::unique_ptr<TColumnList> CreateTableColumnDetailList(TKdExConnection&, const std::string&) override
    {
        // The same five columns are returned for any table, with the composite key id,part.
        auto list = std::make_unique<TColumnList>();
        list->AddColumnInfo("id", "INTEGER", ftInteger, "", -1, -1, true, "", false, "", "識別子:行の番号");
        list->AddColumnInfo("part", "INTEGER", ftInteger, "", -1, -1, true, "", false, "", "");
        list->AddColumnInfo("parent_id", "INTEGER", ftInteger, "", -1, -1, false, "", false, "", "親");
        list->AddColumnInfo("name", "VARCHAR(40)", ftString, "", -1, -1, false, "'none'", false, "", "名前");
        list->AddColumnInfo("amount", "NUMERIC(12,2)", ftBCD, "", -1, -1, false, "0", false, "", "金額:税込み");
        list->PrimaryKeys = "id,part";
        list->WithComment = true;
        return list;
    }
    std::unique_ptr<TCommentDictionary> CreateTableCommentList(TKdExConnection&, const std::string&) override
    {
        auto d = std::make_unique<TCommentDictionary>();
        for (int i = 0; i < m_n; ++i) d->Put("bench." + TableName(i), fmt::format("表{}:ベンチマークの表", i));
        return d;
    }
    std::unique_ptr<TIndexList> CreateIndexList(TKdExConnection&, const std::string& name) override
    {
        auto list = std::make_unique<TIndexList>();
        list->AddIndexInfo(name + "_pkey", std::string_view("id,part"), true, true, false);
        list->AddIndexInfo(name + "_name", std::string_view("name"), false, false, false);
        return list;
    }
    // Gives n - 1 foreign keys, each linking t(i).parent_id,part to t(i-1).id,part. For n = 3
    // these are fkt00001 (to t00000) and fkt00002 (to t00001), so a middle table has one key in
    // each direction; n of 0 or 1 gives an empty list.
    std::unique_ptr<TFKList> CreateFkList(TKdExConnection&, const std::string&, const std::string&) override
    {
        auto list = std::make_unique<TFKList>();
        for (int i = 1; i < m_n; ++i)
            list->AddFkInfo("bench.fk" + TableName(i), "bench", TableName(i - 1), "id,part", "bench", TableName(i),
                            "parent_id,part", "CASCADE", "NO ACTION");
        return list;
    }
    std::unique_ptr<TConstraintList> CreateConstraintList(TKdExConnection&, const std::string& name) override
    {
        auto list = std::make_unique<TConstraintList>();
        list->AddConstraintInfo(name + "_amount", "CHECK", "", "", "amount >= 0");
        return list;
    }
    std::unique_ptr<TTriggerList> CreateTriggerList(TKdExConnection&, const std::string& name) override
    {
        auto list = std::make_unique<TTriggerList>();
        list->AddTrigger(name + "_audit", "bench", "audit", "", "", "", "amount", false, true, true, ttBeforeRow, true,
                         true, "", false);
        return list;
    }
    TStringList CreateExtendPropertyList(TKdExConnection&, const std::string&, const std::string&) override
    {
        // The same two property lines are returned for every table, whatever kind is asked for.
        return {"OWNER=bench", "TABLESPACE=pg_default"};
    }

private:
    int m_n;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: definition <folder> <n>\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int n = std::atoi(argv[2]);
    try {
        // The provider factory gives every provider the connection creates this same scripted
        // backend; the lambda's copy of the shared pointer keeps it alive.
        auto backend = std::make_shared<test::TScriptedBackend>();
        MemoryDialect dialect(n);
        TKdExConnection connection;
        connection.SetProviderFactory([backend](TKdProviderKind, TKdExConnection& c) {
            return std::make_unique<test::TScriptedProvider>(c, backend);
        });
        connection.SetConnectionString("__ConnectionType=Internal");
        connection.Connect();
        // The connection keeps a pointer to dialect, which is declared before the connection and
        // reset to null once output is done.
        connection.SetVendorOp(&dialect);
        TTableNameList entries;
        // The table list comes from MemoryDialect; entries pairs each key with its shared table
        // info for the writer.
        const auto list = connection.CreateTableList("bench", true, true);
        for (int i = 0; i < list->Count(); ++i) entries.push_back({list->Key(i), list->Shared(i)});

        // Only OutputHtml is timed; building the list above is not.
        const auto t0 = std::chrono::steady_clock::now();
        TTableSpecificationHtml::OutputHtml(folder, entries, connection, {});
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        uintmax_t bytes = 0;
        int pages = 0;
        // Every regular file under the folder is counted, including any already there before the
        // run; pages counts only .html files.
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
            if (e.is_regular_file()) {
                bytes += e.file_size();
                pages += e.path().extension() == ".html";
            }
        connection.SetVendorOp(nullptr);
        // %ju matches uintmax_t, the type of bytes.
        std::printf("%.4f %d %ju\n", seconds, pages, bytes);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
