#include "cloud/update.h"

#include <gmock/gmock.h>
#include <stdlib.h>

#include "cloud/test_fixture.h"

namespace tarvelle::cloud::loopback {
namespace {

using ::testing::StartsWith;

constexpr const char* kVersion = "/api/desktop/version/";
const std::string kReleases{settings::RELEASES_PAGE_URL};

TEST(Versions, ParseAndCompare) {
    EXPECT_EQ(parse_version(" v1.2.3-beta.1 "), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(parse_version("vV2"), (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(parse_version("Vv2"), (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(parse_version("4294967296.4294967295"), (std::vector<std::uint32_t>{0, 4294967295u}));
    EXPECT_EQ(parse_version(""), (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(parse_version("1..+7"), (std::vector<std::uint32_t>{1, 0, 0}));

    using std::strong_ordering;
    struct Case {
        const char* a;
        const char* b;
        strong_ordering order;
    };
    const Case cases[] = {
        {"v1.2.3-beta.1", "1.2.3", strong_ordering::equal},
        {"1.2", "1.2.0.7", strong_ordering::equal},
        {"1.10.0", "1.9.9", strong_ordering::greater},
        {"1.x.3", "1.0.3", strong_ordering::equal},
        {"", "0.0.0", strong_ordering::equal},
        {"0.1.1", "0.2.0", strong_ordering::less},
        {"1.0.0+build", "1.0.0", strong_ordering::equal},
        {"\u3000"
         "2.0.0",
         "2", strong_ordering::equal},
        {"4294967295.0.0", "1.0.0", strong_ordering::greater},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

class UpdateTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        ::unsetenv("OSTREL_URL");
        ::unsetenv("VITE_OSTREL_URL");
    }
    void TearDown() override {
        ::unsetenv("OSTREL_URL");
        ::unsetenv("VITE_OSTREL_URL");
    }
};

TEST_F(UpdateTest, AnswersOfTheVersionService) {
    struct Case {
        std::string name;
        Reply reply;
        Answer<std::string> expected;
    };
    const std::string releases = Json(kReleases).dump();
    const std::vector<Case> cases = {
        {"bare record with a newer version",
         {.body = R"({"latest_version":"0.2.0"})"},
         R"({"localVersion":"0.1.1","latestVersion":"0.2.0","minVersion":"0.0.0","updateAvailable":true,"forceUpdate":false,"releaseNotes":"","releasedAt":null,"downloadUrl":)" +
             releases + R"(,"downloads":{}})"},
        {"envelope with empty data",
         {.body = R"({"success":true,"data":{}})"},
         R"({"localVersion":"0.1.1","latestVersion":"0.1.1","minVersion":"0.0.0","updateAvailable":false,"forceUpdate":false,"releaseNotes":"","releasedAt":null,"downloadUrl":)" +
             releases + R"(,"downloads":{}})"},
        {"minimum above own",
         {.body =
              R"({"data":{"latest_version":"0.1.1","min_version":"0.1.2","release_notes":"修复","released_at":"2026-02-01"}})"},
         R"({"localVersion":"0.1.1","latestVersion":"0.1.1","minVersion":"0.1.2","updateAvailable":true,"forceUpdate":true,"releaseNotes":"修复","releasedAt":"2026-02-01","downloadUrl":)" +
             releases + R"(,"downloads":{}})"},
        {"download choice",
         {.body =
              R"({"data":{"downloads":{"page":"https://p/","windows_msi":"  https://m/x.msi ","windows_nsis":" "}}})"},
         R"({"localVersion":"0.1.1","latestVersion":"0.1.1","minVersion":"0.0.0","updateAvailable":false,"forceUpdate":false,"releaseNotes":"","releasedAt":null,"downloadUrl":"https://p/","downloads":{"page":"https://p/","windows_msi":"  https://m/x.msi ","windows_nsis":" "}})"},
        {"downloads as text, odd fields",
         {.body =
              R"({"data":{"downloads":"see site","released_at":"","release_notes":5,"latest_version":""}})"},
         R"({"localVersion":"0.1.1","latestVersion":"","minVersion":"0.0.0","updateAvailable":false,"forceUpdate":false,"releaseNotes":"","releasedAt":null,"downloadUrl":)" +
             releases + R"(,"downloads":"see site"})"},
        {"record not an object",
         {.body = R"({"data":[1]})"},
         R"({"localVersion":"0.1.1","latestVersion":"0.1.1","minVersion":"0.0.0","updateAvailable":false,"forceUpdate":false,"releaseNotes":"","releasedAt":null,"downloadUrl":)" +
             releases + R"(,"downloads":{}})"},
        {"success false", {.body = R"({"success":false,"message":"维护中"})"}, fail("维护中")},
        {"success false without message",
         {.body = R"({"success":false,"message":1})"},
         fail(kVersionFailed)},
        {"404",
         {.status = 404, .body = "<h1>Not Found</h1>", .content_type = "text/html"},
         fail("版本服务返回 404 Not Found")},
        {"503", {.status = 503, .body = "{}"}, fail("版本服务返回 503 Service Unavailable")},
        {"not JSON",
         {.body = "<html></html>", .content_type = "text/html"},
         client_failure("版本响应无效: error decoding response body: ")},
        {"dropped",
         {.body = R"({"latest_version":"0.2.0"})", .drop = true},
         client_failure("无法连接版本服务: request to ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.answer(kVersion, c.reply);
        const auto got = call("check_desktop_update");
        expect_answer(got, c.expected);
    }
    const auto seen = server_.seen(kVersion);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].headers.at("accept"), "application/json");
    EXPECT_FALSE(seen[0].headers.contains("authorization"));
}

// The client runs on Linux: the Windows installers the record may name are no download for it,
// only the release page is; the table itself goes back to the page as it came.
TEST_F(UpdateTest, DownloadAddressIsTheReleasePage) {
    struct Case {
        std::string name;
        std::string downloads;
        std::string url;
    };
    const std::string windows =
        R"("windows_msi":"https://m/x.msi","windows_nsis":"https://n/x-setup.exe","windows_zip":"https://z/x.zip")";
    const std::vector<Case> cases = {
        {"only Windows members", "{" + windows + "}", kReleases},
        {"Windows members and a page", "{" + windows + R"(,"page":"https://p/"})", "https://p/"},
        {"a page with blanks around it", R"({"page":"  https://p/x \n"})", "https://p/x"},
        {"a blank page", "{" + windows + R"(,"page":" \t"})", kReleases},
        {"a page that is not text", "{" + windows + R"(,"page":["https://p/"]})", kReleases},
        {"no members", "{}", kReleases},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.answer(kVersion, Reply{.body = R"({"data":{"downloads":)" + c.downloads + "}}"});
        const auto got = call("check_desktop_update");
        ASSERT_TRUE(got) << got.error();
        const Json answer = Json::parse(*got);
        EXPECT_EQ(answer.at("downloadUrl"), c.url);
        EXPECT_EQ(answer.at("downloads"), Json::parse(c.downloads));
    }
}

TEST_F(UpdateTest, OriginFromTheEnvironmentAtEachCall) {
    TestServer other;
    other.answer(kVersion, Reply{.body = R"({"latest_version":"9.0.0"})"});
    server_.answer(kVersion, Reply{.body = R"({"latest_version":"0.1.1"})"});

    EXPECT_THAT(*call("check_desktop_update"), ::testing::HasSubstr(R"("latestVersion":"0.1.1")"));
    ::setenv("VITE_OSTREL_URL", (other.origin() + "/").c_str(), 1);
    EXPECT_THAT(*call("check_desktop_update"), ::testing::HasSubstr(R"("latestVersion":"9.0.0")"));
    ::setenv("OSTREL_URL", (server_.origin() + "//").c_str(), 1);
    EXPECT_THAT(*call("check_desktop_update"), ::testing::HasSubstr(R"("latestVersion":"0.1.1")"));
    EXPECT_EQ(server_.seen(kVersion).back().path, kVersion);

    ::setenv("OSTREL_URL", "", 1);  // set, though empty: the other variable is not consulted
    const auto got = call("check_desktop_update");
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error(), StartsWith("无法连接版本服务: "));
    EXPECT_EQ(other.seen(kVersion).size(), 1u);
}

TEST_F(UpdateTest, TimeOutIsTheVersionChecksOwn) {
    config_.version_timeout = 300ms;
    server_.answer(kVersion, Reply{.body = "{}", .delay = 5s});
    const auto start = std::chrono::steady_clock::now();
    const auto got = call("check_desktop_update");
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error(), StartsWith("无法连接版本服务: "));
    EXPECT_THAT(got.error(), ::testing::HasSubstr("Timeout was reached"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(ConfiguredVersion, IsTheApplicationConfigurationsVersion) {
    EXPECT_EQ(configured_version(), "0.1.1");
}

}  // namespace
}  // namespace tarvelle::cloud::loopback
