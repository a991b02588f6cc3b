#include "shell/origin.h"

#include <gtest/gtest.h>

#include "shell/context.h"

namespace tarvelle::shell {
namespace {

// The compiled-in configuration, as a release build and as a development build use it.
AppConfig configured(bool dev_server) {
    const AssetTable assets({}, {});
    auto context = generate_context(assets);
    EXPECT_TRUE(context) << context.error();
    AppConfig config = context->config;
    config.use_dev_server = dev_server;
    return config;
}

TEST(Origin, TheDevelopmentServerAddressIsParsedOnce) {
    const AppConfig config = configured(false);
    EXPECT_EQ(config.dev_url, "http://127.0.0.1:1420/");
    EXPECT_EQ(config.dev_origin, (Origin{"http", "127.0.0.1", 1420}));
}

TEST(Origin, WindowsOpenOnTheEmbeddedSetUnlessBuiltForTheDevelopmentServer) {
    struct Case {
        bool dev_server;
        std::string url;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {false, "index.html", "tarvelle://localhost/index.html"},
        {false, "/index.html", "tarvelle://localhost/index.html"},
        {false, "", "tarvelle://localhost/"},
        {false, "https://example.com/x", "https://example.com/x"},
        {true, "index.html", "http://127.0.0.1:1420/index.html"},
        {true, "//index.html", "http://127.0.0.1:1420/index.html"},
        {true, "", "http://127.0.0.1:1420/"},
        {true, "https://example.com/x", "https://example.com/x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(window_address(configured(c.dev_server), c.url), c.expected)
            << c.url << (c.dev_server ? " (development build)" : "");
    }
}

TEST(Origin, TheDevelopmentServerIsTheApplicationsOwnPageOnlyInADevelopmentBuild) {
    struct Case {
        Origin origin;
        bool local_in_release;
        bool local_in_development;
    };
    const std::vector<Case> cases = {
        {{"tarvelle", "localhost", -1}, true, true},
        {{"tarvelle", "elsewhere", -1}, false, false},
        {{"http", "127.0.0.1", 1420}, false, true},
        {{"https", "127.0.0.1", 1420}, false, false},
        {{"http", "127.0.0.1", 1421}, false, false},
        {{"http", "127.0.0.1", 80}, false, false},
        {{"http", "localhost", 1420}, false, false},
        {{"http", "www.ostrel.cn", 1420}, false, false},
    };
    const AppConfig release = configured(false);
    const AppConfig development = configured(true);
    for (const auto& c : cases) {
        const std::string what = c.origin.scheme + "://" + c.origin.host + ":" + std::to_string(c.origin.port);
        EXPECT_EQ(is_local_origin(release, c.origin), c.local_in_release) << what;
        EXPECT_EQ(is_local_origin(development, c.origin), c.local_in_development) << what;
    }
}

}  // namespace
}  // namespace tarvelle::shell
