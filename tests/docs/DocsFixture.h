// A small sales catalogue answered by a test dialect over the scripted back end, and the checks every document set
// of the tests goes through (html5lib in strict mode, links that lead to files).
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestPaths.h"
#include "base/uOption.h"
#include "connection/ConnectionFixture.h"
#include "docs/uTableSpecificationHtml.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {

// A dialect whose catalogue is a few maps; it records the property and source requests it gets.
class DocsDialect : public TDBVendorOp {
public:
    struct Table {
        std::string Schema, Name;
        char Kind = 'T'; // T table, V view, M materialized view, S synonym
        std::vector<TColumnInfo> Columns;
        std::string PrimaryKeys;
        std::string Comment;
        std::map<std::string, std::string> ColumnComments;
    };
    std::vector<Table> Tables;
    std::vector<TFKInfo> ForeignKeys;
    std::map<std::string, std::vector<TIndexInfo>> Indexes;          // full name -> indexes
    std::map<std::string, std::vector<TConstraintInfo>> Constraints; // full name -> constraints
    std::map<std::string, std::vector<TTriggerInfo>> Triggers;       // full name -> triggers (full names built)
    std::map<std::string, TStringList> Properties;                   // full name -> name=value lines
    std::map<std::string, std::string> Sources;                      // full name -> source
    TStringList Requests;                                            // "Property:<name>:<type>", "Source:..."

    std::unique_ptr<TTableList> CreateTableList(TKdExConnection& c, const std::string& schema, bool, bool) override
    {
        auto list = std::make_unique<TTableList>();
        for (const auto& t : Tables)
            if (schema.empty() || schema == t.Schema)
                list->AddTableInfo(c.SafedFullObjectName(t.Schema, t.Name), t.Schema, t.Name, t.Kind == 'V',
                                   t.Kind == 'M', t.Kind == 'S', false, true);
        return list;
    }
    std::unique_ptr<TColumnList> CreateTableColumnDetailList(TKdExConnection& c, const std::string& name) override
    {
        auto list = std::make_unique<TColumnList>();
        if (const Table* t = Find(c, name)) {
            for (const auto& col : t->Columns) list->AddColumnInfo(col);
            list->PrimaryKeys = t->PrimaryKeys;
        }
        return list;
    }
    std::unique_ptr<TCommentDictionary> CreateTableColumnComment(TKdExConnection& c, const std::string& name) override
    {
        auto d = std::make_unique<TCommentDictionary>();
        if (const Table* t = Find(c, name))
            for (const auto& [k, v] : t->ColumnComments) d->Put(k, v);
        return d;
    }
    std::unique_ptr<TCommentDictionary> CreateTableCommentList(TKdExConnection& c, const std::string& schema) override
    {
        auto d = std::make_unique<TCommentDictionary>();
        for (const auto& t : Tables)
            if (t.Schema == schema && !t.Comment.empty()) d->Put(c.SafedFullObjectName(t.Schema, t.Name), t.Comment);
        return d;
    }
    std::unique_ptr<TIndexList> CreateIndexList(TKdExConnection&, const std::string& name) override
    {
        auto list = std::make_unique<TIndexList>();
        for (const auto& i : Indexes[name]) {
            TIndexInfo& added =
                list->AddIndexInfo(i.IndexName, i.ColumnList, i.IsPrimaryKey, i.IsUnique, i.IsUniqueConstraint);
            added.Option = i.Option;
        }
        return list;
    }
    std::unique_ptr<TFKList> CreateFkList(TKdExConnection&, const std::string&, const std::string&) override
    {
        auto list = std::make_unique<TFKList>();
        for (const auto& f : ForeignKeys)
            list->AddFkInfo(f.FkName, f.PkSchemaName, f.PkTableName, f.PkColumns, f.FkSchemaName, f.FkTableName,
                            f.FkColumns, f.DeleteRule, f.UpdateRule);
        return list;
    }
    std::unique_ptr<TConstraintList> CreateConstraintList(TKdExConnection&, const std::string& name) override
    {
        auto list = std::make_unique<TConstraintList>();
        for (const auto& k : Constraints[name])
            list->AddConstraintInfo(k.ConstraintName, k.ConstraintType, "", "", k.ConstraintContents);
        return list;
    }
    std::unique_ptr<TTriggerList> CreateTriggerList(TKdExConnection&, const std::string& name) override
    {
        auto list = std::make_unique<TTriggerList>();
        for (const auto& t : Triggers[name])
            list->AddTrigger(t.SchemaName + "." + t.TriggerName, t.SchemaName, t.TriggerName, "", "", "", t.ColumnNames,
                             t.UseInsert, t.UseUpdate, t.UseDelete, t.Timing, true, true, t.WhenExpression, false);
        return list;
    }
    TStringList CreateExtendPropertyList(TKdExConnection&, const std::string& name, const std::string& type) override
    {
        Requests.push_back("Property:" + name + ":" + type);
        return Properties[name];
    }
    std::string GetSource(TKdExConnection&, const std::string& name, const std::string& type,
                          const std::string&) override
    {
        Requests.push_back("Source:" + name + ":" + type);
        return Sources[name];
    }
    std::string GetRDBMSVersion(TKdExConnection&) override { return "15.4"; }

private:
    const Table* Find(TKdExConnection& c, const std::string& fullName) const
    {
        for (const auto& t : Tables)
            if (c.SafedFullObjectName(t.Schema, t.Name) == fullName) return &t;
        return nullptr;
    }
};

// A table, view (kind 'V'), materialized view ('M') or synonym ('S') without columns or comments.
inline DocsDialect::Table NamedTable(std::string schema, std::string name, char kind = 'T')
{
    DocsDialect::Table t;
    t.Schema = std::move(schema);
    t.Name = std::move(name);
    t.Kind = kind;
    return t;
}

inline TColumnInfo DocColumn(std::string name, std::string type, bool notNull, std::string defaultValue = {})
{
    TColumnInfo c;
    c.Name = std::move(name);
    c.DataType = std::move(type);
    c.IsNotNull = notNull;
    c.DefalutValue = std::move(defaultValue);
    return c;
}

// 2026/01/15 at noon UTC: the same calendar day in every time zone a test machine runs in.
inline constexpr std::time_t kDocumentDay = 1768478400;

class DocsFixture : public ConnectionFixture {
protected:
    void SetUp() override
    {
        // The program loads the default settings first; the comment split depends on them.
        Option().LoadOption();
        ConnectWith("__ConnectionType=Internal", &dialect);
        SetDefinitionClock([] { return kDocumentDay; });
    }
    void TearDown() override
    {
        SetDefinitionClock(nullptr);
        conn.SetVendorOp(nullptr);
    }

    // The entries of a schema as /SchemaName gives them: full names with their table information.
    TTableNameList SchemaEntries(const std::string& schema)
    {
        TTableNameList entries;
        const auto list = conn.CreateTableList(schema, true, true);
        for (int i = 0; i < list->Count(); ++i) entries.push_back({list->Key(i), list->Shared(i)});
        return entries;
    }
    // Entries given by name only.
    static TTableNameList NamedEntries(const TStringList& names)
    {
        TTableNameList entries;
        for (const auto& n : names) entries.push_back({n, nullptr});
        return entries;
    }

    DocsDialect dialect;
    TempDir out;
};

// The .html files directly under a folder, by name.
inline std::set<std::string> PageFiles(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".html") names.insert(e.path().filename().string());
    return names;
}

// Runs the strict HTML and link check over a folder; the faults it found, or "" when there are none.
inline std::string HtmlFaults(const std::string& folder)
{
    const std::string script = std::string(kdn2::test::TestDataDir()) + "/../docs/check_html.py";
    const ProgramResult r = RunProgramAt("/usr/bin/python3", {script, folder});
    if (r.exitCode == 0) return {};
    return r.out + r.err;
}

} // namespace kdn2::test
