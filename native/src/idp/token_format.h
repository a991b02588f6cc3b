#pragma once
// The identity-provider token file's record and text, and the whole-or-nothing file write.
#include <cstdint>
#include <filesystem>
#include <functional>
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

// Replaces `path` whole or not at all: the text goes to a temporary file in the same folder,
// which is synced and then renamed over it. `write_all` writes the text to the open temporary
// file (a seam for tests; the default writes it all or fails with the system's text).
using WriteAllFn = std::function<Status(int fd, std::string_view text)>;
Status write_file_atomically(const std::filesystem::path& path, std::string_view text,
                             const WriteAllFn& write_all = {});

}  // namespace tarvelle::idp
