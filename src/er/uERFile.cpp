// The ER file: finding the encoding, splitting the text into sections, the "[Manager]" section, and writing.
#include <algorithm>
#include <cerrno>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/uConvert.h"
#include "base/uTextFile.h"
#include "er/uER.h"
#include "er/uERRelation.h"
#include "er/uERShapes.h"
#include "er/uERSubtype.h"
#include "er/uERView.h"
#include "base/uIconv.h"
#include "base/uSafeFileWriter.h"

namespace kdn2 {

namespace {

constexpr int kFormatVersion = 21;

// A charset the reader decodes with: iconv's name for it and the name messages give it.
struct TERCharset {
    std::string Charset;
    std::string Name;
};

// The charset of a Windows code page number.
TERCharset CharsetOfCodePage(int32_t cp)
{
    switch (cp) {
    case 65001: return {"UTF-8", "UTF-8"};
    case 1200: return {"UTF-16LE", "UTF-16LE"};
    case 1201: return {"UTF-16BE", "UTF-16BE"};
    case 932: return {"CP932", "Shift_JIS"};
    case 20932: return {"EUC-JP-MS", "EUC-JP"};
    default: return {fmt::format("CP{}", cp), fmt::format("CP{}", cp)};
    }
}

// What the start of a file says about its encoding.
struct TERFileEncoding {
    TERCharset Charset{"UTF-8", "UTF-8"};
    size_t BomLength = 0;
    // Where the ENCODING tag that chose the charset stands, npos when a byte-order mark or nothing chose it.
    size_t TagOffset = std::string_view::npos;
};

// The charset the file's start names: a byte-order mark, else the ENCODING tag of the header, else UTF-8.
TERFileEncoding FindCharset(std::string_view bytes)
{
    const std::string_view head = bytes.substr(0, 1024);
    TERFileEncoding found;
    if (head.size() >= 3 && head.substr(0, 3) == "\xEF\xBB\xBF") {
        found.BomLength = 3;
        return found;
    }
    if (head.size() >= 2 && head.substr(0, 2) == "\xFF\xFE") {
        found.BomLength = 2;
        found.Charset = CharsetOfCodePage(1200);
        return found;
    }
    if (head.size() >= 2 && head.substr(0, 2) == "\xFE\xFF") {
        found.BomLength = 2;
        found.Charset = CharsetOfCodePage(1201);
        return found;
    }
    // The tag is looked for as the writer spells it, upper-cased like the header it is looked for in.
    const std::string upper = UpperCase(head);
    static const std::string kTag = "# KD:ER ENCODING:";
    const size_t at = upper.find(kTag);
    if (at == std::string::npos) return found;
    std::string value = upper.substr(at + kTag.size());
    value = value.substr(0, value.find('\r'));
    value = value.substr(0, value.find('\n'));
    found.TagOffset = at;
    if (value.empty() || value == "UTF8" || value == "UTF-8") return found;
    if (value == "SHIFT_JIS" || value == "SHIFTJIS" || value == "SJIS" || value == "MS932") {
        found.Charset = CharsetOfCodePage(932);
    } else if (value == "UTF16LE" || value == "UTF16") {
        found.Charset = CharsetOfCodePage(1200);
    } else if (value == "UTF16BE") {
        found.Charset = CharsetOfCodePage(1201);
    } else if (value.size() >= 2 && value.compare(0, 2, "CP") == 0) {
        found.Charset = CharsetOfCodePage(StrToInt(value.substr(2)));
        if (!platform::IconvKnows(found.Charset.Charset))
            throw EConvertError(fmt::format("Code page {} is not supported.", value));
    } else {
        try {
            const TERCharset charset = CharsetOfCodePage(StrToInt(value));
            if (platform::IconvKnows(charset.Charset)) found.Charset = charset;
        } catch (const EConvertError&) {
            // A tag naming no code page we know is read as no tag: the file is read as UTF-8, and a file that is
            // not UTF-8 then fails to decode with its own message.
        }
    }
    return found;
}

// Only a file or a pipe holds a diagram: a device node (/dev/zero, a terminal) would be read without end or wait
// for typing.
void CheckERFileKind(const std::string& sFileName, const struct stat& st)
{
    if (S_ISDIR(st.st_mode)) RaiseFileError(sFileName, EISDIR);
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode))
        throw EFOpenError(fmt::format("Cannot open file \"{}\". Not a regular file or a pipe", sFileName));
}

// The largest ER file read: ten thousand entities of a hundred attributes each take some 60 MB, and a file read
// whole takes its size again while decoded. A larger one (a disk image named by mistake) is refused before its
// bytes are read.
constexpr size_t kMaxERFileBytes = size_t{256} << 20;

[[noreturn]] void RaiseERFileTooLarge(const std::string& sFileName)
{
    throw Exception(fmt::format("'{}' is not an ER diagram file: it is larger than {} MiB, the most an ER file may "
                                "hold.",
                                sFileName, kMaxERFileBytes >> 20));
}

// Owns the descriptor of the file being read.
struct TFdCloser {
    int fd;
    ~TFdCloser() { ::close(fd); }
};

// Appends what the descriptor holds up to its end, at most kMaxERFileBytes in all.
void ReadToEnd(int fd, const std::string& sFileName, std::string& bytes, size_t nBefore = 0)
{
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0 && nBefore + bytes.size() + static_cast<size_t>(n) > kMaxERFileBytes) RaiseERFileTooLarge(sFileName);
        if (n > 0)
            bytes.append(chunk, static_cast<size_t>(n));
        else if (n == 0)
            return;
        else if (errno != EINTR)
            RaiseFileError(sFileName, errno);
    }
}

bool Flag(const std::string& value) { return value == "1"; }

const char* FlagText(bool b) { return b ? "1" : "0"; }

std::unique_ptr<TERAttribute> ReadCommonField(const std::string& value)
{
    TStringList e = SplitCommaText(value, true);
    if (e.size() >= 8 && e[5].find('(') != std::string::npos) {
        while (e[5].find(')') == std::string::npos && e.size() > 7 && !(e[7].size() == 9 && e[7][0] == '$')) {
            e[5] += "," + e[6];
            e.erase(e.begin() + 6);
        }
    }
    auto a = std::make_unique<TERAttribute>();
    if (!e.empty()) a->LName = UnescapeText(e[0]);
    if (e.size() > 1) a->PName = UnescapeText(e[1]);
    if (e.size() > 2) a->DataType = UnescapeText(e[2]);
    if (e.size() > 3) a->NotNull = UpperCase(e[3]) == "NOT NULL";
    a->KeyIdx = e.size() > 4 && !e[4].empty() ? StrToInt(e[4]) : -1;
    if (e.size() > 5) a->DefaultValue = UnescapeText(e[5]);
    if (e.size() > 6) a->Comment = UnescapeText(e[6]);
    if (e.size() > 7) a->Color = StrToInt(e[7]);
    return a;
}

} // namespace

void TERDocument::OpenDocument(const std::string& sFileName)
{
    // The kind is told before the file is opened, so that no device is ever opened, and again on what was opened,
    // in case the name was pointed elsewhere in between.
    struct stat st {};
    if (::stat(sFileName.c_str(), &st) != 0) RaiseFileError(sFileName, errno);
    CheckERFileKind(sFileName, st);
    const TFdCloser file{::open(sFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
    if (file.fd < 0) RaiseFileError(sFileName, errno);
    if (::fstat(file.fd, &st) != 0) RaiseFileError(sFileName, errno);
    CheckERFileKind(sFileName, st);
    AddRunInput(sFileName, "the ER diagram file of the run");
    if (!S_ISREG(st.st_mode)) {
        std::string all;
        ReadToEnd(file.fd, sFileName, all);
        OpenDocumentBytes(all, sFileName);
        return;
    }
    if (static_cast<uint64_t>(st.st_size) > kMaxERFileBytes) RaiseERFileTooLarge(sFileName);
    // Read in one piece when the size is known, into room not cleared first: a buffer grown as the bytes arrive is
    // copied at every doubling.
    const auto size = static_cast<size_t>(st.st_size);
    const auto bytes = std::make_unique_for_overwrite<char[]>(size);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(file.fd, bytes.get() + got, size - got);
        if (n > 0)
            got += static_cast<size_t>(n);
        else if (n == 0)
            break;
        else if (errno != EINTR)
            RaiseFileError(sFileName, errno);
    }
    if (got == size) {
        // A file that grew since its size was taken is read on.
        std::string rest;
        ReadToEnd(file.fd, sFileName, rest, got);
        if (!rest.empty()) {
            std::string all(bytes.get(), got);
            all += rest;
            OpenDocumentBytes(all, sFileName);
            return;
        }
    }
    OpenDocumentBytes(std::string_view(bytes.get(), got), sFileName);
}

void TERDocument::OpenDocument(std::istream& stream, const std::string& sFileName)
{
    const std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    OpenDocumentBytes(bytes, sFileName);
}

void TERDocument::OpenDocumentBytes(std::string_view bytes, const std::string& sFileName)
{
    FileName = sFileName;
    const TERFileEncoding found = FindCharset(bytes);
    // A tag found among 8-bit characters cannot belong to a file in UTF-16, where every one of its letters would
    // take two bytes: the file was written in 8 bits and reading it as UTF-16 would give other text.
    if (found.TagOffset != std::string_view::npos && found.Charset.Charset.starts_with("UTF-16"))
        throw Exception(fmt::format("'{}' is not valid {}: its encoding line at byte offset {} is written in 8-bit "
                                    "characters.",
                                    sFileName, found.Charset.Name, found.TagOffset));
    const std::string_view body = bytes.substr(found.BomLength);
    // A byte the encoding cannot read stops the reading: a diagram silently changed is worse than none. Valid
    // UTF-8, the common case, is read where it lies.
    std::string text;
    std::string_view decoded = body;
    if (found.Charset.Charset != "UTF-8")
        decoded = text = DecodeStrict(*MakeIconvEncoding(found.Charset.Name, found.Charset.Charset), body, sFileName,
                                      found.BomLength);
    else if (!IsValidUtf8(body))
        DecodeStrict(*TUTF8Encoding::GetEncoding(), body, sFileName, found.BomLength);
    const std::vector<std::string_view> lines = SplitLineViews(decoded);
    // A NUL cannot be carried by any name or text of a diagram: the DDL would hold it (a database reads the name
    // up to it, or refuses the script), and a message quoting it would be cut there. Bytes with no section of the
    // format are no diagram at all, and are told so.
    const bool hasNul = decoded.find('\0') != std::string_view::npos;
    size_t nulLine = 0;
    if (hasNul)
        while (lines[nulLine].find('\0') == std::string_view::npos) ++nulLine;
    auto refuseNul = [&] {
        throw Exception(fmt::format("'{}' line {} holds a NUL character, which no name or text of an ER diagram can "
                                    "carry.",
                                    sFileName, nulLine + 1));
    };
    bool known = false;
    try {
        known = LoadDocument(lines);
    } catch (const Exception&) {
        if (hasNul) refuseNul();
        throw;
    }
    if (known && hasNul) refuseNul();
    if (!known)
        throw Exception(fmt::format("'{}' is not an ER diagram file: it has no [Manager], [Entity] or other section "
                                    "of the ER format.",
                                    sFileName));
}

void TERDocument::OpenDocument(const TStringList& ssContents, const std::string& sFileName)
{
    FileName = sFileName;
    LoadDocument(std::vector<std::string_view>(ssContents.begin(), ssContents.end()));
}

bool TERDocument::LoadDocument(const std::vector<std::string_view>& ssContents)
{
    bool known = false;
    try {
        known = LoadLines(ssContents);
    } catch (...) {
        SetupFkFlag();
        Fit();
        throw;
    }
    SetupFkFlag();
    Fit();
    return known;
}

bool TERDocument::LoadLines(const std::vector<std::string_view>& ssContents)
{
    bool known = false;
    TERObject* current = nullptr;
    // A section's lines; the strings keep their room from one section to the next, so that sections of the same
    // length (most of a large diagram's) are copied without allocating.
    TStringList buffer;
    size_t used = 0;
    auto loadCurrent = [&](int headerLineNo) {
        buffer.resize(used);
        if (current) current->Load(buffer, headerLineNo);
        used = 0;
    };
    int headerLineNo = 0;
    for (size_t i = 0; i < ssContents.size(); ++i) {
        const std::string_view line = ssContents[i];
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            loadCurrent(headerLineNo);
            current = nullptr;
            const std::string header = UpperCaseUnicode(line);
            if (header == "[MANAGER]" || header == "[DOCUMENT]")
                current = this;
            else if (header == "[ENTITY]" || header == "[E]")
                current = AddObj(std::make_unique<TEREntity>(this, "*", ""));
            else if (header == "[RELATION]" || header == "[RELATIONSHIP]" || header == "[R]")
                current = AddObj(std::make_unique<TERRelation>(this));
            else if (header == "[COMMENT]")
                current = AddObj(std::make_unique<TERComment>(this));
            else if (header == "[LINE]")
                current = AddObj(std::make_unique<TERLine>(this));
            else if (header == "[SHAPE]")
                current = AddObj(std::make_unique<TERShape>(this));
            else if (header == "[VIEW]")
                current = AddObj(std::make_unique<TERView>(this, "*", ""));
            else if (header == "[SUBTYPE]")
                current = AddObj(std::make_unique<TERSubtype>(this, "*", ""));
            known = known || current;
            headerLineNo = static_cast<int>(i) + 1;
        }
        if (used < buffer.size())
            buffer[used].assign(line);
        else
            buffer.emplace_back(line);
        ++used;
    }
    loadCurrent(headerLineNo);
    // A relation read while the document had no page yet has no place; it goes on every page, as one read without
    // a position line does, so the saved copy reads back the same.
    for (const auto& obj : m_List)
        if (auto* rel = obj ? obj->As<TERRelation>() : nullptr; rel && rel->Positions().empty())
            for (const TERPageEntry& page : m_ssPages)
                rel->SetPosition(UpperCaseUnicode(page.Name), lmAuto, 5000, 5000, 5000, "R", "R", "");
    for (size_t i = 0; i < m_List.size(); ++i)
        if (m_List[i]) m_List[i]->LoadOrder = static_cast<uint32_t>(i);
    SortZOrder();
    UpdateMinMaxZOrder();
    return known;
}

void TERDocument::OutputHeader(TStringList& ssSource)
{
    ssSource.push_back(fmt::format("# Kd:ER FORMAT:{:02d}", kFormatVersion));
    ssSource.push_back("# Kd:ER ENCODING:UTF8");
    ssSource.push_back("# ER diagram file written by kdn2cmd");
    ssSource.push_back("# kdn2cmd: SQL and ER diagram tool for the command line");
    ssSource.push_back("# https://github.com/kdn2cmd");
    ssSource.emplace_back();
}

void TERDocument::SaveDocument(TStringList& ssContents, TERSaveMode saveMode)
{
    if (m_nMinZOrder < -1000000000 || m_nMaxZOrder > 1000000000) RenumZOrder();
    OutputHeader(ssContents);
    Save(ssContents, saveMode);
    TERObjectList objects = CreateObjectList();
    if (saveMode == smComplate) SortLoadOrder(objects);
    for (TERObject* obj : objects) {
        if (!obj) continue; // an emptied slot has nothing to write
        ssContents.emplace_back();
        obj->Save(ssContents, saveMode);
    }
}

void TERDocument::SaveDocument()
{
    TStringList lines;
    SaveDocument(lines, smComplate);
    WriteTextFile(FileName, lines, *TUTF8Encoding::GetEncoding());
}

std::unique_ptr<TERDocument> TERDocument::CreateCopy()
{
    TStringList lines;
    SaveDocument(lines, smComplate);
    auto copy = std::make_unique<TERDocument>();
    copy->OpenDocument(lines, "");
    return copy;
}

// ---- the "[Manager]" section ----

struct TERDocument::TManagerReading {
    TERViewMode DocViewMode = vmAttribute;
    bool PageIndividually = true;
    // The declarations a "DomainInfo=" line has described already.
    std::set<const TERDomain*> Described;
};

void TERDocument::Load(const TStringList& ssSource, int nStartLineNo)
{
    ResetManagerSection();
    TManagerReading reading;
    std::string key, value;
    for (size_t i = 0; i < ssSource.size(); ++i) {
        if (!SplitKeyValue(ssSource[i], key, value)) continue;
        WithLineNo(nStartLineNo + static_cast<int>(i), [&] {
            if (key == "DOMAIN")
                LoadDomain(value);
            else if (key == "DOMAININFO")
                LoadDomainInfo(value, reading);
            else if (!LoadDisplaySetting(key, value, reading))
                LoadDDLSetting(key, value);
        });
    }
    if (ViewFormat > vfIDEF1X) ViewFormat = vfIE;
    if (m_nDecodeDomain < 0 || m_nDecodeDomain > 2) SetDecodeDomain(0);
    // Pages are read after every setting, whose page defaults they take wherever those lines stand.
    LoadPages(ssSource, nStartLineNo, reading);
    if (!m_ssPages.empty()) WithLineNo(nStartLineNo, [&] { SetCurrentPage(m_ssPages.front().Name); });
}

void TERDocument::ResetManagerSection()
{
    BugFixEntityWidth = false;
    // Objects read before this section stand on the pages known so far; dropping those pages would leave them on
    // pages the saved file never declares. Only a section read before any object replaces the page list.
    if (std::none_of(m_List.begin(), m_List.end(), [](const auto& obj) { return obj != nullptr; })) m_ssPages.clear();
    m_dicDomainDictionary.clear();
    m_ssDomainList.clear();
    m_CommonAttributes.Clear();
}

void TERDocument::LoadDomain(const std::string& sValue)
{
    auto domain = std::make_unique<TERDomain>();
    const size_t eq = sValue.find('=');
    domain->Name = sValue.substr(0, eq);
    if (eq != std::string::npos) domain->DataType = sValue.substr(eq + 1);
    m_dicDomainDictionary[domain->Name] = domain.get();
    m_ssDomainList.push_back({UnescapeText(sValue), std::move(domain)});
}

void TERDocument::LoadDomainInfo(const std::string& sValue, TManagerReading& reading)
{
    const TStringList e = SplitCommaText(sValue, true);
    auto domain = std::make_unique<TERDomain>();
    if (!e.empty()) domain->Name = UnescapeText(e[0]);
    if (e.size() > 1) domain->DataType = UnescapeText(e[1]);
    if (e.size() > 2) domain->Comment = UnescapeText(e[2]);
    if (e.size() > 3) domain->ColumnName = UnescapeText(e[3]);
    TERDomain* fresh = domain.get();
    const std::string prefix = domain->Name + "=";
    // A name declared twice has one info line per declaration: each line describes the first
    // declaration that none has described yet, so a later line never overwrites an earlier one's.
    const auto it = std::find_if(m_ssDomainList.begin(), m_ssDomainList.end(), [&](const TERDomainEntry& d) {
        return StartsText(prefix, d.Text) && !reading.Described.contains(d.Domain.get());
    });
    if (it != m_ssDomainList.end()) {
        // No dictionary entry may outlive the domain it names.
        for (auto dict = m_dicDomainDictionary.begin(); dict != m_dicDomainDictionary.end();)
            dict = dict->second == it->Domain.get() ? m_dicDomainDictionary.erase(dict) : std::next(dict);
        it->Domain = std::move(domain);
    } else {
        m_ssDomainList.push_back({fresh->Name, std::move(domain)});
    }
    m_dicDomainDictionary[fresh->Name] = fresh;
    reading.Described.insert(fresh);
}

bool TERDocument::LoadDisplaySetting(const std::string& sKey, const std::string& sValue, TManagerReading& reading)
{
    if (sKey == "PROJECTNAME")
        ProjectName = UnescapeText(sValue);
    else if (sKey == "AUTHOR")
        Author = UnescapeText(sValue);
    else if (sKey == "MAXENTITYROWSHOW")
        MaxEntityRowShow = StrToInt(sValue);
    else if (sKey == "READONLYRECOMMEND")
        ReadOnlyRecommend = Flag(sValue);
    else if (sKey == "COMMENT")
        Comment = UnescapeText(sValue);
    else if (sKey == "LOGICALVIEW")
        m_bLogicalView = Flag(sValue);
    else if (sKey == "DECODEDOMAIN")
        m_nDecodeDomain = StrToInt(sValue);
    else if (sKey == "VIEWFORMAT")
        ViewFormat = static_cast<TERViewFormat>(StrToInt(sValue) & 0xFF);
    else if (sKey == "USENONDEPENDENCEDASHLINE")
        UseNondependenceDashLine = Flag(sValue);
    else if (sKey == "FONTNAME")
        m_sFontName = sValue;
    else if (sKey == "FONTSIZE" || sKey == "FONTSIZEREAL")
        m_nFontSize = ERFontSize(sValue);
    else if (sKey == "PAPERSIZE") {
        m_PaperSize_Old = TERPage::TextToPaperSize(sValue);
        PaperSizeExtent(m_PaperSize_Old, m_nWidth, m_nHeight);
    } else if (sKey == "HEADERLEFT")
        HeaderLeft = sValue;
    else if (sKey == "HEADERCENTER")
        HeaderCenter = sValue;
    else if (sKey == "HEADERRIGHT")
        HeaderRight = sValue;
    else if (sKey == "FOOTERLEFT")
        FooterLeft = sValue;
    else if (sKey == "FOOTERCENTER")
        FooterCenter = sValue;
    else if (sKey == "FOOTERRIGHT")
        FooterRight = sValue;
    else if (sKey == "SHOWPAGEOUTRELATION")
        m_bShowPageoutRelation = Flag(sValue);
    else if (sKey == "SHOWTAG")
        ShowTag = Flag(sValue);
    else if (sKey == "SHOWCOMMONATTRIBUTES")
        ShowCommonAttributes = Flag(sValue);
    else if (sKey == "SHOWDISABLEATTRIBUTES")
        ShowDisableAttributes = Flag(sValue);
    else if (sKey == "BUGFIXENTITYWIDTH")
        BugFixEntityWidth = Flag(sValue);
    else if (sKey == "VIEWMODE" || sKey == "VIEWLEVEL")
        reading.DocViewMode = static_cast<TERViewMode>(StrToInt(sValue) & 0xFF);
    else if (sKey == "VIEWMODEPAGEINDIVIDUALLY" || sKey == "VIEWLEVELPAGEINDIVIDUALLY")
        reading.PageIndividually = Flag(sValue);
    else
        return false;
    return true;
}

void TERDocument::LoadDDLSetting(const std::string& sKey, const std::string& sValue)
{
    if (sKey == "RDBMSTYPE") {
        // A kind this program does not know keeps the current one.
        const int32_t type = StrToInt(sValue);
        if (type >= 0 && type < kRDBMSTypeCount) SetRDBMSType(static_cast<TRDBMSType>(type));
    } else if (sKey == "RDBMSTYPENAME")
        SetRDBMSTypeName(sValue);
    else if (sKey == "GENERATECOMMENT")
        GenerateComment = Flag(sValue);
    else if (sKey == "GENERATEDROPTABLESTATEMENT")
        GenerateDropTableStatement = Flag(sValue);
    else if (sKey == "DROPTABLEIFEXISTS")
        DropTableIfExists = Flag(sValue);
    else if (sKey == "BACKUPRESTORETEMPTABLE")
        BackupRestoreTempTable = Flag(sValue);
    else if (sKey == "FORCEQUOTEIDENTIFIER")
        ForceQuoteIdentifier = Flag(sValue);
    else if (sKey == "ENABLETABLEOPTION")
        EnableTableOption = Flag(sValue);
    else if (sKey == "CREATEPKINDEX")
        CreatePkIndex = Flag(sValue);
    else if (sKey == "CREATEFK")
        CreateFk = Flag(sValue);
    else if (sKey == "FKONDELETEOPTION")
        FkOnDeleteOption = sValue;
    else if (sKey == "FKONUPDATEOPTION")
        FkOnUpdateOption = sValue;
    else if (sKey == "CREATEFK_PARENTCARD1ONLY")
        CreateFK_ParentCard1Only = Flag(sValue);
    else if (sKey == "FKPARENTINDEX")
        FKParentIndex = Flag(sValue);
    else if (sKey == "GENERATECOMMENTSTATEMENT")
        GenerateCommentStatement = Flag(sValue);
    else if (sKey == "GENERATECOMMENTSTATEMENT_LNAME")
        GenerateCommentStatement_LName = Flag(sValue);
    else if (sKey == "GENERATECOMMENTSTATEMENT_COMMENT")
        GenerateCommentStatement_Comment = Flag(sValue);
    else if (sKey == "GENERATECOMMENTSTATEMENT_SEPARATOR")
        GenerateCommentStatement_Separator = sValue;
    else if (sKey == "DEFAULTPKNAME")
        DefaultPkName = sValue;
    else if (sKey == "DEFAULTPKINDEXNAME")
        DefaultPkIndexName = sValue;
    else if (sKey == "DEFAULTINDEXNAME")
        DefaultIndexName = sValue;
    else if (sKey == "DEFAULTFKNAME")
        DefaultFkName = sValue;
    else if (sKey == "SQLSEPARATOR") {
        SqlSeparator = StrToInt(sValue);
        if (SqlSeparator < 0 || SqlSeparator > 2) SqlSeparator = 0;
    } else if (sKey == "UPPERCASEKEYWORD")
        UpperCaseKeyword = Flag(sValue);
    else if (sKey == "COMMONFIELD")
        m_CommonAttributes.AddAttribute(ReadCommonField(sValue));
    else if (sKey == "CREATEORDER") {
        CreateOrder = coDefault;
        const char* const words[] = {"Default", "PName", "LName", "Tag", "Dependent"};
        for (int k = 0; k < 5; ++k)
            if (SameText(sValue, words[k])) CreateOrder = static_cast<TERCreateOrder>(k);
    }
}

void TERDocument::LoadPages(const TStringList& ssSource, int nStartLineNo, const TManagerReading& reading)
{
    std::string key, value;
    for (size_t i = 0; i < ssSource.size(); ++i) {
        if (!SplitKeyValue(ssSource[i], key, value)) continue;
        WithLineNo(nStartLineNo + static_cast<int>(i), [&] {
            if (key == "PAGE") {
                const std::string name = UnescapeText(value);
                if (IndexOfPage(name) >= 0) return;
                TERPage* page = AddPage(name);
                page->ViewMode = reading.DocViewMode;
                page->SetPaperSize(m_PaperSize_Old);
            } else if (key == "PAGEINFO") {
                // Split first, then undo each field's escapes once, so "\" and '"' in page names survive.
                const TStringList e = SplitCommaText(value, true);
                if (e.size() < 2) throw Exception("PageInfo names no page");
                const std::string name = UnescapeText(e[0]);
                TERPage* page = GetPageInfo(name);
                if (!page) page = AddPage(name);
                page->ViewMode =
                    reading.PageIndividually ? static_cast<TERViewMode>(StrToInt(e[1]) & 0xFF) : reading.DocViewMode;
                if (e.size() >= 3)
                    page->SetPaperSizeText(UpperCase(UnescapeText(e[2])));
                else
                    page->SetPaperSize(m_PaperSize_Old);
                if (e.size() >= 4) page->Color = StrToInt(UpperCase(e[3]));
            }
        });
    }
}

void TERDocument::Save(TStringList& ssSource, TERSaveMode /*saveMode*/)
{
    auto add = [&](std::string line) { ssSource.push_back(std::move(line)); };
    add("[Manager]");
    add("ProjectName=" + EscapeText(ProjectName));
    add("Author=" + EscapeText(Author));
    add(fmt::format("MaxEntityRowShow={}", MaxEntityRowShow));
    add(std::string("ReadOnlyRecommend=") + FlagText(ReadOnlyRecommend));
    if (!Comment.empty()) add("Comment=" + EscapeText(Comment));
    for (const TERPageEntry& p : m_ssPages)
        add(fmt::format("PageInfo=\"{}\",{},\"{}\",{}", EscapeText(p.Name), static_cast<int>(p.Page->ViewMode),
                        p.Page->PaperSizeText(), ColorToHexText(p.Page->Color, 6)));
    for (const TERDomainEntry& d : m_ssDomainList) {
        const TERDomain& dom = *d.Domain;
        add("Domain=" + EscapeText(dom.Name + "=" + EscapeText(dom.DataType)));
        add(fmt::format("DomainInfo=\"{}\",\"{}\",\"{}\",\"{}\"", EscapeText(dom.Name), EscapeText(dom.DataType),
                        EscapeText(dom.Comment), EscapeText(dom.ColumnName)));
    }
    add(std::string("LogicalView=") + FlagText(m_bLogicalView));
    add(fmt::format("DecodeDomain={}", m_nDecodeDomain));
    add(fmt::format("ViewFormat={}", static_cast<int>(ViewFormat)));
    add(std::string("UseNondependenceDashLine=") + FlagText(UseNondependenceDashLine));
    add("FontName=" + m_sFontName);
    add("FontSize=" + ERFloatToStr(m_nFontSize));
    add("PaperSize=" + PaperSizeToText(m_PaperSize_Old));
    add("HeaderLeft=" + HeaderLeft);
    add("HeaderCenter=" + HeaderCenter);
    add("HeaderRight=" + HeaderRight);
    add("FooterLeft=" + FooterLeft);
    add("FooterCenter=" + FooterCenter);
    add("FooterRight=" + FooterRight);
    add(std::string("ShowPageoutRelation=") + FlagText(m_bShowPageoutRelation));
    // The name sets the kind too when read, so it goes first and the kind read after it has the last word: a file
    // whose name and kind disagree reads back as the kind it was saved with.
    if (!m_sRDBMSTypeName.empty()) add("RDBMSTypeName=" + m_sRDBMSTypeName);
    if (m_RDBMSType != rtOracle || !m_sRDBMSTypeName.empty())
        add(fmt::format("RDBMSType={}", static_cast<int>(m_RDBMSType)));
    if (!GenerateComment) add("GenerateComment=0");
    if (GenerateDropTableStatement) {
        add("GenerateDropTableStatement=1");
        add(std::string("DropTableIfExists=") + FlagText(DropTableIfExists));
    }
    if (!BackupRestoreTempTable) add("BackupRestoreTempTable=0");
    if (ForceQuoteIdentifier) add("ForceQuoteIdentifier=1");
    if (!EnableTableOption) add("EnableTableOption=0");
    if (CreatePkIndex) add("CreatePkIndex=1");
    if (CreateFk) add("CreateFk=1");
    if (!FkOnDeleteOption.empty()) add("FkOnDeleteOption=" + FkOnDeleteOption);
    if (!FkOnUpdateOption.empty()) add("FkOnUpdateOption=" + FkOnUpdateOption);
    if (CreateFK_ParentCard1Only) add("CreateFK_ParentCard1Only=1");
    if (FKParentIndex) add("FKParentIndex=1");
    if (!GenerateCommentStatement) add("GenerateCommentStatement=0");
    if (!GenerateCommentStatement_LName) add("GenerateCommentStatement_LName=0");
    if (!GenerateCommentStatement_Comment) add("GenerateCommentStatement_Comment=0");
    if (GenerateCommentStatement_Separator != ":")
        add("GenerateCommentStatement_Separator=" + GenerateCommentStatement_Separator);
    add("DefaultPkName=" + DefaultPkName);
    add("DefaultPkIndexName=" + DefaultPkIndexName);
    add("DefaultIndexName=" + DefaultIndexName);
    add("DefaultFkName=" + DefaultFkName);
    add(fmt::format("SqlSeparator={}", SqlSeparator));
    add(std::string("UpperCaseKeyword=") + FlagText(UpperCaseKeyword));
    for (const auto& a : m_CommonAttributes) {
        std::string line = fmt::format("CommonField=\"{}\",\"{}\",\"{}\",", EscapeText(a->LName), EscapeText(a->PName),
                                       EscapeText(a->DataType));
        if (a->NotNull) line += "\"NOT NULL\"";
        line += ',';
        if (a->KeyIdx != -1) line += fmt::format("{}", a->KeyIdx);
        line += fmt::format(",\"{}\",\"{}\",{}", EscapeText(a->DefaultValue), EscapeText(a->Comment),
                            ColorToHexText(a->Color, 8));
        add(std::move(line));
    }
    static const char* const kOrders[] = {"Default", "PName", "LName", "Tag", "Dependent"};
    if (CreateOrder != coDefault && CreateOrder <= coDependent) add(std::string("CreateOrder=") + kOrders[CreateOrder]);
    add(std::string("ShowTag=") + FlagText(ShowTag));
    add(std::string("ShowCommonAttributes=") + FlagText(ShowCommonAttributes));
    add(std::string("ShowDisableAttributes=") + FlagText(ShowDisableAttributes));
    add(std::string("BugFixEntityWidth=") + FlagText(BugFixEntityWidth));
}

} // namespace kdn2
