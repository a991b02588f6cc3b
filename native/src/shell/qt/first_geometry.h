#pragma once
// Where a configured window first opens on a screen too small for its configured size.
#include <QRect>
#include <QSize>
#include <optional>

namespace tarvelle::qt {

// The first geometry of a window configured at `size` with the minimum `minimum`, on a screen
// whose available area is `available` (all logical pixels). Where `size` fits the area: none,
// the window opens at `size` where the window system puts it. Otherwise each side too long for
// the area is cut to it, never below the minimum, and the window is centred in the area, but
// never beyond its top-left corner: a window still wider or taller than the area keeps its top
// bar and its left side on the screen.
std::optional<QRect> first_geometry(QSize size, QSize minimum, QRect available);

}  // namespace tarvelle::qt
