#include "db/store.h"

#include <gtest/gtest.h>

#include <thread>

#include "crypto/protect.h"
#include "crypto/test_keyring.h"
#include "db/test_store.h"

namespace tarvelle::db {
namespace {

using testing::TempStore;

TEST(LocalUserJson, FreshUserInFixedOrder) {
    TempStore store;
    auto user = load_local_user(*store.db);
    ASSERT_TRUE(user) << user.error();
    EXPECT_EQ(user->id.size(), 36u);
    EXPECT_EQ(local_user_json(*user),
              "{\"id\":\"" + user->id +
                  "\",\"displayName\":\"本地用户\",\"handle\":\"local\",\"email\":\"\","
                  "\"phoneNumber\":\"\",\"avatarUrl\":\"\",\"sub\":\"\",\"cloudLinked\":false,"
                  "\"syncEnabled\":false}");
}

TEST(LocalUserJson, EscapesOnlyQuotesBackslashesAndControls) {
    LocalUser user;
    user.id = "i";
    user.display_name = "q\"b\\s/\b\t\n\f\r\x01\x1f\x7f中";
    user.cloud_linked = true;
    const std::string json = local_user_json(user);
    EXPECT_NE(json.find(R"("displayName":"q\"b\\s/\b\t\n\f\r\u0001\u001f)" "\x7f" "中\""),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"cloudLinked\":true,\"syncEnabled\":false}"), std::string::npos);
    // What it writes is JSON that reads back to the same text.
    EXPECT_EQ(Json::parse(json)["displayName"], user.display_name);
}

class PatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        store_.exec("UPDATE local_user SET display_name='Old', handle='old', email='e@x', "
                    "phone_number='1', avatar_url='a', sub='s', cloud_linked=1, sync_enabled=1, "
                    "updated_at='2000-01-01T00:00:00+00:00'");
    }
    TempStore store_;
};

std::string field(const LocalUser& u, const std::string& name) {
    if (name == "display_name") return u.display_name;
    if (name == "handle") return u.handle;
    if (name == "email") return u.email;
    if (name == "phone_number") return u.phone_number;
    if (name == "avatar_url") return u.avatar_url;
    if (name == "sub") return u.sub;
    if (name == "cloud_linked") return u.cloud_linked ? "1" : "0";
    if (name == "sync_enabled") return u.sync_enabled ? "1" : "0";
    return "?";
}

TEST_F(PatchTest, AppliesMembersByTheirRules) {
    struct Case {
        const char* patch;
        const char* changed_field;  // nullptr: nothing changes
        const char* value;
    };
    const Case cases[] = {
        {R"({"syncEnabled":false})", "sync_enabled", "0"},
        {R"({"display_name":"  A  ","displayName":"  B  "})", "display_name", "B"},
        {R"({"display_name":"  A  "})", "display_name", "A"},
        {R"({"handle":"x","username":" y "})", "handle", "y"},
        {R"({"username":"y","handle":"x"})", "handle", "y"},
        {R"({"phone_number":"2","phoneNumber":"3"})", "phone_number", "3"},
        {R"({"avatar_url":"u","avatarUrl":"v"})", "avatar_url", "v"},
        {R"({"sub":"\u3000sub\u3000"})", "sub", "sub"},
        {R"({"displayName":" \t\n\u00a0\u2003\u3000\u2028\u0085 "})", "display_name", ""},
        {R"({"displayName":"\u00a0中文 名\u205f"})", "display_name", "中文 名"},
        {R"({"displayName":"\u200bX"})", "display_name", "\u200bX"},  // zero-width space is no white space
        {R"({"sync_enabled":false,"syncEnabled":true})", nullptr, nullptr},
        {R"({"cloud_linked":false})", "cloud_linked", "0"},
        {R"({"cloudLinked":false,"cloud_linked":true})", "cloud_linked", "0"},
        {R"({"email":null})", nullptr, nullptr},
        {R"({"email":5})", nullptr, nullptr},
        {R"({"email":true})", nullptr, nullptr},
        {R"({"email":["x"]})", nullptr, nullptr},
        {R"({"cloudLinked":0})", nullptr, nullptr},
        {R"({"syncEnabled":"false"})", nullptr, nullptr},
        {R"({"id":"other","updated_at":"x","display":"y"})", nullptr, nullptr},
        {R"([{"syncEnabled":false}])", nullptr, nullptr},
        {R"(null)", nullptr, nullptr},
        {R"("displayName")", nullptr, nullptr},
    };
    const char* fields[] = {"display_name", "handle",    "email",        "phone_number",
                            "avatar_url",   "sub",       "cloud_linked", "sync_enabled"};
    for (const auto& c : cases) {
        SetUp();
        const LocalUser before = *load_local_user(*store_.db);
        auto after = update_local_user(*store_.db, Json::parse(c.patch));
        ASSERT_TRUE(after) << c.patch << ": " << after.error();
        const LocalUser stored = *load_local_user(*store_.db);
        for (const char* f : fields) {
            const std::string expected =
                c.changed_field && std::string(f) == c.changed_field ? c.value : field(before, f);
            EXPECT_EQ(field(*after, f), expected) << c.patch << " " << f;
            EXPECT_EQ(field(stored, f), expected) << c.patch << " " << f << " (stored)";
        }
        EXPECT_EQ(after->id, before.id);
        EXPECT_NE(store_.scalar("SELECT updated_at FROM local_user"), "2000-01-01T00:00:00+00:00")
            << c.patch;
    }
}

TEST(Store, WrongColumnTypesAndMissingRowsAreErrors) {
    struct Case {
        const char* setup;
        const char* error;
    };
    const Case cases[] = {
        {"UPDATE local_user SET display_name=X'41'", "Invalid column type Blob at index: 1, name: display_name"},
        {"UPDATE local_user SET cloud_linked=1.5", "Invalid column type Real at index: 7, name: cloud_linked"},
        {"UPDATE local_user SET sync_enabled='yes'", "Invalid column type Text at index: 8, name: sync_enabled"},
        {"UPDATE local_user SET avatar_url=CAST(X'C328' AS TEXT)", "Invalid UTF-8 text at index: 5, name: avatar_url"},
        {"DELETE FROM local_user", "Query returned no rows"},
        {"DROP TABLE local_user", "no such table: local_user"},
    };
    for (const auto& c : cases) {
        TempStore store;
        ASSERT_EQ(store.exec(c.setup), SQLITE_OK) << c.setup;
        const std::string stamp = store.scalar("SELECT updated_at FROM local_user");
        auto loaded = load_local_user(*store.db);
        ASSERT_FALSE(loaded) << c.setup;
        EXPECT_EQ(loaded.error(), c.error);
        auto updated = update_local_user(*store.db, Json{{"displayName", "n"}});
        ASSERT_FALSE(updated) << c.setup;
        EXPECT_EQ(updated.error(), c.error);
        EXPECT_EQ(store.scalar("SELECT updated_at FROM local_user"), stamp) << "written after a failed read";
    }
}

TEST(Store, AnyNonZeroFlagReadsTrue) {
    TempStore store;
    store.exec("UPDATE local_user SET cloud_linked=2, sync_enabled=-1");
    auto user = load_local_user(*store.db);
    ASSERT_TRUE(user);
    EXPECT_TRUE(user->cloud_linked);
    EXPECT_TRUE(user->sync_enabled);
    ASSERT_TRUE(update_local_user(*store.db, Json::object()));
    EXPECT_EQ(store.scalar("SELECT cloud_linked || ',' || sync_enabled FROM local_user"), "1,1");
}

TEST(Store, SeveralRowsReadAsTheFirstSqliteReturns) {
    TempStore store;
    store.exec("INSERT INTO local_user (id, display_name, handle, updated_at) VALUES ('zz', 'Z', 'z', 'x')");
    const std::string first = store.scalar("SELECT id FROM local_user LIMIT 1");
    auto user = update_local_user(*store.db, Json{{"displayName", "P"}});
    ASSERT_TRUE(user);
    EXPECT_EQ(user->id, first);
    EXPECT_EQ(store.scalar("SELECT display_name FROM local_user WHERE id='zz'"), first == "zz" ? "P" : "Z");
}

TEST(Store, ConcurrentPatchesKeepEachOthersFields) {
    TempStore store;
    constexpr int kRounds = 50;
    std::thread a([&] {
        for (int i = 0; i < kRounds; ++i) (void)update_local_user(*store.db, Json{{"displayName", "A" + std::to_string(i)}});
    });
    std::thread b([&] {
        for (int i = 0; i < kRounds; ++i) (void)update_local_user(*store.db, Json{{"email", "B" + std::to_string(i)}});
    });
    a.join();
    b.join();
    auto user = load_local_user(*store.db);
    EXPECT_EQ(user->display_name, "A" + std::to_string(kRounds - 1));
    EXPECT_EQ(user->email, "B" + std::to_string(kRounds - 1));
}

TEST(SyncTokens, SaveReplaceLoadAndClear) {
    TempStore store;
    auto none = load_sync_tokens(*store.db);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_TRUE(clear_sync_tokens(*store.db));

    ASSERT_TRUE(save_sync_tokens(*store.db, "d1", "a1", "r1", "t1"));
    ASSERT_TRUE(save_sync_tokens(*store.db, "d2", "a2", "", "t2"));
    EXPECT_EQ(store.scalar("SELECT count(*) FROM sync_tokens"), "1");
    auto tokens = load_sync_tokens(*store.db);
    ASSERT_TRUE(tokens && *tokens) << (tokens ? "" : tokens.error());
    EXPECT_EQ((*tokens)->device_id, "d2");
    EXPECT_EQ((*tokens)->access_token, "a2");
    EXPECT_EQ((*tokens)->refresh_token, "");
    EXPECT_EQ((*tokens)->access_expires_at, "t2");

    // At rest: the tokens protected, the empty one empty, the rest plain.
    EXPECT_TRUE(crypto::is_protected(store.scalar("SELECT access_token FROM sync_tokens")));
    EXPECT_EQ(store.scalar("SELECT refresh_token FROM sync_tokens"), "");
    EXPECT_EQ(store.scalar("SELECT device_id || access_expires_at FROM sync_tokens"), "d2t2");

    ASSERT_TRUE(clear_sync_tokens(*store.db));
    EXPECT_FALSE(*load_sync_tokens(*store.db));
}

TEST(SyncTokens, PlainRowsFromEarlierStoresReadUnchanged) {
    TempStore store;
    store.exec("INSERT INTO sync_tokens (id, device_id, access_token, refresh_token, access_expires_at) "
               "VALUES (1, 'd', 'plain-a', 'plain-r', 'e')");
    auto tokens = load_sync_tokens(*store.db);
    ASSERT_TRUE(tokens && *tokens);
    EXPECT_EQ((*tokens)->access_token, "plain-a");
    EXPECT_EQ((*tokens)->refresh_token, "plain-r");
}

TEST(SyncTokens, ASaveWhileTheKeyringIsUnreachableKeepsTheRecord) {
    TempStore store;
    crypto::testing::FakeKeyring keyring;
    crypto::use_keyring(keyring.keyring());
    ASSERT_TRUE(save_sync_tokens(*store.db, "d1", "a1", "r1", "t1"));  // the key goes to the keyring
    const std::string sealed = store.scalar("SELECT access_token FROM sync_tokens");

    keyring.fail_with(crypto::testing::kNoService);
    crypto::use_keyring(keyring.keyring());  // a later start
    const auto saved = save_sync_tokens(*store.db, "d2", "a2", "r2", "t2");
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("无法访问系统钥匙环")) << saved.error();
    EXPECT_EQ(store.scalar("SELECT device_id || access_expires_at FROM sync_tokens"), "d1t1");
    EXPECT_EQ(store.scalar("SELECT access_token FROM sync_tokens"), sealed);
    EXPECT_FALSE(std::filesystem::exists(store.dir / crypto::kKeyFileName));

    keyring.answer_again();
    crypto::use_keyring(keyring.keyring());
    auto tokens = load_sync_tokens(*store.db);
    crypto::set_key_backend(crypto::KeyBackend::KeyFileOnly);
    ASSERT_TRUE(tokens && *tokens);
    EXPECT_EQ((*tokens)->access_token, "a1");
    EXPECT_EQ((*tokens)->refresh_token, "r1");
}

TEST(SyncTokens, UnreadableRowsAreErrors) {
    struct Case {
        const char* access_token_sql;
        const char* error_start;
    };
    const Case cases[] = {
        {"'tvp1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA'", "无法解开受保护的令牌："},
        {"X'00'", "Invalid column type Blob at index: 1, name: access_token"},
    };
    for (const auto& c : cases) {
        TempStore store;
        ASSERT_TRUE(save_sync_tokens(*store.db, "d", "a", "r", "e"));  // makes the key
        store.exec(std::string("UPDATE sync_tokens SET access_token=") + c.access_token_sql);
        auto tokens = load_sync_tokens(*store.db);
        ASSERT_FALSE(tokens) << c.access_token_sql;
        EXPECT_TRUE(tokens.error().starts_with(c.error_start)) << tokens.error();
    }
}

}  // namespace
}  // namespace tarvelle::db
