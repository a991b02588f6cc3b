#include "shell/qt/display.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QtGlobal>
#include <xcb/xcb.h>

#include <optional>
#include <string>
#include <vector>

namespace tarvelle::qt {

namespace {

// The value after `-name` (or `--name`) on the command line, as Qt reads its own options.
std::optional<QByteArray> option(int argc, char** argv, const QByteArray& name) {
    for (int i = 1; i + 1 < argc; ++i) {
        QByteArray arg(argv[i]);
        if (arg.startsWith("--")) arg = arg.mid(1);
        if (arg == "-" + name) return QByteArray(argv[i + 1]);
    }
    return std::nullopt;
}

// Empty when the X display answers, else why not.
std::string x_display_problem(const std::optional<QByteArray>& named) {
    const QByteArray display = named ? *named : qgetenv("DISPLAY");
    if (display.isEmpty()) return "DISPLAY is not set";
    xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
    const bool failed = xcb_connection_has_error(connection) != 0;
    xcb_disconnect(connection);
    if (failed) return "cannot connect to X display \"" + display.toStdString() + "\"";
    return {};
}

// The Wayland client library connects to WAYLAND_DISPLAY, else to "wayland-0" in the runtime
// folder; only whether one is there is looked at.
std::string wayland_display_problem() {
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return {};
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() &&
        QFileInfo::exists(QDir(runtime).filePath(QStringLiteral("wayland-0"))))
        return {};
    return "WAYLAND_DISPLAY is not set";
}

}  // namespace

Status check_display(int argc, char** argv) {
    QByteArray platforms = option(argc, argv, "platform").value_or(qgetenv("QT_QPA_PLATFORM"));
    // Without a choice Qt takes the X display, or Wayland in a Wayland session.
    if (platforms.isEmpty()) platforms = "xcb;wayland";
    const auto display = option(argc, argv, "display");

    std::vector<std::string> problems;
    for (const QByteArray& entry : platforms.split(';')) {
        const QByteArray name = entry.split(':').first().trimmed();
        if (name.isEmpty()) continue;
        std::string problem;
        if (name == "xcb")
            problem = x_display_problem(display);
        else if (name.startsWith("wayland"))
            problem = wayland_display_problem();
        else
            return {};
        if (problem.empty()) return {};
        problems.push_back(std::move(problem));
    }
    if (problems.empty()) return {};
    std::string text = "no display to show the windows on (";
    for (std::size_t i = 0; i < problems.size(); ++i) text += (i ? ", " : "") + problems[i];
    return fail(text + ")");
}

}  // namespace tarvelle::qt
