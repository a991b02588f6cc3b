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

// ---- windows ----------------------------------------------------------------------------------

bool QtShell::has_window(const std::string& label) {
    return on_ui([this, label] {
        auto it = windows_.find(label);
        return it != windows_.end() && it->second.window;
    });
}

Result<shell::PhysicalSize> QtShell::window_inner_size(const std::string& label) {
    return on_ui([this, label]() -> Result<shell::PhysicalSize> {
        auto it = windows_.find(label);
        if (it == windows_.end() || !it->second.window) return fail("window not found");
        QWidget* w = it->second.window;
        const double ratio = w->devicePixelRatioF();
        return shell::PhysicalSize{static_cast<std::uint32_t>(std::lround(w->width() * ratio)),
                                   static_cast<std::uint32_t>(std::lround(w->height() * ratio))};
    });
}

Result<double> QtShell::window_scale_factor(const std::string& label) {
    return on_ui([this, label]() -> Result<double> {
        auto it = windows_.find(label);
        if (it == windows_.end() || !it->second.window) return fail("window not found");
        return it->second.window->devicePixelRatioF();
    });
}

Status QtShell::create_window(shell::WindowSpec spec) {
    return on_ui([this, spec = std::move(spec)]() -> Status {
        if (auto it = windows_.find(spec.label); it != windows_.end() && it->second.window)
            return fail("a window with label `" + spec.label + "` already exists");
        auto url = parse_url(spec.url);
        if (!url) return bad_url(spec.url);
        // Windows opened at run time show the service's pages only.
        auto [window, page] =
            add_window(spec.label, spec.title, spec.width, spec.height, true, spec.off_the_record);
        if (spec.center) {
            if (QScreen* screen = QGuiApplication::primaryScreen()) {
                const QRect area = screen->availableGeometry();
                window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
            }
        }
        window->show();
        if (spec.focused) {
            window->raise();
            window->activateWindow();
        }
        page->load(*url);
        return {};
    });
}

Status QtShell::close_window(const std::string& label) {
    return on_ui([this, label]() -> Status {
        auto it = windows_.find(label);
        if (it == windows_.end() || !it->second.window) return fail("window not found");
        QPointer<ShellWindow> window = it->second.window;
        windows_.erase(it);
        forget_views_in(label);
        window->close();
        return {};
    });
}

Status QtShell::present_window(const std::string& label) {
    return on_ui([this, label]() -> Status {
        auto it = windows_.find(label);
        if (it == windows_.end() || !it->second.window) return fail("window not found");
        ShellWindow* window = it->second.window;
        if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        window->show();
        window->raise();
        window->activateWindow();
        return {};
    });
}

}  // namespace tarvelle::qt
