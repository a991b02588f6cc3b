#pragma once
// Test support: command calls whose answers a test can wait for.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/command.h"

namespace tarvelle::app::testing {

struct Answers {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Result<std::string>> got;

    // The first answer, waiting up to `limit` for it.
    Result<std::string> first(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, limit, [&] { return !got.empty(); })) return fail("<no answer>");
        return got.front();
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return got.size();
    }
};

inline shell::CommandCall make_call(const std::string& name, Json args,
                                    const std::shared_ptr<Answers>& answers) {
    return shell::CommandCall(name, std::move(args), shell::Caller{"main", "main", "tarvelle://localhost/"},
                              [answers](Result<std::string> r) {
                                  {
                                      std::lock_guard lock(answers->mutex);
                                      answers->got.push_back(std::move(r));
                                  }
                                  answers->cv.notify_all();
                              });
}

}  // namespace tarvelle::app::testing
