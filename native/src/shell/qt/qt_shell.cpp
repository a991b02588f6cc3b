#include "shell/qt/qt_shell.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QRandomGenerator>
#include <QScreen>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <cmath>
#include <cstdio>
#include <openssl/crypto.h>

#include "common/stop.h"
#include "embedded/kBridgeScript.h"
#include "shell/app_data.h"
#include "shell/capabilities.h"
#include "shell/qt/page.h"
#include "shell/qt/scheme.h"

namespace tarvelle::qt {

namespace {

QtShell* g_current = nullptr;

QString qs(const std::string& s) { return QString::fromStdString(s); }

std::string random_key() {
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    static const char* hex = "0123456789abcdef";
    std::string key;
    for (quint32 w : words)
        for (int shift = 28; shift >= 0; shift -= 4) key.push_back(hex[(w >> shift) & 0xf]);
    return key;
}

int px(double v) { return static_cast<int>(std::lround(v)); }

Status bad_url(const std::string& url) { return fail("invalid url: " + url); }

std::optional<QUrl> parse_url(const std::string& url) {
    QUrl u(qs(url));
    if (!u.isValid() || u.scheme().isEmpty()) return std::nullopt;
    return u;
}

}  // namespace

void ShellWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (fill_) fill_->setGeometry(rect());
}

QtShell::QtShell(shell::AppContext context, shell::ShellHooks hooks)
    : context_(std::move(context)), hooks_(std::move(hooks)), runtime_(0) {}

QtShell::~QtShell() {
    stopping_ = true;
    runtime_.shutdown();
    release_engine();
    if (g_current == this) g_current = nullptr;
}

void QtShell::release_engine() {
    for (auto& [label, entry] : windows_)
        if (entry.window) delete entry.window.data();
    windows_.clear();
    views_.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete profile_;
    profile_ = nullptr;
}

QtShell* QtShell::current() { return g_current; }

Result<std::filesystem::path> QtShell::app_data_dir() const {
    return shell::resolve_app_data_dir(context_.config.identifier);
}

Status QtShell::build() {
    g_current = this;
    call_key_ = random_key();

    QFile channel_js(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!channel_js.open(QIODevice::ReadOnly)) return fail("the web channel script is missing");
    if (!context_.assets) return fail("the application context carries no assets");

    if (auto dir = app_data_dir()) {
        const auto web = *dir / "webview";
        profile_ = new QWebEngineProfile(QStringLiteral("tarvelle"));
        profile_->setPersistentStoragePath(QString::fromStdString(web.string()));
        profile_->setCachePath(QString::fromStdString((web / "cache").string()));
        profile_->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
        profile_->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    } else {
        profile_ = new QWebEngineProfile();  // nowhere to keep it: off the record
    }

    scheme_ = new AssetSchemeHandler(*context_.assets, this);
    profile_->installUrlSchemeHandler(kScheme, scheme_);

    std::string source(tarvelle::embedded::kBridgeScript);
    const std::string key_mark = "__TARVELLE_CALL_KEY__";
    const std::string channel_mark = "/*__QWEBCHANNEL__*/";
    if (auto at = source.find(key_mark); at != std::string::npos) source.replace(at, key_mark.size(), call_key_);
    if (auto at = source.find(channel_mark); at != std::string::npos)
        source.replace(at, channel_mark.size(), channel_js.readAll().toStdString());
    QWebEngineScript script;
    script.setName(QStringLiteral("tarvelle-bridge"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(qs(source));
    profile_->scripts()->insert(script);

    // The names the installed desktop entry goes by: its file name (the Wayland app id) and the
    // X11 window class (the application name), so that docks group the windows under it.
    QGuiApplication::setDesktopFileName(qs(context_.config.identifier));
    QCoreApplication::setApplicationName(qs(context_.package.package_name));
    // The installed theme icon of the same name as the desktop entry's, so the task list shows the
    // same mark; the compiled-in mark where the package's icons are not installed.
    QIcon fallback;
    const auto& icon = context_.default_window_icon_rgba;
    if (icon.size() == 32 * 32 * 4) {
        QImage image(reinterpret_cast<const uchar*>(icon.data()), 32, 32, 32 * 4, QImage::Format_RGBA8888);
        fallback = QIcon(QPixmap::fromImage(image.copy()));
    }
    QApplication::setWindowIcon(QIcon::fromTheme(qs(context_.config.identifier), fallback));

    for (const auto& config : context_.config.windows)
        if (auto st = open_window(config); !st) return st;

    QTimer::singleShot(0, this, [this] { run_setup(); });
    return {};
}

int QtShell::exec() {
    const int code = QApplication::exec();
    stopping_ = true;
    return code;
}

bool QtShell::end_tasks(std::chrono::milliseconds limit) {
    stopping_ = true;
    // The process is ending: nothing should stay on screen while the tasks wind down.
    for (auto& [label, entry] : windows_)
        if (entry.window) entry.window->hide();
    request_process_stop();
    return runtime_.shutdown(limit);
}

void QtShell::run_setup() {
    if (hooks_.setup) {
        Status st;
        try {
            st = hooks_.setup(*this);
        } catch (const std::exception& e) {
            st = fail(e.what());
        }
        if (!st) {
            std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", st.error().c_str());
            std::fflush(stderr);
            QCoreApplication::exit(101);
            return;
        }
    }
    setup_done_ = true;
    drain_pending();
}

ShellPage* QtShell::new_page(QWebEngineView* view, const std::string& window_label,
                             const std::string& webview_label, shell::WebViewHandlers handlers,
                             bool remote_only) {
    auto* page = new ShellPage(profile_, *this, window_label, webview_label, std::move(handlers),
                               remote_only, view);
    view->setPage(page);
    return page;
}

Status QtShell::open_window(const shell::WindowConfig& config) {
    const std::string address = shell::window_address(context_.config, config.url);
    auto url = parse_url(address);
    if (!url) return bad_url(address);
    if (windows_.contains(config.label)) return fail("a window with label `" + config.label + "` already exists");

    auto* window = new ShellWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    auto* view = new QWebEngineView(window);
    window->set_fill(view);
    auto* page = new_page(view, config.label, config.label, {}, false);
    window->setWindowTitle(qs(config.title));
    window->resize(px(config.width), px(config.height));
    if (config.min_width || config.min_height)
        window->setMinimumSize(px(config.min_width.value_or(0)), px(config.min_height.value_or(0)));
    connect(window, &QObject::destroyed, this, [this, label = config.label] {
        if (auto it = windows_.find(label); it != windows_.end() && !it->second.window) windows_.erase(it);
        std::erase_if(views_, [](const auto& kv) { return !kv.second.view; });
    });
    windows_[config.label] = {window, view};
    window->show();
    page->load(*url);
    return {};
}

QtShell::ViewEntry* QtShell::find_view(const std::string& label) {
    auto it = views_.find(label);
    if (it == views_.end() || !it->second.view || !it->second.page) return nullptr;
    return &it->second;
}

// ---- child web views --------------------------------------------------------------------------

Status QtShell::create_webview(const std::string& window_label, shell::WebViewSpec spec) {
    return on_ui([this, window_label, spec = std::move(spec)]() mutable -> Status {
        auto w = windows_.find(window_label);
        if (w == windows_.end() || !w->second.window) return fail("window not found");
        if (find_view(spec.label)) return fail("a webview with label `" + spec.label + "` already exists");
        auto url = parse_url(spec.url);
        if (!url) return bad_url(spec.url);
        auto* view = new QWebEngineView(w->second.window.data());
        // Child views and windows opened at run time show the service's pages only.
        auto* page = new_page(view, window_label, spec.label, std::move(spec.handlers), true);
        view->setGeometry(px(spec.x), px(spec.y), px(spec.width), px(spec.height));
        connect(view, &QObject::destroyed, this, [this] {
            std::erase_if(views_, [](const auto& kv) { return !kv.second.view; });
        });
        views_[spec.label] = {view, page, window_label};
        view->show();
        view->raise();
        page->load(*url);
        return {};
    });
}

bool QtShell::has_webview(const std::string& label) {
    return on_ui([this, label] { return find_view(label) != nullptr; });
}

template <class F>
Status QtShell::with_view(const std::string& label, F op) {
    return on_ui([this, label, op = std::move(op)]() -> Status {
        ViewEntry* entry = find_view(label);
        if (!entry) return fail("webview not found");
        return op(*entry);
    });
}

Status QtShell::show_webview(const std::string& label) {
    return with_view(label, [](ViewEntry& entry) -> Status {
        entry.view->show();
        entry.view->raise();
        return {};
    });
}
Status QtShell::hide_webview(const std::string& label) {
    return with_view(label, [](ViewEntry& entry) -> Status {
        entry.view->hide();
        return {};
    });
}
Status QtShell::set_webview_position(const std::string& label, double x, double y) {
    return with_view(label, [x, y](ViewEntry& entry) -> Status {
        entry.view->move(px(x), px(y));
        return {};
    });
}
Status QtShell::set_webview_size(const std::string& label, double width, double height) {
    return with_view(label, [width, height](ViewEntry& entry) -> Status {
        entry.view->resize(px(width), px(height));
        return {};
    });
}
Status QtShell::navigate_webview(const std::string& label, const std::string& url) {
    return with_view(label, [url](ViewEntry& entry) -> Status {
        auto u = parse_url(url);
        if (!u) return bad_url(url);
        entry.page->load(*u);
        return {};
    });
}
Status QtShell::eval_webview(const std::string& label, const std::string& script) {
    return with_view(label, [script](ViewEntry& entry) -> Status {
        entry.page->runJavaScript(qs(script));
        return {};
    });
}

Status QtShell::close_webview(const std::string& label) {
    return on_ui([this, label]() -> Status {
        ViewEntry* entry = find_view(label);
        if (!entry) return fail("webview not found");
        const auto page_id = entry->page->id();
        entry->page->detach();
        entry->view->hide();
        entry->view->deleteLater();
        views_.erase(label);
        std::erase_if(subscriptions_, [page_id](const auto& kv) { return kv.second.page_id == page_id; });
        return {};
    });
}

// ---- windows ----------------------------------------------------------------------------------

bool QtShell::has_window(const std::string& label) {
    return on_ui([this, label] {
        auto it = windows_.find(label);
        return it != windows_.end() && it->second.window;
    });
}

Result<shell::PhysicalSize> QtShell::window_inner_size(const std::string& label) {
    return on_ui([this, label]() -> Result<shell::PhysicalSize> {
        auto it = windows_.find(label);
        if (it == windows_.end() || !it->second.window) return fail("window not found");
        QWidget* w = it->second.window;
        const double ratio = w->devicePixelRatioF();
        return shell::PhysicalSize{static_cast<std::uint32_t>(std::lround(w->width() * ratio)),
                                   static_cast<std::uint32_t>(std::lround(w->height() * ratio))};
    });
}

Result<double> QtShell::window_scale_factor(const std::string& label) {
    return on_ui([this, label]() -> Result<double> {
        auto it = windows_.find(label);
        if (it == windows_.end() || !it->second.window) return fail("window not found");
        return it->second.window->devicePixelRatioF();
    });
}

Status QtShell::create_window(shell::WindowSpec spec) {
    return on_ui([this, spec = std::move(spec)]() -> Status {
        if (auto it = windows_.find(spec.label); it != windows_.end() && it->second.window)
            return fail("a window with label `" + spec.label + "` already exists");
        auto url = parse_url(spec.url);
        if (!url) return bad_url(spec.url);
        auto* window = new ShellWindow;
        window->setAttribute(Qt::WA_DeleteOnClose);
        auto* view = new QWebEngineView(window);
        window->set_fill(view);
        auto* page = new_page(view, spec.label, spec.label, {}, true);
        window->setWindowTitle(qs(spec.title));
        window->resize(px(spec.width), px(spec.height));
        if (spec.center) {
            if (QScreen* screen = QGuiApplication::primaryScreen()) {
                const QRect area = screen->availableGeometry();
                window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
            }
        }
        connect(window, &QObject::destroyed, this, [this, label = spec.label] {
            if (auto it = windows_.find(label); it != windows_.end() && !it->second.window) windows_.erase(it);
            std::erase_if(views_, [](const auto& kv) { return !kv.second.view; });
        });
        windows_[spec.label] = {window, view};
        window->show();
        if (spec.focused) {
            window->raise();
            window->activateWindow();
        }
        page->load(*url);
        return {};
    });
}

Status QtShell::close_window(const std::string& label) {
    return on_ui([this, label]() -> Status {
        auto it = windows_.find(label);
        if (it == windows_.end() || !it->second.window) return fail("window not found");
        QPointer<ShellWindow> window = it->second.window;
        windows_.erase(it);
        for (auto v = views_.begin(); v != views_.end();) {
            if (v->second.window_label == label) {
                if (v->second.page) v->second.page->detach();
                v = views_.erase(v);
            } else {
                ++v;
            }
        }
        window->close();
        return {};
    });
}

// ---- events -----------------------------------------------------------------------------------

void QtShell::deliver(const std::string& event, const Json& payload, const std::string& target) {
    for (auto it = subscriptions_.begin(); it != subscriptions_.end();) {
        Subscription& sub = it->second;
        if (!sub.page) {
            it = subscriptions_.erase(it);
            continue;
        }
        const bool target_matches = target.empty() || sub.page->webview_label() == target ||
                                    sub.page->window_label() == target;
        if (sub.event == event && target_matches) {
            const Json message = {{"event", event}, {"id", it->first}, {"payload", payload}};
            Q_EMIT sub.page->bridge()->delivered(sub.handler,
                                               qs(message.dump(-1, ' ', false, Json::error_handler_t::replace)));
        }
        ++it;
    }
}

void QtShell::emit(const std::string& event, const Json& payload) {
    if (QThread::currentThread() == thread()) {
        deliver(event, payload, {});
    } else if (!stopping_) {
        QMetaObject::invokeMethod(this, [this, event, payload] { deliver(event, payload, {}); }, Qt::QueuedConnection);
    }
    notify_native_listeners(event, payload);
}

void QtShell::show_message_box(const std::string& caption, const std::string& text) {
    (void)on_ui([this, caption, text]() -> Status {
        ++message_boxes_;
        drain_pending();
        QMessageBox box(QMessageBox::Critical, qs(caption), qs(text), QMessageBox::Ok);
        box.exec();
        --message_boxes_;
        return {};
    });
}

// ---- the command bridge -----------------------------------------------------------------------

bool QtShell::key_matches(const QString& key) const {
    const QByteArray given = key.toUtf8();
    return static_cast<std::size_t>(given.size()) == call_key_.size() &&
           CRYPTO_memcmp(given.constData(), call_key_.data(), call_key_.size()) == 0;
}

void QtShell::handle_hello(ShellPage& page, const QString& key) {
    if (!key_matches(key)) return;
    drop_subscriptions(page);
}

void QtShell::drop_subscriptions(const ShellPage& page) {
    const auto page_id = page.id();
    std::erase_if(subscriptions_, [page_id](const auto& kv) { return kv.second.page_id == page_id; });
}

void QtShell::handle_call(ShellPage& page, const QString& key, const QString& command,
                          const QString& args, double id) {
    if (!key_matches(key)) {
        std::fputs("tarvelle: dropped a command call that carried a wrong call key\n", stderr);
        std::fflush(stderr);
        return;
    }
    if (!commands_open()) {
        pending_.push_back({&page, command, args, id});
        return;
    }
    serve(page, command, args, id);
}

void QtShell::drain_pending() {
    while (commands_open() && !pending_.empty()) {
        PendingCall next = std::move(pending_.front());
        pending_.pop_front();
        if (next.page) serve(*next.page, next.command, next.args, next.id);
    }
}

void QtShell::serve(ShellPage& page, const QString& command, const QString& args, double id) {
    QPointer<Bridge> bridge(page.bridge());
    auto answer = [bridge, id](Result<std::string> result) {
        auto send = [bridge, id, result = std::move(result)] {
            if (!bridge) return;
            Q_EMIT bridge->answered(id, result.has_value(), qs(result ? *result : result.error()));
        };
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            send();
        else
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(send), Qt::QueuedConnection);
    };

    const std::string name = command.toStdString();
    Json parsed = Json::parse(args.toStdString(), nullptr, false);
    shell::Caller caller{page.window_label(), page.webview_label(),
                         page.url().toString(QUrl::FullyEncoded).toStdString()};
    if (parsed.is_discarded()) {
        answer(fail("invalid args for command `" + name + "`: not JSON"));
        return;
    }
    if (parsed.is_null()) parsed = Json::object();
    shell::CommandCall call(name, std::move(parsed), caller, answer);

    const auto admission =
        shell::admit(context_.capabilities, name, caller.window_label, caller.webview_label, page.is_local());
    try {
        switch (admission.kind) {
            case shell::Admission::Kind::Refused:
                call.reject(admission.error);
                break;
            case shell::Admission::Kind::Application:
                if (!hooks_.commands || !hooks_.commands(*this, call)) call.reject("Command " + name + " not found");
                break;
            case shell::Admission::Kind::Builtin:
                if (admission.plugin == "event")
                    plugin_event(page, admission.command, call);
                else if (admission.plugin == "opener")
                    plugin_opener(admission.command, call);
                else if (admission.plugin == "app")
                    plugin_app(admission.command, call);
                else
                    call.reject("plugin " + admission.plugin + " not found");
                break;
        }
    } catch (const std::exception& e) {
        call.reject(e.what());
    }
}

// ---- built-in plugins -------------------------------------------------------------------------

namespace {

// An event target as the page gives it: {kind: "Any"}, {kind: ..., label} or a bare label.
std::string target_label(const Json& target) {
    if (target.is_string()) return target.get<std::string>();
    if (target.is_object() && target.contains("label") && target["label"].is_string())
        return target["label"].get<std::string>();
    return {};
}

}  // namespace

void QtShell::plugin_event(ShellPage& page, const std::string& command, const shell::CommandCall& call) {
    if (command == "listen") {
        auto event = shell::arg_string(call, "event");
        if (!event) return call.reject(event.error());
        auto handler = shell::arg_value(call, "handler");
        if (!handler) return call.reject(handler.error());
        if (!handler->is_number())
            return call.reject(shell::argument_error(call.name(), "handler",
                                                     "invalid type: " + shell::describe_json(*handler) +
                                                         ", expected a number"));
        const std::string target = call.args().contains("target") ? target_label(call.args()["target"]) : "";
        const auto event_id = ++next_event_id_;
        subscriptions_[event_id] = {&page, page.id(), *event, target, handler->get<double>()};
        return call.resolve(event_id);
    }
    if (command == "unlisten") {
        auto event_id = shell::arg_i64(call, "eventId");
        if (!event_id) return call.reject(event_id.error());
        auto it = subscriptions_.find(static_cast<std::uint64_t>(*event_id));
        if (it != subscriptions_.end() && it->second.page_id == page.id()) subscriptions_.erase(it);
        return call.resolve(nullptr);
    }
    if (command == "emit" || command == "emit_to") {
        auto event = shell::arg_string(call, "event");
        if (!event) return call.reject(event.error());
        const Json payload = call.args().value("payload", Json());
        if (command == "emit") {
            emit(*event, payload);
        } else {
            auto target = shell::arg_value(call, "target");
            if (!target) return call.reject(target.error());
            deliver(*event, payload, target_label(*target));
            notify_native_listeners(*event, payload);
        }
        return call.resolve(nullptr);
    }
    call.reject("Command " + command + " not found");
}

void QtShell::plugin_opener(const std::string& command, const shell::CommandCall& call) {
    if (command == "open_url") {
        auto url = shell::arg_string(call, "url");
        if (!url) return call.reject(url.error());
        if (!context_.capabilities.opener_allows(*url)) return call.reject("Not allowed to open url " + *url);
        if (!QDesktopServices::openUrl(QUrl(qs(*url)))) return call.reject("Failed to open url " + *url);
        return call.resolve(nullptr);
    }
    call.reject("Command " + command + " not found");
}

void QtShell::plugin_app(const std::string& command, const shell::CommandCall& call) {
    const auto& package = context_.package;
    if (command == "version") return call.resolve(package.version);
    if (command == "name") return call.resolve(package.name);
    if (command == "identifier") return call.resolve(context_.config.identifier);
    if (command == "supports_multiple_windows") return call.resolve(true);
    call.reject("Command " + command + " not found");
}

}  // namespace tarvelle::qt
