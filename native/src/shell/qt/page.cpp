#include "shell/qt/page.h"

#include <QWebChannel>
#include <QWebEngineScript>
#include <atomic>

#include "shell/qt/qt_shell.h"

namespace tarvelle::qt {

namespace {
std::atomic<std::uint64_t> next_page_id{1};
}

Bridge::Bridge(ShellPage* page) : QObject(page), page_(page) {}

void Bridge::call(const QString& key, const QString& command, const QString& args, double id) {
    page_->shell().handle_call(*page_, key, command, args, id);
}

void Bridge::hello(const QString& key) { page_->shell().handle_hello(*page_, key); }

ShellPage::ShellPage(QWebEngineProfile* profile, QtShell& shell, std::string window_label,
                     std::string webview_label, shell::WebViewHandlers handlers, QObject* parent)
    : QWebEnginePage(profile, parent),
      shell_(shell),
      window_label_(std::move(window_label)),
      webview_label_(std::move(webview_label)),
      handlers_(std::move(handlers)),
      id_(next_page_id++),
      channel_(new QWebChannel(this)),
      bridge_(new Bridge(this)) {
    channel_->registerObject(QStringLiteral("bridge"), bridge_);
    setWebChannel(channel_, QWebEngineScript::MainWorld);

    connect(this, &QWebEnginePage::loadingChanged, this, &ShellPage::on_loading);
    connect(this, &QWebEnginePage::titleChanged, this, [this](const QString& title) {
        // A copy: the handler may close its own view, which drops the page's handlers.
        auto handler = handlers_.on_title_changed;
        if (!handler) return;
        try {
            handler(title.toStdString());
        } catch (...) {
        }
    });
}

bool ShellPage::is_local() const {
    const QUrl u = url();
    const QString scheme = u.scheme().toLower();
    const int default_port = scheme == QLatin1String("http") ? 80 : scheme == QLatin1String("https") ? 443 : -1;
    const shell::Origin origin{scheme.toStdString(), u.host().toLower().toStdString(), u.port(default_port)};
    return shell::is_local_origin(shell_.config(), origin);
}

void ShellPage::on_loading(const QWebEngineLoadingInfo& info) {
    // The engine reports a start and an end even for a navigation the gate refused; that page
    // never loaded, so its handlers hear nothing of it.
    if (refused_ && info.url() == *refused_) {
        if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus) refused_.reset();
        return;
    }
    auto handler = handlers_.on_page_load;
    if (!handler) return;
    const auto phase = info.status() == QWebEngineLoadingInfo::LoadStartedStatus
                           ? shell::PageLoadPhase::Started
                           : shell::PageLoadPhase::Finished;
    try {
        handler(phase, info.url().toString().toStdString());
    } catch (...) {
    }
}

bool ShellPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
    auto handler = handlers_.on_navigation;
    if (!is_main_frame || !handler) return true;
    bool allowed = false;
    try {
        allowed = handler(url.toString().toStdString());
    } catch (...) {
    }
    if (!allowed)
        refused_ = url;
    else if (refused_ == url)
        refused_.reset();
    return allowed;
}

// New windows are never opened by pages; links meant for one go to the system's handler
// through the link opener of the page script.
QWebEnginePage* ShellPage::createWindow(WebWindowType) { return nullptr; }

}  // namespace tarvelle::qt
