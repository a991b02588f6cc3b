#pragma once
// Small text checks for what service pages report through their document title.
#include <optional>
#include <string>
#include <string_view>

namespace tarvelle::web {

bool is_valid_utf8(std::string_view bytes);

// Removes Unicode white space (the ideographic space included) from both ends of UTF-8 text.
std::string trim_unicode_whitespace(std::string_view text);

// Standard alphabet with canonical "=" padding and zero leftover bits; nothing else is accepted
// (no white space, no missing padding, no URL-safe letters).
std::optional<std::string> decode_base64_strict(std::string_view text);

}  // namespace tarvelle::web
