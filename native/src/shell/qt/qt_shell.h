#pragma once
// The Shell over Qt WebEngine Widgets: windows by label, child web views laid over them, one
// persistent profile shared by every page, the command bridge and event delivery.
#include <QNetworkCookie>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "shell/context.h"
#include "shell/platform.h"
#include "shell/shell.h"

class QWebEngineProfile;
class QWebEngineView;

namespace tarvelle::qt {

class ShellPage;
class AssetSchemeHandler;

// A top-level window: its page fills it, child web views are laid over that page.
class ShellWindow : public QWidget {
    Q_OBJECT
public:
    explicit ShellWindow(QWebEngineView* fill = nullptr) : fill_(fill) {}
    void set_fill(QWebEngineView* fill) { fill_ = fill; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWebEngineView* fill_;
};

class QtShell : public QObject, public shell::Shell {
    Q_OBJECT
public:
    static constexpr const char* kScheme = shell::kAssetScheme;

    QtShell(shell::AppContext context, shell::ShellHooks hooks);
    ~QtShell() override;

    // Creates the profile, the bridge script and window "main"; the setup hook is queued for the
    // first turn of the loop.
    Status build();
    // Runs the event loop; answers its exit code.
    int exec();
    // Once the loop has ended: hides the windows, tells waiting work to stop and waits at most
    // `limit` for the runtime's tasks. False when some task is still running; it may still reach
    // this object, which must then outlive it.
    bool end_tasks(std::chrono::milliseconds limit);
    // Closes every window and writes the web profile out (also done on destruction).
    void release_engine();

    // The running shell, if any (UI thread only).
    static QtShell* current();

    const shell::AppConfig& config() const { return context_.config; }
    shell::Runtime& runtime() override { return runtime_; }
    Result<std::filesystem::path> app_data_dir() const override;

    Status create_webview(const std::string& window_label, shell::WebViewSpec spec) override;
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
    Result<shell::PhysicalSize> window_inner_size(const std::string& label) override;
    Result<double> window_scale_factor(const std::string& label) override;
    Status create_window(shell::WindowSpec spec) override;
    Status close_window(const std::string& label) override;
    Status present_window(const std::string& label) override;

    void emit(const std::string& event, const Json& payload) override;
    void show_message_box(const std::string& caption, const std::string& text) override;

    // From the pages' bridges (UI thread).
    void handle_call(ShellPage& page, const QString& key, const QString& command,
                     const QString& args, double id);
    void handle_hello(ShellPage& page, const QString& key);
    // The page's event subscriptions end (its document is going away).
    void drop_subscriptions(const ShellPage& page);

private:
    // `object` is the widget's address, compared and never dereferenced: while a widget's
    // destroyed() is emitted its QPointer still holds it, but it is no longer of its own type,
    // so reading the QPointer then would be a downcast of an object that has ceased to be one.
    struct WindowEntry {
        QPointer<ShellWindow> window;
        QPointer<QWebEngineView> view;
        const QObject* object = nullptr;
    };
    struct ViewEntry {
        QPointer<QWebEngineView> view;
        QPointer<ShellPage> page;
        std::string window_label;
        const QObject* object = nullptr;
    };
    struct Subscription {
        QPointer<ShellPage> page;
        std::uint64_t page_id = 0;
        std::string event;
        std::string target;  // a label, or empty for any
        double handler = 0;
    };
    struct PendingCall {
        QPointer<ShellPage> page;
        std::uint64_t document;  // the page's document that sent it
        QString command;
        QString args;
        double id;
    };

    // Runs `f` on the UI thread; from another thread the caller waits for its result.
    template <class F>
    auto on_ui(F f) -> std::invoke_result_t<F>;

    bool key_matches(const QString& key) const;
    bool commands_open() const { return setup_done_ || message_boxes_ > 0; }
    void drain_pending();
    void serve(ShellPage& page, std::uint64_t document, const QString& command, const QString& args,
               double id);
    void run_setup();
    // On the shared profile, or on `profile` when one is given.
    ShellPage* new_page(QWebEngineView* view, const std::string& window_label,
                        const std::string& webview_label, shell::WebViewHandlers handlers,
                        bool remote_only, QWebEngineProfile* profile = nullptr);
    Status open_window(const shell::WindowConfig& config);
    // A top-level window `label` filled by one web view, registered and sized, not yet shown.
    struct NewWindow {
        ShellWindow* window;
        ShellPage* page;
    };
    // `off_the_record`: its page gets a profile of its own in memory, deleted after the window.
    NewWindow add_window(const std::string& label, const std::string& title, double width,
                         double height, bool remote_only, bool off_the_record = false);
    // Drops the window `label` once `gone` (the window being destroyed) is still the one the
    // label names, with the child views inside it; a label already closed, or reused by a newer
    // window, is left alone.
    void forget_window(const std::string& label, const QObject* gone);
    // Drops the child views inside window `label`, their pages cut off from the handlers first.
    void forget_views_in(const std::string& window_label);
    ViewEntry* find_view(const std::string& label);
    // Runs `op` (Status(ViewEntry&)) on the UI thread on the child view `label`; "webview not
    // found" when there is none.
    template <class F>
    Status with_view(const std::string& label, F op);
    void deliver(const std::string& event, const Json& payload, const std::string& target);

    // Keeps `cookies_` up to date with the profile's cookie store, from the cookies on disk on.
    void track_cookies();

    // Built-in plugins.
    void plugin_event(ShellPage& page, const std::string& command, const shell::CommandCall& call);
    void plugin_opener(const std::string& command, const shell::CommandCall& call);
    void plugin_app(const std::string& command, const shell::CommandCall& call);

    shell::AppContext context_;
    shell::ShellHooks hooks_;
    shell::Runtime runtime_;
    std::atomic<bool> stopping_{false};
    QWebEngineProfile* profile_ = nullptr;
    AssetSchemeHandler* scheme_ = nullptr;
    std::string call_key_;
    std::map<std::string, WindowEntry> windows_;
    std::map<std::string, ViewEntry> views_;
    std::vector<QNetworkCookie> cookies_;  // what the profile's cookie store holds (UI thread)
    std::map<std::uint64_t, Subscription> subscriptions_;
    std::uint64_t next_event_id_ = 0;
    std::deque<PendingCall> pending_;
    bool setup_done_ = false;
    int message_boxes_ = 0;
};

template <class F>
auto QtShell::on_ui(F f) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    auto stopped = [] {
        if constexpr (std::is_same_v<R, bool>) return false;
        else return R(fail("the shell has stopped"));
    };
    if (QThread::currentThread() == thread()) return f();
    if (stopping_) return stopped();
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    auto done = task->get_future();
    QMetaObject::invokeMethod(this, [task] { (*task)(); }, Qt::QueuedConnection);
    // Bounded polls so that a caller still waiting when the loop has ended is let go.
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        if (stopping_) return stopped();
    return done.get();
}

}  // namespace tarvelle::qt
