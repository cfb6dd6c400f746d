// Small ER documents built in code for the adapter, export and definition tests.
#pragma once

#include <memory>
#include <string>

#include "er/uER.h"
#include "er/uERSubtype.h"
#include "er/uERView.h"

namespace kdn2::test {

// Builds small ER documents in code for tests. Each builder creates one attribute, entity,
// relationship or domain and fills the fields given. It then hands ownership to the entity or
// document and returns a raw pointer, which lasts as long as that owner keeps the object. A
// relationship names its parent as Entity1 and its child as Entity2, each with a column list. A
// domain is registered twice: by name in the domain dictionary, and as a "Name=DataType" entry in
// the domain list, so lookups through either see it.
inline TERAttribute* AddAttribute(TEREntity& entity, std::string pname, std::string type, int key = -1,
                                  std::string lname = {}, std::string comment = {}, bool notNull = false)
{
    auto a = std::make_unique<TERAttribute>();
    a->PName = std::move(pname);
    a->DataType = std::move(type);
    a->KeyIdx = key;
    a->LName = std::move(lname);
    a->Comment = std::move(comment);
    a->NotNull = notNull;
    TERAttribute* raw = a.get();
    entity.Attributes().AddAttribute(std::move(a));
    return raw;
}

template <class T = TEREntity>
T* AddEntity(TERDocument& doc, const std::string& pname, const std::string& lname = {})
{
    return doc.AddObj(std::make_unique<T>(&doc, pname, lname));
}

inline TERRelation* AddRelation(TERDocument& doc, const std::string& parent, const std::string& child,
                                std::string parentColumns, std::string childColumns, std::string name = {})
{
    auto r = std::make_unique<TERRelation>(&doc);
    r->SetEntityPName1(parent);
    r->SetEntityPName2(child);
    r->Attributes1 = std::move(parentColumns);
    r->Attributes2 = std::move(childColumns);
    r->PName = std::move(name);
    return doc.AddObj(std::move(r));
}

inline TERDomain* AddDomain(TERDocument& doc, std::string name, std::string type, std::string column = {},
                            std::string comment = {})
{
    auto d = std::make_unique<TERDomain>();
    // The name is copied rather than moved, because it is used again as the dictionary key and in
    // the list entry.
    d->Name = name;
    d->DataType = std::move(type);
    d->ColumnName = std::move(column);
    d->Comment = std::move(comment);
    TERDomain* raw = d.get();
    // The dictionary keeps only a raw pointer; the owning unique_ptr goes into the domain list
    // below.
    doc.DomainDictionary()[name] = raw;
    doc.DomainList().push_back({name + "=" + raw->DataType, std::move(d)});
    return raw;
}

} // namespace kdn2::test
