// The History pane as a widget, offscreen: what it shows in each state, and what its controls and
// row buttons do to the history and to the dictation API.
#include "Quorvane/history/views/HistoryPane.h"

#include "Quorvane/history/views/HistoryListModel.h"
#include "Quorvane/history/views/HistoryRowDelegate.h"
#include "tests/Quorvane/history/views/HistoryPaneFixture.h"
#include "tests/Quorvane/ui/SystemMouse.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using quorvane::HistoryListModel;
using quorvane::HistoryPane;
using quorvane::HistoryRowDelegate;
using namespace quorvane::test;
using Button = HistoryRowDelegate::Button;

namespace {

const QDate kToday(2024, 5, 1);

class HistoryPaneTest : public HistoryPaneFixture
{
protected:
    HistoryPane &open()
    {
        m_listedAtOpen = m_api.arrived(QStringLiteral("GET"));
        m_pane = std::make_unique<HistoryPane>(paneDependencies());
        m_pane->resize(540, 480);
        m_pane->show();
        return *m_pane;
    }
    template <typename T> T &child(const char *name)
    {
        T *widget = m_pane->findChild<T *>(QString::fromLatin1(name));
        if (!widget)
            throw std::runtime_error(std::string("no widget ") + name);
        return *widget;
    }
    [[nodiscard]] bool shows(const char *name) { return child<QWidget>(name).isVisibleTo(m_pane.get()); }
    /// The placeholder's title, or nothing while the list is shown.
    [[nodiscard]] std::optional<QString> placeholderTitle()
    {
        if (child<QStackedWidget>("historyBody").currentWidget() == &m_pane->list())
            return std::nullopt;
        return child<QLabel>("placeholderTitle").text();
    }
    [[nodiscard]] HistoryListModel &listModel() { return *static_cast<HistoryListModel *>(m_pane->list().model()); }
    void click(QWidget &widget, const QPoint &at = {}) { QTest::mouseClick(&widget, Qt::LeftButton, {}, at); }
    void clickRow(int row, std::optional<Button> button = std::nullopt)
    {
        const QRect rect = m_pane->list().visualRect(listModel().index(row));
        const QPoint at = button ? m_pane->delegate().buttonRect(rect, *button)->center() : rect.center();
        click(*m_pane->list().viewport(), at);
    }
    [[nodiscard]] int rowOf(const Item &item) const
    {
        return static_cast<const HistoryListModel *>(m_pane->list().model())
            ->rowOf({ quorvane::HistoryRow::Kind::Entry, item.id, {} });
    }
    /// The titles of the day headers the list shows, top to bottom.
    [[nodiscard]] QStringList headers()
    {
        QStringList titles;
        for (int row = 0; row < listModel().rowCount(); ++row) {
            if (listModel().keyAt(row).kind == quorvane::HistoryRow::Kind::DayHeader)
                titles.append(listModel().index(row).data().toString());
        }
        return titles;
    }
    /// Waits for the fetch the pane started when it opened.
    void waitForFetch()
    {
        ASSERT_TRUE(waitUntil([&]() { return m_api.arrived(QStringLiteral("GET")) > m_listedAtOpen; }));
        ASSERT_TRUE(waitUntil([&]() { return !m_sync->isFetching(); }));
    }

    std::unique_ptr<HistoryPane> m_pane;
    int m_listedAtOpen = 0;
};

TEST_F(HistoryPaneTest, ShowsEachStateOfTheHistoryAndTheSync)
{
    struct Row {
        const char *name;
        std::function<void()> arrange; // before the pane opens
        std::function<void()> act; // after, once the fetch on opening is answered
        bool syncRow;
        QString status;
        bool canSync;
        std::optional<QString> placeholder;
        bool select;
    };
    const auto withItem = [&]() { add(QStringLiteral("saved"), localAt(kToday, QTime(9, 0))); };
    const Row rows[] = {
        { "signed out",
            [&]() {
                withItem();
                m_signedIn = false;
            },
            {}, false, {}, true, std::nullopt, true },
        { "fetching",
            [&]() {
                withItem();
                m_api.hold(QStringLiteral("GET"));
            },
            {}, true, QStringLiteral("Syncing…"), false, std::nullopt, true },
        { "synced", withItem, {}, true, QStringLiteral("Synced 0 sec. ago"), true, std::nullopt, true },
        // A fetch that never succeeded is not a sync.
        { "failed",
            [&]() {
                withItem();
                m_api.script(QStringLiteral("GET"), { 500 });
            },
            {}, true, QStringLiteral("Not synced yet"), true, std::nullopt, true },
        { "empty", {}, {}, true, QStringLiteral("Synced 0 sec. ago"), true, QStringLiteral("No saved dictations yet"),
            false },
        { "no results for a search", withItem,
            [&]() {
                child<QLineEdit>("searchField").setText(QStringLiteral("zebra"));
                EXPECT_TRUE(shows("clearSearchButton"));
            },
            true, {}, true, QStringLiteral("No matches"), true },
        { "favourites only, none", withItem,
            [&]() {
                click(child<QToolButton>("favoritesFilterButton"));
                EXPECT_EQ(child<QToolButton>("favoritesFilterButton").toolTip(),
                    QStringLiteral("Showing favorites only — click to show all"));
            },
            true, {}, true, QStringLiteral("No favorites yet"), true },
        { "favourites only",
            [&]() {
                withItem();
                add(QStringLiteral("starred"), localAt(kToday, QTime(8, 0)), false, true);
            },
            [&]() {
                click(child<QToolButton>("favoritesFilterButton"));
                EXPECT_EQ(listModel().rowCount(), 1);
                EXPECT_EQ(listModel().itemAt(0).text, QStringLiteral("starred"));
            },
            true, {}, true, std::nullopt, true },
        { "saving off", withItem,
            [&]() {
                child<QCheckBox>("saveDictationsToggle").click();
                EXPECT_EQ(child<QLabel>("savingCaption").text(),
                    QStringLiteral("New dictations are NOT saved. Anything already in History stays put."));
            },
            false, {}, true, QStringLiteral("Saving is off"), true },
    };
    for (const Row &row : rows) {
        m_history->clear();
        m_history->setSavingEnabled(true);
        m_signedIn = true;
        m_defaults.remove(quorvane::DictationSyncService::lastFetchAtKey);
        // A fresh sync client: no fetch has happened yet.
        m_sync = nullptr;
        m_history = nullptr;
        SetUp();
        SCOPED_TRACE(row.name);
        if (row.arrange)
            row.arrange();
        open();
        const bool listHeld = row.status == QStringLiteral("Syncing…");
        if (listHeld)
            ASSERT_TRUE(waitUntil([&]() { return m_api.arrived(QStringLiteral("GET")) > m_listedAtOpen; }));
        else if (m_signedIn)
            waitForFetch();
        if (row.act)
            row.act();
        EXPECT_EQ(shows("syncRow"), row.syncRow);
        if (!row.status.isEmpty()) {
            EXPECT_EQ(child<QLabel>("syncStatusLabel").text(), row.status);
        }
        EXPECT_EQ(child<QPushButton>("syncNowButton").isEnabled(), row.canSync);
        EXPECT_EQ(placeholderTitle(), row.placeholder);
        EXPECT_EQ(shows("selectButton"), row.select);
        EXPECT_EQ(child<QPushButton>("clearAllButton").isEnabled(), row.select);
        m_api.release(QStringLiteral("GET"));
        if (listHeld)
            waitForFetch();
        m_pane.reset();
    }
}

TEST_F(HistoryPaneTest, RowButtonsAndTheFooterActOnTheHistoryAndTheServer)
{
    const Item synced = add(QStringLiteral("synced one"), localAt(kToday, QTime(9, 0)), true);
    const Item local = add(QStringLiteral("local one"), localAt(kToday, QTime(9, 1)));
    open();
    waitForFetch();
    ASSERT_EQ(listModel().rowCount(), 3); // today's header and its two dictations

    clickRow(rowOf(synced), Button::Favorite);
    EXPECT_TRUE(find(synced.id)->favorite);
    EXPECT_TRUE(waitUntil([&]() { return m_api.record(*synced.remoteID)->favorite; }));

    clickRow(rowOf(local), Button::Copy);
    EXPECT_EQ(m_pasteboard.writes, QStringList { local.text });

    clickRow(rowOf(synced), Button::Delete);
    EXPECT_FALSE(find(synced.id).has_value());
    EXPECT_TRUE(waitUntil([&]() { return !m_api.record(*synced.remoteID).has_value(); }));
    ASSERT_EQ(listModel().rowCount(), 2);

    // The day header folds and unfolds its group.
    clickRow(0);
    EXPECT_EQ(listModel().rowCount(), 1);
    clickRow(0);
    EXPECT_EQ(listModel().rowCount(), 2);

    // Select mode: rows keep only the star; a tap selects; "Append & copy" copies and says so.
    click(child<QPushButton>("selectButton"));
    EXPECT_EQ(child<QPushButton>("selectButton").text(), QStringLiteral("Cancel"));
    EXPECT_FALSE(m_pane->delegate().buttonRect(QRect(0, 0, 500, 60), Button::Delete).has_value());
    EXPECT_FALSE(child<QPushButton>("appendCopyButton").isEnabled());
    clickRow(rowOf(local));
    EXPECT_EQ(child<QLabel>("selectionCount").text(), QStringLiteral("1 selected"));
    click(child<QPushButton>("appendCopyButton"));
    EXPECT_EQ(m_pasteboard.writes.last(), local.text);
    EXPECT_TRUE(shows("appendBanner"));
    EXPECT_EQ(child<QLabel>("appendBanner").text(), QStringLiteral("Appended 1 note to the clipboard"));
    EXPECT_EQ(child<QPushButton>("selectButton").text(), QStringLiteral("Select"));
    m_time.advance(quorvane::HistoryPaneModel::bannerDuration);
    EXPECT_FALSE(shows("appendBanner"));

    // "Clear all" asks nothing.
    add(QStringLiteral("synced two"), localAt(kToday, QTime(9, 2)), true);
    click(child<QPushButton>("clearAllButton"));
    EXPECT_TRUE(m_history->items().isEmpty());
    EXPECT_EQ(placeholderTitle(), QStringLiteral("No saved dictations yet"));
    EXPECT_TRUE(waitUntil([&]() { return m_api.recordCount() == 0; }));
}

// Every click counts, however quick: the toolkit makes the second of two quick clicks a
// double-click, and on a row that is a click like the first. Quick clicks in a row are meant for
// the row the first was on: one that moved under the pointer (the row clicked went away) is left
// alone. The clicks come in where the window system's do, with their own times.
TEST_F(HistoryPaneTest, EveryQuickClickCountsOnTheRowItWasMeantFor)
{
    using namespace std::chrono_literals;
    const auto quick = 60ms;
    const auto slow = SystemMouse::doubleClickInterval() + 100ms;
    ASSERT_LT(quick, SystemMouse::doubleClickInterval());
    // Today's header, then three synced dictations, newest first (a, b, c).
    Item a;
    Item b;
    Item c;
    int patches = 0;
    const auto favoriteAt = [&](const Item &item, bool favorite) {
        return waitUntil([&]() { return m_api.record(*item.remoteID)->favorite == favorite; });
    };
    const auto patchesSent = [&](int count) {
        return waitUntil([&]() { return m_api.arrived(QStringLiteral("PATCH")) == patches + count; });
    };
    const auto kept
        = [&](const Item &item) { return find(item.id).has_value() && m_api.record(*item.remoteID).has_value(); };
    const auto gone = [&](const Item &item) {
        return !kept(item) && waitUntil([&]() { return !m_api.record(*item.remoteID).has_value(); });
    };
    const struct {
        const char *name;
        bool selecting;
        bool favoritesOnly;
        int row;
        std::optional<Button> button;
        int clicks;
        std::chrono::milliseconds apart;
        std::function<void()> check;
    } cases[] = {
        { "three on a star", false, false, 1, Button::Favorite, 3, quick,
            [&]() {
                EXPECT_TRUE(find(a.id)->favorite);
                EXPECT_TRUE(patchesSent(3));
                EXPECT_TRUE(favoriteAt(a, true));
            } },
        { "three on a star, slowly", false, false, 1, Button::Favorite, 3, slow,
            [&]() {
                EXPECT_TRUE(find(a.id)->favorite);
                EXPECT_TRUE(patchesSent(3));
                EXPECT_TRUE(favoriteAt(a, true));
            } },
        { "two on copy", false, false, 2, Button::Copy, 2, quick,
            [&]() {
                EXPECT_EQ(m_pasteboard.writes, (QStringList { b.text, b.text }));
            } },
        // The next row moves up under the pointer at the first click.
        { "two on delete", false, false, 1, Button::Delete, 2, quick,
            [&]() {
                EXPECT_TRUE(gone(a));
                EXPECT_TRUE(kept(b) && kept(c));
            } },
        { "three on delete", false, false, 1, Button::Delete, 3, quick,
            [&]() {
                EXPECT_TRUE(gone(a));
                EXPECT_TRUE(kept(b) && kept(c));
            } },
        // A moment later the user means the row that is there now.
        { "two on delete, slowly", false, false, 1, Button::Delete, 2, slow,
            [&]() {
                EXPECT_TRUE(gone(a) && gone(b));
                EXPECT_TRUE(kept(c));
            } },
        // Unstarred, the row leaves the favourites (a list without day headers); the next starred
        // one moves up.
        { "two on a star, favourites only", false, true, 0, Button::Favorite, 2, quick,
            [&]() {
                EXPECT_FALSE(find(a.id)->favorite);
                EXPECT_TRUE(find(b.id)->favorite);
            } },
        // In select mode a tap ticks and unticks per click, like a check box.
        { "three taps in select mode", true, false, 2, std::nullopt, 3, quick,
            [&]() { EXPECT_EQ(m_pane->model().historySelection(), QSet<QUuid> { b.id }); } },
        { "two taps in select mode", true, false, 2, std::nullopt, 2, quick,
            [&]() { EXPECT_TRUE(m_pane->model().historySelection().isEmpty()); } },
        // A day header folds and unfolds per click too.
        { "two on a day header", false, false, 0, std::nullopt, 2, quick,
            [&]() { EXPECT_EQ(listModel().rowCount(), 4); } },
        { "three on a day header", false, false, 0, std::nullopt, 3, quick,
            [&]() { EXPECT_EQ(listModel().rowCount(), 1); } },
    };
    for (const auto &c_ : cases) {
        SCOPED_TRACE(c_.name);
        m_pane.reset();
        m_history->clear();
        m_api.clearRecords();
        m_pasteboard.writes.clear();
        const bool starred = c_.favoritesOnly;
        c = add(QStringLiteral("third"), localAt(kToday, QTime(9, 0)), true, starred);
        b = add(QStringLiteral("second"), localAt(kToday, QTime(9, 1)), true, starred);
        a = add(QStringLiteral("first"), localAt(kToday, QTime(9, 2)), true, starred);
        open();
        waitForFetch();
        if (c_.selecting)
            click(child<QPushButton>("selectButton"));
        if (c_.favoritesOnly)
            click(child<QToolButton>("favoritesFilterButton"));
        ASSERT_EQ(listModel().rowCount(), c_.favoritesOnly ? 3 : 4);
        patches = m_api.arrived(QStringLiteral("PATCH"));
        const QRect rect = m_pane->list().visualRect(listModel().index(c_.row));
        const QPoint at = c_.button ? m_pane->delegate().buttonRect(rect, *c_.button)->center() : rect.center();
        SystemMouse().clicks(*m_pane->list().viewport(), at, c_.clicks, c_.apart);
        c_.check();
    }
}

TEST_F(HistoryPaneTest, ShownAgainTheNextDayTheDaysAreNamedAfresh)
{
    add(QStringLiteral("this morning"), localAt(kToday, QTime(9, 0)));
    add(QStringLiteral("last night"), localAt(kToday.addDays(-1), QTime(22, 0)));
    open();
    waitForFetch();
    EXPECT_EQ(headers(), (QStringList { QStringLiteral("Today"), QStringLiteral("Yesterday") }));

    // The Settings window is closed and kept; the next day it is shown again.
    m_pane->hide();
    m_time.advance(std::chrono::hours(24));
    m_pane->show();
    waitForFetch();
    EXPECT_EQ(headers(), (QStringList { QStringLiteral("Yesterday"), QStringLiteral("Apr 30, 2024") }));
}

// Open across midnight, the pane names the days for the new date at the first change or draw after
// it, whether the list follows the change in place (a star, a link) or builds its rows again (a
// search, the favourites filter, a day opened or closed). Nothing ticks at midnight for it.
TEST_F(HistoryPaneTest, OpenAcrossMidnightTheDaysAreNamedForTheNewDateAtTheNextChangeOrDraw)
{
    const Item morning = add(QStringLiteral("this morning"), localAt(kToday, QTime(9, 0)), true);
    add(QStringLiteral("last night"), localAt(kToday.addDays(-1), QTime(22, 0)));
    open();
    waitForFetch();
    ASSERT_EQ(headers(), (QStringList { QStringLiteral("Today"), QStringLiteral("Yesterday") }));

    // Past midnight, a star on this morning's dictation: its day is yesterday now, and the list is
    // told so for the header it shows.
    m_time.set(quorvane::platform::TimePoint(
        std::chrono::seconds(localAt(kToday.addDays(1), QTime(0, 5)).toSecsSinceEpoch())));
    QSignalSpy told(&listModel(), &QAbstractItemModel::dataChanged);
    clickRow(rowOf(morning), Button::Favorite);
    ASSERT_TRUE(find(morning.id)->favorite);
    EXPECT_EQ(headers(), (QStringList { QStringLiteral("Yesterday"), QStringLiteral("Apr 30, 2024") }));
    EXPECT_TRUE(std::any_of(told.cbegin(), told.cend(), [](const QList<QVariant> &range) {
        return range[0].value<QModelIndex>().row() == 0;
    })) << "the header of this morning's day was not redrawn";

    // A dictation of the new day starts "Today"; a star on it leaves it there.
    const Item night = add(QStringLiteral("just after midnight"), localAt(kToday.addDays(1), QTime(0, 4)));
    clickRow(rowOf(night), Button::Favorite);
    EXPECT_EQ(headers(),
        (QStringList { QStringLiteral("Today"), QStringLiteral("Yesterday"), QStringLiteral("Apr 30, 2024") }));

    // The next midnight, each other kind of change, and a draw with no change at all.
    const struct {
        const char *name;
        std::function<void()> change;
    } changes[] = {
        { "a link", [&]() { m_history->attachRemoteID(QStringLiteral("remote-night"), night.id); } },
        { "a search typed and cleared",
            [&]() {
                m_pane->model().setHistoryQuery(QStringLiteral("night"));
                m_pane->model().setHistoryQuery(QString());
            } },
        { "the favourites filter on and off",
            [&]() {
                m_pane->model().setHistoryFavoritesOnly(true);
                m_pane->model().setHistoryFavoritesOnly(false);
            } },
        { "an older day opened", [&]() { m_pane->model().toggleHistoryDay(kToday.addDays(-1)); } },
        { "nothing: the list is drawn again", [&]() { m_pane->list().viewport()->repaint(); } },
    };
    for (int day = 0; day < int(std::size(changes)); ++day) {
        SCOPED_TRACE(changes[day].name);
        const QDate now = kToday.addDays(2 + day);
        m_time.set(quorvane::platform::TimePoint(std::chrono::seconds(localAt(now, QTime(0, 1)).toSecsSinceEpoch())));
        changes[day].change();
        // The newest dictation is of kToday + 1.
        EXPECT_EQ(headers().first(), day == 0 ? QStringLiteral("Yesterday") : QStringLiteral("May 2, 2024"));
        EXPECT_FALSE(headers().contains(QStringLiteral("Today")));
    }
}

// Closed, the pane lets go of its rows and its search; shown again, it is as the user left it (the
// search, the favourites filter, select mode and its selection, the row at the top), with what
// changed meanwhile.
TEST_F(HistoryPaneTest, ClosedAndShownAgainItComesBackAsItWas)
{
    QList<Item> items;
    for (int i = 0; i < 200; ++i) {
        items.append(add(
            QStringLiteral("dictation %1").arg(i), localAt(kToday, QTime(9, 0)).addSecs(-60 * i), false, i % 2 == 0));
    }
    open();
    waitForFetch();
    QLineEdit &search = child<QLineEdit>("searchField");
    search.setText(QStringLiteral("dictation 1"));
    const auto favoritesIcon
        = [&]() { return child<QToolButton>("favoritesFilterButton").icon().pixmap(16).toImage(); };
    const QImage allShown = favoritesIcon();
    click(child<QToolButton>("favoritesFilterButton"));
    const QImage favoritesShown = favoritesIcon();
    EXPECT_NE(favoritesShown, allShown);
    click(child<QPushButton>("selectButton"));
    m_pane->model().toggleHistorySelection(items[100].id);
    const int shown = listModel().rowCount();
    ASSERT_EQ(shown, 55); // the starred ones of "dictation 10" … "dictation 198", newest first
    QAbstractItemView &list = m_pane->list();
    list.scrollTo(listModel().index(30), QAbstractItemView::PositionAtTop);
    const auto topKey = [&]() { return listModel().keyAt(list.indexAt(QPoint(1, 1)).row()); };
    const auto before = topKey();
    ASSERT_EQ(before.id, items[150].id);

    m_pane->hide();
    EXPECT_TRUE(m_pane->model().isReleased());
    EXPECT_TRUE(m_pane->model().rows().isEmpty());
    EXPECT_EQ(listModel().rowCount(), 0);
    // Meanwhile a dictation that the search finds, starred, and one it does not.
    Item dictated = makeItem(QStringLiteral("dictation 1 more"), 0);
    dictated.createdAt = localAt(kToday, QTime(9, 30));
    dictated.favorite = true;
    m_history->insert(dictated);
    add(QStringLiteral("something else"), localAt(kToday, QTime(9, 31)), false, true);

    m_pane->show();
    waitForFetch();
    EXPECT_FALSE(m_pane->model().isReleased());
    EXPECT_EQ(search.text(), QStringLiteral("dictation 1"));
    EXPECT_TRUE(m_pane->model().historyFavoritesOnly());
    EXPECT_EQ(child<QToolButton>("favoritesFilterButton").toolTip(),
        QStringLiteral("Showing favorites only — click to show all"));
    EXPECT_EQ(favoritesIcon(), favoritesShown);
    EXPECT_EQ(child<QPushButton>("selectButton").text(), QStringLiteral("Cancel"));
    EXPECT_EQ(child<QLabel>("selectionCount").text(), QStringLiteral("1 selected"));
    EXPECT_EQ(listModel().rowCount(), shown + 1);
    EXPECT_EQ(listModel().keyAt(0).id, dictated.id);
    EXPECT_EQ(topKey(), before);
    click(child<QToolButton>("favoritesFilterButton"));
    EXPECT_EQ(favoritesIcon(), allShown);
}

TEST_F(HistoryPaneTest, ADisabledClearAllIsNotDrawnInTheDestructiveRed)
{
    // Red text pixels: the button's label in the destructive colour.
    const auto redPixels = [&]() {
        const QImage image = child<QPushButton>("clearAllButton").grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                count += c.red() > 150 && c.red() > 2 * c.green() && c.red() > 2 * c.blue();
            }
        }
        return count;
    };
    add(QStringLiteral("saved"), localAt(kToday, QTime(9, 0)));
    open();
    waitForFetch();
    ASSERT_TRUE(child<QPushButton>("clearAllButton").isEnabled());
    EXPECT_GT(redPixels(), 0);

    click(child<QPushButton>("clearAllButton"));
    ASSERT_FALSE(child<QPushButton>("clearAllButton").isEnabled());
    EXPECT_EQ(redPixels(), 0);
}

TEST_F(HistoryPaneTest, TheRowAtTheTopStaysThereWhenTheListChanges)
{
    QList<Item> items;
    for (int i = 0; i < 300; ++i)
        items.append(add(QStringLiteral("dictation %1").arg(i), localAt(kToday, QTime(9, 0)).addSecs(-i)));
    open();
    waitForFetch();
    QAbstractItemView &list = m_pane->list();
    const int top = rowOf(items[150]);
    list.scrollTo(listModel().index(top), QAbstractItemView::PositionAtTop);
    const auto topKey = [&]() { return listModel().keyAt(list.indexAt(QPoint(1, 1)).row()); };
    const auto before = topKey();
    ASSERT_EQ(before.id, items[150].id);

    m_pane->model().toggleHistoryFavorite(items[160]); // the same rows
    EXPECT_EQ(topKey(), before);
    m_pane->model().deleteItem(items[10]); // fewer rows
    EXPECT_EQ(topKey(), before);
    add(QStringLiteral("newest"), localAt(kToday, QTime(9, 30))); // more rows
    EXPECT_EQ(topKey(), before);

    // A dictation made now goes in above it, in place: below today's header, or at the top of a
    // search it matches.
    for (const QString &query : { QString(), QStringLiteral("dictation") }) {
        child<QLineEdit>("searchField").setText(query);
        list.scrollTo(listModel().index(rowOf(items[150])), QAbstractItemView::PositionAtTop);
        ASSERT_EQ(topKey().id, items[150].id);
        const int rows = listModel().rowCount();
        Item dictated = makeItem(QStringLiteral("dictation now ") + query, 0);
        dictated.createdAt = quorvane::platform::toDateTime(m_time.now());
        m_history->insert(dictated);
        ASSERT_EQ(listModel().rowCount(), rows + 1);
        EXPECT_EQ(topKey().id, items[150].id) << query.toStdString();
        m_time.advance(std::chrono::minutes(1));
    }
}

// The rows keep their laid-out texts from one drawing to the next; after any change the list draws
// what it draws with nothing kept, and it keeps only a few screenfuls of rows, none once hidden.
TEST_F(HistoryPaneTest, RowsDrawnFromWhatTheyKeptAreRowsDrawnAfresh)
{
    QList<Item> items;
    for (int i = 0; i < 600; ++i) {
        items.append(add(QStringLiteral("Remind me about the review, number %1. ").arg(i).repeated(1 + i % 7),
            localAt(kToday, QTime(9, 0)).addSecs(-30 * i)));
    }
    open();
    waitForFetch();
    QWidget &viewport = *m_pane->list().viewport();
    const auto drawn = [&]() {
        QCoreApplication::sendPostedEvents();
        QImage image(viewport.size(), QImage::Format_ARGB32_Premultiplied);
        viewport.render(&image);
        return image;
    };
    const auto first = [&]() { return *find(m_history->items()[1].id); };
    const struct {
        const char *name;
        std::function<void()> change;
    } changes[] = {
        { "a star", [&]() { m_pane->model().toggleHistoryFavorite(first()); } },
        { "a link", [&]() { m_history->attachRemoteID(QStringLiteral("rec-1"), first().id); } },
        { "another text under the same id",
            [&]() {
                QList<Item> edited = m_history->items().toList();
                edited[1].text = QStringLiteral("Short now.");
                edited[2].deviceLabel = QStringLiteral("Phone");
                m_history->setItems(edited);
            } },
        { "select mode", [&]() { click(child<QPushButton>("selectButton")); } },
        { "narrower", [&]() { m_pane->resize(420, 480); } },
        { "a search", [&]() { child<QLineEdit>("searchField").setText(QStringLiteral("number 1")); } },
        { "a new dictation",
            [&]() {
                Item dictated = makeItem(QStringLiteral("number 1 dictated now"), 0);
                dictated.createdAt = quorvane::platform::toDateTime(m_time.now());
                m_history->insert(dictated);
            } },
    };
    for (const auto &c : changes) {
        SCOPED_TRACE(c.name);
        (void)drawn();
        c.change();
        const QImage kept = drawn();
        m_pane->delegate().clearHeights();
        EXPECT_EQ(kept, drawn());
    }

    m_pane->list().scrollToBottom();
    for (int row = listModel().rowCount() - 1; row > 0; row -= 8) {
        m_pane->list().scrollTo(listModel().index(row), QAbstractItemView::PositionAtTop);
        (void)drawn();
    }
    EXPECT_LE(m_pane->delegate().laidOutRows(), 400);
    m_pane->hide();
    EXPECT_EQ(m_pane->delegate().laidOutRows(), 0);
}

// The desktop's font settings change the application's font: the rows are laid out for the new
// one, as tall and with the same lines as rows laid out afresh (lines wrapped for the old font ran
// under the star).
TEST_F(HistoryPaneTest, AfterAChangeOfTheApplicationFontTheRowsAreLaidOutForIt)
{
    const QFont applicationFont = QApplication::font();
    const auto restoreFont = qScopeGuard([&]() { QApplication::setFont(applicationFont); });
    for (int i = 0; i < 8; ++i) {
        add(QStringLiteral("Remind me about the review, number %1. ").arg(i).repeated(1 + i % 4),
            localAt(kToday, QTime(9, 0)).addSecs(-30 * i));
    }
    open();
    waitForFetch();
    // Each row of the list as the view draws it: at the height it asks for, at the view's width.
    const auto rows = [&]() {
        QList<QImage> images;
        QStyleOptionViewItem option;
        for (int row = 0; row < listModel().rowCount(); ++row) {
            const QModelIndex index = listModel().index(row);
            const QSize size = m_pane->delegate().sizeHint(option, index);
            QImage image(size, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::black);
            QPainter painter(&image);
            option.rect = QRect(QPoint(), size);
            m_pane->delegate().paint(&painter, option, index);
            images.append(image);
        }
        return images;
    };
    (void)rows();
    for (const QFont &font :
        { QFont(QStringLiteral("DejaVu Sans Mono"), 14), QFont(QStringLiteral("DejaVu Serif"), 8) }) {
        SCOPED_TRACE(font.family().toStdString());
        QApplication::setFont(font);
        // The windows hear of it on the next turn of the event loop, before they draw again.
        QCoreApplication::sendPostedEvents();
        const QList<QImage> kept = rows();
        m_pane->delegate().clearHeights();
        EXPECT_EQ(kept, rows());
    }
}

// A keystroke that leaves the matches as they were shows the same rows of the same history: the
// list keeps reading the history the pane holds, never a copy of all of it.
TEST_F(HistoryPaneTest, AKeystrokeThatFindsTheSameRowsCopiesNoHistory)
{
    for (int i = 0; i < 60; ++i) {
        add((i % 3 ? QStringLiteral("Thursday's meeting, take %1") : QStringLiteral("Friday, take %1")).arg(i),
            localAt(kToday, QTime(9, 0)).addSecs(-i));
    }
    open();
    waitForFetch();
    const auto listReadsThePanesHistory = [&]() {
        const auto &pane = m_pane->model();
        return &listModel().itemAt(0) == &pane.items()[pane.rows().first().index];
    };
    QLineEdit &field = child<QLineEdit>("searchField");
    QTest::keyClicks(&field, QStringLiteral("thurs"));
    ASSERT_EQ(listModel().rowCount(), 40);
    ASSERT_TRUE(listReadsThePanesHistory());
    for (const QString &typed : { QStringLiteral("d"), QStringLiteral("a") }) {
        QTest::keyClicks(&field, typed);
        EXPECT_EQ(listModel().rowCount(), 40);
        EXPECT_TRUE(listReadsThePanesHistory()) << typed.toStdString();
    }
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_EQ(listModel().rowCount(), 40);
    EXPECT_TRUE(listReadsThePanesHistory());
}

TEST_F(HistoryPaneTest, ChangesInOneTurnOfTheEventLoopKeepTheListConsistent)
{
    // The view lays out what changed on a later turn; a second change before that turn must not
    // let it read rows the list has not taken over yet.
    for (int i = 0; i < 40; ++i)
        add(QStringLiteral("dictation %1").arg(i), localAt(kToday, QTime(9, 0)).addSecs(-i));
    open();
    waitForFetch();
    add(QStringLiteral("one more"), localAt(kToday, QTime(9, 30)));
    child<QCheckBox>("saveDictationsToggle").click();
    EXPECT_EQ(placeholderTitle(), QStringLiteral("Saving is off"));
    child<QCheckBox>("saveDictationsToggle").click();
    m_history->clear();
    EXPECT_EQ(placeholderTitle(), QStringLiteral("No saved dictations yet"));
    EXPECT_EQ(listModel().rowCount(), 0);
}

} // namespace

TEST_F(HistoryPaneTest, AChangeOfTheFilterStartsTheListFromTheTop)
{
    for (int i = 0; i < 120; ++i)
        add(QStringLiteral("dictation %1").arg(i), localAt(kToday, QTime(9, 0)).addSecs(-60 * i), false, i % 4 == 0);
    open();
    waitForFetch();
    QAbstractItemView &list = m_pane->list();
    const auto topRow = [&]() { return list.indexAt(QPoint(1, 1)).row(); };
    const auto toggleFavorites = [&]() { click(child<QToolButton>("favoritesFilterButton")); };
    QLineEdit &search = child<QLineEdit>("searchField");
    const struct {
        const char *name;
        bool scrolledDown;
        std::function<void()> change;
    } changes[] = {
        { "favourites on", true, toggleFavorites },
        { "favourites off", true, toggleFavorites },
        { "favourites on, at the top", false, toggleFavorites },
        // With the first favourite at the top, the list came back scrolled just past the day's heading.
        { "favourites off, at the top", false, toggleFavorites },
        { "a search", true, [&]() { search.setText(QStringLiteral("dictation 1")); } },
        { "the search cleared", true, [&]() { search.clear(); } },
    };
    for (const auto &c : changes) {
        SCOPED_TRACE(c.name);
        if (c.scrolledDown) {
            list.scrollTo(listModel().index(listModel().rowCount() / 2), QAbstractItemView::PositionAtTop);
            ASSERT_GT(topRow(), 0);
        } else {
            list.scrollToTop();
        }
        c.change();
        EXPECT_TRUE(waitUntil([&]() { return list.verticalScrollBar()->value() == 0; })) << "top row " << topRow();
        EXPECT_EQ(topRow(), 0);
    }
    EXPECT_EQ(listModel().keyAt(0).kind, quorvane::HistoryRow::Kind::DayHeader);
}
