#pragma once
// Data protection at rest bound to the current user: secrets are sealed with AES-256-GCM under a
// per-user key kept in the Secret Service keyring (or, where none is reachable, in a key file
// readable only by the user in the application data folder).
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"
#include "crypto/key_store.h"

namespace tarvelle::crypto {

// Must be called before protect/unprotect (the setup step does it) with the application data
// folder, where the fallback key file lives. The key itself is fetched (or made) at first use.
void init_data_protection(const std::filesystem::path& app_data_dir);

// The protected form is text that carries a marker; the empty text stays empty.
Result<std::string> protect_secret(std::string_view plain);
// A value without the marker (written by an earlier store) is answered unchanged; a protected
// value that cannot be opened answers an error text.
Result<std::string> unprotect_secret(std::string_view stored);
bool is_protected(std::string_view stored);

// Where the key may come from. Tests use KeyFileOnly so that they never touch a real keyring.
enum class KeyBackend { KeyringThenFile, KeyFileOnly };
void set_key_backend(KeyBackend backend);
// KeyringThenFile with another keyring (tests). Like set_key_backend, it starts afresh, as a new
// process would: no key held, the keyring not yet known to be unreachable.
void use_keyring(Keyring keyring);

// The fallback key file in the application data folder.
inline constexpr const char* kKeyFileName = "data-protection.key";
// Beside it, the mark that the keyring has held this store's key.
inline constexpr const char* kKeyringMarkName = "data-protection.keyring";

}  // namespace tarvelle::crypto
