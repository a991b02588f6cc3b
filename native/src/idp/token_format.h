#pragma once
// The identity-provider token file's record and text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tarvelle::idp {

struct TokenStore {
    std::string access_token;            // empty: no tokens
    std::string refresh_token;           // may be empty
    std::uint64_t expires_at_epoch = 0;  // Unix seconds; 0: never expires
    bool operator==(const TokenStore&) const = default;
};

// The file's text for a record whose tokens are already in their stored form: "{", three
// two-space-indented members in fixed order, "}", no trailing line break.
Result<std::string> token_file_text(const TokenStore& stored);
// The record a file text describes (tokens still in their stored form): an object with the three
// keys in any order (others ignored, no key twice) or an array of the three values; strict types.
std::optional<TokenStore> parse_token_file(std::string_view text);

}  // namespace tarvelle::idp
