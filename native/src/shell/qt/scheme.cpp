#include "shell/qt/scheme.h"

#include <QBuffer>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "shell/qt/qt_shell.h"

namespace tarvelle::qt {

void register_scheme() {
    static bool done = false;
    if (done) return;
    done = true;
    QWebEngineUrlScheme scheme(QtShell::kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
    // A secure, standard origin: module scripts (loaded in CORS mode) and local storage work on
    // it as on https. fetch() does not: in this engine every fetch() of this origin fails with
    // "Failed to fetch", so the front end reads nothing through it.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (url.host() != QLatin1String("localhost")) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    const QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
    auto served = shell::serve_asset(assets_, std::string_view(path.constData(), path.size()));
    if (!served) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    auto* buffer = new QBuffer;
    buffer->setData(QByteArray(served->bytes.data(), static_cast<qsizetype>(served->bytes.size())));
    buffer->open(QIODevice::ReadOnly);
    connect(job, &QObject::destroyed, buffer, &QObject::deleteLater);
    job->reply(QByteArray::fromStdString(served->content_type), buffer);
}

}  // namespace tarvelle::qt
