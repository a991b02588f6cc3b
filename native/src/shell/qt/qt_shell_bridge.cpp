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

// ---- the command bridge -----------------------------------------------------------------------

bool QtShell::key_matches(const QString& key) const {
    const QByteArray given = key.toUtf8();
    return static_cast<std::size_t>(given.size()) == call_key_.size() &&
           CRYPTO_memcmp(given.constData(), call_key_.data(), call_key_.size()) == 0;
}

void QtShell::handle_hello(ShellPage& page, const QString& key) {
    if (!key_matches(key)) return;
    // A new document of the page is up: the one before it is gone.
    page.new_document();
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
        pending_.push_back({&page, page.document(), command, args, id});
        return;
    }
    serve(page, page.document(), command, args, id);
}

void QtShell::drain_pending() {
    while (commands_open() && !pending_.empty()) {
        PendingCall next = std::move(pending_.front());
        pending_.pop_front();
        if (next.page) serve(*next.page, next.document, next.command, next.args, next.id);
    }
}

void QtShell::serve(ShellPage& page, std::uint64_t document, const QString& command, const QString& args,
                    double id) {
    QPointer<ShellPage> asker(&page);
    auto answer = [asker, document, id](Result<std::string> result) {
        // The page's one bridge object speaks to whatever document the page holds now: an answer
        // whose document is gone would reach the next one (another origin's, or a call of the
        // same id), so it is dropped.
        auto send = [asker, document, id, result = std::move(result)] {
            if (!asker || asker->document() != document) return;
            Q_EMIT asker->bridge()->answered(id, result.has_value(), qs(result ? *result : result.error()));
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
