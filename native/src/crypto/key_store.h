#pragma once
// Where the data-protection key lives: the user's Secret Service keyring, or a key file that only
// the user can read.
#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"

namespace tarvelle::crypto {

using DataKey = std::array<unsigned char, 32>;

// Whether a D-Bus session bus can be reached now: the environment names one and it answers
// (an address left behind by an ended session does not). Without one the keyring is skipped, so
// a headless start never waits on a bus that cannot answer. Asked on the key store's thread.
bool session_bus_available();

// Why the keyring gave no key. With `no_service` there is no Secret Service to ask at all (no
// session bus, or nothing on it answers for the keyring): the only case where a key file may
// stand in for it. Otherwise the keyring is there but cannot answer now (locked, its prompt
// dismissed, a wait that ran out, a call that failed), which is never a reason to make a key.
struct KeyringError {
    std::string reason;
    bool no_service = false;
};
template <class T>
using KeyringResult = std::expected<T, KeyringError>;

// Nothing only when the keyring holds no key for this store; a key left locked is an error.
KeyringResult<std::optional<DataKey>> keyring_lookup_key();
KeyringResult<void> keyring_store_key(const DataKey& key);

// The keyring as the key's owner uses it: the three calls above, or a fake in tests.
struct Keyring {
    std::function<bool()> reachable;
    std::function<KeyringResult<std::optional<DataKey>>()> lookup;
    std::function<KeyringResult<void>(const DataKey&)> store;
};
Keyring system_keyring();

// The mark beside the store that the keyring has held its key: from then on a keyring that
// cannot be reached is an error, never a reason to make a key file. Written whole and synced,
// file and folder; a mark that could not be written is an error.
bool key_was_in_keyring(const std::filesystem::path& mark);
Status mark_key_in_keyring(const std::filesystem::path& mark);

// Nothing when the file does not exist.
Result<std::optional<DataKey>> read_key_file(const std::filesystem::path& file);
// Creates the file with mode 0600; when another process created it first, answers that key.
Result<DataKey> create_key_file(const std::filesystem::path& file, const DataKey& key);

}  // namespace tarvelle::crypto
