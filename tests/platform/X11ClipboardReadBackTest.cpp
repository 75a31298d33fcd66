// The read-back of the X11 clipboard as a program that pastes reads it: what another owner's
// answers tell, however late they come, within limits of its own.
#include "platform/linux/X11Clipboard.h"

#include "tests/support/RunTask.h"
#include "tests/support/X11CopyOnAThread.h"
#include "tests/support/X11CopyingProgram.h"
#include "tests/support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <xcb/xcb.h>

using namespace std::chrono_literals;

namespace quorvane::platform {

void PrintTo(X11Clipboard::Reading reading, std::ostream *out)
{
    switch (reading) {
    case X11Clipboard::Reading::ours:
        *out << "ours";
        return;
    case X11Clipboard::Reading::anotherCopy:
        *out << "anotherCopy";
        return;
    case X11Clipboard::Reading::nothing:
        *out << "nothing";
        return;
    }
}

namespace {

using Reading = X11Clipboard::Reading;
using test::X11CopyOnAThread;

/// A client of the test's own that can hold the X server to itself, so that no other is answered.
class ServerHolder
{
public:
    explicit ServerHolder(const QByteArray &display)
        : m_connection(xcb_connect(display.constData(), nullptr))
    { }
    ~ServerHolder() { xcb_disconnect(m_connection); }
    ServerHolder(const ServerHolder &) = delete;
    ServerHolder &operator=(const ServerHolder &) = delete;

    void hold(bool held)
    {
        if (held)
            xcb_grab_server(m_connection);
        else
            xcb_ungrab_server(m_connection);
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

private:
    xcb_connection_t *m_connection;
};

/// The clipboard's X11 side on a private X server, which has claimed `dictated`; another program
/// then takes the clipboard, and the test reads what it holds.
class X11ClipboardReadBack : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!test::XvfbDisplay::isAvailable())
            GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps installs it)";
        ASSERT_TRUE(m_x11.start()) << "no X server could be started";
        m_clipboard = X11Clipboard::open(display());
        ASSERT_TRUE(m_clipboard);
    }

    [[nodiscard]] QByteArray display() const { return m_x11.name().toLatin1(); }
    X11Clipboard &clipboard() { return *m_clipboard; }

    /// Makes `text` the clipboard, as a write does.
    void claim(const QByteArray &text)
    {
        m_clipboard->claim(text);
        ASSERT_TRUE(pumpUntil([this]() { return m_clipboard->claimed().has_value(); }, 10s));
        ASSERT_TRUE(m_clipboard->claimed().value_or(false));
    }

    /// Serves the clipboard's connections (and the test's own programs) until `condition` holds or
    /// `timeout` passes.
    template <typename Condition> bool pumpUntil(Condition condition, std::chrono::milliseconds timeout)
    {
        return test::waitUntil(
            [&]() {
                m_clipboard->dispatch();
                return condition();
            },
            timeout);
    }

    /// Waits for the read-back's end.
    std::optional<Reading> readBack(std::chrono::milliseconds timeout = 20s)
    {
        pumpUntil([this]() { return m_clipboard->readBack().has_value(); }, timeout);
        return m_clipboard->readBack();
    }

private:
    test::XvfbDisplay m_x11;
    std::unique_ptr<X11Clipboard> m_clipboard;
};

TEST_F(X11ClipboardReadBack, AnOwnerWhoseAnswersWaitOnAHeldServerIsGivenTheTimeItWasHeld)
{
    // Another program copies and, before each answer, asks the X server something. Once both
    // questions are out, another client holds the server for longer than the owner has to answer.
    claim("dictated");
    X11CopyOnAThread another(display(), "STRING", "caf\xe9", { .after = 300ms, .held = true, .asksServerFirst = true });
    ASSERT_TRUE(another.claimed());
    clipboard().startReadBack({ .askTextAfter = 1s, .answerLimit = 2s, .readLimit = 30s });
    ASSERT_TRUE(pumpUntil([&]() { return another.asked("UTF8_STRING") == 1; }, 10s)) << "the text was not asked for";

    ServerHolder holder(display());
    holder.hold(true);
    another.answerWaiting();
    pumpUntil([]() { return false; }, 3s);
    holder.hold(false);
    // Its list of types names another: its copy.
    EXPECT_EQ(readBack(), Reading::anotherCopy);
}

TEST_F(X11ClipboardReadBack, ALateListOfTypesIsNeverTakenForTheText)
{
    // A window that lists only this process's text types and gives an empty text (a compositor's
    // bridge that has lost its source) answers the list only once the text was asked for too.
    claim("dictated");
    for (const bool listFirst : { true, false }) {
        SCOPED_TRACE(listFirst ? "the list answered first" : "the text answered first");
        X11CopyOnAThread bridge(display(), "UTF8_STRING", "", { .held = true });
        ASSERT_TRUE(bridge.claimed());
        clipboard().startReadBack({ .askTextAfter = 1s, .answerLimit = 4s, .readLimit = 30s });
        ASSERT_TRUE(pumpUntil([&]() { return bridge.asked("UTF8_STRING") == 1; }, 10s));
        if (listFirst) {
            bridge.answerWaiting();
        } else {
            bridge.answerWaiting("UTF8_STRING");
            ASSERT_TRUE(pumpUntil([&]() { return bridge.answered("UTF8_STRING") == 1; }, 10s));
            bridge.answerWaiting("TARGETS");
        }
        EXPECT_EQ(readBack(), Reading::nothing);
    }
}

TEST_F(X11ClipboardReadBack, AListOfTypesThatComesAfterItsTimeCountsWhileTheTextIsStillAwaited)
{
    // Another program, whose copy is Latin-1 text alone, answers the list of its types only once
    // that question's time has run out and the text is asked for instead (which it leaves
    // unanswered).
    claim("dictated");
    X11CopyOnAThread another(display(), "STRING", "caf\xe9", { .held = true });
    ASSERT_TRUE(another.claimed());
    clipboard().startReadBack({ .askTextAfter = 20s, .answerLimit = 2s, .readLimit = 30s });
    ASSERT_TRUE(pumpUntil([&]() { return another.asked("UTF8_STRING") == 1; }, 10s))
        << "the text was not asked for once the list's time ran out";
    another.answerWaiting("TARGETS");
    // Its list names another type: its copy.
    EXPECT_EQ(readBack(), Reading::anotherCopy);
}

TEST_F(X11ClipboardReadBack, AReadEndsWithinItsLimitHoweverSlowlyTheOwnerSendsItsText)
{
    // Another program sends its text in increments of one byte, each a moment after it was asked
    // for: every piece comes in time, the whole would take far longer than a read may.
    const QByteArray dictated = QByteArray("dictated ").repeated(20);
    claim(dictated);
    QStringList told;
    test::X11CopyingProgram another({ { "UTF8_STRING", QByteArray(dictated).replace('d', 'D') } },
        { .incremental = true, .pieceSize = 1, .pieceDelay = 100ms },
        [&told](const QString &line) { told.append(line); });
    ASSERT_TRUE(another.start(display()));
    ASSERT_TRUE(pumpUntil([&]() { return told.contains(QStringLiteral("offered")); }, 10s));
    clipboard().startReadBack({ .askTextAfter = 1s, .answerLimit = 2s, .readLimit = 3s });
    EXPECT_EQ(readBack(10s), Reading::anotherCopy) << "the read went on with the owner";
    EXPECT_LT(another.piecesSent(), dictated.size());
}

} // namespace
} // namespace quorvane::platform
