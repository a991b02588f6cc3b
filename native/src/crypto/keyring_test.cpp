// Runs only inside a private session bus with its own unlocked keyring (see tests.cmake); never
// against the user's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "crypto/key_store.h"
#include "crypto/protect.h"

namespace tarvelle::crypto {
namespace {

namespace fs = std::filesystem;

TEST(KeyringBackend, KeyLivesInTheKeyringAndSurvivesARestart) {
    if (!std::getenv("TARVELLE_PRIVATE_KEYRING")) GTEST_SKIP() << "needs the private keyring session";
    char pattern[] = "/tmp/tarvelle-keyring-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    set_key_backend(KeyBackend::KeyringThenFile);
    init_data_protection(dir);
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

}  // namespace
}  // namespace tarvelle::crypto
