#include "shell/fake_shell.h"

namespace tarvelle::shell {

FakeShell::FakeShell(std::optional<std::filesystem::path> app_data, unsigned workers)
    : app_data_(std::move(app_data)), runtime_(workers, 4) {
    add_window("main");
}

FakeShell::~FakeShell() { runtime_.shutdown(); }

Result<std::filesystem::path> FakeShell::app_data_dir() const {
    if (!app_data_) return fail("unknown path");
    return *app_data_;
}

Status FakeShell::check(const std::string& label) const {
    if (auto it = failing_.find(label); it != failing_.end()) return fail(it->second);
    return {};
}

Status FakeShell::create_webview(const std::string& window_label, WebViewSpec spec) {
    std::lock_guard lock(mutex_);
    if (auto st = check(spec.label); !st) return st;
    if (!windows_.contains(window_label)) return fail("window not found");
    if (views_.contains(spec.label)) return fail("a webview with label `" + spec.label + "` already exists");
    View v;
    v.window = window_label;
    v.url = spec.url;
    v.x = spec.x;
    v.y = spec.y;
    v.width = spec.width;
    v.height = spec.height;
    v.handlers = std::move(spec.handlers);
    views_[spec.label] = std::move(v);
    created_.push_back(spec.label);
    return {};
}

bool FakeShell::has_webview(const std::string& label) {
    std::lock_guard lock(mutex_);
    return views_.contains(label);
}

#define FAKE_VIEW_OP(label, body)                              \
    std::lock_guard lock(mutex_);                              \
    if (auto st = check(label); !st) return st;                \
    auto it = views_.find(label);                              \
    if (it == views_.end()) return fail("webview not found");  \
    View& v = it->second;                                      \
    body;                                                      \
    return {};

Status FakeShell::show_webview(const std::string& label) { FAKE_VIEW_OP(label, v.visible = true) }
Status FakeShell::hide_webview(const std::string& label) { FAKE_VIEW_OP(label, v.visible = false) }
Status FakeShell::set_webview_position(const std::string& label, double x, double y) {
    FAKE_VIEW_OP(label, (v.x = x, v.y = y))
}
Status FakeShell::set_webview_size(const std::string& label, double width, double height) {
    FAKE_VIEW_OP(label, (v.width = width, v.height = height))
}
Status FakeShell::navigate_webview(const std::string& label, const std::string& url) {
    FAKE_VIEW_OP(label, (v.navigations.push_back(url), v.url = url))
}
Status FakeShell::eval_webview(const std::string& label, const std::string& script) {
    FAKE_VIEW_OP(label, v.scripts.push_back(script))
}
#undef FAKE_VIEW_OP

Status FakeShell::close_webview(const std::string& label) {
    std::lock_guard lock(mutex_);
    if (auto st = check(label); !st) return st;
    if (views_.erase(label) == 0) return fail("webview not found");
    closed_.push_back(label);
    return {};
}

bool FakeShell::has_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    return windows_.contains(label);
}

Result<PhysicalSize> FakeShell::window_inner_size(const std::string& label) {
    std::lock_guard lock(mutex_);
    if (auto st = check(label); !st) return fail(st.error());
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail("window not found");
    return it->second.inner;
}

Result<double> FakeShell::window_scale_factor(const std::string& label) {
    std::lock_guard lock(mutex_);
    if (auto st = check(label); !st) return fail(st.error());
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail("window not found");
    return it->second.scale;
}

Status FakeShell::create_window(WindowSpec spec) {
    std::lock_guard lock(mutex_);
    if (auto st = check(spec.label); !st) return st;
    if (windows_.contains(spec.label)) return fail("a window with label `" + spec.label + "` already exists");
    Window w;
    w.spec = spec;
    w.inner = {static_cast<std::uint32_t>(spec.width), static_cast<std::uint32_t>(spec.height)};
    windows_[spec.label] = std::move(w);
    created_.push_back(spec.label);
    return {};
}

Status FakeShell::close_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    if (auto st = check(label); !st) return st;
    if (windows_.erase(label) == 0) return fail("window not found");
    closed_.push_back(label);
    return {};
}

Status FakeShell::present_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    if (auto st = check(label); !st) return st;
    if (!windows_.contains(label)) return fail("window not found");
    presented_.push_back(label);
    return {};
}

void FakeShell::emit(const std::string& event, const Json& payload) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back({event, payload});
    }
    notify_native_listeners(event, payload);
}

void FakeShell::show_message_box(const std::string& caption, const std::string& text) {
    std::lock_guard lock(mutex_);
    boxes_.emplace_back(caption, text);
}

void FakeShell::add_window(const std::string& label, PhysicalSize inner, double scale) {
    std::lock_guard lock(mutex_);
    Window w;
    w.spec.label = label;
    w.inner = inner;
    w.scale = scale;
    windows_[label] = std::move(w);
}

std::optional<FakeShell::View> FakeShell::view(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto it = views_.find(label);
    if (it == views_.end()) return std::nullopt;
    return it->second;
}

std::optional<FakeShell::Window> FakeShell::window(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return it->second;
}

std::vector<FakeShell::Event> FakeShell::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> FakeShell::event_names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& e : events_) names.push_back(e.name);
    return names;
}

std::vector<std::string> FakeShell::closed_views() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::vector<std::string> FakeShell::presented_windows() const {
    std::lock_guard lock(mutex_);
    return presented_;
}

std::vector<std::string> FakeShell::created_views() const {
    std::lock_guard lock(mutex_);
    return created_;
}

std::vector<std::pair<std::string, std::string>> FakeShell::message_boxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
}

Status FakeShell::remove_cookies(const std::vector<std::string>& hosts) {
    std::lock_guard lock(mutex_);
    cookie_removals_.push_back(hosts);
    return {};
}

std::vector<std::vector<std::string>> FakeShell::cookie_removals() const {
    std::lock_guard lock(mutex_);
    return cookie_removals_;
}

void FakeShell::fail_operations_on(const std::string& label, std::string error) {
    std::lock_guard lock(mutex_);
    failing_[label] = std::move(error);
}

void FakeShell::fire_page_load(const std::string& label, PageLoadPhase phase, const std::string& url) {
    std::function<void(PageLoadPhase, const std::string&)> handler;
    {
        std::lock_guard lock(mutex_);
        auto it = views_.find(label);
        if (it == views_.end()) return;
        it->second.url = url;
        handler = it->second.handlers.on_page_load;
    }
    if (handler) handler(phase, url);
}

bool FakeShell::fire_navigation(const std::string& label, const std::string& url) {
    std::function<bool(const std::string&)> handler;
    {
        std::lock_guard lock(mutex_);
        auto it = views_.find(label);
        if (it == views_.end()) return true;
        handler = it->second.handlers.on_navigation;
    }
    return handler ? handler(url) : true;
}

void FakeShell::fire_title_changed(const std::string& label, const std::string& title) {
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(mutex_);
        auto it = views_.find(label);
        if (it == views_.end()) return;
        handler = it->second.handlers.on_title_changed;
    }
    if (handler) handler(title);
}

}  // namespace tarvelle::shell
