#pragma once
// The setup step as the client runs it: the store's own setup, with the key store told where
// sealed values live, so that it never makes a new key while one of them exists.
#include "common/result.h"
#include "shell/shell.h"

namespace tarvelle::app {

// Called once on the UI thread before any command is served. A failure ends the start-up.
Status setup_app(shell::Shell& shell);

// Whether the store's token row or the identity provider's token file holds a sealed value;
// true as well when the store cannot be read.
bool sealed_values_stored(shell::Shell& shell);

}  // namespace tarvelle::app
