#pragma once
// Test support for the service commands: a store, a loopback server standing in for the service,
// a fixed clock and short time-outs, and the command rows over that configuration.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <concepts>
#include <memory>
#include <string>
#include <utility>

#include "app/command_test_util.h"
#include "cloud/commands.h"
#include "cloud/test_server.h"
#include "db/test_store.h"
#include "shell/fake_shell.h"

namespace tarvelle::cloud::loopback {

using namespace std::chrono_literals;

// A table row's expected answer: the value, or an error text compared whole; or, for an error
// that ends in the HTTP client's own message (client_failure), the fixed text before it.
template <class T>
struct Answer {
    template <class U>
        requires std::constructible_from<T, U&&>
    Answer(U&& value) : expected(T(std::forward<U>(value))) {}
    Answer(std::unexpected<std::string> error) : expected(std::move(error)) {}

    Result<T> expected;
    bool prefix = false;
};

inline Answer<std::string> client_failure(std::string fixed_start) {
    Answer<std::string> answer(fail(std::move(fixed_start)));
    answer.prefix = true;
    return answer;
}

template <class T>
void expect_answer(const Result<T>& got, const Answer<T>& want) {
    if (want.expected) {
        EXPECT_EQ(got, want.expected);
        return;
    }
    ASSERT_FALSE(got);
    if (want.prefix)
        EXPECT_THAT(got.error(), ::testing::StartsWith(want.expected.error()));
    else
        EXPECT_EQ(got.error(), want.expected.error());
}

inline Instant fixed_now() {
    return *parse_rfc3339("2026-03-01T12:00:00+00:00");
}

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        config_.origin = server_.origin();
        config_.account_timeout = 3s;
        config_.version_timeout = 3s;
        config_.now = [this] { return now_; };
        config_.own_version = "0.1.1";
        shell_.manage<db::Db>(store_.db);
    }

    // Cloud-linked and syncing, with tokens that expire at `expires_at`.
    void link(const std::string& access = "A1",
              const std::string& expires_at = "2026-03-01T13:00:00+00:00",
              const std::string& refresh = "R1", const std::string& device = "dev-1") {
        ASSERT_TRUE(db::save_sync_tokens(*store_.db, device, access, refresh, expires_at));
        ASSERT_TRUE(
            db::update_local_user(*store_.db, Json{{"cloudLinked", true}, {"syncEnabled", true}}));
    }
    db::SyncTokens tokens() const { return **db::load_sync_tokens(*store_.db); }
    db::LocalUser user() const { return *db::load_local_user(*store_.db); }

    // Runs a command as the dispatcher would (its body on a worker thread) and waits for the
    // answer.
    Result<std::string> call(const std::string& name, Json args = Json::object()) {
        auto answers = std::make_shared<app::testing::Answers>();
        start(name, std::move(args), answers);
        return answers->first(10s);
    }
    void start(const std::string& name, Json args,
               const std::shared_ptr<app::testing::Answers>& answers) {
        const auto rows = cloud_commands(std::make_shared<const ServiceConfig>(config_));
        for (const auto& row : rows) {
            if (row.name != name) continue;
            auto command = app::testing::make_call(name, std::move(args), answers);
            shell_.runtime().spawn([body = row.body, this, command] { body(shell_, command); });
            return;
        }
        FAIL() << "no row " << name;
    }

    db::testing::TempStore store_;
    shell::FakeShell shell_{store_.dir};
    TestServer server_;
    ServiceConfig config_;
    Instant now_ = fixed_now();
};

}  // namespace tarvelle::cloud::loopback
