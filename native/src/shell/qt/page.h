#pragma once
// One web page of the shell: the navigation gate, the page-load and title notifications of its
// handlers, and the page's command bridge (a QWebChannel with one object).
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <cstdint>
#include <optional>
#include <string>

#include "shell/qt/history_snapshot.h"
#include "shell/shell.h"

class QWebChannel;

namespace tarvelle::qt {

class QtShell;
class ShellPage;

// The page side reaches native code only through this object.
class Bridge : public QObject {
    Q_OBJECT
public:
    explicit Bridge(ShellPage* page);

    // One command call; `args` is the JSON text of the arguments, `id` the page's call id.
    Q_INVOKABLE void call(const QString& key, const QString& command, const QString& args, double id);
    // Sent once per document when the page's channel is up: subscriptions of an earlier document
    // of this page are dropped.
    Q_INVOKABLE void hello(const QString& key);

Q_SIGNALS:
    // ok: `text` is the answer's JSON text; otherwise the error text.
    void answered(double id, bool ok, const QString& text);
    // An event for the page-side callback `handler`; `event` is the JSON text {event, id, payload}.
    void delivered(double handler, const QString& event);

private:
    ShellPage* page_;
};

class ShellPage : public QWebEnginePage {
    Q_OBJECT
public:
    // `remote_only`: the page shows the service's pages, never the shell's own asset scheme.
    ShellPage(QWebEngineProfile* profile, QtShell& shell, std::string window_label,
              std::string webview_label, shell::WebViewHandlers handlers, bool remote_only,
              QObject* parent);

    // The engine cuts the titles it reports at this many UTF-16 units.
    static constexpr int kEngineTitleLimit = 4096;

    const std::string& window_label() const { return window_label_; }
    const std::string& webview_label() const { return webview_label_; }
    std::uint64_t id() const { return id_; }
    Bridge* bridge() const { return bridge_; }
    QtShell& shell() const { return shell_; }
    // Whether the page currently shows the application's own origin.
    bool is_local() const;
    // The view is being closed: its handlers are not called any more.
    void detach() { handlers_ = {}; }
    // Counts the documents the page has shown: an answer or event meant for one is never handed
    // to a later one.
    std::uint64_t document() const { return document_; }
    // The page's document has been replaced: what the one before asked for ends with it.
    void new_document();

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    void on_loading(const QWebEngineLoadingInfo& info);
    void on_url_changed(const QUrl& url);
    void on_title(const QString& title);
    void hand_title(const QString& title);
    // Asks the navigation handler about a main-frame URL the engine did not route through
    // acceptNavigationRequest; a refused one is undone.
    void guard_unrouted(const QUrl& url);
    // Undoes the refusal of a navigation the engine had already started or shown.
    void undo();
    // Returns to the page an undo goes back to, if one is waiting.
    void restore();
    void return_to(const QUrl& back);
    // The undo's entry, a form's answer, was not in the engine's cache: its address is shown
    // plainly in its place.
    void show_as_get();
    void refuse(const QUrl& url);
    // Takes note of the document on screen: shown once it has passed the gate; the page's
    // event subscriptions end when it is of another origin than the one before.
    void note_shown();

    QtShell& shell_;
    std::string window_label_;
    std::string webview_label_;
    shell::WebViewHandlers handlers_;
    bool remote_only_;
    std::optional<QUrl> refused_;
    std::uint64_t refusals_ = 0;     // counts refusals, so that each is undone once
    std::uint64_t undone_ = 0;       // the refusal undone last
    bool refusal_on_screen_ = false;  // from an undo until a page of the gate's is shown again
    bool loading_ = false;           // between a reported start and its end
    std::optional<QUrl> restore_;    // an undo's page, returned to when the refused load has ended
    bool undoing_ = false;           // an undo's navigation is under way
    bool brought_back_ = false;      // the document on screen is one an undo brought back
    bool as_it_loads_ = false;       // the last refusal came while a page was loading
    bool undo_restoring_ = false;    // an undo's rebuilt history is loading its current entry
    std::optional<QUrl> admitted_;  // the last main-frame URL the gate let through
    QUrl shown_;                    // the document on screen that the gate let through
    HistorySnapshot shown_history_;  // the history as it was with that document on screen
    HistorySnapshot undo_history_;   // the history the undo under way puts back
    QUrl on_screen_;                // the document on screen, as last seen
    std::uint64_t id_;
    std::uint64_t document_ = 0;
    QWebChannel* channel_;
    Bridge* bridge_;
};

}  // namespace tarvelle::qt
