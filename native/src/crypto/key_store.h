#pragma once
// Where the data-protection key lives: the user's Secret Service keyring, or a key file that only
// the user can read.
#include <array>
#include <filesystem>
#include <functional>
#include <optional>

#include "common/result.h"

namespace tarvelle::crypto {

using DataKey = std::array<unsigned char, 32>;

// Whether a D-Bus session bus is there to ask at all. Without one the keyring is skipped, so a
// headless start never waits on a bus that cannot answer.
bool session_bus_available();

// Nothing when the keyring holds no key; an error text when it cannot be asked.
Result<std::optional<DataKey>> keyring_lookup_key();
Status keyring_store_key(const DataKey& key);

// The keyring as the key's owner uses it: the three calls above, or a fake in tests.
struct Keyring {
    std::function<bool()> reachable;
    std::function<Result<std::optional<DataKey>>()> lookup;
    std::function<Status(const DataKey&)> store;
};
Keyring system_keyring();

// The mark beside the store that the keyring has held its key: from then on a keyring that
// cannot be reached is an error, never a reason to make a key file.
bool key_was_in_keyring(const std::filesystem::path& mark);
void mark_key_in_keyring(const std::filesystem::path& mark);

// Nothing when the file does not exist.
Result<std::optional<DataKey>> read_key_file(const std::filesystem::path& file);
// Creates the file with mode 0600; when another process created it first, answers that key.
Result<DataKey> create_key_file(const std::filesystem::path& file, const DataKey& key);

}  // namespace tarvelle::crypto
