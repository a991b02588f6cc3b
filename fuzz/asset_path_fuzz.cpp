// Arbitrary text as the path of a request to the local asset origin. Serving must not crash;
// what it serves is one of the table's files, whole, with one of the known content types; a path
// that names a file serves that file; and asking again for the key served serves it again.
#include <brotli/encode.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "shell/assets.h"

using namespace tarvelle::shell;
using tarvelle::fuzz::check;

namespace {

// One table entry: the key a request names, the text it should get back, and the Brotli form the
// table is built from. Served bytes are compared with the plain text, so the table has to hand
// back the unpacked bytes.
struct File {
    std::string key;
    std::string plain;
    std::string compressed;
};

// Sizes the buffer from Brotli's worst-case bound plus a little slack, so compressing can't run
// out of room, then trims to the size Brotli reports. A failed compress aborts through check.
std::string compress(const std::string& plain) {
    std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
    std::size_t size = out.size();
    check(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                reinterpret_cast<std::uint8_t*>(out.data())) == BROTLI_TRUE);
    out.resize(size);
    return out;
}

// The nine files cover a key with a space, a key with no extension and binary PNG bytes, so the
// checks see a spread of keys and content types.
std::vector<File> make_files() {
    const std::pair<const char*, std::string> plain[] = {
        {"/index.html", "<!doctype html><title>index</title>"},
        {"/assets/index-x1.js", "console.log(1)"},
        {"/assets/index-x2.css", "body{}"},
        {"/logo.png", std::string("\x89PNG\r\n\x1a\n", 8) + "png"},
        {"/favicon.svg", "<svg/>"},
        {"/docs/index.html", "<p>docs</p>"},
        {"/notes.html", "<p>notes</p>"},
        {"/a b.js", "space"},
        {"/plain", "no extension"},
    };
    std::vector<File> files;
    for (const auto& [key, text] : plain) files.push_back({key, text, compress(text)});
    return files;
}

struct Table {
    std::vector<File> files;
    std::vector<EmbeddedAsset> entries;
    AssetTable table;
    // Members are declared files, entries, table, so each is built from the one before. Without
    // the index, the first file, "/index.html", is dropped before the entries are made. files is
    // not changed after the table is built.
    explicit Table(bool with_index) : files(make_files()), entries(), table({}, {}) {
        if (!with_index) files.erase(files.begin());
        for (const auto& f : files) entries.push_back({f.key, f.compressed});
        table = AssetTable(entries, {});
    }
};

// Linear search on the exact key; returns null when no file has it.
const File* file(const Table& t, std::string_view key) {
    for (const auto& f : t.files)
        if (f.key == key) return &f;
    return nullptr;
}

void check_served(const Table& t, const std::string& path, bool with_index) {
    const auto served = serve_asset(t.table, path);
    // With "/index.html" in the table, every path must get an answer. Without it a miss is
    // allowed, and it ends the checks.
    if (with_index) check(served.has_value());
    if (!served) return;
    const File* f = file(t, served->key);
    check(f != nullptr && served->bytes == f->plain);
    static constexpr std::array<std::string_view, 6> kTypes = {
        "image/svg+xml", "image/png", "text/html", "text/javascript", "text/css",
        "application/octet-stream"};
    bool known = false;
    for (const auto type : kTypes) known = known || served->content_type == type;
    check(known);
    // A file named exactly is the file served.
    if (file(t, path) && !path.ends_with('/') && path.find('%') == std::string::npos)
        check(served->key == path);
    // The key that answered a path must answer itself, with the same bytes.
    const auto again = serve_asset(t.table, served->key);
    check(again && again->key == served->key && again->bytes == served->bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Static, so both tables are built once for the whole run. The path keeps every input byte,
    // NULs included.
    static const Table with_index(true);
    static const Table without_index(false);
    const std::string path(reinterpret_cast<const char*>(data), size);
    check_served(with_index, path, true);
    check_served(without_index, path, false);
    return 0;
}
