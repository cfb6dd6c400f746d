// Object lists of the ER model and their orderings: z-order, load order, name, tag and dependency order.
#pragma once

#include <memory>
#include <vector>

namespace kdn2 {

class TERObject;

// A list of diagram objects by reference (copies for sorting); empty slots are null.
using TERObjectList = std::vector<TERObject*>;
// The document's owning list; empty slots are null.
using TEROwnedObjectList = std::vector<std::unique_ptr<TERObject>>;

// Comparers: negative when left goes first. Higher ZOrder first, then lower LoadOrder.
int CompareZOrder(const TERObject& left, const TERObject& right);
// Lower LoadOrder first.
int CompareLoadOrder(const TERObject& left, const TERObject& right);
// Name keys in natural order: an entity's PName, LName or Tag; a relationship's child name, its PName and its
// LoadOrder in hexadecimal; other objects the empty key.
int ComparePName(const TERObject& left, const TERObject& right);
int CompareLName(const TERObject& left, const TERObject& right);
int CompareTag(const TERObject& left, const TERObject& right);

// The sorts work in place; empty slots go to the end, in their order.
void SortZOrder(TERObjectList& list);
void SortZOrder(TEROwnedObjectList& list);
void SortLoadOrder(TERObjectList& list);
void SortEntityPName(TERObjectList& list);
void SortEntityLName(TERObjectList& list);
void SortEntityTag(TERObjectList& list);
// Non-entity objects first (by name key), then the entities so that each follows the entities that reference it,
// as far as cycles allow; empty slots are dropped.
void SortDependent(TERObjectList& list);

} // namespace kdn2
