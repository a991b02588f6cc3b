#include "shell/context.h"

#include <charconv>
#include <memory>
#include <optional>
#include <regex>

#include "common/curl_url.h"
#include "config/settings.h"
#include "embedded/app_config.h"
#include "embedded/window_icon_rgba.h"

namespace tarvelle::shell {

namespace {

struct Version {
    int major = 0, minor = 0, patch = 0;
};

// major.minor.patch, with an optional pre-release and build part.
Result<Version> parse_version(const std::string& text) {
    static const std::regex pattern(R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$)");
    std::smatch m;
    Version v;
    if (!std::regex_match(text, m, pattern)) return fail("invalid version " + text);
    for (auto [index, field] : {std::pair{1, &v.major}, {2, &v.minor}, {3, &v.patch}}) {
        const std::string part = m[index].str();
        if (std::from_chars(part.data(), part.data() + part.size(), *field).ec != std::errc())
            return fail("invalid version " + text);
    }
    return v;
}

struct DevServer {
    std::string url;
    Origin origin;
};

Result<DevServer> parse_dev_url(const std::string& text) {
    auto url = CurlUrl::make();
    if (!url) return fail("out of memory");
    if (url->set(text) != CURLUE_OK) return fail("invalid development server address " + text);
    auto normalised = url->part(CURLUPART_URL);
    auto scheme = url->part(CURLUPART_SCHEME);
    auto host = url->part(CURLUPART_HOST);
    auto port = url->part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!normalised || !scheme || !host || !port) return fail("invalid development server address " + text);
    DevServer dev{*normalised, {*scheme, *host, -1}};
    if (std::from_chars(port->data(), port->data() + port->size(), dev.origin.port).ec != std::errc())
        return fail("invalid development server address " + text);
    return dev;
}

WindowConfig parse_window(const Json& w) {
    WindowConfig window;
    window.label = w.at("label").get<std::string>();
    window.url = w.value("url", std::string("index.html"));
    window.title = w.value("title", window.title);
    window.width = w.value("width", window.width);
    window.height = w.value("height", window.height);
    if (w.contains("minWidth")) window.min_width = w.at("minWidth").get<double>();
    if (w.contains("minHeight")) window.min_height = w.at("minHeight").get<double>();
    return window;
}

Result<AppContext> parse_context(const Json& conf) {
    AppContext context;
    AppConfig& config = context.config;
    config.product_name = conf.at("productName").get<std::string>();
    config.version = conf.at("version").get<std::string>();
    config.identifier = conf.at("identifier").get<std::string>();
    config.frontend_dist = conf.at("build").at("frontendDist").get<std::string>();
    auto dev = parse_dev_url(conf.at("build").at("devUrl").get<std::string>());
    if (!dev) return fail(dev.error());
    config.dev_url = dev->url;
    config.dev_origin = dev->origin;
    config.use_dev_server = settings::DEV_SERVER;
    for (const auto& w : conf.at("app").at("windows")) config.windows.push_back(parse_window(w));
    if (config.windows.empty()) return fail("the configuration names no window");

    auto version = parse_version(config.version);
    if (!version) return fail(version.error());
    PackageInfo& package = context.package;
    const Json& info = conf.at("package");
    package.name = config.product_name;
    package.version = config.version;
    package.version_major = version->major;
    package.version_minor = version->minor;
    package.version_patch = version->patch;
    package.authors = info.at("authors").get<std::string>();
    package.description = info.at("description").get<std::string>();
    package.package_name = info.at("name").get<std::string>();
    return context;
}

}  // namespace

Result<AppContext> generate_context(const AssetTable& assets) {
    Result<AppContext> context = fail("");
    try {
        context = parse_context(Json::parse(embedded::app_config));
    } catch (const Json::exception& e) {
        return fail(std::string("invalid application configuration: ") + e.what());
    }
    if (!context) return context;
    if (embedded::window_icon_rgba.size() != 32 * 32 * 4)
        return fail("the default window icon is not 32 x 32 RGBA");
    context->default_window_icon_rgba = std::string(embedded::window_icon_rgba);
    auto capabilities = load_capability_table();
    if (!capabilities) return fail(capabilities.error());
    context->capabilities = std::move(*capabilities);
    context->assets = &assets;
    return context;
}

}  // namespace tarvelle::shell
