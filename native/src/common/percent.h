#pragma once
// Percent-encoding: a byte as "%XX" with upper-case hex digits.
#include <string>
#include <string_view>

namespace tarvelle {

void append_percent_escape(std::string& out, unsigned char byte);

// `text` with every byte that `keep` refuses written as "%XX".
std::string percent_encode(std::string_view text, bool (*keep)(unsigned char byte));

}  // namespace tarvelle
