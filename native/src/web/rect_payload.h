#pragma once
// The workspace rectangle that page script sends with show_notes_workspace.
#include "common/result.h"

namespace tarvelle::web {

// Logical pixels of the main window's client area.
struct RectPayload {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// From {x, y, width, height} or [x, y, width, height], any JSON numbers. The error is the
// reason part of the argument error.
Result<RectPayload> rect_payload_from_json(const Json& value);

// Never left of or above the client area's origin, and at least 120 x 120.
RectPayload placed_rect(const RectPayload& rect);

}  // namespace tarvelle::web
