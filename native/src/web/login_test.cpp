#include "web/login.h"

#include <barrier>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "crypto/test_keyring.h"
#include "db/setup.h"
#include "db/store_access.h"
#include "web/auth_views.h"
#include "web/test_support.h"
#include "web/web_state.h"

namespace tarvelle::web {
namespace {

using namespace std::chrono_literals;
using shell::FakeShell;
using shell::PageLoadPhase;
using testing::eventually;
using testing::run_command;

const std::string kOrigin = "http://www.ostrel-b.localhost:18765";

std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::vector<Json> successes(const std::string& name) { return {Json{{"username", name}}}; }

std::string device_title(const std::string& json) { return std::string(kDeviceTag) + base64(json); }

const std::string kReport =
    R"({"device_id":"dev-1","access_token":"acc-1","refresh_token":"ref-1","expires_in":7200,)"
    R"("device_name":"岚序笔记桌面端"})";

// A fake shell with short delays (unless a test needs the real ones), with or without a store.
struct LoginRig {
    explicit LoginRig(bool store = false)
        : dir_(std::filesystem::temp_directory_path() /
               ("tarvelle-web-login-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++))),
          shell(dir_) {
        std::filesystem::create_directories(dir_);
        if (store) {
            auto ready = db::setup_app(shell);
            EXPECT_TRUE(ready) << (ready ? "" : ready.error());
        }
        web_state(shell).timings.workspace_ready = 40ms;
        web_state(shell).timings.login_fallback = 60ms;
    }
    ~LoginRig() {
        shell.runtime().shutdown();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    void open() { ASSERT_EQ(run_command(shell, "open_login_window"), "null"); }
    void load(const std::string& url) { shell.fire_page_load("auth-login", PageLoadPhase::Finished, url); }
    void title(const std::string& text) { shell.fire_title_changed("auth-login", text); }
    std::size_t count(const std::string& event) const {
        auto names = shell.event_names();
        return static_cast<std::size_t>(std::count(names.begin(), names.end(), event));
    }
    // The scripts handed to the login view, by name.
    std::vector<std::string> script_names() const {
        std::vector<std::string> names;
        const auto view = shell.view("auth-login");
        for (const auto& script : view->scripts)
            names.push_back(script == home_link_script() ? "home"
                            : script == user_device_script() ? "user-device" : "other");
        return names;
    }
    std::vector<Json> payloads(const std::string& event) const {
        std::vector<Json> out;
        for (const auto& e : shell.events())
            if (e.name == event) out.push_back(e.payload);
        return out;
    }

    static inline std::atomic<int> counter_ = 0;
    std::filesystem::path dir_;
    FakeShell shell;
};

class Login : public ::testing::Test, public LoginRig {};

class LoginWithStore : public ::testing::Test, public LoginRig {
protected:
    LoginWithStore() : LoginRig(true) {}
};

TEST_F(LoginWithStore, UserDeviceUserCompletesOnceStoresTokensAndClosesLater) {
    web_state(shell).timings.workspace_ready = 900ms;
    ASSERT_EQ(run_command(shell, "show_notes_workspace", Json{{"rect", {0, 0, 400, 400}}}), "null");
    open();
    auto view = shell.view("auth-login");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->url, kOrigin + "/account/login/?next=%2Fapp%2F");
    EXPECT_EQ(view->width, 1180);
    EXPECT_EQ(view->height, 760);
    EXPECT_FALSE(shell.view("notes-workspace")->visible);

    load(kOrigin + "/account/login/?next=%2Fapp%2F");
    EXPECT_EQ(script_names(), std::vector<std::string>{"home"});
    load(kOrigin + "/app/");
    EXPECT_EQ(script_names(), (std::vector<std::string>{"home", "home", "home", "user-device"}));

    const auto started = std::chrono::steady_clock::now();
    title("OSTREL_USER:Alice");
    title(device_title(kReport));
    title("OSTREL_USER:Alice");

    EXPECT_EQ(payloads("auth:success"), successes("Alice"));
    EXPECT_EQ(payloads("auth:device-tokens"), std::vector<Json>{Json::parse(kReport)});
    EXPECT_FALSE(shell.has_webview("notes-workspace"));
    EXPECT_TRUE(shell.has_webview("auth-login"));

    auto db = db::require_db(shell);
    ASSERT_TRUE(db);
    auto tokens = db::load_sync_tokens(**db);
    ASSERT_TRUE(tokens && *tokens);
    EXPECT_EQ((*tokens)->device_id, "dev-1");
    EXPECT_EQ((*tokens)->access_token, "acc-1");
    EXPECT_EQ((*tokens)->refresh_token, "ref-1");
    auto user = db::load_local_user(**db);
    ASSERT_TRUE(user);
    EXPECT_TRUE(user->cloud_linked);
    EXPECT_TRUE(user->sync_enabled);

    ASSERT_TRUE(eventually([&] { return count("auth:workspace-ready") == 1; }));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms);
    EXPECT_FALSE(shell.has_webview("auth-login"));
    EXPECT_EQ(shell.event_names(),
              (std::vector<std::string>{"auth:success", "auth:device-tokens", "auth:workspace-ready"}));
}

TEST_F(Login, UserTitles) {
    struct Case {
        const char* title;
        const char* username;  // nullptr: ignored
    };
    const Case cases[] = {
        {"OSTREL_USER:Alice", "Alice"},
        {"OSTREL_USER:  Alice \t", "Alice"},
        {"OSTREL_USER:\u3000李雷\u3000", "李雷"},
        {"OSTREL_USER:", "已登录用户"},  // exactly 12 bytes
        {"OSTREL_USER:   ", "已登录用户"},
        {"OSTREL_USER:OSTREL_DEVICE:x", "OSTREL_DEVICE:x"},
        {"OSTREL_USER", nullptr},
        {"OSTREL_DEVIC", nullptr},
        {"OSTREL_DEVICE", nullptr},  // 13 bytes of the device tag
        {"ostrel_user:Bob", nullptr},
        {" OSTREL_USER:Bob", nullptr},
        {"岚序笔记", nullptr},
        {"Workspace - 岚序笔记", nullptr},
        {"OSTREL_DEVICE:OSTREL_USER:Bob", nullptr},  // a (bad) device report, never a user
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        LoginRig fresh;
        ASSERT_EQ(run_command(fresh.shell, "open_login_window"), "null");
        fresh.shell.fire_title_changed("auth-login", c.title);
        std::vector<Json> expected;
        if (c.username) expected.push_back(Json{{"username", c.username}});
        std::vector<Json> got;
        for (const auto& e : fresh.shell.events()) got.push_back(e.payload);
        EXPECT_EQ(got, expected);
    }
}

TEST(DeviceReport, Decoding) {
    struct Case {
        std::string base64;
        bool accepted;
    };
    const std::string valid = R"({"device_id":"d","access_token":"a"})";
    std::string unpadded = base64(valid + " ");  // 37 bytes: one "=" of padding
    ASSERT_TRUE(unpadded.ends_with("="));
    unpadded.pop_back();
    const Case cases[] = {
        {base64(valid), true},
        {base64(R"({"device_id":"设备","access_token":"令牌","note":"中文"})"), true},
        {base64("  " + valid + "\n"), true},
        {unpadded, false},
        {base64(valid + " ") + "=", false},
        {"YR==", false},  // leftover bits set ("a" is YQ==)
        {base64(valid).insert(8, "\n"), false},
        {base64(valid).insert(4, " "), false},
        {base64("\xff" + valid), false},  // not UTF-8
        {base64(valid + valid), false},   // two values
        {base64(valid + " x"), false},
        {base64("[1,2]"), true},  // a JSON value; the intake refuses it
        {"", false},
        {"!!!!", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_device_report(c.base64).has_value(), c.accepted) << c.base64;
    }
    // URL-safe letters are not the standard alphabet.
    std::string urlsafe = base64("\xfb\xff\xbf" + valid);
    ASSERT_NE(urlsafe.find_first_of("+/"), std::string::npos);
    for (char& ch : urlsafe) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
    EXPECT_FALSE(decode_device_report(urlsafe));
}

TEST(DeviceReport, IntakeAndLifetime) {
    const Instant now{1'800'000'000, 0};
    auto at = [&](std::int64_t seconds) { return format_rfc3339(*add_seconds_checked(now, seconds)); };
    struct Case {
        std::string json;
        std::optional<std::string> expiry;  // nothing: refused
        std::string refresh = "r";
    };
    const std::string base = R"("device_id":"d","access_token":"a","refresh_token":"r")";
    const Case cases[] = {
        {"{" + base + R"(,"expires_in":7200})", at(7170)},
        {"{" + base + R"(,"expires_in":7200.5})", at(3570)},
        {"{" + base + R"(,"expires_in":7200.0})", at(3570)},
        {"{" + base + R"(,"expires_in":7.2e3})", at(3570)},
        {"{" + base + R"(,"expires_in":"7200"})", at(3570)},
        {"{" + base + R"(,"expires_in":null})", at(3570)},
        {"{" + base + "}", at(3570)},
        {"{" + base + R"(,"expires_in":10})", at(-20)},
        {"{" + base + R"(,"expires_in":-5})", at(-35)},
        {"{" + base + R"(,"expires_in":9223372036854775808})", at(3570)},
        {"{" + base + R"(,"expires_in":9223372036854775807})", std::nullopt},   // beyond any date
        {"{" + base + R"(,"expires_in":-9223372036854775808})", std::nullopt},
        {R"({"device_id":"d","access_token":"a"})", at(3570), ""},
        {R"({"device_id":"d","access_token":"a","refresh_token":42})", at(3570), ""},
        {R"({"device_id":"d","access_token":"a","refresh_token":""})", at(3570), ""},
        {R"({"device_id":"","access_token":"a"})", std::nullopt},
        {R"({"device_id":7,"access_token":"a"})", std::nullopt},
        {R"({"device_id":"d","access_token":""})", std::nullopt},
        {R"({"device_id":"d","access_token":5})", std::nullopt},
        {R"({"access_token":"a"})", std::nullopt},
        {R"({})", std::nullopt},
        {R"([{"device_id":"d","access_token":"a"}])", std::nullopt},
        {R"("text")", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        auto intake = device_intake(Json::parse(c.json), now);
        ASSERT_EQ(intake.has_value(), c.expiry.has_value());
        if (!intake) continue;
        EXPECT_EQ(intake->device_id, "d");
        EXPECT_EQ(intake->access_token, "a");
        EXPECT_EQ(intake->refresh_token, c.refresh);
        EXPECT_EQ(intake->access_expires_at, *c.expiry);
    }
}

TEST_F(LoginWithStore, RefusedDeviceReportsStoreNothingAndEmitNothing) {
    open();
    title(std::string(kDeviceTag) + base64(R"({"device_id":"","access_token":"a"})"));
    title(std::string(kDeviceTag) + base64(R"([1])"));
    title(std::string(kDeviceTag) + "e30");  // "{}" without its padding
    EXPECT_TRUE(shell.events().empty());
    auto tokens = db::load_sync_tokens(**db::require_db(shell));
    ASSERT_TRUE(tokens);
    EXPECT_FALSE(*tokens);
    EXPECT_FALSE(db::load_local_user(**db::require_db(shell))->cloud_linked);
}

TEST_F(Login, DeviceReportsWithoutAStoreStillEmitAndEachReplacesTheLast) {
    open();
    title(device_title(kReport));
    title("OSTREL_USER:Alice");
    const std::string second = R"({"device_id":"dev-2","access_token":"acc-2"})";
    title(device_title(second));
    EXPECT_EQ(payloads("auth:device-tokens"), (std::vector<Json>{Json::parse(kReport), Json::parse(second)}));
    EXPECT_EQ(count("auth:success"), 1u);
}

TEST_F(LoginWithStore, LaterReportReplacesStoredTokens) {
    open();
    title(device_title(kReport));
    title(device_title(R"({"device_id":"dev-2","access_token":"acc-2"})"));
    auto tokens = db::load_sync_tokens(**db::require_db(shell));
    ASSERT_TRUE(tokens && *tokens);
    EXPECT_EQ((*tokens)->device_id, "dev-2");
    EXPECT_EQ((*tokens)->refresh_token, "");
}

// The title handler runs on the UI thread: a keyring behind an unlock prompt leaves the tokens
// unstored rather than holding the window, and the report is still announced.
TEST_F(LoginWithStore, AKeyringThatHasNotAnsweredDoesNotHoldTheTitleHandler) {
    crypto::testing::FakeKeyring keyring;
    keyring.hold_answers_for(std::chrono::minutes(10));
    crypto::testing::KeyringInUse in_use(keyring);
    crypto::init_data_protection(dir_);  // the start looks the key up
    open();
    title(device_title(kReport));
    EXPECT_TRUE(keyring.answering()) << "the handler came back while the keyring was still asked";
    EXPECT_EQ(payloads("auth:device-tokens"), std::vector<Json>{Json::parse(kReport)});
    auto tokens = db::load_sync_tokens(**db::require_db(shell));
    ASSERT_TRUE(tokens);
    EXPECT_FALSE(*tokens);
    EXPECT_TRUE(db::load_local_user(**db::require_db(shell))->cloud_linked);
}

TEST_F(Login, FallbackStartsOnlyAtTheWorkspacePathOfAServiceHost) {
    const std::pair<std::string, bool> pages[] = {
        {kOrigin + "/app", true},
        {kOrigin + "/app/", true},
        {kOrigin + "/app/x?y=1", true},
        {"http://ostrel-a.localhost/app/", true},
        {kOrigin + "/apps", false},
        {kOrigin + "/application", false},
        {kOrigin + "/account/login/?next=%2Fapp%2F", false},
        {"http://localhost:18765/app/", false},
        {"http://127.0.0.1:18765/app/", false},
    };
    for (const auto& [url, completes] : pages) {
        SCOPED_TRACE(url);
        LoginRig fresh;
        ASSERT_EQ(run_command(fresh.shell, "open_login_window"), "null");
        fresh.shell.fire_page_load("auth-login", PageLoadPhase::Started, url);
        fresh.shell.fire_page_load("auth-login", PageLoadPhase::Finished, url);
        EXPECT_EQ(fresh.script_names(), completes ? (std::vector<std::string>{"home", "home", "user-device"})
                                                  : std::vector<std::string>{"home"});
        if (completes) {
            ASSERT_TRUE(eventually([&] { return fresh.count("auth:workspace-ready") == 1; }));
            EXPECT_EQ(fresh.payloads("auth:success"), successes("已登录用户"));
        } else {
            std::this_thread::sleep_for(150ms);
            EXPECT_TRUE(fresh.shell.events().empty());
        }
    }
}

TEST_F(Login, RealFallbackDelayThenLateUserTitleIgnored) {
    web_state(shell).timings.login_fallback = 2500ms;
    open();
    const auto started = std::chrono::steady_clock::now();
    load(kOrigin + "/app/");
    ASSERT_TRUE(eventually([&] { return count("auth:success") == 1; }));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2500ms);
    title("OSTREL_USER:Alice");
    ASSERT_TRUE(eventually([&] { return count("auth:workspace-ready") == 1; }));
    EXPECT_EQ(payloads("auth:success"), successes("已登录用户"));
}

TEST_F(Login, EveryWorkspaceLoadStartsAFallbackButOneCompletes) {
    open();
    for (int i = 0; i < 5; ++i) load(kOrigin + "/app/");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(count("auth:success"), 1u);
    EXPECT_EQ(count("auth:workspace-ready"), 1u);
}

TEST_F(Login, TitleAndFallbackAtOnceCompleteExactlyOnce) {
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        LoginRig fresh;
        web_state(fresh.shell).timings.login_fallback = 0ms;
        ASSERT_EQ(run_command(fresh.shell, "open_login_window"), "null");
        std::barrier start(3);
        std::thread a([&] {
            start.arrive_and_wait();
            fresh.shell.fire_page_load("auth-login", PageLoadPhase::Finished, kOrigin + "/app/");
        });
        std::thread b([&] {
            start.arrive_and_wait();
            fresh.shell.fire_title_changed("auth-login", "OSTREL_USER:Alice");
        });
        start.arrive_and_wait();
        a.join();
        b.join();
        ASSERT_TRUE(eventually([&] { return fresh.count("auth:workspace-ready") == 1; }));
        std::this_thread::sleep_for(20ms);
        auto success = fresh.payloads("auth:success");
        ASSERT_EQ(success.size(), 1u);
        EXPECT_TRUE(success == successes("Alice") || success == successes("已登录用户"));
        EXPECT_EQ(fresh.count("auth:workspace-ready"), 1u);
    }
}

TEST_F(Login, ManyCompletersOneWinner) {
    auto session = std::make_shared<LoginSession>();
    constexpr int kThreads = 8;
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            complete_login(shell, session, "user" + std::to_string(i));
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(count("auth:success"), 1u);
    ASSERT_TRUE(eventually([&] { return count("auth:workspace-ready") == 1; }));
}

TEST_F(Login, SecondLoginClosesTheFirstWhoseFallbackStillCompletesItWithoutTouchingTheNewView) {
    web_state(shell).timings.login_fallback = 150ms;
    open();
    load(kOrigin + "/app/");
    open();  // the first view is closed; its fallback keeps running
    const auto closed = shell.closed_views();
    EXPECT_EQ(std::count(closed.begin(), closed.end(), "auth-login"), 1);
    ASSERT_TRUE(eventually([&] { return count("auth:workspace-ready") == 1; }));
    EXPECT_EQ(payloads("auth:success"), successes("已登录用户"));
    EXPECT_TRUE(shell.has_webview("auth-login"));

    // The new view has its own flag.
    title("OSTREL_USER:Bob");
    EXPECT_EQ(count("auth:success"), 2u);
    ASSERT_TRUE(eventually([&] { return !shell.has_webview("auth-login"); }));
}

TEST_F(Login, OpeningFailures) {
    {
        LoginRig fresh;
        fresh.shell.fail_operations_on("main", "no size");
        EXPECT_EQ(run_command(fresh.shell, "open_login_window").error(), "no size");
    }
    {
        LoginRig fresh;
        ASSERT_TRUE(fresh.shell.close_window("main"));
        EXPECT_EQ(run_command(fresh.shell, "open_login_window").error(), "主窗口不存在");
    }
    {
        LoginRig fresh;
        ASSERT_EQ(run_command(fresh.shell, "show_notes_workspace", Json{{"rect", {0, 0, 400, 400}}}), "null");
        fresh.shell.fail_operations_on("auth-login", "cannot create");
        EXPECT_EQ(run_command(fresh.shell, "open_login_window").error(), "cannot create");
        EXPECT_FALSE(fresh.shell.view("notes-workspace")->visible);
    }
}

TEST_F(Login, NavigationGuardOfTheLoginView) {
    open();
    EXPECT_TRUE(shell.fire_navigation("auth-login", kOrigin + "/app/"));
    EXPECT_FALSE(shell.fire_navigation("auth-login", "http://localhost/"));
    EXPECT_EQ(payloads("auth:error"), std::vector<Json>{Json("已阻止导航到非白名单域名: http://localhost/")});
}

}  // namespace
}  // namespace tarvelle::web
