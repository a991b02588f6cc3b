#include "shell/qt/page.h"

#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWebChannel>
#include <QWebEngineHistory>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <atomic>
#include <utility>

#include "embedded/kTitleCaptureScript.h"
#include "shell/qt/qt_shell.h"

namespace tarvelle::qt {

namespace {

std::atomic<std::uint64_t> next_page_id{1};

// The engine's error for an entry it would have to fetch again but may take from its cache only
// (a form's answer it did not keep).
constexpr int kCacheMiss = -400;

// The domain code parses URLs with a strict parser: hand them over fully percent-encoded, never
// in Qt's display form (which turns "%20" into a space).
std::string encoded(const QUrl& url) { return url.toString(QUrl::FullyEncoded).toStdString(); }

bool same_origin(const QUrl& a, const QUrl& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port() == b.port();
}

// Navigations within the document (a fragment, the history API) never reach the gate, and they
// cannot change the origin.
bool in_document(const QUrl& url, const QUrl& shown) {
    return same_origin(url, shown) && url.scheme() != QLatin1String("about");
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
    if (!handlers_.on_title_changed || refusal_on_screen_) return;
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
    // Asked before this load counts as one: whether a page was loading when it asked to leave is
    // the state before it.
    if (started) guard_unrouted(info.url());
    loading_ = started;
    if (!started) {
        // Whether or not it met the gate, an undo's navigation is over.
        undoing_ = false;
        if (std::exchange(undo_restoring_, false) && info.status() == QWebEngineLoadingInfo::LoadFailedStatus &&
            info.errorCode() == kCacheMiss) {
            // A form's answer that the cache did not keep: the engine would only send the form
            // again, and shows its form-resubmission error page instead. The form's address
            // is shown plainly in its place, once this load is over.
            QPointer<ShellPage> self(this);
            QTimer::singleShot(0, this, [self] {
                if (self) self->show_as_get();
            });
        } else {
            note_shown();
            restore();
        }
    }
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
    // cannot be reached the engine shows its own error page, which is no page of the service;
    // an HTTP error answer (4xx, 5xx) the engine reports as failed too, so no sign-in, session
    // verdict or logout is read from a page the service did not serve. A failed one is reported
    // as such; a stopped one (the view closed or sent elsewhere) not at all.
    std::optional<shell::PageLoadPhase> phase;
    if (started) {
        phase = shell::PageLoadPhase::Started;
    } else if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
        phase = shell::PageLoadPhase::Finished;
    } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
        phase = shell::PageLoadPhase::Failed;
    }
    if (!phase) return;
    try {
        handler(*phase, encoded(info.url()));
    } catch (...) {
    }
}

void ShellPage::on_url_changed(const QUrl& url) {
    // Even a page the gate refused can get on screen: the engine commits some navigations
    // (about:blank) in the page before a refusal reaches it.
    if (refused_ && url == *refused_) {
        undo();
        return;
    }
    guard_unrouted(url);
    note_shown();
}

void ShellPage::note_shown() {
    // The current history entry is the document on screen; a URL asked for, started or
    // redirected to is not, until it commits (an answer 204, a download or a refused redirect
    // never does).
    const QUrl current = history()->currentItem().url();
    if (current.isEmpty()) return;
    // Subscriptions belong to the document that made them: none may reach a document of
    // another origin, whether the gate let it through or not.
    if (!on_screen_.isEmpty() && !same_origin(current, on_screen_)) new_document();
    on_screen_ = current;
    if (current == refused_) return;
    if (current != admitted_ && !(!shown_.isEmpty() && in_document(current, shown_))) return;
    shown_ = current;
    // Not while an undo's entry is still loading: the engine's error page in its place is no
    // state to return to.
    if (!undo_restoring_) shown_history_ = HistorySnapshot(*history());
    refusal_on_screen_ = false;
}

void ShellPage::new_document() {
    ++document_;
    shell_.drop_subscriptions(*this);
}

void ShellPage::undo() {
    // Once per refusal: the engine reports a refused page both as started and as shown.
    if (undone_ == refusals_) return;
    undone_ = refusals_;
    refusal_on_screen_ = true;
    // The page on screen before the refused one is returned to (none yet: only stop), once the
    // refused load has ended: a load begun while another is still reported is never reported.
    // A page that an undo brought back and that leaves again by itself as it loads is not
    // brought back a second time, or it would be fetched over and over: the refused page stays,
    // unheard by the handlers, until the next navigation. A refusal that comes once the page has
    // loaded (a link the user follows, however soon) is undone every time.
    if (!(brought_back_ && as_it_loads_)) {
        restore_ = shown_;
        undo_history_ = shown_history_;
    }
    QPointer<ShellPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        if (self->loading_) self->triggerAction(QWebEnginePage::Stop);
        if (!self->loading_) self->restore();
    });
}

void ShellPage::restore() {
    if (!restore_) return;
    const QUrl back = *restore_;
    restore_.reset();
    if (back.isEmpty()) return;
    QPointer<ShellPage> self(this);
    QTimer::singleShot(0, this, [self, back] {
        if (self) self->return_to(back);
    });
}

void ShellPage::return_to(const QUrl& back) {
    QWebEngineHistory* entries = history();
    const HistorySnapshot& was = undo_history_;
    // The refused page never took the place of the one shown: nothing to undo.
    if (entries->count() == was.count() && entries->currentItemIndex() == was.index() &&
        entries->currentItem().url() == back)
        return;
    undoing_ = true;
    brought_back_ = true;
    // The history as it was before the refused page committed, entries ahead of the shown one
    // included, and no entry of the refused page: the engine can drop none, so the history is
    // rebuilt from a copy. The shown document itself is gone: its entry is loaded again, from the
    // cache where the engine has it, as a history navigation is; the answer of a form is taken
    // from the cache only, and is never sent again.
    undo_restoring_ = true;
    if (was.restore(*entries)) return;
    undo_restoring_ = false;
    // No copy the engine takes: the shown page is loaded anew, after the refused one.
    load(back);
}

void ShellPage::show_as_get() {
    // In place of the engine's error page, in its entry: the history stays as it was.
    undoing_ = true;
    const std::string target = Json(encoded(shown_)).dump();
    runJavaScript(QStringLiteral("location.replace(%1)").arg(QString::fromStdString(target)),
                  QWebEngineScript::ApplicationWorld);
}

void ShellPage::refuse(const QUrl& url) {
    refused_ = url;
    as_it_loads_ = loading_;
    ++refusals_;
}

void ShellPage::guard_unrouted(const QUrl& url) {
    if (url.isEmpty() || url == refused_ || url == admitted_) return;
    if (!shown_.isEmpty() && in_document(url, shown_)) return;
    if (!acceptNavigationRequest(url, NavigationTypeOther, true)) undo();
}

bool ShellPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
    // The service's views never show the shell's own pages, whatever their guards would say:
    // a page there would count as the application's own and could call its commands.
    if (remote_only_ && url.scheme() == QLatin1String(QtShell::kScheme)) {
        if (is_main_frame) refuse(url);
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
        refuse(url);
        return false;
    }
    if (refused_ == url) refused_.reset();
    admitted_ = url;
    // Any navigation but an undo's own shows a document no undo brought back.
    if (!std::exchange(undoing_, false)) brought_back_ = false;
    return true;
}

// New windows are never opened by pages; links meant for one go to the system's handler
// through the link opener of the page script.
QWebEnginePage* ShellPage::createWindow(WebWindowType) { return nullptr; }

}  // namespace tarvelle::qt
