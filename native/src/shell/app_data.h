#pragma once
// The per-user application data folder: the user's data folder joined with the identifier.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tarvelle::shell {

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share, joined with the
// identifier; "unknown path" when neither names a folder. Nothing is created.
Result<std::filesystem::path> resolve_app_data_dir(std::string_view identifier);
Result<std::filesystem::path> resolve_app_data_dir(std::string_view identifier, const EnvLookup& env);

}  // namespace tarvelle::shell
