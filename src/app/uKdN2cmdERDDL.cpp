// The /ERDDL mode of the command object: the DDL script of an ER diagram file.
#include "app/uKdN2cmd.h"

#include <memory>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "app/uModeSwitches.h"
#include "er/uER.h"
#include "er_render/uERCreateDDL.h"
#include "base/uSafeFileWriter.h"

namespace kdn2 {

namespace {

// The four comment-statement settings of one /GenerateCommentStatement word.
void ApplyCommentStatement(TERDocument& doc, TCommentStatementWord word)
{
    const bool both = word >= cswBoth;
    doc.GenerateCommentStatement = word != cswNone;
    doc.GenerateCommentStatement_LName = both || word == cswLName;
    doc.GenerateCommentStatement_Comment = both || word == cswComment;
    char separator = ':';
    switch (word) {
    case cswBothTab: separator = '\t'; break;
    case cswBothComma: separator = ','; break;
    case cswBothSemicolon: separator = ';'; break;
    case cswNone:
    case cswLName:
    case cswComment:
    case cswBoth: break;
    }
    // One character assigned as such: gcc 12 takes the copy of a one-character literal for an overlapping one.
    doc.GenerateCommentStatement_Separator.assign(1, separator);
}

// Opens the ER file named by an /ERD switch.
std::unique_ptr<TERDocument> OpenERDocument(const std::string& fileName)
{
    auto doc = std::make_unique<TERDocument>();
    doc->OpenDocument(fileName);
    return doc;
}

constexpr const char* kNoERFile = "No ER diagram file was specified. /ERD=FileName to specify.";

} // namespace

void TKdN2cmd::OutputERDDL(const TModeSwitchValues& switches)
{
    const std::optional<std::string> erFileName = switches.Text("/ERD");
    if (!erFileName) throw Exception(kNoERFile);
    std::unique_ptr<TERDocument> doc = OpenERDocument(*erFileName);
    TERDocument& d = *doc;

    const std::string outFileName = switches.TextOr("/OutFileName");
    bool entityNamesGiven = false;
    TStringList entityNames;
    for (const TSwitchEntry& entry : switches.Entries()) {
        if (!entry.Is("/EntityName")) continue;
        entityNamesGiven = true;
        AddCommmaTokens(entityNames, entry.Value);
    }
    // The document's own settings stand unless a switch gives another.
    if (const std::optional<std::string> type = switches.Text("/RDBMSType")) d.SetRDBMSTypeName(*type);
    auto setBool = [&switches](bool& target, std::string_view name) { target = switches.Bool(name).value_or(target); };
    setBool(d.GenerateComment, "/GenerateComment");
    setBool(d.GenerateDropTableStatement, "/GenerateDropTableStatement");
    setBool(d.DropTableIfExists, "/DropTableIfExists");
    setBool(d.BackupRestoreTempTable, "/BackupRestoreTempTable");
    setBool(d.ForceQuoteIdentifier, "/ForceQuoteIdentifier");
    setBool(d.EnableTableOption, "/EnableTableOption");
    setBool(d.CreatePkIndex, "/CreatePkIndex");
    setBool(d.CreateFk, "/CreateFk");
    setBool(d.CreateFK_ParentCard1Only, "/CreateFK_ParentCard1Only");
    setBool(d.FKParentIndex, "/FKParentIndex");
    d.FkOnDeleteOption = switches.TextOr("/FkOnDeleteOption", d.FkOnDeleteOption);
    d.FkOnUpdateOption = switches.TextOr("/FkOnUpdateOption", d.FkOnUpdateOption);
    if (const std::optional<int> word = switches.Code("/GenerateCommentStatement"))
        ApplyCommentStatement(d, static_cast<TCommentStatementWord>(*word));
    // An empty name would write a constraint with no name, which no database runs: the default name stays.
    auto setName = [&switches](std::string& target, std::string_view name) {
        const std::string value = switches.TextOr(name);
        if (!value.empty()) target = value;
    };
    setName(d.DefaultPkName, "/DefaultPkName");
    setName(d.DefaultPkIndexName, "/DefaultPkIndexName");
    setName(d.DefaultIndexName, "/DefaultIndexName");
    setName(d.DefaultFkName, "/DefaultFkName");
    if (const std::optional<int> separator = switches.Code("/SqlSeparator")) d.SqlSeparator = *separator;
    if (const std::optional<int> order = switches.Code("/CreateOrder"))
        d.CreateOrder = static_cast<TERCreateOrder>(*order);

    // The DDL would replace the diagram it is made from, under whatever name or link reaches it.
    if (!outFileName.empty()) RefuseRunInput(outFileName);

    if (entityNamesGiven) {
        for (const auto& obj : doc->Objects())
            if (auto* entity = obj ? obj->As<TEREntity>() : nullptr) entity->NoDDL = true;
        for (const auto& entityName : entityNames) {
            TEREntity* entity = doc->SearchEntity(entityName);
            if (!entity) throw Exception(fmt::format("Unknown entity name specified in /EntityName [{}]", entityName));
            entity->NoDDL = false;
        }
    }

    TERCreateDDL writer;
    writer.SetDocument(doc.get());
    writer.SetDDL_SelectedOnly(false);
    writer.SetMySQLDecimal(true);
    SaveToFile(outFileName, writer.CreateDDL());
}

} // namespace kdn2
