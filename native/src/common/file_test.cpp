#include "common/file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarvelle {
namespace {

namespace fs = std::filesystem;

class AtomicWrite : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("atomic-write-" + std::to_string(::getpid()) + "-" +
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
}  // namespace tarvelle
