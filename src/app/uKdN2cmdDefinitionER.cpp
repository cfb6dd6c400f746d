// The /DEFINITIONER mode of the command object: the HTML entity-definition document set of an ER diagram file.
#include "app/uKdN2cmd.h"

#include <memory>

#include "app/uModeSwitches.h"
#include "docs/uTableSpecificationHtml.h"
#include "er/uER.h"

namespace kdn2 {

void TKdN2cmd::OutputSpecificationERHtml(const TModeSwitchValues& switches)
{
    std::unique_ptr<TERDocument> doc;
    TStringList entityNames;
    bool entityNamesGiven = false;
    TEntitySpecificationOptions options;
    // An /ERD sets the names from its document; they depend on the order the switches stand in.
    for (const TSwitchEntry& entry : switches.Entries()) {
        if (entry.Is("/ERD")) {
            doc.reset();
            doc = std::make_unique<TERDocument>();
            doc->OpenDocument(entry.Value);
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
        } else if (entry.Is("/EntityName")) {
            if (!entityNamesGiven) entityNames.clear();
            entityNamesGiven = true;
            AddCommmaTokens(entityNames, entry.Value);
        }
    }
    // The writer appends the separator.
    const std::string folder = switches.TextOr("/FolderName");
    options.bDomainDecode = switches.Bool("/DecodeDomain").value_or(options.bDomainDecode);
    options.bOutputCommonColumn = switches.Bool("/CommonColumn").value_or(options.bOutputCommonColumn);
    options.bOutputIndexInfo = switches.Bool("/Index").value_or(options.bOutputIndexInfo);
    options.bOutputFk = switches.Bool("/Relationship").value_or(options.bOutputFk);
    options.sComment = switches.TextOr("/Comment", options.sComment);
    options.sTagCaption = switches.TextOr("/TagCaption", options.sTagCaption);
    if (!doc) throw Exception("No ER diagram file was specified. /ERD=FileName to specify.");
    options.rtRDBMSType = doc->RDBMSType();
    TTableSpecificationHtml::OutputHtml(folder, entityNames, *doc, options);
}

} // namespace kdn2
