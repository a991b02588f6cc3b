/*
 * Finds the per-user data folder for an application identifier from environment variables. The
 * lookup is passed in, so callers can supply values without touching the process environment; the
 * one-argument form reads the real environment through getenv.
 */
#include "shell/app_data.h"

#include <cstdlib>

namespace tarvelle::shell {

namespace fs = std::filesystem;

Result<fs::path> resolve_app_data_dir(std::string_view identifier, const EnvLookup& env) {
    auto absolute = [&](const char* name) -> std::optional<fs::path> {
        auto value = env(name);
        // An empty or relative value counts as unset, so resolution falls through to the next
        // variable.
        if (!value || value->empty()) return std::nullopt;
        fs::path path(*value);
        if (!path.is_absolute()) return std::nullopt;
        return path;
    };
    if (auto data_home = absolute("XDG_DATA_HOME")) return *data_home / identifier;
    if (auto home = absolute("HOME")) return *home / ".local" / "share" / identifier;
    return fail("unknown path");
}

Result<fs::path> resolve_app_data_dir(std::string_view identifier) {
    return resolve_app_data_dir(identifier, [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        return std::string(value);
    });
}

}  // namespace tarvelle::shell
