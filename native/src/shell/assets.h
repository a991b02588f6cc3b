#pragma once
// The embedded front end: Brotli-compressed files keyed by "/" + their path under dist/.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tarvelle::shell {

struct EmbeddedAsset {
    std::string_view key;         // "/index.html", "/assets/index-XXXX.js", ...
    std::string_view compressed;  // Brotli
};

class AssetTable {
public:
    AssetTable(std::span<const EmbeddedAsset> entries, std::span<const std::string_view> script_hashes);

    // Decompressed bytes of the key, decompressed on every call; nullopt for an unknown key.
    std::optional<std::string> get(std::string_view key) const;
    bool contains(std::string_view key) const;
    std::span<const EmbeddedAsset> entries() const { return entries_; }
    // "'sha256-BASE64'" for each script, in the order of the script keys.
    std::span<const std::string_view> script_hashes() const { return script_hashes_; }

private:
    std::span<const EmbeddedAsset> entries_;
    std::span<const std::string_view> script_hashes_;
};

// The table compiled into the program from dist/ (generated at build time).
const AssetTable& embedded_assets();

struct ServedAsset {
    std::string key;           // the key that was served
    std::string bytes;
    std::string content_type;
};

// Serves one request path of the local asset origin: trailing "/" dropped, percent-decoded,
// the fallbacks to ".html", "/index.html" and "index.html"; no policy header. Fails when
// nothing can be served.
Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path);

}  // namespace tarvelle::shell
