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
#include <system_error>
#include <thread>

#include "common/file.h"
#include "common/unique_fd.h"
#include "idp/text.h"

namespace tarvelle::idp {

namespace {

constexpr std::size_t kReadBuffer = 4096;

using Fd = UniqueFd;

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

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
        if (options.stop.stop_requested()) return fail("已停止等待授权回调");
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
