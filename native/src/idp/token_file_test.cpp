#include "idp/token_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "crypto/protect.h"
#include "idp/test_support.h"

namespace tarvelle::idp {
namespace {

namespace fs = std::filesystem;
using TokenFile = testing::IdpFixture;

TEST_F(TokenFile, SavedTokensAreProtectedInTheFixedLayoutAndReadBack) {
    const TokenStore plain{"plain-access", "plain-refresh", 1700000123};
    ASSERT_TRUE(save_idp_tokens(app(), plain));

    const std::string text = file_text();
    EXPECT_EQ(text.find("plain-access"), std::string::npos);
    EXPECT_EQ(text.find("plain-refresh"), std::string::npos);
    const auto stored = parse_token_file(text);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(crypto::is_protected(stored->access_token));
    EXPECT_TRUE(crypto::is_protected(stored->refresh_token));
    EXPECT_EQ(text, token_file_text(*stored).value());
    EXPECT_TRUE(text.ends_with("\"expires_at_epoch\": 1700000123\n}"));

    EXPECT_EQ(load_idp_tokens(app()), plain);
}

TEST_F(TokenFile, EmptyTokensStayEmpty) {
    ASSERT_TRUE(save_idp_tokens(app(), {"a", "", 0}));
    EXPECT_NE(file_text().find("\"refresh_token\": \"\","), std::string::npos);
    EXPECT_EQ(load_idp_tokens(app()), (TokenStore{"a", "", 0}));
}

TEST_F(TokenFile, PlainTokensOfAnEarlierStoreReadUnchangedAndAreProtectedOnSave) {
    write_file(R"({"refresh_token":"rt-plain","expires_at_epoch":42,"access_token":"at-plain"})");
    const TokenStore loaded = load_idp_tokens(app());
    EXPECT_EQ(loaded, (TokenStore{"at-plain", "rt-plain", 42}));
    ASSERT_TRUE(save_idp_tokens(app(), loaded));
    EXPECT_EQ(file_text().find("at-plain"), std::string::npos);
    EXPECT_EQ(load_idp_tokens(app()), loaded);
}

TEST_F(TokenFile, UnusableFilesReadAsNoTokens) {
    const std::vector<std::string> texts = {
        "",
        "not json",
        R"({"access_token":"a","refresh_token":"b","expires_at_epoch":"7"})",
        R"({"access_token":"tvp1:AAAA","refresh_token":"","expires_at_epoch":7})",
    };
    for (const auto& text : texts) {
        write_file(text);
        EXPECT_EQ(load_idp_tokens(app()), TokenStore{}) << text;
    }
    fs::remove(token_file());
    EXPECT_EQ(load_idp_tokens(app()), TokenStore{});
}

TEST_F(TokenFile, NoDataFolderMeansNoTokensAndNoWrite) {
    shell::FakeShell nowhere(std::nullopt);
    EXPECT_EQ(load_idp_tokens(nowhere), TokenStore{});
    EXPECT_EQ(save_idp_tokens(nowhere, {"a", "b", 1}), fail("unknown path"));
    clear_idp_profile(nowhere);  // ignored
}

TEST_F(TokenFile, ClearDeletesReadOnlyFilesAndCreatesTheFolder) {
    ASSERT_TRUE(save_idp_tokens(app(), {"a", "b", 1}));
    ::chmod(token_file().c_str(), 0400);
    clear_idp_profile(app());
    EXPECT_FALSE(fs::exists(token_file()));

    fs::remove_all(dir_);
    clear_idp_profile(app());
    EXPECT_TRUE(fs::is_directory(dir_));
}

// A writer notes its mark, something else happens to the file, then its tokens come.
TEST_F(TokenFile, AWriterGivesWayToWhatHappenedSinceItsMark) {
    struct Case {
        std::string name;
        bool sign_in;
        std::function<void()> meanwhile;
        bool written;
        std::optional<std::string> access_after;  // nothing: no file
    };
    const auto clear = [this] { clear_idp_profile(app()); };
    const auto other_save = [this] { ASSERT_TRUE(save_idp_tokens(app(), {"other", "r", 5})); };
    const std::vector<Case> cases = {
        {"refresh, nothing meanwhile", false, [] {}, true, "late"},
        {"refresh after a clear", false, clear, false, std::nullopt},
        {"refresh after a newer save", false, other_save, false, "other"},
        {"sign-in, nothing meanwhile", true, [] {}, true, "late"},
        {"sign-in after a clear", true, clear, false, std::nullopt},
        {"sign-in after a refresh's save", true, other_save, true, "late"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(save_idp_tokens(app(), {"old", "r", 1}));
        const TokenFileMark mark = idp_tokens_mark(app(), c.sign_in);
        c.meanwhile();
        EXPECT_EQ(save_idp_tokens(app(), {"late", "r", 2}, mark), c.written);
        if (c.access_after) {
            EXPECT_EQ(load_idp_tokens(app()).access_token, *c.access_after);
        } else {
            EXPECT_FALSE(fs::exists(token_file()));
        }
    }
}

}  // namespace
}  // namespace tarvelle::idp
