#include "app/setup.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "crypto/protect.h"
#include "crypto/test_keyring.h"
#include "db/store.h"
#include "db/store_access.h"
#include "db/test_store.h"
#include "idp/token_file.h"
#include "shell/fake_shell.h"

namespace tarvelle::app {
namespace {

namespace fs = std::filesystem;

class SealedValues : public ::testing::Test {
protected:
    void TearDown() override {
        shell_.reset();
        crypto::set_key_backend(crypto::KeyBackend::KeyFileOnly);
        fs::remove_all(dir_);
    }
    // A start of the client with the fake keyring.
    shell::FakeShell& start() {
        shell_.reset();
        crypto::use_keyring(keyring_.keyring(), {.retry_after = std::chrono::milliseconds(0)});
        shell_.emplace(dir_);
        EXPECT_TRUE(setup_app(*shell_));
        return *shell_;
    }
    db::DbHandle db() { return *db::require_db(*shell_); }

    fs::path dir_ = db::testing::make_temp_dir("sealed");
    crypto::testing::FakeKeyring keyring_;
    std::optional<shell::FakeShell> shell_;
};

// The keyring's mark can be missing (an earlier client wrote it only on a best effort); the
// sealed values themselves then say that the keyring's key must not be replaced.
TEST_F(SealedValues, NoNewKeyWhileTheStoreOrTheTokenFileHoldsOne) {
    enum class Left { StoreRow, TokenFile, Nothing };
    for (const Left left : {Left::StoreRow, Left::TokenFile, Left::Nothing}) {
        SCOPED_TRACE(static_cast<int>(left));
        crypto::DataKey first;
        first.fill(7);
        keyring_.hold(first);
        keyring_.hide_key(false);
        auto& shell = start();
        ASSERT_TRUE(db::save_sync_tokens(*db(), "d", "access", "refresh", "t"));
        ASSERT_TRUE(idp::save_idp_tokens(shell, {"idp-access", "idp-refresh", 0}));
        EXPECT_TRUE(sealed_values_stored(shell));
        if (left != Left::StoreRow) ASSERT_TRUE(db::clear_sync_tokens(*db()));
        if (left != Left::TokenFile) idp::clear_idp_profile(shell);
        EXPECT_EQ(sealed_values_stored(shell), left != Left::Nothing);

        fs::remove(dir_ / crypto::kKeyringMarkName);
        keyring_.hide_key(true);  // locked, as libsecret's lookup reports it
        start();
        const auto saved = db::save_sync_tokens(*db(), "d2", "access2", "refresh2", "t2");
        EXPECT_EQ(saved.has_value(), left == Left::Nothing);
        EXPECT_EQ(keyring_.held() == first, left != Left::Nothing);
        EXPECT_FALSE(fs::exists(dir_ / crypto::kKeyFileName));
        ASSERT_TRUE(db::clear_sync_tokens(*db()));
        idp::clear_idp_profile(*shell_);
    }
}

TEST_F(SealedValues, PlainValuesAndAnUnreadableStoreAreToldApart) {
    auto& shell = start();
    EXPECT_FALSE(sealed_values_stored(shell));
    ASSERT_EQ(sqlite3_exec(db()->connection(),
                           "INSERT INTO sync_tokens (id, device_id, access_token, refresh_token, "
                           "access_expires_at) VALUES (1, 'd', 'plain-a', '', 'e')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    std::ofstream(dir_ / "idp_tokens.json")
        << R"({"access_token":"plain","refresh_token":"","expires_at_epoch":0})";
    EXPECT_FALSE(sealed_values_stored(shell));

    shell::FakeShell without_store(dir_);
    EXPECT_TRUE(sealed_values_stored(without_store)) << "a store that cannot be read may hold some";
}

}  // namespace
}  // namespace tarvelle::app
