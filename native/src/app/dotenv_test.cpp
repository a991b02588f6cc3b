#include "app/dotenv.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace tarvelle::app {
namespace {

namespace fs = std::filesystem;

struct ParseCase {
    std::string text;
    std::vector<EnvEntry> entries;
};

TEST(Dotenv, ParsesTheCommonForm) {
    const std::vector<ParseCase> cases = {
        {"A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}},
        {"# comment\n\n  A = spaced  \n", {{"A", "spaced"}}},
        {"export A=1\nexport\tB=2\n", {{"A", "1"}, {"B", "2"}}},
        {"A=1 # trailing\nB=x#not-a-comment\n", {{"A", "1"}, {"B", "x#not-a-comment"}}},
        {"A='single $x \\n'\nB=\"double \\\"q\\\" \\n end\"\n", {{"A", "single $x \\n"}, {"B", "double \"q\" \n end"}}},
        {"A=\"two\nlines\"\nB=3", {{"A", "two\nlines"}, {"B", "3"}}},
        {"A='x' # comment\n", {{"A", "x"}}},
        // a comment after a quoted value ends only its own line
        {"A='x' # comment\nB=2\n", {{"A", "x"}, {"B", "2"}}},
        {"export A=\"x\"  # origin\r\nB=2\r\n", {{"A", "x"}, {"B", "2"}}},
        {"A=\r\nB=2\r\n", {{"A", ""}, {"B", "2"}}},
        {"\xEF\xBB\xBF" "FIRST=1\n", {{"FIRST", "1"}}},
        {"CLIENT_ID=abc\nexport=1\n", {{"CLIENT_ID", "abc"}, {"export", "1"}}},
        // a line that does not parse ends the file
        {"A=1\nB=2\nnot a line\nC=3\n", {{"A", "1"}, {"B", "2"}}},
        {"A=1\n=2\nC=3\n", {{"A", "1"}}},
        {"A=1\n1BAD=2\n", {{"A", "1"}}},
        {"A=1\nB='open\nC=3\n", {{"A", "1"}}},
        {"A=1\nB=\"x\" junk\nC=3\n", {{"A", "1"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_dotenv(c.text), c.entries) << c.text;
}

// A temporary tree: root/parent/cwd, with an environment in a map.
class EnvFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarvelle-dotenv-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        cwd_ = root_ / "parent" / "cwd";
        fs::create_directories(cwd_);
        for (fs::path dir = root_;; dir = dir.parent_path()) {
            if (fs::exists(dir / ".env")) GTEST_SKIP() << "an .env file above the test folder: " << dir;
            if (dir == dir.parent_path()) break;
        }
    }
    void TearDown() override { fs::remove_all(root_); }

    void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
    void load() {
        load_environment_files(cwd_, {[this](const std::string& k) -> std::optional<std::string> {
                                          auto it = env_.find(k);
                                          if (it == env_.end()) return std::nullopt;
                                          return it->second;
                                      },
                                      [this](const std::string& k, const std::string& v) {
                                          env_[k] = v;
                                          ++sets_;
                                      }});
    }

    fs::path root_, cwd_;
    std::map<std::string, std::string> env_;
    int sets_ = 0;
};

TEST_F(EnvFiles, NoFileAnywhereChangesNothing) {
    env_["KEEP"] = "1";
    load();
    EXPECT_EQ(env_, (std::map<std::string, std::string>{{"KEEP", "1"}}));
}

TEST_F(EnvFiles, CurrentFolderWinsOverParentAndInheritedWinsOverBoth) {
    write(cwd_ / ".env", "A=cwd\nB=cwd\nINHERITED=cwd\nBROKEN=cwd\n");
    write(cwd_.parent_path() / ".env", "A=parent\nC=parent\n");
    env_["INHERITED"] = "shell";
    env_["BROKEN"] = "\xff\xfe";  // not valid UTF-8: counts as unset
    load();
    EXPECT_EQ(env_, (std::map<std::string, std::string>{
                        {"A", "cwd"}, {"B", "cwd"}, {"C", "parent"}, {"INHERITED", "shell"}, {"BROKEN", "cwd"}}));
}

TEST_F(EnvFiles, ParentFileFoundBySearchAndLoadedOnce) {
    write(root_ / ".env", "GRAND=1\n");
    write(cwd_.parent_path() / ".env", "X=parent\n");
    fs::create_directory(cwd_ / ".env");  // not a file: the search goes on upwards
    load();
    EXPECT_EQ(env_, (std::map<std::string, std::string>{{"X", "parent"}}));
    EXPECT_EQ(sets_, 1);
}

TEST_F(EnvFiles, BadThirdLineEndsOnlyItsFile) {
    write(cwd_ / ".env", "\xEF\xBB\xBF" "FIRST=1\nSECOND=2\nthird line is bad\nFOURTH=4\n");
    write(cwd_.parent_path() / ".env", "FOURTH=parent\nFIFTH=5\n");
    load();
    EXPECT_EQ(env_, (std::map<std::string, std::string>{
                        {"FIRST", "1"}, {"SECOND", "2"}, {"FOURTH", "parent"}, {"FIFTH", "5"}}));
}

TEST_F(EnvFiles, SkipsWhatTheEnvironmentCannotHold) {
    write(cwd_ / ".env", std::string("A=1\nNUL=x\0y\nB=2\n", 16));
    load();
    EXPECT_EQ(env_, (std::map<std::string, std::string>{{"A", "1"}, {"B", "2"}}));
}

}  // namespace
}  // namespace tarvelle::app
