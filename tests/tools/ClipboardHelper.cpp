// A small client for the clipboard tests, on X11 or Wayland (whatever QT_QPA_PLATFORM says).
// "hold-focus" shows a window, takes the input focus and answers "focus?" and "read" on stdin;
// "write [--no-wayland-clipboard] TEXT" puts TEXT on the clipboard the way the app does (without
// any window of its own), says "written" or "refused" as the app would count it, and keeps serving
// it until stdin closes. "--no-wayland-clipboard" leaves out the compositor's clipboard protocol,
// as on a desktop that offers none.
#include "Quorvane/dictation/ClipboardPasteboard.h"
#include "platform/linux/DataControlClipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QSocketNotifier>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Calls `onLine` for each line on stdin and quits at its end.
void readCommands(QApplication &app, std::function<void(const QByteArray &)> onLine)
{
    auto *notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier, buffer, onLine]() {
        char chunk[256];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            notifier->setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        buffer->append(chunk, int(n));
        qsizetype end;
        while ((end = buffer->indexOf('\n')) >= 0) {
            const QByteArray line = buffer->left(end);
            buffer->remove(0, end + 1);
            onLine(line);
        }
    });
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() >= 2 && arguments.at(1) == QLatin1String("hold-focus")) {
        QWidget window;
        window.setWindowTitle(QStringLiteral("focus holder"));
        window.resize(200, 100);
        window.show();
        window.activateWindow();
        QObject::connect(&app, &QGuiApplication::focusWindowChanged, &app, [&window](QWindow *focus) {
            if (focus && focus == window.windowHandle())
                say(QStringLiteral("focused"));
        });
        readCommands(app, [&window](const QByteArray &line) {
            if (line == "focus?")
                say(QGuiApplication::focusWindow() == window.windowHandle() ? QStringLiteral("focus yes")
                                                                            : QStringLiteral("focus no"));
            else if (line == "read")
                say(QStringLiteral("clipboard:") + QGuiApplication::clipboard()->text(QClipboard::Clipboard));
            else if (line == "quit")
                QCoreApplication::quit();
        });
        return app.exec();
    }
    if (arguments.size() >= 3 && arguments.at(1) == QLatin1String("write")) {
        const bool withProtocol = arguments.at(2) != QLatin1String("--no-wayland-clipboard");
        quorvane::platform::DataControlClipboard wayland;
        quorvane::ClipboardPasteboard pasteboard(withProtocol ? &wayland : nullptr,
            quorvane::ClipboardPasteboard::qtReadBackOn(QGuiApplication::platformName()));
        say(pasteboard.writeText(arguments.last()) ? QStringLiteral("written") : QStringLiteral("refused"));
        readCommands(app, [](const QByteArray &line) {
            if (line == "quit")
                QCoreApplication::quit();
        });
        return app.exec();
    }
    std::fprintf(stderr, "usage: %s hold-focus | write [--no-wayland-clipboard] TEXT\n", argv[0]);
    return 2;
}
