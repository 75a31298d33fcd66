// Under X11 (what the app asks for on a Wayland session, through XWayland) the clipboard write
// that ends a dictation works while another program has the focus, as it always does in use.
#include "tests/support/RunTask.h"
#include "tests/support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

using namespace std::chrono_literals;
using quorvane::test::waitUntil;
using quorvane::test::XvfbDisplay;

namespace {

class Client
{
public:
    Client(const QStringList &arguments, const QProcessEnvironment &environment)
    {
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(QUORVANE_X11_CLIPBOARD_HELPER), arguments);
    }
    ~Client()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    /// Waits for a line that begins with `prefix` and returns it.
    QString await(const QString &prefix)
    {
        QString found;
        waitUntil(
            [&]() {
                m_output += QString::fromUtf8(m_process.readAllStandardOutput());
                for (const QString &line : m_output.split(QLatin1Char('\n'))) {
                    if (line.startsWith(prefix)) {
                        found = line;
                        return true;
                    }
                }
                return false;
            },
            20s);
        m_output.clear();
        return found;
    }
    void send(const QByteArray &line) { m_process.write(line + '\n'); }
    [[nodiscard]] QString errors() { return QString::fromUtf8(m_process.readAllStandardError()); }

private:
    QProcess m_process;
    QString m_output;
};

} // namespace

TEST(X11Clipboard, TheWriteSucceedsWhileAnotherClientHoldsTheFocus)
{
    XvfbDisplay server;
    if (!XvfbDisplay::isAvailable())
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps installs it)";
    ASSERT_TRUE(server.start()) << "no X server could be started";

    QTemporaryDir runtime;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), server.name());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));

    {
        Client holder({ QStringLiteral("hold-focus") }, environment);
        ASSERT_EQ(holder.await(QStringLiteral("focused")), QStringLiteral("focused")) << qPrintable(holder.errors());

        const QString text = QStringLiteral("dictated while another window has the focus \u2014 \u00e9\u00e8");
        Client writer({ QStringLiteral("write"), text }, environment);
        EXPECT_EQ(writer.await(QStringLiteral("written")), QStringLiteral("written")) << qPrintable(writer.errors());

        holder.send("focus?");
        EXPECT_EQ(holder.await(QStringLiteral("focus ")), QStringLiteral("focus yes"));
        holder.send("read");
        EXPECT_EQ(holder.await(QStringLiteral("clipboard:")), QStringLiteral("clipboard:") + text);
    }
}
