// The /ERDDL mode of the command object: the DDL script of an ER diagram file.
#include "app/uKdN2cmd.h"

#include <memory>

#include <fmt/format.h>

#include "er/uER.h"
#include "er_render/uERCreateDDL.h"
#include "base/uSafeFileWriter.h"

namespace kdn2 {

namespace {

[[noreturn]] void RaiseInvalidValue(const std::string& name, const std::string& value)
{
    throw Exception(fmt::format("Invalid parameter value. {}={}", name, value));
}

int ReadSqlSeparator(const std::string& name, const std::string& value)
{
    if (value == ";" || SameText(value, "semicolon")) return 0;
    if (value == "/" || SameText(value, "slash")) return 1;
    if (SameText(value, "GO")) return 2;
    RaiseInvalidValue(name, value);
}

TERCreateOrder ReadCreateOrder(const std::string& name, const std::string& value)
{
    if (SameText(value, "Default")) return coDefault;
    if (SameText(value, "PName")) return coPName;
    if (SameText(value, "LName")) return coLName;
    if (SameText(value, "Tag")) return coTag;
    if (SameText(value, "Dependent")) return coDependent;
    RaiseInvalidValue(name, value);
}

// The four comment-statement settings from one word; an unknown word changes nothing.
void ApplyCommentStatement(TERDocument& doc, const std::string& value)
{
    auto set = [&](bool statement, bool lname, bool comment) {
        doc.GenerateCommentStatement = statement;
        doc.GenerateCommentStatement_LName = lname;
        doc.GenerateCommentStatement_Comment = comment;
    };
    if (SameText(value, "None")) {
        set(false, false, false);
        doc.GenerateCommentStatement_Separator = ":";
    } else if (SameText(value, "LName")) {
        set(true, true, false);
        doc.GenerateCommentStatement_Separator = ":";
    } else if (SameText(value, "Comment")) {
        set(true, false, true);
        doc.GenerateCommentStatement_Separator = ":";
    } else if (SameText(value, "BOTH")) {
        set(true, true, true);
        doc.GenerateCommentStatement_Separator = ":";
    } else if (StartsText("BOTH_", value)) {
        set(true, true, true);
        if (SameText(value, "BOTH_TAB"))
            doc.GenerateCommentStatement_Separator = "\t";
        else if (SameText(value, "BOTH_COLON"))
            doc.GenerateCommentStatement_Separator = ":";
        else if (SameText(value, "BOTH_COMMA"))
            doc.GenerateCommentStatement_Separator = ",";
        else if (SameText(value, "BOTH_SEMICOLON"))
            doc.GenerateCommentStatement_Separator = ";";
    }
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
            ApplyCommentStatement(d, value);
        } else if (SameText(name, "/DefaultPkName")) {
            d.DefaultPkName = value;
        } else if (SameText(name, "/DefaultPkIndexName")) {
            d.DefaultPkIndexName = value;
        } else if (SameText(name, "/DefaultIndexName")) {
            d.DefaultIndexName = value;
        } else if (SameText(name, "/DefaultFkName")) {
            d.DefaultFkName = value;
        } else if (SameText(name, "/SqlSeparator")) {
            d.SqlSeparator = ReadSqlSeparator(name, value);
        } else if (SameText(name, "/CreateOrder")) {
            d.CreateOrder = ReadCreateOrder(name, value);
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
