#pragma once
// Whether the windows have a display to go on. Qt aborts the process when no platform plugin can
// start, before the start-up could report anything; checked first, the usual case (no display
// at all) becomes an error that the start-up reports.
#include "common/result.h"

namespace tarvelle::qt {

// Fails only when every platform Qt would try needs a display and none is reachable: an X
// display or a Wayland socket that cannot be connected to. Other platforms (offscreen,
// vnc, ...) are not judged. Reads the platform and display from `argv` as Qt does, else from
// the environment.
Status check_display(int argc, char** argv);

}  // namespace tarvelle::qt
