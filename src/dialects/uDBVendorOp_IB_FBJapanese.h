// Firebird's Japanese sets (SJIS_0208, EUCJ_0208), whose codes the server reads by its own table, not code page
// 932's, by which the program reads a Shift_JIS or EUC-JP file.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/uConvert.h"
#include "connection/uDBVendorOp.h"
#include "dbaccess/uDbAccess.h"

namespace kdn2 {

// The attachment's character set as the server names it ("SJIS_0208"); empty where the server keeps no monitoring
// tables (InterBase).
std::string FbAttachmentSet(TKdExConnection& connection);
// Firebird's own table of the set (MakeFirebirdEncoding).
std::unique_ptr<TEncoding> FbJapaneseTable(const std::string& set);
// The set a script or a file is read by where setName (an attachment's or a column's set, as the server names it) is
// SJIS_0208 or EUCJ_0208, with the ASCII bytes its table reads as other characters; nullopt for any other set.
std::optional<TScriptServerSet> FbJapaneseSet(std::string_view setName);
// column's encoding as text reaches the column through a Japanese attachment set: the attachment's table writes the
// text and the server reads those bytes before the column's set writes them.
std::shared_ptr<const TEncoding> FbThroughAttachment(std::shared_ptr<const TEncoding> column,
                                                     std::shared_ptr<const TEncoding> attachment);
// The ASCII characters Firebird's table of set writes at other bytes than their own, or cannot write.
std::string FbAsciiWrittenOtherwise(const std::string& set);
// TDBVendorOp::ScriptCodesRefused for Firebird: the codes of a statement the server could not transliterate.
std::string FbCodesRefused(const EDbError& e, std::string_view codes, const TEncoding& reading);
// TDBVendorOp::ServerReadsCodes for Firebird under the attachment's set attachment.
std::vector<std::string> FbServerReadsCodes(const std::string& attachment, const TScriptServerSet& set,
                                            const std::vector<std::string>& codes);

} // namespace kdn2
