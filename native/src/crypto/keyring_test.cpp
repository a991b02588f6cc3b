// Runs only inside a private session bus with its own unlocked keyring (see tests.cmake); never
// against the user's own.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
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

// The search by `purpose` alone also finds other applications' items of that purpose.
TEST(KeyringBackend, AnotherApplicationsItemOfTheSamePurposeIsNotTheKey) {
    if (!std::getenv("TARVELLE_PRIVATE_KEYRING"))
        GTEST_SKIP() << "needs the private keyring session";
    const auto before = keyring_lookup_key();
    ASSERT_TRUE(before) << before.error().reason;
    SecretSchema other{};
    other.name = "org.example.Other";
    other.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
    GError* error = nullptr;
    ASSERT_TRUE(secret_password_store_sync(&other, SECRET_COLLECTION_DEFAULT, "other", "not a key",
                                           nullptr, &error, "purpose", "data-protection", nullptr))
        << error->message;
    const auto after = keyring_lookup_key();
    secret_password_clear_sync(&other, nullptr, nullptr, "purpose", "data-protection", nullptr);
    ASSERT_TRUE(after) << after.error().reason;
    EXPECT_EQ(*after, *before);
}

// The data-protection item as the key store writes it.
const SecretSchema* data_key_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "com.drovik.tarvelle.DataKey";
        s.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// One client in a process of its own (started by the test below): seals its name in the folder
// named by TARVELLE_CLIENT_DIR, as soon as both clients, "a" and "b", are ready to.
TEST(KeyringClient, SealsItsNameInTheSharedStore) {
    const char* folder = std::getenv("TARVELLE_CLIENT_DIR");
    if (!folder)
        GTEST_SKIP() << "started only by KeyringBackend.TwoClientsOnAFreshStoreShareOneKey";
    const fs::path dir = folder;
    const std::string name = std::getenv("TARVELLE_CLIENT_NAME");
    std::ofstream(dir / ("ready-" + name)).close();
    for (int i = 0; i < 1000 && !(fs::exists(dir / "ready-a") && fs::exists(dir / "ready-b")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    set_key_backend(KeyBackend::KeyringThenFile);
    init_data_protection(dir);
    auto sealed = protect_secret(name);
    // A client that waits for the other's key is told so and tries again, as a user would.
    for (int i = 0; i < 10 && !sealed && sealed.error().find("钥匙环尚未应答") != std::string::npos;
         ++i)
        sealed = protect_secret(name);
    ASSERT_TRUE(sealed) << sealed.error();
    const fs::path temp = dir / ("sealing-" + name);
    std::ofstream(temp) << *sealed;
    fs::rename(temp, dir / ("sealed-" + name));
}

// Runs this test program again as one client, on `dir`; answers its process id.
pid_t start_client(const fs::path& dir, const std::string& name) {
    const std::string self = fs::read_symlink("/proc/self/exe");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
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

// Two clients started together on a fresh store, one keyring that holds no key yet: both must
// seal under the one key the keyring keeps, so that a later start opens every value sealed.
TEST(KeyringBackend, TwoClientsOnAFreshStoreShareOneKey) {
    if (!std::getenv("TARVELLE_PRIVATE_KEYRING"))
        GTEST_SKIP() << "needs the private keyring session";
    const char* rounds_env = std::getenv("TARVELLE_KEY_RACE_ROUNDS");
    const int rounds = rounds_env ? std::atoi(rounds_env) : 20;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        GError* error = nullptr;
        secret_password_clear_sync(data_key_schema(), nullptr, &error, "purpose",
                                   "data-protection", nullptr);
        ASSERT_FALSE(error) << error->message;
        char pattern[] = "/tmp/tarvelle-race-XXXXXX";
        const fs::path dir = ::mkdtemp(pattern);
        const pid_t a = start_client(dir, "a"), b = start_client(dir, "b");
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
            std::ifstream in(dir / ("sealed-" + name));
            std::string sealed;
            if (!std::getline(in, sealed)) continue;  // that client failed, said above
            auto opened = unprotect_secret(sealed);
            ASSERT_TRUE(opened) << name << ": " << opened.error();
            EXPECT_EQ(*opened, name);
        }
        EXPECT_FALSE(fs::exists(dir / kKeyFileName));
        init_data_protection({});
        fs::remove_all(dir);
    }
}

// Leaves a store whose key is in the keyring, for the start over the same keyring file below.
TEST(KeyringBackend, LeavesAStoreForALaterStartWithTheKeyringLocked) {
    const char* folder = std::getenv("TARVELLE_LOCKED_START_DIR");
    if (!std::getenv("TARVELLE_PRIVATE_KEYRING") || !folder)
        GTEST_SKIP() << "needs the private keyring session";
    const fs::path dir = folder;
    fs::create_directories(dir);
    set_key_backend(KeyBackend::KeyringThenFile);
    init_data_protection(dir);
    const auto sealed = protect_secret("token");
    ASSERT_TRUE(sealed) << sealed.error();
    std::ofstream(dir / "sealed") << *sealed;
    init_data_protection({});
}

// Counts the unlock prompts the keyring is asked to show, watching the bus as a monitor.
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
                                nullptr};
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus.Monitoring", "BecomeMonitor", g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, &error);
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
    // Waits for the first prompt for a while; whether one was asked for.
    bool prompted() {
        for (int i = 0; i < 500 && prompts_ == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return prompts_ > 0;
    }

private:
    static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                gpointer self) {
        if (!incoming ||
            g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
            return message;
        if (g_strcmp0(g_dbus_message_get_member(message), "Prompt") == 0)
            ++static_cast<PromptWatch*>(self)->prompts_;
        // Calls meant for the keyring: a monitor only looks, it never answers.
        g_object_unref(message);
        return nullptr;
    }
    GDBusConnection* bus_ = nullptr;
    std::string failure_;
    std::atomic<int> prompts_{0};
};

// A log-in that does not unlock the keyring (automatic log-in, a fingerprint, a remote session)
// loads the keyring file locked: its key is locked, not missing, and the user is asked to unlock.
TEST(KeyringLoadedLocked, AKeyLockedSinceTheStartAsksToBeUnlocked) {
    const char* folder = std::getenv("TARVELLE_LOCKED_START_DIR");
    if (!std::getenv("TARVELLE_KEYRING_LOADED_LOCKED") || !folder)
        GTEST_SKIP() << "needs a keyring session started without its password";
    const fs::path dir = folder;
    std::string sealed;
    ASSERT_TRUE(std::getline(std::ifstream(dir / "sealed"), sealed))
        << "the first session left no store";

    {
        PromptWatch watch;
        ASSERT_EQ(watch.failure(), "");
        const auto looked_up = keyring_lookup_key();
        ASSERT_FALSE(looked_up) << "a locked key reads as no key";
        EXPECT_EQ(looked_up.error().reason, "钥匙环仍处于锁定状态");
        EXPECT_FALSE(looked_up.error().no_service);
        EXPECT_TRUE(watch.prompted()) << "nobody was asked to unlock the keyring";
    }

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
