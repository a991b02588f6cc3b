#pragma once
// Test support: a keyring that answers from memory, or fails every call as an unreachable one
// does, and counts how often it is asked.
#include <optional>

#include "crypto/key_store.h"

namespace tarvelle::crypto::testing {

inline constexpr const char* kUnreachable = "The name org.freedesktop.secrets was not provided";

struct FakeKeyring {
    std::optional<DataKey> held;
    bool reachable = true;
    int asked = 0;

    Keyring keyring() {
        return {[] { return true; },
                [this]() -> Result<std::optional<DataKey>> {
                    ++asked;
                    if (!reachable) return fail(kUnreachable);
                    return held;
                },
                [this](const DataKey& key) -> Status {
                    ++asked;
                    if (!reachable) return fail(kUnreachable);
                    held = key;
                    return {};
                }};
    }
};

}  // namespace tarvelle::crypto::testing
