// Subtype symbols of the ER model: a category symbol that passes the super-type's key on to its category
// entities, with its "[Subtype]" section.
#pragma once

#include <string_view>

#include "er/uEREntity.h"

namespace kdn2 {

// A subtype (category) symbol; it writes no DDL of its own.
class TERSubtype : public TEREntity {
public:
    // An empty sEntityPName takes the next free "NEW_SUBTYPE<n>".
    TERSubtype(TERDocument* document, std::string_view sEntityPName, std::string_view sEntityLName);
    static constexpr bool IsKind(TERObjectKind kind) { return kind == TERObjectKind::Subtype; }

    // The parent of the first relationship whose child is this symbol (exact name), or null.
    TEREntity* GetSuperType() const;
    // Rebuilds the attributes from the super-type's key, then passes them on.
    void UpdateAttributes();
    // Passes the attributes on to the category entities as their key.
    void UpdateChildAttributes();

    void EndUpdate() override { UpdateChildAttributes(); }
    void Load(const TStringList& ssSource, int nStartLineNo) override;
    void Save(TStringList& ssSource, TERSaveMode saveMode) override;

    // Categories are shared rather than exclusive.
    bool SharedMode = false;
    // The set of categories is complete.
    bool CompleteCategory = false;
};

} // namespace kdn2
