// The ER document: the in-memory diagram that owns its objects, pages, domains and common attributes, carries the
// display and DDL settings and the target database, and reads and writes the ER file.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/uConvert.h"
#include "base/uOption.h"
#include "er/uERCommon.h"
#include "er/uERDomainDecoder.h"
#include "er/uEREntity.h"
#include "er/uERImageCache.h"
#include "er/uERObject.h"
#include "er/uERObjectList.h"
#include "er/uERRelation.h"

namespace kdn2 {

// Notation of relationships.
enum TERViewFormat : uint8_t { vfIE, vfIDEF1X };
// Order in which the DDL writer emits tables.
enum TERCreateOrder : uint8_t { coDefault, coPName, coLName, coTag, coDependent };

// One page of the document under its name.
struct TERPageEntry {
    std::string Name;
    std::unique_ptr<TERPage> Page;
};

// One user domain under its entry text (name "=" data type, or the name).
struct TERDomainEntry {
    std::string Text;
    std::unique_ptr<TERDomain> Domain;
};

// The ER diagram in memory.
class TERDocument : public TERObject {
public:
    TERDocument();
    ~TERDocument() override;
    static constexpr bool IsKind(TERObjectKind kind) { return kind == TERObjectKind::Document; }

    // ---- object list (slot 0 is the topmost object; slots may be empty) ----

    // Number of slots, empty ones included.
    int Count() const { return static_cast<int>(m_List.size()); }
    // The object in slot nIdx; null at or past Count; a negative index raises.
    TERObject* GetObj(int nIdx) const;
    // Puts obj into the existing slot nIdx and hands back the object that was there.
    std::unique_ptr<TERObject> SetObj(int nIdx, std::unique_ptr<TERObject> obj);
    // Appends obj below all others (the next lower ZOrder) and returns it.
    TERObject* AddObj(std::unique_ptr<TERObject> obj);
    template <class T>
    T* AddObj(std::unique_ptr<T> obj)
    {
        return static_cast<T*>(AddObj(std::unique_ptr<TERObject>(std::move(obj))));
    }
    // Inserts obj at nPos (0 to Count): on top at 0, at the bottom at Count, else the list is renumbered.
    TERObject* InsertObj(int nPos, std::unique_ptr<TERObject> obj);
    // Empties slot nIdx and hands its object back to the caller.
    std::unique_ptr<TERObject> DelObj(int nIdx);
    // Empties the first slot holding obj and hands it back; null when obj is not in the list.
    std::unique_ptr<TERObject> DelObj(TERObject* obj);
    // Empties slot nIdx and frees its object; an entity takes its relationships with it.
    void DelAndFreeObj(int nIdx);
    // The same for the first slot holding obj; nothing when absent.
    void DelAndFreeObj(TERObject* obj);
    // Removes every empty slot, keeping the order of the others.
    void PackNullObjects();
    // Frees every object and empties the list and the selection.
    void Clear();
    // Removes every slot without freeing anything and hands the objects back.
    TEROwnedObjectList ClearNotFreeObj();
    // The slots in list order (empty ones included) as references; the document keeps owning the objects.
    TERObjectList CreateObjectList() const;
    // The owning list itself.
    const TEROwnedObjectList& Objects() const { return m_List; }
    // The selected objects (references).
    TERObjectList& SelectedObjects() { return m_SelectedERObjList; }
    const TERObjectList& SelectedObjects() const { return m_SelectedERObjList; }

    // ---- z-order ----

    // Recomputes the lowest and highest ZOrder in use (both 0 for an empty list); empty slots are skipped.
    void UpdateMinMaxZOrder();
    // Gives slot i the ZOrder Count - i - 1, skipping empty slots; bounds become 0 and Count.
    void RenumZOrder();
    int32_t MinZOrder() const { return m_nMinZOrder; }
    int32_t MaxZOrder() const { return m_nMaxZOrder; }
    // Sorts the document's own list by descending ZOrder, then ascending LoadOrder.
    void SortZOrder();

    // ---- pages ----

    // The pages in file order.
    const std::vector<TERPageEntry>& Pages() const { return m_ssPages; }
    std::vector<TERPageEntry>& Pages() { return m_ssPages; }
    // Page nIdx; an index outside the list raises the list's index error.
    TERPage* GetPageInfo(int nIdx) const;
    // The first page named sPageName ignoring ASCII case, or null.
    TERPage* GetPageInfo(std::string_view sPageName) const;
    // Index of the page named sPageName ignoring ASCII case, or -1.
    int IndexOfPage(std::string_view sPageName) const;
    // Adds a page under sName and returns it.
    TERPage* AddPage(std::string sName);
    // The page named by CurrentPage, looked up anew.
    TERPage* GetCurrentPageInfo() const { return GetPageInfo(m_sCurrentPage); }
    // Name of the page being shown; writing a name that is no page raises "ページが見つかりません。 : <name>".
    const std::string& CurrentPage() const { return m_sCurrentPage; }
    void SetCurrentPage(std::string_view sName);

    // ---- domains and common attributes ----

    // User domains in file order.
    std::vector<TERDomainEntry>& DomainList() { return m_ssDomainList; }
    const std::vector<TERDomainEntry>& DomainList() const { return m_ssDomainList; }
    // Domain name (exact) to domain.
    TERDomainDictionary& DomainDictionary() { return m_dicDomainDictionary; }
    const TERDomainDictionary& DomainDictionary() const { return m_dicDomainDictionary; }
    // The common attributes that entities may include.
    TEROwnedAttributeList& CommonAttributes() { return m_CommonAttributes; }
    const TEROwnedAttributeList& CommonAttributes() const { return m_CommonAttributes; }
    // The decoder of the current target database.
    const TERDomainDecoder& DomainDecoder() const { return *m_DomainDecoder; }
    // Pictures of shapes.
    TERImageCache& ImageCache() { return *m_ImageCache; }

    // ---- target database ----

    TRDBMSType RDBMSType() const { return m_RDBMSType; }
    // Stores the kind and re-creates the domain decoder for it.
    void SetRDBMSType(TRDBMSType value);
    const std::string& RDBMSTypeName() const { return m_sRDBMSTypeName; }
    // Maps a name or label ("pgsql", "MSSQL", "Oracle Database") to a kind and its canonical label, re-creating
    // the domain decoder; an unknown text changes nothing.
    void SetRDBMSTypeName(std::string_view value);
    // Whether SetRDBMSTypeName takes the text for a kind.
    static bool IsRDBMSTypeName(std::string_view value);
    // Appends the name of every target database kind.
    static void GetRDBMSTypeNames(TStringList& ssNames);
    // The name of a kind; empty outside the enumeration.
    static std::string GetRDBMSTypeName(int rdbmsType);
    // The display label of a kind.
    static std::string GetRDBMSTypeLabel(int rdbmsType);
    // The display label of the kind named sName (ASCII case ignored); empty when none.
    static std::string GetRDBMSTypeLabel(std::string_view sName);

    // ---- display settings with side effects ----

    int32_t Scale() const { return m_nScale; }
    void SetScale(int32_t value);
    int32_t DPI() const { return m_nDPI; }
    void SetDPI(int32_t value);
    TERAntiAliasType TextAntiAlies() const { return m_TextAntiAlies; }
    void SetTextAntiAlies(TERAntiAliasType value) { m_TextAntiAlies = value; }
    bool LogicalView() const { return m_bLogicalView; }
    void SetLogicalView(bool value);
    int32_t DecodeDomain() const { return m_nDecodeDomain; }
    void SetDecodeDomain(int32_t value);
    const std::string& FontName() const { return m_sFontName; }
    void SetFontName(std::string value);
    double FontSize() const { return m_nFontSize; }
    void SetFontSize(double value);
    bool ShowPageoutRelation() const { return m_bShowPageoutRelation; }
    void SetShowPageoutRelation(bool value);
    TERPaperSize PaperSize_old() const { return m_PaperSize_Old; }
    // Stores the size (B1 gives A4 landscape), sets Width_ and Height_ and pulls objects back onto their paper.
    void SetPaperSize_old(TERPaperSize value);
    int32_t Width_() const { return m_nWidth; }
    int32_t Height_() const { return m_nHeight; }
    int32_t DrawCounter() const { return m_nDrawCounter; }

    // Logical 0.1 mm to pixels at DPI and Scale.
    float L2P(int32_t nValue) const;
    // Pixels to logical 0.1 mm, rounded half to even.
    int32_t P2L(float nValue) const;
    // FontSize at Scale.
    double CalcFontSize() const;
    // CalcFontSize in pixels at 96 DPI.
    double CalcFontHeight() const;

    // ---- queries and upkeep ----

    // Places every object on an existing page.
    void Validation();
    // The first entity (views and subtypes included) whose PName equals sPName ignoring ASCII case, or null.
    TEREntity* SearchEntity(std::string_view sPName) const;
    // The relationships in the list naming sName (ASCII case ignored) at either end, in list order.
    std::vector<TERRelation*> RelationsNaming(std::string_view sName) const;
    // The same in no particular order, a relationship naming the entity at both ends listed twice: for a question
    // whose answer does not depend on the order, without the walk of the document that ordering takes.
    const std::vector<TERRelation*>& RelationEndsNaming(std::string_view sName) const;
    // The same over the selection.
    TEREntity* SearchSelectedEntity(std::string_view sPName) const;
    void NotifyRenameEntity(TEREntity* entity, const std::string& sOldEntityPName,
                            const std::string& sNewEntityPName) override;
    void NotifyRenameAttributes(TEREntity* entity, const std::string& sEntityPName,
                                const std::string& sOldAttributePName, const std::string& sNewAttributePName) override;
    // Clears the foreign-key flag of every attribute of every entity.
    void ClearFkFlag();
    // Flags the attributes named sAttributeName (ASCII case ignored) of every entity named exactly sEntityPName.
    void NotifyFkFlag(std::string_view sEntityPName, std::string_view sAttributeName);
    // Recomputes every foreign-key flag from the relationships.
    void SetupFkFlag();
    // Pulls objects back onto their paper and clamps relationship bars.
    void CheckERObjPos();
    // "*NAME" through the user domains only; anything else unchanged.
    std::string DecodeUserDomain(std::string_view sDomainedType) const;
    // User and default domains for the current target; the text unchanged when decoding fails.
    std::string DecodeUserAndDefaultDomain(std::string_view sDomainedType) const;
    // Renames a page and the positions on it; raises "no page error" for an unknown old or a taken new name.
    void RenamePage(std::string_view sOldName, std::string_view sNewName);
    // sIdentifier followed by the first free number from 1 to 1,000,000 (ASCII case ignored); empty when none.
    std::string SearchNewEntityName(std::string_view sIdentifier) const;

    // ---- file ----

    // Reads the named ER file, a regular file or a pipe (a device is refused), as the stream below.
    void OpenDocument(const std::string& sFileName);
    // Reads an ER file from the bytes of a stream, finding the encoding by byte-order mark or ENCODING tag. A byte
    // that encoding cannot read raises "'<sFileName>' is not valid <encoding>: byte offset <n>."; so does a UTF-16
    // tag written in 8 bits, and bytes with no section the format knows raise too.
    void OpenDocument(std::istream& stream, const std::string& sFileName);
    // Reads an ER file from decoded lines; objects already in the document stay and the new ones follow.
    void OpenDocument(const TStringList& ssContents, const std::string& sFileName);
    // Appends the six header lines of every ER file.
    static void OutputHeader(TStringList& ssSource);
    // Appends the whole file to ssContents.
    void SaveDocument(TStringList& ssContents, TERSaveMode saveMode);
    // Writes the whole file to FileName in UTF-8 with a byte-order mark and CR LF.
    void SaveDocument();
    // A new document read from this one's complete save; its FileName is empty.
    std::unique_ptr<TERDocument> CreateCopy();

    // ---- entity lists as CSV in the shape of catalog listings ----
    // Each builds every row first and then creates or replaces sFileName: CR LF after every line, in encoding
    // with its byte-order mark, or in the locale's charset without one when encoding is null. A character the
    // encoding cannot hold raises an error naming the file. Names without entity and NoDDL entities give no rows.

    // Entities of ssEntityList as tables.
    void OutputEntityListCSV(const TStringList& ssEntityList, const std::string& sFileName,
                             const TEncoding* encoding) const;
    // Their attributes as columns (DDL attributes with bOutputCommonColumn, else every attribute).
    void OutputEntityAttributeCSV(const TStringList& ssEntityList, const std::string& sFileName,
                                  const TEncoding* encoding, bool bOutputCommonColumn) const;
    // Their indexes.
    void OutputEntityIndexCSV(const TStringList& ssEntityList, const std::string& sFileName,
                              const TEncoding* encoding) const;
    // The relationships touching one of them (names compared ignoring case), child end as the table.
    void OutputEntityRelationCSV(const TStringList& ssEntityList, const std::string& sFileName,
                                 const TEncoding* encoding) const;
    // Every user domain of the document; ssEntityList is not read.
    void OutputEntityDomainCSV(const TStringList& ssEntityList, const std::string& sFileName,
                               const TEncoding* encoding) const;

    // The "[Manager]" section.
    void Load(const TStringList& ssSource, int nStartLineNo) override;
    void Save(TStringList& ssSource, TERSaveMode saveMode) override;

    // ---- plain settings ----

    std::string FileName;
    bool IsReadOnly = false;
    bool IsWine = false;
    TColor NonAttributesRelationColor = -1;
    TERViewFormat ViewFormat = vfIE;
    bool UseNondependenceDashLine = false;
    std::string ProjectName;
    std::string Author;
    bool ReadOnlyRecommend = false;
    int32_t MaxEntityRowShow = 1000;
    std::string HeaderLeft, HeaderCenter, HeaderRight, FooterLeft, FooterCenter, FooterRight;
    // Name patterns for FormatIndexed: %0:s is the table, %1:d the number.
    std::string DefaultPkName = "%0:s_PKC";
    std::string DefaultPkIndexName = "%0:s_PKI";
    std::string DefaultIndexName = "%0:s_IX%1:d";
    std::string DefaultFkName = "%0:s_FK%1:d";
    bool ShowTag = true;
    bool ShowCommonAttributes = false;
    bool ShowDisableAttributes = false;
    std::string Comment;
    bool ForceQuoteIdentifier = false;
    bool GenerateComment = true;
    bool GenerateDropTableStatement = false;
    bool DropTableIfExists = false;
    bool BackupRestoreTempTable = true;
    bool EnableTableOption = true;
    bool CreatePkIndex = false;
    bool CreateFk = false;
    std::string FkOnDeleteOption;
    std::string FkOnUpdateOption;
    bool CreateFK_ParentCard1Only = false;
    bool FKParentIndex = false;
    bool GenerateCommentStatement = true;
    bool GenerateCommentStatement_Comment = true;
    std::string GenerateCommentStatement_Separator = ":";
    bool GenerateCommentStatement_LName = true;
    int32_t SqlSeparator = 0;
    bool UpperCaseKeyword = false;
    TERCreateOrder CreateOrder = coDefault;
    bool BugFixEntityWidth = true;
    // The object list was changed.
    bool Modified = false;
    // Attribute text that entity drawing highlights.
    std::string FindAttributeText;

private:
    friend class TEREntity;
    friend class TERRelation;

    // Name-index upkeep: entities by ASCII-upper PName and relationships by each end's ASCII-upper name, for the
    // objects in the list, so lookups and renames while a large file loads stay constant-time.
    void IndexObject(TERObject* obj);
    void UnindexObject(TERObject* obj);
    void EntityRenamed(TEREntity* entity, const std::string& sOld, const std::string& sNew);
    void RelationEndRenamed(TERRelation* relation, const std::string& sOld, const std::string& sNew);
    // Frees the relationships naming sPName exactly at either end (an entity's destruction).
    void FreeRelationsOfExact(const std::string& sPName);
    std::unique_ptr<TERObject> TakeSlot(size_t nIdx);
    void CheckIndex(int nIdx, size_t nLimit) const;
    void OpenDocumentBytes(std::string_view bytes, const std::string& sFileName);
    // Both true when a section the format knows was met.
    bool LoadDocument(const std::vector<std::string_view>& ssContents);
    bool LoadLines(const std::vector<std::string_view>& ssContents);

    // The steps of reading the "[Manager]" section (Load); TManagerReading carries what the page lines read last
    // take from the settings before them.
    struct TManagerReading;
    // Forgets what an earlier section set: domains, common attributes and, before any object, the pages.
    void ResetManagerSection();
    // One "Domain=" line: a name and its data type.
    void LoadDomain(const std::string& sValue);
    // One "DomainInfo=" line: describes a domain declared before, or declares one.
    void LoadDomainInfo(const std::string& sValue, TManagerReading& reading);
    // One line of what the diagram says about itself and how it is shown; false for any other key.
    bool LoadDisplaySetting(const std::string& sKey, const std::string& sValue, TManagerReading& reading);
    // One line of the target database, the DDL settings or the common columns; other keys are passed over.
    void LoadDDLSetting(const std::string& sKey, const std::string& sValue);
    // The "Page=" and "PageInfo=" lines.
    void LoadPages(const TStringList& ssSource, int nStartLineNo, const TManagerReading& reading);

    TEROwnedObjectList m_List;
    TERObjectList m_SelectedERObjList;
    int32_t m_nWidth = 2870;
    int32_t m_nHeight = 2000;
    int32_t m_nDrawCounter = 0;
    std::unique_ptr<TERImageCache> m_ImageCache;
    std::unique_ptr<TERDomainDecoder> m_DomainDecoder;
    int32_t m_nNewEntityNo = 1;
    int32_t m_nScale = 100;
    int32_t m_nDPI = 96;
    TERAntiAliasType m_TextAntiAlies = aaAntiAlias;
    std::string m_sCurrentPage = "Main";
    int32_t m_nMinZOrder = 0;
    int32_t m_nMaxZOrder = 0;
    std::vector<TERPageEntry> m_ssPages;
    std::vector<TERDomainEntry> m_ssDomainList;
    TERDomainDictionary m_dicDomainDictionary;
    bool m_bLogicalView = true;
    int32_t m_nDecodeDomain = 0;
    std::string m_sFontName = "Tahoma";
    double m_nFontSize = 9;
    TERPaperSize m_PaperSize_Old = psA4Landscape;
    bool m_bShowPageoutRelation = true;
    TEROwnedAttributeList m_CommonAttributes;
    TRDBMSType m_RDBMSType = rtOracle;
    std::string m_sRDBMSTypeName;
    std::unordered_map<std::string, std::vector<TEREntity*>> m_EntityIndex;
    std::unordered_map<std::string, std::vector<TERRelation*>> m_RelationEndIndex;
};

// A CSV field: quotes doubled, and the whole put in quotes when it holds a quote, a comma, CR or LF.
std::string QuoteCsvField(std::string_view text);
// A physical name split at its first "." into schema and name; no "." gives an empty schema.
void SplitSchemaName(std::string_view sName, std::string& sSchema, std::string& sTable);

} // namespace kdn2
