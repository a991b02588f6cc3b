#include "crypto/protect.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "crypto/key_store.h"

namespace tarvelle::crypto {
namespace {

constexpr std::string_view kMarker = "tvp1:";
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

struct KeyState {
    std::mutex mutex;
    std::filesystem::path dir;
    KeyBackend backend = KeyBackend::KeyringThenFile;
    Keyring keyring = system_keyring();
    // Why the keyring could not answer, once it has failed to; it is not asked again.
    std::optional<std::string> keyring_failure;
    std::optional<DataKey> key;
};

KeyState& state() {
    static KeyState s;
    return s;
}

const std::string kOpenError = "无法解开受保护的令牌：";

std::string keyring_unavailable(const std::string& why) {
    return "无法访问系统钥匙环（" + why +
           "），令牌未保存：本机的数据保护密钥在钥匙环中，请解锁钥匙环后重试";
}

// The user's key: the key file if one exists (it was chosen at an earlier start), else the
// keyring's; with `create`, a new key goes to the keyring or, when that cannot be reached and has
// never held this store's key, to the key file. Once the keyring has held the key, a keyring that
// cannot be reached fails the call instead: a key file would silently weaken the protection and
// strand the tokens sealed under the keyring's key.
Result<DataKey> user_key(bool create) {
    KeyState& s = state();
    // UI-thread saves wait here while a worker asks the keyring; the keyring is therefore asked
    // only until it first fails to answer, never again in this process.
    std::lock_guard lock(s.mutex);
    if (s.key) return *s.key;
    if (s.dir.empty()) return fail("数据保护尚未初始化");
    const auto file = s.dir / kKeyFileName;
    const auto mark = s.dir / kKeyringMarkName;

    auto from_file = read_key_file(file);
    if (!from_file) return fail(from_file.error());
    if (*from_file) return *(s.key = **from_file);

    const bool use_keyring = s.backend == KeyBackend::KeyringThenFile;
    std::optional<std::string> keyring_failure = s.keyring_failure;
    if (use_keyring && !keyring_failure) {
        if (!s.keyring.reachable()) {
            keyring_failure = "没有可用的 D-Bus 会话总线";
        } else {
            auto found = s.keyring.lookup();
            if (found && *found) {
                mark_key_in_keyring(mark);
                return *(s.key = **found);
            }
            if (!found) keyring_failure = s.keyring_failure = found.error();
        }
    }
    const bool held_by_keyring = use_keyring && key_was_in_keyring(mark);
    if (!create) {
        if (held_by_keyring && keyring_failure)
            return fail(kOpenError + "无法访问系统钥匙环（" + *keyring_failure + "）");
        return fail(kOpenError + "找不到数据保护密钥");
    }
    if (held_by_keyring && keyring_failure) return fail(keyring_unavailable(*keyring_failure));

    DataKey fresh;
    if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1)
        return fail("无法生成数据保护密钥");
    if (use_keyring && !keyring_failure) {
        auto stored = s.keyring.store(fresh);
        if (stored) {
            mark_key_in_keyring(mark);
            return *(s.key = fresh);
        }
        s.keyring_failure = stored.error();
        if (held_by_keyring) return fail(keyring_unavailable(stored.error()));
    }
    auto written = create_key_file(file, fresh);
    if (!written) return fail(written.error());
    return *(s.key = *written);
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
    std::lock_guard lock(s.mutex);
    if (s.dir != app_data_dir) s.key.reset();
    s.dir = app_data_dir;
}

void set_key_backend(KeyBackend backend) {
    KeyState& s = state();
    std::lock_guard lock(s.mutex);
    s.backend = backend;
    s.keyring = system_keyring();
    s.keyring_failure.reset();
    s.key.reset();
}

void use_keyring(Keyring keyring) {
    KeyState& s = state();
    std::lock_guard lock(s.mutex);
    s.backend = KeyBackend::KeyringThenFile;
    s.keyring = std::move(keyring);
    s.keyring_failure.reset();
    s.key.reset();
}

bool is_protected(std::string_view stored) { return stored.starts_with(kMarker); }

Result<std::string> protect_secret(std::string_view plain) {
    if (plain.empty()) return std::string();
    auto key = user_key(true);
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
    auto key = user_key(false);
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
