#pragma once

#include "Quorvane/history/HistorySearchIndex.h"
#include "Quorvane/history/TranscriptHistory.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimeZone>
#include <QUuid>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorvane {

class DictationSyncService;
class MediumDateFormat;
class Pasteboard;

namespace platform {
class Clock;
class Defaults;
class Scheduler;
} // namespace platform

/// One day of the history list: the items created that day, newest first.
struct HistoryDayGroup {
    /// The day in the pane's time zone; also the group's identity.
    QDate day;
    QString title;
    /// Indexes into `HistoryPaneModel::items()`.
    QList<qsizetype> items;
};

/// One line of the history list: a day header or a saved dictation.
struct HistoryRow {
    enum class Kind { DayHeader, Entry };
    Kind kind = Kind::Entry;
    /// The group (day header) or the item (entry) it shows.
    qsizetype index = 0;
    bool operator==(const HistoryRow &) const = default;
};

/// The History pane's state and decisions: saving on or off, the sync state shown in its header,
/// search and favourites filter, day groups with their expansion, select mode, the list's rows
/// and every action on saved dictations. The widget (`HistoryPane`) only shows it. Main thread.
class HistoryPaneModel : public QObject
{
    Q_OBJECT
public:
    using AnalyticsSink = std::function<void(const QString &event, const QVariantMap &properties)>;

    /// All pointers must be set and outlive the model.
    struct Dependencies {
        TranscriptHistory *history = nullptr;
        DictationSyncService *sync = nullptr;
        /// Observed for changes of the saving setting.
        platform::Defaults *defaults = nullptr;
        const platform::Clock *clock = nullptr;
        platform::Scheduler *scheduler = nullptr;
        Pasteboard *pasteboard = nullptr;
        /// Whether a signed-in session exists; call `sessionChanged()` when that may have changed.
        std::function<bool()> hasSession;
        /// Where analytics events go; `Analytics::track` when empty.
        AnalyticsSink track;
        /// The calendar of the day groups and dates.
        QTimeZone timeZone = QTimeZone::systemTimeZone();
        QLocale locale;
        /// A history with this much text (UTF-16 units) is indexed for search on a worker thread
        /// when the pane appears.
        qsizetype backgroundIndexingFrom = HistorySearchIndex::defaultBackgroundIndexingFrom;
    };

    enum class Placeholder { None, SavingOff, NoMatches, NoFavorites, Empty };
    struct PlaceholderText {
        QString title;
        QString message;
    };

    static constexpr std::chrono::milliseconds bannerDuration { 1800 };

    explicit HistoryPaneModel(Dependencies deps, QObject *parent = nullptr);
    ~HistoryPaneModel() override;

    // --- Header ----------------------------------------------------------------------------------
    [[nodiscard]] bool saveDictationsDraft() const { return m_saveDictationsDraft; }
    /// The "Save dictations" toggle: writes the setting at once.
    void setSaveDictationsDraft(bool enabled);
    /// The stored setting, read at every use.
    [[nodiscard]] bool isSavingEnabled() const;
    [[nodiscard]] QString savingCaption() const;
    /// Only while saving is on and a session exists.
    [[nodiscard]] bool showsSyncRow() const;
    [[nodiscard]] QString syncStatusLine() const;
    [[nodiscard]] bool canSyncNow() const;
    /// Starts a fetch ("Sync now").
    void syncNow();
    /// The pane was shown: starts a fetch, builds the list again when it was let go of, seeds the
    /// expansion and names the days again ("Today" may have become "Yesterday" since the pane was
    /// last shown).
    void paneAppeared();
    /// The pane was hidden (its window closed): lets go of what the list and the search were built
    /// from, and gives the memory back to the system. The search, the favourites filter, select
    /// mode, the selection and the expanded days stay; `paneAppeared` builds the rest again.
    void paneDisappeared();
    /// Whether the list was let go of (the pane is hidden); `rows()` is empty meanwhile.
    [[nodiscard]] bool isReleased() const { return m_released; }
    /// The signed-in session may have come or gone.
    void sessionChanged();

    // --- Control bar ----------------------------------------------------------------------------
    [[nodiscard]] const QString &historyQuery() const { return m_query; }
    void setHistoryQuery(const QString &query);
    /// The query without white space and line breaks at either end.
    [[nodiscard]] QString trimmedQuery() const;
    [[nodiscard]] bool historyFavoritesOnly() const { return m_favoritesOnly; }
    void setHistoryFavoritesOnly(bool on);
    [[nodiscard]] bool showsSelectButton() const { return !m_items.isEmpty(); }
    [[nodiscard]] bool historyIsSelecting() const { return m_isSelecting; }
    /// Select mode on or off; leaving it empties the selection.
    void toggleHistorySelecting();

    // --- List -----------------------------------------------------------------------------------
    /// The history as the list shows it (the store's own list: the model keeps no copy of it); the
    /// indexes of groups and rows point into it.
    [[nodiscard]] const TranscriptHistory::ItemList &items() const { return m_items; }
    [[nodiscard]] bool historyIsFiltering() const;
    /// Indexes of the items that pass the search and favourites filter, newest first.
    [[nodiscard]] const QList<qsizetype> &historyFilteredFlat() const;
    [[nodiscard]] const QList<HistoryDayGroup> &historyDayGroups() const;
    [[nodiscard]] Placeholder placeholder() const;
    [[nodiscard]] static PlaceholderText placeholderText(Placeholder placeholder);
    /// What the list shows (empty while a placeholder is shown).
    [[nodiscard]] const QList<HistoryRow> &rows() const { return m_rows; }
    /// Whether the search has every text of the history indexed (until then it scans the rest).
    [[nodiscard]] bool searchIndexComplete() const { return m_searchIndex.isComplete(); }
    [[nodiscard]] const QSet<QDate> &historyExpandedDays() const { return m_expandedDays; }
    [[nodiscard]] bool historyDidSeedExpansion() const { return m_didSeedExpansion; }
    /// The one-time choice of the expanded day: today's group, else the newest.
    void seedHistoryExpansionIfNeeded();
    void toggleHistoryDay(const QDate &day);
    [[nodiscard]] QString dayHeaderAccessibleText(const HistoryDayGroup &group) const;

    // --- Rows and actions -----------------------------------------------------------------------
    [[nodiscard]] const QSet<QUuid> &historySelection() const { return m_selection; }
    void toggleHistorySelection(const QUuid &id);
    /// The row's second line: creation time, the device it came from, "Synced".
    [[nodiscard]] QString rowDetail(const TranscriptHistory::Item &item) const;
    /// "from " + the trimmed label, unless it is blank or this computer's own label.
    [[nodiscard]] static std::optional<QString> transcriptDeviceSuffix(
        const std::optional<QString> &deviceLabel, const QString &localLabel = TranscriptHistory::defaultDeviceLabel());
    void copy(const TranscriptHistory::Item &item);
    void toggleHistoryFavorite(const TranscriptHistory::Item &item);
    void deleteItem(const TranscriptHistory::Item &item);
    [[nodiscard]] bool canClearAll() const { return !m_items.isEmpty(); }
    /// Deletes everything at once, without asking; the remote deletes follow a few at a time.
    void clearAll();
    [[nodiscard]] QString selectionCountText() const;
    /// Copies the selected texts, oldest first, as one joined text and leaves select mode.
    void historyAppendAndCopy();
    [[nodiscard]] const std::optional<QString> &historyAppendConfirmation() const { return m_appendConfirmation; }
    [[nodiscard]] qint64 historyAppendConfirmationToken() const { return m_appendConfirmationToken; }
    void showHistoryAppendConfirmation(const QString &text);

Q_SIGNALS:
    /// Anything shown but the list's rows changed.
    void stateChanged();
    /// `rows()` (or what they show) changed; sent after the signals below that say how.
    void rowsChanged();
    // How `rows()` change, around each change, as an item model tells its views: every row is
    // replaced; rows `first` to `last` come or go; rows `first` to `last` show something else.
    void rowsAboutToBeReset();
    void rowsReset();
    void rowsAboutToBeInserted(int first, int last);
    void rowsInserted();
    void rowsAboutToBeRemoved(int first, int last);
    void rowsRemoved();
    void rowsUpdated(int first, int last);

private:
    void onItemsChanged();
    /// Follows one item put at the front of the history; false when it has to look at the whole
    /// history instead (nothing changed then).
    bool followPrepended();
    /// Follows a change of the favourite or the remote id of the item at `index`; false as above.
    bool followUpdated(qsizetype index);
    /// Forgets everything derived from the history, for a change it cannot follow.
    void forgetDerived();
    /// True when it chose the expanded day now.
    bool seedExpansion();
    /// Builds the rows again; the list is told of a change unless they are the same rows of the
    /// same items (`sameItems`: the history did not change since they were built).
    void rebuildRows(bool sameItems = true);
    void invalidateFilter();
    /// Whether the item at `index` passes the search and the favourites filter.
    [[nodiscard]] bool passesFilter(qsizetype index) const;
    /// Where `index` stands (or would stand) in the filtered list, newest first.
    [[nodiscard]] qsizetype filteredPosition(const QList<qsizetype> &filtered, qsizetype index) const;
    /// The row that shows the item at `index`, or -1.
    [[nodiscard]] qsizetype rowOfItem(qsizetype index) const;
    void insertRows(qsizetype at, const QList<HistoryRow> &rows);
    void removeRow(qsizetype at);
    void updateRows(qsizetype first, qsizetype last);
    [[nodiscard]] QDate today() const;
    [[nodiscard]] QString dayTitle(const QDate &day, const QDate &today) const;
    /// Whether the current day is another than the one the day groups are named for.
    [[nodiscard]] bool titlesOutdated() const;
    /// Names the day groups for `now` ("Today", "Yesterday").
    void nameDays(const QDate &now) const;
    void setTitlesDay(const QDate &day) const;
    /// Tells the list of the day headers whose titles changed since it was last told (a day
    /// ended); the rows of those headers, first and last (-1 when none).
    std::pair<qsizetype, qsizetype> followDay();
    /// `followDay`, and the list told of the rows.
    void announceDay();
    /// The row of the header of the group at `group`, or -1.
    [[nodiscard]] qsizetype rowOfGroup(qsizetype group) const;
    [[nodiscard]] QList<qsizetype> newestFirst(QList<qsizetype> indexes) const;
    /// The items' creation times in milliseconds, or null when one is invalid or not in UTC.
    [[nodiscard]] const std::vector<qint64> *utcTimes() const;
    void track(const QString &event, const QVariantMap &properties) const;

    Dependencies m_deps;
    std::unique_ptr<const MediumDateFormat> m_dates;
    // The history's own list. A copy would share the store's, so that the store would copy all
    // of it at its next change (a dictation, a star).
    const TranscriptHistory::ItemList &m_items;
    // The last notification of the history followed (see TranscriptHistory::lastChange), and its
    // number of items then.
    quint64 m_revision = 0;
    qsizetype m_itemCount = 0;
    // While the pane is hidden: rows, groups, filter and index let go of.
    bool m_released = false;

    bool m_saveDictationsDraft = true;
    QString m_query;
    bool m_favoritesOnly = false;
    bool m_isSelecting = false;
    QSet<QUuid> m_selection;
    QSet<QDate> m_expandedDays;
    bool m_didSeedExpansion = false;
    std::optional<QString> m_appendConfirmation;
    qint64 m_appendConfirmationToken = 0;

    QList<HistoryRow> m_rows;
    // The rows shown before, kept for their memory (see rebuildRows()).
    QList<HistoryRow> m_spareRows;
    // Memory for the rows of a search, made on a pool thread when the pane appears.
    struct WarmRows {
        QList<HistoryRow> rows;
        std::atomic<bool> ready = false;
    };
    std::shared_ptr<WarmRows> m_warmRows;
    mutable std::optional<QList<qsizetype>> m_filtered;
    // The items' creation times, read once per change of the history (see utcTimes()).
    mutable std::vector<qint64> m_times;
    mutable bool m_timesKnown = false;
    // The search's view of m_items, brought up to date before each search.
    mutable HistorySearchIndex m_searchIndex;
    mutable std::optional<QList<HistoryDayGroup>> m_groups;
    // The day the group titles were given for ("Today", "Yesterday"), and when it begins and ends
    // (milliseconds since 1970): any look at the groups after it names them again.
    mutable QDate m_titlesDay;
    mutable qint64 m_titlesDayStart = 0;
    mutable qint64 m_titlesDayEnd = 0;
    // The day the list was last told the titles of.
    mutable QDate m_announcedDay;
};

} // namespace quorvane
