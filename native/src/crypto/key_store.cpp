#include "crypto/key_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libsecret/secret.h>
#include <openssl/evp.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/file.h"

namespace tarvelle::crypto {
namespace {

// A keyring that does not answer within this time counts as unreachable.
constexpr auto kKeyringTimeout = std::chrono::seconds(20);

const SecretSchema* data_key_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s;
        std::memset(&s, 0, sizeof s);
        s.name = "com.drovik.tarvelle.DataKey";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}
// The same schema for searching by `purpose` alone: a keyring loaded locked cannot match the
// schema's name of its items, so a search that asks for it finds a locked key as no key at all.
// What such a search finds is ours only by its schema name (`is_data_key_item`).
const SecretSchema* search_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s = *data_key_schema();
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        return s;
    }();
    return &schema;
}
constexpr const char* kPurpose = "data-protection";

// Cancels a libsecret call that takes too long (a keyring service that hangs).
class Deadline {
public:
    Deadline() : cancellable_(g_cancellable_new()), thread_([this] { run(); }) {}
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_one();
        thread_.join();
        g_object_unref(cancellable_);
    }
    GCancellable* cancellable() const { return cancellable_; }

private:
    void run() {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, kKeyringTimeout, [this] { return done_; }))
            g_cancellable_cancel(cancellable_);
    }
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

KeyringError take_error(GError* error, const char* fallback) {
    KeyringError failed{error && error->message ? error->message : fallback};
    // Nothing on the bus owns the keyring's name and none can be started for it.
    failed.no_service = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    if (error) g_error_free(error);
    return failed;
}

std::string encode_key(const DataKey& key) {
    unsigned char out[64] = {};
    const int n = EVP_EncodeBlock(out, key.data(), static_cast<int>(key.size()));
    return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
}

std::optional<DataKey> decode_key(const char* text) {
    const std::size_t len = std::strlen(text);
    if (len != 44) return std::nullopt;
    unsigned char out[48] = {};
    if (EVP_DecodeBlock(out, reinterpret_cast<const unsigned char*>(text), 44) != 33)
        return std::nullopt;
    DataKey key;
    std::memcpy(key.data(), out, key.size());
    return key;
}

constexpr const char* kStillLocked = "钥匙环仍处于锁定状态";

bool within(const std::string& path, SecretCollection* collection) {
    const std::string top = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection));
    return path.size() > top.size() && path.starts_with(top) && path[top.size()] == '/';
}

// What one search by `purpose` came to.
struct Sighting {
    std::optional<DataKey> key;
    bool damaged = false;     // an item of ours whose value is no key
    bool unreadable = false;  // an item of ours, unlocked, whose value did not come
    // Items still locked, which may be ours: whose they are shows only once they are unlocked.
    std::vector<std::string> locked_paths;

    // Only a locked item in the collection where ours is kept may be ours.
    void keep_locked_within(SecretCollection* home) {
        std::erase_if(locked_paths,
                      [&](const std::string& path) { return !home || !within(path, home); });
    }

    KeyringResult<std::optional<DataKey>> answer() const {
        if (key) return key;
        if (damaged)
            return std::unexpected(KeyringError{"the keyring's data-protection key is damaged"});
        if (unreadable || !locked_paths.empty()) return std::unexpected(KeyringError{kStillLocked});
        return std::optional<DataKey>();
    }
};

// An item is ours only by its schema's name: an item stored with no schema name, or under
// another's, may share our `purpose` and is another application's.
bool is_data_key_item(SecretItem* item) {
    gchar* name = secret_item_get_schema_name(item);
    const bool ours = name && std::strcmp(name, data_key_schema()->name) == 0;
    g_free(name);
    return ours;
}

// Searches every collection by `purpose`, unlocking nothing.
KeyringResult<Sighting> search(SecretService* service, GCancellable* cancellable) {
    GError* error = nullptr;
    GHashTable* attributes = secret_attributes_build(search_schema(), "purpose", kPurpose, nullptr);
    GList* items = secret_service_search_sync(
        service, search_schema(), attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), cancellable,
        &error);
    g_hash_table_unref(attributes);
    if (error) return std::unexpected(take_error(error, "keyring lookup failed"));

    Sighting seen;
    for (GList* entry = items; entry && !seen.key; entry = entry->next) {
        auto* item = static_cast<SecretItem*>(entry->data);
        // A locked item's schema name says nothing: gnome-keyring shows a generic one for every
        // item of a keyring loaded locked, ours included.
        if (secret_item_get_locked(item)) {
            seen.locked_paths.emplace_back(g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)));
            continue;
        }
        if (!is_data_key_item(item)) continue;
        SecretValue* value = secret_item_get_secret(item);
        if (!value) {
            seen.unreadable = true;
            continue;
        }
        if (const gchar* text = secret_value_get_text(value)) seen.key = decode_key(text);
        seen.damaged = seen.damaged || !seen.key;
        secret_value_unref(value);
    }
    g_list_free_full(items, g_object_unref);
    if (seen.key) seen.damaged = false;
    return seen;
}

std::string file_error(const std::string& what) {
    return "数据保护密钥文件不可用：" + what;
}

}  // namespace

bool session_bus_available() {
    // Only a bus the environment names, or the usual socket: otherwise GIO would try to launch
    // a bus of its own.
    const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!named || !*named) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime) return false;
        struct stat st{};
        const std::string socket = std::string(runtime) + "/bus";
        if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    }
    // An address is no bus: one left behind by a session that ended leads nowhere. A private
    // connection, so that the answer is today's and not that of a connection made earlier.
    Deadline deadline;
    GError* error = nullptr;
    gchar* address =
        g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, deadline.cancellable(), &error);
    GDBusConnection* connection =
        address ? g_dbus_connection_new_for_address_sync(
                      address,
                      static_cast<GDBusConnectionFlags>(
                          G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, deadline.cancellable(), &error)
                : nullptr;
    g_free(address);
    if (connection) {
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
        return true;
    }
    // A bus too slow to answer is still there: the keyring's own call then says why it failed.
    const bool slow = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    return slow;
}

KeyringResult<std::optional<DataKey>> keyring_lookup_key() {
    // Searches, not secret_password_lookup_sync: that answers "no value, no error" both for no
    // item and for an item whose unlock prompt was dismissed, and only the first means no key.
    // The first search unlocks nothing: a prompt is asked for only when no item of ours can be
    // read without one, and only for the collection where ours is kept.
    Deadline deadline;
    GError* error = nullptr;
    SecretService* service =
        secret_service_get_sync(SECRET_SERVICE_NONE, deadline.cancellable(), &error);
    if (!service) return std::unexpected(take_error(error, "keyring lookup failed"));
    const auto finish = [&](KeyringResult<std::optional<DataKey>> answer) {
        g_object_unref(service);
        return answer;
    };

    auto first = search(service, deadline.cancellable());
    if (!first) return finish(std::unexpected(first.error()));
    if (first->key || first->locked_paths.empty()) return finish(first->answer());

    // Ours may be among the locked items: ask to unlock the collection the key is stored in,
    // never another application's keyring that happens to hold an item of the same purpose.
    SecretCollection* home = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.cancellable(), &error);
    if (error) return finish(std::unexpected(take_error(error, "keyring lookup failed")));
    first->keep_locked_within(home);
    if (first->locked_paths.empty()) {
        if (home) g_object_unref(home);
        return finish(first->answer());
    }
    GList* objects = g_list_append(nullptr, home);
    const gint unlocked =
        secret_service_unlock_sync(service, objects, deadline.cancellable(), nullptr, &error);
    g_list_free(objects);
    if (error || unlocked <= 0) {
        g_object_unref(home);
        if (error) return finish(std::unexpected(take_error(error, "keyring unlock failed")));
        return finish(std::unexpected(KeyringError{kStillLocked}));  // the prompt was dismissed
    }

    // Items found while locked show no attributes of their own (gnome-keyring shows a generic
    // schema for them), so whose they are shows only now: ask again, and judge what the unlock
    // opened as any other item.
    auto second = search(service, deadline.cancellable());
    if (second) second->keep_locked_within(home);
    g_object_unref(home);
    if (!second) return finish(std::unexpected(second.error()));
    return finish(second->answer());
}

KeyringResult<void> keyring_store_key(const DataKey& key) {
    Deadline deadline;
    GError* error = nullptr;
    const std::string text = encode_key(key);
    const gboolean ok = secret_password_store_sync(
        data_key_schema(), SECRET_COLLECTION_DEFAULT, "岚序笔记 data-protection key", text.c_str(),
        deadline.cancellable(), &error, "purpose", kPurpose, nullptr);
    if (!ok || error) return std::unexpected(take_error(error, "keyring store failed"));
    return {};
}

Keyring system_keyring() {
    return {session_bus_available, keyring_lookup_key, keyring_store_key};
}

bool key_was_in_keyring(const std::filesystem::path& mark) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(mark, ec));
}

Status mark_key_in_keyring(const std::filesystem::path& mark) {
    if (key_was_in_keyring(mark)) return {};
    if (auto written = write_file_atomically(mark, ""); !written)
        return fail("无法记下数据保护密钥在钥匙环中：" + written.error());
    return {};
}

Result<std::optional<DataKey>> read_key_file(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<DataKey>();
        return fail(file_error(std::strerror(errno)));
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(file_error(std::strerror(err)));
    }
    // A key others can read protects nothing.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        ::close(fd);
        return fail(file_error("它不是当前用户独占的文件（须为 0600）"));
    }
    DataKey key;
    unsigned char extra = 0;
    const ssize_t n = ::read(fd, key.data(), key.size());
    const ssize_t more = ::read(fd, &extra, 1);
    ::close(fd);
    if (n != static_cast<ssize_t>(key.size()) || more != 0) return fail(file_error("文件已损坏"));
    return std::optional<DataKey>(key);
}

Result<DataKey> create_key_file(const std::filesystem::path& file, const DataKey& key) {
    // Written whole under a private name, then linked into place: a reader never sees half a
    // key, and of two processes racing the first link wins.
    const std::filesystem::path temp =
        file.string() + ".tmp-" + std::to_string(::getpid()) + "-" +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(file_error(std::strerror(errno)));
    bool ok = ::fchmod(fd, 0600) == 0 &&
              ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
              ::fsync(fd) == 0;
    int err = ok ? 0 : errno;
    ::close(fd);
    if (ok && ::link(temp.c_str(), file.c_str()) != 0) {
        err = errno;
        ok = false;
    }
    ::unlink(temp.c_str());
    // Values are sealed under the key as soon as it is answered: its link must outlive a crash.
    if (ok) {
        if (auto synced = sync_folder(file.parent_path()); !synced)
            return fail(file_error(synced.error()));
        return key;
    }
    if (err == EEXIST) {
        auto existing = read_key_file(file);
        if (!existing) return fail(existing.error());
        if (*existing) return **existing;
    }
    return fail(file_error(std::strerror(err ? err : EIO)));
}

}  // namespace tarvelle::crypto
