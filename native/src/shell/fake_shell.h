#pragma once
// A Shell for unit tests: records what the domain code asks for and lets a test play the pages
// (fire page loads, navigations and title changes). Operations run on the calling thread.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace tarvelle::shell {

class FakeShell : public Shell {
public:
    struct View {
        std::string window;
        std::string url;
        double x = 0, y = 0, width = 0, height = 0;
        bool visible = true;
        std::vector<std::string> navigations;  // navigate_webview calls
        std::vector<std::string> scripts;      // eval_webview calls
        WebViewHandlers handlers;
    };
    struct Window {
        WindowSpec spec;
        PhysicalSize inner{1180, 760};
        double scale = 1.0;
    };
    struct Event {
        std::string name;
        Json payload;
    };

    explicit FakeShell(std::optional<std::filesystem::path> app_data = std::nullopt,
                       unsigned workers = 2);
    ~FakeShell() override;

    Runtime& runtime() override { return runtime_; }
    Result<std::filesystem::path> app_data_dir() const override;

    Status create_webview(const std::string& window_label, WebViewSpec spec) override;
    bool has_webview(const std::string& label) override;
    Status show_webview(const std::string& label) override;
    Status hide_webview(const std::string& label) override;
    Status close_webview(const std::string& label) override;
    Status set_webview_position(const std::string& label, double x, double y) override;
    Status set_webview_size(const std::string& label, double width, double height) override;
    Status navigate_webview(const std::string& label, const std::string& url) override;
    Status eval_webview(const std::string& label, const std::string& script) override;
    Status remove_cookies(const std::vector<std::string>& hosts) override;

    bool has_window(const std::string& label) override;
    Result<PhysicalSize> window_inner_size(const std::string& label) override;
    Result<double> window_scale_factor(const std::string& label) override;
    Status create_window(WindowSpec spec) override;
    Status close_window(const std::string& label) override;
    Status present_window(const std::string& label) override;

    void emit(const std::string& event, const Json& payload) override;
    void show_message_box(const std::string& caption, const std::string& text) override;

    // ---- test controls ----------------------------------------------------------------------
    void add_window(const std::string& label, PhysicalSize inner = {1180, 760}, double scale = 1.0);
    std::optional<View> view(const std::string& label) const;
    std::optional<Window> window(const std::string& label) const;
    std::vector<Event> events() const;
    std::vector<std::string> event_names() const;
    std::vector<std::string> closed_views() const;     // in order of closing
    std::vector<std::string> created_views() const;    // in order of creation
    std::vector<std::pair<std::string, std::string>> message_boxes() const;
    std::vector<std::string> presented_windows() const;  // present_window calls, in order
    std::vector<std::vector<std::string>> cookie_removals() const;  // the hosts of each call
    // Every operation that names this label fails with `error` from now on.
    void fail_operations_on(const std::string& label, std::string error);

    // Play the page: each calls the handler the view registered (if any) on this thread.
    void fire_page_load(const std::string& label, PageLoadPhase phase, const std::string& url);
    // Answers the handler's verdict; true when the view has no navigation handler.
    bool fire_navigation(const std::string& label, const std::string& url);
    void fire_title_changed(const std::string& label, const std::string& title);

private:
    Status check(const std::string& label) const;

    std::optional<std::filesystem::path> app_data_;
    Runtime runtime_;
    mutable std::mutex mutex_;
    std::map<std::string, View> views_;
    std::map<std::string, Window> windows_;
    std::vector<Event> events_;
    std::vector<std::string> closed_;
    std::vector<std::string> created_;
    std::vector<std::pair<std::string, std::string>> boxes_;
    std::vector<std::string> presented_;
    std::vector<std::vector<std::string>> cookie_removals_;
    std::map<std::string, std::string> failing_;
};

}  // namespace tarvelle::shell
