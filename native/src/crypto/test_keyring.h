#pragma once
// Test support: a keyring that answers from memory, counts how often it is asked, and can be set
// to fail, to hide its key as a locked one does, or to answer only when a test lets it. It is
// asked from the key store's own thread, so its state sits behind a lock.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "crypto/key_store.h"
#include "crypto/protect.h"

namespace tarvelle::crypto::testing {

inline constexpr const char* kUnreachable = "The name org.freedesktop.secrets was not provided";
inline constexpr const char* kLocked = "Cannot create an item in a locked collection";
// No Secret Service on the bus at all, and one that is there but locked.
inline const KeyringError kNoService{kUnreachable, /*no_service=*/true};
inline const KeyringError kLockedKeyring{kLocked};

class FakeKeyring {
public:
    // Every later call fails so; nothing undoes it but answer_again().
    void fail_with(KeyringError failure) {
        with_lock([&] { failure_ = std::move(failure); });
    }
    void answer_again() {
        with_lock([&] { failure_.reset(); });
    }
    // A locked item as libsecret's lookup reports it after a dismissed prompt: no value, no error.
    void hide_key(bool hidden) {
        with_lock([&] { hidden_ = hidden; });
    }
    void hold(const DataKey& key) {
        with_lock([&] { held_ = key; });
    }
    std::optional<DataKey> held() {
        std::lock_guard lock(mutex_);
        return held_;
    }
    int asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    // Calls wait until release() or until `delay` has passed, as a keyring behind a prompt does.
    void hold_answers_for(std::chrono::milliseconds delay) {
        with_lock([&] { gate_ = std::chrono::steady_clock::now() + delay; });
    }
    void release() {
        with_lock([&] { gate_.reset(); });
        opened_.notify_all();
    }
    // Whether a call is waiting at the gate right now.
    bool answering() {
        std::lock_guard lock(mutex_);
        return waiting_ > 0;
    }

    Keyring keyring() {
        return {[] { return true; },
                [this]() -> KeyringResult<std::optional<DataKey>> {
                    std::unique_lock lock(mutex_);
                    if (auto failed = enter(lock)) return std::unexpected(*failed);
                    if (hidden_) return std::optional<DataKey>();
                    return held_;
                },
                [this](const DataKey& key) -> KeyringResult<void> {
                    std::unique_lock lock(mutex_);
                    if (auto failed = enter(lock)) return std::unexpected(*failed);
                    held_ = key;
                    hidden_ = false;
                    return {};
                }};
    }

private:
    template <class F>
    void with_lock(F change) {
        std::lock_guard lock(mutex_);
        change();
    }
    // Counts the call, waits at the gate, and answers the failure it is to give, if any.
    std::optional<KeyringError> enter(std::unique_lock<std::mutex>& lock) {
        ++asked_;
        ++waiting_;
        while (gate_ && opened_.wait_until(lock, *gate_) != std::cv_status::timeout) {
        }
        gate_.reset();
        --waiting_;
        return failure_;
    }

    std::mutex mutex_;
    std::condition_variable opened_;
    std::optional<DataKey> held_;
    std::optional<KeyringError> failure_;
    bool hidden_ = false;
    int asked_ = 0;
    int waiting_ = 0;
    std::optional<std::chrono::steady_clock::time_point> gate_;
};

// Puts a fake keyring in use for the key store; on leaving, lets its waiting calls go and takes
// it out of use again, before the fake itself goes away.
class KeyringInUse {
public:
    explicit KeyringInUse(FakeKeyring& keyring, KeyringTimings timings = {}) : keyring_(keyring) {
        use_keyring(keyring.keyring(), timings);
    }
    ~KeyringInUse() {
        keyring_.release();
        set_key_backend(KeyBackend::KeyFileOnly);
    }
    KeyringInUse(const KeyringInUse&) = delete;
    KeyringInUse& operator=(const KeyringInUse&) = delete;

private:
    FakeKeyring& keyring_;
};

}  // namespace tarvelle::crypto::testing
