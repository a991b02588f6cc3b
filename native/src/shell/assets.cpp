/*
 * Serves the compiled-in front-end files. A request path is normalised and tried against a short
 * list of table keys, and the first key present is Brotli-decompressed. Its content type is then
 * chosen from the requested name, the decompressed bytes and the served key. AssetTable only holds
 * spans over storage owned elsewhere and keeps no results between lookups.
 */
#include "shell/assets.h"

#include <algorithm>
#include <array>
#include <memory>

#include <brotli/decode.h>

namespace tarvelle::shell {

namespace {

// Streams the whole input through a 16384-byte buffer and appends whatever each round produced. A
// result that needs more output loops, success returns the text, and any other result, including
// input that stops before the stream ends, gives nullopt.
std::optional<std::string> brotli_decompress(std::string_view compressed) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;
    std::string out;
    std::array<uint8_t, 16384> buffer;
    size_t available_in = compressed.size();
    auto next_in = reinterpret_cast<const uint8_t*>(compressed.data());
    for (;;) {
        size_t available_out = buffer.size();
        uint8_t* next_out = buffer.data();
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        return std::nullopt;  // corrupt or truncated stream
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Decodes only when two more characters follow the '%' and both are hex digits, so
        // "app%2Ejs" becomes "app.js" while "/a%zz" keeps its "%zz".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::optional<std::string> type_by_extension(std::string_view path) {
    if (path.ends_with(".html")) return "text/html";
    if (path.ends_with(".js")) return "text/javascript";
    if (path.ends_with(".css")) return "text/css";
    return std::nullopt;
}

std::string content_type(std::string_view requested, std::string_view served_key, std::string_view bytes) {
    // The order matters: an SVG name wins outright, then a PNG signature in the bytes whatever the
    // name, then the requested name's extension, then the served key's. So "/no/such/image.png"
    // served as "/index.html" comes out as text/html.
    if (requested.ends_with(".svg")) return "image/svg+xml";
    static constexpr std::string_view png_signature("\x89PNG\r\n\x1a\n", 8);
    if (bytes.starts_with(png_signature)) return "image/png";
    if (auto type = type_by_extension(requested)) return *type;
    // A fallback page is served under a path that names no known type ("/overview"): it must
    // still arrive as a page, not as a download.
    if (auto type = type_by_extension(served_key)) return *type;
    return "application/octet-stream";
}

}  // namespace

AssetTable::AssetTable(std::span<const EmbeddedAsset> entries, std::span<const std::string_view> script_hashes)
    : entries_(entries), script_hashes_(script_hashes) {}

bool AssetTable::contains(std::string_view key) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const EmbeddedAsset& e) { return e.key == key; });
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
    for (const auto& entry : entries_)
        if (entry.key == key) return brotli_decompress(entry.compressed);
    return std::nullopt;
}

Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path) {
    std::string_view raw = request_path;
    // Only one trailing '/' is dropped, so "/docs/" looks up the same keys as "/docs". A bare "/"
    // becomes empty and so serves index.html.
    if (raw.ends_with('/')) raw.remove_suffix(1);
    std::string path = percent_decode(raw);
    if (path.empty())
        path = "index.html";
    else if (path.front() == '/')
        path.erase(0, 1);

    // Tried in order. For "docs" these are "/docs", "/docs.html", "/docs/index.html" and finally
    // the root page, which is what makes unknown paths fall back to the page.
    const std::array<std::string, 4> candidates = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                                   "/index.html"};
    for (const auto& key : candidates) {
        if (!table.contains(key)) continue;
        auto bytes = table.get(key);
        // A key that is present but does not decompress fails the request instead of moving on to
        // the next candidate.
        if (!bytes) return fail("failed to decompress asset " + key);
        ServedAsset served;
        served.content_type = content_type(path, key, *bytes);
        served.key = key;
        served.bytes = std::move(*bytes);
        return served;
    }
    return fail("asset not found: " + path);
}

}  // namespace tarvelle::shell
