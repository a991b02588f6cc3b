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
#include <QWheelEvent>
#include <cmath>
#include <cstdio>
#include <utility>
#include <openssl/crypto.h>

#include "common/stop.h"
#include "embedded/kBridgeScript.h"
#include "shell/app_data.h"
#include "shell/capabilities.h"
#include "shell/qt/first_geometry.h"
#include "shell/qt/page.h"
#include "shell/qt/qt_shell_detail.h"
#include "shell/qt/scheme.h"

namespace tarvelle::qt {

using namespace detail;

namespace {

QtShell* g_current = nullptr;

// No view of the client has a page zoom: a page is always shown at zoom 1, so the rectangles the
// front end measures are the window's own logical pixels. The engine zooms a page by a turn of
// the wheel with Ctrl held (and keeps the zoom for the view's life) whenever the page has not
// cancelled that turn, and a page cannot always cancel it: while the engine does not know the
// page's listeners yet (a view that has not drawn its first frames), it hands the turn over
// without waiting for them. So the turn is taken away before the engine sees it, from the widget
// inside each view that takes the view's input; the page does not hear it. The engine binds no
// zoom keys.
class NoWheelZoom : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return false;
        if (!(static_cast<QWheelEvent*>(event)->modifiers() & Qt::ControlModifier)) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        return widget && qobject_cast<QWebEngineView*>(widget->parentWidget());
    }
};

std::string random_key() {
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    static const char* hex = "0123456789abcdef";
    std::string key;
    for (quint32 w : words)
        for (int shift = 28; shift >= 0; shift -= 4) key.push_back(hex[(w >> shift) & 0xf]);
    return key;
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
    // Taken out first: each window's destroyed() would otherwise erase from the map being walked.
    const auto windows = std::exchange(windows_, {});
    for (const auto& [label, entry] : windows)
        if (!entry.window.isNull()) delete entry.window.data();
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
        // A named profile starts at its default path (the application's data location joined
        // with "QtWebEngine" and its name) and writes its preferences there before the storage
        // path below is set. Named after the identifier for that moment, the application's data
        // location is the data folder itself, so nothing lands beside it; the name the windows
        // go by is set below, before the first window.
        QCoreApplication::setApplicationName(qs(context_.config.identifier));
        profile_ = new QWebEngineProfile(QStringLiteral("tarvelle"));
        profile_->setPersistentStoragePath(QString::fromStdString(web.string()));
        profile_->setCachePath(QString::fromStdString((web / "cache").string()));
        profile_->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
        profile_->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    } else {
        profile_ = new QWebEngineProfile();  // nowhere to keep it: off the record
    }

    // The input widget inside a view is the engine's and may be replaced as pages change: the
    // filter watches the application's events rather than one widget.
    QCoreApplication::instance()->installEventFilter(new NoWheelZoom(this));
    track_cookies();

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
                             bool remote_only, QWebEngineProfile* profile) {
    auto* page = new ShellPage(profile ? profile : profile_, *this, window_label, webview_label,
                               std::move(handlers), remote_only, view);
    view->setPage(page);
    return page;
}

Status QtShell::open_window(const shell::WindowConfig& config) {
    const std::string address = shell::window_address(context_.config, config.url);
    auto url = parse_url(address);
    if (!url) return bad_url(address);
    if (windows_.contains(config.label)) return fail("a window with label `" + config.label + "` already exists");

    auto [window, page] = add_window(config.label, config.title, config.width, config.height, false);
    if (config.min_width || config.min_height)
        window->setMinimumSize(px(config.min_width.value_or(0)), px(config.min_height.value_or(0)));
    // A laptop screen with scaling, or a small one, may have less room than the configured size.
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        if (auto fitted = first_geometry(window->size(), window->minimumSize(), screen->availableGeometry())) {
            window->resize(fitted->size());
            window->move(fitted->topLeft());
        }
    }
    window->show();
    page->load(*url);
    return {};
}

QtShell::NewWindow QtShell::add_window(const std::string& label, const std::string& title,
                                       double width, double height, bool remote_only,
                                       bool off_the_record) {
    auto* window = new ShellWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    auto* view = new QWebEngineView(window);
    window->set_fill(view);
    QWebEngineProfile* own = nullptr;
    if (off_the_record) {
        own = new QWebEngineProfile();  // no storage name: off the record, its cache in memory
        // Deleted once the page inside has gone with the window.
        connect(window, &QObject::destroyed, own, &QObject::deleteLater);
    }
    auto* page = new_page(view, label, label, {}, remote_only, own);
    window->setWindowTitle(qs(title));
    window->resize(px(width), px(height));
    connect(window, &QObject::destroyed, this,
            [this, label](QObject* gone) { forget_window(label, gone); });
    windows_[label] = {window, view, window};
    return {window, page};
}

QtShell::ViewEntry* QtShell::find_view(const std::string& label) {
    auto it = views_.find(label);
    if (it == views_.end() || it->second.view.isNull() || it->second.page.isNull()) return nullptr;
    return &it->second;
}

void QtShell::forget_window(const std::string& label, const QObject* gone) {
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second.object != gone) return;
    windows_.erase(it);
    // A widget's destroyed() comes before its children go, so the views inside are whole here.
    forget_views_in(label);
}

void QtShell::forget_views_in(const std::string& window_label) {
    for (auto v = views_.begin(); v != views_.end();) {
        if (v->second.window_label == window_label) {
            if (!v->second.page.isNull()) v->second.page->detach();
            v = views_.erase(v);
        } else {
            ++v;
        }
    }
}

}  // namespace tarvelle::qt
