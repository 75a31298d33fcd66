/*
 * Tests how TrayMenu builds its transcript part from a TranscriptHistory and a HotkeyPreference,
 * and how its menu entries reach their callbacks and the updater. The fixture keeps a history in
 * the temporary directory, with in-memory defaults and fake time, and sets it and the preference
 * as AppDelegate's shared instances before any menu is built. Tests either call
 * TrayMenu::transcriptItems directly or emit aboutToShow, as opening the menu does, and then look
 * entries up by object name.
 */
#include "Quorvane/shell/TrayMenu.h"
#include "Quorvane/dictation/HotkeyPreference.h"
#include "Quorvane/history/TranscriptHistory.h"
#include "Quorvane/shell/AppDelegate.h"
#include "Quorvane/shell/UpdaterService.h"
#include "platform/BundleInfo.h"
#include "platform/fake/FakeActivationPolicy.h"
#include "platform/fake/FakeBundleInfo.h"
#include "platform/fake/FakeTime.h"
#include "platform/fake/FakeUpdaterBackend.h"
#include "platform/fake/InMemoryDefaults.h"
#include "tests/Quorvane/history/HistoryTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>

using namespace quorvane;
using Kind = TrayMenu::Item::Kind;

namespace {

class TrayMenuTest : public test::TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // path() names the temporary directory made by TempDirTest::SetUp, so the base set-up has
        // to run first.
        history = std::make_unique<TranscriptHistory>(defaults, time, path());
        // The tracker does nothing, so the choices the tests set are not reported anywhere.
        preference.setEventTracker([](const QString &, const QVariantMap &) {});
        AppDelegate::sharedTranscriptHistory = history.get();
        AppDelegate::sharedHotkeyPreference = &preference;
    }

    // The given text is the one the preview must pick over the second item, "older".
    void setNewest(const QString &text)
    {
        history->setItems({ test::makeItem(text, 10), test::makeItem(QStringLiteral("older"), 5) });
    }

    // Finds an entry by object name, not by title or position; a null result is how a test checks
    // that an entry is absent.
    [[nodiscard]] static QAction *entry(const QMenu *menu, const char *name)
    {
        for (QAction *action : menu->actions()) {
            if (action->objectName() == QLatin1String(name))
                return action;
        }
        return nullptr;
    }

    platform::InMemoryDefaults defaults;
    platform::FakeTime time;
    std::unique_ptr<TranscriptHistory> history;
    HotkeyPreference preference { defaults };
};

} // namespace

TEST_F(TrayMenuTest, TheTranscriptPartShowsTheNewestTextAsAPreview)
{
    // Sixty characters pass whole; one more cuts the preview to sixty followed by an ellipsis
    // (U+2026).
    const QString sixty(60, QLatin1Char('x'));
    // A family emoji is one user-perceived character but seven UTF-16 units.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    // The limit counts graphemes, not UTF-16 units: 59 'a's plus the family emoji make 60 and stay
    // whole, while a trailing 'b' makes 61 and is cut after the emoji. Line breaks become spaces
    // once the text is trimmed, so "\r\n" gives two spaces. Text that is only blanks, U+2028
    // included, counts as no transcript.
    struct Case {
        const char *name;
        QString text; // null: empty history
        QString preview; // null: no transcript part
    } cases[] = {
        { "empty history", QString(), QString() },
        { "only blanks", QStringLiteral(" \n\t\u2028 "), QString() },
        { "sixty", sixty, sixty },
        { "sixty-one", sixty + QStringLiteral("y"), sixty + QChar(0x2026) },
        { "graphemes", QString(59, QLatin1Char('a')) + family + QStringLiteral("b"),
            QString(59, QLatin1Char('a')) + family + QChar(0x2026) },
        { "sixty graphemes", QString(59, QLatin1Char('a')) + family, QString(59, QLatin1Char('a')) + family },
        { "line breaks", QStringLiteral("  first\nsecond\r\nthird \n"), QStringLiteral("first second  third") },
    };
    for (const auto &c : cases) {
        if (c.text.isNull())
            history->setItems({});
        else
            setNewest(c.text);
        // With a null preference the part ends after the copy entry, with no separator or key
        // line.
        const auto items = TrayMenu::transcriptItems(history.get(), nullptr);
        if (c.preview.isNull()) {
            EXPECT_EQ(items, (QList<TrayMenu::Item> { { Kind::empty, QStringLiteral("No transcriptions yet") } }))
                << c.name;
        } else {
            EXPECT_EQ(items,
                (QList<TrayMenu::Item> { { Kind::heading, QStringLiteral("Last transcription") },
                    { Kind::preview, c.preview }, { Kind::copyLast, QStringLiteral("Copy Last Transcription") } }))
                << c.name;
        }
    }
}

TEST_F(TrayMenuTest, TheKeyLineNamesTheChosenKeyAsTheKeyboardPrintsIt)
{
    const struct {
        HotkeyChoice choice;
        const char *line;
    } cases[] = {
        { HotkeyChoice::globeFn, "Dictation key: Fn" },
        { HotkeyChoice::rightOption, "Dictation key: Right Alt" },
        { HotkeyChoice::rightShift, "Dictation key: Right Shift" },
        { HotkeyChoice::rightCommand, "Dictation key: Right Super" },
        { HotkeyChoice::rightControl, "Dictation key: Right Ctrl" },
    };
    for (const auto &c : cases) {
        preference.setChoice(c.choice);
        // With a null history the part opens with the "No transcriptions yet" line, then a
        // separator and the key line.
        const auto items = TrayMenu::transcriptItems(nullptr, &preference);
        EXPECT_EQ(items,
            (QList<TrayMenu::Item> { { Kind::empty, QStringLiteral("No transcriptions yet") }, { Kind::separator, {} },
                { Kind::hotkey, QString::fromLatin1(c.line) } }));
    }
}

TEST_F(TrayMenuTest, EntriesCallTheirActionsAndCopyTakesTheUntrimmedText)
{
    // The copy callback reads the stored text, so the expected value keeps its leading and
    // trailing blanks.
    setNewest(QStringLiteral("  keep the blanks \n"));
    QStringList calls;
    TrayMenu::Actions actions;
    actions.openStatusWindow = [&]() { calls.append(QStringLiteral("status")); };
    actions.copyLastTranscription = [&]() { calls.append(history->items().first().text); };
    actions.quit = [&]() { calls.append(QStringLiteral("quit")); };
    TrayMenu tray(actions);
    // The entries are only looked up after the menu has been told it is about to show.
    Q_EMIT tray.menu()->aboutToShow();

    ASSERT_TRUE(entry(tray.menu(), "TrayMenuOpenStatusWindow"));
    EXPECT_EQ(tray.menu()->actions().first()->text(), TrayMenu::openStatusWindowTitle);
    EXPECT_FALSE(entry(tray.menu(), "TrayMenuSettings")); // no Settings window to open
    entry(tray.menu(), "TrayMenuOpenStatusWindow")->trigger();
    entry(tray.menu(), "TrayMenuCopyLast")->trigger();
    entry(tray.menu(), "TrayMenuQuit")->trigger();
    EXPECT_EQ(calls,
        (QStringList { QStringLiteral("status"), QStringLiteral("  keep the blanks \n"), QStringLiteral("quit") }));
}

TEST_F(TrayMenuTest, CheckForUpdatesIsEnabledLiveFromTheUpdater)
{
    // With empty actions and no shared updater, the update entry exists but stays disabled.
    TrayMenu tray({});
    QAction *update = entry(tray.menu(), "TrayMenuCheckForUpdates");
    ASSERT_TRUE(update);
    EXPECT_FALSE(update->isEnabled()); // no updater yet

    platform::FakeBundleInfo bundle;
    // Both the feed address and the key are set so the service has what it needs to build a
    // backend; the test relies on makeBackend having filled `backend` before it dereferences it.
    bundle.set(QLatin1String(platform::BundleKeys::UpdateFeedURL), QStringLiteral("https://updates.example/feed"));
    bundle.set(QLatin1String(platform::BundleKeys::UpdatePublicKey), QStringLiteral("a2V5"));
    platform::FakeActivationPolicy policy;
    platform::FakeUpdaterBackend *backend = nullptr;
    UpdaterService::Dependencies deps;
    deps.bundle = &bundle;
    deps.defaults = &defaults;
    deps.scheduler = &time;
    deps.activation = &policy;
    deps.tracker = [](const QString &, const QVariantMap &) {};
    deps.makeBackend = [&](const QString &, const QString &) {
        auto made = std::make_unique<platform::FakeUpdaterBackend>();
        backend = made.get();
        return made;
    };
    UpdaterService updater(std::move(deps));
    AppDelegate::sharedUpdaterService = &updater;

    // The menu is shown again once the updater is shared, so it picks the updater up.
    Q_EMIT tray.menu()->aboutToShow();
    update = entry(tray.menu(), "TrayMenuCheckForUpdates");
    EXPECT_FALSE(update->isEnabled());
    backend->setCanCheck(true);
    // The backend's change is delivered through the event loop, and the entry follows it without
    // the menu being reopened.
    QCoreApplication::processEvents();
    EXPECT_TRUE(update->isEnabled());
    update->trigger();
    EXPECT_EQ(backend->interactiveChecks, 1);
    backend->setCanCheck(false);
    QCoreApplication::processEvents();
    EXPECT_FALSE(update->isEnabled());
}
