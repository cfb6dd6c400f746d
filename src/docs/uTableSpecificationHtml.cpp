// The HTML table-definition document sets of a live database and of an ER document: index page with menu, one page
// per table or entity; the page bodies, their section blocks and the style sheet are in
// uTableSpecificationHtmlSections.cpp.
#include "docs/uTableSpecificationHtml.h"

#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <initializer_list>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_set>

#include <sys/stat.h>

#include <fmt/format.h>

#include "base/uConvert.h"
#include "base/uOption.h"
#include "base/uTextFile.h"
#include "base/uTextUtils.h"
#include "dbaccess/uDbAccess.h"
#include "er/uER.h"
#include "docs/uER_Helper.h"
#include "docs/uHtmlLines.h"
#include "er/uERView.h"
#include "base/uSafeFileWriter.h"
#include "platform/uResourceLimits.h"

namespace kdn2 {

namespace {

constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";
constexpr std::string_view kTableCaption = "テーブル定義書";
constexpr std::string_view kEntityCaption = "エンティティ定義書";
constexpr std::string_view kDomainListCaption = "ドメイン一覧";
constexpr std::string_view kDomainListPage = "domain_list.html";
constexpr std::string_view kLangAttribute = "lang=\"ja\"";
constexpr std::string_view kStyleSheetName = "kdn2.css";
// The sub-folder of the pages, as a path and as the start of a link.
constexpr std::string_view kPagesFolder = "tables/";
constexpr std::string_view kEntityPagesFolder = "entities/";

// Length of the control character at text[i] that HTML forbids (C0 but tab, CR and LF; DEL; C1 in UTF-8), or 0.
size_t ForbiddenControlAt(std::string_view text, size_t i)
{
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) return 1;
    if (c == 0xC2 && i + 1 < text.size()) {
        const auto d = static_cast<unsigned char>(text[i + 1]);
        if (d >= 0x80 && d <= 0x9F) return 2;
    }
    return 0;
}

// Text of an attribute value: every markup character an entity, whatever else the text holds.
std::string AttributeEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// A fact the run leaves out: a warning, which the log also writes on standard error.
void ReportLeftOut(TKdExConnection& connection, const std::string& message) { connection.Log().WriteWarn(message); }

std::string QualifiedName(const std::string& schema, const std::string& table)
{
    return schema.empty() ? table : schema + "." + table;
}

// The lines of a page or of the index up to the line before its body.
void AddPageHead(THtmlLines& lines, std::string_view caption, const std::string& sSystemName,
                 const std::string& sSubSystemName)
{
    const std::string title = std::string(caption) + " " + sSystemName + " " + sSubSystemName;
    lines.Add(0, "<!DOCTYPE html>");
    lines.Add(0, "<html ", kLangAttribute, ">");
    lines.Add(1, "<head>");
    lines.Add(2, "<meta http-equiv=\"Content-type\" content=\"text/html; charset=UTF-8\">");
    lines.Add(2, "<title>", HtmlEscape(Trim(title)), "</title>");
    lines.Add(2, "<link rel=\"stylesheet\" href=\"kdn2.css\">");
    lines.Add(1, "</head>");
}

// "MView", "View", "Synonym", "Partition" or empty, first match wins.
std::string_view KindText(const TTableInfo* info)
{
    if (!info) return {};
    if (info->IsMaterializedView) return "MView";
    if (info->IsView) return "View";
    if (info->IsSynonym) return "Synonym";
    if (info->IsPartitionParent()) return "Partition";
    return {};
}

// The output folder as the start of a path: a separator appended unless empty (the current folder) or present.
std::string FolderWithSeparator(const std::string& sFolder)
{
    if (sFolder.empty() || sFolder.back() == '/' || sFolder.back() == '\\') return sFolder;
    return sFolder + '/';
}

// Creates the folder when it is missing; an existing one is kept as it is.
void ForceFolder(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
        throw EFOpenError(fmt::format("Cannot create directory \"{}\". {}", path, std::strerror(errno)));
}

// The page file names of the entries, in entry order. A name already taken by an earlier entry (two names that
// differ only in characters a file name cannot hold, or only past the length a file name may have) gets a
// numbered suffix, so no page overwrites another; so does a name the set's own pages take (reserved).
TStringList AssignPageFileNames(const TStringList& baseNames, bool bStripQuotes,
                                const std::unordered_set<std::string>& reserved = {})
{
    TStringList names;
    std::unordered_set<std::string> used = reserved;
    for (const auto& base : baseNames) {
        const std::string whole = PageFileName(base, bStripQuotes);
        std::string name = FittedFileName(whole, ".html");
        if (!used.insert(name).second) {
            const std::string stem = whole.substr(0, whole.size() - 5);
            for (int n = 2;; ++n) {
                name = FittedFileName(fmt::format("{}_{}.html", stem, n), ".html");
                if (used.insert(name).second) break;
            }
        }
        names.push_back(std::move(name));
    }
    return names;
}

// The index page up to its first menu entry.
void AddIndexHead(THtmlLines& index, std::string_view caption, const std::string& sSystemName,
                  const std::string& sSubSystemName)
{
    AddPageHead(index, caption, sSystemName, sSubSystemName);
    index.Add(1, "<body style=\"overflow-y: hidden;\">");
    index.Add(2, "<div class=\"split left-box\">");
    index.Add(3, "<h1>", caption, "</h1>");
}

// One table's or entity's entry of the menu; pagesLink is the sub-folder as a link.
void AddMenuEntry(THtmlLines& index, std::string_view pagesLink, const std::string& pageName, int n,
                  std::string_view name, std::string_view kind, std::string_view lname)
{
    index.Add(4, "<a class=\"undecoration-link\" href=\"" + std::string(pagesLink) + HrefValue(pageName),
              "\" target=\"main\"><div class=\"menu-tableinfo\">");
    index.Add(5, "<div class=\"menu-tableinfo-no\">", std::to_string(n), "</div>");
    index.Add(5, "<div class=\"menu-tableinfo-pname\">", HtmlEscape(name), "</div>");
    index.Add(5, "<div class=\"menu-tableinfo-type\">", HtmlEscape(kind), "</div>");
    index.Add(4, "<div class=\"menu-tableinfo-lname\">", HtmlEscape(lname), "</div>");
    index.Add(4, "</div></a>");
}

// The index page from the end of its menu, its frame showing firstPage (empty: the sub-folder itself).
void AddIndexEnd(THtmlLines& index, std::string_view pagesLink, const std::string& firstPage)
{
    index.Add(2, "</div>");
    index.Add(2, "<div class=\"split right-box\">");
    index.Add(3,
              "<iframe name=\"main\" width=\"100%\" height=\"100%\" frameborder=\"no\" src=\"" +
                  std::string(pagesLink) + (firstPage.empty() ? std::string() : HrefValue(firstPage)),
              "\"></iframe>");
    index.Add(2, "</div>");
    index.Add(1, "</body>");
    index.Add(0, "</html>");
}

// A page of the set: its head, the body block, its end.
THtmlLines BuildPage(const std::string& sSystemName, const std::string& sSubSystemName, std::string body)
{
    THtmlLines page;
    AddPageHead(page, kTableCaption, sSystemName, sSubSystemName);
    page.Add(1, "<body>");
    page.AddBlock(std::move(body));
    page.Add(1, "</body>");
    page.Add(0, "</html>");
    return page;
}

void SavePage(const std::string& path, const std::string& sSystemName, const std::string& sSubSystemName,
              std::string body)
{
    BuildPage(sSystemName, sSubSystemName, std::move(body)).Save(path);
}

// Saves pages on a thread of its own while the next ones are built: creating, writing and renaming a file costs as
// much as building its page. Pages are saved one at a time in the order given, each as THtmlLines::Save saves it;
// the first failure is raised by the next Put or by Finish, and no page after it is saved. Destroyed without
// Finish (the run fails elsewhere), it saves no page not yet begun.
class TPageSaver {
public:
    TPageSaver() : m_Thread(platform::StartThread("to save the pages", [this] { Run(); })) {}
    ~TPageSaver()
    {
        {
            const std::lock_guard lock(m_Lock);
            m_Queue.clear();
            m_bStop = true;
        }
        m_Changed.notify_all();
        if (m_Thread.joinable()) m_Thread.join();
    }
    TPageSaver(const TPageSaver&) = delete;
    TPageSaver& operator=(const TPageSaver&) = delete;

    void Put(std::string path, THtmlLines page)
    {
        std::unique_lock lock(m_Lock);
        // A few pages wait at most, so memory does not grow with the set.
        m_Changed.wait(lock, [this] { return m_Error || m_Queue.size() < kWaiting; });
        if (m_Error) std::rethrow_exception(m_Error);
        m_Queue.emplace_back(std::move(path), std::move(page));
        lock.unlock();
        m_Changed.notify_all();
    }

    // Returns once every page is saved.
    void Finish()
    {
        {
            std::unique_lock lock(m_Lock);
            m_Changed.wait(lock, [this] { return m_Error || (m_Queue.empty() && !m_bSaving); });
            m_bStop = true;
        }
        m_Changed.notify_all();
        m_Thread.join();
        if (m_Error) std::rethrow_exception(m_Error);
    }

private:
    static constexpr size_t kWaiting = 16;

    void Run()
    {
        std::unique_lock lock(m_Lock);
        for (;;) {
            m_Changed.wait(lock, [this] { return m_bStop || !m_Queue.empty(); });
            if (m_Queue.empty()) return;
            auto [path, page] = std::move(m_Queue.front());
            m_Queue.pop_front();
            m_bSaving = true;
            lock.unlock();
            std::exception_ptr error;
            try {
                page.Save(path);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            m_bSaving = false;
            if (error) {
                m_Error = error;
                m_Queue.clear();
            }
            m_Changed.notify_all();
            if (m_Error) return;
        }
    }

    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::deque<std::pair<std::string, THtmlLines>> m_Queue;
    bool m_bSaving = false;
    bool m_bStop = false;
    std::exception_ptr m_Error;
    // Last, so that it starts once the members it uses exist.
    std::thread m_Thread;
};

// One table of a set as the database names it.
struct TResolvedTable {
    const TTableNameEntry* Entry = nullptr;
    // The schema part the user typed (empty for a bare name), the catalogue's schema and table, and the full name
    // every catalogue request of the page is made with.
    std::string TypedSchema, Schema, Table, FullName;
};

// Every entry read as the database reads the name, before anything is written: a name that denotes no table ends
// the run, and a table named twice (in two spellings, or by /SchemaName and /TableName) gets one page, the first.
std::vector<TResolvedTable> ResolveTables(const TTableNameList& entries, TKdExConnection& connection)
{
    std::vector<TResolvedTable> tables;
    std::unordered_set<std::string> seen;
    for (const auto& entry : entries) {
        TResolvedTable t;
        t.Entry = &entry;
        std::string typedTable;
        connection.SepalateFullObjectName(entry.Name, t.TypedSchema, typedTable);
        if (entry.Info) {
            // A schema's table list names its tables as the catalogue does already.
            t.Schema = t.TypedSchema;
            t.Table = typedTable;
        } else {
            const auto resolved = connection.Dialect().ResolveTableName(connection, entry.Name);
            if (!resolved) throw Exception(fmt::format("Table \"{}\" does not exist.", entry.Name));
            t.Schema = resolved->first;
            t.Table = resolved->second;
        }
        t.FullName = connection.SafedFullObjectName(t.Schema, t.Table);
        if (!seen.insert(t.Schema + '\0' + t.Table).second) continue;
        tables.push_back(std::move(t));
    }
    return tables;
}

// The title names of a table's page: the schema only where the user named one.
TTableCaption PageCaption(const TResolvedTable& t)
{
    TTableCaption caption;
    caption.sSchemaName = t.TypedSchema.empty() ? std::string() : t.Schema;
    caption.sTableName = t.Table;
    caption.sKeySchemaName = t.Schema;
    return caption;
}

// The body of a table's page with every fact the options ask for; a fact the database withholds from the user is
// named on the page and on standard error.
std::string TableBody(TKdExConnection& connection, const TTableSpecificationOptions& options, const TResolvedTable& t,
                      const TTableInfo* info, const std::string& lname, const std::string& comment,
                      const TPageLinks& links, const TFkListIndex* fkIndex)
{
    std::unique_ptr<TIndexList> indexList;
    std::unique_ptr<TConstraintList> constraintList;
    std::unique_ptr<TTriggerList> triggerList;
    std::unique_ptr<TStringList> properties;
    std::string source, withheldSource;
    if (options.bOutputIndexInfo) {
        indexList = connection.CreateIndexList(t.FullName);
        if (!indexList) indexList = std::make_unique<TIndexList>();
    }
    if (options.bOutputConstraint) {
        constraintList = connection.CreateConstraintList(t.FullName);
        if (!constraintList) constraintList = std::make_unique<TConstraintList>();
    }
    if (options.bOutputTrigger) {
        triggerList = connection.CreateTriggerList(t.FullName);
        if (!triggerList) triggerList = std::make_unique<TTriggerList>();
    }
    if (options.bOutputProperties) {
        std::string_view propertyType = "TABLE", sourceType;
        if (info && info->IsMaterializedView) {
            propertyType = "VIEW";
            sourceType = "MATERIALIZED VIEW";
        } else if (info && info->IsView) {
            propertyType = sourceType = "VIEW";
        } else if (info && info->IsSynonym) {
            propertyType = "SYNONYM";
        }
        properties =
            std::make_unique<TStringList>(connection.CreateExtendProperty(t.FullName, std::string(propertyType)));
        if (!sourceType.empty()) {
            try {
                source = connection.GetSource(t.FullName, std::string(sourceType), "");
            } catch (const std::exception& e) {
                // A view the user may read but not see the text of still gets its page, saying why.
                source = withheldSource = connection.Dialect().WithheldSourceReason(e);
                if (source.empty()) throw;
            }
        }
    }

    TTableCaption caption = PageCaption(t);
    caption.ssWithheldFacts = connection.Dialect().WithheldTableFacts(connection, t.Schema, t.Table);
    if (!withheldSource.empty()) caption.ssWithheldFacts.insert(caption.ssWithheldFacts.begin(), withheldSource);
    for (const std::string& fact : caption.ssWithheldFacts)
        ReportLeftOut(connection, QualifiedName(t.Schema, t.Table) + ": " + fact);
    return TTableSpecificationHtml::BodyTag(caption, t.FullName, lname, connection, options, comment, source, links,
                                            indexList.get(), constraintList.get(), fkIndex, triggerList.get(),
                                            properties.get());
}

} // namespace

// ---- Text routines ----

std::string HtmlEscape(std::string_view input)
{
    // Bytes that are no UTF-8 (a binary catalogue value shown as text) would make the page invalid.
    const std::string valid = IsValidUtf8(input) ? std::string() : ReplaceInvalidUtf8(input);
    const std::string_view text = valid.empty() ? input : std::string_view(valid);
    std::string clean;
    for (size_t i = 0; i < text.size(); ++i) {
        if (const size_t n = ForbiddenControlAt(text, i)) {
            if (clean.empty()) clean.assign(text.substr(0, i));
            clean += kReplacementChar;
            i += n - 1;
        } else if (!clean.empty()) {
            clean += text[i];
        }
    }
    // A text that needed no replacement is read where it stands.
    const std::string_view source = clean.empty() ? text : std::string_view(clean);
    if (source.find_first_of("<>&\r\n ") == std::string_view::npos) return std::string(source);
    std::string out;
    out.reserve(source.size() + 16);
    for (const char c : source) {
        switch (c) {
        case '\n': out += "<br>"; break;
        case '\r': break;
        case ' ': out += "&#32;"; break;
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&#39;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string StripIdentifierQuotes(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
        if (c != '"' && c != '[' && c != ']' && c != '`') out += c;
    return out;
}

bool ContainsTableName(const std::string& sSchemaName, const std::string& sTableName, const TStringList& ssTableNames)
{
    const std::string target = QualifiedName(sSchemaName, sTableName);
    for (const auto& entry : ssTableNames)
        if (StripIdentifierQuotes(entry) == target) return true;
    return false;
}

std::string PageFileName(std::string_view baseName, bool bStripQuotes)
{
    std::string name = std::string(baseName) + ".html";
    if (bStripQuotes) name = StripIdentifierQuotes(name);
    for (char& c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '_';
    }
    return name;
}

std::string HrefValue(std::string_view target)
{
    std::string encoded;
    encoded.reserve(target.size());
    for (const char c : target) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~')
            encoded += c;
        else
            encoded += fmt::format("%{:02X}", u);
    }
    return AttributeEscape(encoded);
}

// ---- Foreign keys and page links ----

TFkListIndex::TFkListIndex(const TFKList& list, TNameKey nameKey) : m_List(list), m_NameKey(std::move(nameKey))
{
    for (int i = 0; i < list.Count(); ++i) {
        const TFKInfo& fk = list.GetFkInfo(i);
        m_ByFkTable[TableKey(fk.FkSchemaName, fk.FkTableName)].push_back(i);
        m_ByPkTable[TableKey(fk.PkSchemaName, fk.PkTableName)].push_back(i);
    }
}

std::string TFkListIndex::TableKey(std::string_view schema, std::string_view table) const
{
    std::string key = m_NameKey ? m_NameKey(schema) : UpperCase(schema);
    key += '\0';
    key += m_NameKey ? m_NameKey(table) : UpperCase(table);
    return key;
}

const std::vector<int>& TFkListIndex::Find(const std::string& sSchemaName, const std::string& sTableName,
                                           bool bPkSide) const
{
    static const std::vector<int> kNone;
    const auto& index = bPkSide ? m_ByPkTable : m_ByFkTable;
    const auto it = index.find(TableKey(sSchemaName, sTableName));
    return it == index.end() ? kNone : it->second;
}

void TPageLinks::Add(const std::string& sEntryName, const std::string& sPageFileName)
{
    m_Pages.emplace(m_bStripQuotes ? StripIdentifierQuotes(sEntryName) : sEntryName, sPageFileName);
}

std::string TPageLinks::TableKey(const std::string& sSchemaName, const std::string& sTableName) const
{
    return m_NameKey ? m_NameKey(sSchemaName) + '\0' + m_NameKey(sTableName) : sSchemaName + '\0' + sTableName;
}

void TPageLinks::AddTable(const std::string& sSchemaName, const std::string& sTableName,
                          const std::string& sPageFileName)
{
    m_Tables.emplace(TableKey(sSchemaName, sTableName), sPageFileName);
}

const std::string* TPageLinks::Find(const std::string& sSchemaName, const std::string& sTableName) const
{
    if (const auto table = m_Tables.find(TableKey(sSchemaName, sTableName)); table != m_Tables.end())
        return &table->second;
    const auto it = m_Pages.find(QualifiedName(sSchemaName, sTableName));
    return it == m_Pages.end() ? nullptr : &it->second;
}

// ---- Document set ----

std::string TTableSpecificationHtml::OutputHtml(const std::string& sFolder, const TTableNameList& ssTableNames,
                                                TKdExConnection& connection, const TTableSpecificationOptions& options)
{
    const std::string folder = FolderWithSeparator(sFolder);

    THtmlLines index;
    AddIndexHead(index, kTableCaption, options.sSystemName, options.sSubSystemName);

    // Names are compared as the database compares them: "Parent" and parent may be two tables.
    const TFkListIndex::TNameKey nameKey = [&connection](std::string_view name) {
        return connection.Dialect().CatalogNameKey(connection, name);
    };
    // The foreign keys of each schema's tables and of the tables referencing them, read when its first page needs
    // them: a database that lists every key at once gives one list all schemas share.
    struct TFks {
        std::unique_ptr<TFKList> List;
        std::unique_ptr<TFkListIndex> Index;
    };
    TFks allFks;
    std::map<std::string, TFks> schemaFks;
    auto fkIndexOf = [&](const std::string& schema) -> const TFkListIndex* {
        if (!options.bOutputFk) return nullptr;
        if (allFks.Index) return allFks.Index.get();
        TFks& fks = schemaFks[schema];
        if (fks.Index) return fks.Index.get();
        std::unique_ptr<TFKList> list = connection.CreateSchemaFkList(schema);
        TFks& target = list ? fks : allFks;
        target.List = list ? std::move(list) : connection.CreateFkList("", "");
        if (!target.List) target.List = std::make_unique<TFKList>();
        if (!options.bWithSchema)
            for (int i = 0; i < target.List->Count(); ++i) {
                TFKInfo& fk = target.List->GetFkInfo(i);
                std::string fkSchema, object;
                connection.SepalateFullObjectName(fk.FkName, fkSchema, object);
                fk.FkName = object;
            }
        target.Index = std::make_unique<TFkListIndex>(*target.List, nameKey);
        return target.Index.get();
    };

    const std::string pagesLink(kPagesFolder);
    const std::string pagesFolder = folder + pagesLink;
    const std::vector<TResolvedTable> tables = ResolveTables(ssTableNames, connection);
    ForceFolder(pagesFolder.substr(0, pagesFolder.size() - 1));

    // Every page's name is settled before the first page, so a link can lead to a page written later.
    TStringList baseNames;
    for (const auto& t : tables) baseNames.push_back(options.bWithSchema ? t.Entry->Name : t.Table);
    const TStringList pageNames = AssignPageFileNames(baseNames, true);
    TPageLinks links(nameKey);
    for (size_t i = 0; i < tables.size(); ++i) {
        links.AddTable(tables[i].Schema, tables[i].Table, pageNames[i]);
        links.Add(tables[i].Entry->Name, pageNames[i]);
        links.Add(QualifiedName(tables[i].Schema, tables[i].Table), pageNames[i]);
    }

    std::unique_ptr<TTableList> tableList;
    std::unique_ptr<TCommentDictionary> lnames, comments;
    const TCommentDictionary noComments;
    TPageSaver saver;
    for (size_t i = 0; i < tables.size(); ++i) {
        const TResolvedTable& t = tables[i];
        const TTableNameEntry& entry = *t.Entry;
        const std::string& schema = t.Schema;
        connection.CacheSchemaColumnList(schema);

        const TTableInfo* info = entry.Info.get();
        if (!info) {
            if (!tableList) {
                tableList = connection.CreateTableList("", true, true);
                if (!tableList) tableList = std::make_unique<TTableList>();
            }
            info = tableList->GetTableInfo(t.FullName);
            if (!info) info = tableList->GetTableInfo(entry.Name);
        }

        // The comment lists key a table by the name the catalogue gives it, whatever spelling the user typed.
        if (i == 0 || schema != tables[i - 1].Schema) {
            lnames = connection.CreateTableLNameList(schema, options.cmCommentMode);
            comments = connection.CreateTableCommentList(schema, options.cmCommentMode);
        }
        // A list may key a name that needs no quotes in SQL without them ("Mixed" on Firebird) or with them.
        auto commentOf = [&](const std::unique_ptr<TCommentDictionary>& list) {
            if (!list) return std::string();
            if (list->ContainsKey(t.FullName)) return list->Get(t.FullName);
            return list->Get(QualifiedName(t.Schema, t.Table));
        };
        const std::string lname = commentOf(lnames);
        const std::string comment = commentOf(comments);

        AddMenuEntry(index, pagesLink, pageNames[i], static_cast<int>(i) + 1,
                     options.bWithSchema ? entry.Name : t.Table, KindText(info), lname);

        std::string body;
        try {
            body = TableBody(connection, options, t, info, lname, comment, links, fkIndexOf(schema));
        } catch (const EDbError& e) {
            // An object the catalogue lists but cannot describe (a view over a table dropped since) gets a page
            // saying so, as a missing object does elsewhere; any other failure ends the run.
            if (connection.ErrorKind(e) != TDbErrorKind::MissingObject) throw;
            TTableCaption caption = PageCaption(t);
            caption.sTableLName = lname;
            caption.sSystemName = options.sSystemName;
            caption.sSubSystemName = options.sSubSystemName;
            caption.sAuthor = options.sAuthor;
            caption.sComment = comment;
            caption.ssWithheldFacts.push_back(std::string("Definition not read: ") + e.what());
            ReportLeftOut(connection, QualifiedName(t.Schema, t.Table) + ": " + caption.ssWithheldFacts.back());
            body = BodyTag(caption, TColumnList(), noComments, noComments, {}, links, nullptr, nullptr, nullptr,
                           nullptr, nullptr, options.bWithSchema);
        }
        saver.Put(pagesFolder + pageNames[i], BuildPage(options.sSystemName, options.sSubSystemName, std::move(body)));
    }
    saver.Finish();

    AddIndexEnd(index, pagesLink, pageNames.empty() ? std::string() : pageNames[0]);
    index.Save(folder + "index.html");

    OutputCSS(folder + std::string(kStyleSheetName));
    OutputCSS(pagesFolder + std::string(kStyleSheetName));
    return {};
}

// ---- Entity document set ----

namespace {

// The domain list page: every user domain of the document with its type and comment.
void SaveDomainListPage(const std::string& path, const TERDocument& document,
                        const TEntitySpecificationOptions& options)
{
    THtmlLines page;
    AddPageHead(page, kTableCaption, options.sSystemName, options.sSubSystemName);
    page.Add(1, "<body>");
    page.Add(2, "<table border=\"1\">");
    page.Add(3, "<caption>", kDomainListCaption, "</caption>");
    page.Add(3, "<colgroup>");
    for (const int w : {30, 170, 170, 540}) page.Add(4, fmt::format("<col width=\"{}\">", w));
    page.Add(3, "</colgroup>");
    page.Add(3, "<tr>");
    for (const std::string_view header : {"No.", "ドメイン名", "データ型", "コメント"})
        page.Add(4, "<th>", header, "</th>");
    page.Add(3, "</tr>");
    int n = 0;
    for (const auto& entry : document.DomainList()) {
        const TERDomain& domain = *entry.Domain;
        page.Add(3, "<tr>");
        page.Add(4, "<td class=\"number-format\">", std::to_string(++n), "</td>");
        page.Add(4, "<td>", HtmlEscape(domain.Name), "</td>");
        page.Add(4, "<td>", HtmlEscape(domain.DataType), "</td>");
        page.Add(4, "<td>", HtmlEscape(domain.Comment), "</td>");
        page.Add(3, "</tr>");
    }
    page.Add(2, "</table>");
    page.Add(1, "</body>");
    page.Add(0, "</html>");
    page.Save(path);
}

} // namespace

std::string TTableSpecificationHtml::OutputHtml(const std::string& sFolder, const TStringList& ssEntityNames,
                                                TERDocument& ERDocument, const TEntitySpecificationOptions& options)
{
    // Every name must lead to an entity before the first file is touched.
    std::vector<TEREntity*> entities;
    for (const auto& name : ssEntityNames) {
        TEREntity* entity = ERDocument.SearchEntity(name);
        if (!entity) throw Exception(fmt::format("Unknown entity name specified in /EntityName [{}]", name));
        entities.push_back(entity);
    }

    const std::string folder = FolderWithSeparator(sFolder);
    const std::string pagesLink(kEntityPagesFolder);
    const std::string pagesFolder = folder + pagesLink;
    ForceFolder(pagesFolder.substr(0, pagesFolder.size() - 1));

    THtmlLines index;
    AddIndexHead(index, kEntityCaption, options.sSystemName, options.sSubSystemName);
    if (!options.bDomainDecode) {
        index.Add(4, "<a class=\"undecoration-link\" href=\"" + pagesLink + std::string(kDomainListPage),
                  "\" target=\"main\"><div class=\"menu-domaininfo\">");
        index.Add(5, "<div class=\"menu-domaininfo-caption\">", kDomainListCaption, "</div>");
        index.Add(4, "</div></a>");
    }

    // Links lead to the pages of this set only, by the entity's own name, so a parent outside the set stays text.
    // An entity named domain_list gets a page of its own beside the domain list.
    const TStringList pageNames =
        AssignPageFileNames(ssEntityNames, false,
                            options.bDomainDecode ? std::unordered_set<std::string>{}
                                                  : std::unordered_set<std::string>{std::string(kDomainListPage)});
    TPageLinks links(false);
    for (size_t i = 0; i < entities.size(); ++i) links.Add(entities[i]->PName(), pageNames[i]);

    // One relationship list serves every page.
    std::unique_ptr<TFKList> fkList;
    std::unique_ptr<TFkListIndex> fkIndex;
    if (options.bOutputFk) {
        fkList = TERHelper::CreateFkList(ERDocument);
        fkIndex = std::make_unique<TFkListIndex>(*fkList);
    }

    for (size_t i = 0; i < entities.size(); ++i) {
        TEREntity& entity = *entities[i];
        // The entity's own texts: a name holding "=" would be cut short in the name=value list form.
        const auto* view = entity.As<TERView>();
        AddMenuEntry(index, pagesLink, pageNames[i], static_cast<int>(i) + 1, ssEntityNames[i], view ? "View" : "",
                     entity.LName());
        SavePage(pagesFolder + pageNames[i], options.sSystemName, options.sSubSystemName,
                 BodyTag(entity, ERDocument, options, entity.Comment, view ? view->Query : std::string(), links,
                         fkIndex.get()));
    }

    std::string firstPage = pageNames.empty() ? std::string() : pageNames[0];
    if (!options.bDomainDecode) {
        SaveDomainListPage(pagesFolder + std::string(kDomainListPage), ERDocument, options);
        firstPage = kDomainListPage;
    }
    AddIndexEnd(index, pagesLink, firstPage);
    index.Save(folder + "index.html");

    OutputCSS(folder + std::string(kStyleSheetName));
    OutputCSS(pagesFolder + std::string(kStyleSheetName));
    return {};
}

std::string TTableSpecificationHtml::BodyTag(TEREntity& entity, const TERDocument& ERDocument,
                                             const TEntitySpecificationOptions& options, const std::string& sComment,
                                             const std::string& sSource, const TPageLinks& links,
                                             const TFkListIndex* fkList)
{
    TTableCaption caption;
    caption.sTableName = entity.PName();
    caption.sTableLName = entity.LName();
    caption.sSystemName = options.sSystemName;
    caption.sSubSystemName = options.sSubSystemName;
    caption.sAuthor = options.sAuthor;
    caption.sComment = sComment;
    caption.sOptionalName = options.sTagCaption;
    caption.sOptionalValue = entity.Tag;
    caption.bEntityMode = true;

    const auto columns = TERHelper::CreateColumnList(entity, ERDocument, options.bOutputCommonColumn,
                                                     options.bDomainDecode, options.rtRDBMSType);
    const auto lnames = TERHelper::CreateColumnLNameList(entity, options.bOutputCommonColumn);
    const auto comments = TERHelper::CreateColumnCommentList(entity, options.bOutputCommonColumn);
    std::unique_ptr<TIndexList> indexList;
    if (options.bOutputIndexInfo) indexList = TERHelper::CreateIndexList(entity);
    return BodyTag(caption, *columns, *lnames, *comments, sSource, links, indexList.get(), nullptr,
                   options.bOutputFk ? fkList : nullptr, nullptr, nullptr, false);
}

} // namespace kdn2
