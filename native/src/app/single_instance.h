#pragma once
// One running copy per data folder. The running copy holds an exclusive lock on a file in its
// data folder for its whole life and, once its setup is done, listens on a local socket beside
// it. A second start finds the lock taken, asks the running copy over that socket to bring its
// main window forward, and ends without opening the store, the keyring or the web profile: the
// engine's storage (local storage among it) has one owner, and a second engine on the same
// folder would run with its storage in memory only.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/file_lock.h"
#include "common/result.h"
#include "shell/shell.h"

namespace tarvelle::app {

inline constexpr const char* kInstanceLockName = "instance.lock";
inline constexpr const char* kInstanceSocketName = "instance.sock";

// The one request the socket takes (followed by the end of the stream), and its answer once the
// window has been brought forward.
inline constexpr std::string_view kShowRequest = "show\n";
inline constexpr std::string_view kShownAnswer = "shown\n";

// How long a second start waits for the running copy: a copy that is still starting (its
// repair of the store among it) is not listening yet.
inline constexpr std::chrono::milliseconds kAnswerLimit{2000};

// What a start finds in its data folder.
struct InstanceClaim {
    // Taken: this process is the running copy and holds it until it exits.
    std::optional<FileLock> lock;
    // Another process holds it.
    bool running_elsewhere = false;
};

// Creates the data folder when it is missing and tries its lock without waiting. Neither taken
// nor held elsewhere when the lock file cannot be made: that start goes on unguarded.
InstanceClaim claim_instance(const std::filesystem::path& data_dir);

enum class ShowOutcome { Shown, NoAnswer };

// Asks the copy running on `data_dir` to bring its main window forward. A copy that does not
// listen yet is asked again until `limit` has passed.
ShowOutcome ask_running_copy_to_show(const std::filesystem::path& data_dir,
                                     std::chrono::milliseconds limit = kAnswerLimit);

// The one line a second start writes on standard error.
std::string second_start_line(ShowOutcome outcome, const std::filesystem::path& data_dir);

// The running copy's socket, readable and writable by its user alone. Only the lock's holder
// opens it, so a socket file found in its place was left by a copy that has gone and is replaced.
class ShowListener {
public:
    static Result<std::unique_ptr<ShowListener>> open(const std::filesystem::path& data_dir);
    ~ShowListener();  // closes the socket and removes its file
    ShowListener(const ShowListener&) = delete;
    ShowListener& operator=(const ShowListener&) = delete;

    // Takes connections one at a time until `stop`. A connection of the same user that sends
    // exactly the request calls `show`, and gets the answer when that succeeds; anything else
    // (another user, other bytes, nothing within a second) is closed unanswered.
    void serve(const std::function<bool()>& show, std::stop_token stop);

private:
    ShowListener(int dir_fd, int socket_fd, int wake_read, int wake_write)
        : dir_fd_(dir_fd), socket_fd_(socket_fd), wake_read_(wake_read), wake_write_(wake_write) {}
    void answer(int connection, const std::function<bool()>& show);

    int dir_fd_;
    int socket_fd_;
    int wake_read_;
    int wake_write_;
};

// Opens the listener and serves it on the shell's blocking pool until `stop`; a request brings
// window "main" forward. A listener that cannot be made leaves second starts unanswered, and
// nothing else.
void listen_for_second_starts(shell::Shell& shell, const std::filesystem::path& data_dir,
                              std::stop_token stop);

}  // namespace tarvelle::app
