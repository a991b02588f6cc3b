// Arbitrary bytes as an environment file. Reading must not crash; every key read is a variable
// name; what was read, written back in double quotes, reads as the same entries; and a byte-order
// mark, CRLF line ends or a comment line at the end change nothing.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/dotenv.h"
#include "check.h"

using namespace tarvelle::app;
using tarvelle::fuzz::check;

namespace {

bool is_name(const std::string& key) {
    if (key.empty()) return false;
    const auto start = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!start(key[0])) return false;
    for (const char c : key)
        if (!start(c) && !(c >= '0' && c <= '9') && c != '.') return false;
    return true;
}

std::string double_quoted(const std::string& value) {
    std::string out = "\"";
    for (const char c : value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

std::string written(const std::vector<EnvEntry>& entries, bool decorated) {
    std::string out;
    for (const auto& [key, value] : entries) {
        if (decorated) out += "export ";
        out += key + "=" + double_quoted(value);
        out += decorated ? "  # written back\r\n" : "\n";
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto entries = parse_dotenv(text);
    for (const auto& entry : entries) check(is_name(entry.key));
    check(parse_dotenv(written(entries, false)) == entries);
    check(parse_dotenv(written(entries, true)) == entries);

    static constexpr std::string_view bom = "\xEF\xBB\xBF";
    if (!text.starts_with(bom)) check(parse_dotenv(std::string(bom) + text) == entries);
    check(parse_dotenv(text + "\n# end\n") == entries);
    if (text.find('\r') == std::string::npos) {
        std::string crlf;
        for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        check(parse_dotenv(crlf) == entries);
    }
    return 0;
}
