#pragma once
// Where the data-protection key lives: the user's Secret Service keyring, or a key file that only
// the user can read.
#include <array>
#include <filesystem>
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

// Nothing when the file does not exist.
Result<std::optional<DataKey>> read_key_file(const std::filesystem::path& file);
// Creates the file with mode 0600; when another process created it first, answers that key.
Result<DataKey> create_key_file(const std::filesystem::path& file, const DataKey& key);

}  // namespace tarvelle::crypto
