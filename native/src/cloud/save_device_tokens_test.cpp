#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>

#include "cloud/tokens.h"
#include "crypto/protect.h"
#include "crypto/test_keyring.h"
#include "db/store_access.h"
#include "db/test_store.h"

namespace tarvelle::cloud {
namespace {

using namespace std::chrono;
using db::testing::TempStore;

TEST(SaveDeviceTokens, LifetimeIsExpiresInLessThirtyWithAFloor) {
    const Instant now = to_instant(sys_days(2026y / 3 / 1) + 500ms);
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {3600, 3570}, {61, 31}, {60, 30}, {0, 30}, {-5, 30},
        {std::numeric_limits<std::int64_t>::min(), 30},
    };
    for (const auto& [expires_in, lifetime] : cases) {
        TempStore store;
        auto user = save_device_tokens(*store.db, "d", "a", "r", expires_in, now);
        ASSERT_TRUE(user) << user.error();
        EXPECT_EQ(store.scalar("SELECT access_expires_at FROM sync_tokens"),
                  format_rfc3339(*add_seconds_checked(now, lifetime)))
            << expires_in;
    }
}

TEST(SaveDeviceTokens, ExpiriesUpToAbout260000YearsAheadAreStored) {
    const Instant now = to_instant(sys_days(2026y / 3 / 1) + hours(12));
    constexpr std::int64_t year = 31'556'952;  // 400 Gregorian years hold 146097 days
    struct Case {
        std::int64_t expires_in;
        std::optional<std::string> stored;  // nothing: refused, nothing stored
    };
    const Case cases[] = {
        {std::int64_t{300} * 365 * 86'400 + 30, "2325-12-19T12:00:00+00:00"},
        {10'000 * year + 30, "+12026-03-01T12:00:00+00:00"},
        {260'000 * year + 30, "+262026-03-01T12:00:00+00:00"},
        {270'000 * year, std::nullopt},
        {std::numeric_limits<std::int64_t>::max(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expires_in);
        TempStore store;
        auto user = save_device_tokens(*store.db, "d", "a", "r", c.expires_in, now);
        if (!c.stored) {
            ASSERT_FALSE(user);
            EXPECT_EQ(user.error(), kExpiryOutOfRange);
            EXPECT_EQ(store.scalar("SELECT count(*) FROM sync_tokens"), "0");
            EXPECT_FALSE(db::load_local_user(*store.db)->cloud_linked);
            continue;
        }
        ASSERT_TRUE(user) << user.error();
        EXPECT_EQ(store.scalar("SELECT access_expires_at FROM sync_tokens"), *c.stored);
    }
}

TEST(SaveDeviceTokens, TokensStayStoredWhenTheUserCannotBePatched) {
    TempStore store;
    store.exec("DELETE FROM local_user");
    auto user = save_device_tokens(*store.db, "d", "", "", 3600);
    ASSERT_FALSE(user);
    EXPECT_EQ(user.error(), "Query returned no rows");
    auto tokens = db::load_sync_tokens(*store.db);
    ASSERT_TRUE(tokens && *tokens);
    EXPECT_EQ((*tokens)->device_id, "d");
    EXPECT_EQ((*tokens)->access_token, "");  // empty texts are stored, not refused
}

// A synchronous command: it runs on the UI thread, which a keyring behind an unlock prompt must
// not hold. The save fails with the keyring's reason and leaves the record as it was.
TEST(SaveDeviceTokens, AKeyringThatHasNotAnsweredFailsTheSaveInsteadOfHoldingIt) {
    TempStore store;
    crypto::testing::FakeKeyring keyring;
    keyring.hold_answers_for(minutes(10));
    crypto::testing::KeyringInUse in_use(keyring);
    crypto::init_data_protection(store.dir);  // the start looks the key up

    auto user = save_device_tokens(*store.db, "d", "a", "r", 3600);
    ASSERT_FALSE(user);
    EXPECT_TRUE(keyring.answering()) << "the save came back while the keyring was still asked";
    EXPECT_TRUE(user.error().starts_with("无法访问系统钥匙环（")) << user.error();
    EXPECT_EQ(store.scalar("SELECT count(*) FROM sync_tokens"), "0");
    EXPECT_FALSE(db::load_local_user(*store.db)->cloud_linked);

    keyring.release();  // the user unlocked it
    user = save_device_tokens(*store.db, "d", "a", "r", 3600);
    ASSERT_TRUE(user) << user.error();
    EXPECT_TRUE(user->cloud_linked);
    EXPECT_TRUE(keyring.held());
}

}  // namespace
}  // namespace tarvelle::cloud
