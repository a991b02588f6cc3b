#pragma once
// Reading the process environment as text.
#include <optional>
#include <string>

namespace tarvelle {

// The variable's value; nothing when it is unset or not valid UTF-8 (such a value counts as
// unset everywhere the client reads one).
std::optional<std::string> env_text(const char* name);

}  // namespace tarvelle
