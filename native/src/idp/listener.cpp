#include "idp/listener.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "idp/text.h"

namespace tarvelle::idp {

namespace {

constexpr std::size_t kReadBuffer = 4096;

std::string os_error(int code) {
    return std::system_category().message(code);
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string_view first_line(std::string_view text) {
    const auto lf = text.find('\n');
    if (lf == std::string_view::npos) return text;
    std::string_view line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

struct CurlUrl {
    CURLU* handle = curl_url();
    ~CurlUrl() { curl_url_cleanup(handle); }
};

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

std::string callback_answer(bool success) {
    const std::string_view page = success ? CALLBACK_SUCCESS_PAGE : CALLBACK_FAILURE_PAGE;
    std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
    answer += std::to_string(page.size());
    answer += "\r\nConnection: close\r\n\r\n";
    answer += page;
    return answer;
}

CallbackVerdict judge_callback_request(std::string_view request_bytes,
                                       std::string_view expected_state) {
    const std::string text = utf8_lossy(request_bytes);
    const auto pieces = split_unicode_whitespace(first_line(text));
    const std::string_view target = pieces.size() > 1 ? pieces[1] : std::string_view{};

    const std::string url = "http://127.0.0.1" + std::string(target);
    CurlUrl parsed;
    if (!parsed.handle) return {false, false, fail("out of memory")};
    if (const CURLUcode rc = curl_url_set(parsed.handle, CURLUPART_URL, url.c_str(), 0);
        rc != CURLUE_OK)
        return {false, false, fail(curl_url_strerror(rc))};

    std::string query;
    char* raw = nullptr;
    if (curl_url_get(parsed.handle, CURLUPART_QUERY, &raw, 0) == CURLUE_OK && raw) query = raw;
    curl_free(raw);

    std::optional<std::string> state;
    std::optional<std::string> code;
    for (auto& [name, value] : form_decode_pairs(query)) {
        if (name == "state" && !state)
            state = std::move(value);
        else if (name == "code" && !code)
            code = std::move(value);
    }
    const bool code_missing = !code || code->empty();
    const bool state_ok = state && *state == expected_state;

    CallbackVerdict verdict;
    verdict.answered = true;
    verdict.success_page = !code_missing && state_ok;
    if (code_missing)
        verdict.result = fail("回调缺少 code");
    else if (!state_ok)
        verdict.result = fail("state 校验失败");
    else
        verdict.result = std::move(*code);
    return verdict;
}

Result<std::string> run_callback_listener(const std::string& expected_state,
                                          const ListenerOptions& options) {
    const auto bind_failure = [&](int code) {
        return fail("无法监听回调端口 " + std::to_string(options.port) + ": " + os_error(code));
    };

    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) return bind_failure(errno);
    // Lets a sign-in bind again while the previous one's connection lingers in TIME_WAIT; a port
    // that another socket listens on still fails to bind.
    const int on = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 128) != 0)
        return bind_failure(errno);

    const int flags = ::fcntl(listener.get(), F_GETFL);
    if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return fail(os_error(errno));

    if (options.on_listening) {
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &length);
        options.on_listening(ntohs(bound.sin_port));
    }

    const auto start = std::chrono::steady_clock::now();
    int accepted = -1;
    for (;;) {
        if (std::chrono::steady_clock::now() - start > options.wait_limit)
            return fail("等待授权回调超时");
        accepted = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted >= 0) break;
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            std::this_thread::sleep_for(options.poll_interval);
            continue;
        }
        if (error == EINTR) continue;
        return fail(os_error(error));
    }
    Fd connection(accepted);

    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(options.receive_timeout.count() / 1000);
    timeout.tv_usec = static_cast<suseconds_t>((options.receive_timeout.count() % 1000) * 1000);
    ::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    char buffer[kReadBuffer];
    ssize_t n;
    do {
        n = ::recv(connection.get(), buffer, sizeof buffer, 0);
    } while (n < 0 && errno == EINTR);
    const std::size_t length = n > 0 ? static_cast<std::size_t>(n) : 0;

    CallbackVerdict verdict =
        judge_callback_request(std::string_view(buffer, length), expected_state);
    if (verdict.answered) {
        write_all(connection.get(), callback_answer(verdict.success_page));
        ::shutdown(connection.get(), SHUT_WR);
    }
    return std::move(verdict.result);
}

}  // namespace tarvelle::idp
