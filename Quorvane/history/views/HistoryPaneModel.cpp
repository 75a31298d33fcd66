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

#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <numeric>

namespace quorvane {

namespace {

using Item = TranscriptHistory::Item;

// A list of the history at least this long is taken apart on another thread.
constexpr qsizetype kReleaseElsewhereFrom = 10'000;

} // namespace

HistoryPaneModel::HistoryPaneModel(Dependencies deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
    , m_dates(std::make_unique<MediumDateFormat>(m_deps.locale))
    , m_searchIndex(m_deps.backgroundIndexingFrom)
{
    Q_ASSERT(m_deps.history && m_deps.sync && m_deps.defaults && m_deps.clock && m_deps.scheduler && m_deps.pasteboard);
    m_items = m_deps.history->items();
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
    // The window is kept between showings, and a day may have ended meanwhile.
    if (refreshDayTitles())
        Q_EMIT rowsChanged();
    seedHistoryExpansionIfNeeded();
    // A long history is indexed for search while the user looks at it, before the first keystroke.
    m_searchIndex.prepare(m_items);
    // The relative time of the last sync is worked out again whenever the pane is shown.
    Q_EMIT stateChanged();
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
        m_times.reserve(std::size_t(m_items.size()));
        for (const Item &item : m_items) {
            if (!item.createdAt.isValid() || item.createdAt.timeSpec() != Qt::UTC)
                break;
            m_times.push_back(item.createdAt.toMSecsSinceEpoch());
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
    if (m_groups)
        return *m_groups;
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

bool HistoryPaneModel::refreshDayTitles()
{
    if (!m_groups)
        return false;
    const QDate now = today();
    bool changed = false;
    for (HistoryDayGroup &group : *m_groups) {
        QString title = dayTitle(group.day, now);
        if (title != group.title) {
            group.title = std::move(title);
            changed = true;
        }
    }
    return changed;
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
    QList<Item> before = std::exchange(m_items, m_deps.history->items());
    m_filtered.reset();
    m_groups.reset();
    m_timesKnown = false;
    m_searchIndex.follow(m_items);
    if (m_items.size() != before.size())
        (void)seedExpansion();
    rebuildRows();
    Q_EMIT stateChanged();
    // The list as it was is let go of last, once the list's rows and the search have moved on: a
    // long one takes milliseconds to take apart, which another thread can spend.
    if (before.isDetached() && before.size() >= kReleaseElsewhereFrom)
        QThreadPool::globalInstance()->start([before = std::move(before)]() mutable { before = QList<Item>(); });
}

void HistoryPaneModel::rebuildRows()
{
    // Into the rows shown the time before last, which the list has let go of by now: a long list
    // reuses its memory instead of taking fresh pages from the system on every keystroke.
    QList<HistoryRow> rows = std::exchange(m_spareRows, {});
    if (rows.isDetached())
        rows.clear();
    else
        rows = {};
    if (placeholder() == Placeholder::None) {
        if (historyIsFiltering()) {
            const QList<qsizetype> &flat = historyFilteredFlat();
            rows.resize(flat.size());
            std::transform(flat.cbegin(), flat.cend(), rows.begin(), [](qsizetype index) {
                return HistoryRow { HistoryRow::Kind::Entry, index };
            });
        } else {
            const QList<HistoryDayGroup> &groups = historyDayGroups();
            for (qsizetype g = 0; g < groups.size(); ++g) {
                rows.append(HistoryRow { HistoryRow::Kind::DayHeader, g });
                if (!m_expandedDays.contains(groups[g].day))
                    continue;
                for (const qsizetype index : groups[g].items)
                    rows.append(HistoryRow { HistoryRow::Kind::Entry, index });
            }
        }
    }
    m_spareRows = std::exchange(m_rows, std::move(rows));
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
