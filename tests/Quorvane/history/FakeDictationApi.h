/*
 * A stateful fake of the dictation records endpoint on a loopback FakeHttpServer. Every routed
 * request goes to `answer`, which counts it, sleeps for any latency, and reads the method's hold
 * setting to decide whether `apply` changes `m_records` before or after waiting for `release`.
 * `apply` consumes scripted statuses first, then builds the JSON reply. All state sits behind one
 * mutex, and one condition variable wakes waiting handlers on `release` and on destruction. Holds,
 * scripts and latencies affect only requests that arrive after they are set.
 */
#pragma once

#include "platform/IsoJson.h"
#include "tests/support/FakeHttpServer.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

namespace quorvane::test {

/// The product API's dictation records on a loopback server, with state: POST creates a record,
/// GET lists the newest, DELETE and PATCH change one. A method can be held (its requests are
/// answered only on `release`), slowed, or refused with scripted statuses.
class FakeDictationApi
{
public:
    /// When a held request takes effect.
    enum class HeldEffect {
        // The records change as soon as the request arrives; only the answer waits.
        onArrival,
        // The change is applied only after the wait, so a GET listed meanwhile does not see it.
        onRelease,
        /// Never: at `release` the connection is closed without an answer, as by a server that failed.
        never,
    };

    struct Record {
        QString id;
        QString transcript;
        double durationSeconds = 0;
        QDateTime createdAt;
        QString deviceLabel;
        bool favorite = false;
    };

    static inline const QString collection = QStringLiteral("/api/quorvane/dictations");

    FakeDictationApi()
    {
        // One handler for every route, so every method shares the counting, latency and hold logic
        // in `answer`.
        const auto handle = [this](const RecordedRequest &request) { return answer(request); };
        m_server.on(QStringLiteral("GET"), collection, handle);
        m_server.on(QStringLiteral("POST"), collection, handle);
        // Prefix routes, so any id after the slash reaches the handler, e.g.
        // ".../dictations/rec-3".
        for (const char *method : { "DELETE", "PATCH" })
            m_server.onPrefix(QString::fromLatin1(method), collection + QLatin1Char('/'), handle);
    }
    // Clearing every hold and setting `m_closing` makes both wait predicates in `answer` true, so
    // each blocked handler returns; `m_server` is then destroyed first, as the last member.
    ~FakeDictationApi()
    {
        // Held handlers must return before the server can stop.
        std::lock_guard lock(m_mutex);
        m_held.clear();
        m_closing = true;
        m_changed.notify_all();
    }
    FakeDictationApi(const FakeDictationApi &) = delete;
    FakeDictationApi &operator=(const FakeDictationApi &) = delete;

    [[nodiscard]] QUrl baseUrl() const { return m_server.baseUrl(); }
    [[nodiscard]] FakeHttpServer &server() { return m_server; }

    QString addRecord(const QString &text, const QDateTime &createdAt, bool favorite = false, double duration = 2.0)
    {
        std::lock_guard lock(m_mutex);
        // Ids share the POST counter, so records never clash: two `addRecord` calls and then a
        // POST give rec-1, rec-2, rec-3.
        Record record { nextId(), text, duration, createdAt, QStringLiteral("Phone"), favorite };
        m_records[record.id] = record;
        return record.id;
    }
    void clearRecords()
    {
        std::lock_guard lock(m_mutex);
        m_records.clear();
    }
    [[nodiscard]] std::optional<Record> record(const QString &id) const
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_records.find(id);
        return it == m_records.end() ? std::nullopt : std::optional<Record>(it->second);
    }
    [[nodiscard]] qsizetype recordCount() const
    {
        std::lock_guard lock(m_mutex);
        return qsizetype(m_records.size());
    }

    /// Requests of `method` are answered only after `release`; they take effect as `effect` says.
    void hold(const QString &method, HeldEffect effect = HeldEffect::onArrival)
    {
        std::lock_guard lock(m_mutex);
        // Requests already waiting keep the effect they read on arrival; the new one applies to
        // later requests only.
        m_held.insert_or_assign(method, effect);
    }
    void release(const QString &method)
    {
        std::lock_guard lock(m_mutex);
        // Erasing the hold wakes every waiting request of the method at once, and later ones pass
        // without waiting until it is held again.
        m_held.erase(method);
        m_changed.notify_all();
    }
    /// The next requests of `method` are answered with these statuses, changing nothing on the
    /// server; a 0 lets that request through as usual.
    void script(const QString &method, std::deque<int> statuses)
    {
        std::lock_guard lock(m_mutex);
        // Replaces any statuses still left from an earlier script.
        m_scripts[method] = std::move(statuses);
    }
    /// Each request of `method` takes effect and is answered `latency` after it arrived.
    void setLatency(const QString &method, std::chrono::milliseconds latency)
    {
        std::lock_guard lock(m_mutex);
        m_latency.insert_or_assign(method, latency);
    }
    /// Requests of `method` answered so far (dropped ones included).
    [[nodiscard]] int answered(const QString &method) const
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_answered.find(method);
        return it == m_answered.end() ? 0 : it->second;
    }
    [[nodiscard]] int arrived(const QString &method) const
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_arrived.find(method);
        return it == m_arrived.end() ? 0 : it->second;
    }
    /// The most requests of `method` the server was answering at one time.
    [[nodiscard]] int maxConcurrent(const QString &method) const
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_maxActive.find(method);
        return it == m_maxActive.end() ? 0 : it->second;
    }

private:
    QString nextId() { return QStringLiteral("rec-%1").arg(++m_next); }

    FakeReply answer(const RecordedRequest &request)
    {
        // A unique lock, because both waits below release it while they sleep.
        std::unique_lock lock(m_mutex);
        const QString &method = request.method;
        ++m_arrived[method];
        // Counted as active before the latency and hold waits, so `maxConcurrent` includes
        // requests that are sleeping or held.
        m_maxActive[method] = std::max(m_maxActive[method], ++m_active[method]);
        if (const auto latency = m_latency.find(method); latency != m_latency.end()) {
            const auto until = std::chrono::steady_clock::now() + latency->second;
            // The lock is released during the sleep, so other requests can arrive and overlap; the
            // wait ends early only when the fake is closing.
            m_changed.wait_until(lock, until, [&]() { return m_closing; });
        }
        const auto held = m_held.find(method);
        // A method that is not held behaves as `onArrival`, and the wait below passes at once.
        const HeldEffect effect = held == m_held.end() ? HeldEffect::onArrival : held->second;
        FakeReply reply;
        if (effect == HeldEffect::onArrival)
            reply = apply(request);
        m_changed.wait(lock, [&]() { return !m_held.contains(method); });
        if (effect == HeldEffect::onRelease)
            reply = apply(request);
        // With `never`, `apply` is never called, so the records stay unchanged and no scripted
        // status is consumed.
        if (effect == HeldEffect::never)
            reply.dropConnection = true;
        --m_active[method];
        // Dropped connections count as answered too.
        ++m_answered[method];
        return reply;
    }

    FakeReply apply(const RecordedRequest &request)
    {
        // `operator[]` creates an empty script on first use, which means nothing is scripted; a
        // scripted 0 is consumed and falls through.
        auto &script = m_scripts[request.method];
        if (!script.empty()) {
            const int status = script.front();
            script.pop_front();
            if (status != 0)
                return FakeReply::json(status, R"({"error":"scripted"})");
        }
        // For GET and POST the path is the collection itself, so this yields no id; only DELETE
        // and PATCH use it.
        const QString id = request.path.mid(collection.size() + 1);
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        if (request.method == QStringLiteral("GET"))
            return FakeReply::json(200, list());
        if (request.method == QStringLiteral("POST")) {
            // New records always start unfavourited, whatever the body says.
            Record record { nextId(), body.value("transcript").toString(), body.value("durationSeconds").toDouble(),
                *platform::IsoJson::parseDateWholeSeconds(body.value("createdAt").toString()),
                body.value("deviceLabel").toString(), false };
            m_records[record.id] = record;
            return FakeReply::json(201,
                QJsonDocument(QJsonObject { { "id", record.id },
                                  { "createdAt", platform::IsoJson::formatDate(record.createdAt) } })
                    .toJson());
        }
        const auto it = m_records.find(id);
        // Both DELETE and PATCH of an unknown id answer 404.
        if (it == m_records.end())
            return FakeReply::json(404, R"({"error":"not_found"})");
        if (request.method == QStringLiteral("DELETE")) {
            m_records.erase(it);
            return FakeReply::json(204, {});
        }
        // Only PATCH reaches this line; a body without "favorite" clears the star.
        it->second.favorite = body.value("favorite").toBool();
        return FakeReply::json(200, R"({"ok":true})");
    }

    QByteArray list() const
    {
        QList<Record> records;
        for (const auto &[id, record] : m_records)
            records.append(record);
        // Newest first; equal times keep the map's string order of ids, so "rec-10" comes before
        // "rec-2".
        std::stable_sort(
            records.begin(), records.end(), [](const Record &a, const Record &b) { return a.createdAt > b.createdAt; });
        QJsonArray items;
        // Only the newest 200 are listed; older records stay stored but are never returned.
        for (const Record &record : records.mid(0, 200)) {
            items.append(QJsonObject { { "id", record.id }, { "transcript", record.transcript },
                { "durationSeconds", record.durationSeconds },
                { "createdAt", platform::IsoJson::formatDate(record.createdAt) }, { "deviceLabel", record.deviceLabel },
                { "favorite", record.favorite } });
        }
        return QJsonDocument(QJsonObject { { "items", items } }).toJson(QJsonDocument::Compact);
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<QString, Record> m_records;
    std::map<QString, HeldEffect> m_held;
    std::map<QString, std::chrono::milliseconds> m_latency;
    std::map<QString, int> m_answered;
    // Set only by the destructor.
    bool m_closing = false;
    std::map<QString, std::deque<int>> m_scripts;
    std::map<QString, int> m_arrived;
    std::map<QString, int> m_active;
    std::map<QString, int> m_maxActive;
    int m_next = 0;
    // Last: destroyed first, while the state its handlers use still exists.
    FakeHttpServer m_server;
};

} // namespace quorvane::test
