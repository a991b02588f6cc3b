#include "shell/qt/platform.h"

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

#include "shell/qt/display.h"
#include "shell/qt/qt_shell.h"
#include "shell/qt/scheme.h"
#include "shell/startup_error.h"

namespace tarvelle::qt {

namespace {

int g_signal_fds[2] = {-1, -1};

void on_signal(int) {
    const char c = 1;
    [[maybe_unused]] auto n = ::write(g_signal_fds[0], &c, 1);
}

// SIGTERM and SIGINT end the loop normally, so the profile is written out as on a window close.
void quit_on_signals(QObject* owner) {
    if (g_signal_fds[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signal_fds) != 0) return;
    auto* notifier = new QSocketNotifier(g_signal_fds[1], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
        char c;
        [[maybe_unused]] auto n = ::read(g_signal_fds[1], &c, 1);
        QCoreApplication::quit();
    });
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

QtMessageHandler g_previous_handler = nullptr;

// Qt ends the process with a fatal message when its platform cannot start (the plugin missing,
// or failing on its display) or has no screen for a window. That end becomes the failed-start
// report; there is nowhere to show a message box.
void report_fatal(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        shell::show_startup_error(std::string(shell::kShellFailed) + text.toStdString(), {});
        std::fflush(nullptr);
        std::_Exit(1);
    }
    if (g_previous_handler) g_previous_handler(type, context, text);
}

// While it lives, a fatal message of Qt ends the process with the failed-start report.
class FatalReport {
public:
    FatalReport() : previous_(qInstallMessageHandler(report_fatal)) { g_previous_handler = previous_; }
    ~FatalReport() { qInstallMessageHandler(previous_); }
    FatalReport(const FatalReport&) = delete;
    FatalReport& operator=(const FatalReport&) = delete;

private:
    QtMessageHandler previous_;
};

struct AppHolder {
    int* argc;
    char** argv;
    std::unique_ptr<QApplication> app;

    // The error when there is no display to create it on.
    Result<QApplication*> ensure() {
        if (!app) {
            if (auto display = check_display(*argc, argv); !display) return fail(display.error());
            QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
            app = std::make_unique<QApplication>(*argc, argv);
        }
        return app.get();
    }
};

// How long the tasks still running when the loop ends get to stop: the listener looks at the
// stop signal every 50 ms, a request in flight about once a second.
constexpr std::chrono::seconds kTaskLimit{3};

}  // namespace

shell::Platform make_platform(int& argc, char** argv) {
    register_scheme();
    auto holder = std::make_shared<AppHolder>(AppHolder{&argc, argv, nullptr});

    shell::Platform platform;
    platform.run_shell = [holder](shell::AppContext context, shell::ShellHooks hooks) -> Result<int> {
        std::unique_ptr<QtShell> shell;
        {
            // A platform that cannot start ends the process with the failed-start report, from
            // the application object's constructor or, when the platform starts without a
            // screen, from the creation of the first window.
            FatalReport report;
            auto app = holder->ensure();
            if (!app) return fail(app.error());
            shell = std::make_unique<QtShell>(std::move(context), std::move(hooks));
            if (auto st = shell->build(); !st) return fail(st.error());
        }
        QApplication* app = holder->app.get();
        quit_on_signals(app);
        const int code = shell->exec();
        if (!shell->end_tasks(kTaskLimit)) {
            // A task did not stop in time and may still reach the shell, so the shell is never
            // destroyed: the profile is written out and the process ends here.
            shell->release_engine();
            std::fflush(nullptr);
            std::_Exit(code);
        }
        shell.reset();
        return code;
    };
    platform.message_box = [holder](const std::string& caption, const std::string& text) {
        if (QtShell* running = QtShell::current()) {
            running->show_message_box(caption, text);
            return;
        }
        if (!holder->ensure()) return;  // nowhere to show it; standard error has the report
        QMessageBox box(QMessageBox::Critical, QString::fromStdString(caption), QString::fromStdString(text),
                        QMessageBox::Ok);
        box.exec();
    };
    return platform;
}

}  // namespace tarvelle::qt
