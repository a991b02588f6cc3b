#include "idp/token_format.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarvelle::idp {
namespace {

namespace fs = std::filesystem;

TEST(TokenFileText, FixedLayoutWithoutTrailingLineBreak) {
    EXPECT_EQ(token_file_text({"acc", "", 1700000000}).value(),
              "{\n  \"access_token\": \"acc\",\n  \"refresh_token\": \"\",\n"
              "  \"expires_at_epoch\": 1700000000\n}");
    EXPECT_EQ(token_file_text({"q\"b\\s\n\r\t\b\f\x01/é", "r", 18446744073709551615u}).value(),
              "{\n  \"access_token\": \"q\\\"b\\\\s\\n\\r\\t\\b\\f\\u0001/é\",\n"
              "  \"refresh_token\": \"r\",\n  \"expires_at_epoch\": 18446744073709551615\n}");
}

TEST(TokenFileText, ReadsWhatDescribesTheRecordAndNothingElse) {
    struct Case {
        const char* text;
        std::optional<TokenStore> record;
    };
    const TokenStore abc{"a", "b", 7};
    const std::vector<Case> cases = {
        {"{\n  \"access_token\": \"a\",\n  \"refresh_token\": \"b\",\n  \"expires_at_epoch\": 7\n}",
         abc},
        {" \t\r\n{\"expires_at_epoch\":7,\"other\":[1,{}],\"refresh_token\":\"b\",\"access_token\":"
         "\"a\"}\n ",
         abc},
        {"[\"a\",\"b\",7]", abc},
        {"{\"access_token\":\"\",\"refresh_token\":\"\",\"expires_at_epoch\":0}", TokenStore{}},
        {"[\"\",\"\",-0]", TokenStore{}},
        {"[\"x\",\"y\",18446744073709551615]", TokenStore{"x", "y", 18446744073709551615u}},
        {"[\"\\u00e9\\ud83d\\ude00\",\"\",1]", TokenStore{"é😀", "", 1}},
        // refused
        {"{\"access_token\":\"a\",\"access_token\":\"a\",\"refresh_token\":\"b\",\"expires_at_"
         "epoch\":7}",
         std::nullopt},
        {"{\"x\":1,\"x\":2,\"access_token\":\"a\",\"refresh_token\":\"b\",\"expires_at_epoch\":7}",
         std::nullopt},
        {"{\"access_token\":\"a\",\"expires_at_epoch\":7}", std::nullopt},
        {"[\"a\",\"b\",1.5]", std::nullopt},
        {"[\"a\",\"b\",7.0]", std::nullopt},
        {"[\"a\",\"b\",7e0]", std::nullopt},
        {"[\"a\",\"b\",-1]", std::nullopt},
        {"[\"a\",\"b\",\"7\"]", std::nullopt},
        {"[\"a\",\"b\",18446744073709551616]", std::nullopt},
        {"[\"a\",null,7]", std::nullopt},
        {"[1,\"b\",7]", std::nullopt},
        {"[\"a\",\"b\"]", std::nullopt},
        {"[\"a\",\"b\",7,8]", std::nullopt},
        {"[\"a\",\"b\",7] x", std::nullopt},
        {"\xEF\xBB\xBF[\"a\",\"b\",7]", std::nullopt},
        {"[\"a\xFF\",\"b\",7]", std::nullopt},
        {"[\"\\ud800\",\"b\",7]", std::nullopt},
        {"\"a\"", std::nullopt},
        {"null", std::nullopt},
        {"", std::nullopt},
        {"{\"access_token\":\"a\",\"refresh_token\":\"b\",\"expires_at_epoch\":7,}", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_token_file(c.text), c.record) << c.text;
}

class AtomicWrite : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("idp-atomic-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {}));
    }
    fs::path dir_;
};

TEST_F(AtomicWrite, ReplacesTheFileWhole) {
    const fs::path file = dir_ / "idp_tokens.json";
    std::ofstream(file) << "old text that is longer than the new one";
    ASSERT_TRUE(write_file_atomically(file, "new"));
    EXPECT_EQ(read(file), "new");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicWrite, AFailedWriteLeavesTheOldFileWhole) {
    const fs::path file = dir_ / "idp_tokens.json";
    const std::string old =
        "{\n  \"access_token\": \"old\",\n  \"refresh_token\": \"\",\n"
        "  \"expires_at_epoch\": 0\n}";
    std::ofstream(file) << old;
    const auto half_then_full_disk = [](int fd, std::string_view text) -> Status {
        (void)::write(fd, text.data(), text.size() / 2);
        return fail("No space left on device");
    };
    EXPECT_EQ(write_file_atomically(file, "{\"replacement\": true}", half_then_full_disk),
              fail("No space left on device"));
    EXPECT_EQ(read(file), old);
    EXPECT_EQ(entries(), 1u) << "the temporary file is removed";
}

TEST_F(AtomicWrite, MissingFolderFailsWithTheSystemText) {
    EXPECT_EQ(write_file_atomically(dir_ / "absent" / "f.json", "x"),
              fail("No such file or directory"));
}

}  // namespace
}  // namespace tarvelle::idp
