#pragma once
// Where the configured windows open and which pages count as the application's own: the
// embedded front end under the local asset origin, and in a development build also the
// development server, so that a front-end change shows without rebuilding the client.
#include <string>

namespace tarvelle::shell {

struct AppConfig;

inline constexpr const char* kAssetScheme = "tarvelle";
inline constexpr const char* kAssetOrigin = "tarvelle://localhost";

// The origin of an address: lower-case scheme and host, the port with the scheme's default
// filled in (-1 for a scheme that has none).
struct Origin {
    std::string scheme;
    std::string host;
    int port = -1;
    bool operator==(const Origin&) const = default;
};

// The address that a window's configured `url` opens; an absolute address is kept as it is.
std::string window_address(const AppConfig& config, const std::string& url);

// Whether a page of this origin is a local page for command admission.
bool is_local_origin(const AppConfig& config, const Origin& origin);

}  // namespace tarvelle::shell
