#pragma once
// UTF-8 and Unicode white space, for every layer: one strict decoder (no overlong forms, no
// surrogates, nothing above U+10FFFF), and the checks, repairs and trims built on it.
#include <string>
#include <string_view>
#include <vector>

namespace tarvelle {

bool is_valid_utf8(std::string_view bytes);
// Every invalid UTF-8 sequence (each maximal invalid subpart) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The Unicode White_Space property (the ideographic space included).
bool is_unicode_space(char32_t cp);
// `text` without Unicode white space at either end; an invalid sequence is never white space.
std::string_view trim_unicode_whitespace(std::string_view text);
// Splits at runs of Unicode white space; empty pieces are skipped.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

}  // namespace tarvelle
