// Runs only inside a private session bus with its own unlocked keyring (see tests.cmake); never
// against the user's own.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>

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
