#pragma once
// A scripted identity provider on a loopback port for the unit tests: each endpoint answers the
// replies queued for it in turn (then its fallback), and every request is recorded. An endpoint
// can be held: its answers wait until the test releases it.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvelle::idp::testing {

struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
};

struct Seen {
    std::string method;
    std::string path;
    std::string authorization;
    std::string content_type;
    std::string body;
};

class TestProvider {
public:
    TestProvider() {
        const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
            Reply reply;
            {
                std::unique_lock lock(mutex_);
                seen_.push_back({req.method, req.path, req.get_header_value("Authorization"),
                                 req.get_header_value("Content-Type"), req.body});
                changed_.notify_all();
                changed_.wait(lock, [&] { return stopping_ || !held_[req.path]; });
                auto& queue = queued_[req.path];
                if (!queue.empty()) {
                    reply = queue.front();
                    queue.pop_front();
                } else {
                    reply = {404, R"({"error":"not scripted"})"};
                }
            }
            res.status = reply.status;
            res.set_content(reply.body, reply.content_type.c_str());
        };
        server_.Get(R"(/.*)", handle);
        server_.Post(R"(/.*)", handle);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() does nothing until the listen loop runs, and join() would then wait forever.
        for (int i = 0; i < 2000 && !server_.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TestProvider() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        server_.stop();
        thread_.join();
    }
    TestProvider(const TestProvider&) = delete;
    TestProvider& operator=(const TestProvider&) = delete;

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void queue(const std::string& path, Reply reply) {
        std::lock_guard lock(mutex_);
        queued_[path].push_back(std::move(reply));
    }
    void hold(const std::string& path) {
        std::lock_guard lock(mutex_);
        held_[path] = true;
    }
    void release(const std::string& path) {
        {
            std::lock_guard lock(mutex_);
            held_[path] = false;
        }
        changed_.notify_all();
    }
    // Waits until `count` requests on `path` have arrived.
    bool await_requests(const std::string& path, std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
            std::size_t n = 0;
            for (const auto& s : seen_) n += s.path == path;
            return n >= count;
        });
    }
    std::vector<Seen> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::map<std::string, bool> held_;
    std::map<std::string, std::deque<Reply>> queued_;
    std::vector<Seen> seen_;
};

}  // namespace tarvelle::idp::testing
