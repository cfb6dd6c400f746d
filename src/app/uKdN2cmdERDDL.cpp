// The /ERDDL mode of the command object: the DDL script of an ER diagram file.
#include "app/uKdN2cmd.h"

#include <memory>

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

void TKdN2cmd::OutputERDDL(const TStringList& switches)
{
    CheckModeSwitches(TRunMode::ERDDL, switches);
    std::unique_ptr<TERDocument> doc;
    std::string erFileName;
    for (const auto& entry : switches) {
        const auto [name, value] = SplitSwitch(entry);
        if (SameText(name, "/ERD")) {
            doc.reset();
            doc = OpenERDocument(value);
            erFileName = value;
        }
    }
    if (!doc) throw Exception(kNoERFile);

    std::string outFileName;
    bool entityNamesGiven = false;
    TStringList entityNames;
    for (const auto& entry : switches) {
        const auto [name, value] = SplitSwitch(entry);
        TERDocument& d = *doc;
        if (SameText(name, "/ERD")) {
            continue;
        } else if (SameText(name, "/OutFileName")) {
            outFileName = value;
        } else if (SameText(name, "/EntityName")) {
            if (!entityNamesGiven) entityNames.clear();
            entityNamesGiven = true;
            AddCommmaTokens(entityNames, value);
        } else if (SameText(name, "/RDBMSType")) {
            d.SetRDBMSTypeName(value);
        } else if (SameText(name, "/GenerateComment")) {
            d.GenerateComment = ToBool(name, value);
        } else if (SameText(name, "/GenerateDropTableStatement")) {
            d.GenerateDropTableStatement = ToBool(name, value);
        } else if (SameText(name, "/DropTableIfExists")) {
            d.DropTableIfExists = ToBool(name, value);
        } else if (SameText(name, "/BackupRestoreTempTable")) {
            d.BackupRestoreTempTable = ToBool(name, value);
        } else if (SameText(name, "/ForceQuoteIdentifier")) {
            d.ForceQuoteIdentifier = ToBool(name, value);
        } else if (SameText(name, "/EnableTableOption")) {
            d.EnableTableOption = ToBool(name, value);
        } else if (SameText(name, "/CreatePkIndex")) {
            d.CreatePkIndex = ToBool(name, value);
        } else if (SameText(name, "/CreateFk")) {
            d.CreateFk = ToBool(name, value);
        } else if (SameText(name, "/FkOnDeleteOption")) {
            d.FkOnDeleteOption = value;
        } else if (SameText(name, "/FkOnUpdateOption")) {
            d.FkOnUpdateOption = value;
        } else if (SameText(name, "/CreateFK_ParentCard1Only")) {
            d.CreateFK_ParentCard1Only = ToBool(name, value);
        } else if (SameText(name, "/FKParentIndex")) {
            d.FKParentIndex = ToBool(name, value);
        } else if (SameText(name, "/GenerateCommentStatement")) {
            ApplyCommentStatement(d, static_cast<TCommentStatementWord>(SwitchCode(TRunMode::ERDDL, name, value)));
        } else if (SameText(name, "/DefaultPkName")) {
            d.DefaultPkName = value;
        } else if (SameText(name, "/DefaultPkIndexName")) {
            d.DefaultPkIndexName = value;
        } else if (SameText(name, "/DefaultIndexName")) {
            d.DefaultIndexName = value;
        } else if (SameText(name, "/DefaultFkName")) {
            d.DefaultFkName = value;
        } else if (SameText(name, "/SqlSeparator")) {
            d.SqlSeparator = SwitchCode(TRunMode::ERDDL, name, value);
        } else if (SameText(name, "/CreateOrder")) {
            d.CreateOrder = static_cast<TERCreateOrder>(SwitchCode(TRunMode::ERDDL, name, value));
        } else {
            RaiseUnknownParameter(entry);
        }
    }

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
