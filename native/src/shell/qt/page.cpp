#include "shell/qt/page.h"

#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <atomic>

#include "embedded/kTitleCaptureScript.h"
#include "shell/qt/qt_shell.h"

namespace tarvelle::qt {

namespace {

std::atomic<std::uint64_t> next_page_id{1};

// The domain code parses URLs with a strict parser: hand them over fully percent-encoded, never
// in Qt's display form (which turns "%20" into a space).
std::string encoded(const QUrl& url) { return url.toString(QUrl::FullyEncoded).toStdString(); }

bool same_origin(const QUrl& a, const QUrl& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port() == b.port();
}

}  // namespace

Bridge::Bridge(ShellPage* page) : QObject(page), page_(page) {}

void Bridge::call(const QString& key, const QString& command, const QString& args, double id) {
    page_->shell().handle_call(*page_, key, command, args, id);
}

void Bridge::hello(const QString& key) { page_->shell().handle_hello(*page_, key); }

ShellPage::ShellPage(QWebEngineProfile* profile, QtShell& shell, std::string window_label,
                     std::string webview_label, shell::WebViewHandlers handlers, bool remote_only,
                     QObject* parent)
    : QWebEnginePage(profile, parent),
      shell_(shell),
      window_label_(std::move(window_label)),
      webview_label_(std::move(webview_label)),
      handlers_(std::move(handlers)),
      remote_only_(remote_only),
      id_(next_page_id++),
      channel_(new QWebChannel(this)),
      bridge_(new Bridge(this)) {
    channel_->registerObject(QStringLiteral("bridge"), bridge_);
    setWebChannel(channel_, QWebEngineScript::MainWorld);

    // Only a page whose titles are read keeps its long ones (the keeper watches every change
    // of the document).
    if (handlers_.on_title_changed) {
        std::string source(tarvelle::embedded::kTitleCaptureScript);
        const std::string mark = "__TARVELLE_TITLE_LIMIT__";
        if (auto at = source.find(mark); at != std::string::npos)
            source.replace(at, mark.size(), std::to_string(kEngineTitleLimit));
        QWebEngineScript keeper;
        keeper.setName(QStringLiteral("tarvelle-title-keeper"));
        keeper.setInjectionPoint(QWebEngineScript::DocumentCreation);
        keeper.setWorldId(QWebEngineScript::ApplicationWorld);
        keeper.setRunsOnSubFrames(false);
        keeper.setSourceCode(QString::fromStdString(source));
        scripts().insert(keeper);
    }

    connect(this, &QWebEnginePage::loadingChanged, this, &ShellPage::on_loading);
    connect(this, &QWebEnginePage::urlChanged, this, &ShellPage::on_url_changed);
    connect(this, &QWebEnginePage::titleChanged, this, &ShellPage::on_title);
}

bool ShellPage::is_local() const {
    if (remote_only_) return false;
    const QUrl u = url();
    const QString scheme = u.scheme().toLower();
    const int default_port = scheme == QLatin1String("http") ? 80 : scheme == QLatin1String("https") ? 443 : -1;
    const shell::Origin origin{scheme.toStdString(), u.host().toLower().toStdString(), u.port(default_port)};
    return shell::is_local_origin(shell_.config(), origin);
}

void ShellPage::on_title(const QString& title) {
    if (!handlers_.on_title_changed) return;
    if (title.size() < kEngineTitleLimit) {
        hand_title(title);
        return;
    }
    // Cut by the engine. The title keeper of the page's own world has the whole text; its
    // answer comes back on the UI thread.
    const std::string prefix =
        Json(title.toStdString()).dump(-1, ' ', false, Json::error_handler_t::replace);
    const QString script =
        QStringLiteral("window.__tarvelleTakeTitle ? window.__tarvelleTakeTitle(%1) : null")
            .arg(QString::fromStdString(prefix));
    QPointer<ShellPage> self(this);
    runJavaScript(script, QWebEngineScript::ApplicationWorld, [self, title](const QVariant& whole) {
        if (!self) return;
        self->hand_title(whole.typeId() == QMetaType::QString ? whole.toString() : title);
    });
}

void ShellPage::hand_title(const QString& title) {
    // A copy: the handler may close its own view, which drops the page's handlers.
    auto handler = handlers_.on_title_changed;
    if (!handler) return;
    try {
        handler(title.toStdString());
    } catch (...) {
    }
}

void ShellPage::on_loading(const QWebEngineLoadingInfo& info) {
    const bool started = info.status() == QWebEngineLoadingInfo::LoadStartedStatus;
    if (started) guard_unrouted(info.url());
    // The engine reports a start and an end even for a navigation the gate refused; that page
    // never loaded, so its handlers hear nothing of it.
    if (refused_ && info.url() == *refused_) {
        if (!started) refused_.reset();
        return;
    }
    // A later load has ended, so the refused one is over even if the engine never said so (a
    // navigation the page had shown is cut short by the reload that undoes it); a new attempt at
    // that address must meet the gate again.
    if (!started) refused_.reset();
    auto handler = handlers_.on_page_load;
    if (!handler) return;
    // Only a load that succeeded is finished. A failed or stopped load is not: for a host that
    // cannot be reached the engine shows its own error page, which is no page of the service.
    // An HTTP error answer (4xx, 5xx) counts as failed too: the service did not serve the page
    // at that path, so it is neither its workspace, its login page nor a signed-out page, and
    // no sign-in, session verdict or logout may be read from it.
    std::optional<shell::PageLoadPhase> phase;
    if (started) {
        phase = shell::PageLoadPhase::Started;
    } else if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus &&
               !(info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain &&
                 info.errorCode() >= 400)) {
        phase = shell::PageLoadPhase::Finished;
    }
    if (!phase) return;
    try {
        handler(*phase, encoded(info.url()));
    } catch (...) {
    }
}

void ShellPage::on_url_changed(const QUrl& url) {
    // The page shows `url` now. Even one the gate refused can get there: the engine commits
    // some navigations (about:blank) in the page before a refusal reaches it.
    if (refused_ && url == *refused_) {
        undo();
        return;
    }
    guard_unrouted(url);
}

void ShellPage::undo() {
    // The engine has already started or shown the navigation: load again the page the gate last
    // let through (none yet: only stop).
    const QUrl back = shown_;
    QPointer<ShellPage> self(this);
    QTimer::singleShot(0, this, [self, back] {
        if (!self) return;
        self->triggerAction(QWebEnginePage::Stop);
        if (!back.isEmpty()) self->load(back);
    });
}

void ShellPage::guard_unrouted(const QUrl& url) {
    if (url.isEmpty() || url == refused_) return;
    if (url == admitted_) {
        shown_ = url;
        return;
    }
    // Navigations within the document (a fragment, the history API) never reach the gate, and
    // they cannot change the origin.
    if (!shown_.isEmpty() && same_origin(url, shown_) && url.scheme() != QLatin1String("about")) {
        shown_ = url;
        return;
    }
    if (!acceptNavigationRequest(url, NavigationTypeOther, true)) {
        undo();
        return;
    }
    shown_ = url;
}

void ShellPage::leaving_for(const QUrl& url) {
    if (!shown_.isEmpty() && !same_origin(url, shown_)) shell_.drop_subscriptions(*this);
}

bool ShellPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
    // The service's views never show the shell's own pages, whatever their guards would say:
    // a page there would count as the application's own and could call its commands.
    if (remote_only_ && url.scheme() == QLatin1String(QtShell::kScheme)) {
        if (is_main_frame) refused_ = url;
        return false;
    }
    auto handler = handlers_.on_navigation;
    if (!is_main_frame) return true;
    bool allowed = true;
    if (handler) {
        allowed = false;
        try {
            allowed = handler(encoded(url));
        } catch (...) {
        }
    }
    if (!allowed) {
        refused_ = url;
        return false;
    }
    if (refused_ == url) refused_.reset();
    leaving_for(url);
    admitted_ = url;
    return true;
}

// New windows are never opened by pages; links meant for one go to the system's handler
// through the link opener of the page script.
QWebEnginePage* ShellPage::createWindow(WebWindowType) { return nullptr; }

}  // namespace tarvelle::qt
