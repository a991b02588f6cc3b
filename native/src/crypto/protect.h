#pragma once
// Data protection at rest bound to the current user: secrets are sealed with AES-256-GCM under a
// per-user key kept in the Secret Service keyring (or, where none is reachable, in a key file
// readable only by the user in the application data folder).
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "crypto/key_store.h"

namespace tarvelle::crypto {

// Must be called before protect/unprotect (the setup step does it) with the application data
// folder, where the fallback key file lives. It starts looking the key up in the keyring on a
// thread of its own, so that the first save finds it in memory; a key is made only at a save.
void init_data_protection(const std::filesystem::path& app_data_dir);

// Answers whether any sealed value is stored (true as well when it cannot tell). While it does,
// no new key is ever made: one would leave those values sealed under a key no longer kept.
// Without it, the mark that the keyring has held the key stands for it.
using SealedValuesProbe = std::function<bool()>;
void set_sealed_values_probe(SealedValuesProbe probe);

// The protected form is text that begins with this mark; the empty text stays empty.
inline constexpr std::string_view kProtectedMark = "tvp1:";
Result<std::string> protect_secret(std::string_view plain);
// A value without the marker (written by an earlier store) is answered unchanged; a protected
// value that cannot be opened answers an error text.
Result<std::string> unprotect_secret(std::string_view stored);
bool is_protected(std::string_view stored);

// Where the key may come from. Tests use KeyFileOnly so that they never touch a real keyring.
enum class KeyBackend { KeyringThenFile, KeyFileOnly };
void set_key_backend(KeyBackend backend);
struct KeyringTimings {
    // The longest a caller waits for the keyring: saves run on the UI thread, which must not wait
    // longer than the store's own bound. A question still open goes on and its key is kept.
    std::chrono::milliseconds wait{3000};
    // After a failed answer the keyring is asked again no sooner than this.
    std::chrono::milliseconds retry_after{2000};
};

// KeyringThenFile with another keyring (tests). Like set_key_backend, it starts afresh, as a new
// process would: no key held, nothing known about the keyring, no probe.
void use_keyring(Keyring keyring, KeyringTimings timings = {});

// The fallback key file in the application data folder.
inline constexpr const char* kKeyFileName = "data-protection.key";
// Beside it, the mark that the keyring has held this store's key.
inline constexpr const char* kKeyringMarkName = "data-protection.keyring";
// Held by the client that makes the keyring's key, from its last lookup to the mark.
inline constexpr const char* kKeyLockName = "data-protection.lock";

}  // namespace tarvelle::crypto
