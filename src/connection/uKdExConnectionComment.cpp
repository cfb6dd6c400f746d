// Logical names and remarks read out of table and column comments: the split by separator characters or by a
// regular expression from the settings, and the per-schema and per-table dictionaries built from it.
#include "connection/uKdExConnection.h"

#include <fmt/format.h>
#include <fstream>
#include <mutex>

#include "base/uOption.h"
#include "connection/uKdExCatalogCache.h"
#include "er/uER.h"
#include "util/uRegex.h"

namespace kdn2 {

// Splits table and column comments into a logical name and a remark, using the separator
// characters or the regular expression chosen by TableCommentSeparator, and builds name-to-text
// dictionaries from the result. Raw table comments are cached per schema in the catalog cache, and
// callers always get a copy. Column texts come from CreateTableColumnDetailList's DBComment. When
// LoadERObjects has installed an ER document, its entities and attributes answer in place of the
// database comments. The compiled pattern is shared process-wide behind a mutex.
TKdExCatalogCache::TKdExCatalogCache() = default;
TKdExCatalogCache::~TKdExCatalogCache() = default;

namespace {

// The top four bits of TableCommentSeparator switch on the regular-expression split. The low five
// bits select the separator characters.
constexpr uint32_t kRegexBits = 0xF0000000u;
constexpr uint32_t kCharacterBits = 0x1Fu;

// The compiled comment pattern with the text it came from; compiled again only when the setting changes.
struct TCommentRegex {
    std::mutex Lock;
    std::string Pattern;
    std::unique_ptr<TRegex> Regex;
};

TCommentRegex& CommentRegex()
{
    // A function-local static is built once, and C++ makes that first initialisation thread-safe;
    // the mutex then guards every later recompile and match.
    static TCommentRegex instance;
    return instance;
}

// The logical name and the remark of one comment in mode cmLNameAndComment.
void SplitComment(const std::string& comment, std::string& lname, std::string& remark)
{
    // These defaults mean the whole comment is the logical name and the remark is empty when
    // neither a separator nor the pattern splits it.
    lname = comment;
    remark.clear();
    const int p = TKdExConnection::FindLNameSeparator(comment);
    if (p > 0) {
        // p counts from 1, so the separator itself is dropped. For example, "Customer:main" with
        // bit 4 gives p = 9, lname "Customer" and remark "main".
        lname = comment.substr(0, static_cast<size_t>(p - 1));
        remark = comment.substr(static_cast<size_t>(p));
    } else {
        TKdExConnection::SplitCommentByRegex(comment, lname, remark);
    }
}

// The copy lets callers change what they get without touching the cached dictionary.
std::unique_ptr<TCommentDictionary> CopyOf(const TCommentDictionary& from)
{
    auto to = std::make_unique<TCommentDictionary>();
    for (const auto& [key, value] : from.Items()) to->Put(key, value);
    return to;
}

// Unsigned subtraction survives the tick counter wrapping. A start of 0xFFFFFF00 read again at
// 0x100 gives 0x200, or 512 ms.
uint32_t Elapsed(uint32_t start) { return GetTickCount() - start; }

// What joins a logical name and a remark when an ER document stands in for a database comment: the first
// separator character the settings select, a tab when they select none.
std::string ERSeparator()
{
    // The bits are tested in this order, so with bits 2 and 4 both set the result is "\r\n". Bit 1
    // needs no test because tab is the fallback.
    const uint32_t bits = Option().TableCommentSeparator;
    if (bits & 2) return "\r\n";
    if (bits & 4) return ":";
    if (bits & 8) return ",";
    if (bits & 16) return ";";
    return "\t";
}

std::unique_ptr<TCommentDictionary> NewDictionary(bool bIgnoreCase)
{
    auto d = std::make_unique<TCommentDictionary>();
    d->SetIgnoreCase(bIgnoreCase);
    return d;
}

// The entities of a document in list order (views and subtypes are entities too).
std::vector<TEREntity*> EntitiesOf(const TERDocument& document)
{
    std::vector<TEREntity*> entities;
    // Objects whose As<TEREntity> yields null are skipped.
    for (const auto& object : document.Objects())
        if (auto* entity = object->As<TEREntity>()) entities.push_back(entity);
    return entities;
}

} // namespace

void TKdExConnection::LoadERObjects(const std::string& sFileName)
{
    TKdExCatalogCache& catalog = Catalog();
    // The old document is dropped and the file name stored before the new file is opened. A file
    // that fails to open or parse therefore leaves no document, and the database comments answer
    // again.
    catalog.ERDocument.reset();
    catalog.ERFileName = sFileName;
    if (sFileName.empty()) return;
    std::ifstream stream(sFileName, std::ios::binary);
    if (!stream) RaiseFileError(sFileName, errno);
    auto document = std::make_unique<TERDocument>();
    document->OpenDocument(stream, sFileName);
    // Only a document that loaded whole stands in for the comments.
    catalog.ERDocument = std::move(document);
}

std::unique_ptr<TCommentDictionary> TKdExConnection::ERTableTexts(const std::string& sSchema, char cWhat)
{
    // Raw texts always take the current schema for names without a dot. The other kinds use
    // sSchema when it is given.
    const std::string defaultSchema = sSchema.empty() || cWhat == 'R' ? GetCurrentSchema() : sSchema;
    // The logical-name and remark dictionaries ignore case; the raw one does not.
    auto result = NewDictionary(cWhat != 'R');
    const std::string separator = ERSeparator();
    for (TEREntity* entity : EntitiesOf(*Catalog().ERDocument)) {
        const std::string& pname = entity->PName();
        const size_t dot = pname.find('.');
        std::string schema = defaultSchema;
        std::string fullName = pname;
        // A dotted physical name keeps its own schema and is used as the key unchanged. An
        // undotted one is qualified with the default schema when there is one.
        if (dot != std::string::npos) {
            schema = pname.substr(0, dot);
        } else if (!defaultSchema.empty()) {
            fullName = SafedFullObjectName(defaultSchema, pname);
        }
        // With a schema asked for, entities of other schemas are skipped, compared ignoring case.
        if (!sSchema.empty() && !SameText(schema, sSchema)) continue;
        if (cWhat == 'R')
            result->Put(fullName, entity->LName() + separator + entity->Comment);
        else
            result->Put(fullName, cWhat == 'L' ? entity->LName() : entity->Comment);
    }
    return result;
}

TEREntity* TKdExConnection::FindEREntity(const std::string& sTableName)
{
    std::string schema, table;
    SepalateFullObjectName(sTableName, schema, table);
    if (schema.empty()) schema = GetCurrentSchema();
    // For example, "orders" with current schema "SALES" targets "SALES.orders". An entity named
    // "ORDERS" becomes "SALES.ORDERS" and matches only ignoring case.
    const std::string target = schema.empty() ? table : schema + "." + table;
    TEREntity* folded = nullptr;
    for (TEREntity* entity : EntitiesOf(*Catalog().ERDocument)) {
        std::string name = entity->PName();
        if (name.find('.') == std::string::npos && !schema.empty()) name = schema + "." + name;
        if (name == target) return entity;
        if (SameText(name, target)) folded = entity;
    }
    return folded;
}

int TKdExConnection::FindLNameSeparator(std::string_view sComment)
{
    const uint32_t bits = Option().TableCommentSeparator;
    // With no character bit set, the loop below is not run and 0 sends the caller to the regex
    // split.
    if ((bits & kCharacterBits) == 0) return 0;
    for (size_t i = 0; i < sComment.size(); ++i) {
        const char c = sComment[i];
        // Either CR or LF counts as a separator under bit 2, so the remark of "A\r\nB" starts at
        // the "\n".
        if ((c == '\t' && (bits & 1)) || ((c == '\r' || c == '\n') && (bits & 2)) || (c == ':' && (bits & 4)) ||
            (c == ',' && (bits & 8)) || (c == ';' && (bits & 16)))
            return static_cast<int>(i + 1);
    }
    return 0;
}

void TKdExConnection::SplitCommentByRegex(const std::string& sComment, std::string& sLName, std::string& sRemark)
{
    const TKdOption& option = Option();
    const std::string& pattern = option.TableCommentSeparatorRegExText;
    // When the regex split is off or the pattern is empty, the result is a plain copy of the
    // comment with no remark.
    if ((option.TableCommentSeparator & kRegexBits) == 0 || pattern.empty()) {
        sLName = sComment;
        sRemark.clear();
        return;
    }
    TCommentRegex& cache = CommentRegex();
    // The lock is held through FindFirst, because another thread could otherwise replace the regex
    // mid-match.
    std::lock_guard<std::mutex> lock(cache.Lock);
    if (!cache.Regex || cache.Pattern != pattern) {
        // A pattern that does not compile raises here and leaves the old one cached, so the next split tries again.
        auto regex = std::make_unique<TRegex>(pattern, true, true);
        cache.Regex = std::move(regex);
        cache.Pattern = pattern;
    }
    const std::optional<TRegexMatch> match = cache.Regex->FindFirst(sComment);
    if (!match) return;
    // Group 1 sets the logical name and group 2 the remark. A pattern with one group leaves
    // sRemark as the caller passed it.
    const size_t groups = cache.Regex->CaptureCount();
    if (groups >= 1) sLName = std::string(match->Group(sComment, 1));
    if (groups >= 2) sRemark = std::string(match->Group(sComment, 2));
}

std::unique_ptr<TCommentDictionary> TKdExConnection::CreateTableRawCommentList(const std::string& sSchema)
{
    CheckBusy();
    if (Catalog().ERDocument) return ERTableTexts(sSchema, 'R');
    auto& comments = Catalog().TableComments;
    // The cache is keyed by the schema text exactly as passed, so "" and the current schema's name
    // are cached separately.
    auto it = comments.find(sSchema);
    if (it == comments.end()) {
        std::unique_ptr<TCommentDictionary> list = Dialect().CreateTableCommentList(*this, sSchema);
        // A null answer from the dialect is cached as an empty dictionary, so the dialect is not
        // asked again for that schema.
        if (!list) list = std::make_unique<TCommentDictionary>();
        it = comments.emplace(sSchema, std::move(list)).first;
    }
    return CopyOf(*it->second);
}

std::unique_ptr<TCommentDictionary> TKdExConnection::CreateTableLNameList(const std::string& sSchema,
                                                                          TDBCommentMode cmCommentMode)
{
    if (Catalog().ERDocument) return ERTableTexts(sSchema, 'L');
    CheckBusy();
    // In cmLName the whole raw comment is the logical name. cmNone and cmComment give an empty
    // dictionary.
    if (cmCommentMode == cmLName) return CreateTableRawCommentList(sSchema);
    if (cmCommentMode != cmLNameAndComment) return std::make_unique<TCommentDictionary>();
    const std::unique_ptr<TCommentDictionary> raw = CreateTableRawCommentList(sSchema);
    auto result = std::make_unique<TCommentDictionary>();
    std::string lname, remark;
    for (const auto& [name, comment] : raw->Items()) {
        SplitComment(comment, lname, remark);
        // Tables whose logical name comes out empty are left out.
        if (!lname.empty()) result->Put(name, lname);
    }
    return result;
}

std::unique_ptr<TCommentDictionary> TKdExConnection::CreateTableCommentList(const std::string& sSchema,
                                                                            TDBCommentMode cmCommentMode)
{
    m_Logger->WriteDebug("TKdExConnection.CreateTableCommentList start");
    if (Catalog().ERDocument) return ERTableTexts(sSchema, 'C');
    CheckBusy();
    const uint32_t start = GetTickCount();
    std::unique_ptr<TCommentDictionary> result;
    if (cmCommentMode == cmComment) {
        // In cmComment the whole raw comment is the remark.
        result = CreateTableRawCommentList(sSchema);
    } else if (cmCommentMode == cmLNameAndComment) {
        const std::unique_ptr<TCommentDictionary> raw = CreateTableRawCommentList(sSchema);
        result = std::make_unique<TCommentDictionary>();
        std::string lname, remark;
        for (const auto& [name, comment] : raw->Items()) {
            SplitComment(comment, lname, remark);
            // Only tables with a non-empty remark are kept, so a comment with no separator and no
            // regex match adds nothing.
            if (!remark.empty()) result->Put(name, remark);
        }
    } else {
        result = std::make_unique<TCommentDictionary>();
    }
    m_Logger->WriteDebug(fmt::format("TKdExConnection.CreateTableCommentList end {}ms", Elapsed(start)));
    return result;
}

std::unique_ptr<TCommentDictionary> TKdExConnection::CreateTableColumnLName(const std::string& sTableName,
                                                                            TDBCommentMode cmCommentMode)
{
    CheckBusy();
    // The ER document answers only when it has an entity for the table; otherwise the database
    // comments are read.
    if (Catalog().ERDocument)
        if (TEREntity* entity = FindEREntity(sTableName)) {
            auto result = NewDictionary(true);
            // Keys are attribute physical names, and the dictionary ignores case.
            for (const TERAttribute* a : entity->DDLAttributeList()) result->Put(a->PName, a->LName);
            return result;
        }
    auto result = std::make_unique<TCommentDictionary>();
    // Modes other than cmLName and cmLNameAndComment get an empty dictionary without reading
    // columns.
    if (cmCommentMode != cmLName && cmCommentMode != cmLNameAndComment) return result;
    const std::unique_ptr<TColumnList> columns = CreateTableColumnDetailList(sTableName);
    std::string lname, remark;
    for (int i = 0; i < columns->Count(); ++i) {
        const TColumnInfo& c = columns->GetColumnInfo(i);
        if (cmCommentMode == cmLName) {
            result->Put(c.Name, c.DBComment);
        } else {
            SplitComment(c.DBComment, lname, remark);
            // Unlike the table list, each column is kept even when its logical name is empty.
            result->Put(c.Name, lname);
        }
    }
    return result;
}

std::unique_ptr<TCommentDictionary> TKdExConnection::CreateTableColumnComment(const std::string& sTableName,
                                                                              TDBCommentMode cmCommentMode, bool bRaw)
{
    CheckBusy();
    m_Logger->WriteDebug("TKdExConnection.CreateTableColumnComment start");
    if (Catalog().ERDocument)
        if (TEREntity* entity = FindEREntity(sTableName)) {
            auto result = NewDictionary(true);
            // With cmNone and no raw request, a matched entity yields an empty dictionary.
            if (cmCommentMode == cmNone && !bRaw) return result;
            const std::string separator = ERSeparator();
            for (const TERAttribute* a : entity->DDLAttributeList()) {
                // Raw and cmComment both get logical name, separator and comment joined, the shape
                // a database comment would have.
                if (bRaw || cmCommentMode == cmComment)
                    result->Put(a->PName, a->LName + separator + a->Comment);
                else if (cmCommentMode == cmLName)
                    result->Put(a->PName, "");
                else
                    result->Put(a->PName, a->Comment);
            }
            return result;
        }
    const uint32_t start = GetTickCount();
    std::unique_ptr<TCommentDictionary> result;
    if (bRaw) {
        // A null dialect answer becomes an empty dictionary.
        result = Dialect().CreateTableColumnComment(*this, sTableName);
        if (!result) result = std::make_unique<TCommentDictionary>();
    } else {
        result = std::make_unique<TCommentDictionary>();
        if (cmCommentMode == cmComment || cmCommentMode == cmLNameAndComment) {
            const std::unique_ptr<TColumnList> columns = CreateTableColumnDetailList(sTableName);
            std::string lname, remark;
            for (int i = 0; i < columns->Count(); ++i) {
                const TColumnInfo& c = columns->GetColumnInfo(i);
                if (cmCommentMode == cmComment) {
                    result->Put(c.Name, c.DBComment);
                } else {
                    SplitComment(c.DBComment, lname, remark);
                    // In cmLNameAndComment only the part after the separator, or regex group 2, is
                    // kept.
                    result->Put(c.Name, remark);
                }
            }
        }
    }
    m_Logger->WriteDebug(fmt::format("TKdExConnection.CreateTableColumnComment end {}ms", Elapsed(start)));
    return result;
}

std::string TKdExConnection::GetTableLName(const std::string& sFullTableName)
{
    std::string schema, table;
    SepalateFullObjectName(sFullTableName, schema, table);
    // The lookup always splits in cmLNameAndComment mode, within the schema parsed from the name;
    // an empty schema asks the dialect for its whole list.
    return CreateTableLNameList(schema, cmLNameAndComment)->Get(sFullTableName);
}

} // namespace kdn2
