// What an interactive editor asks of the objects on a page: hit tests, drag handles, the physical rectangle, moves
// and resizes written back to the logical positions, the mouse cursor to show, and alignment of the selection.
// Boxes (objects on one page, entities, views, subtypes), free lines and relationships; no mode of the program calls
// these.
#pragma once

#include <string>

#include "er_render/uERRender.h"
#include "platform/uDrawCanvas.h"

namespace kdn2 {

class TERObject;

// Receives the name of the standard cursor to show ("crSizeAll", "crSizeNWSE", ...).
class TERCursorTarget {
public:
    virtual ~TERCursorTarget() = default;
    virtual void SetCursor(const std::string& sCursor) = 0;
};

// Handle size of boxes in pixels.
inline constexpr float kERHandleSize = 4;
// Bases of the relationship handles that carry a bend point's index.
inline constexpr int kERBendHandle = 100000000;
inline constexpr int kERMidpointHandle = 200000000;

// Each question is asked of the current page as the renderer laid it out.
// Whether (nX, nY) lies on the object on the current page.
bool IsOnXY(const TERRenderer& renderer, TERObject& obj, float nX, float nY);
// The object's physical box in whole pixels; (-1, -1, -1, -1) for objects without one.
TDrawRect GetPRect(const TERRenderer& renderer, TERObject& obj);
// Whether the object on the current page lies wholly inside the rectangle.
bool IsOnRange(const TERRenderer& renderer, TERObject& obj, float nX1, float nY1, float nX2, float nY2);
// The drag handle under (nX, nY): 0 body, 1..8 box corners and edges (lines: 1 start, 8 end), -1 nothing.
// Relationships: 1..3 bars, 4 a slanted or free segment, kERBendHandle + k bend point k of a free line,
// kERMidpointHandle + k the midpoint in front of it (k = the count: after the last), where a new bend is pulled out.
int GetDragHandle(const TERRenderer& renderer, TERObject& obj, float nX, float nY);
// One drag step with the handle found when the drag began; bSnap puts the moved edges on the 2.5 mm grid. The
// logical position is written back, the object laid out again and the document marked modified. A relationship's
// bar follows the mouse point into its stored bar position and is not laid out; pulling at a midpoint inserts a bend
// point and turns nHandle into that point's handle; a bend-point handle that no longer exists changes nothing.
void MoveObject(TERRenderer& renderer, TERObject& obj, float nLastX, float nLastY, float nX, float nY, int& nHandle,
                bool bSnap);
// Sets the cursor for the handle under (nX, nY) of a selected object (the bend points and midpoints of a free
// relationship line whether selected or not); false when it set none.
bool MouseCursorChange(const TERRenderer& renderer, TERObject& obj, int nX, int nY, TERCursorTarget& target);
// Gives every selected box the left (bVartical) or top of the first selected box placed on the current page; a box
// not placed there is skipped, as reference and as target.
void AlignSelectedObjects(TERDocument& doc, bool bVartical);

} // namespace kdn2
