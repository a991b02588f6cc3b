#pragma once
// Runs the web module's command rows on a fake shell and waits (bounded) for their answers.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "app/commands.h"
#include "shell/fake_shell.h"

namespace tarvelle::web::testing {

class Answer {
public:
    shell::CommandCall::AnswerFn sink() {
        return [this](Result<std::string> r) {
            std::lock_guard lock(mutex_);
            value_ = std::move(r);
            cv_.notify_all();
        };
    }
    // Nothing when no answer came within the limit.
    std::optional<Result<std::string>> wait(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, limit, [&] { return value_.has_value(); });
        return value_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<Result<std::string>> value_;
};

inline const app::CommandSpec& web_row(const std::string& name) {
    static const auto rows = app::web_commands();
    for (const auto& row : rows)
        if (row.name == name) return row;
    throw std::runtime_error("no web command " + name);
}

// Starts the command (on this thread; the fake shell's operations are synchronous).
inline void start_command(shell::Shell& shell, Answer& answer, const std::string& name,
                          Json args = Json::object()) {
    shell::CommandCall call(name, std::move(args), {"main", "main", "tarvelle://localhost/"}, answer.sink());
    web_row(name).body(shell, call);
}

inline Result<std::string> run_command(shell::Shell& shell, const std::string& name,
                                       Json args = Json::object()) {
    Answer answer;
    start_command(shell, answer, name, std::move(args));
    auto got = answer.wait();
    if (!got) return fail("no answer");
    return *got;
}

// Polls until `done` holds or the limit passes.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace tarvelle::web::testing
