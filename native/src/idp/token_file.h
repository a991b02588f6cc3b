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

// The file's writers and its deletion are serialised. A writer notes the generation before it
// asks the provider for the tokens it will write; `clear_idp_profile` moves the generation on, and
// a save with a stale generation writes nothing, so a deleted file is not brought back by a
// request that was already under way.
std::uint64_t idp_tokens_generation(shell::Shell& app);
Status save_idp_tokens(shell::Shell& app, const TokenStore& store,
                       std::optional<std::uint64_t> generation = std::nullopt);
// Never fails: anything unusable on the way reads as the empty record.
TokenStore load_idp_tokens(shell::Shell& app);
// Whether the file holds a token in its protected form, read or not; true as well when it
// exists but cannot be read.
bool idp_tokens_sealed(shell::Shell& app);
// Deletes the file, a read-only one too; every failure is ignored.
void clear_idp_profile(shell::Shell& app);

}  // namespace tarvelle::idp
