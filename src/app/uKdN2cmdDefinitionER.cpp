// The /DEFINITIONER mode of the command object: the HTML entity-definition document set of an ER diagram file.
#include "app/uKdN2cmd.h"

#include <memory>

#include "app/uModeSwitches.h"
#include "docs/uTableSpecificationHtml.h"
#include "er/uER.h"

namespace kdn2 {

void TKdN2cmd::OutputSpecificationERHtml(const TStringList& switches)
{
    CheckModeSwitches(TRunMode::DefinitionER, switches);
    std::unique_ptr<TERDocument> doc;
    std::string folder;
    TStringList entityNames;
    bool entityNamesGiven = false;
    TEntitySpecificationOptions options;
    for (const auto& entry : switches) {
        const auto [name, value] = SplitSwitch(entry);
        if (SameText(name, "/ERD")) {
            doc.reset();
            doc = std::make_unique<TERDocument>();
            doc->OpenDocument(value);
            // Named entities replace the full list whichever of the two switches comes first.
            if (!entityNamesGiven) {
                entityNames.clear();
                for (const auto& obj : doc->Objects())
                    if (const auto* entity = obj ? obj->As<TEREntity>() : nullptr)
                        entityNames.push_back(entity->PName());
            }
            options.sSystemName = doc->ProjectName;
            options.sAuthor = doc->Author;
            options.sSubSystemName.clear();
        } else if (SameText(name, "/FolderName")) {
            folder = value; // the writer appends the separator
        } else if (SameText(name, "/EntityName")) {
            if (!entityNamesGiven) entityNames.clear();
            entityNamesGiven = true;
            AddCommmaTokens(entityNames, value);
        } else if (SameText(name, "/DecodeDomain")) {
            options.bDomainDecode = ToBool(name, value);
        } else if (SameText(name, "/CommonColumn")) {
            options.bOutputCommonColumn = ToBool(name, value);
        } else if (SameText(name, "/Index")) {
            options.bOutputIndexInfo = ToBool(name, value);
        } else if (SameText(name, "/Relationship")) {
            options.bOutputFk = ToBool(name, value);
        } else if (SameText(name, "/Comment")) {
            options.sComment = value;
        } else if (SameText(name, "/TagCaption")) {
            options.sTagCaption = value;
        } else {
            RaiseUnknownParameter(entry);
        }
    }
    if (!doc) throw Exception("No ER diagram file was specified. /ERD=FileName to specify.");
    options.rtRDBMSType = doc->RDBMSType();
    TTableSpecificationHtml::OutputHtml(folder, entityNames, *doc, options);
}

} // namespace kdn2
