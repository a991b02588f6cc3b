// Checks the table built from the real front end.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <regex>

#include "shell/assets.h"

namespace tarvelle::shell {
namespace {

std::string sha256_source(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    unsigned char b64[64];
    const int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n)) + "'";
}

TEST(EmbeddedAssets, ThePageAndEverythingItNames) {
    const AssetTable& table = embedded_assets();
    auto page = serve_asset(table, "/");
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->key, "/index.html");
    EXPECT_EQ(page->content_type, "text/html");
    EXPECT_NE(page->bytes.find("<title>岚序笔记</title>"), std::string::npos);

    static const std::regex reference(R"re((?:src|href)="(/[^"]+)")re");
    int named = 0;
    for (std::sregex_iterator it(page->bytes.begin(), page->bytes.end(), reference), end; it != end; ++it) {
        const std::string key = (*it)[1];
        ++named;
        EXPECT_TRUE(table.contains(key)) << key;
    }
    EXPECT_GE(named, 3);  // icon, main script, stylesheet

    EXPECT_EQ(table.get("/favicon.png"), table.get("/logo.png"));
    ASSERT_TRUE(table.contains("/logo-white.png"));
    EXPECT_EQ(serve_asset(table, "/favicon.svg")->content_type, "image/svg+xml");
    EXPECT_EQ(serve_asset(table, "/overview")->key, "/index.html");
}

TEST(EmbeddedAssets, ScriptHashesAreTheServedScripts) {
    const AssetTable& table = embedded_assets();
    std::vector<std::string> expected;
    for (const auto& entry : table.entries()) {
        if (entry.key.ends_with(".css")) EXPECT_EQ(serve_asset(table, entry.key)->content_type, "text/css");
        if (!entry.key.ends_with(".js")) continue;
        auto served = serve_asset(table, entry.key);
        ASSERT_TRUE(served);
        EXPECT_EQ(served->content_type, "text/javascript");
        expected.push_back(sha256_source(served->bytes));
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(std::vector<std::string>(table.script_hashes().begin(), table.script_hashes().end()), expected);
    for (size_t i = 1; i < table.entries().size(); ++i) EXPECT_LT(table.entries()[i - 1].key, table.entries()[i].key);
}

}  // namespace
}  // namespace tarvelle::shell
