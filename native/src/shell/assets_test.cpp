/*
 * Tests serving from a small table built at test time. Each plain text is Brotli-compressed with
 * the library encoder, and the fixture keeps the strings alive in vectors and points EmbeddedAsset
 * views at them. The cases check the chosen key, content type and bytes, repeated decompression,
 * and the failures on missing or corrupt data.
 */
#include "shell/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tarvelle::shell {
namespace {

std::string brotli(const std::string& plain) {
    // The encoder needs an output buffer at least as large as its worst case. It then updates size
    // to the bytes actually written, and the string is shrunk to fit.
    size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
    std::string out(size, '\0');
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                      reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                      reinterpret_cast<uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-image";
// Each of the 20000 entries is at least a digit and a comma, so the text is at least 40000 bytes.
// That is more than the decoder's 16384-byte buffer, which exercises its NEEDS_MORE_OUTPUT loop.
const std::string kBig = [] {
    std::string s;
    for (int i = 0; i < 20000; ++i) s += std::to_string(i * 7919 % 10007) + ",";
    return s;
}();

// A small table laid out like a front-end build.
class AssetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        add("/about.html", "<p>about</p>");
        add("/assets/app.js", "console.log(1)");
        add("/assets/big.js", kBig);
        add("/assets/index.css", "body{}");
        add("/data.bin", "plain text");
        add("/docs/index.html", "<p>docs</p>");
        add("/favicon.svg", "<svg/>");
        add("/index.html", "<div id=\"root\"></div>");
        add("/logo.png", kPng);
        // The entries are built only after every add, since growing keys_ and blobs_ can move the
        // strings that the views point at.
        for (size_t i = 0; i < keys_.size(); ++i) entries_.push_back({keys_[i], blobs_[i]});
        table_ = std::make_unique<AssetTable>(entries_, std::span<const std::string_view>{});
    }
    void add(std::string key, const std::string& plain) {
        keys_.push_back(std::move(key));
        blobs_.push_back(brotli(plain));
    }
    std::vector<std::string> keys_, blobs_;
    std::vector<EmbeddedAsset> entries_;
    std::unique_ptr<AssetTable> table_;
};

struct ServeCase {
    std::string path;
    std::string key;
    std::string type;
};

TEST_F(AssetsTest, ServesRequestPaths) {
    const std::vector<ServeCase> cases = {
        {"", "/index.html", "text/html"},
        {"/", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/assets/app.js", "/assets/app.js", "text/javascript"},
        {"/assets/app.js/", "/assets/app.js", "text/javascript"},
        {"/assets/app%2Ejs", "/assets/app.js", "text/javascript"},
        {"/assets/index.css", "/assets/index.css", "text/css"},
        {"/logo.png", "/logo.png", "image/png"},
        {"/favicon.svg", "/favicon.svg", "image/svg+xml"},
        {"/data.bin", "/data.bin", "application/octet-stream"},
        // fallbacks: ".html", then "/index.html", then the page itself
        {"/about", "/about.html", "text/html"},
        {"/docs", "/docs/index.html", "text/html"},
        {"/docs/", "/docs/index.html", "text/html"},
        {"/overview", "/index.html", "text/html"},
        {"/a%zz", "/index.html", "text/html"},
        {"/no/such/image.png", "/index.html", "text/html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("request " + c.path);
        auto served = serve_asset(*table_, c.path);
        ASSERT_TRUE(served) << served.error();
        EXPECT_EQ(served->key, c.key);
        EXPECT_EQ(served->content_type, c.type);
        // The served bytes must equal the decompressed entry for the expected key, so a wrong
        // fallback shows up even when the types agree.
        EXPECT_EQ(served->bytes, table_->get(c.key).value());
    }
}

TEST_F(AssetsTest, GetDecompressesEveryCall) {
    EXPECT_EQ(table_->get("/logo.png"), kPng);
    EXPECT_EQ(table_->get("/assets/big.js"), kBig);  // larger than one decoder buffer
    EXPECT_EQ(table_->get("/assets/big.js"), kBig);
    EXPECT_EQ(table_->get("/nothing"), std::nullopt);
    // Keys carry their leading '/', so the bare name is not found.
    EXPECT_FALSE(table_->contains("index.html"));
}

TEST(Assets, NotFoundWithoutThePage) {
    const std::string blob = brotli("x");
    const EmbeddedAsset entries[] = {{"/only.js", blob}};
    const AssetTable table(entries, {});
    EXPECT_TRUE(serve_asset(table, "/only.js"));
    auto served = serve_asset(table, "/overview");
    ASSERT_FALSE(served);
    // Without an "/index.html" key nothing catches the fallback, and the message shows the path
    // after its leading '/' was removed.
    EXPECT_EQ(served.error(), "asset not found: overview");
}

TEST(Assets, CorruptStoredBytesFail) {
    // Three bytes of a real stream end mid-stream, so decompression fails. Serving "/" then fails
    // instead of trying another key.
    const std::string blob = brotli("hello").substr(0, 3);
    const EmbeddedAsset entries[] = {{"/index.html", blob}, {"/junk.js", "not brotli at all"}};
    const AssetTable table(entries, {});
    EXPECT_EQ(table.get("/junk.js"), std::nullopt);
    EXPECT_FALSE(serve_asset(table, "/"));
}

}  // namespace
}  // namespace tarvelle::shell
