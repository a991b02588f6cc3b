#pragma once
// Shared fixture of the identity-provider tests: a fake shell over a fresh data folder with data
// protection on a key file there, and environment variables set for one test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "common/scoped_env.h"
#include "crypto/protect.h"
#include "shell/fake_shell.h"

namespace tarvelle::idp::testing {

using tarvelle::testing::ScopedEnv;

class IdpFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               ("idp-test-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" +
                info->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        crypto::set_key_backend(crypto::KeyBackend::KeyFileOnly);
        crypto::init_data_protection(dir_);
        shell_.emplace(dir_);
        env_.set("TARVELLE_OIDC_CLIENT_ID", "desktop-client");
        env_.set("TARVELLE_OIDC_CLIENT_SECRET", std::nullopt);
        env_.set("TARVELLE_OIDC_REDIRECT_URI", std::nullopt);
    }
    void TearDown() override {
        shell_.reset();
        std::filesystem::remove_all(dir_);
    }

    shell::FakeShell& app() { return *shell_; }
    std::filesystem::path token_file() const { return dir_ / "idp_tokens.json"; }
    std::string file_text() const {
        std::ifstream in(token_file(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void write_file(const std::string& text) const {
        std::ofstream(token_file(), std::ios::binary) << text;
    }

    std::filesystem::path dir_;
    std::optional<shell::FakeShell> shell_;
    ScopedEnv env_;
};

}  // namespace tarvelle::idp::testing
