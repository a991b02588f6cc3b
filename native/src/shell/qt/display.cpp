#include "shell/qt/display.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstring>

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

// Empty when a Unix socket at `path` takes a connection, else the system's reason.
std::string socket_problem(const QByteArray& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (static_cast<std::size_t>(path.size()) >= sizeof address.sun_path) return std::strerror(ENAMETOOLONG);
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::strerror(errno);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const int error = errno;
    ::close(fd);
    return connected ? std::string() : std::strerror(error);
}

// Empty when the Wayland display answers, else why not. As the Wayland client library does: a
// socket handed over in WAYLAND_SOCKET; else WAYLAND_DISPLAY, a path or a name in the runtime
// folder; else "wayland-0" there.
std::string wayland_display_problem() {
    if (!qEnvironmentVariableIsEmpty("WAYLAND_SOCKET")) return {};
    const QByteArray named = qgetenv("WAYLAND_DISPLAY");
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (named.isEmpty()) {
        if (!runtime.isEmpty() && socket_problem(runtime + "/wayland-0").empty()) return {};
        return "WAYLAND_DISPLAY is not set";
    }
    const std::string quoted = "cannot connect to Wayland display \"";
    if (!named.startsWith('/') && runtime.isEmpty())
        return quoted + named.toStdString() + "\": XDG_RUNTIME_DIR is not set";
    const QByteArray path = named.startsWith('/') ? named : runtime + "/" + named;
    if (auto problem = socket_problem(path); !problem.empty())
        return quoted + path.toStdString() + "\": " + problem;
    return {};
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
