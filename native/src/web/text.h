#pragma once
// Small text checks for what service pages report through their document title.
#include <optional>
#include <string>
#include <string_view>

namespace tarvelle::web {

// Standard alphabet with canonical "=" padding and zero leftover bits; nothing else is accepted
// (no white space, no missing padding, no URL-safe letters).
std::optional<std::string> decode_base64_strict(std::string_view text);

}  // namespace tarvelle::web
