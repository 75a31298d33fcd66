// The History pane's decisions, without widgets: filtering, placeholders, day groups and their
// one-time expansion, texts, and each action's effect on the history and on the dictation API.
#include "Quorvane/history/views/HistoryPaneModel.h"

#include "Quorvane/history/PendingRemoteDeletes.h"
#include "Quorvane/history/views/HistoryListModel.h"
#include "tests/Quorvane/history/views/HistoryPaneFixture.h"
#include "tests/support/SmallFilesystem.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

#include <random>

using quorvane::HistoryPaneModel;
using quorvane::TranscriptHistory;
using namespace quorvane::test;
using Placeholder = HistoryPaneModel::Placeholder;

namespace {

const QDate kToday(2024, 5, 1);

class HistoryPaneModelTest : public HistoryPaneFixture
{
protected:
    HistoryPaneModel &model()
    {
        if (!m_model)
            m_model = std::make_unique<HistoryPaneModel>(paneDependencies());
        return *m_model;
    }
    [[nodiscard]] QStringList texts(const QList<qsizetype> &indexes)
    {
        QStringList out;
        for (const qsizetype index : indexes)
            out.append(model().items()[index].text);
        return out;
    }
    [[nodiscard]] QStringList rowTexts()
    {
        QStringList out;
        for (const auto &row : model().rows()) {
            out.append(row.kind == quorvane::HistoryRow::Kind::DayHeader
                    ? QStringLiteral("# ") + model().historyDayGroups()[row.index].title
                    : model().items()[row.index].text);
        }
        return out;
    }

    std::unique_ptr<HistoryPaneModel> m_model;
};

TEST_F(HistoryPaneModelTest, SearchAndFavouritesFilterTheTextOnly)
{
    const QDateTime at = localAt(kToday, QTime(9, 0));
    add(QStringLiteral("older hello"), at.addSecs(-60), false, true);
    add(QStringLiteral("Hello World"), at, false, true, QStringLiteral("Kitchen Laptop"));
    add(QStringLiteral("Gr\u00fc\u00dfe aus K\u00f6ln"), at.addSecs(-120));
    add(QStringLiteral("same time, stored later"), at);

    struct Row {
        QString query;
        bool favoritesOnly;
        bool filtering;
        QStringList shown;
    };
    const QList<Row> rows = {
        { QString(), false, false, {} },
        { QStringLiteral(" \n\t "), false, false, {} },
        { QStringLiteral("  HELLO "), false, true, { "Hello World", "older hello" } },
        { QStringLiteral("GRU\u0308\u00dfE"), false, true, { "Gr\u00fc\u00dfe aus K\u00f6ln" } },
        { QStringLiteral("Kitchen"), false, true, {} }, // the device label is not searched
        { QStringLiteral("May"), false, true, {} }, // nor the date
        { QString(), true, true, { "Hello World", "older hello" } },
        { QStringLiteral("world"), true, true, { "Hello World" } },
        // Newest first; equal times keep their stored order.
        { QStringLiteral("l"), false, true,
            { "Hello World", "same time, stored later", "older hello", "Gr\u00fc\u00dfe aus K\u00f6ln" } },
    };
    for (const Row &row : rows) {
        model().setHistoryQuery(row.query);
        model().setHistoryFavoritesOnly(row.favoritesOnly);
        EXPECT_EQ(model().historyIsFiltering(), row.filtering) << row.query.toStdString();
        if (row.filtering) {
            EXPECT_EQ(texts(model().historyFilteredFlat()), row.shown) << row.query.toStdString();
        } else {
            EXPECT_EQ(model().rows().first().kind, quorvane::HistoryRow::Kind::DayHeader);
        }
    }
}

// The search works from data derived from the texts: every change of the history, wherever it
// comes from, shows in the results at once.
TEST_F(HistoryPaneModelTest, SearchFollowsEveryChangeOfTheHistory)
{
    const QDateTime at = localAt(kToday, QTime(9, 0));
    const Item coffee = add(QStringLiteral("Coffee with Anna"), at.addSecs(-60));
    add(QStringLiteral("Tea alone"), at.addSecs(-120));
    model().setHistoryQuery(QStringLiteral("WITH"));
    EXPECT_EQ(texts(model().historyFilteredFlat()), QStringList { "Coffee with Anna" });

    Item dictated = makeItem(QStringLiteral("Lunch with Carla"), 0);
    dictated.createdAt = at;
    m_history->insert(dictated);
    EXPECT_EQ(texts(model().historyFilteredFlat()), (QStringList { "Lunch with Carla", "Coffee with Anna" }));

    Item merged = makeItem(QStringLiteral("Dinner WITH Dana"), 0, 3.0, QStringLiteral("remote-1"));
    merged.createdAt = at.addSecs(-90);
    m_history->mergeRemote(merged);
    EXPECT_EQ(texts(model().historyFilteredFlat()),
        (QStringList { "Lunch with Carla", "Coffee with Anna", "Dinner WITH Dana" }));

    m_history->remove(coffee);
    QList<Item> edited = m_history->items().toList();
    edited.last().text = QStringLiteral("Tea with Eve");
    m_history->setItems(edited);
    EXPECT_EQ(
        texts(model().historyFilteredFlat()), (QStringList { "Lunch with Carla", "Dinner WITH Dana", "Tea with Eve" }));
    EXPECT_EQ(model().rows().size(), 3);
}

// Empty transcripts (a synced record can have one) before, between and after others, while a
// long dictation comes and goes: the search keeps finding exactly the texts that hold the query.
TEST_F(HistoryPaneModelTest, EmptyTranscriptsNeverMixUpTheSearchOfTheOthers)
{
    const QDateTime at = localAt(kToday, QTime(9, 0));
    add(QString(), at);
    add(QStringLiteral("remind me about the needle"), at.addSecs(-60));
    add(QString(), at.addSecs(-120));
    add(QStringLiteral("ab ba"), at.addSecs(-180));
    add(QStringLiteral("aba"), at.addSecs(-240));
    add(QString(), at.addSecs(-300));
    model().setHistoryQuery(QStringLiteral("needle"));
    EXPECT_EQ(texts(model().historyFilteredFlat()), QStringList { "remind me about the needle" });

    const Item lengthy = add(QString(5'000'000, QLatin1Char('z')), at.addSecs(-30));
    EXPECT_EQ(model().rows().size(), 1);
    m_history->remove(lengthy);
    const struct {
        QString query;
        QStringList shown;
    } searches[] = {
        { QStringLiteral("needle"), { "remind me about the needle" } },
        { QStringLiteral("aba"), { "aba" } },
        { QStringLiteral("ab"), { "remind me about the needle", "ab ba", "aba" } },
        { QStringLiteral("z"), {} },
    };
    for (const auto &search : searches) {
        model().setHistoryQuery(search.query);
        EXPECT_EQ(texts(model().historyFilteredFlat()), search.shown) << search.query.toStdString();
    }
}

// How a model announces the changes of its rows, in order: "reset", "insert 1-1", "remove 2-2",
// "update 0-0" (as an item model tells its views).
class RowAnnouncements
{
public:
    explicit RowAnnouncements(HistoryPaneModel &model)
    {
        QObject::connect(&model, &HistoryPaneModel::rowsAboutToBeReset, &m_context, [this]() { log.append("reset"); });
        const auto range = [this](const char *what) {
            return [this, what](
                       int first, int last) { log.append(QStringLiteral("%1 %2-%3").arg(what).arg(first).arg(last)); };
        };
        QObject::connect(&model, &HistoryPaneModel::rowsAboutToBeInserted, &m_context, range("insert"));
        QObject::connect(&model, &HistoryPaneModel::rowsAboutToBeRemoved, &m_context, range("remove"));
        QObject::connect(&model, &HistoryPaneModel::rowsUpdated, &m_context, range("update"));
    }
    QStringList log;

private:
    QObject m_context;
};

// What a model shows, by the items' ids and the days: its rows (with the group titles and sizes),
// its filtered list and its day groups.
QStringList shownBy(const HistoryPaneModel &model)
{
    QStringList out;
    const auto &items = model.items();
    for (const auto &row : model.rows()) {
        if (row.kind == quorvane::HistoryRow::Kind::DayHeader) {
            const auto &group = model.historyDayGroups()[row.index];
            out.append(QStringLiteral("# %1 %2 %3").arg(group.title).arg(group.items.size()).arg(group.day.toString()));
        } else {
            out.append(items[row.index].id.toString() + (items[row.index].favorite ? QStringLiteral(" *") : QString()));
        }
    }
    out.append(QStringLiteral("--"));
    if (model.historyIsFiltering()) {
        for (const qsizetype index : model.historyFilteredFlat())
            out.append(items[index].id.toString());
    }
    out.append(QStringLiteral("--"));
    for (const auto &group : model.historyDayGroups()) {
        QStringList ids;
        for (const qsizetype index : group.items)
            ids.append(items[index].id.toString());
        out.append(group.title + QStringLiteral(": ") + ids.join(QLatin1Char(',')));
    }
    return out;
}

// A new dictation, a star or a link is followed in place, without looking at the whole history
// again; whatever comes, the model shows what a model built afresh on the same history shows,
// across midnight, with and without a search or the favourites filter.
TEST_F(HistoryPaneModelTest, FollowingAChangeShowsWhatAFreshModelShows)
{
    std::mt19937 random(20240501);
    const auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    const QStringList words { QStringLiteral("tea"), QStringLiteral("Coffee"), QStringLiteral("r\u00e9union"),
        QStringLiteral("call"), QStringLiteral("tomorrow") };
    const auto text
        = [&]() { return words[below(int(words.size()))] + QLatin1Char(' ') + words[below(int(words.size()))]; };
    // Made before the clock's time, so that a dictation made now is the newest and takes the path
    // that follows it in place, today's group expanded.
    for (int i = 0; i < 40; ++i)
        add(text(), localAt(kToday.addDays(-(i / 10)), QTime(9, 50)).addSecs(-600 * i), i % 3 == 0, i % 5 == 0);
    model().paneAppeared();
    ASSERT_TRUE(model().historyExpandedDays().contains(kToday));
    RowAnnouncements announced(model());
    int followedInPlace = 0;
    // The list passes on every change as an item model must (the tester warns of any fault).
    quorvane::HistoryListModel list(model());
    static QStringList faults;
    faults.clear();
    const QtMessageHandler previous
        = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
              if (message.contains(QLatin1String("FAIL")))
                  faults.append(message);
          });
    const QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Warning);

    const struct {
        QString query;
        bool favourites;
    } filters[]
        = { { QString(), false }, { QStringLiteral("co"), false }, { QString(), true }, { QStringLiteral("a"), true } };
    for (int step = 0; step < 200; ++step) {
        if (step % 25 == 0) {
            const auto &filter = filters[(step / 25) % std::size(filters)];
            model().setHistoryQuery(filter.query);
            model().setHistoryFavoritesOnly(filter.favourites);
            if (!model().historyDayGroups().isEmpty())
                model().toggleHistoryDay(model().historyDayGroups()[below(int(model().historyDayGroups().size()))].day);
        }
        const auto &items = m_history->items();
        switch (below(7)) {
        case 0:
        case 1: { // a dictation now, some minutes or hours after the last one
            m_time.advance(std::chrono::minutes(1 + below(3) * 300));
            Item dictated = makeItem(text(), 0);
            dictated.createdAt = quorvane::platform::toDateTime(m_time.now());
            announced.log.clear();
            m_history->insert(dictated);
            followedInPlace += !announced.log.contains(QStringLiteral("reset"));
            break;
        }
        case 2: { // a record older than the newest put in front (as no dictation is)
            Item early = makeItem(text(), 0);
            early.createdAt = items[below(int(items.size()))].createdAt.addSecs(-30);
            m_history->insert(early);
            break;
        }
        case 3:
        case 4: { // a star
            const Item &item = items[below(int(items.size()))];
            m_history->setFavorite(!item.favorite, item.id);
            break;
        }
        case 5: { // a link
            const Item &item = items[below(int(items.size()))];
            m_history->attachRemoteID(QStringLiteral("remote-%1").arg(step), item.id);
            break;
        }
        default: // anything else
            m_history->remove(items[below(int(items.size()))]);
        }
        if (below(10) == 0) // the pane shown again, maybe the next day
            model().paneAppeared();

        HistoryPaneModel fresh(paneDependencies());
        fresh.setHistoryQuery(model().historyQuery());
        fresh.setHistoryFavoritesOnly(model().historyFavoritesOnly());
        for (const QDate &day : model().historyExpandedDays())
            fresh.toggleHistoryDay(day);
        ASSERT_EQ(shownBy(model()), shownBy(fresh)) << "step " << step;
        // The list reads the rows as they are.
        ASSERT_EQ(list.rowCount(), model().rows().size()) << "step " << step;
        ASSERT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    }
    qInstallMessageHandler(previous);
    // Most dictations were followed in place (the others came while the list showed a placeholder).
    EXPECT_GT(followedInPlace, 25);
}

// A dictation made now joins today's group in place: its row goes below the day's header, the
// header is announced again (it counts one more), collapsed or not; the first dictation of a new
// day starts a group in front, and every header whose name may have changed with the day is
// announced again.
TEST_F(HistoryPaneModelTest, ADictationJoinsItsDayBelowTheHeaderWhichCountsItAgain)
{
    add(QStringLiteral("nine"), localAt(kToday, QTime(9, 0)));
    add(QStringLiteral("eight"), localAt(kToday, QTime(8, 0)));
    add(QStringLiteral("yesterday"), localAt(kToday.addDays(-1), QTime(9, 0)));
    model().paneAppeared();
    ASSERT_EQ(rowTexts(), (QStringList { "# Today", "nine", "eight", "# Yesterday" }));
    RowAnnouncements announced(model());
    const auto dictate = [&](const QString &text) {
        Item dictated = makeItem(text, 0);
        dictated.createdAt = quorvane::platform::toDateTime(m_time.now());
        announced.log.clear();
        m_history->insert(dictated);
    };

    dictate(QStringLiteral("ten"));
    EXPECT_EQ(announced.log, (QStringList { "insert 1-1", "update 0-0" }));
    EXPECT_EQ(rowTexts(), (QStringList { "# Today", "ten", "nine", "eight", "# Yesterday" }));
    EXPECT_EQ(
        model().dayHeaderAccessibleText(model().historyDayGroups()[0]), QStringLiteral("Today, 3 items, expanded"));

    model().toggleHistoryDay(kToday);
    m_time.advance(std::chrono::minutes(5));
    dictate(QStringLiteral("ten past"));
    EXPECT_EQ(announced.log, QStringList { "update 0-0" });
    EXPECT_EQ(rowTexts(), (QStringList { "# Today", "# Yesterday" }));
    EXPECT_EQ(
        model().dayHeaderAccessibleText(model().historyDayGroups()[0]), QStringLiteral("Today, 4 items, collapsed"));

    m_time.advance(std::chrono::hours(24));
    dictate(QStringLiteral("the next day"));
    EXPECT_EQ(announced.log, (QStringList { "insert 0-0", "update 0-2" }));
    EXPECT_EQ(rowTexts(), (QStringList { "# Today", "# Yesterday", "# Apr 30, 2024" }));
}

// A star changes one row: that row, and no other, is announced, in the day groups and in a search.
TEST_F(HistoryPaneModelTest, AStarIsAnnouncedOnItsOwnRow)
{
    QList<Item> items;
    for (int i = 0; i < 6; ++i)
        items.append(add(QStringLiteral("tea %1").arg(i), localAt(kToday, QTime(9, 0)).addSecs(-60 * i)));
    add(QStringLiteral("coffee"), localAt(kToday, QTime(8, 0)));
    model().paneAppeared();
    RowAnnouncements announced(model());
    for (const QString &query : { QString(), QStringLiteral("tea") }) {
        SCOPED_TRACE(query.toStdString());
        model().setHistoryQuery(query);
        for (const int starred : { 0, 3, 5 }) {
            const qsizetype row = std::find_if(model().rows().begin(), model().rows().end(),
                                      [&](const quorvane::HistoryRow &r) {
                                          return r.kind == quorvane::HistoryRow::Kind::Entry
                                              && model().items()[r.index].id == items[starred].id;
                                      })
                - model().rows().begin();
            announced.log.clear();
            m_history->setFavorite(!find(items[starred].id)->favorite, items[starred].id);
            EXPECT_EQ(announced.log, QStringList { QStringLiteral("update %1-%1").arg(row) }) << starred;
        }
    }
}

// Under the favourites filter, a star shows its row in place among the favourites; items of the
// same time stand in their stored order, as in a list made afresh.
TEST_F(HistoryPaneModelTest, EqualTimesUnderTheFavouritesFilterKeepTheirStoredOrder)
{
    const QDateTime nine = localAt(kToday, QTime(9, 0));
    const Item a = add(QStringLiteral("a"), nine);
    const Item b = add(QStringLiteral("b"), nine);
    const Item c = add(QStringLiteral("c"), nine);
    add(QStringLiteral("earlier"), localAt(kToday, QTime(8, 0)), false, true);
    model().paneAppeared();
    model().setHistoryFavoritesOnly(true);
    ASSERT_EQ(rowTexts(), QStringList { "earlier" });
    RowAnnouncements announced(model());
    const struct {
        Item item;
        const char *inserted;
        QStringList shown;
    } stars[] = {
        { c, "insert 0-0", { "c", "earlier" } },
        { a, "insert 0-0", { "a", "c", "earlier" } },
        { b, "insert 1-1", { "a", "b", "c", "earlier" } },
    };
    for (const auto &star : stars) {
        announced.log.clear();
        m_history->setFavorite(true, star.item.id);
        EXPECT_EQ(announced.log, QStringList { QString::fromLatin1(star.inserted) }) << qPrintable(star.item.text);
        EXPECT_EQ(rowTexts(), star.shown) << qPrintable(star.item.text);
        HistoryPaneModel fresh(paneDependencies());
        fresh.setHistoryFavoritesOnly(true);
        EXPECT_EQ(shownBy(model()), shownBy(fresh)) << qPrintable(star.item.text);
    }
}

// Hidden, the pane lets go of its search and follows nothing; shown again, its search finds what
// arrived and what went meanwhile.
TEST_F(HistoryPaneModelTest, ShownAgainItsSearchFindsWhatChangedWhileItWasHidden)
{
    for (int i = 0; i < 8; ++i)
        add((i % 2 ? QStringLiteral("tea %1") : QStringLiteral("coffee %1")).arg(i),
            localAt(kToday, QTime(9, 0)).addSecs(-60 * i));
    model().paneAppeared();
    model().setHistoryQuery(QStringLiteral("tea"));
    ASSERT_EQ(texts(model().historyFilteredFlat()), (QStringList { "tea 1", "tea 3", "tea 5", "tea 7" }));

    model().paneDisappeared();
    Item dictated = makeItem(QStringLiteral("tea now"), 0);
    dictated.createdAt = localAt(kToday, QTime(9, 30));
    m_history->insert(dictated);
    m_history->remove(*find(m_history->items()[4].id)); // "tea 3"
    model().paneAppeared();
    EXPECT_EQ(texts(model().historyFilteredFlat()), (QStringList { "tea now", "tea 1", "tea 5", "tea 7" }));
    EXPECT_EQ(rowTexts(), (QStringList { "tea now", "tea 1", "tea 5", "tea 7" }));
}

TEST_F(HistoryPaneModelTest, PlaceholderFollowsSavingFilterAndHistory)
{
    struct Row {
        const char *name;
        bool saving;
        bool hasItems;
        QString query;
        bool favoritesOnly;
        Placeholder expected;
    };
    const Row rows[] = {
        { "saving off hides even a full history", false, true, {}, false, Placeholder::SavingOff },
        { "empty history", true, false, {}, false, Placeholder::Empty },
        { "a search without matches", true, true, QStringLiteral("zebra"), false, Placeholder::NoMatches },
        { "no favourites", true, true, {}, true, Placeholder::NoFavorites },
        { "a search without matches among favourites", true, true, QStringLiteral("zebra"), true,
            Placeholder::NoMatches },
        { "blank search", true, true, QStringLiteral("   "), false, Placeholder::None },
        { "empty history, filtered", true, false, QStringLiteral("x"), false, Placeholder::NoMatches },
    };
    for (const Row &row : rows) {
        m_model.reset();
        m_history->clear();
        if (row.hasItems)
            add(QStringLiteral("plain"), localAt(kToday, QTime(9, 0)));
        m_history->setSavingEnabled(row.saving);
        model().setHistoryQuery(row.query);
        model().setHistoryFavoritesOnly(row.favoritesOnly);
        EXPECT_EQ(model().placeholder(), row.expected) << row.name;
        EXPECT_EQ(model().rows().isEmpty(), row.expected != Placeholder::None) << row.name;
        // "Select" is offered whenever there is something to select, whatever the filter shows.
        EXPECT_EQ(model().showsSelectButton(), row.hasItems) << row.name;
    }
    EXPECT_EQ(HistoryPaneModel::placeholderText(Placeholder::NoFavorites).title, QStringLiteral("No favorites yet"));
    EXPECT_EQ(HistoryPaneModel::placeholderText(Placeholder::NoMatches).message,
        QStringLiteral("No saved dictations match your search."));
}

TEST_F(HistoryPaneModelTest, DaysGroupNewestFirstAndOneIsExpandedOnce)
{
    // The newest dictation is three days old: its day is the one expanded.
    add(QStringLiteral("just after midnight"), localAt(kToday.addDays(-3), QTime(0, 1)));
    add(QStringLiteral("just before midnight"), localAt(kToday.addDays(-4), QTime(23, 59)));
    add(QStringLiteral("earlier that day"), localAt(kToday.addDays(-4), QTime(8, 0)));
    model().paneAppeared();
    EXPECT_EQ(rowTexts(), (QStringList { "# Apr 28, 2024", "just after midnight", "# Apr 27, 2024" }));
    EXPECT_EQ(model().dayHeaderAccessibleText(model().historyDayGroups()[1]),
        QStringLiteral("Apr 27, 2024, 2 items, collapsed"));

    // A dictation made today afterwards starts a collapsed group: the choice is made once.
    add(QStringLiteral("today"), localAt(kToday, QTime(9, 0)));
    add(QStringLiteral("yesterday"), localAt(kToday.addDays(-1), QTime(23, 0)));
    EXPECT_EQ(rowTexts(),
        (QStringList { "# Today", "# Yesterday", "# Apr 28, 2024", "just after midnight", "# Apr 27, 2024" }));
    EXPECT_EQ(
        model().dayHeaderAccessibleText(model().historyDayGroups()[0]), QStringLiteral("Today, 1 items, collapsed"));

    model().toggleHistoryDay(kToday);
    model().toggleHistoryDay(kToday.addDays(-3));
    EXPECT_EQ(rowTexts(), (QStringList { "# Today", "today", "# Yesterday", "# Apr 28, 2024", "# Apr 27, 2024" }));
    EXPECT_EQ(
        model().dayHeaderAccessibleText(model().historyDayGroups()[0]), QStringLiteral("Today, 1 items, expanded"));

    // Filtering shows a flat list; clearing it brings the groups back as they were.
    model().setHistoryQuery(QStringLiteral("midnight"));
    EXPECT_EQ(rowTexts(), (QStringList { "just after midnight", "just before midnight" }));
    model().setHistoryQuery(QString());
    EXPECT_EQ(rowTexts(), (QStringList { "# Today", "today", "# Yesterday", "# Apr 28, 2024", "# Apr 27, 2024" }));
}

TEST_F(HistoryPaneModelTest, AnEmptyHistoryExpandsTheDayOfItsFirstDictation)
{
    model().paneAppeared();
    EXPECT_FALSE(model().historyDidSeedExpansion());
    add(QStringLiteral("first"), localAt(kToday, QTime(9, 30)));
    EXPECT_TRUE(model().historyDidSeedExpansion());
    EXPECT_EQ(rowTexts(), (QStringList { "# Today", "first" }));
}

TEST_F(HistoryPaneModelTest, RowDetailsNameOtherDevicesOnly)
{
    struct Device {
        std::optional<QString> label;
        std::optional<QString> suffix;
    };
    const QString mine = TranscriptHistory::defaultDeviceLabel();
    for (const Device &row : QList<Device> { { std::nullopt, std::nullopt }, { QStringLiteral(" \n "), std::nullopt },
             { mine, std::nullopt }, { QStringLiteral("  Phone "), QStringLiteral("from Phone") },
             { mine.toLower() + QStringLiteral("x"),
                 QStringLiteral("from ") + mine.toLower() + QStringLiteral("x") } }) {
        EXPECT_EQ(HistoryPaneModel::transcriptDeviceSuffix(row.label), row.suffix)
            << row.label.value_or("none").toStdString();
    }

    Item item = add(QStringLiteral("detail"), localAt(kToday, QTime(14, 5)), true);
    item = *find(item.id);
    item.deviceLabel = QStringLiteral("Phone");
    EXPECT_EQ(model().rowDetail(item), QStringLiteral("May 1, 2024, 2:05 PM · from Phone · Synced"));
}

TEST_F(HistoryPaneModelTest, DatesFollowTheLocalesMediumStyle)
{
    const Item item = add(QStringLiteral("old"), localAt(QDate(2024, 4, 28), QTime(14, 5)));
    const struct {
        QLocale locale;
        const char *title;
        const char *detailDate;
    } cases[] = {
        { QLocale(QLocale::English, QLocale::UnitedStates), "Apr 28, 2024", "Apr 28, 2024, " },
        { QLocale(QLocale::English, QLocale::UnitedKingdom), "28 Apr 2024", "28 Apr 2024, " },
        { QLocale(QLocale::German, QLocale::Germany), "28.04.2024", "28.04.2024, " },
        { QLocale(QLocale::French, QLocale::France), "28 avr. 2024", "28 avr. 2024, " },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        auto deps = paneDependencies();
        deps.locale = c.locale;
        HistoryPaneModel model(deps);
        ASSERT_EQ(model.historyDayGroups().size(), 1);
        EXPECT_EQ(model.historyDayGroups().first().title, QString::fromUtf8(c.title));
        EXPECT_TRUE(model.rowDetail(item).startsWith(QString::fromUtf8(c.detailDate)))
            << qPrintable(model.rowDetail(item));
    }
}

TEST_F(HistoryPaneModelTest, AppendAndCopyJoinsTheSelectionOldestFirst)
{
    const Item first = add(QStringLiteral("first one"), localAt(kToday, QTime(8, 0)));
    const Item hidden
        = add(QStringLiteral("second \U0001F468\u200D\U0001F469\u200D\U0001F467"), localAt(kToday, QTime(8, 5)));
    const Item third = add(QStringLiteral("third"), localAt(kToday, QTime(8, 10)));
    add(QStringLiteral("not selected"), localAt(kToday, QTime(8, 15)));

    // Nothing selected: nothing happens, select mode stays.
    model().toggleHistorySelecting();
    model().historyAppendAndCopy();
    EXPECT_TRUE(m_pasteboard.writes.isEmpty());
    EXPECT_TRUE(model().historyIsSelecting());

    // Selected newest first, one of them hidden by the search, one already deleted.
    model().setHistoryQuery(QStringLiteral("t"));
    for (const Item &item : { third, hidden, first })
        model().toggleHistorySelection(item.id);
    model().toggleHistorySelection(QUuid::createUuid());
    model().historyAppendAndCopy();
    const QString joined = QStringLiteral("first one. second \U0001F468\u200D\U0001F469\u200D\U0001F467. third");
    EXPECT_EQ(m_pasteboard.writes, QStringList { joined });
    ASSERT_EQ(m_events.size(), 1);
    EXPECT_EQ(m_events[0].first, QStringLiteral("clipboard_written"));
    EXPECT_EQ(m_events[0].second,
        (QVariantMap { { "source", "history_multi_append" }, { "count", 3 }, { "characters", 26 } }));
    EXPECT_EQ(model().historyAppendConfirmation(), QStringLiteral("Appended 3 notes to the clipboard"));
    EXPECT_FALSE(model().historyIsSelecting());
    EXPECT_TRUE(model().historySelection().isEmpty());

    model().toggleHistorySelecting();
    model().toggleHistorySelection(first.id);
    model().historyAppendAndCopy();
    EXPECT_EQ(model().historyAppendConfirmation(), QStringLiteral("Appended 1 note to the clipboard"));
}

TEST_F(HistoryPaneModelTest, OnlyTheNewestBannerHidesIt)
{
    model().showHistoryAppendConfirmation(QStringLiteral("one"));
    m_time.advance(std::chrono::seconds(1));
    model().showHistoryAppendConfirmation(QStringLiteral("two"));
    EXPECT_EQ(model().historyAppendConfirmationToken(), 2);
    m_time.advance(std::chrono::milliseconds(1700)); // 2.7 s after the first
    EXPECT_EQ(model().historyAppendConfirmation(), QStringLiteral("two"));
    m_time.advance(std::chrono::milliseconds(100)); // 1.8 s after the second
    EXPECT_FALSE(model().historyAppendConfirmation().has_value());
}

TEST_F(HistoryPaneModelTest, RowActionsChangeTheHistoryAndTheServer)
{
    struct Row {
        const char *name;
        bool synced;
        bool signedIn;
        int patchStatus; // 0: accepted
        bool starred; // afterwards, here and (when synced) on the server
        QString request; // the one request made, if any
    };
    const Row favourites[] = {
        { "unsynced: only here", false, true, 0, true, {} },
        { "synced", true, true, 0, true, QStringLiteral("PATCH") },
        { "refused: put back", true, true, 500, false, QStringLiteral("PATCH") },
        { "signed out: put back", true, false, 0, false, {} },
    };
    for (const Row &row : favourites) {
        m_signedIn = row.signedIn;
        const auto before = m_api.server().requests().size();
        const Item item = add(QString::fromUtf8(row.name), localAt(kToday, QTime(9, 0)), row.synced);
        m_api.script(QStringLiteral("PATCH"), { row.patchStatus });
        model().toggleHistoryFavorite(item);
        const auto settled = [&]() {
            return find(item.id)->favorite == row.starred
                && m_api.server().requests().size() == before + (row.request.isEmpty() ? 0 : 1)
                && (!row.synced || m_api.record(*item.remoteID)->favorite == row.starred);
        };
        EXPECT_TRUE(waitUntil(settled)) << row.name;
        if (!row.request.isEmpty()) {
            EXPECT_EQ(m_api.server().requests().last().method, row.request) << row.name;
        }
    }
    m_signedIn = true;

    // Delete: at once here, and on the server for a synced item; the selection forgets it.
    const Item local = add(QStringLiteral("local"), localAt(kToday, QTime(9, 1)));
    const Item remote = add(QStringLiteral("remote"), localAt(kToday, QTime(9, 2)), true);
    model().toggleHistorySelecting();
    model().toggleHistorySelection(remote.id);
    const int before = m_api.arrived(QStringLiteral("DELETE"));
    model().deleteItem(local);
    model().deleteItem(remote);
    EXPECT_FALSE(find(local.id) || find(remote.id));
    EXPECT_TRUE(model().historySelection().isEmpty());
    EXPECT_TRUE(waitUntil([&]() { return !m_api.record(*remote.remoteID); }));
    EXPECT_EQ(m_api.arrived(QStringLiteral("DELETE")), before + 1);

    // Copy changes nothing but the pasteboard.
    const auto items = m_history->items();
    const auto requests = m_api.server().requests().size();
    model().copy(items.first());
    EXPECT_EQ(m_pasteboard.writes, QStringList { items.first().text });
    EXPECT_EQ(m_history->items(), items);
    EXPECT_EQ(m_api.server().requests().size(), requests);

    // Clear all: everything at once, without asking; each synced record is deleted remotely.
    add(QStringLiteral("another synced"), localAt(kToday, QTime(9, 3)), true);
    const qsizetype syncedCount
        = std::count_if(items.begin(), items.end(), [](const Item &item) { return item.remoteID.has_value(); }) + 1;
    ASSERT_GT(m_api.recordCount(), 0);
    const int deletes = m_api.arrived(QStringLiteral("DELETE"));
    model().clearAll();
    EXPECT_TRUE(m_history->items().isEmpty());
    EXPECT_FALSE(model().canClearAll());
    EXPECT_TRUE(waitUntil([&]() { return m_sync->pendingRemoteDeletes() == 0; }));
    EXPECT_EQ(m_api.arrived(QStringLiteral("DELETE")), deletes + syncedCount);
    EXPECT_EQ(m_api.recordCount(), 0);
}

// "Clear all" of a long synced history: by the time the history's file is empty, the file of
// remembered deletes holds every one of them (a larger write than the empty list, started at the
// same moment), so an end of the app between the two writes loses none.
TEST_F(HistoryPaneModelTest, ClearAllHasEveryDeleteOnDiskBeforeTheHistorysFileIsEmptied)
{
    constexpr int count = 20000;
    QList<Item> items;
    items.reserve(count);
    for (int i = 0; i < count; ++i) {
        Item item = makeItem(QStringLiteral("dictation %1").arg(i), -i, 2.0, QStringLiteral("rec-%1").arg(i));
        items.append(item);
    }
    m_history->setItems(items);
    m_history->persist();
    m_history->flush();

    model().clearAll();
    // The history's write has landed; the deletes' own queue is not waited for here.
    m_history->flush();
    ASSERT_EQ(TranscriptHistory::decode(readAll(m_history->fileURL())), QList<Item> {});
    const auto remembered = quorvane::PendingRemoteDeletes::decode(readAll(m_sync->rememberedDeletes().filePath()));
    ASSERT_TRUE(remembered.has_value());
    EXPECT_EQ(remembered->deletes.size(), count);
}

// "Clear all" of synchronised dictations while signed out, on a disk with room for an emptied
// history but not for the deletes of its dictations: history.json keeps every dictation rather than
// drop them before their deletes are on disk (a start would then bring them all back). Once there
// is room, the next change writes the deletes first, then the history.
TEST_F(HistoryPaneModelTest, ClearAllOnANearlyFullDiskEmptiesTheHistorysFileOnlyOnceEveryDeleteIsOnDisk)
{
    QUORVANE_SKIP_WITHOUT_SMALL_FILESYSTEMS();
    SmallFilesystem disk(path(), 1024 * 1024);
    ASSERT_TRUE(disk.isMounted());
    m_signedIn = false;
    constexpr int count = 1000;
    QList<Item> items;
    for (int i = 0; i < count; ++i)
        items.append(makeItem(QStringLiteral("dictation %1").arg(i), -i, 2.0, QStringLiteral("rec-%1").arg(i)));
    m_history->setItems(items);
    m_history->persist();
    m_history->flush();
    const QByteArray before = readAll(m_history->fileURL());
    ASSERT_EQ(TranscriptHistory::decode(before), items);

    ASSERT_TRUE(disk.fill(16 * 1024));
    model().clearAll();
    // Only the history's writes are waited for.
    m_history->flush();
    EXPECT_EQ(readAll(m_history->fileURL()), before) << "the dictations left history.json before their deletes";
    EXPECT_TRUE(m_log.messages(QStringLiteral("history"))
                    .contains(QStringLiteral("persist failed — transcript may be lost on relaunch")));

    disk.makeRoom();
    const Item next = makeItem(QStringLiteral("the next dictation"), 1);
    m_history->insert(next);
    m_history->flush();
    const auto remembered = quorvane::PendingRemoteDeletes::decode(readAll(m_sync->rememberedDeletes().filePath()));
    ASSERT_TRUE(remembered.has_value());
    EXPECT_EQ(remembered->deletes.size(), count);
    EXPECT_EQ(TranscriptHistory::decode(readAll(m_history->fileURL())), QList<Item> { next });
}

// "Delete" and "Clear all" of synchronised dictations while the disk is full: the rows leave at
// once, and no request leaves while the deletes cannot be written (the service would drop records
// that history.json, not replaced either, still holds). Once there is room and a change is
// written, every delete reaches the service. A quit while the disk is still full leaves each
// deleted dictation in the history and at the service alike: after the next start, with 250 more
// records in the cloud than a fetch lists (so that no prune hides a difference), none is shown
// that the service has lost, and none the service has kept is missing.
TEST_F(HistoryPaneModelTest, OnAFullDiskDeletesLeaveOnlyOnceTheyAreOnDisk)
{
    QUORVANE_SKIP_WITHOUT_SMALL_FILESYSTEMS();
    SmallFilesystem disk(filePath(QStringLiteral("disk")), 1024 * 1024);
    ASSERT_TRUE(disk.isMounted());
    const QString kDelete = QStringLiteral("DELETE");
    for (const bool quitWhileFull : { false, true }) {
        SCOPED_TRACE(quitWhileFull ? "quit while full" : "room again");
        m_model.reset();
        startOver(QDir(disk.path()).filePath(quitWhileFull ? QStringLiteral("quit") : QStringLiteral("room")));
        m_api.clearRecords();
        for (int i = 0; i < 250; ++i) {
            m_api.addRecord(QStringLiteral("from another device %1").arg(i),
                localAt(QDate(2024, 4, 1), QTime(8, 0)).addSecs(-60 * i));
        }
        QList<Item> synced;
        for (int i = 0; i < 10; ++i)
            synced.append(add(QStringLiteral("synced %1").arg(i), localAt(kToday, QTime(9, i)), true));
        m_history->flush();

        ASSERT_TRUE(disk.fill());
        const int sentBefore = m_api.arrived(kDelete);
        model().deleteItem(synced.first());
        EXPECT_TRUE(waitUntil([&]() { return m_sync->remoteDeletesWaitingForRoom() == 1; }));
        model().clearAll();
        EXPECT_TRUE(m_history->items().isEmpty());
        EXPECT_TRUE(waitUntil([&]() {
            return m_sync->remoteDeletesWaitingForRoom() == 1 + quorvane::DictationSyncService::maxConcurrentDeletes;
        }));
        EXPECT_EQ(m_api.arrived(kDelete), sentBefore) << "a delete left before it was on disk";

        if (!quitWhileFull) {
            disk.makeRoom();
            const Item next = makeItem(QStringLiteral("the next dictation"), 1);
            m_history->insert(next);
            EXPECT_TRUE(waitUntil([&]() { return m_sync->pendingRemoteDeletes() == 0; }));
            EXPECT_EQ(m_api.arrived(kDelete), sentBefore + synced.size());
            for (const Item &item : synced)
                EXPECT_FALSE(m_api.record(*item.remoteID).has_value()) << qPrintable(item.text);
            m_history->flush();
            EXPECT_EQ(TranscriptHistory::decode(readAll(m_history->fileURL())), QList<Item> { next });
            continue;
        }

        // The quit, in the app's order; then the next start, once there is room, fetches.
        m_model.reset();
        m_sync.reset();
        m_history.reset();
        disk.makeRoom();
        startOver(QDir(disk.path()).filePath(QStringLiteral("quit")));
        runTask(m_sync->fetchAll());
        for (const Item &item : synced) {
            EXPECT_EQ(find(item.id).has_value(), m_api.record(*item.remoteID).has_value())
                << qPrintable(item.text) << (find(item.id) ? " shown, gone from the service" : " lost here only");
        }
    }
}

} // namespace
