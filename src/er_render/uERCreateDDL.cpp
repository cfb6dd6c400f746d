// The DDL writer: header, table sections, views, foreign keys and comment statements of an ER document.
#include "er_render/uERCreateDDL.h"

#include <ctime>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/uLog.h"
#include "base/uTextUtils.h"
#include "er/uER.h"
#include "er/uERTarget.h"
#include "er/uERView.h"
#include "sqltext/uSqlSupport.h"

namespace kdn2 {

namespace {

constexpr const char* kEmptyEntity = "エンティティが空です。 - %s";
constexpr const char* kColumnProblem = "%s\r主キー・インデックス・制約に使用される列に問題があります。";
constexpr const char* kRelationWithoutColumns =
    "リレーションシップのアトリビュート（列）が設定されていません。(%s - %s)";

// The caution block's text; its lines are joined with CR LF inside one script item.
constexpr const char* kCautionLines[] = {
    "  << 注意！！ >>",
    "  BackupToTempTable, RestoreFromTempTable疑似命令が付加されています。",
    "  これにより、drop table, create table 後もデータが残ります。",
    "  この機能は一時的に $$TableName のような一時テーブルを作成します。",
    "  この機能は Kd:SQL Nq-2でのみ有効であることに注意してください。",
};

// A text put after "-- " must stay on its comment line: line breaks become blanks.
std::string OneLine(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

// A "-- " comment line holding a logical name. The script runner reads "--*" and "-- *" as its directive lines,
// and an unknown directive word stops the directives after it (the backup of the next drop among them); a name
// that begins with "*" is therefore moved one blank further, where it reads as plain prose.
std::string CommentLine(std::string_view text)
{
    std::string line = OneLine(text);
    return (!line.empty() && line[0] == '*') ? "--  " + line : "-- " + line;
}

// Position of the end of a quoted span that starts at pos (the start quote), just after its end quote; the end
// quote doubled inside stands for itself. npos when it is not closed.
size_t QuotedSpanEnd(std::string_view s, size_t pos, char quoteEnd)
{
    for (size_t i = pos + 1; i < s.size(); ++i) {
        if (s[i] != quoteEnd) continue;
        if (i + 1 < s.size() && s[i + 1] == quoteEnd) {
            ++i;
            continue;
        }
        return i + 1;
    }
    return std::string_view::npos;
}

// True when the whole text is one identifier enclosed in these quotes.
bool IsWholeQuoted(std::string_view s, char quoteStart, char quoteEnd)
{
    return s.size() >= 2 && s[0] == quoteStart && QuotedSpanEnd(s, 0, quoteEnd) == s.size();
}

// A stored name may carry the quotes of any target, whichever one it is written for now. The end quote of a part
// enclosed whole in "...", [...] or `...`, or 0 when it is not.
char EnclosingQuoteEnd(std::string_view s)
{
    if (s.size() < 2) return 0;
    const char end = s[0] == '[' ? ']' : s[0];
    if (end != '"' && end != ']' && end != '`') return 0;
    return QuotedSpanEnd(s, 0, end) == s.size() ? end : 0;
}

// The name inside such quotes; a doubled end quote stands for one.
std::string Unquoted(std::string_view part, char quoteEnd)
{
    std::string name;
    for (size_t i = 1; i + 1 < part.size(); ++i) {
        name += part[i];
        if (part[i] == quoteEnd) ++i;
    }
    return name;
}

// The name a part stands for: the name inside when it is enclosed in quotes of any kind, else the part itself.
std::string BareName(std::string_view part)
{
    const char end = EnclosingQuoteEnd(part);
    return end ? Unquoted(part, end) : std::string(part);
}

// The first "." that separates a schema from a name: a leading quoted part is stepped over, so a dot inside it
// does not count.
size_t SchemaDot(std::string_view s, char quoteStart, char /*quoteEnd*/)
{
    size_t from = 0;
    if (!s.empty() && (s[0] == '"' || s[0] == '[' || s[0] == '`')) {
        from = QuotedSpanEnd(s, 0, s[0] == '[' ? ']' : s[0]);
        if (from == std::string_view::npos) {
            // An unclosed quote of the target's own kind swallows the rest; another kind's is plain text.
            if (s[0] == quoteStart) return std::string_view::npos;
            from = 0;
        }
    }
    return s.find('.', from);
}

// A name with its quoting undone part by part, upper-cased: two written names that mean the same object meet
// under one key whether or not either was quoted.
std::string NameKey(std::string_view written, char quoteStart, char quoteEnd)
{
    std::string key;
    std::string_view rest = written;
    for (;;) {
        const size_t dot = SchemaDot(rest, quoteStart, quoteEnd);
        std::string_view part = rest.substr(0, dot);
        key += BareName(part);
        if (dot == std::string_view::npos) break;
        key += '.';
        rest = rest.substr(dot + 1);
    }
    return UpperCase(key);
}

// One item of a column list as the list gives it.
struct TListItem {
    std::string Name;
    bool Desc = false;
    // Written in the list's own double quotes: always a name, never an expression.
    bool Quoted = false;
};

// Splits a comma list of columns. An item that begins with a double quote is read as the list's quoted text (a
// doubled quote standing for one). With bExpressions, commas inside parentheses and quoted texts do not split, so
// an index item such as substr(a,1,3) stays whole. A trailing " desc" (any case) becomes the item's mark.
std::vector<TListItem> SplitColumnList(std::string_view list, bool bExpressions)
{
    std::vector<TListItem> items;
    if (list.empty()) return items;
    size_t p = 0;
    const size_t n = list.size();
    for (;;) {
        TListItem item;
        size_t q = p;
        while (q < n && (list[q] == ' ' || list[q] == '\t')) ++q;
        std::string raw;
        if (q < n && list[q] == '"') {
            item.Quoted = true;
            size_t i = q + 1;
            while (i < n) {
                if (list[i] == '"') {
                    if (i + 1 < n && list[i + 1] == '"') {
                        item.Name += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item.Name += list[i++];
            }
            p = i;
        }
        int depth = 0;
        while (p < n) {
            const char c = list[p];
            if (c == ',' && depth == 0) break;
            if (bExpressions) {
                if (c == '(') {
                    ++depth;
                } else if (c == ')' && depth > 0) {
                    --depth;
                } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
                    const size_t end = QuotedSpanEnd(list, p, c == '[' ? ']' : c);
                    const size_t stop = end == std::string_view::npos ? n : end;
                    raw.append(list.substr(p, stop - p));
                    p = stop;
                    continue;
                }
            }
            raw += c;
            ++p;
        }
        if (item.Quoted) {
            const std::string rest(Trim(raw));
            if (SameText(rest, "desc"))
                item.Desc = true;
            else if (!rest.empty())
                item.Name += " " + rest;
        } else {
            if (raw.size() >= 5 && UpperCase(std::string_view(raw).substr(raw.size() - 5)) == " DESC") {
                item.Desc = true;
                raw.resize(raw.size() - 5);
            }
            item.Name = Trim(raw);
        }
        items.push_back(std::move(item));
        if (p >= n) break;
        ++p; // the comma
    }
    return items;
}

// An index item that is an expression rather than a column of the entity.
bool IsExpressionItem(const TListItem& item, TEREntity& entity)
{
    return !item.Quoted && item.Name.find('(') != std::string::npos &&
           !entity.DDLAttributeList().FindAttribute(item.Name) && !entity.GetAttributeByName(item.Name);
}

std::string NowText()
{
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                       local.tm_hour, local.tm_min, local.tm_sec);
}

// The state of one CreateDDL call.
class TDDLRun {
public:
    TDDLRun(const TERCreateDDL& writer, TERDocument& document, bool bSelectedOnly, bool bMySQLDecimal)
        : m_Writer(writer), m_Doc(document), m_Target(ERTargetOf(document.RDBMSType())), m_bSelectedOnly(bSelectedOnly),
          m_Decoder(document.RDBMSType(), true, bMySQLDecimal), m_QS(m_Target.QuoteStart), m_QE(m_Target.QuoteEnd)
    {
        switch (document.SqlSeparator) {
        case 1: m_Sep = "\r/"; break;
        case 2: m_Sep = "\rGO"; break;
        default: m_Sep = ";"; break;
        }
    }

    std::string Run()
    {
        WriteHeader();
        TERObjectList objects = m_Doc.CreateObjectList();
        switch (m_Doc.CreateOrder) {
        case coPName: SortEntityPName(objects); break;
        case coLName: SortEntityLName(objects); break;
        case coTag: SortEntityTag(objects); break;
        case coDependent: SortDependent(objects); break;
        case coDefault: break;
        }
        std::vector<TEREntity*> tables;
        for (TERObject* obj : objects)
            if (IsTable(obj) && Passes(obj) && !obj->Cast<TEREntity>().NoDDL) tables.push_back(&obj->Cast<TEREntity>());
        // A table that the foreign key of a table dropped later refers to cannot be dropped first where the
        // database ignores "cascade": the checks are off for the drops, and on again before the keys are added.
        const bool checksOff = m_Doc.GenerateDropTableStatement && !tables.empty() && *m_Target.ForeignKeyChecksOff;
        if (checksOff) {
            Add(KW(m_Target.ForeignKeyChecksOff) + m_Sep);
            Add("");
        }
        for (TEREntity* table : tables) WriteTable(*table);
        if (checksOff) {
            Add(KW(m_Target.ForeignKeyChecksOn) + m_Sep);
            Add("");
        }
        for (TERObject* obj : objects)
            if (obj && obj->Is<TERView>() && Passes(obj)) WriteView(obj->Cast<TERView>());
        for (TERObject* obj : objects)
            if (obj && obj->Is<TERRelation>() && Passes(obj)) WriteRelation(obj->Cast<TERRelation>());
        if (m_Doc.GenerateCommentStatement) WriteComments(objects);
        size_t size = 0;
        for (const auto& item : m_Script) size += item.size() + 2;
        std::string text;
        text.reserve(size);
        for (const auto& item : m_Script) {
            text += item;
            text += "\r\n";
        }
        return text;
    }

private:
    void Add(std::string item) { m_Script.push_back(std::move(item)); }

    std::string KW(std::string_view s) const { return m_Doc.UpperCaseKeyword ? UpperCase(s) : std::string(s); }
    std::string_view QS() const { return {&m_QS, 1}; }
    std::string_view QE() const { return {&m_QE, 1}; }
    // A table, view, index or constraint name, schema and name quoted apart.
    std::string Q(std::string_view name) const { return m_Writer.SafedIdentifier(name, QS(), QE(), true); }
    // A column name: one name even when it holds a ".".
    std::string QC(std::string_view name) const { return m_Writer.SafedIdentifier(name, QS(), QE(), false); }
    std::string QL(std::string_view list) const { return m_Writer.SafedIdentifiersCommaText(list, QS(), QE()); }
    // An index's column list: expressions are written as given.
    std::string QIndexList(std::string_view list, TEREntity& entity) const
    {
        std::string out;
        bool first = true;
        for (const TListItem& item : SplitColumnList(list, true)) {
            if (!first) out += ',';
            first = false;
            out += IsExpressionItem(item, entity) ? item.Name : QC(item.Name);
            if (item.Desc) out += " desc";
        }
        return out;
    }
    std::string Literal(std::string_view s) const { return QuoteSqlLiteral(s, m_Target.LiteralEscapesBackslash); }
    std::string CommentText(std::string_view lname, std::string_view comment) const
    {
        return DDLCommentText(m_Doc, lname, comment);
    }
    std::string SchemaPrefix(std::string_view name) const
    {
        const size_t dot = SchemaDot(name, m_QS, m_QE);
        return dot == std::string_view::npos ? std::string() : std::string(name.substr(0, dot + 1));
    }
    std::string BaseName(std::string_view name) const
    {
        const size_t dot = SchemaDot(name, m_QS, m_QE);
        // Derived names (keys, indexes) are built from the bare name and quoted whole afterwards.
        return BareName(dot == std::string_view::npos ? name : name.substr(dot + 1));
    }
    bool PrefixesIndexNames() const { return m_Target.IndexNamesInSchema; }
    std::string Key(std::string_view name) const { return NameKey(name, m_QS, m_QE); }
    bool Passes(const TERObject* obj) const { return !m_bSelectedOnly || obj->IsSelected(); }

    // True for what is written as a table: an entity or a subtype symbol, not a view.
    static bool IsTable(const TERObject* obj)
    {
        if (!obj) return false;
        switch (obj->Kind()) {
        case TERObjectKind::Entity:
        case TERObjectKind::Subtype: return true;
        case TERObjectKind::View:
        case TERObjectKind::Relation:
        case TERObjectKind::Comment:
        case TERObjectKind::Shape:
        case TERObjectKind::Line:
        case TERObjectKind::Document: return false;
        }
        return false;
    }

    [[noreturn]] void Fail(TERObject& culprit, const std::string& message)
    {
        m_Doc.SelectedObjects().clear();
        m_Doc.SelectedObjects().push_back(&culprit);
        throw Exception(message);
    }

    // Every column of the list must be a written column of the entity; expressions of an index are not checked.
    void CheckColumns(std::string_view list, TEREntity& entity, TERObject& reported, bool bExpressions)
    {
        for (const TListItem& item : SplitColumnList(list, bExpressions)) {
            if (bExpressions && IsExpressionItem(item, entity)) continue;
            // The entity's own attribute is the one a key names, even when a common column of its name stands in
            // the table for it while it is disabled.
            const TERAttribute* a = entity.GetAttributeByName(item.Name);
            if ((!a || a->Enable) && entity.DDLAttributeList().FindAttribute(item.Name)) continue;
            const std::string inner = FormatIndexed(a && !a->Enable ? ermsg::kDisabledColumn : ermsg::kNotAColumn,
                                                    {item.Name, entity.PName()});
            Fail(reported, FormatIndexed(kColumnProblem, {inner}));
        }
    }

    std::string PrimaryKey(TEREntity& entity)
    {
        try {
            return entity.GetDDLPk();
        } catch (const Exception& e) {
            Fail(entity, FormatIndexed(kColumnProblem, {std::string(e.what())}));
        }
    }

    // The first name the pattern gives for 1, 2, ... whose key is not taken. A pattern without the number gives
    // the same name every time: after as many tries as names are taken, that name is used as it is.
    template <class MakeName>
    std::string FreeName(const std::unordered_set<std::string>& taken, MakeName makeName) const
    {
        std::string name;
        for (int64_t n = 1; n <= static_cast<int64_t>(taken.size()) + 1; ++n) {
            name = makeName(n);
            if (!taken.count(Key(name))) break;
        }
        return name;
    }

    void WriteHeader()
    {
        Add("-- Project Name : " + (m_Doc.ProjectName.empty() ? std::string("noname") : OneLine(m_Doc.ProjectName)));
        Add("-- Date/Time    : " + NowText());
        Add("-- Author       : " + OneLine(m_Doc.Author.empty() ? GetWindowsUserName() : m_Doc.Author));
        Add("-- RDBMS Type   : " + std::string(m_Target.Label));
        Add("-- Application  : Kd:SQL Nq-2");
        Add("");
        if (m_Doc.BackupRestoreTempTable) {
            Add("/*");
            std::string caution;
            for (const char* line : kCautionLines) {
                if (!caution.empty()) caution += "\r\n";
                caution += line;
            }
            Add(std::move(caution));
            Add("*/");
            Add("");
        }
    }

    void WriteTable(TEREntity& e)
    {
        const std::string& t = e.PName();
        if (m_Doc.GenerateComment) Add(CommentLine(e.LName()));
        const std::string pk = PrimaryKey(e);
        CheckColumns(pk, e, e, false);
        if (e.AttributeCount() == 0) Fail(e, FormatIndexed(kEmptyEntity, {e.LName()}));

        if (m_Doc.GenerateDropTableStatement) {
            if (m_Doc.BackupRestoreTempTable) Add("-- * BackupToTempTable");
            const std::string ifExists = m_Doc.DropTableIfExists ? "if exists " : "";
            Add(KW("drop table ") + ifExists + Q(t) + KW(m_Target.DropTableCascade) + m_Sep);
            Add("");
        }
        if (m_Doc.BackupRestoreTempTable) Add("-- * RestoreFromTempTable");

        Add(KW("create table ") + Q(t) + " (");
        bool first = true;
        for (const TERAttribute* a : e.DDLAttributeList()) {
            const std::string type =
                m_Decoder.DecodeType(&m_Doc.DomainDictionary(), a->DataType, e.LName() + "." + a->LName);
            std::string line = QC(a->PName) + " " + type;
            if (!a->DefaultValue.empty()) line += KW(" default ") + a->DefaultValue;
            if (a->NotNull)
                line += KW(" not null");
            else if (m_Target.NullOnTimestamp && SameText(type, "timestamp"))
                line += KW(" null");
            if (!a->Option.empty()) line += " " + a->Option;
            if (InlineComments() && m_Doc.GenerateCommentStatement && UpperCase(a->PName) != "FULLTEXT") {
                const std::string c = CommentText(a->LName, a->Comment);
                if (!c.empty()) line += KW(" comment '") + Literal(c) + "'";
            }
            Add((first ? "  " : "  , ") + line);
            first = false;
        }
        if (!m_Doc.CreatePkIndex && !pk.empty())
            Add(KW("  , constraint ") + Q(FormatIndexed(m_Doc.DefaultPkName, {BaseName(t)})) + KW(" primary key (") +
                QL(pk) + ")");

        std::string tail;
        if (InlineComments()) {
            const std::string c = CommentText(e.LName(), e.Comment);
            if (!c.empty()) tail = KW(" comment '") + Literal(c) + "'";
        }
        if (m_Doc.EnableTableOption) {
            tail += " " + e.TableOption;
            if (!e.TableInnerOption.empty()) Add("  , " + e.TableInnerOption);
        }
        Add(")" + tail + m_Sep);
        Add("");

        WriteIndexes(e, t);
        if (m_Doc.CreatePkIndex && !pk.empty()) WritePkByIndex(t, pk);
    }

    void WriteIndexes(TEREntity& e, const std::string& t)
    {
        int64_t n = 1;
        for (int i = 0; i < e.IndexCount(); ++i) {
            const TERIndex& x = *e.GetIndex(i);
            std::string name = x.Name;
            if (name.empty()) name = FormatIndexed(m_Doc.DefaultIndexName, {BaseName(t), n++});
            std::string key = t + "," + x.Attributes;
            if (!x.Option.empty()) key += ":" + x.Option;
            // An earlier index on the same columns stands for this one only when it enforces as much: a plain one
            // does not hold a unique rule.
            const bool unique = x._Type != 0;
            if (const auto it = m_IndexKeys.find(UpperCase(key)); it != m_IndexKeys.end() && (it->second || !unique))
                continue;
            CheckColumns(x.Attributes, e, e, true);
            const std::string columns = QIndexList(x.Attributes, e);
            if (x._Type == 2) {
                name = Q(name);
                if (m_Target.AddUniqueWithoutConstraint) {
                    Add(KW("alter table ") + Q(t) + KW(" add unique ") + name + " (" + columns + ") " + x.Option +
                        m_Sep);
                } else {
                    Add(KW("alter table ") + Q(t) + KW(" add constraint ") + name);
                    Add(KW("  unique (") + columns + ") " + x.Option + m_Sep);
                }
            } else {
                if (PrefixesIndexNames()) name = SchemaPrefix(t) + name;
                name = Q(name);
                Add(KW(x._Type == 1 ? "create unique index " : "create index ") + name);
                Add(KW("  on ") + Q(t) + "(" + columns + (x.Option.empty() ? ")" : ") " + x.Option) + m_Sep);
            }
            Add("");
            m_IndexNames.insert(Key(name));
            m_IndexKeys[UpperCase(t + "," + x.Attributes)] |= unique;
        }
    }

    void WritePkByIndex(const std::string& t, const std::string& pk)
    {
        const std::string key = UpperCase(t + "," + pk);
        if (!m_IndexKeys.count(key)) {
            std::string name = FormatIndexed(m_Doc.DefaultPkIndexName, {BaseName(t)});
            if (PrefixesIndexNames()) name = SchemaPrefix(t) + name;
            name = Q(name);
            Add(KW("create unique index ") + name);
            Add(KW("  on ") + Q(t) + "(" + QL(pk) + ")" + m_Sep);
            Add("");
            m_IndexKeys.emplace(key, true);
            // Taken, so that no parent-side index gets the same name.
            m_IndexNames.insert(Key(name));
        }
        Add(KW("alter table ") + Q(t));
        Add(KW("  add constraint ") + Q(FormatIndexed(m_Doc.DefaultPkName, {BaseName(t)})) + KW(" primary key (") +
            QL(pk) + ")" + m_Sep);
        Add("");
    }

    void WriteView(TERView& v)
    {
        v.UpdateAttribute();
        if (v.NoDDL) return;
        const std::string& name = v.PName();
        const TERMaterializedForm form =
            v.MaterializedView ? m_Target.MaterializedForm : TERMaterializedForm::PlainView;
        const bool db2Table = form == TERMaterializedForm::SummaryTable;
        const bool materialized = form == TERMaterializedForm::MaterializedView;
        if (m_Doc.GenerateComment) Add(CommentLine(v.LName()));
        if (m_Doc.GenerateDropTableStatement) {
            const std::string ifExists = m_Doc.DropTableIfExists ? KW("if exists ") : "";
            const char* drop = db2Table ? "drop table " : materialized ? "drop materialized view " : "drop view ";
            Add(KW(drop) + ifExists + Q(name) + m_Sep);
            Add("");
        }
        if (db2Table) {
            Add(KW("create table ") + Q(name) + KW(" as ("));
            Add(v.Query);
            Add(KW(")"));
            Add(KW(" data initially deferred"));
            Add(KW(" refresh deferred"));
            Add(KW(" maintained by system"));
            Add(KW(" enable query optimization"));
            Add(m_Sep);
            Add("");
            Add(KW("refresh table ") + Q(name));
        } else {
            Add(KW(materialized ? "create materialized view " : "create view ") + Q(name) + KW(" as "));
            Add(v.Query);
        }
        Add(m_Sep);
        Add("");
    }

    void WriteRelation(TERRelation& r)
    {
        TEREntity* parent = r.Entity1();
        TEREntity* child = r.Entity2();
        if (r.NoDDL) return;
        if (!parent || !child) {
            // The script would run and build a database without the rule, so the run says what it left out.
            if (m_Doc.CreateFk || m_Doc.FKParentIndex)
                Logger().WriteWarn(fmt::format("relationship {} not written: the ER file holds no entity {}",
                                               RelationTitle(r), !parent ? r.EntityPName1() : r.EntityPName2()));
            return;
        }
        const std::string& parentName = r.EntityPName1();

        if (m_Doc.FKParentIndex) {
            const std::string key = UpperCase(parentName + "," + r.Attributes1);
            if (!m_IndexKeys.count(key) && !StartsWithColumns(PrimaryKey(*parent), r.Attributes1)) {
                const std::string prefix = PrefixesIndexNames() ? SchemaPrefix(parentName) : std::string();
                const std::string base = BaseName(parentName);
                // Compared as written (prefixed and quoted) with the names written before, so that the same
                // index name never goes to two tables.
                const std::string name = FreeName(m_IndexNames, [&](int64_t n) {
                    return Q(prefix + FormatIndexed(m_Doc.DefaultIndexName, {base, n}));
                });
                const bool unique = r.RelationType1 == rtZeroOne || r.RelationType1 == rtOne;
                Add(KW(unique ? "create unique index " : "create index ") + name);
                Add(KW("  on ") + Q(parentName) + "(" + QL(r.Attributes1) + ")" + m_Sep);
                Add("");
                m_IndexNames.insert(Key(name));
                m_IndexKeys.emplace(key, unique);
            }
        }

        if (parent->NoDDL || child->NoDDL || parent->Is<TERView>() || child->Is<TERView>() || !m_Doc.CreateFk) return;
        CheckColumns(r.Attributes1, *parent, r, false);
        CheckColumns(r.Attributes2, *child, r, false);
        if (r.Attributes1.empty() && r.Attributes2.empty())
            Fail(r, FormatIndexed(kRelationWithoutColumns, {parent->LName(), child->LName()}));
        if (!(r.RelationType1 == rtOne || (r.RelationType1 == rtZeroOne && !m_Doc.CreateFK_ParentCard1Only))) return;

        const std::string& childName = r.EntityPName2();
        Add(KW("alter table ") + Q(childName));
        std::string fkName;
        if (!r.PName.empty()) {
            fkName = Q(r.PName);
        } else {
            const std::string base = BaseName(childName);
            fkName = FreeName(m_FkNames, [&](int64_t n) { return Q(FormatIndexed(m_Doc.DefaultFkName, {base, n})); });
        }
        std::string actions;
        auto addAction = [&](const std::string& own, const std::string& fallback, const char* words) {
            const std::string& option = own.empty() ? fallback : own;
            if (option.empty()) return;
            actions += "\r";
            actions += StartsWithOnClause(option) ? "  " + option : words + option;
        };
        addAction(r.FkOnDeleteOption, m_Doc.FkOnDeleteOption, "  on delete ");
        addAction(r.FkOnUpdateOption, m_Doc.FkOnUpdateOption, "  on update ");
        Add(KW("  add constraint ") + fkName + KW(" foreign key (") + QL(r.Attributes2) + ")" + KW(" references ") +
            Q(parentName) + "(" + QL(r.Attributes1) + ")" + KW(actions) + m_Sep);
        m_FkNames.insert(Key(fkName));
        Add("");
    }

    // A relationship as the user finds it in the diagram: its name, or else its two ends.
    static std::string RelationTitle(const TERRelation& r)
    {
        const std::string ends = r.EntityPName1() + " - " + r.EntityPName2();
        return r.PName.empty() ? "(" + ends + ")" : r.PName + " (" + ends + ")";
    }

    bool InlineComments() const { return m_Target.CommentForm == TERCommentForm::Inline; }

    // The comment statements of tables and views after the foreign keys, where the target has them apart from
    // the create table statement.
    void WriteComments(const TERObjectList& objects)
    {
        const auto commented = [this](TERObject* obj) {
            return obj && obj->Is<TEREntity>() && Passes(obj) && !obj->Cast<TEREntity>().NoDDL;
        };
        switch (m_Target.CommentForm) {
        case TERCommentForm::CommentOn:
            for (TERObject* obj : objects)
                if (commented(obj)) WriteCommentStatements(obj->Cast<TEREntity>());
            break;
        case TERCommentForm::ExtendedProperty:
            // Document order here, whatever the creation order.
            for (int i = 0; i < m_Doc.Count(); ++i)
                if (TERObject* obj = m_Doc.GetObj(i); commented(obj)) WriteExtendedProperties(obj->Cast<TEREntity>());
            break;
        case TERCommentForm::Inline: break;
        }
    }

    void WriteCommentStatements(TEREntity& e)
    {
        const std::string& t = e.PName();
        const std::string c = CommentText(e.LName(), e.Comment);
        if (!c.empty()) {
            const char* form = "comment on table ";
            if (const auto* view = e.As<TERView>())
                form = view->MaterializedView ? m_Target.MaterializedViewCommentOn : m_Target.ViewCommentOn;
            Add(KW(form) + Q(t) + KW(" is '") + Literal(c) + "'" + m_Sep);
        }
        for (const TERAttribute* a : e.DDLAttributeList())
            Add(KW("comment on column ") + Q(t) + "." + QC(a->PName) + KW(" is '") +
                Literal(CommentText(a->LName, a->Comment)) + "'" + m_Sep);
        Add("");
    }

    void WriteExtendedProperties(TEREntity& e)
    {
        // The procedure takes the names themselves, not as written in a script: quotes are undone.
        const std::string& name = e.PName();
        const size_t dot = SchemaDot(name, m_QS, m_QE);
        const std::string schema = dot == std::string::npos ? std::string("dbo") : BareName(name.substr(0, dot));
        const std::string object = BaseName(name);
        const bool isView = e.Is<TERView>();
        const std::string type = isView ? "VIEW" : "TABLE";
        const std::string level0 = m_Target.ExtendedPropertyOwner;
        // The names go inside N'...' literals: their quotes are doubled like any other text there.
        const std::string target =
            "', N'" + level0 + "', N'" + Literal(schema) + "', N'" + type + "', N'" + Literal(object);
        const std::string c = CommentText(e.LName(), e.Comment);
        if (!c.empty())
            Add(KW("execute") + " sp_addextendedproperty N'MS_Description', N'" + Literal(c) + target +
                KW("', null, null") + m_Sep);
        for (const TERAttribute* a : isView ? e.ShowAttributeList() : e.DDLAttributeList()) {
            const std::string c2 = CommentText(a->LName, a->Comment);
            if (c2.empty()) continue;
            Add(KW("execute") + " sp_addextendedproperty N'MS_Description', N'" + Literal(c2) + target +
                "', N'COLUMN', N'" + Literal(BareName(a->PName)) + "'" + m_Sep);
        }
        Add("");
    }

    const TERCreateDDL& m_Writer;
    TERDocument& m_Doc;
    const TERTarget& m_Target;
    const bool m_bSelectedOnly;
    const TERDomainDecoder m_Decoder;
    const char m_QS;
    const char m_QE;
    std::string m_Sep;
    TStringList m_Script;
    // Upper-cased: table "," column list, and whether an index written on them holds them unique.
    std::unordered_map<std::string, bool> m_IndexKeys;
    // Name keys (NameKey) of the index and foreign-key names written.
    std::unordered_set<std::string> m_IndexNames;
    std::unordered_set<std::string> m_FkNames;
};

} // namespace

std::string TERCreateDDL::CreateDDL()
{
    if (!m_Document) throw Exception("TERCreateDDL: no document");
    return TDDLRun(*this, *m_Document, m_bDDL_SelectedOnly, m_bMySQLDecimal).Run();
}

std::string TERCreateDDL::SafedIdentifier(std::string_view sIdentifier, std::string_view sQuoteStart,
                                          std::string_view sQuoteEnd, bool bSeparate) const
{
    const char qs = sQuoteStart.empty() ? '"' : sQuoteStart[0];
    const char qe = sQuoteEnd.empty() ? qs : sQuoteEnd[0];
    const bool force = m_Document && m_Document->ForceQuoteIdentifier;
    auto part = [&](std::string_view s) -> std::string {
        if (s.empty() || IsWholeQuoted(s, qs, qe)) return std::string(s);
        bool enclose = force;
        std::string inner;
        if (const char end = EnclosingQuoteEnd(s)) {
            // Quoted for another target: the same name, in this target's quotes.
            inner = Unquoted(s, end);
            s = inner;
            enclose = true;
        } else if (!enclose && !IsAsciiIdentifier(s)) {
            // One character that is not a letter of some script (a digit, "*", ";", "-") is no name unquoted.
            const bool oneChar = Utf8CharLength(s, 1) == TextLength(s);
            enclose = !oneChar || static_cast<unsigned char>(s[0]) < 0x80;
        }
        if (!enclose) return std::string(s);
        std::string out(1, qs);
        for (char c : s) {
            out += c;
            if (c == qe) out += qe;
        }
        out += qe;
        return out;
    };
    const size_t dot = bSeparate ? SchemaDot(sIdentifier, qs, qe) : std::string_view::npos;
    if (dot == std::string_view::npos) return part(sIdentifier);
    return part(sIdentifier.substr(0, dot)) + "." + part(sIdentifier.substr(dot + 1));
}

std::string TERCreateDDL::SafedIdentifiersCommaText(std::string_view sIdentifiers, std::string_view sQuoteStart,
                                                    std::string_view sQuoteEnd) const
{
    std::string out;
    bool first = true;
    for (const TListItem& item : SplitColumnList(sIdentifiers, false)) {
        if (!first) out += ',';
        first = false;
        out += SafedIdentifier(item.Name, sQuoteStart, sQuoteEnd, false);
        if (item.Desc) out += " desc";
    }
    return out;
}

std::string DDLCommentText(const TERDocument& document, std::string_view sLName, std::string_view sComment)
{
    std::string text;
    if (document.GenerateCommentStatement_LName) {
        text = sLName;
        if (document.GenerateCommentStatement_Comment && !sComment.empty()) {
            const std::string& sep = document.GenerateCommentStatement_Separator;
            text += sep;
            if (sep == "\t") text += ' ';
            text += sComment;
        }
    } else if (document.GenerateCommentStatement_Comment) {
        text = sComment;
    }
    return std::string(Trim(text));
}

bool StartsWithColumns(std::string_view sKeyList, std::string_view sColumnList)
{
    const TStringList keys = SplitCommaText(sKeyList, false);
    const TStringList columns = SplitCommaText(sColumnList, false);
    if (columns.size() > keys.size()) return false;
    for (size_t i = 0; i < columns.size(); ++i)
        if (!SameText(columns[i], keys[i])) return false;
    return true;
}

bool StartsWithOnClause(std::string_view sOption)
{
    TTextPos pos = SkipBlanksAndComments(sOption, 1);
    const std::string_view on = GetSqlToken(sOption, pos, false, false);
    if (!SameText(on, "ON")) return false;
    pos = SkipBlanksAndComments(sOption, pos + TextLength(on));
    const std::string_view word = GetSqlToken(sOption, pos, false, false);
    return SameText(word, "DELETE") || SameText(word, "UPDATE");
}

} // namespace kdn2
