#pragma once
// The environment files read at start: the common dotenv form (KEY=VALUE lines, "#" comments,
// single and double quotes, an optional "export " prefix). A line that does not parse ends its
// file; a variable already set to valid UTF-8 text is never overridden.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelle::app {

struct EnvEntry {
    std::string key;
    std::string value;
    bool operator==(const EnvEntry&) const = default;
};

// The entries of a file's text, up to the first line that does not parse. A leading UTF-8
// byte-order mark is ignored.
std::vector<EnvEntry> parse_dotenv(std::string_view text);

// Access to an environment: the process's own, or a map in tests.
struct Environment {
    std::function<std::optional<std::string>(const std::string& key)> get;
    std::function<void(const std::string& key, const std::string& value)> set;
};
Environment process_environment();

// Sets the file's variables that are not set to valid UTF-8 yet. A missing or unreadable file
// changes nothing.
void load_env_file(const std::filesystem::path& file, const Environment& env);

// The three files of start-up, relative to `cwd`: the first ".env" found in cwd or one of its
// parents, then cwd/.env, then cwd/../.env.
void load_environment_files(const std::filesystem::path& cwd, const Environment& env);

}  // namespace tarvelle::app
