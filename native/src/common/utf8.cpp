#include "common/utf8.h"

namespace tarvelle {

namespace {

// One step of UTF-8 decoding at `i`: the code point and its length, or -1 and the length of the
// maximal subpart to replace (at least 1).
struct Step {
    long cp;
    std::size_t length;
};

Step decode_at(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t need;
    // The second byte's range is narrowed where the lead byte alone would allow an overlong
    // form (E0, F0), a surrogate (ED) or a value above U+10FFFF (F4).
    unsigned char lo = 0x80, hi = 0xBF;
    long cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {-1, 1};
    }
    std::size_t n = 1;
    for (std::size_t k = 0; k < need; ++k, ++n) {
        if (i + n >= s.size()) return {-1, n};
        const auto b = static_cast<unsigned char>(s[i + n]);
        if (b < lo || b > hi) return {-1, n};
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, n};
}

bool space_at(const Step& step) {
    return step.cp >= 0 && is_unicode_space(static_cast<char32_t>(step.cp));
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const Step step = decode_at(bytes, i);
        if (step.cp < 0) return false;
        i += step.length;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Step step = decode_at(bytes, i);
        if (step.cp < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(bytes.substr(i, step.length));
        i += step.length;
    }
    return out;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = 0;  // just past the last code point that is not white space
    bool seen = false;
    for (std::size_t i = 0; i < text.size();) {
        const Step step = decode_at(text, i);
        if (!space_at(step)) {
            if (!seen) begin = i;
            seen = true;
            end = i + step.length;
        }
        i += step.length;
    }
    if (!seen) return {};
    return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < text.size();) {
        const Step step = decode_at(text, i);
        if (space_at(step)) {
            if (start != std::string_view::npos) pieces.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += step.length;
    }
    if (start != std::string_view::npos) pieces.push_back(text.substr(start));
    return pieces;
}

}  // namespace tarvelle
