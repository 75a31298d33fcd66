/*
 * Tests the settings window frame. Pane names round-trip through raw values, and every pane sits
 * in one frame of fixed size and colour. Appear actions run when a pane is shown but not when the
 * window is restored. The restored-session notice lies over the content, and the view closes its
 * window after sign-out. SettingsFixture supplies services(), the fake network, the login item and
 * the recorded events. The helper fetches() turns the network log into a count of collection
 * fetches, so a test can tell which panes start a sync.
 */
#include "SettingsFixture.h"

#include "Quorvane/dictation/views/VocabularyPane.h"
#include "Quorvane/history/views/HistoryPane.h"
#include "Quorvane/settings/views/AboutPane.h"
#include "Quorvane/settings/views/AccountPane.h"
#include "Quorvane/settings/views/GeneralPane.h"
#include "Quorvane/settings/views/SettingsView.h"
#include "Quorvane/ui/Theme.h"
#include "tests/support/RunTask.h"

#include <QVBoxLayout>

using namespace quorvane;

namespace {

class SettingsViewTest : public test::SettingsFixture
{
protected:
    // Each view gets its own services bundle, moved in, and is owned by the caller through the
    // returned pointer.
    std::unique_ptr<SettingsView> view(SettingsPane pane, SettingsServices s)
    {
        return std::make_unique<SettingsView>(pane, std::move(s));
    }
    // Counts every request the fake network has recorded for this fixture. The total therefore
    // builds up across all views made in one test, not per view.
    [[nodiscard]] qsizetype fetches() const
    {
        qsizetype count = 0;
        for (const auto &request : network.requests())
            count += request.url.path() == DictationSyncService::collectionPath ? 1 : 0;
        return count;
    }
};

} // namespace

TEST_F(SettingsViewTest, PanesMatchTheirRawValuesExactly)
{
    QStringList names;
    for (SettingsPane pane : allSettingsPanes)
        names.append(rawValue(pane));
    // The expected list follows the order of allSettingsPanes, so adding or reordering a pane
    // changes this test.
    EXPECT_EQ(names,
        QStringList({ QStringLiteral("General"), QStringLiteral("Vocabulary"), QStringLiteral("History"),
            QStringLiteral("Account"), QStringLiteral("About") }));
    EXPECT_EQ(settingsPaneFromRawValue(QStringLiteral("About")), SettingsPane::about);
    // Lookup is case-sensitive: "general" in lower case finds nothing, and an empty string also
    // yields nullopt.
    EXPECT_EQ(settingsPaneFromRawValue(QStringLiteral("general")), std::nullopt);
    EXPECT_EQ(settingsPaneFromRawValue(QString()), std::nullopt);
}

TEST_F(SettingsViewTest, EachPaneHasItsContentInTheSameFrame)
{
    // Pairs a pane with a check for its content type. qobject_cast returns null for any other
    // class, so only the right pane widget passes.
    struct Row {
        SettingsPane pane;
        std::function<bool(QWidget *)> isContent;
    };
    const Row rows[] = {
        { SettingsPane::general, [](QWidget *w) { return qobject_cast<GeneralPane *>(w) != nullptr; } },
        { SettingsPane::vocabulary, [](QWidget *w) { return qobject_cast<VocabularyPane *>(w) != nullptr; } },
        { SettingsPane::history, [](QWidget *w) { return qobject_cast<HistoryPane *>(w) != nullptr; } },
        { SettingsPane::account, [](QWidget *w) { return qobject_cast<AccountPane *>(w) != nullptr; } },
        { SettingsPane::about, [](QWidget *w) { return qobject_cast<AboutPane *>(w) != nullptr; } },
    };
    for (const Row &row : rows) {
        // Labels any failure inside the loop with the pane's raw value.
        SCOPED_TRACE(rawValue(row.pane).toStdString());
        auto frame = view(row.pane, services());
        EXPECT_EQ(frame->size(), QSize(540, 480));
        EXPECT_EQ(frame->palette().color(QPalette::Window), Theme::windowBackground());
        EXPECT_TRUE(row.isContent(frame->content()));
    }
}

TEST_F(SettingsViewTest, ShowingAPaneRunsItsAppearActionEachTimeButNotWhenTheWindowIsRestored)
{
    auto general = view(SettingsPane::general, services());
    auto history = view(SettingsPane::history, services());
    // The three other panes are built now but shown only at the end. Their showing must then add
    // neither events nor fetches.
    auto others = { view(SettingsPane::vocabulary, services()), view(SettingsPane::account, services()),
        view(SettingsPane::about, services()) };
    // Each showing of General reads the login item's state afresh.
    loginItem.setStatus(platform::LoginItem::Status::enabled);
    general->show();
    EXPECT_TRUE(launchAtLogin->isEnabled());
    general->hide();
    loginItem.setStatus(platform::LoginItem::Status::notRegistered);
    general->show();
    EXPECT_FALSE(launchAtLogin->isEnabled());
    // One settings_viewed event for each of the two showings of General, and none yet from the
    // other views.
    EXPECT_EQ(eventNames(), QStringList(2, QStringLiteral("settings_viewed")));

    history->show();
    history->hide();
    history->show();
    // The fetch is polled for rather than checked at once. Two showings of History must give
    // exactly two fetches.
    ASSERT_TRUE(test::waitUntil([&]() { return fetches() == 2; }));

    // The window system minimising and restoring the window is not the user opening the pane.
    for (QWidget *shown : { static_cast<QWidget *>(general.get()), static_cast<QWidget *>(history.get()) }) {
        shown->setWindowState(Qt::WindowMinimized);
        shown->setWindowState(Qt::WindowNoState);
    }
    // Delivers the pending window-state events before the event count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(eventNames().size(), 2);

    for (const auto &other : others)
        other->show();
    // Showing Vocabulary, Account and About leaves both counts at two. So only General records the
    // event and only History fetches.
    EXPECT_EQ(eventNames().size(), 2);
    EXPECT_EQ(fetches(), 2);
}

TEST_F(SettingsViewTest, TheRestoredSessionNoticeLiesOverThePaneAndLetsClicksThrough)
{
    SettingsServices s = services();
    QWidget *notice = nullptr;
    // The factory is replaced so the test captures the notice widget and the parent the view
    // passes to it.
    s.makeSessionRestoredToast = [&](QWidget *parent) {
        notice = new QWidget(parent);
        return notice;
    };
    auto frame = view(SettingsPane::account, s);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->parentWidget(), frame.get());
    EXPECT_TRUE(notice->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Being the last child means it was created or raised last, so it stacks above the pane's
    // content.
    EXPECT_EQ(frame->children().last(), notice) << "raised above the content";
}

TEST_F(SettingsViewTest, SettingsWindowIsVisibleOnlyForAShownSettingsWindowOrTitle)
{
    QWidget window;
    window.setObjectName(SettingsView::windowObjectName);
    // A window with the settings object name does not count while it is hidden.
    EXPECT_FALSE(SettingsView::settingsWindowIsVisible());
    window.show();
    EXPECT_TRUE(SettingsView::settingsWindowIsVisible());
    window.hide();
    QWidget other;
    other.setWindowTitle(QStringLiteral("Display SETTINGS"));
    other.show();
    // The title "Display SETTINGS" counts. Matching ignores case and accepts the word inside a
    // longer title.
    EXPECT_TRUE(SettingsView::settingsWindowIsVisible());
    other.setWindowTitle(QStringLiteral("Notes"));
    EXPECT_FALSE(SettingsView::settingsWindowIsVisible());
}

TEST_F(SettingsViewTest, AfterAnAccountChangeTheViewClosesItsWindowOnlyWithoutASession)
{
    bool signedIn = false;
    SettingsServices s = services();
    // The session check reads a local flag, so the test can switch sign-in state between calls.
    s.isSignedIn = [&]() { return signedIn; };
    QWidget window;
    // The window parents the frame and deletes it with itself under Qt's ownership, so the raw
    // pointer needs no cleanup.
    auto *frame = new SettingsView(SettingsPane::about, s, &window);
    // Not shown in its window yet: it does not know the window and closes nothing.
    frame->handleAccountStateChanged();
    // Before the frame has been shown in a window it has no settings window, so an account change
    // has nothing to close.
    EXPECT_EQ(frame->settingsWindow(), nullptr);

    window.show();
    EXPECT_EQ(frame->settingsWindow(), &window);
    signedIn = true;
    frame->handleAccountStateChanged();
    // While a session remains, the window stays open. Only the signed-out call below closes it.
    EXPECT_TRUE(window.isVisible());
    signedIn = false;
    frame->handleAccountStateChanged();
    EXPECT_FALSE(window.isVisible());
}
