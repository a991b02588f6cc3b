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
#include "shell/qt/qt_shell_detail.h"
#include "shell/qt/scheme.h"

namespace tarvelle::qt {

using namespace detail;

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
        connect(view, &QObject::destroyed, this, [this](QObject* gone) {
            std::erase_if(views_, [gone](const auto& kv) { return kv.second.object == gone; });
        });
        views_[spec.label] = {view, page, window_label, view};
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

}  // namespace tarvelle::qt
