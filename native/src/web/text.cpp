#include "web/text.h"

#include <cstdint>
#include <vector>

#include <openssl/evp.h>

namespace tarvelle::web {

namespace {

// Decodes one UTF-8 sequence starting at `i`; nothing when it is malformed.
std::optional<char32_t> decode_at(std::string_view s, std::size_t i, std::size_t& length) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    char32_t cp;
    std::size_t n;
    if (b0 < 0x80) { cp = b0; n = 1; }
    else if (b0 >= 0xC2 && b0 <= 0xDF) { cp = b0 & 0x1F; n = 2; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) { cp = b0 & 0x0F; n = 3; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { cp = b0 & 0x07; n = 4; }
    else return std::nullopt;
    if (i + n > s.size()) return std::nullopt;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values above U+10FFFF.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return std::nullopt;
    length = n;
    return cp;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = 0;
        if (!decode_at(bytes, i, n)) return false;
        i += n;
    }
    return true;
}

std::string trim_unicode_whitespace(std::string_view text) {
    std::vector<std::pair<std::size_t, char32_t>> points;  // start offset, code point
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = 1;
        auto cp = decode_at(text, i, n);
        points.emplace_back(i, cp.value_or(0xFFFD));
        i += cp ? n : 1;
    }
    std::size_t first = 0;
    while (first < points.size() && is_unicode_space(points[first].second)) ++first;
    std::size_t last = points.size();
    while (last > first && is_unicode_space(points[last - 1].second)) --last;
    if (first == last) return {};
    const std::size_t begin = points[first].first;
    const std::size_t end = last < points.size() ? points[last].first : text.size();
    return std::string(text.substr(begin, end - begin));
}

std::optional<std::string> decode_base64_strict(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out(text.size() / 4 * 3 + 3, '\0');
    EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
    if (!ctx) return std::nullopt;
    EVP_DecodeInit(ctx);
    int written = 0;
    int tail = 0;
    const int rc = EVP_DecodeUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &written,
                                    reinterpret_cast<const unsigned char*>(text.data()),
                                    static_cast<int>(text.size()));
    const int final_rc =
        rc < 0 ? -1 : EVP_DecodeFinal(ctx, reinterpret_cast<unsigned char*>(out.data()) + written, &tail);
    EVP_ENCODE_CTX_free(ctx);
    if (rc < 0 || final_rc < 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(written + tail));

    // The decoder tolerates white space, missing padding and stray low bits; the canonical
    // encoding of what it decoded must be the text itself.
    std::string again(4 * ((out.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(again.data()),
                                       reinterpret_cast<const unsigned char*>(out.data()),
                                       static_cast<int>(out.size()));
    again.resize(static_cast<std::size_t>(length));
    if (again != text) return std::nullopt;
    return out;
}

}  // namespace tarvelle::web
