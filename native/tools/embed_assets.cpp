// Build-time tool: compresses every file under the front-end build folder with Brotli and writes
// a C++ source that defines `tarvelle::shell::embedded_assets()` over the compressed bytes, with
// the SHA-256 source hashes of the scripts. With a third argument it also writes a make-style
// dependency file naming every file and folder it read, so that the build embeds again whenever
// the folder's content changes, not only when this tree's own front-end build ran.
//
//   tarvelle_embed_assets <dist-dir> <output.cpp> [<output.d>]
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>

namespace fs = std::filesystem;

namespace {

struct File {
    std::string key;  // "/" + path under the folder, '/'-separated
    fs::path path;
    std::string plain;
};

bool read_file(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    out = buffer.str();
    return !in.bad();
}

bool compress(const std::string& plain, std::string& out) {
    size_t size = BrotliEncoderMaxCompressedSize(plain.size());
    if (size == 0) size = plain.size() + 1024;
    out.resize(size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                               reinterpret_cast<const uint8_t*>(plain.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        return false;
    out.resize(size);
    return true;
}

std::string script_hash(const std::string& plain) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    EVP_Digest(plain.data(), plain.size(), digest, &digest_len, EVP_sha256(), nullptr);
    std::string b64(4 * ((digest_len + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(digest_len));
    b64.resize(static_cast<size_t>(n));
    return "'sha256-" + b64 + "'";
}

std::string cpp_string_literal(const std::string& bytes) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 4 + bytes.size() / 32 * 4 + 4);
    out += '"';
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i && i % 32 == 0) out += "\"\n    \"";
        const auto b = static_cast<unsigned char>(bytes[i]);
        out += "\\x";
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    out += '"';
    return out;
}

// Keys and hashes stay readable in the generated file when they can.
std::string readable_literal(const std::string& text) {
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("/._-@+=' ").find(c) != std::string_view::npos;
    });
    return plain ? '"' + text + '"' : cpp_string_literal(text);
}

// Every regular file under `dir`, keyed and sorted by its key, and every folder under it (a file
// added or removed changes its folder).
bool collect(const fs::path& dir, std::vector<File>& files, std::vector<fs::path>& folders) {
    std::error_code ec;
    folders.push_back(dir);
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory()) folders.push_back(it->path());
        if (!it->is_regular_file()) continue;
        File file;
        file.key = "/" + fs::relative(it->path(), dir).generic_string();
        file.path = it->path();
        if (!read_file(it->path(), file.plain)) {
            std::cerr << "embed_assets: cannot read " << it->path() << "\n";
            return false;
        }
        files.push_back(std::move(file));
    }
    if (ec) {
        std::cerr << "embed_assets: cannot list " << dir << ": " << ec.message() << "\n";
        return false;
    }
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
    return true;
}

// A path as make and ninja read it in a dependency file.
std::string depfile_path(const fs::path& path) {
    std::string out;
    for (const char c : fs::absolute(path).lexically_normal().string()) {
        if (c == ' ' || c == '#') out += '\\';
        if (c == '$') out += '$';
        out += c;
    }
    return out;
}

bool write_depfile(const fs::path& depfile, const fs::path& output, const std::vector<File>& files,
                   const std::vector<fs::path>& folders) {
    std::string text = depfile_path(output) + ":";
    for (const auto& folder : folders) text += " \\\n  " + depfile_path(folder);
    for (const auto& file : files) text += " \\\n  " + depfile_path(file.path);
    text += "\n";
    std::ofstream out(depfile, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::cerr << "embed_assets: cannot write " << depfile << "\n";
        return false;
    }
    return true;
}

bool render(const std::vector<File>& files, std::string& out) {
    std::ostringstream cpp;
    cpp << "// Generated by tarvelle_embed_assets from the front-end build. Do not edit.\n"
           "#include \"shell/assets.h\"\n\n"
           "namespace tarvelle::shell {\nnamespace {\n\n";
    // Files with identical bytes share one stored copy.
    std::map<std::string, std::string> blob_by_plain;
    std::vector<std::string> blob_of_file;
    for (const auto& file : files) {
        auto [it, inserted] = blob_by_plain.try_emplace(file.plain, "kBlob" + std::to_string(blob_by_plain.size()));
        if (inserted) {
            std::string compressed;
            if (!compress(file.plain, compressed)) {
                std::cerr << "embed_assets: cannot compress " << file.key << "\n";
                return false;
            }
            cpp << "// " << file.key << ": " << file.plain.size() << " bytes plain\n"
                << "constexpr char " << it->second << "[] =\n    " << cpp_string_literal(compressed) << ";\n"
                << "constexpr std::size_t " << it->second << "Size = " << compressed.size() << ";\n\n";
        }
        blob_of_file.push_back(it->second);
    }
    cpp << "constexpr EmbeddedAsset kEntries[] = {\n";
    for (size_t i = 0; i < files.size(); ++i)
        cpp << "    {" << readable_literal(files[i].key) << ", std::string_view(" << blob_of_file[i] << ", "
            << blob_of_file[i] << "Size)},\n";
    cpp << "};\n\n";
    std::vector<std::string> hashes;
    for (const auto& file : files)
        if (file.key.ends_with(".js")) hashes.push_back(script_hash(file.plain));
    if (hashes.empty()) {
        cpp << "constexpr std::span<const std::string_view> kScriptHashes{};\n";
    } else {
        cpp << "constexpr std::string_view kScriptHashes[] = {\n";
        for (const auto& h : hashes) cpp << "    " << readable_literal(h) << ",\n";
        cpp << "};\n";
    }
    cpp << "\n}  // namespace\n\n"
           "const AssetTable& embedded_assets() {\n"
           "    static const AssetTable table(kEntries, kScriptHashes);\n"
           "    return table;\n"
           "}\n\n"
           "}  // namespace tarvelle::shell\n";
    out = cpp.str();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: tarvelle_embed_assets <dist-dir> <output.cpp> [<output.d>]\n";
        return 2;
    }
    const fs::path dir = argv[1];
    const fs::path output = argv[2];
    if (!fs::is_regular_file(dir / "index.html")) {
        std::cerr << "embed_assets: " << dir << " holds no index.html (run the front-end build first)\n";
        return 1;
    }
    std::vector<File> files;
    std::vector<fs::path> folders;
    std::string text;
    if (!collect(dir, files, folders) || !render(files, text)) return 1;
    if (argc == 4 && !write_depfile(argv[3], output, files, folders)) return 1;
    // Rewrite only on change, so an unchanged front end does not recompile the table.
    std::string previous;
    if (read_file(output, previous) && previous == text) return 0;
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::cerr << "embed_assets: cannot write " << output << "\n";
        return 1;
    }
    return 0;
}
