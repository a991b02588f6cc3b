#include "app/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "common/file.h"
#include "common/unique_fd.h"

namespace tarvelle::app {

namespace {

using Clock = std::chrono::steady_clock;

// How long the running copy waits for a request once connected, so that a connection that
// sends nothing does not keep the next one waiting.
constexpr std::chrono::milliseconds kRequestWait{1000};
// How often a second start tries again to reach a copy that does not listen yet.
constexpr std::chrono::milliseconds kRetryEvery{100};

using Fd = UniqueFd;

// The socket's address. sun_path holds 107 bytes, which a data folder deep enough outgrows; the
// folder is then named through its open descriptor, which is short whatever the folder.
struct SocketAddress {
    sockaddr_un address{};
    socklen_t length = 0;
};

Result<SocketAddress> socket_address(const std::filesystem::path& data_dir, int dir_fd) {
    SocketAddress a;
    a.address.sun_family = AF_UNIX;
    std::string path = (data_dir / kInstanceSocketName).string();
    if (path.size() >= sizeof a.address.sun_path)
        path = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + kInstanceSocketName;
    if (path.size() >= sizeof a.address.sun_path) return fail("the socket path is too long");
    std::memcpy(a.address.sun_path, path.c_str(), path.size() + 1);
    a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return a;
}

Result<int> open_folder(const std::filesystem::path& data_dir) {
    const int fd = ::open(data_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(os_error(errno));
    return fd;
}

// Waits for `fd` to be ready for `events` until `deadline`, or for `wake` to be readable; false
// when the deadline passed or `wake` woke it.
bool wait_for(int fd, short events, Clock::time_point deadline, int wake = -1) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
        const int n = ::poll(fds, wake >= 0 ? 2 : 1, static_cast<int>(left.count()) + 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (wake >= 0 && fds[1].revents) return false;
        return fds[0].revents != 0;
    }
}

// Reads until the peer ends its stream, at most `most` bytes; nothing when the deadline passes
// first, or the peer sends more.
std::optional<std::string> read_to_end(int fd, std::size_t most, Clock::time_point deadline,
                                       int wake = -1) {
    std::string got;
    char buffer[64];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0) return got;
        if (n > 0) {
            got.append(buffer, static_cast<std::size_t>(n));
            if (got.size() > most) return std::nullopt;
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return std::nullopt;
        if (!wait_for(fd, POLLIN, deadline, wake)) return std::nullopt;
    }
}

bool send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLOUT, deadline))
            continue;
        return false;
    }
    return true;
}

}  // namespace

InstanceClaim claim_instance(const std::filesystem::path& data_dir) {
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    auto lock = FileLock::try_acquire(data_dir / kInstanceLockName);
    if (!lock) return {};  // no lock file: the start goes on as it did without one
    if (!*lock) return {.lock = std::nullopt, .running_elsewhere = true};
    return {.lock = std::move(**lock), .running_elsewhere = false};
}

ShowOutcome ask_running_copy_to_show(const std::filesystem::path& data_dir,
                                     std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    auto dir = open_folder(data_dir);
    if (!dir) return ShowOutcome::NoAnswer;
    const Fd folder(*dir);
    auto address = socket_address(data_dir, folder.get());
    if (!address) return ShowOutcome::NoAnswer;

    int connected = -1;
    for (;;) {
        Fd attempt(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (attempt.get() < 0) return ShowOutcome::NoAnswer;
        int rc;
        do {
            rc = ::connect(attempt.get(), reinterpret_cast<const sockaddr*>(&address->address),
                           address->length);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) {
            connected = attempt.release();
            break;
        }
        // Not listening yet (no socket, or the one a killed copy left), or its queue is full.
        const int error = errno;
        if (error != ENOENT && error != ECONNREFUSED && error != EAGAIN)
            return ShowOutcome::NoAnswer;
        if (Clock::now() + kRetryEvery >= deadline) return ShowOutcome::NoAnswer;
        std::this_thread::sleep_for(kRetryEvery);
    }
    const Fd connection(connected);

    if (!send_all(connection.get(), kShowRequest, deadline)) return ShowOutcome::NoAnswer;
    ::shutdown(connection.get(), SHUT_WR);
    const auto answer = read_to_end(connection.get(), kShownAnswer.size(), deadline);
    return answer == kShownAnswer ? ShowOutcome::Shown : ShowOutcome::NoAnswer;
}

std::string second_start_line(ShowOutcome outcome, const std::filesystem::path& data_dir) {
    const std::string running =
        "tarvelle: the client is already running on the data folder " + data_dir.string();
    if (outcome == ShowOutcome::Shown) return running + "; its window was brought to the front\n";
    return running +
           ", but it did not answer (it may still be starting up or repairing its store); "
           "nothing was opened\n";
}

Result<std::unique_ptr<ShowListener>> ShowListener::open(const std::filesystem::path& data_dir) {
    auto dir = open_folder(data_dir);
    if (!dir) return fail(dir.error());
    Fd folder(*dir);
    auto address = socket_address(data_dir, folder.get());
    if (!address) return fail(address.error());

    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listener.get() < 0) return fail(os_error(errno));
    // Only a socket is taken away: whatever else stands under that name is not ours.
    struct stat found {};
    if (::fstatat(folder.get(), kInstanceSocketName, &found, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISSOCK(found.st_mode))
        ::unlinkat(folder.get(), kInstanceSocketName, 0);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address->address),
               address->length) != 0)
        return fail(os_error(errno));
    // Connecting takes write permission on the socket file; the peer's user is checked as well.
    if (::fchmodat(folder.get(), kInstanceSocketName, 0600, 0) != 0 ||
        ::listen(listener.get(), 8) != 0) {
        const int error = errno;
        ::unlinkat(folder.get(), kInstanceSocketName, 0);
        return fail(os_error(error));
    }
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int error = errno;
        ::unlinkat(folder.get(), kInstanceSocketName, 0);
        return fail(os_error(error));
    }
    return std::unique_ptr<ShowListener>(
        new ShowListener(folder.release(), listener.release(), wake[0], wake[1]));
}

ShowListener::~ShowListener() {
    ::close(socket_fd_);
    ::unlinkat(dir_fd_, kInstanceSocketName, 0);
    ::close(dir_fd_);
    ::close(wake_read_);
    ::close(wake_write_);
}

void ShowListener::serve(const std::function<bool()>& show, std::stop_token stop) {
    const std::stop_callback wake(stop, [this] {
        const char byte = 1;
        [[maybe_unused]] auto n = ::write(wake_write_, &byte, 1);
    });
    while (!stop.stop_requested()) {
        pollfd fds[2] = {{socket_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno != EINTR) return;
        if (n <= 0 || fds[1].revents) continue;
        const int connection =
            ::accept4(socket_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) {
            // Out of descriptors, say: the waiting connection stays queued and poll would wake at
            // once again, so give the process a moment before the next try.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
                wait_for(wake_read_, POLLIN, Clock::now() + kRetryEvery);
            continue;
        }
        const Fd held(connection);
        answer(connection, show);
    }
}

void ShowListener::answer(int connection, const std::function<bool()>& show) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        peer.uid != ::geteuid())
        return;
    const auto deadline = Clock::now() + kRequestWait;
    if (read_to_end(connection, kShowRequest.size(), deadline, wake_read_) != kShowRequest) return;
    if (show()) send_all(connection, kShownAnswer, Clock::now() + kRequestWait);
}

void listen_for_second_starts(shell::Shell& shell, const std::filesystem::path& data_dir,
                              std::stop_token stop) {
    auto opened = ShowListener::open(data_dir);
    if (!opened) return;
    std::shared_ptr<ShowListener> listener = std::move(*opened);
    shell.runtime().spawn_blocking([&shell, listener, stop = std::move(stop)] {
        listener->serve([&shell] { return shell.present_window("main").has_value(); }, stop);
    });
}

}  // namespace tarvelle::app
