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

void QtShell::show_message_box(const std::string& caption, const std::string& text) {
    (void)on_ui([this, caption, text]() -> Status {
        ++message_boxes_;
        drain_pending();
        QMessageBox box(QMessageBox::Critical, qs(caption), qs(text), QMessageBox::Ok);
        box.exec();
        --message_boxes_;
        return {};
    });
}

}  // namespace tarvelle::qt
