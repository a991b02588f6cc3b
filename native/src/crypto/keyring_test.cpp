// Runs only inside a private session bus with its own unlocked keyring (see tests.cmake); never
// against the user's own.
#include <gtest/gtest.h>
// For a collection proxy made from its object path.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <dlfcn.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "crypto/key_store.h"
#include "crypto/protect.h"

namespace tarvelle::crypto {
namespace {

namespace fs = std::filesystem;

// A fresh store folder, its key in the session's keyring, as a start of the client sets it up.
fs::path start_with_the_keyring() {
    char pattern[] = "/tmp/tarvelle-keyring-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    set_key_backend(KeyBackend::KeyringThenFile);
    init_data_protection(dir);
    return dir;
}

TEST(KeyringBackend, KeyLivesInTheKeyringAndSurvivesARestart) {
    if (!std::getenv("TARVELLE_PRIVATE_KEYRING"))
        GTEST_SKIP() << "needs the private keyring session";
    const fs::path dir = start_with_the_keyring();
    ASSERT_TRUE(session_bus_available());

    auto sealed = protect_secret("token");
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_FALSE(fs::exists(dir / kKeyFileName));
    EXPECT_TRUE(fs::exists(dir / kKeyringMarkName));
    auto stored = keyring_lookup_key();
    ASSERT_TRUE(stored && *stored);

    init_data_protection({});  // a later start
    init_data_protection(dir);
    EXPECT_EQ(*unprotect_secret(*sealed), "token");
    fs::remove_all(dir);
}

// The data-protection item as the key store writes it, and as every earlier build wrote it.
const SecretSchema* data_key_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "com.drovik.tarvelle.DataKey";
        s.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// Two values another application may keep under the same `purpose`: both read as keys, of
// 32 bytes 'A' and 32 bytes 'B'.
constexpr const char* kAnotherKey = "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUE=";
constexpr const char* kRenewedKey = "QkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkI=";
DataKey key_of(const char* text) {
    DataKey key;
    key.fill(static_cast<unsigned char>(std::string_view(text) == kAnotherKey ? 'A' : 'B'));
    return key;
}

SecretService* keyring_service() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) ADD_FAILURE() << error->message;
    g_clear_error(&error);
    return service;
}

// The collection the "default" alias names: the login keyring.
SecretCollection* login_collection() {
    GError* error = nullptr;
    SecretService* service = keyring_service();
    SecretCollection* login = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    g_object_unref(service);
    if (!login) ADD_FAILURE() << (error ? error->message : "no default collection");
    g_clear_error(&error);
    return login;
}

// Another application's item of `purpose` "data-protection" in `collection`, under the schema
// named `schema_name`, or with no schema name at all (the attribute absent), as libsecret lets
// an application store it.
SecretItem* store_foreign_item(SecretCollection* collection, const char* schema_name,
                               const char* value) {
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("purpose"),
                        const_cast<char*>("data-protection"));
    if (schema_name)
        g_hash_table_insert(attributes, const_cast<char*>("xdg:schema"),
                            const_cast<char*>(schema_name));
    SecretValue* secret = secret_value_new(value, -1, "text/plain");
    GError* error = nullptr;
    SecretItem* item =
        secret_item_create_sync(collection, nullptr, attributes, "another application's key",
                                secret, SECRET_ITEM_CREATE_NONE, nullptr, &error);
    secret_value_unref(secret);
    g_hash_table_unref(attributes);
    if (!item) ADD_FAILURE() << error->message;
    g_clear_error(&error);
    return item;
}

void renew_foreign_item(SecretItem* item, const char* value) {
    SecretValue* secret = secret_value_new(value, -1, "text/plain");
    GError* error = nullptr;
    if (!secret_item_set_secret_sync(item, secret, nullptr, &error))
        ADD_FAILURE() << error->message;
    g_clear_error(&error);
    secret_value_unref(secret);
}

// Deletes the item at the end of the scope, so that a failed case leaves nothing for the next.
struct ForeignItem {
    SecretItem* item;
    ~ForeignItem() {
        if (!item) return;
        secret_item_delete_sync(item, nullptr, nullptr);
        g_object_unref(item);
    }
};

void clear_own_items() {
    GError* error = nullptr;
    secret_password_clear_sync(data_key_schema(), nullptr, &error, "purpose", "data-protection",
                               nullptr);
    if (error) ADD_FAILURE() << error->message;
    g_clear_error(&error);
}

// The value of the client's own item, found by its schema name as every earlier build looked it
// up; nothing when there is none.
std::optional<std::string> own_item_value() {
    gchar* text = secret_password_lookup_sync(data_key_schema(), nullptr, nullptr, "purpose",
                                              "data-protection", nullptr);
    if (!text) return std::nullopt;
    std::string value = text;
    secret_password_free(text);
    return value;
}

// An item of the client's own, written as every earlier build wrote it.
void store_own_item(const char* value) {
    GError* error = nullptr;
    if (!secret_password_store_sync(data_key_schema(), SECRET_COLLECTION_DEFAULT,
                                    "岚序笔记 data-protection key", value, nullptr, &error,
                                    "purpose", "data-protection", nullptr))
        ADD_FAILURE() << error->message;
    g_clear_error(&error);
}

// Another application keeps an item of the same `purpose` in the login keyring, with no schema
// name or under its own; its value may read as a key or not, and it may renew it. The key store
// never takes it for its key: a fresh store makes a key of its own, and a store whose key an
// earlier build made keeps opening with that key.
TEST(KeyringBackend, AnotherApplicationsItemOfTheSamePurposeIsNotTheKey) {
    if (!std::getenv("TARVELLE_PRIVATE_KEYRING"))
        GTEST_SKIP() << "needs the private keyring session";
    struct Case {
        const char* schema;  // nullptr: no schema name at all
        const char* value;
        bool earlier_store;  // the store and its key were there before the other item
    };
    const Case cases[] = {
        {nullptr, kAnotherKey, false},
        {nullptr, "not a key", false},
        {nullptr, kAnotherKey, true},
        {"org.example.Other", kAnotherKey, false},
        {"org.example.Other", "not a key", false},
        {"org.example.Other", kAnotherKey, true},
    };
    SecretCollection* login = login_collection();
    ASSERT_TRUE(login);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.schema ? c.schema : "no schema") + ", " + c.value +
                     (c.earlier_store ? ", earlier store" : ", fresh store"));
        clear_own_items();
        const fs::path dir = start_with_the_keyring();
        if (c.earlier_store) {
            store_own_item(kRenewedKey);
            std::ofstream(dir / kKeyringMarkName).close();
        }
        const ForeignItem foreign{store_foreign_item(login, c.schema, c.value)};
        ASSERT_TRUE(foreign.item);

        const auto sealed = protect_secret("token");
        ASSERT_TRUE(sealed) << sealed.error();
        const auto own = own_item_value();
        EXPECT_TRUE(own) << "no key of its own was made";
        if (c.earlier_store) EXPECT_EQ(own, kRenewedKey);
        const auto looked_up = keyring_lookup_key();
        ASSERT_TRUE(looked_up) << looked_up.error().reason;
        EXPECT_TRUE(*looked_up);
        if (c.earlier_store && *looked_up) EXPECT_EQ(**looked_up, key_of(kRenewedKey));

        // The other application renews its value; a later start still opens what was sealed.
        renew_foreign_item(foreign.item, c.value == kAnotherKey ? kRenewedKey : kAnotherKey);
        init_data_protection({});
        init_data_protection(dir);
        const auto opened = unprotect_secret(*sealed);
        EXPECT_TRUE(opened) << opened.error();
        if (opened) EXPECT_EQ(*opened, "token");
        init_data_protection({});
        fs::remove_all(dir);
    }
    g_object_unref(login);
}

// One client in a process of its own (started by the test below): seals its name in the folder
// named by TARVELLE_CLIENT_DIR, as soon as both clients, "a" and "b", are ready to. A save the
// client may not make (its keyring cannot be reached) is written down as "failed-" and its name.
TEST(KeyringClient, SealsItsNameInTheSharedStore) {
    const char* folder = std::getenv("TARVELLE_CLIENT_DIR");
    if (!folder)
        GTEST_SKIP() << "started only by KeyringBackend.TwoClientsOnAFreshStoreShareOneKey";
    const fs::path dir = folder;
    const std::string name = std::getenv("TARVELLE_CLIENT_NAME");
    std::ofstream(dir / ("ready-" + name)).close();
    for (int i = 0; i < 1000 && !(fs::exists(dir / "ready-a") && fs::exists(dir / "ready-b")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // The system's keyring, with a shorter wait than the window's: a client that waits for the
    // other's key is told so and tries again, as a user would, and the rounds go quicker.
    use_keyring(system_keyring(), {.wait = std::chrono::milliseconds(500)});
    init_data_protection(dir);
    auto sealed = protect_secret(name);
    for (int i = 0; i < 60 && !sealed && sealed.error().find("钥匙环尚未应答") != std::string::npos;
         ++i)
        sealed = protect_secret(name);
    const fs::path temp = dir / ("sealing-" + name);
    std::ofstream(temp) << (sealed ? *sealed : sealed.error());
    fs::rename(temp, dir / ((sealed ? "sealed-" : "failed-") + name));
}

// Runs this test program again as one client, on `dir`, with `bus` as its session bus address;
// answers its process id.
pid_t start_client(const fs::path& dir, const std::string& name, const std::string& bus) {
    const std::string self = fs::read_symlink("/proc/self/exe");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("DBUS_SESSION_BUS_ADDRESS=")) env.emplace_back(*e);
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
    env.push_back("TARVELLE_CLIENT_DIR=" + dir.string());
    env.push_back("TARVELLE_CLIENT_NAME=" + name);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=KeyringClient.SealsItsNameInTheSharedStore";
    std::string program = self;
    char* argv[] = {program.data(), filter.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    return pid;
}

std::string file_text(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Two clients started together on a fresh store, one keyring that holds no key yet, each with
// the keyring or one of them without a bus (an address left behind by an ended session, as in a
// terminal multiplexer): between them they make one key, so that a later start opens every value
// either sealed. The client without a bus may only fail once the keyring holds the key, saying so.
TEST(KeyringBackend, TwoClientsOnAFreshStoreShareOneKey) {
    if (!std::getenv("TARVELLE_PRIVATE_KEYRING"))
        GTEST_SKIP() << "needs the private keyring session";
    const char* rounds_env = std::getenv("TARVELLE_KEY_RACE_ROUNDS");
    const int rounds = rounds_env ? std::atoi(rounds_env) : 20;
    const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    for (const bool a_without_bus : {false, true}) {
        SCOPED_TRACE(a_without_bus ? "a without a bus" : "both with the keyring");
        int lost = 0, failed = 0, key_files = 0;
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            clear_own_items();
            char pattern[] = "/tmp/tarvelle-race-XXXXXX";
            const fs::path dir = ::mkdtemp(pattern);
            const std::string gone = "unix:path=" + (dir / "ended-session-bus").string();
            const pid_t a = start_client(dir, "a", a_without_bus ? gone : bus);
            const pid_t b = start_client(dir, "b", bus);
            ASSERT_GT(a, 0);
            ASSERT_GT(b, 0);
            for (const pid_t pid : {a, b}) {
                int status = 0;
                ASSERT_EQ(::waitpid(pid, &status, 0), pid);
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a client failed";
            }
            set_key_backend(KeyBackend::KeyringThenFile);  // a later start
            init_data_protection({});
            init_data_protection(dir);
            for (const std::string name : {"a", "b"}) {
                if (fs::exists(dir / ("failed-" + name))) {
                    ++failed;
                    const std::string error = file_text(dir / ("failed-" + name));
                    EXPECT_TRUE(a_without_bus && name == "a") << name << ": " << error;
                    EXPECT_NE(error.find("无法访问系统钥匙环（没有可用的 D-Bus 会话总线）"),
                              std::string::npos)
                        << error;
                    EXPECT_TRUE(fs::exists(dir / kKeyringMarkName));
                    continue;
                }
                const std::string sealed = file_text(dir / ("sealed-" + name));
                auto opened = unprotect_secret(sealed);
                if (!opened || *opened != name) ++lost;
            }
            if (fs::exists(dir / kKeyFileName)) {
                ++key_files;
                EXPECT_TRUE(a_without_bus) << "a key file beside the keyring";
                EXPECT_FALSE(own_item_value()) << "a key file and a keyring key";
            }
            init_data_protection({});
            fs::remove_all(dir);
        }
        EXPECT_EQ(lost, 0) << lost << " values lost in " << rounds << " rounds";
        std::cout << (a_without_bus ? "a without a bus" : "both with the keyring") << ": " << lost
                  << " values lost, " << failed << " saves refused, " << key_files
                  << " key files in " << rounds << " rounds\n";
    }
}

// Watches, as a bus monitor, what the keyring is asked: the unlock prompts it is to show and
// the objects it is asked to unlock.
class PromptWatch {
public:
    PromptWatch() {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (address)
            bus_ = g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
        g_free(address);
        if (!bus_) {
            failure_ = error->message;
            g_error_free(error);
            return;
        }
        g_dbus_connection_add_filter(bus_, &PromptWatch::filter, this, nullptr);
        const gchar* rules[] = {"type='method_call',interface='org.freedesktop.Secret.Prompt'",
                                "type='method_call',interface='org.freedesktop.Secret.Service'",
                                nullptr};
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus.Monitoring", "BecomeMonitor", g_variant_new("(^asu)", rules, 0u),
            nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (reply) {
            g_variant_unref(reply);
        } else {
            failure_ = error->message;
            g_error_free(error);
        }
    }
    ~PromptWatch() {
        if (bus_) {
            g_dbus_connection_close_sync(bus_, nullptr, nullptr);
            g_object_unref(bus_);
        }
    }
    const std::string& failure() const { return failure_; }
    // Whether a prompt was asked for by now.
    bool prompted() {
        settle();
        std::lock_guard lock(mutex_);
        return prompts_ > 0;
    }
    // The objects the keyring was asked to unlock by now.
    std::vector<std::string> unlocked() {
        settle();
        std::lock_guard lock(mutex_);
        return unlocked_;
    }

private:
    // Asks the keyring a question of no consequence and waits until the monitor has seen it: the
    // bus hands the monitor every call in the order it routes them, so every call made before
    // this one has been seen as well.
    void settle() {
        const std::string marker = "tarvelle-watch-" + std::to_string(++markers_);
        GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!own) return;
        GVariant* reply = g_dbus_connection_call_sync(
            own, "org.freedesktop.secrets", "/org/freedesktop/secrets",
            "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", marker.c_str()),
            nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
        g_object_unref(own);
        std::unique_lock lock(mutex_);
        seen_.wait_for(lock, std::chrono::seconds(10), [&] { return marker_seen_ == marker; });
    }
    static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                gpointer data) {
        if (!incoming ||
            g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
            return message;
        auto* self = static_cast<PromptWatch*>(data);
        const char* member = g_dbus_message_get_member(message);
        GVariant* body = g_dbus_message_get_body(message);
        {
            std::lock_guard lock(self->mutex_);
            if (g_strcmp0(member, "Prompt") == 0) {
                ++self->prompts_;
            } else if (g_strcmp0(member, "Unlock") == 0 && body &&
                       g_variant_is_of_type(body, G_VARIANT_TYPE("(ao)"))) {
                GVariantIter* paths = nullptr;
                const char* path = nullptr;
                g_variant_get(body, "(ao)", &paths);
                while (g_variant_iter_next(paths, "&o", &path)) self->unlocked_.push_back(path);
                g_variant_iter_free(paths);
            } else if (g_strcmp0(member, "ReadAlias") == 0 && body &&
                       g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) {
                const char* alias = nullptr;
                g_variant_get(body, "(&s)", &alias);
                self->marker_seen_ = alias;
            }
        }
        self->seen_.notify_all();
        // Calls meant for the keyring: a monitor only looks, it never answers.
        g_object_unref(message);
        return nullptr;
    }
    GDBusConnection* bus_ = nullptr;
    std::string failure_;
    int markers_ = 0;
    std::mutex mutex_;
    std::condition_variable seen_;
    int prompts_ = 0;
    std::vector<std::string> unlocked_;
    std::string marker_seen_;
};

// A collection of another application's, made without a prompt (gnome-keyring's own call for
// that, over a plain session) and holding items of the same `purpose` with no schema name and
// with its own; locked.
SecretCollection* another_locked_collection() {
    GError* error = nullptr;
    SecretService* service = keyring_service();
    if (!service) return nullptr;
    GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service));
    GVariant* opened = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.freedesktop.Secret.Service", "OpenSession",
        g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    SecretCollection* collection = nullptr;
    if (opened) {
        GVariant* unused = nullptr;
        const char* session = nullptr;
        g_variant_get(opened, "(v&o)", &unused, &session);
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                              g_variant_new_string("another application"));
        static const guchar password[] = {'p', 'w'};
        GVariant* master = g_variant_new(
            "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, sizeof password, 1),
            "text/plain");
        GVariant* made = g_dbus_connection_call_sync(
            bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
            "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "CreateWithMasterPassword",
            g_variant_new("(a{sv}@(oayays))", &properties, master), G_VARIANT_TYPE("(o)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (made) {
            const char* path = nullptr;
            g_variant_get(made, "(&o)", &path);
            collection = secret_collection_new_for_dbus_path_sync(
                service, path, SECRET_COLLECTION_NONE, nullptr, &error);
            g_variant_unref(made);
        }
        g_variant_unref(unused);
        g_variant_unref(opened);
    }
    if (collection) {
        g_object_unref(store_foreign_item(collection, nullptr, kAnotherKey));
        g_object_unref(store_foreign_item(collection, "org.example.Other", kAnotherKey));
        GList* objects = g_list_append(nullptr, collection);
        if (secret_service_lock_sync(service, objects, nullptr, nullptr, &error) != 1)
            ADD_FAILURE() << (error ? error->message : "the collection was not locked");
        g_list_free(objects);
    }
    if (!collection) ADD_FAILURE() << (error ? error->message : "no collection");
    g_clear_error(&error);
    g_object_unref(service);
    return collection;
}

bool within(const std::string& path, SecretCollection* collection) {
    const std::string top = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection));
    return path == top || path.starts_with(top + "/");
}

// Another application's keyring, locked, holds items of the same `purpose`. Whether the client's
// store is fresh or its key is already in the unlocked login keyring, that keyring is never asked
// to unlock, and the key is made or found in the login keyring.
TEST(KeyringBackend, AnotherApplicationsLockedKeyringIsNeverAskedToUnlock) {
    if (!std::getenv("TARVELLE_PRIVATE_KEYRING"))
        GTEST_SKIP() << "needs the private keyring session";
    SecretCollection* other = another_locked_collection();
    ASSERT_TRUE(other);
    for (const bool fresh : {true, false}) {
        SCOPED_TRACE(fresh ? "fresh store" : "key already in the login keyring");
        clear_own_items();
        if (!fresh) store_own_item(kRenewedKey);
        PromptWatch watch;
        ASSERT_EQ(watch.failure(), "");
        const fs::path dir = start_with_the_keyring();
        const auto sealed = protect_secret("token");
        EXPECT_TRUE(sealed) << sealed.error();
        init_data_protection({});  // a later start
        init_data_protection(dir);
        if (sealed) {
            const auto opened = unprotect_secret(*sealed);
            EXPECT_TRUE(opened) << opened.error();
        }
        EXPECT_TRUE(own_item_value()) << "no key of its own was made";
        if (!fresh) EXPECT_EQ(own_item_value(), kRenewedKey);
        for (const auto& path : watch.unlocked())
            EXPECT_FALSE(within(path, other)) << "asked to unlock " << path;
        EXPECT_FALSE(watch.prompted());
        init_data_protection({});
        fs::remove_all(dir);
    }
    EXPECT_TRUE(secret_collection_get_locked(other));
    GError* error = nullptr;
    EXPECT_TRUE(secret_collection_delete_sync(other, nullptr, &error))
        << (error ? error->message : "");
    g_clear_error(&error);
    g_object_unref(other);
}

// A log-in that does not unlock the keyring (automatic log-in, a fingerprint, a remote session)
// loads the keyring file locked: its key is locked, not missing, and the user is asked to unlock
// it, and only it: another application's locked keyring beside it is left alone.
TEST(KeyringLoadedLocked, AKeyLockedSinceTheStartAsksToBeUnlocked) {
    const char* folder = std::getenv("TARVELLE_LOCKED_START_DIR");
    if (!std::getenv("TARVELLE_KEYRING_LOADED_LOCKED") || !folder)
        GTEST_SKIP() << "needs a keyring session started without its password";
    const fs::path dir = folder;
    std::string sealed;
    ASSERT_TRUE(std::getline(std::ifstream(dir / "sealed"), sealed))
        << "the first session left no store";
    SecretCollection* other = another_locked_collection();
    ASSERT_TRUE(other);
    SecretCollection* login = login_collection();
    ASSERT_TRUE(login);

    {
        PromptWatch watch;
        ASSERT_EQ(watch.failure(), "");
        const auto looked_up = keyring_lookup_key();
        ASSERT_FALSE(looked_up) << "a locked key reads as no key";
        EXPECT_EQ(looked_up.error().reason, "钥匙环仍处于锁定状态");
        EXPECT_FALSE(looked_up.error().no_service);
        EXPECT_TRUE(watch.prompted()) << "nobody was asked to unlock the keyring";
        const auto unlocked = watch.unlocked();
        EXPECT_FALSE(unlocked.empty());
        for (const auto& path : unlocked) {
            EXPECT_TRUE(within(path, login)) << "asked to unlock " << path;
            EXPECT_FALSE(within(path, other)) << "asked to unlock " << path;
        }
    }
    g_object_unref(login);
    g_object_unref(other);

    set_key_backend(KeyBackend::KeyringThenFile);
    init_data_protection(dir);
    const auto opened = unprotect_secret(sealed);
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find("钥匙环仍处于锁定状态"), std::string::npos) << opened.error();
    const auto saved = protect_secret("new token");
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("钥匙环仍处于锁定状态"), std::string::npos) << saved.error();
    EXPECT_FALSE(fs::exists(dir / kKeyFileName));
    init_data_protection({});
}

// Stands in for the desktop's prompter (started by keyring_session.sh before the keyring): gcr's
// own mock prompter, answering each of the keyring's password prompts with "pw" as the user
// would. gcr ships it in its runtime library without a header, so it is looked up by name.
TEST(KeyringPrompter, AnswersWithTheKeyringsPassword) {
    const char* name_file = std::getenv("TARVELLE_PROMPTER_NAME_FILE");
    if (!name_file) GTEST_SKIP() << "started only by keyring_session.sh";
    // Ends with the session's script, however that ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    void* gcr = ::dlopen("libgcr-base-3.so.1", RTLD_NOW);
    ASSERT_TRUE(gcr) << ::dlerror();
    const auto start = reinterpret_cast<const char* (*)()>(::dlsym(gcr, "gcr_mock_prompter_start"));
    const auto expect = reinterpret_cast<void (*)(const char*, const char*, ...)>(
        ::dlsym(gcr, "gcr_mock_prompter_expect_password_ok"));
    ASSERT_TRUE(start && expect);
    const std::string name = start();
    // One prompt for the test below; any further one is refused, as a dismissed prompt is.
    expect("pw", nullptr);
    const std::string temp = std::string(name_file) + ".tmp";
    std::ofstream(temp) << name;
    fs::rename(temp, name_file);
    // Answers until the session's script ends it.
    for (;;) ::pause();
}

// The keyring file of the sessions above, loaded locked by a daemon that was given no password,
// beside another application's keyring loaded locked as well; the prompt is answered. The key is
// found in the login keyring once its prompt unlocked it, and the other keyring is never asked.
TEST(KeyringUnlockedByPrompt, TheKeyIsReadOnceItsKeyringIsUnlocked) {
    const char* folder = std::getenv("TARVELLE_LOCKED_START_DIR");
    if (!std::getenv("TARVELLE_KEYRING_PROMPT_ANSWERED") || !folder)
        GTEST_SKIP() << "needs a keyring session whose prompt is answered";
    const fs::path dir = folder;
    std::string sealed;
    ASSERT_TRUE(std::getline(std::ifstream(dir / "sealed"), sealed))
        << "the first session left no store";
    SecretCollection* login = login_collection();
    ASSERT_TRUE(login);
    ASSERT_TRUE(secret_collection_get_locked(login));

    PromptWatch watch;
    ASSERT_EQ(watch.failure(), "");
    set_key_backend(KeyBackend::KeyringThenFile);
    init_data_protection(dir);
    const auto opened = unprotect_secret(sealed);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, "token");
    const auto unlocked = watch.unlocked();
    EXPECT_FALSE(unlocked.empty());
    for (const auto& path : unlocked)
        EXPECT_TRUE(within(path, login)) << "asked to unlock " << path;
    init_data_protection({});
    g_object_unref(login);
}

// Leaves a store whose key is in the keyring, for the later starts over the same keyring file
// above. It runs after every test of this session that replaces the key.
TEST(KeyringBackend, LeavesAStoreForALaterStartWithTheKeyringLocked) {
    const char* folder = std::getenv("TARVELLE_LOCKED_START_DIR");
    if (!std::getenv("TARVELLE_PRIVATE_KEYRING") || !folder)
        GTEST_SKIP() << "needs the private keyring session";
    const fs::path dir = folder;
    fs::create_directories(dir);
    // Beside it, another application's item of the same purpose with no schema name, which the
    // daemon shows under a generic schema once it has loaded the keyring file again.
    SecretCollection* login = login_collection();
    ASSERT_TRUE(login);
    g_object_unref(store_foreign_item(login, nullptr, kAnotherKey));
    g_object_unref(login);
    set_key_backend(KeyBackend::KeyringThenFile);
    init_data_protection(dir);
    const auto sealed = protect_secret("token");
    ASSERT_TRUE(sealed) << sealed.error();
    std::ofstream(dir / "sealed") << *sealed;
    init_data_protection({});
}

// Locks every collection of the private keyring; its unlock prompt cannot show here, so each
// later unlock ends as a dismissed prompt does. Runs last: the session stays locked.
void lock_keyring() {
    GError* error = nullptr;
    SecretService* service =
        secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_TRUE(service) << error->message;
    GList* collections = secret_service_get_collections(service);
    ASSERT_GT(secret_service_lock_sync(service, collections, nullptr, nullptr, &error), 0);
    g_list_free_full(collections, g_object_unref);
    g_object_unref(service);
}

TEST(KeyringBackend, ALockedKeyringIsNotOneWithoutAKey) {
    if (!std::getenv("TARVELLE_PRIVATE_KEYRING"))
        GTEST_SKIP() << "needs the private keyring session";
    const fs::path dir = start_with_the_keyring();
    const auto sealed = protect_secret("token");
    ASSERT_TRUE(sealed) << sealed.error();
    lock_keyring();

    EXPECT_FALSE(keyring_lookup_key()) << "a locked key reads as no key";
    init_data_protection({});  // a later start
    init_data_protection(dir);
    auto opened = unprotect_secret(*sealed);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().find("找不到数据保护密钥"), std::string::npos) << opened.error();
    EXPECT_FALSE(protect_secret("new token"));
    EXPECT_FALSE(fs::exists(dir / kKeyFileName));
    fs::remove_all(dir);
}

// The only place where a key file may stand in for the keyring.
TEST(NoSecretService, ABusWithoutTheKeyringGetsTheKeyFile) {
    if (!std::getenv("TARVELLE_BUS_WITHOUT_SERVICES"))
        GTEST_SKIP() << "needs a bus without services";
    const auto looked_up = keyring_lookup_key();
    ASSERT_FALSE(looked_up);
    EXPECT_TRUE(looked_up.error().no_service) << looked_up.error().reason;

    const fs::path dir = start_with_the_keyring();
    const auto sealed = protect_secret("token");
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_TRUE(fs::exists(dir / kKeyFileName));
    EXPECT_FALSE(fs::exists(dir / kKeyringMarkName));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tarvelle::crypto
