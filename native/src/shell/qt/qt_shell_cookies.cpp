#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <algorithm>

#include "shell/qt/qt_shell.h"

namespace tarvelle::qt {

namespace {

// Whether a cookie of `domain` (as the store gives it: a leading dot for a domain cookie) is
// sent to `host`: the host's own, or one of a domain the host lies in.
bool reaches(const QString& domain, const QString& host) {
    QString d = domain.toLower();
    if (d.startsWith(u'.')) d.remove(0, 1);
    const QString h = host.toLower();
    return !d.isEmpty() && (h == d || h.endsWith(u'.' + d));
}

bool same_cookie(const QNetworkCookie& a, const QNetworkCookie& b) {
    return a.hasSameIdentifier(b);
}

}  // namespace

void QtShell::track_cookies() {
    QWebEngineCookieStore* store = profile_->cookieStore();
    connect(store, &QWebEngineCookieStore::cookieAdded, this, [this](const QNetworkCookie& cookie) {
        std::erase_if(cookies_, [&](const QNetworkCookie& c) { return same_cookie(c, cookie); });
        cookies_.push_back(cookie);
    });
    connect(store, &QWebEngineCookieStore::cookieRemoved, this,
            [this](const QNetworkCookie& cookie) {
                std::erase_if(cookies_,
                              [&](const QNetworkCookie& c) { return same_cookie(c, cookie); });
            });
    // The cookies kept on disk from earlier runs arrive as additions too.
    store->loadAllCookies();
}

Status QtShell::remove_cookies(const std::vector<std::string>& hosts) {
    return on_ui([this, hosts]() -> Status {
        if (!profile_) return fail("the shell has stopped");
        QWebEngineCookieStore* store = profile_->cookieStore();
        std::vector<QNetworkCookie> keep;
        for (const QNetworkCookie& cookie : cookies_) {
            const bool theirs =
                std::any_of(hosts.begin(), hosts.end(), [&](const std::string& host) {
                    return reaches(cookie.domain(), QString::fromStdString(host));
                });
            if (theirs)
                store->deleteCookie(cookie);
            else
                keep.push_back(cookie);
        }
        cookies_ = std::move(keep);
        return {};
    });
}

}  // namespace tarvelle::qt
