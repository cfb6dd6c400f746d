// Cardinality marks at the ends of relationship lines in IE and IDEF1X notation.
#pragma once

#include <cstdint>
#include <string>

#include "er/uER.h"
#include "er/uERRelation.h"
#include "platform/uDrawCanvas.h"

namespace kdn2 {

// The way a line leaves its end point: up, down, right or left; the entity lies on the opposite side.
enum TERMarkDirection : uint8_t { mdN, mdS, mdE, mdW };

// The direction from the end (x, y) towards its neighbouring line point; false when the two points coincide.
bool MarkDirection(float x, float y, float nNeighbourX, float nNeighbourY, TERMarkDirection& direction);

// One cardinality mark at the line end (nX, nY) in the document's notation, turned to the line's direction there;
// bParent is true at the parent's end, sCardinarity is the text of an rtFixedN end.
void DrawMark(TDrawCanvas& canvas, TERViewFormat format, TERMarkDirection direction, float nX, float nY,
              TERRelationType relationType, bool bParent, const std::string& sCardinarity, const TDrawFont& GPFont,
              const TDrawPen& GPPen, const TDrawBrush& GPBrush);

} // namespace kdn2
