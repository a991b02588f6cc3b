#pragma once
// An HTTP server on a loopback port for the tests of the service requests: per-path answers set by
// the test, every request recorded. Answers may be delayed (released early when the server stops),
// held until the test releases them, or cut off after part of the body.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvelle::cloud::loopback {

struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};
    bool drop = false;  // announce the whole body, send a part, then close
};

struct Seen {
    std::string method;
    std::string path;
    std::string query;  // as sent, without "?"
    std::map<std::string, std::string> headers;
    std::string body;
};

class TestServer {
public:
    using Route = std::function<Reply(const Seen&)>;

    TestServer() {
        server_.set_keep_alive_max_count(1);
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            handle(req, res);
        };
        server_.Get(".*", handler);
        server_.Post(".*", handler);
        server_.Put(".*", handler);
        server_.Delete(".*", handler);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() is a no-op until the loop runs.
        for (int i = 0; i < 2000 && !server_.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TestServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        released_.notify_all();
        server_.stop();
        thread_.join();
    }

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

    void on(const std::string& path, Route route) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(route);
    }
    void answer(const std::string& path, Reply reply) {
        on(path, [reply](const Seen&) { return reply; });
    }
    // Answers on `path` wait, once their request has been recorded, until release(path) (or the
    // server stops).
    void hold(const std::string& path) {
        std::lock_guard lock(mutex_);
        held_[path] = true;
    }
    void release(const std::string& path) {
        {
            std::lock_guard lock(mutex_);
            held_[path] = false;
        }
        released_.notify_all();
    }
    // Waits until `count` requests on `path` have been recorded.
    bool await_requests(const std::string& path, std::size_t count,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, limit, [&] {
            std::size_t n = 0;
            for (const auto& s : seen_) n += s.path == path;
            return n >= count;
        });
    }
    std::vector<Seen> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::vector<Seen> seen(const std::string& path) const {
        std::lock_guard lock(mutex_);
        std::vector<Seen> out;
        for (const auto& s : seen_)
            if (s.path == path) out.push_back(s);
        return out;
    }

private:
    void handle(const httplib::Request& req, httplib::Response& res) {
        Seen seen{req.method, req.path, {}, {}, req.body};
        const auto q = req.target.find('?');
        if (q != std::string::npos) seen.query = req.target.substr(q + 1);
        for (const auto& [name, value] : req.headers) {
            std::string lower = name;
            for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
            if (lower == "remote_addr" || lower == "remote_port") continue;
            seen.headers[lower] = value;
        }
        Route route;
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(seen);
            if (auto it = routes_.find(req.path); it != routes_.end()) route = it->second;
        }
        arrived_.notify_all();
        {
            std::unique_lock lock(mutex_);
            released_.wait(lock, [&] { return stopping_ || !held_[req.path]; });
        }
        Reply reply =
            route ? route(seen) : Reply{404, "<html><body>Not Found</body></html>", "text/html"};
        if (reply.delay.count() > 0) {
            std::unique_lock lock(mutex_);
            released_.wait_for(lock, reply.delay, [this] { return stopping_; });
        }
        res.status = reply.status;
        if (reply.drop) {
            const std::string part = reply.body.substr(0, reply.body.size() / 2);
            res.set_content_provider(reply.body.size(), reply.content_type,
                                     [part](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset == 0) sink.write(part.data(), part.size());
                                         return offset == 0;
                                     });
        } else {
            res.set_content(reply.body, reply.content_type.c_str());
        }
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::condition_variable arrived_;
    bool stopping_ = false;
    std::map<std::string, bool> held_;
    std::map<std::string, Route> routes_;
    std::vector<Seen> seen_;
};

}  // namespace tarvelle::cloud::loopback
