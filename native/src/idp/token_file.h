#pragma once
// "idp_tokens.json" in the application data folder: the identity provider's tokens between runs,
// the two tokens protected at rest, the expiry plain.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/result.h"
#include "idp/token_format.h"
#include "shell/shell.h"

namespace tarvelle::idp {

// Creates the application data folder when it is missing.
Result<std::filesystem::path> idp_tokens_path(shell::Shell& app);

// The file's writers and its deletion are serialised. A writer notes a mark before it asks the
// provider for the tokens it will write. Every save and every clear moves the generation on. A
// refresh's tokens give way to anything saved or cleared since its mark, so an answer that comes
// late neither brings a deleted file back nor replaces a newer sign-in's tokens; a sign-in's
// tokens, newer than any refresh's, give way only to a clear (a sign-out) since its mark.
struct TokenFileMark {
    std::uint64_t generation = 0;
    std::uint64_t clears = 0;
    bool sign_in = false;
};
TokenFileMark idp_tokens_mark(shell::Shell& app, bool sign_in = false);
// Whether the tokens were written: false, with the file left as it is, when the mark's writer
// gave way. Without a mark the tokens are written in any case.
Result<bool> save_idp_tokens(shell::Shell& app, const TokenStore& store,
                             std::optional<TokenFileMark> since = std::nullopt);
// Never fails: anything unusable on the way reads as the empty record.
TokenStore load_idp_tokens(shell::Shell& app);
// Whether the file holds a token in its protected form, read or not; true as well when it
// exists but cannot be read.
bool idp_tokens_sealed(shell::Shell& app);
// Deletes the file, a read-only one too; every failure is ignored.
void clear_idp_profile(shell::Shell& app);

}  // namespace tarvelle::idp
