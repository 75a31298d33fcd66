#include "Quorvane/history/views/HistoryPaneModel.h"

#include "Quorvane/diagnostics/Analytics.h"
#include "Quorvane/dictation/DictationOrchestrator.h"
#include "Quorvane/dictation/DictationText.h"
#include "Quorvane/dictation/Pasteboard.h"
#include "Quorvane/history/DictationSyncService.h"
#include "Quorvane/history/MediumDateFormat.h"
#include "Quorvane/ui/RelativeTime.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Scheduler.h"
#include "platform/TextTrim.h"
#include "platform/linux/HeapTrim.h"

#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <numeric>

namespace quorvane {

namespace {

using Item = TranscriptHistory::Item;
using Change = TranscriptHistory::Change;

// A history at least this long has the memory of a search's rows made ready when the pane appears.
constexpr qsizetype kWarmRowsFrom = 20'000;

// The time of an item as the day groups and the sort read it, when it is of the app's making
// (valid, in UTC).
bool utcTime(const Item &item, qint64 &time)
{
    if (!item.createdAt.isValid() || item.createdAt.timeSpec() != Qt::UTC)
        return false;
    time = item.createdAt.toMSecsSinceEpoch();
    return true;
}

} // namespace

HistoryPaneModel::HistoryPaneModel(Dependencies deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
    , m_dates(std::make_unique<MediumDateFormat>(m_deps.locale))
    , m_items(m_deps.history->items())
    , m_searchIndex(m_deps.backgroundIndexingFrom)
{
    Q_ASSERT(m_deps.history && m_deps.sync && m_deps.defaults && m_deps.clock && m_deps.scheduler && m_deps.pasteboard);
    m_revision = m_deps.history->revision();
    m_itemCount = m_items.size();
    m_saveDictationsDraft = m_deps.history->isSavingEnabled();

    connect(m_deps.history, &TranscriptHistory::itemsChanged, this, &HistoryPaneModel::onItemsChanged);
    connect(m_deps.sync, &DictationSyncService::isFetchingChanged, this, &HistoryPaneModel::stateChanged);
    connect(m_deps.sync, &DictationSyncService::lastFetchAtChanged, this, &HistoryPaneModel::stateChanged);
    connect(m_deps.defaults, &platform::Defaults::changed, this, [this](const QString &key) {
        if (key != TranscriptHistory::saveDictationsEnabledKey)
            return;
        rebuildRows();
        Q_EMIT stateChanged();
    });
    rebuildRows();
}

HistoryPaneModel::~HistoryPaneModel() = default;

// --- Header --------------------------------------------------------------------------------------

void HistoryPaneModel::setSaveDictationsDraft(bool enabled)
{
    if (m_saveDictationsDraft == enabled)
        return;
    m_saveDictationsDraft = enabled;
    // The store's setting follows at once; its change notification redraws the rest.
    m_deps.history->setSavingEnabled(enabled);
    Q_EMIT stateChanged();
}

bool HistoryPaneModel::isSavingEnabled() const
{
    return m_deps.history->isSavingEnabled();
}

QString HistoryPaneModel::savingCaption() const
{
    return isSavingEnabled()
        ? QStringLiteral("New dictations are saved to History. Existing entries stay if you turn this off.")
        : QStringLiteral("New dictations are NOT saved. Anything already in History stays put.");
}

bool HistoryPaneModel::showsSyncRow() const
{
    return isSavingEnabled() && m_deps.hasSession && m_deps.hasSession();
}

QString HistoryPaneModel::syncStatusLine() const
{
    if (m_deps.sync->isFetching())
        return QStringLiteral("Syncing…");
    const auto last = m_deps.sync->lastFetchAt();
    // Only a fetch that succeeded may be called a sync.
    if (!last)
        return QStringLiteral("Not synced yet");
    return QStringLiteral("Synced ") + RelativeTime::abbreviated(*last, platform::toDateTime(m_deps.clock->now()));
}

bool HistoryPaneModel::canSyncNow() const
{
    return !m_deps.sync->isFetching();
}

void HistoryPaneModel::syncNow()
{
    if (canSyncNow())
        (void)m_deps.sync->fetchAll();
}

void HistoryPaneModel::paneAppeared()
{
    (void)m_deps.sync->fetchAll();
    // The rows of a search over a long history take fresh memory, which a virtual machine charges
    // for page by page: touched on a pool thread meanwhile, it costs the first keystroke nothing.
    if (m_items.size() >= kWarmRowsFrom && m_spareRows.capacity() < m_items.size() && !m_warmRows) {
        m_warmRows = std::make_shared<WarmRows>();
        QThreadPool::globalInstance()->start([warm = m_warmRows, size = m_items.size()]() {
            warm->rows.resize(size);
            warm->rows.clear();
            warm->ready.store(true, std::memory_order_release);
        });
    }
    if (m_released) {
        // Built again from the history as it is now, with the state the user left.
        m_released = false;
        m_revision = m_deps.history->revision();
        m_itemCount = m_items.size();
        forgetDerived();
        rebuildRows(false);
    } else {
        // The window is kept between showings, and a day may have ended meanwhile.
        const auto [first, last] = followDay();
        if (first >= 0) {
            updateRows(first, last);
            Q_EMIT rowsChanged();
        }
    }
    seedHistoryExpansionIfNeeded();
    // A long history is indexed for search while the user looks at it, before the first keystroke.
    m_searchIndex.prepare(m_items);
    // The relative time of the last sync is worked out again whenever the pane is shown.
    Q_EMIT stateChanged();
}

void HistoryPaneModel::paneDisappeared()
{
    if (m_released)
        return;
    m_released = true;
    Q_EMIT rowsAboutToBeReset();
    m_rows = {};
    Q_EMIT rowsReset();
    m_spareRows = {};
    m_warmRows.reset();
    forgetDerived();
    m_searchIndex.release();
    // A long history's index and rows take tens of megabytes, freed among the history's own
    // memory: without this the allocator would keep most of them.
    platform::giveFreeHeapBack();
    Q_EMIT rowsChanged();
}

void HistoryPaneModel::forgetDerived()
{
    m_filtered.reset();
    m_groups.reset();
    m_timesKnown = false;
    m_times = {};
}

void HistoryPaneModel::sessionChanged()
{
    Q_EMIT stateChanged();
}

// --- Control bar ---------------------------------------------------------------------------------

void HistoryPaneModel::setHistoryQuery(const QString &query)
{
    if (m_query == query)
        return;
    const bool filterChanged = platform::TextTrim::trimWhiteSpaceAndNewlines(query) != trimmedQuery();
    m_query = query;
    if (filterChanged) {
        invalidateFilter();
        rebuildRows();
    }
    Q_EMIT stateChanged();
}

QString HistoryPaneModel::trimmedQuery() const
{
    return platform::TextTrim::trimWhiteSpaceAndNewlines(m_query);
}

void HistoryPaneModel::setHistoryFavoritesOnly(bool on)
{
    if (m_favoritesOnly == on)
        return;
    m_favoritesOnly = on;
    invalidateFilter();
    rebuildRows();
    Q_EMIT stateChanged();
}

void HistoryPaneModel::toggleHistorySelecting()
{
    m_isSelecting = !m_isSelecting;
    if (!m_isSelecting)
        m_selection.clear();
    Q_EMIT stateChanged();
}

// --- List ----------------------------------------------------------------------------------------

bool HistoryPaneModel::historyIsFiltering() const
{
    return !trimmedQuery().isEmpty() || m_favoritesOnly;
}

const std::vector<qint64> *HistoryPaneModel::utcTimes() const
{
    if (!m_timesKnown) {
        m_times.clear();
        // Room for new dictations, which go in front.
        m_times.reserve(std::size_t(m_items.size() + TranscriptHistory::roomInFront));
        qint64 time = 0;
        for (const Item &item : m_items) {
            if (!utcTime(item, time))
                break;
            m_times.push_back(time);
        }
        m_timesKnown = true;
    }
    return m_times.size() == std::size_t(m_items.size()) ? &m_times : nullptr;
}

QList<qsizetype> HistoryPaneModel::newestFirst(QList<qsizetype> indexes) const
{
    // The history is kept newest first, so the sort is usually a check. Times of the app's own
    // making (valid, in UTC) order as their milliseconds do, read once per change of the history.
    // Checked through a read-only view: the list is usually the search's own answer, which the
    // search keeps too, and a write would copy it.
    const auto sortNewestFirst = [&indexes](const auto &newer) {
        if (!std::is_sorted(indexes.cbegin(), indexes.cend(), newer))
            std::stable_sort(indexes.begin(), indexes.end(), newer);
    };
    if (const std::vector<qint64> *times = utcTimes()) {
        sortNewestFirst(
            [times](qsizetype a, qsizetype b) { return (*times)[std::size_t(a)] > (*times)[std::size_t(b)]; });
    } else {
        sortNewestFirst([this](qsizetype a, qsizetype b) { return m_items[a].createdAt > m_items[b].createdAt; });
    }
    return indexes;
}

const QList<qsizetype> &HistoryPaneModel::historyFilteredFlat() const
{
    if (m_filtered)
        return *m_filtered;
    const QString query = trimmedQuery();
    QList<qsizetype> indexes;
    if (query.isEmpty()) {
        indexes.resize(m_items.size());
        std::iota(indexes.begin(), indexes.end(), qsizetype(0));
    } else {
        // Once it follows the history, the index is told of every change as it happens.
        if (!m_searchIndex.isFollowing())
            m_searchIndex.update(m_items);
        indexes = m_searchIndex.find(query);
    }
    if (m_favoritesOnly)
        indexes.removeIf([this](qsizetype index) { return !m_items[index].favorite; });
    m_filtered = newestFirst(std::move(indexes));
    return *m_filtered;
}

const QList<HistoryDayGroup> &HistoryPaneModel::historyDayGroups() const
{
    if (m_groups) {
        // Kept across changes the list follows in place; whoever looks after midnight (a draw, a
        // change) sees the new day's names.
        if (titlesOutdated())
            nameDays(today());
        return *m_groups;
    }
    QList<qsizetype> order(m_items.size());
    std::iota(order.begin(), order.end(), qsizetype(0));
    order = newestFirst(std::move(order));

    const QDate now = today();
    QList<HistoryDayGroup> groups;
    // Newest first, each day's items are contiguous: one time-zone conversion per day, not per item.
    qint64 dayStart = 0;
    qint64 dayEnd = 0;
    const std::vector<qint64> *times = utcTimes();
    for (const qsizetype index : order) {
        const qint64 at = times ? (*times)[std::size_t(index)] : m_items[index].createdAt.toMSecsSinceEpoch();
        if (groups.isEmpty() || at < dayStart || at >= dayEnd) {
            const QDate day = QDateTime::fromMSecsSinceEpoch(at, m_deps.timeZone).date();
            dayStart = QDateTime(day, QTime(0, 0), m_deps.timeZone).toMSecsSinceEpoch();
            dayEnd = QDateTime(day.addDays(1), QTime(0, 0), m_deps.timeZone).toMSecsSinceEpoch();
            if (groups.isEmpty() || groups.last().day != day)
                groups.append(HistoryDayGroup { day, dayTitle(day, now), {} });
        }
        groups.last().items.append(index);
    }
    m_groups = std::move(groups);
    setTitlesDay(now);
    m_announcedDay = now;
    return *m_groups;
}

QDate HistoryPaneModel::today() const
{
    return platform::toDateTime(m_deps.clock->now()).toTimeZone(m_deps.timeZone).date();
}

QString HistoryPaneModel::dayTitle(const QDate &day, const QDate &today) const
{
    if (day == today)
        return QStringLiteral("Today");
    if (day == today.addDays(-1))
        return QStringLiteral("Yesterday");
    return m_dates->format(day);
}

bool HistoryPaneModel::titlesOutdated() const
{
    const qint64 now
        = std::chrono::duration_cast<std::chrono::milliseconds>(m_deps.clock->now().time_since_epoch()).count();
    return now < m_titlesDayStart || now >= m_titlesDayEnd;
}

void HistoryPaneModel::setTitlesDay(const QDate &day) const
{
    m_titlesDay = day;
    m_titlesDayStart = QDateTime(day, QTime(0, 0), m_deps.timeZone).toMSecsSinceEpoch();
    m_titlesDayEnd = QDateTime(day.addDays(1), QTime(0, 0), m_deps.timeZone).toMSecsSinceEpoch();
}

void HistoryPaneModel::nameDays(const QDate &now) const
{
    // Only a day named for the day before ("Today", "Yesterday") or for this one can change its
    // title: the groups run newest first, and the others keep their dates.
    const QDate oldest = std::min(m_titlesDay, now).addDays(-1);
    for (HistoryDayGroup &group : *m_groups) {
        if (group.day < oldest)
            break;
        group.title = dayTitle(group.day, now);
    }
    setTitlesDay(now);
}

std::pair<qsizetype, qsizetype> HistoryPaneModel::followDay()
{
    if (!m_groups)
        return { -1, -1 };
    (void)historyDayGroups();
    const QDate told = std::exchange(m_announcedDay, m_titlesDay);
    if (!told.isValid() || told == m_titlesDay)
        return { -1, -1 };
    // The names may have changed by a look in between (a draw): every header that may have been
    // told another name is told again.
    const QDate oldest = std::min(told, m_titlesDay).addDays(-1);
    qsizetype first = -1;
    qsizetype last = -1;
    for (qsizetype g = 0; g < m_groups->size() && (*m_groups)[g].day >= oldest; ++g) {
        const qsizetype row = rowOfGroup(g);
        if (row >= 0) {
            first = first < 0 ? row : std::min(first, row);
            last = std::max(last, row);
        }
    }
    return { first, last };
}

void HistoryPaneModel::announceDay()
{
    const auto [first, last] = followDay();
    if (first >= 0)
        updateRows(first, last);
}

qsizetype HistoryPaneModel::rowOfGroup(qsizetype group) const
{
    for (qsizetype row = 0; row < m_rows.size(); ++row) {
        if (m_rows[row].kind == HistoryRow::Kind::DayHeader && m_rows[row].index == group)
            return row;
    }
    return -1;
}

HistoryPaneModel::Placeholder HistoryPaneModel::placeholder() const
{
    if (!isSavingEnabled())
        return Placeholder::SavingOff;
    if (historyIsFiltering()) {
        if (!historyFilteredFlat().isEmpty())
            return Placeholder::None;
        return m_favoritesOnly && trimmedQuery().isEmpty() ? Placeholder::NoFavorites : Placeholder::NoMatches;
    }
    return m_items.isEmpty() ? Placeholder::Empty : Placeholder::None;
}

HistoryPaneModel::PlaceholderText HistoryPaneModel::placeholderText(Placeholder placeholder)
{
    switch (placeholder) {
    case Placeholder::SavingOff:
        return { QStringLiteral("Saving is off"),
            QStringLiteral("Turn on “Save dictations” above to keep a history here and sync it across your other "
                           "Quorvane devices.") };
    case Placeholder::NoMatches:
        return { QStringLiteral("No matches"), QStringLiteral("No saved dictations match your search.") };
    case Placeholder::NoFavorites:
        return { QStringLiteral("No favorites yet"),
            QStringLiteral("Click the star on any dictation to keep it here.") };
    case Placeholder::Empty:
        return { QStringLiteral("No saved dictations yet"),
            QStringLiteral(
                "Hold the dictation key to dictate. Saved dictations sync to your other Quorvane devices.") };
    case Placeholder::None:
        break;
    }
    return {};
}

void HistoryPaneModel::seedHistoryExpansionIfNeeded()
{
    if (seedExpansion())
        rebuildRows();
}

bool HistoryPaneModel::seedExpansion()
{
    if (m_didSeedExpansion || m_items.isEmpty())
        return false;
    const QList<HistoryDayGroup> &groups = historyDayGroups();
    const QDate now = today();
    const bool hasToday
        = std::any_of(groups.begin(), groups.end(), [&](const auto &group) { return group.day == now; });
    // Groups run newest first.
    m_expandedDays = { hasToday ? now : groups.first().day };
    m_didSeedExpansion = true;
    return true;
}

void HistoryPaneModel::toggleHistoryDay(const QDate &day)
{
    m_didSeedExpansion = true;
    if (!m_expandedDays.remove(day))
        m_expandedDays.insert(day);
    rebuildRows();
}

QString HistoryPaneModel::dayHeaderAccessibleText(const HistoryDayGroup &group) const
{
    return QStringLiteral("%1, %2 items, %3")
        .arg(group.title)
        .arg(group.items.size())
        .arg(m_expandedDays.contains(group.day) ? QStringLiteral("expanded") : QStringLiteral("collapsed"));
}

void HistoryPaneModel::invalidateFilter()
{
    m_filtered.reset();
}

void HistoryPaneModel::onItemsChanged()
{
    const Change &change = m_deps.history->lastChange();
    const quint64 revision = m_deps.history->revision();
    // Only a change that follows the last one seen can be followed by itself.
    const bool follows = revision == m_revision + 1 && change.revision == revision;
    m_revision = revision;
    if (m_released) {
        // Hidden: nothing to follow; it is all built again when the pane appears.
        m_itemCount = m_items.size();
        return;
    }
    if (follows
        && ((change.kind == Change::Kind::Prepended && followPrepended())
            || (change.kind == Change::Kind::Updated && followUpdated(change.index)))) {
        m_itemCount = m_items.size();
        // A day may have ended since the titles were given.
        announceDay();
        Q_EMIT rowsChanged();
        Q_EMIT stateChanged();
        return;
    }
    forgetDerived();
    m_searchIndex.follow(m_items);
    if (m_items.size() != m_itemCount)
        (void)seedExpansion();
    m_itemCount = m_items.size();
    rebuildRows(false);
    Q_EMIT stateChanged();
}

bool HistoryPaneModel::passesFilter(qsizetype index) const
{
    const Item &item = m_items[index];
    if (m_favoritesOnly && !item.favorite)
        return false;
    const QString query = trimmedQuery();
    return query.isEmpty() || HistorySearchIndex::containsText(item.text, query);
}

qsizetype HistoryPaneModel::filteredPosition(const QList<qsizetype> &filtered, qsizetype index) const
{
    // Newest first, and by position where the times are equal (the stable sort of the positions).
    const std::vector<qint64> &times = m_times;
    const qint64 time = times[std::size_t(index)];
    const auto at = std::partition_point(filtered.cbegin(), filtered.cend(), [&](qsizetype other) {
        const qint64 otherTime = times[std::size_t(other)];
        return otherTime > time || (otherTime == time && other < index);
    });
    return at - filtered.cbegin();
}

qsizetype HistoryPaneModel::rowOfItem(qsizetype index) const
{
    if (historyIsFiltering() && m_filtered && m_filtered->size() == m_rows.size() && utcTimes()) {
        const qsizetype at = filteredPosition(*m_filtered, index);
        return at < m_filtered->size() && (*m_filtered)[at] == index ? at : -1;
    }
    for (qsizetype row = 0; row < m_rows.size(); ++row) {
        if (m_rows[row].kind == HistoryRow::Kind::Entry && m_rows[row].index == index)
            return row;
    }
    return -1;
}

bool HistoryPaneModel::followPrepended()
{
    // Followed only where the new item is the newest of all (a dictation just made), the rows
    // show a list (no placeholder, before or after) and the expansion was chosen already.
    const qsizetype size = m_items.size();
    qint64 time = 0;
    if (size != m_itemCount + 1 || !m_didSeedExpansion || m_rows.isEmpty() || !utcTime(m_items.first(), time))
        return false;
    if (!m_timesKnown || m_times.size() + 1 != std::size_t(size))
        (void)utcTimes();
    if (m_times.size() + 1 != std::size_t(size))
        return false;
    const bool filtering = historyIsFiltering();
    const bool passes = passesFilter(0);
    // It goes before the newest of the filtered items, and of the newest day's, when it is not
    // older than they are. The list shown must follow; a list kept for later is worked out again.
    const bool filteredFollows
        = m_filtered && (!passes || m_filtered->isEmpty() || m_times[std::size_t(m_filtered->first())] <= time);
    const bool groupsFollow
        = m_groups && !m_groups->isEmpty() && m_times[std::size_t(m_groups->first().items.first())] <= time;
    if (filtering ? !filteredFollows : !groupsFollow)
        return false;
    if (!filteredFollows)
        m_filtered.reset();
    if (!groupsFollow)
        m_groups.reset();

    m_times.insert(m_times.begin(), time);
    if (m_searchIndex.isFollowing())
        m_searchIndex.prepended(m_items);
    // Every position moves one on.
    const auto shift = [](QList<qsizetype> &indexes) {
        for (qsizetype &index : indexes)
            ++index;
    };
    if (m_filtered) {
        shift(*m_filtered);
        if (passes)
            m_filtered->prepend(0);
    }
    bool newGroup = false;
    QDate day;
    if (m_groups) {
        for (HistoryDayGroup &group : *m_groups)
            shift(group.items);
        day = QDateTime::fromMSecsSinceEpoch(time, m_deps.timeZone).date();
        newGroup = m_groups->first().day != day;
        if (newGroup)
            m_groups->prepend(HistoryDayGroup { day, dayTitle(day, today()), { 0 } });
        else
            m_groups->first().items.prepend(0);
    }
    for (HistoryRow &row : m_rows) {
        if (row.kind == HistoryRow::Kind::Entry || newGroup)
            ++row.index;
    }
    if (filtering) {
        if (passes)
            insertRows(0, { HistoryRow { HistoryRow::Kind::Entry, 0 } });
    } else if (newGroup) {
        QList<HistoryRow> rows { HistoryRow { HistoryRow::Kind::DayHeader, 0 } };
        if (m_expandedDays.contains(day))
            rows.append(HistoryRow { HistoryRow::Kind::Entry, 0 });
        insertRows(0, rows);
    } else {
        // The newest day's header counts one more.
        if (m_expandedDays.contains(m_groups->first().day))
            insertRows(1, { HistoryRow { HistoryRow::Kind::Entry, 0 } });
        updateRows(0, 0);
    }
    return true;
}

bool HistoryPaneModel::followUpdated(qsizetype index)
{
    if (index < 0 || index >= m_items.size() || m_items.size() != m_itemCount)
        return false;
    // Its time and text are as they were: only the favourites filter can show it or not now.
    if (m_favoritesOnly && m_filtered) {
        if (!utcTimes() || m_rows.size() != m_filtered->size())
            return false;
        const qsizetype at = filteredPosition(*m_filtered, index);
        const bool shown = at < m_filtered->size() && (*m_filtered)[at] == index;
        const bool passes = passesFilter(index);
        if (shown != passes) {
            // The last row going, or the first coming, changes the placeholder.
            if (m_filtered->size() == (shown ? 1 : 0))
                return false;
            if (passes) {
                m_filtered->insert(at, index);
                insertRows(at, { HistoryRow { HistoryRow::Kind::Entry, index } });
            } else {
                m_filtered->remove(at);
                removeRow(at);
            }
            return true;
        }
    } else if (m_favoritesOnly) {
        return false;
    }
    const qsizetype row = rowOfItem(index);
    if (row >= 0)
        updateRows(row, row);
    return true;
}

void HistoryPaneModel::insertRows(qsizetype at, const QList<HistoryRow> &rows)
{
    Q_EMIT rowsAboutToBeInserted(int(at), int(at + rows.size() - 1));
    m_rows.insert(at, rows.size(), HistoryRow {});
    std::copy(rows.cbegin(), rows.cend(), m_rows.begin() + at);
    Q_EMIT rowsInserted();
}

void HistoryPaneModel::removeRow(qsizetype at)
{
    Q_EMIT rowsAboutToBeRemoved(int(at), int(at));
    m_rows.remove(at);
    Q_EMIT rowsRemoved();
}

void HistoryPaneModel::updateRows(qsizetype first, qsizetype last)
{
    Q_EMIT rowsUpdated(int(first), int(last));
}

void HistoryPaneModel::rebuildRows(bool sameItems)
{
    if (m_released)
        return;
    const Placeholder shown = placeholder();
    if (shown == Placeholder::None && historyIsFiltering()) {
        // The rows of the filtered list, written over the longer of the two lists of rows kept:
        // no fresh memory for a keystroke. The same rows of the same items are left as they are.
        const QList<qsizetype> &flat = historyFilteredFlat();
        const auto isRowOf = [](const HistoryRow &row, qsizetype index) {
            return row.kind == HistoryRow::Kind::Entry && row.index == index;
        };
        if (!sameItems || m_rows.size() != flat.size()
            || !std::equal(m_rows.cbegin(), m_rows.cend(), flat.cbegin(), isRowOf)) {
            Q_EMIT rowsAboutToBeReset();
            if (m_warmRows && m_warmRows->ready.load(std::memory_order_acquire)) {
                if (m_warmRows->rows.capacity() > m_spareRows.capacity())
                    m_spareRows = std::move(m_warmRows->rows);
                m_warmRows.reset();
            }
            if (m_spareRows.capacity() > m_rows.capacity())
                m_rows.swap(m_spareRows);
            m_rows.resize(flat.size());
            std::transform(flat.cbegin(), flat.cend(), m_rows.begin(), [](qsizetype index) {
                return HistoryRow { HistoryRow::Kind::Entry, index };
            });
            Q_EMIT rowsReset();
        }
        Q_EMIT rowsChanged();
        return;
    }
    // Into the rows shown the time before last: a long list reuses its memory instead of taking
    // fresh pages from the system on every change.
    QList<HistoryRow> rows = std::exchange(m_spareRows, {});
    rows.clear();
    if (shown == Placeholder::None) {
        const QList<HistoryDayGroup> &groups = historyDayGroups();
        for (qsizetype g = 0; g < groups.size(); ++g) {
            rows.append(HistoryRow { HistoryRow::Kind::DayHeader, g });
            if (!m_expandedDays.contains(groups[g].day))
                continue;
            for (const qsizetype index : groups[g].items)
                rows.append(HistoryRow { HistoryRow::Kind::Entry, index });
        }
    }
    if (sameItems && rows == m_rows) {
        // The same rows of the same items: nothing for the list to do, unless a day ended.
        m_spareRows = std::move(rows);
        announceDay();
    } else {
        Q_EMIT rowsAboutToBeReset();
        m_spareRows = std::exchange(m_rows, std::move(rows));
        m_announcedDay = m_titlesDay;
        Q_EMIT rowsReset();
    }
    Q_EMIT rowsChanged();
}

// --- Rows and actions ----------------------------------------------------------------------------

void HistoryPaneModel::toggleHistorySelection(const QUuid &id)
{
    if (!m_selection.remove(id))
        m_selection.insert(id);
    Q_EMIT stateChanged();
}

std::optional<QString> HistoryPaneModel::transcriptDeviceSuffix(
    const std::optional<QString> &deviceLabel, const QString &localLabel)
{
    if (!deviceLabel)
        return std::nullopt;
    const QString label = platform::TextTrim::trimWhiteSpaceAndNewlines(*deviceLabel);
    if (label.isEmpty() || label == localLabel)
        return std::nullopt;
    return QStringLiteral("from ") + label;
}

QString HistoryPaneModel::rowDetail(const Item &item) const
{
    const QDateTime local = item.createdAt.toTimeZone(m_deps.timeZone);
    QString detail = m_dates->format(local.date()) + QStringLiteral(", ")
        + m_deps.locale.toString(local.time(), QLocale::ShortFormat);
    if (const auto suffix = transcriptDeviceSuffix(item.deviceLabel))
        detail += QStringLiteral(" · ") + *suffix;
    if (item.remoteID)
        detail += QStringLiteral(" · Synced");
    return detail;
}

void HistoryPaneModel::copy(const Item &item)
{
    // Nothing else changes: no event, no banner; the result of the write is not shown.
    (void)m_deps.pasteboard->writeText(item.text);
}

void HistoryPaneModel::toggleHistoryFavorite(const Item &item)
{
    (void)m_deps.sync->changeFavorite(item.id, !item.favorite);
}

void HistoryPaneModel::deleteItem(const Item &item)
{
    // The cloud delete first: it is remembered before the history drops the item, so that an end
    // of the app at any moment leaves one or the other on disk.
    if (item.remoteID)
        (void)m_deps.sync->deleteRemote(*item.remoteID);
    m_deps.history->remove(item);
    if (m_selection.remove(item.id))
        Q_EMIT stateChanged();
}

void HistoryPaneModel::clearAll()
{
    QStringList remoteIDs;
    for (const Item &item : m_items) {
        if (item.remoteID)
            remoteIDs.append(*item.remoteID);
    }
    // As for one delete: the deletes are remembered before the history is emptied.
    if (!remoteIDs.isEmpty())
        m_deps.sync->deleteRemoteAll(remoteIDs);
    m_deps.history->clear();
}

QString HistoryPaneModel::selectionCountText() const
{
    return QString::number(m_selection.size()) + QStringLiteral(" selected");
}

void HistoryPaneModel::historyAppendAndCopy()
{
    QList<Item> selected;
    for (const Item &item : m_items) {
        if (m_selection.contains(item.id))
            selected.append(item);
    }
    std::stable_sort(
        selected.begin(), selected.end(), [](const Item &a, const Item &b) { return a.createdAt < b.createdAt; });
    if (selected.isEmpty())
        return;

    DictationOrchestrator::Chain chain;
    const platform::TimePoint now = m_deps.clock->now();
    for (const Item &item : selected)
        chain.append(DictationOrchestrator::ChainSegment { QUuid::createUuid(), item.text, false, now });
    const QString joined = DictationOrchestrator::joinChain(chain);
    (void)m_deps.pasteboard->writeText(joined);

    const auto count = selected.size();
    track(QStringLiteral("clipboard_written"),
        { { QStringLiteral("source"), QStringLiteral("history_multi_append") }, { QStringLiteral("count"), int(count) },
            { QStringLiteral("characters"), int(DictationText::characterCount(joined)) } });
    showHistoryAppendConfirmation(QStringLiteral("Appended %1 note%2 to the clipboard")
                                      .arg(count)
                                      .arg(count == 1 ? QString() : QStringLiteral("s")));
    toggleHistorySelecting();
}

void HistoryPaneModel::showHistoryAppendConfirmation(const QString &text)
{
    const qint64 token = ++m_appendConfirmationToken;
    m_appendConfirmation = text;
    Q_EMIT stateChanged();
    // Only the newest banner's timer may hide it.
    QPointer<HistoryPaneModel> self(this);
    m_deps.scheduler->after(bannerDuration, [self, token]() {
        if (!self || self->m_appendConfirmationToken != token)
            return;
        self->m_appendConfirmation.reset();
        Q_EMIT self->stateChanged();
    });
}

void HistoryPaneModel::track(const QString &event, const QVariantMap &properties) const
{
    if (m_deps.track)
        m_deps.track(event, properties);
    else
        Analytics::track(event, properties);
}

} // namespace quorvane
