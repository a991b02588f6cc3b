#pragma once
// The application context that the shell is built from: configuration, package information,
// default window icon, capability table and the embedded asset set. Built once at start-up.
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "shell/assets.h"
#include "shell/capabilities.h"
#include "shell/origin.h"

namespace tarvelle::shell {

struct WindowConfig {
    std::string label;
    std::string url;  // relative to the local asset origin
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string dev_url;
    Origin dev_origin;  // of dev_url
    // A development build: the windows open on the development server, whose pages are the
    // application's own. Off in every other build.
    bool use_dev_server = false;
    std::string frontend_dist;
    std::vector<WindowConfig> windows;
};

struct PackageInfo {
    std::string name;
    std::string version;
    int version_major = 0;
    int version_minor = 0;
    int version_patch = 0;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct AppContext {
    AppConfig config;
    PackageInfo package;
    std::string default_window_icon_rgba;  // 32 x 32 x 4 bytes
    CapabilityTable capabilities;
    const AssetTable* assets = nullptr;
};

// Builds the context from the compiled-in configuration and capability data.
Result<AppContext> generate_context(const AssetTable& assets);

}  // namespace tarvelle::shell
