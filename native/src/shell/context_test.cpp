#include "shell/context.h"

#include <gtest/gtest.h>

#include <map>

#include "shell/app_data.h"

namespace tarvelle::shell {
namespace {

TEST(Context, BuiltFromTheCompiledInConfiguration) {
    const AssetTable assets({}, {});
    auto context = generate_context(assets);
    ASSERT_TRUE(context) << context.error();
    const AppConfig& config = context->config;
    EXPECT_EQ(config.product_name, "Tarvelle");
    EXPECT_EQ(config.version, "0.1.1");
    EXPECT_EQ(config.identifier, "com.drovik.tarvelle");
    EXPECT_EQ(config.dev_url, "http://127.0.0.1:1420/");
    EXPECT_EQ(config.frontend_dist, "../dist");
    ASSERT_EQ(config.windows.size(), 1u);
    const WindowConfig& main = config.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(main.title, "岚序笔记");
    EXPECT_EQ(main.width, 1180);
    EXPECT_EQ(main.height, 760);
    EXPECT_EQ(main.min_width, 860);
    EXPECT_EQ(main.min_height, 560);

    const PackageInfo& package = context->package;
    EXPECT_EQ(package.name, "Tarvelle");
    EXPECT_EQ(package.version, "0.1.1");
    EXPECT_EQ((std::tuple{package.version_major, package.version_minor, package.version_patch}), std::tuple(0, 1, 1));
    EXPECT_EQ(package.authors, "drovik");
    EXPECT_EQ(package.description, "岚序笔记多端桌面客户端");
    EXPECT_EQ(package.package_name, "tarvelle");

    EXPECT_EQ(context->default_window_icon_rgba.size(), 4096u);
    EXPECT_EQ(context->capabilities.allowed.size(), 108u);
    EXPECT_EQ(context->assets, &assets);
}

struct DataDirCase {
    std::map<std::string, std::string> env;
    std::string expected;  // the folder, or the error text
};

TEST(AppDataDir, FromTheUsersDataFolder) {
    const std::vector<DataDirCase> cases = {
        {{{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}}, "/data/com.drovik.tarvelle"},
        {{{"HOME", "/home/u"}}, "/home/u/.local/share/com.drovik.tarvelle"},
        {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/com.drovik.tarvelle"},
        {{{"XDG_DATA_HOME", "relative/data"}, {"HOME", "/home/u"}}, "/home/u/.local/share/com.drovik.tarvelle"},
        {{{"XDG_DATA_HOME", "relative/data"}}, "unknown path"},
        {{{"HOME", ""}}, "unknown path"},
        {{}, "unknown path"},
    };
    for (const auto& c : cases) {
        auto dir = resolve_app_data_dir("com.drovik.tarvelle", [&](const char* name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        });
        EXPECT_EQ(dir ? dir->string() : dir.error(), c.expected);
    }
}

}  // namespace
}  // namespace tarvelle::shell
