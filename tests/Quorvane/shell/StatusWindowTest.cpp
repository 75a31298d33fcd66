#include "ShellFixture.h"

#include "Quorvane/shell/MenuBarLabel.h"
#include "Quorvane/shell/RecordingHUDWindow.h"
#include "Quorvane/shell/StatusWindow.h"
#include "Quorvane/ui/ClampedLabel.h"
#include "platform/fake/FakeWindowFrames.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <QMoveEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

using namespace quorvane;

namespace {

using platform::ScreenArea;

class StatusWindowTest : public test::ShellFixture
{
public:
    void SetUp() override
    {
        ShellFixture::SetUp();
        tray = std::make_unique<MenuBarLabel>(
            MenuBarLabel::Dependencies { orchestrator.get(), &time, [this]() { return transcripts->isSavingEnabled(); },
                [this]() { return trayAvailable; }, nullptr, [this]() { return icon; } });
        window = std::make_unique<StatusWindow>(viewDependencies(), screens);
        window->attachTray(tray.get());
    }

    void TearDown() override
    {
        window.reset();
        tray.reset();
        ShellFixture::TearDown();
    }

    /// Releases a pressed button where the desktop sends the release: to the popup the press opened,
    /// else to the window the press went to.
    static void release(QWindow *pressed, Qt::MouseButton button, QPoint at)
    {
        QWidget *popup = QApplication::activePopupWidget();
        QWindow *releasing = popup ? popup->windowHandle() : pressed;
        QTest::mouseRelease(releasing, button, {}, releasing->mapFromGlobal(at));
    }

    [[nodiscard]] QRect frame() const { return { window->view()->pos(), window->view()->size() }; }

    bool trayAvailable = true;
    /// Where the tray host shows the icon; absent where it does not say.
    std::optional<QRect> icon;
    std::unique_ptr<MenuBarLabel> tray;
    std::unique_ptr<StatusWindow> window;
};

const ScreenArea topBar { QRect(0, 0, 1920, 1080), QRect(0, 32, 1920, 1048) };
const ScreenArea bottomPanel { QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040) };
const ScreenArea secondScreen { QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 1024) };

} // namespace

TEST_F(StatusWindowTest, OpensBesideTheTrayIconOrAtThePointerAndStaysOnScreen)
{
    struct Row {
        const char *name;
        QList<ScreenArea> screens;
        std::optional<QRect> icon;
        QPoint pointer;
        // Where the window's top-left corner goes, with `h` its height.
        std::function<QPoint(int h)> origin;
    };
    const Row rows[] = {
        { "icon in a top bar", { topBar }, QRect(1500, 4, 24, 24), { 0, 0 },
            [](int) { return QPoint(QRect(1500, 4, 24, 24).center().x() - 170, 28 + 4); } },
        { "icon at the right end of a top bar", { topBar }, QRect(1890, 4, 24, 24), { 0, 0 },
            [](int) { return QPoint(1920 - 340, 28 + 4); } },
        // Above the icon, kept out of the panel.
        { "icon in a bottom panel", { bottomPanel }, QRect(1000, 1046, 30, 30), { 0, 0 },
            [](int h) { return QPoint(QRect(1000, 1046, 30, 30).center().x() - 170, 1040 - h); } },
        { "icon on the second screen", { topBar, secondScreen }, QRect(3100, 2, 22, 22), { 0, 0 },
            [](int) { return QPoint(3200 - 340, 24 + 4); } },
        { "no icon geometry: below the pointer near the top", { topBar }, std::nullopt, { 700, 10 },
            [](int) { return QPoint(700 - 170, 32); } },
        { "no icon geometry: pointer in a bottom corner of the second screen", { topBar, secondScreen }, std::nullopt,
            { 3195, 1020 }, [](int h) { return QPoint(3200 - 340, 1020 - 4 - h); } },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        screens.areas = row.screens;
        screens.pointer = row.pointer;
        window->presentFromTray(row.icon);
        ASSERT_EQ(window->mode(), StatusWindow::Mode::Popup);
        EXPECT_TRUE(window->view()->windowFlags().testFlag(Qt::Popup));
        EXPECT_EQ(frame().topLeft(), row.origin(frame().height()));
        window->close();
    }
}

TEST_F(StatusWindowTest, GrowingContentKeepsThePopupBesideABottomTrayIcon)
{
    screens.areas = { bottomPanel };
    const QRect icon(1000, 1046, 30, 30);
    window->presentFromTray(icon);
    const QRect before = frame();
    EXPECT_EQ(before.bottom(), bottomPanel.available.bottom());
    saveChain(chainOf({ QStringLiteral("one"), QStringLiteral("two") }));
    ASSERT_GT(frame().height(), before.height());
    EXPECT_EQ(frame().bottom(), before.bottom());
}

// What arrived while the window was hidden is laid out as it opens: the popup comes up beside a
// bottom panel's icon at the size of a window opened for the first time on the same history.
TEST_F(StatusWindowTest, WhatArrivedWhileHiddenIsInPlaceWhenThePopupOpens)
{
    screens.areas = { bottomPanel };
    const QRect icon(1000, 1046, 30, 30);
    window->presentFromTray(icon);
    window->close();
    addTranscript(QString(900, QLatin1Char('w')), 0);
    window->presentFromTray(icon);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(frame().bottom(), bottomPanel.available.bottom());

    StatusWindow fresh(viewDependencies(), screens);
    fresh.presentFromTray(icon);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(frame().size(), fresh.view()->size());
}

// Ten recent chains of long texts make the window taller than a small screen. It stays inside the
// screen's usable area, its sections scroll, and "Quit Quorvane" is there to click: without a tray
// the window is the only way to Settings and Quit.
TEST_F(StatusWindowTest, OnALowScreenTheWindowFitsAndItsActionsStayInReach)
{
    const QString longText = QStringLiteral(
        "Remind me to send the quarterly figures to the whole team before Thursday's meeting, and to book "
        "the large room for the afternoon so that everyone can join.");
    // Texts that take one line more once the scroll bar narrows them, among longer ones.
    const QString shortText = QStringLiteral("Priya owns the budget; Sam reviews it before Friday.");
    for (int i = 0; i < 10; ++i) {
        saveChain(i % 2 ? chainOf({ longText, QStringLiteral("Chain %1: ").arg(i) + longText })
                        : chainOf({ shortText + QStringLiteral(" %1").arg(i) }));
    }
    addTranscript(longText, 1);
    orchestrator->restoreChain(chainOf({ shortText, longText, shortText }));
    int quits = 0;
    StatusWindowActions actions;
    actions.quit = [&quits]() { ++quits; };
    platform::FakeWindowFrames frames;
    window = std::make_unique<StatusWindow>(viewDependencies(actions), screens, &frames);
    window->attachTray(tray.get());

    // Unlimited, the content is far taller than either screen below.
    screens.areas = { ScreenArea { QRect(0, 0, 1920, 4000), QRect(0, 0, 1920, 4000) } };
    trayAvailable = false;
    window->present();
    ASSERT_GT(frame().height(), 800);
    window->close();

    const struct {
        const char *name;
        ScreenArea screen;
        bool tray;
        std::optional<QRect> icon;
        StatusWindow::Mode mode;
        /// The window manager's frame around an ordinary window (its title bar above).
        QMargins windowFrame;
    } rows[] = {
        { "1024x600 without a tray", { QRect(0, 0, 1024, 600), QRect(0, 32, 1024, 568) }, false, std::nullopt,
            StatusWindow::Mode::Window, {} },
        { "1024x600 without a tray, framed by the window manager", { QRect(0, 0, 1024, 600), QRect(0, 0, 1024, 600) },
            false, std::nullopt, StatusWindow::Mode::Window, QMargins(1, 24, 1, 4) },
        { "1280x800 with a tray in the top bar", { QRect(0, 0, 1280, 800), QRect(0, 28, 1280, 772) }, true,
            QRect(1200, 2, 24, 24), StatusWindow::Mode::Popup, QMargins(1, 24, 1, 4) },
        { "1280x800 with a tray in a bottom panel", { QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 760) }, true,
            QRect(1200, 770, 24, 24), StatusWindow::Mode::Popup, QMargins(1, 24, 1, 4) },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        screens.areas = { row.screen };
        screens.pointer = row.screen.available.center();
        trayAvailable = row.tray;
        icon = row.icon;
        frames.margins = row.windowFrame;
        window->present();
        ASSERT_EQ(window->mode(), row.mode);
        // An ordinary window's frame is around its content; a popup has none.
        const QMargins around = row.mode == StatusWindow::Mode::Window ? row.windowFrame : QMargins();
        EXPECT_TRUE(row.screen.available.contains(window->view()->geometry().marginsAdded(around)));
        EXPECT_EQ(frame().width(), MenuBarView::fixedWidth);
        // What does not fit scrolls, up and down only: each row's last button is in view.
        QScrollArea *sections = window->view()->sectionsArea();
        EXPECT_GT(sections->verticalScrollBar()->maximum(), 0);
        const QRect viewport(sections->viewport()->mapToGlobal(QPoint(0, 0)), sections->viewport()->size());
        auto *trash = window->view()->findChild<QAbstractButton *>(QStringLiteral("deleteChainButton"));
        ASSERT_NE(trash, nullptr);
        const QRect trashOnScreen(trash->mapToGlobal(QPoint(0, 0)), trash->size());
        EXPECT_GE(viewport.right(), trashOnScreen.right());
        // Narrowed by the scroll bar, the texts wrap anew and their rows make room for them.
        for (const ClampedLabel *text : window->view()->findChildren<ClampedLabel *>()) {
            if (text->isVisible()) {
                EXPECT_GE(text->height(), text->heightForWidth(text->width())) << qPrintable(text->text());
            }
        }

        auto *quit = window->view()->findChild<QAbstractButton *>(QStringLiteral("quitRow"));
        ASSERT_NE(quit, nullptr);
        ASSERT_TRUE(quit->isVisible());
        const QRect onScreen(quit->mapToGlobal(QPoint(0, 0)), quit->size());
        EXPECT_TRUE(frame().contains(onScreen));
        EXPECT_TRUE(row.screen.available.contains(onScreen));
        // Clicked where the desktop puts it, through the window as a click arrives.
        QWindow *handle = window->view()->windowHandle();
        const int before = quits;
        QTest::mouseClick(handle, Qt::LeftButton, {}, handle->mapFromGlobal(onScreen.center()));
        EXPECT_EQ(quits, before + 1);
        window->close();
    }
}

TEST_F(StatusWindowTest, WithoutATrayTheWindowIsAnOrdinaryWindow)
{
    screens.areas = { topBar, secondScreen };
    screens.pointer = QPoint(2500, 500);

    // An interactive launch opens it only when there is no tray.
    window->presentIfNoTray();
    EXPECT_EQ(window->mode(), StatusWindow::Mode::Hidden);
    trayAvailable = false;
    window->presentIfNoTray();
    ASSERT_EQ(window->mode(), StatusWindow::Mode::Window);
    const Qt::WindowFlags flags = window->view()->windowFlags();
    EXPECT_FALSE(flags.testFlag(Qt::Popup));
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Window);
    EXPECT_EQ(window->view()->windowTitle(), QStringLiteral("Quorvane"));
    // Centred on the pointer's screen, with its frame.
    EXPECT_EQ(window->view()->frameGeometry().center().x(), secondScreen.available.center().x());
    EXPECT_TRUE(secondScreen.available.contains(frame()));

    // Every later request shows it again as a window; with a tray it is the popup.
    window->close();
    window->present();
    EXPECT_EQ(window->mode(), StatusWindow::Mode::Window);
    trayAvailable = true;
    window->present();
    EXPECT_EQ(window->mode(), StatusWindow::Mode::Popup);
}

// A window manager that does not say beforehand what frame it puts around a window: once it has
// framed the window (the window moves), the window is placed again with the frame on the screen.
TEST_F(StatusWindowTest, AFrameOnlyKnownOnceTheWindowShowsIsKeptOnTheScreen)
{
    const QString text = QStringLiteral("Priya owns the budget; Sam reviews it before Friday. ").repeated(4);
    for (int i = 0; i < 10; ++i)
        saveChain(chainOf({ text, text }));
    addTranscript(text, 1);
    orchestrator->restoreChain(chainOf({ text, text, text }));
    platform::FakeWindowFrames frames;
    window = std::make_unique<StatusWindow>(viewDependencies(), screens, &frames);
    const ScreenArea low { QRect(0, 0, 1024, 400), QRect(0, 0, 1024, 400) };
    screens.areas = { low };
    trayAvailable = false;
    window->present();
    ASSERT_EQ(window->mode(), StatusWindow::Mode::Window);
    ASSERT_EQ(window->view()->height(), 400);

    frames.margins = QMargins(1, 24, 1, 4);
    QMoveEvent framed(window->view()->pos(), window->view()->pos());
    QCoreApplication::sendEvent(window->view(), &framed);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(low.available.contains(window->view()->geometry().marginsAdded(frames.margins)));
    EXPECT_EQ(window->view()->height(), 400 - 28);
}

TEST_F(StatusWindowTest, ATrayClickOpensThePopup)
{
    Q_EMIT tray->clicked(QRect(1500, 4, 24, 24));
    EXPECT_EQ(window->mode(), StatusWindow::Mode::Popup);
}

// The popup holds the pointer, so every press lands on it. One outside it closes it, as ever; one
// on the tray icon is the icon's: the right button opens the tray menu, the left one closes a popup
// that a click on the icon opened and keeps one the app opened by itself.
TEST_F(StatusWindowTest, APressOnTheTrayIconWhileThePopupIsOpenIsTheIcons)
{
    screens.areas = { topBar };
    icon = QRect(700, 4, 24, 24);
    QMenu menu;
    menu.addAction(QStringLiteral("Quit Quorvane"));
    tray->setContextMenu(&menu);
    const struct {
        const char *name;
        bool openedByIcon;
        Qt::MouseButton button;
        QPoint at;
        StatusWindow::Mode mode;
        bool menuShown;
    } rows[] = {
        { "opened by the app, left on the icon", false, Qt::LeftButton, icon->center(), StatusWindow::Mode::Popup,
            false },
        { "opened by the app, right on the icon", false, Qt::RightButton, icon->center(), StatusWindow::Mode::Hidden,
            true },
        { "opened by the icon, left on the icon", true, Qt::LeftButton, icon->center(), StatusWindow::Mode::Hidden,
            false },
        { "opened by the icon, right on the icon", true, Qt::RightButton, icon->center(), StatusWindow::Mode::Hidden,
            true },
        { "opened by the app, left elsewhere", false, Qt::LeftButton, { 100, 500 }, StatusWindow::Mode::Hidden, false },
        { "opened by the app, right elsewhere", false, Qt::RightButton, { 100, 500 }, StatusWindow::Mode::Hidden,
            false },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.openedByIcon)
            Q_EMIT tray->clicked(icon);
        else
            window->present();
        ASSERT_EQ(window->mode(), StatusWindow::Mode::Popup);
        ASSERT_EQ(QApplication::activePopupWidget(), window->view());
        QWindow *grabbing = window->view()->windowHandle();
        QTest::mousePress(grabbing, row.button, {}, grabbing->mapFromGlobal(row.at));
        EXPECT_EQ(window->mode(), row.mode);
        EXPECT_EQ(menu.isVisible(), row.menuShown);
        release(grabbing, row.button, row.at);
        menu.hide();
        window->close();
    }
    // A tray host that does not say where the icon is: a press anywhere outside closes the popup.
    icon.reset();
    window->present();
    QWindow *grabbing = window->view()->windowHandle();
    QTest::mousePress(grabbing, Qt::RightButton, {}, grabbing->mapFromGlobal(QPoint(712, 16)));
    EXPECT_EQ(window->mode(), StatusWindow::Mode::Hidden);
    EXPECT_FALSE(menu.isVisible());
    release(grabbing, Qt::RightButton, QPoint(712, 16));
}

TEST_F(StatusWindowTest, SettingsAndUpdateChecksCloseThePopupFirst)
{
    bool popupOpenDuringSettings = true;
    StatusWindowActions actions;
    actions.presentSettings = [&]() { popupOpenDuringSettings = window->mode() == StatusWindow::Mode::Popup; };
    window = std::make_unique<StatusWindow>(viewDependencies(actions), screens);
    window->presentFromTray(QRect(1500, 4, 24, 24));
    ASSERT_EQ(window->mode(), StatusWindow::Mode::Popup);
    auto *settings = window->view()->findChild<QAbstractButton *>(QStringLiteral("settingsRow"));
    settings->click();
    EXPECT_FALSE(popupOpenDuringSettings);
    EXPECT_EQ(window->mode(), StatusWindow::Mode::Hidden);
}

TEST_F(StatusWindowTest, TrayToolTipAndPulseFollowTheState)
{
    auto *menu = new QMenu;
    tray->setContextMenu(menu);
    EXPECT_EQ(tray->trayIcon().contextMenu(), menu);
    tray->show();
    EXPECT_EQ(tray->toolTip(), QStringLiteral("Quorvane \u2014 idle"));
    EXPECT_FALSE(tray->isPulsing());

    holdTranscriptions();
    keys.press();
    EXPECT_EQ(tray->toolTip(), QStringLiteral("Recording"));
    ASSERT_TRUE(tray->isPulsing());
    // At most eight frames a second.
    int changes = 0;
    int last = tray->frame();
    for (int ms = 0; ms < 1000; ms += 5) {
        wait(5);
        if (tray->frame() != last) {
            ++changes;
            last = tray->frame();
        }
    }
    EXPECT_LE(changes, 8);
    EXPECT_GE(changes, 7);

    keys.release();
    wait(0);
    EXPECT_EQ(tray->toolTip(), QStringLiteral("Transcribing"));
    EXPECT_TRUE(tray->isPulsing());

    pasteboard.accepts = false;
    transcriber.reply(0, QStringLiteral("hello"));
    wait(0);
    EXPECT_EQ(tray->toolTip(), QStringLiteral("Not copied \u2014 it's in your history"));
    EXPECT_FALSE(tray->isPulsing());
    EXPECT_EQ(tray->frame(), 0);

    wait(1500);
    pasteboard.accepts = true;
    transcriber.manual = false;
    dictate();
    EXPECT_EQ(tray->toolTip(), QStringLiteral("Copied to clipboard"));
    wait(1500);
    reachability.online = false;
    keys.press();
    wait(0);
    EXPECT_EQ(tray->toolTip(), QStringLiteral("Dictation failed"));
    delete menu;
}

TEST_F(StatusWindowTest, IdleAndHiddenTheWindowsRunNoTimer)
{
    RecordingHUDWindow hud(hudDependencies(), screens);
    hud.installIfNeeded();
    MenuBarLabel hidden(MenuBarLabel::Dependencies { orchestrator.get(), &time, {}, []() { return true; } });
    MenuBarLabel withoutTray(MenuBarLabel::Dependencies { orchestrator.get(), &time, {}, []() { return false; } });
    withoutTray.show();
    tray->show();
    EXPECT_EQ(time.pendingCount(), 0u);

    // An icon nobody can see never pulses.
    holdTranscriptions();
    keys.press();
    EXPECT_TRUE(tray->isPulsing());
    EXPECT_FALSE(hidden.isPulsing());
    EXPECT_FALSE(withoutTray.isPulsing());
    EXPECT_GT(time.pendingCount(), 0u);
    wait(800);
    keys.release();
    wait(0);
    transcriber.reply(0, QStringLiteral("hello"));
    wait(1500);
    ASSERT_FALSE(hud.panel()->isVisible());

    // Open and close the status window while idle: still nothing ticks.
    window->presentFromTray(std::nullopt);
    window->close();
    EXPECT_EQ(time.pendingCount(), 0u);
}
