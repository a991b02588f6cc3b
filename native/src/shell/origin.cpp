#include "shell/origin.h"

#include "shell/context.h"

namespace tarvelle::shell {

std::string window_address(const AppConfig& config, const std::string& url) {
    if (url.find("://") != std::string::npos) return url;
    std::string path = url;
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (!config.use_dev_server) return std::string(kAssetOrigin) + "/" + path;
    std::string base = config.dev_url;
    if (base.empty() || base.back() != '/') base.push_back('/');
    return base + path;
}

bool is_local_origin(const AppConfig& config, const Origin& origin) {
    if (origin.scheme == kAssetScheme && origin.host == "localhost") return true;
    // Only a development build trusts the development server; every other build treats it as
    // any other remote page.
    return config.use_dev_server && origin == config.dev_origin;
}

}  // namespace tarvelle::shell
