// Orderings of ER object lists.
#include "er/uERObjectList.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "base/uTextUtils.h"
#include "er/uEREntity.h"
#include "er/uERRelation.h"

namespace kdn2 {

namespace {

// The two Raw overloads let one template sort both the borrowed pointer lists and the document's
// owning unique_ptr list, reading each slot as a plain pointer that may be null.
TERObject* Raw(TERObject* p) { return p; }

TERObject* Raw(const std::unique_ptr<TERObject>& p) { return p.get(); }

enum class TNameKind { PName, LName, Tag };

// Picks the entity name that TNameKind selects. The trailing empty return is reached only for a
// value outside the enum.
std::string EntityNameKey(const TEREntity& entity, TNameKind kind)
{
    switch (kind) {
    case TNameKind::PName: return entity.PName();
    case TNameKind::LName: return entity.LName();
    case TNameKind::Tag: return entity.Tag;
    }
    return {};
}

// An entity, view or subtype gives the chosen name. A relationship ignores kind and gives child
// name, PName and LoadOrder as eight upper-case hex digits; for example child "EMP", PName "FK1",
// LoadOrder 255 gives "EMP.FK1.000000FF". All other kinds give "", so they tie with each other and
// a stable sort keeps their order.
std::string NameKey(const TERObject& obj, TNameKind kind)
{
    switch (obj.Kind()) {
    case TERObjectKind::Entity:
    case TERObjectKind::View:
    case TERObjectKind::Subtype: return EntityNameKey(obj.Cast<TEREntity>(), kind);
    case TERObjectKind::Relation: {
        const auto& rel = obj.Cast<TERRelation>();
        return fmt::format("{}.{}.{:08X}", rel.EntityPName2(), rel.PName, rel.LoadOrder);
    }
    case TERObjectKind::Comment:
    case TERObjectKind::Shape:
    case TERObjectKind::Line:
    case TERObjectKind::Document: break;
    }
    return {};
}

// Computes both keys on every call; SortByName avoids this by computing each key once before
// sorting.
int CompareName(const TERObject& left, const TERObject& right, TNameKind kind)
{
    return CompareNatural(NameKey(left, kind), NameKey(right, kind), false);
}

// Sorts by a comparer; empty slots go to the end. Keys are computed once per object.
template <class List, class Cmp>
void SortList(List& list, Cmp&& cmp)
{
    std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) {
        const TERObject* l = Raw(a);
        const TERObject* r = Raw(b);
        // Null slots sort after non-null ones: true only when left is set and right is null. Two
        // nulls tie, so the stable sort keeps their order.
        if (!l || !r) return l && !r;
        return cmp(*l, *r) < 0;
    });
}

// Sorts (key, index) pairs rather than the list, then moves the elements into a new list in the
// sorted index order. Each index occurs once, so each element is moved exactly once.
template <class List>
void SortByName(List& list, TNameKind kind)
{
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(list.size());
    // A null slot gets an empty key, but the comparator tests the slot itself, so nulls still go
    // last rather than sorting among empty names.
    for (size_t i = 0; i < list.size(); ++i) keys.emplace_back(Raw(list[i]) ? NameKey(*Raw(list[i]), kind) : "", i);
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        const bool an = !Raw(list[a.second]);
        const bool bn = !Raw(list[b.second]);
        if (an || bn) return !an && bn;
        return CompareNatural(a.first, b.first, false) < 0;
    });
    List sorted;
    sorted.reserve(list.size());
    for (const auto& k : keys) sorted.push_back(std::move(list[k.second]));
    list = std::move(sorted);
}

} // namespace

// For example, ZOrder 5 against 3 gives -1, so the higher object comes first.
int CompareZOrder(const TERObject& left, const TERObject& right)
{
    // Compared, never subtracted: ZOrder spans the whole 32-bit range.
    if (left.ZOrder != right.ZOrder) return left.ZOrder > right.ZOrder ? -1 : 1;
    // Equal ZOrder falls back to LoadOrder; equal LoadOrder gives 0, and the stable sorts then
    // keep the current order.
    return CompareLoadOrder(left, right);
}

// uint32_t load orders are compared, not subtracted, so the result never wraps.
int CompareLoadOrder(const TERObject& left, const TERObject& right)
{
    if (left.LoadOrder == right.LoadOrder) return 0;
    return left.LoadOrder < right.LoadOrder ? -1 : 1;
}

int ComparePName(const TERObject& left, const TERObject& right) { return CompareName(left, right, TNameKind::PName); }

int CompareLName(const TERObject& left, const TERObject& right) { return CompareName(left, right, TNameKind::LName); }

int CompareTag(const TERObject& left, const TERObject& right) { return CompareName(left, right, TNameKind::Tag); }

void SortZOrder(TERObjectList& list) { SortList(list, CompareZOrder); }

// The owning overload reorders the unique_ptrs in place; ownership stays in the list.
void SortZOrder(TEROwnedObjectList& list) { SortList(list, CompareZOrder); }

void SortLoadOrder(TERObjectList& list) { SortList(list, CompareLoadOrder); }

void SortEntityPName(TERObjectList& list) { SortByName(list, TNameKind::PName); }

void SortEntityLName(TERObjectList& list) { SortByName(list, TNameKind::LName); }

void SortEntityTag(TERObjectList& list) { SortByName(list, TNameKind::Tag); }

void SortDependent(TERObjectList& list)
{
    // Name order first: within each pass below, entities are emitted in PName order, and the
    // non-entities kept in rest stay in name-key order. Null slots end up last and are then
    // skipped, which drops them.
    SortEntityPName(list);
    std::vector<TEREntity*> entities;
    std::vector<TERRelation*> relations;
    TERObjectList rest;
    for (TERObject* obj : list) {
        if (!obj) continue;
        switch (obj->Kind()) {
        case TERObjectKind::Entity:
        case TERObjectKind::View:
        case TERObjectKind::Subtype: entities.push_back(&obj->Cast<TEREntity>()); break;
        // A relationship stays ahead of the entities, like every other object, and also decides their order.
        case TERObjectKind::Relation:
            relations.push_back(&obj->Cast<TERRelation>());
            rest.push_back(obj);
            break;
        case TERObjectKind::Comment:
        case TERObjectKind::Shape:
        case TERObjectKind::Line:
        case TERObjectKind::Document: rest.push_back(obj); break;
        }
    }
    // An entity waits while it is the parent of a pending relationship that is not a self-reference: count the
    // pending ones per parent, and per child the relationships whose emission releases them.
    std::unordered_map<std::string, int> pendingAsParent;
    std::unordered_map<std::string, std::vector<TERRelation*>> byChild;
    // Marks whether a relationship still holds back its parent; emit clears it so one relationship
    // is never released twice, even when two entities share a child name.
    std::unordered_map<TERRelation*, bool> pending;
    for (TERRelation* r : relations) {
        pending[r] = true;
        byChild[UpperCase(r->EntityPName2())].push_back(r);
        // A self-reference is not counted, so an entity that refers to itself is not blocked by
        // itself.
        if (!SameText(r->EntityPName1(), r->EntityPName2())) ++pendingAsParent[UpperCase(r->EntityPName1())];
    }
    const auto blocked = [&](const TEREntity* e) {
        const auto it = pendingAsParent.find(UpperCase(e->PName()));
        return it != pendingAsParent.end() && it->second > 0;
    };
    // Appends the entity and releases every relationship naming it as child, lowering the parents'
    // pending counts. For example, with parent DEPT and child EMP, the first pass blocks DEPT,
    // emits EMP, then the second pass emits DEPT.
    const auto emit = [&](TEREntity* e) {
        rest.push_back(e);
        const auto it = byChild.find(UpperCase(e->PName()));
        if (it == byChild.end()) return;
        for (TERRelation* r : it->second) {
            if (!pending[r]) continue;
            pending[r] = false;
            if (!SameText(r->EntityPName1(), r->EntityPName2())) --pendingAsParent[UpperCase(r->EntityPName1())];
        }
    };
    // Each pass emits every entity that is unblocked when reached. An entity unblocked by an
    // earlier emission in the same pass is emitted in that pass. The loop ends because each pass
    // either emits at least one entity or flushes all of them.
    while (!entities.empty()) {
        std::vector<TEREntity*> waiting;
        size_t emitted = 0;
        for (TEREntity* e : entities) {
            if (blocked(e)) {
                waiting.push_back(e);
            } else {
                emit(e);
                ++emitted;
            }
        }
        // A relationship whose child is not in the list is never released, so its parent also ends
        // here, after all ordered entities.
        if (emitted == 0) {
            // A cycle, or children that are no entities of the list: the rest follow in name order.
            for (TEREntity* e : waiting) rest.push_back(e);
            waiting.clear();
        }
        entities = std::move(waiting);
    }
    list = std::move(rest);
}

} // namespace kdn2
