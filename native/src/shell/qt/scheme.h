#pragma once
// Serves the embedded front end under the local origin tarvelle://localhost.
#include <QWebEngineUrlSchemeHandler>

#include "shell/assets.h"

namespace tarvelle::qt {

class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    AssetSchemeHandler(const shell::AssetTable& assets, QObject* parent)
        : QWebEngineUrlSchemeHandler(parent), assets_(assets) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    const shell::AssetTable& assets_;
};

// Registers the scheme with the web engine; must run before the QApplication exists.
void register_scheme();

}  // namespace tarvelle::qt
