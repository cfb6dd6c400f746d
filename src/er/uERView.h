// Views of the ER model: an entity defined by a query, whose columns the view-column parser derives from the
// select list and the entities of the document, with its "[View]" section.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "er/uEREntity.h"

namespace kdn2 {

// A database view of the diagram.
class TERView : public TEREntity {
public:
    // An empty sEntityPName takes the next free "NEW_VIEW<n>".
    TERView(TERDocument* document, std::string_view sEntityPName, std::string_view sEntityLName);
    static constexpr bool IsKind(TERObjectKind kind) { return kind == TERObjectKind::View; }

    // Rebuilds the attributes from Query.
    void UpdateAttribute();
    // The column names of sSql from nStart up to (not including) nEnd, as comma text; column comments go into
    // ssLNames (name to comment) when it is given.
    std::string parseSqlColumns(std::string_view sSql, std::ptrdiff_t nStart, std::ptrdiff_t nEnd,
                                std::unordered_map<std::string, std::string>* ssLNames) const;

    bool IsUsingCommonColumns() const override { return false; }
    void Load(const TStringList& ssSource, int nStartLineNo) override;
    void Save(TStringList& ssSource, TERSaveMode saveMode) override;

    std::string Query;
    bool LNameByComment = false;
    bool MaterializedView = false;

private:
    class TColumnScan;

    std::string ParseColumns(std::string_view sSql, std::ptrdiff_t nStart, std::ptrdiff_t nEnd,
                             std::unordered_map<std::string, std::string>* ssLNames, int nDepth) const;
};

} // namespace kdn2
