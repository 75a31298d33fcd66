#pragma once

#include "Quorvane/history/DictationSyncService.h"
#include "Quorvane/history/views/HistoryPaneModel.h"
#include "tests/Quorvane/dictation/DictationFakes.h"
#include "tests/Quorvane/history/FakeDictationApi.h"
#include "tests/Quorvane/history/HistoryTestSupport.h"
#include "tests/support/RunTask.h"
#include "tests/support/TempDir.h"

#include "platform/linux/CurlHttpTransport.h"

namespace quorvane::test {

/// A history, its sync client against the loopback dictation API, a pasteboard, an analytics
/// sink and a session switch: what the History pane is built from. The clock reads
/// 2024-05-01 10:00 in the pane's time zone (UTC+2).
class HistoryPaneFixture : public TempDirTest
{
protected:
    using Item = TranscriptHistory::Item;

    void SetUp() override
    {
        TempDirTest::SetUp();
        m_time.set(
            platform::TimePoint(std::chrono::seconds(localAt(QDate(2024, 5, 1), QTime(10, 0)).toSecsSinceEpoch())));
        startOver(path());
        m_defaults.setValue(DictationSyncService::didBackfillKey, true);
    }

    /// Builds the history over `folder` and its sync client, as a start of the app does; the ones
    /// before go first, the sync client before the history, each with its last write on disk.
    void startOver(const QString &folder)
    {
        m_sync.reset();
        m_history.reset();
        m_history = std::make_unique<TranscriptHistory>(m_defaults, m_time, folder);
        DictationSyncService::Dependencies deps;
        deps.history = m_history.get();
        deps.authorizationHeaders = [this]() {
            return m_signedIn ? AuthorizationHeaders { { QStringLiteral("Authorization"), QStringLiteral("Bearer t") } }
                              : AuthorizationHeaders {};
        };
        deps.network = &m_network;
        deps.defaults = &m_defaults;
        deps.clock = &m_time;
        deps.productApi = m_api.baseUrl();
        deps.track = [this](const QString &event, const QVariantMap &properties) {
            m_events.append({ event, properties });
        };
        m_sync = std::make_unique<DictationSyncService>(std::move(deps));
    }

    [[nodiscard]] HistoryPaneModel::Dependencies paneDependencies()
    {
        HistoryPaneModel::Dependencies deps;
        deps.history = m_history.get();
        deps.sync = m_sync.get();
        deps.defaults = &m_defaults;
        deps.clock = &m_time;
        deps.scheduler = &m_time;
        deps.pasteboard = &m_pasteboard;
        deps.hasSession = [this]() { return m_signedIn; };
        deps.track = [this](const QString &event, const QVariantMap &properties) {
            m_events.append({ event, properties });
        };
        deps.timeZone = zone();
        deps.locale = QLocale(QLocale::English, QLocale::UnitedStates);
        return deps;
    }

    [[nodiscard]] static QTimeZone zone() { return QTimeZone(2 * 3600); }
    [[nodiscard]] static QDateTime localAt(const QDate &date, const QTime &time)
    {
        return QDateTime(date, time, zone()).toUTC();
    }

    /// Adds a local item; `synced` also puts a matching record on the server.
    Item add(const QString &text, const QDateTime &createdAt, bool synced = false, bool favorite = false,
        std::optional<QString> deviceLabel = std::nullopt)
    {
        Item item;
        item.id = QUuid::createUuid();
        item.text = text;
        item.createdAt = createdAt;
        item.durationSeconds = 2.0;
        item.favorite = favorite;
        item.deviceLabel = std::move(deviceLabel);
        if (synced)
            item.remoteID = m_api.addRecord(text, createdAt, favorite);
        QList<Item> items = m_history->items().toList();
        items.append(item);
        std::stable_sort(
            items.begin(), items.end(), [](const Item &a, const Item &b) { return a.createdAt > b.createdAt; });
        m_history->setItems(items);
        m_history->persist();
        return item;
    }

    [[nodiscard]] std::optional<Item> find(const QUuid &id) const
    {
        for (const Item &item : m_history->items()) {
            if (item.id == id)
                return item;
        }
        return std::nullopt;
    }

    FakeDictationApi m_api;
    platform::CurlHttpTransport m_network;
    platform::InMemoryDefaults m_defaults;
    platform::FakeTime m_time;
    CapturedLog m_log;
    FakePasteboard m_pasteboard;
    bool m_signedIn = true;
    QList<std::pair<QString, QVariantMap>> m_events;
    std::unique_ptr<TranscriptHistory> m_history;
    std::unique_ptr<DictationSyncService> m_sync;
};

} // namespace quorvane::test
