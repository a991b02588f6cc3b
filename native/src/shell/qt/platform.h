#pragma once
// The client's concrete shell: Qt WebEngine Widgets.
#include "shell/platform.h"

namespace tarvelle::qt {

// Registers the local scheme (it must precede the QApplication) and answers the start-up's view
// of the shell. `argc` and `argv` must outlive the returned value.
shell::Platform make_platform(int& argc, char** argv);

}  // namespace tarvelle::qt
