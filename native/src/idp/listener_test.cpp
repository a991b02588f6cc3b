#include "idp/listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <optional>
#include <stop_token>
#include <string>

namespace tarvelle::idp {
namespace {

using namespace std::chrono_literals;

constexpr const char* kState = "St4te-xyz_0123456789ab";

int connect_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

std::string read_to_end(int fd) {
    std::string out;
    char buffer[1024];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// A listener on a free port, run on its own thread the way the blocking pool runs it.
class RunningListener {
public:
    explicit RunningListener(ListenerOptions options = quick()) {
        std::promise<std::uint16_t> bound;
        auto port = bound.get_future();
        options.port = 0;
        options.on_listening = [&bound](std::uint16_t p) { bound.set_value(p); };
        result_ = std::async(std::launch::async,
                             [options] { return run_callback_listener(kState, options); });
        if (port.wait_for(5s) == std::future_status::ready) port_ = port.get();
    }
    static ListenerOptions quick() {
        ListenerOptions options;
        options.receive_timeout = 200ms;
        options.poll_interval = 5ms;
        options.wait_limit = 10s;
        return options;
    }
    std::uint16_t port() const { return port_; }
    std::optional<Result<std::string>> result() {
        if (result_.wait_for(10s) != std::future_status::ready) return std::nullopt;
        return result_.get();
    }

private:
    std::uint16_t port_ = 0;
    std::future<Result<std::string>> result_;
};

enum class Page { Success, Failure, None };

struct Case {
    const char* name;
    std::string request;
    Page page;
    Result<std::string> result;
};

std::string padded_request(std::size_t extra) {
    return "GET /callback?code=abc&state=" + std::string(kState) +
           " HTTP/1.1\r\nX-Pad: " + std::string(extra, 'p') + "\r\n\r\n";
}

TEST(CallbackListener, AnswersOneRequestAndReportsItsCode) {
    const std::string s = kState;
    const std::vector<Case> cases = {
        {"get callback", "GET /callback?code=abc&state=" + s + " HTTP/1.1\r\nHost: x\r\n\r\n",
         Page::Success, "abc"},
        {"any method and path, state first",
         "POST /anything?state=" + s + "&code=abc HTTP/1.0\r\n\r\n", Page::Success, "abc"},
        {"code decoded", "GET /callback?code=a+b%2Fc&state=" + s + " HTTP/1.1\r\n\r\n",
         Page::Success, "a b/c"},
        {"bad escapes and bytes", "GET /?code=5%zz%E4%BD%A0%FF&state=" + s + " HTTP/1.1\r\n\r\n",
         Page::Success, "5%zz你\xEF\xBF\xBD"},
        {"first state counts", "GET /?state=" + s + "&state=other&code=1 HTTP/1.1\r\n\r\n",
         Page::Success, "1"},
        {"second state ignored", "GET /?state=other&state=" + s + "&code=1 HTTP/1.1\r\n\r\n",
         Page::Failure, fail("state 校验失败")},
        {"first code counts", "GET /?code=one&code=two&state=" + s + " HTTP/1.1\r\n\r\n",
         Page::Success, "one"},
        {"no state", "GET /callback?code=abc HTTP/1.1\r\n\r\n", Page::Failure,
         fail("state 校验失败")},
        {"state in other case",
         "GET /callback?code=abc&state=st4te-XYZ_0123456789AB HTTP/1.1\r\n\r\n", Page::Failure,
         fail("state 校验失败")},
        {"empty code", "GET /callback?code=&state=" + s + " HTTP/1.1\r\n\r\n", Page::Failure,
         fail("回调缺少 code")},
        {"provider refusal", "GET /callback?error=access_denied&state=" + s + " HTTP/1.1\r\n\r\n",
         Page::Failure, fail("回调缺少 code")},
        {"method only", "GET\r\n\r\n", Page::Failure, fail("回调缺少 code")},
        {"silent connection", "", Page::Failure, fail("回调缺少 code")},
        {"target after a no-break space",
         "GET\xC2\xA0/callback?code=abc&state=" + s + " HTTP/1.1\r\n\r\n", Page::Success, "abc"},
        {"raw control bytes in the target",
         "GET /call\x7f" "back?code=a\x01" "b%41\x1f" "c&state=" + s + " HTTP/1.1\r\n\r\n",
         Page::Success, "a\x01" "bA\x1f" "c"},
        {"raw NUL in the code",
         std::string("GET /?code=a\0b&state=", 21) + s + " HTTP/1.1\r\n\r\n", Page::Success,
         std::string("a\0b", 3)},
        {"unparsable target", "GET :abc HTTP/1.1\r\n\r\n", Page::None,
         fail("Port number was not a decimal number between 0 and 65535")},
        {"request over the read buffer", padded_request(6000), Page::Success, "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunningListener listener;
        ASSERT_NE(listener.port(), 0);
        const int fd = connect_loopback(listener.port());
        ASSERT_GE(fd, 0);
        if (!c.request.empty()) {
            ASSERT_EQ(::send(fd, c.request.data(), c.request.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(c.request.size()));
        }
        const std::string answer = read_to_end(fd);
        ::close(fd);

        auto result = listener.result();
        ASSERT_TRUE(result.has_value()) << "listener did not return";
        EXPECT_EQ(*result, c.result);
        switch (c.page) {
            case Page::Success:
                EXPECT_EQ(answer, callback_answer(true));
                break;
            case Page::Failure:
                EXPECT_EQ(answer, callback_answer(false));
                break;
            case Page::None:
                EXPECT_EQ(answer, "");
                break;
        }
    }
}

// The addresses that this process's listening sockets on `port` are bound to.
std::vector<std::string> listening_addresses(std::uint16_t port) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        struct stat st{};
        int listening = 0;
        socklen_t flag_length = sizeof listening;
        if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode) ||
            ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_length) != 0 || !listening)
            continue;
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (address.ss_family == AF_INET) {
            const auto& in = reinterpret_cast<const sockaddr_in&>(address);
            if (ntohs(in.sin_port) != port) continue;
            ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        } else if (address.ss_family == AF_INET6) {
            const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
            if (ntohs(in6.sin6_port) != port) continue;
            ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        } else {
            continue;
        }
        out.emplace_back(text);
    }
    return out;
}

TEST(CallbackListener, ListensOnTheLoopbackAddressOnly) {
    ListenerOptions options = RunningListener::quick();
    options.port = 0;
    options.wait_limit = 50ms;
    std::vector<std::string> bound;
    options.on_listening = [&bound](std::uint16_t port) { bound = listening_addresses(port); };
    EXPECT_EQ(run_callback_listener(kState, options), fail("等待授权回调超时"));
    EXPECT_EQ(bound, std::vector<std::string>{"127.0.0.1"});
}

TEST(CallbackListener, AnswerPagesAreExact) {
    EXPECT_EQ(CALLBACK_SUCCESS_PAGE.size(), 71u);
    EXPECT_EQ(CALLBACK_FAILURE_PAGE.size(), 68u);
    EXPECT_EQ(callback_answer(false),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 68\r\n"
              "Connection: close\r\n\r\n<html><body><h3>授权失败，可关闭此窗口</h3></body></html>");
}

TEST(CallbackListener, GivesUpAfterTheWaitLimit) {
    ListenerOptions options = RunningListener::quick();
    options.wait_limit = 100ms;
    const auto start = std::chrono::steady_clock::now();
    RunningListener listener(options);
    auto result = listener.result();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, fail("等待授权回调超时"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
}

TEST(CallbackListener, StopEndsTheWaitAndFreesThePort) {
    std::stop_source stop;
    ListenerOptions options = RunningListener::quick();
    options.wait_limit = 60s;
    options.stop = stop.get_token();
    RunningListener listener(options);
    ASSERT_NE(listener.port(), 0);
    stop.request_stop();
    auto result = listener.result();
    ASSERT_TRUE(result.has_value()) << "the listener kept waiting after the stop";
    EXPECT_EQ(*result, fail("已停止等待授权回调"));

    // The same port binds again at once.
    ListenerOptions again = RunningListener::quick();
    again.port = listener.port();
    again.wait_limit = 0ms;
    EXPECT_EQ(run_callback_listener(kState, again), fail("等待授权回调超时"));
}

TEST(CallbackListener, PortTakenFailsAtOnce) {
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    const std::uint16_t port = ntohs(address.sin_port);

    ListenerOptions options = RunningListener::quick();
    options.port = port;
    EXPECT_EQ(run_callback_listener(kState, options),
              fail("无法监听回调端口 " + std::to_string(port) + ": Address already in use"));
    ::close(holder);
}

}  // namespace
}  // namespace tarvelle::idp
