#pragma once
// What the domain code asks of the desktop shell: windows and child web views by label, their
// handlers, events, managed state, the async runtime, the application data folder and the
// failed-start message box. No Qt type appears here; the Qt WebEngine implementation lives in
// shell/qt/, and tests use FakeShell.
//
// Threading: web-view and window operations may be called from any thread. Called from a worker
// thread, the operation is carried out on the UI thread while the caller waits for its result.
// Handlers given with a web view are always called on the UI thread.
#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "common/result.h"
#include "shell/runtime.h"

namespace tarvelle::shell {

// Finished: the page loaded. Failed: the engine ended the load without the page (a host that
// cannot be reached, an HTTP error answer); it shows its own error page instead.
enum class PageLoadPhase { Started, Finished, Failed };

struct WebViewHandlers {
    // Page load started, finished or failed, with the page's URL.
    std::function<void(PageLoadPhase, const std::string& url)> on_page_load;
    // A main-frame navigation is about to happen: answer true to let it go on, false to cancel.
    std::function<bool(const std::string& url)> on_navigation;
    // The page's document title changed.
    std::function<void(const std::string& title)> on_title_changed;
};

// A child web view laid over a window; position and size in logical pixels of that window.
struct WebViewSpec {
    std::string label;
    std::string url;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    WebViewHandlers handlers;
};

// A top-level window showing an external page (the identity provider's sign-in).
struct WindowSpec {
    std::string label;
    std::string url;
    std::string title;
    double width = 800;   // inner size, logical pixels
    double height = 600;
    bool center = true;
    bool focused = true;
    // The window's pages keep nothing on disk: a profile of their own, held in memory, that ends
    // with the window (its cookies, storage and cache are shared with no other page).
    bool off_the_record = false;
};

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

using EventListener = std::function<void(const Json& payload)>;
using ListenerId = std::uint64_t;

class Shell {
public:
    virtual ~Shell() = default;

    // ---- managed state: registered once, looked up from any thread -------------------------
    // Answers false (and keeps the first value) when a value of this type is already registered.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(state_mutex_);
        return state_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
    }
    template <class T>
    std::shared_ptr<T> try_state() const {
        std::lock_guard lock(state_mutex_);
        auto it = state_.find(std::type_index(typeid(T)));
        if (it == state_.end()) return nullptr;
        return std::any_cast<std::shared_ptr<T>>(it->second);
    }

    virtual Runtime& runtime() = 0;

    // The per-user data folder joined with the application identifier; "unknown path" when the
    // system cannot name a per-user data folder. Nothing is created here.
    virtual Result<std::filesystem::path> app_data_dir() const = 0;

    // ---- child web views of a window --------------------------------------------------------
    // Fails when the window does not exist or the label is taken (close the old view first).
    virtual Status create_webview(const std::string& window_label, WebViewSpec spec) = 0;
    virtual bool has_webview(const std::string& label) = 0;
    virtual Status show_webview(const std::string& label) = 0;
    virtual Status hide_webview(const std::string& label) = 0;
    virtual Status close_webview(const std::string& label) = 0;
    virtual Status set_webview_position(const std::string& label, double x, double y) = 0;
    virtual Status set_webview_size(const std::string& label, double width, double height) = 0;
    virtual Status navigate_webview(const std::string& label, const std::string& url) = 0;
    // Starts the script in the view's page; does not wait for it to run.
    virtual Status eval_webview(const std::string& label, const std::string& script) = 0;

    // ---- the web profile shared by every page ---------------------------------------------
    // Removes every cookie that a page of one of `hosts` would be sent (the host's own, and those
    // of a domain the host lies in), kept on disk or not.
    virtual Status remove_cookies(const std::vector<std::string>& hosts) = 0;

    // ---- windows ----------------------------------------------------------------------------
    virtual bool has_window(const std::string& label) = 0;
    virtual Result<PhysicalSize> window_inner_size(const std::string& label) = 0;
    virtual Result<double> window_scale_factor(const std::string& label) = 0;
    virtual Status create_window(WindowSpec spec) = 0;
    virtual Status close_window(const std::string& label) = 0;
    // Brings the window to the user: shown when hidden, restored when minimised, raised and made
    // the active window.
    virtual Status present_window(const std::string& label) = 0;

    // ---- events -----------------------------------------------------------------------------
    // Delivers the payload to every web view's subscribers and to native listeners.
    virtual void emit(const std::string& event, const Json& payload) = 0;

    ListenerId listen(const std::string& event, EventListener listener) {
        std::lock_guard lock(listeners_mutex_);
        const ListenerId id = ++next_listener_;
        listeners_[id] = {event, std::make_shared<EventListener>(std::move(listener))};
        return id;
    }
    void unlisten(ListenerId id) {
        std::lock_guard lock(listeners_mutex_);
        listeners_.erase(id);
    }

    // ---- failed-start report ----------------------------------------------------------------
    // A modal error box with one OK button; returns once dismissed. While it is up the UI thread
    // keeps serving windows and commands.
    virtual void show_message_box(const std::string& caption, const std::string& text) = 0;

protected:
    // Implementations call this from emit(). Listeners run on the calling thread, outside the lock.
    void notify_native_listeners(const std::string& event, const Json& payload) {
        std::vector<std::shared_ptr<EventListener>> matched;
        {
            std::lock_guard lock(listeners_mutex_);
            for (auto& [id, entry] : listeners_)
                if (entry.first == event) matched.push_back(entry.second);
        }
        for (auto& listener : matched) (*listener)(payload);
    }

private:
    mutable std::mutex state_mutex_;
    std::unordered_map<std::type_index, std::any> state_;

    std::mutex listeners_mutex_;
    ListenerId next_listener_ = 0;
    std::map<ListenerId, std::pair<std::string, std::shared_ptr<EventListener>>> listeners_;
};

}  // namespace tarvelle::shell
