#include "common/percent.h"

namespace tarvelle {

void append_percent_escape(std::string& out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

std::string percent_encode(std::string_view text, bool (*keep)(unsigned char byte)) {
    std::string out;
    out.reserve(text.size());
    for (const unsigned char c : text) {
        if (keep(c))
            out += static_cast<char>(c);
        else
            append_percent_escape(out, c);
    }
    return out;
}

}  // namespace tarvelle
