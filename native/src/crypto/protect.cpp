#include "crypto/protect.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "common/file_lock.h"
#include "crypto/key_store.h"

namespace tarvelle::crypto {
namespace {

constexpr std::string_view kMarker = kProtectedMark;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

using Clock = std::chrono::steady_clock;

enum class Need { Open, Seal };

// What a question to the keyring came to when it brought no key.
struct Miss {
    enum class Kind {
        Unreachable,  // the keyring could not answer now; `reason` holds its words
        NoKey,        // no key anywhere, and none may be made
        Failed,       // a step of our own failed; `reason` is the whole text
    } kind;
    std::string reason;
    bool key_in_keyring = false;  // the mark was there
    Need need = Need::Open;       // what the question was for
    Clock::time_point at{};
};

struct Found {
    std::optional<DataKey> key;
    bool from_keyring = false;
    bool marked = false;
    Miss miss{Miss::Kind::Failed, {}};
};

struct KeyState {
    std::mutex mutex;
    std::condition_variable answered;
    std::filesystem::path dir;
    KeyBackend backend = KeyBackend::KeyringThenFile;
    Keyring keyring = system_keyring();
    KeyringTimings timings;
    SealedValuesProbe probe;

    std::optional<DataKey> key;
    bool key_from_keyring = false;
    bool marked = false;

    // The one question to the keyring, asked on a thread of its own so that no caller waits on
    // it longer than `timings.wait`; the thread is detached and clears `asking` as its last step.
    bool asking = false;
    Need asking_for = Need::Open;
    std::optional<Miss> miss;  // the last question's answer when it brought no key
};

KeyState& state() {
    // Never destroyed: a question may still be open in the keyring when the process ends.
    static KeyState* s = new KeyState;
    return *s;
}

const std::string kOpenError = "无法解开受保护的令牌：";

std::string miss_text(const Miss& miss, Need need) {
    switch (miss.kind) {
        case Miss::Kind::Failed:
            return need == Need::Open ? kOpenError + miss.reason : miss.reason;
        case Miss::Kind::NoKey:
            return need == Need::Open
                       ? kOpenError + "找不到数据保护密钥"
                       : "找不到数据保护密钥，令牌未保存：已保存的令牌受它保护，不能换用新密钥";
        case Miss::Kind::Unreachable:
            break;
    }
    const std::string where = "无法访问系统钥匙环（" + miss.reason + "）";
    if (need == Need::Open) return kOpenError + where;
    return where + (miss.key_in_keyring
                        ? "，令牌未保存：本机的数据保护密钥在钥匙环中，请解锁钥匙环后重试"
                        : "，令牌未保存：请解锁钥匙环后重试");
}

// Whether an earlier answer still stands for a call that needs the key for `need`.
bool stands(const Miss& miss, Need need, const KeyringTimings& timings) {
    if (miss.kind == Miss::Kind::Failed) return false;
    if (Clock::now() - miss.at >= timings.retry_after) return false;  // a retry asks again
    // "No key" for opening is no answer for sealing, which may be allowed to make the first.
    return !(need == Need::Seal && miss.kind == Miss::Kind::NoKey && miss.need == Need::Open);
}

bool sealed_values_exist(const SealedValuesProbe& probe, bool key_in_keyring) {
    return probe ? probe() : key_in_keyring;
}

std::optional<DataKey> random_key() {
    DataKey key;
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return std::nullopt;
    return key;
}

// One question to the keyring, on the key store's own thread: the key, or why there is none. A
// key is made only for sealing, only when the keyring answered that it holds none (or there is
// no Secret Service at all and it never held one), and only while nothing sealed exists.
Found ask_keyring(const Keyring& keyring, const SealedValuesProbe& probe,
                  const std::filesystem::path& dir, Need need, std::optional<DataKey> fresh) {
    const auto file = dir / kKeyFileName;
    const auto mark = dir / kKeyringMarkName;
    bool held = key_was_in_keyring(mark);
    const auto missed = [&](Miss::Kind kind, std::string reason) {
        return Found{{}, false, false, Miss{kind, std::move(reason), held, need, Clock::now()}};
    };
    // Asked before the keyring, which may keep us behind a prompt for long: nothing can be
    // sealed meanwhile, since there is no key to seal with.
    const bool sealed = need == Need::Seal && sealed_values_exist(probe, held);

    auto found = keyring.reachable()
                     ? keyring.lookup()
                     : KeyringResult<std::optional<DataKey>>(std::unexpected(
                           KeyringError{"没有可用的 D-Bus 会话总线", /*no_service=*/true}));
    if (found && *found) return Found{**found, true, mark_key_in_keyring(mark).has_value(), {}};
    if (!found && !found.error().no_service)
        return missed(Miss::Kind::Unreachable, found.error().reason);
    const bool no_service = !found;
    // Once the keyring has held the key, a keyring that is not there now is not reachable.
    if (no_service && held) return missed(Miss::Kind::Unreachable, found.error().reason);
    if (need == Need::Open || sealed) return missed(Miss::Kind::NoKey, {});

    if (!fresh) return missed(Miss::Kind::Failed, "无法生成数据保护密钥");

    // Making the key, in the keyring or in the key file, is one step for every client of this
    // folder: without it, two starts that both found no key each make one, and each seals under
    // its own (a client without a bus making the key file while another stores the keyring's;
    // later starts take the key file). A client that finds the lock taken waits here, on the key
    // store's thread; its callers stop waiting after `timings.wait` as for any slow answer.
    // Under the lock, everything the decision rests on is read again: the holder before us may
    // have made the key, in either place, and sealed under it.
    auto lock = FileLock::acquire(dir / kKeyLockName);
    if (!lock) return missed(Miss::Kind::Failed, "无法锁定数据保护密钥：" + lock.error());
    auto made = read_key_file(file);
    if (!made) return missed(Miss::Kind::Failed, made.error());
    if (*made) return Found{**made, false, false, {}};
    held = key_was_in_keyring(mark);
    if (no_service) {
        if (held) return missed(Miss::Kind::Unreachable, found.error().reason);
        if (sealed_values_exist(probe, held)) return missed(Miss::Kind::NoKey, {});
        auto written = create_key_file(file, *fresh);
        if (!written) return missed(Miss::Kind::Failed, written.error());
        return Found{*written, false, false, {}};
    }
    auto again = keyring.lookup();
    if (!again) return missed(Miss::Kind::Unreachable, again.error().reason);
    if (*again) return Found{**again, true, mark_key_in_keyring(mark).has_value(), {}};
    if (sealed_values_exist(probe, held)) return missed(Miss::Kind::NoKey, {});

    if (auto stored = keyring.store(*fresh); !stored)
        return missed(Miss::Kind::Unreachable, stored.error().reason);
    if (auto marked = mark_key_in_keyring(mark); !marked)
        return missed(Miss::Kind::Failed, marked.error());
    // What the keyring holds is the key, whoever stored it: a client that takes no lock (an
    // older one) may have stored its own meanwhile.
    auto kept = keyring.lookup();
    if (!kept) return missed(Miss::Kind::Unreachable, kept.error().reason);
    if (!*kept) return missed(Miss::Kind::Unreachable, "钥匙环未保留数据保护密钥");
    return Found{**kept, true, true, {}};
}

// With s.mutex held and no question open.
void start_question(KeyState& s, Need need) {
    s.asking = true;
    s.asking_for = need;
    // Drawn here, on the caller's thread: a thread that draws from OpenSSL's generator leaves a
    // handler to run at its exit, and this one is detached, so that handler could still be
    // running while the process's exit frees OpenSSL's locks.
    std::optional<DataKey> fresh = need == Need::Seal ? random_key() : std::nullopt;
    try {
        std::thread([&s, need, keyring = s.keyring, probe = s.probe, dir = s.dir, fresh]() mutable {
            Found found;
            try {
                found = ask_keyring(keyring, probe, dir, need, fresh);
            } catch (const std::exception& e) {
                // Nothing may leave the question open: a restart waits for it to close.
                found.miss =
                    Miss{Miss::Kind::Failed, std::string("无法询问系统钥匙环：") + e.what()};
            }
            // Nothing the caller gave is touched once `asking` is cleared: a restart may then
            // drop the keyring and the probe at once.
            keyring = {};
            probe = {};
            std::lock_guard lock(s.mutex);
            s.asking = false;
            if (found.key) {
                s.key = found.key;
                s.key_from_keyring = found.from_keyring;
                s.marked = found.marked;
                s.miss.reset();
            } else {
                s.miss = std::move(found.miss);
            }
            s.answered.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        s.asking = false;
        s.miss = Miss{Miss::Kind::Failed, std::string("无法询问系统钥匙环：") + e.what()};
    }
}

// With s.mutex held: the key file's key, if there is one and none is held yet.
Status take_key_file(KeyState& s) {
    if (s.key) return {};
    auto from_file = read_key_file(s.dir / kKeyFileName);
    if (!from_file) return fail(from_file.error());
    if (*from_file) {
        s.key = **from_file;
        s.key_from_keyring = false;
    }
    return {};
}

// The user's key: the key file's if one exists (it was chosen at an earlier start), else the
// keyring's, asked on the key store's thread for no longer than the wait allows.
Result<DataKey> user_key(Need need) {
    KeyState& s = state();
    std::unique_lock lock(s.mutex);
    if (s.dir.empty()) return fail("数据保护尚未初始化");
    if (auto taken = take_key_file(s); !taken) return fail(taken.error());
    const auto held = [&]() -> Result<DataKey> {
        // A key found in the keyring seals nothing until the mark says where it lives.
        if (need == Need::Seal && s.key_from_keyring && !s.marked) {
            if (auto marked = mark_key_in_keyring(s.dir / kKeyringMarkName); !marked)
                return fail(marked.error());
            s.marked = true;
        }
        return *s.key;
    };
    if (s.key) return held();

    if (s.backend == KeyBackend::KeyFileOnly) {
        if (need == Need::Open || sealed_values_exist(s.probe, false))
            return fail(miss_text(Miss{Miss::Kind::NoKey, {}}, need));
        const auto fresh = random_key();
        if (!fresh) return fail("无法生成数据保护密钥");
        auto written = create_key_file(s.dir / kKeyFileName, *fresh);
        if (!written) return fail(written.error());
        s.key = *written;
        return *s.key;
    }

    const auto give_up = Clock::now() + s.timings.wait;
    for (;;) {
        if (s.key) return held();
        if (!s.asking) {
            if (s.miss && stands(*s.miss, need, s.timings)) return fail(miss_text(*s.miss, need));
            start_question(s, need);
        }
        const Need asked_for = s.asking_for;
        if (!s.answered.wait_until(lock, give_up, [&] { return !s.asking; })) {
            const Miss waiting{Miss::Kind::Unreachable, "钥匙环尚未应答",
                               key_was_in_keyring(s.dir / kKeyringMarkName), need};
            return fail(miss_text(waiting, need));
        }
        if (s.key) return held();
        if (!s.miss) continue;  // started afresh meanwhile
        if (need == Need::Open || asked_for == Need::Seal) return fail(miss_text(*s.miss, need));
        // A lookup found no key; whether one may be made is a question of its own.
    }
}

// Starts afresh as a new process would, once no question is open any more.
template <class Change>
void restart(Change change) {
    KeyState& s = state();
    std::unique_lock lock(s.mutex);
    s.answered.wait(lock, [&] { return !s.asking; });
    s.asking = false;
    s.miss.reset();
    s.key.reset();
    s.key_from_keyring = false;
    s.marked = false;
    change(s);
}

struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

std::string base64_encode(const std::vector<unsigned char>& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (alnum || c == '+' || c == '/') {
            if (padding) return std::nullopt;
        } else if (c == '=' && i + 2 >= text.size()) {
            ++padding;
        } else {
            return std::nullopt;
        }
    }
    std::vector<unsigned char> out(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

}  // namespace

void init_data_protection(const std::filesystem::path& app_data_dir) {
    KeyState& s = state();
    std::unique_lock lock(s.mutex);
    if (s.dir != app_data_dir) {
        lock.unlock();
        restart([&](KeyState& fresh) { fresh.dir = app_data_dir; });
        lock.lock();
    }
    if (s.dir.empty() || s.backend != KeyBackend::KeyringThenFile || s.asking) return;
    if (auto taken = take_key_file(s); !taken || s.key) return;
    start_question(s, Need::Open);
}

void set_sealed_values_probe(SealedValuesProbe probe) {
    KeyState& s = state();
    std::lock_guard lock(s.mutex);
    s.probe = std::move(probe);
}

void set_key_backend(KeyBackend backend) {
    restart([&](KeyState& s) {
        s.backend = backend;
        s.keyring = system_keyring();
        s.timings = {};
        s.probe = {};
    });
}

void use_keyring(Keyring keyring, KeyringTimings timings) {
    restart([&](KeyState& s) {
        s.backend = KeyBackend::KeyringThenFile;
        s.keyring = std::move(keyring);
        s.timings = timings;
        s.probe = {};
    });
}

bool is_protected(std::string_view stored) { return stored.starts_with(kMarker); }

Result<std::string> protect_secret(std::string_view plain) {
    if (plain.empty()) return std::string();
    auto key = user_key(Need::Seal);
    if (!key) return fail(key.error());

    std::vector<unsigned char> sealed(kNonceSize + plain.size() + kTagSize);
    unsigned char* nonce = sealed.data();
    unsigned char* body = nonce + kNonceSize;
    unsigned char* tag = body + plain.size();
    if (RAND_bytes(nonce, kNonceSize) != 1) return fail("无法生成随机数");

    CipherCtx c;
    int len = 0;
    const auto* aad = reinterpret_cast<const unsigned char*>(kMarker.data());
    const bool ok =
        c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key->data(), nonce) == 1 &&
        EVP_EncryptUpdate(c.ctx, nullptr, &len, aad, static_cast<int>(kMarker.size())) == 1 &&
        EVP_EncryptUpdate(c.ctx, body, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(c.ctx, body + len, &len) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
    if (!ok) return fail("无法加密令牌");
    return std::string(kMarker) + base64_encode(sealed);
}

Result<std::string> unprotect_secret(std::string_view stored) {
    if (!is_protected(stored)) return std::string(stored);
    auto sealed = base64_decode(stored.substr(kMarker.size()));
    if (!sealed || sealed->size() < kNonceSize + kTagSize) return fail(kOpenError + "数据格式错误");
    auto key = user_key(Need::Open);
    if (!key) return fail(key.error());

    const std::size_t body_size = sealed->size() - kNonceSize - kTagSize;
    const unsigned char* nonce = sealed->data();
    const unsigned char* body = nonce + kNonceSize;
    unsigned char tag[kTagSize];
    std::memcpy(tag, body + body_size, kTagSize);

    std::string plain(body_size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    CipherCtx c;
    int len = 0;
    const auto* aad = reinterpret_cast<const unsigned char*>(kMarker.data());
    const bool ok =
        c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key->data(), nonce) == 1 &&
        EVP_DecryptUpdate(c.ctx, nullptr, &len, aad, static_cast<int>(kMarker.size())) == 1 &&
        EVP_DecryptUpdate(c.ctx, out, &len, body, static_cast<int>(body_size)) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
        EVP_DecryptFinal_ex(c.ctx, out + len, &len) == 1;
    if (!ok) return fail(kOpenError + "数据已被改动，或不是用本机当前用户的密钥保护的");
    return plain;
}

}  // namespace tarvelle::crypto
