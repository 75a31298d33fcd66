// The app's history and its cloud sync as one process, for the tests that end it in the middle of
// a delete: the same stores, sync client and History pane model the app builds, the same quit
// (SIGTERM and "quit" go through the event loop, whose end drains the stores' queues, then the
// objects go in the app's order), and no windows.
//   history_deletes_helper FOLDER PRODUCT_API_URL ACCOUNT
// At start it fetches, as the app does once signed in, and says "fetched N" (N items). Commands on
// stdin: "dictate TEXT" (a finished dictation: saved, then pushed) says "dictated"; "delete
// REMOTE_ID" (the row's delete button) and "clear" ("Clear all") say "clicked";
// "settle" waits until no delete is queued or on the wire (those waiting in memory for room on a
// full disk aside) and says "settled N"; "items" says
// "items ID,ID,..." (the remote ids of the history, sorted); "quit" quits as the tray's Quit does.
// The end of stdin quits too.
#include "Quorvane/history/DictationSyncService.h"
#include "Quorvane/history/TranscriptHistory.h"
#include "Quorvane/history/views/HistoryPaneModel.h"
#include "Quorvane/shell/TerminationSignals.h"
#include "platform/SerialQueue.h"
#include "platform/fake/InMemoryDefaults.h"
#include "platform/linux/CurlHttpTransport.h"
#include "platform/linux/QtScheduler.h"
#include "platform/linux/SystemClock.h"
#include "tests/Quorvane/dictation/DictationFakes.h"
#include "tests/tools/LineCommands.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace quorvane;
using test::say;

namespace {

QString remoteIDs(const TranscriptHistory &history)
{
    QStringList ids;
    for (const TranscriptHistory::Item &item : history.items())
        ids.append(item.remoteID.value_or(QStringLiteral("-")));
    ids.sort();
    return ids.join(QLatin1Char(','));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: history_deletes_helper FOLDER PRODUCT_API_URL ACCOUNT\n");
        return 2;
    }
    const QString folder = arguments.at(1);
    const QUrl productApi(arguments.at(2));
    const QString account = arguments.at(3);

    TerminationSignals::install(app);
    // As the app: every store's last writes land before the process ends.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, []() { platform::SerialQueue::drainAll(); });

    // Declared in the app's order, so that they go in its order too.
    platform::CurlHttpTransport network;
    platform::InMemoryDefaults defaults;
    defaults.setValue(DictationSyncService::didBackfillKey, true);
    platform::SystemClock clock;
    platform::QtScheduler scheduler;
    test::FakePasteboard pasteboard;
    auto history = std::make_unique<TranscriptHistory>(defaults, clock, folder);
    const AuthorizationHeaders headers { { QStringLiteral("Authorization"), QStringLiteral("Bearer tas_") + account },
        { QStringLiteral("X-Trelvo-Account-Id"), account },
        { QStringLiteral("X-Trelvo-App"), QStringLiteral("quorvane") },
        { QStringLiteral("X-Trelvo-Platform"), QStringLiteral("macos") } };
    auto sync = std::make_unique<DictationSyncService>(
        DictationSyncService::Dependencies { history.get(), [headers]() { return headers; }, &network, &defaults,
            &clock, productApi, [](const QString &, const QVariantMap &) {}, {} });
    HistoryPaneModel::Dependencies paneDeps;
    paneDeps.history = history.get();
    paneDeps.sync = sync.get();
    paneDeps.defaults = &defaults;
    paneDeps.clock = &clock;
    paneDeps.scheduler = &scheduler;
    paneDeps.pasteboard = &pasteboard;
    paneDeps.hasSession = []() { return true; };
    paneDeps.track = [](const QString &, const QVariantMap &) {};
    auto pane = std::make_unique<HistoryPaneModel>(std::move(paneDeps));

    const auto settle = [&sync, &history]() {
        auto *poll = new QTimer(QCoreApplication::instance());
        QObject::connect(poll, &QTimer::timeout, poll, [poll, &sync, &history]() {
            if (sync->pendingRemoteDeletes() > sync->remoteDeletesWaitingForRoom())
                return;
            poll->deleteLater();
            say(QStringLiteral("settled %1").arg(history->items().size()));
        });
        poll->start(5);
    };
    const auto onLine = [&](const QByteArray &line) {
        const QString command = QString::fromUtf8(line).trimmed();
        if (command.startsWith(QLatin1String("dictate "))) {
            // As the dictation orchestrator saves a finished dictation.
            TranscriptHistory::Item item;
            item.id = QUuid::createUuid();
            item.text = command.mid(8);
            item.createdAt = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
            item.durationSeconds = 2.0;
            item.deviceLabel = TranscriptHistory::defaultDeviceLabel();
            history->insert(item);
            (void)sync->push(item.id, item.text, item.durationSeconds, *item.deviceLabel);
            say(QStringLiteral("dictated"));
        } else if (command.startsWith(QLatin1String("delete "))) {
            const QString remoteID = command.mid(7);
            for (const TranscriptHistory::Item &item : pane->items()) {
                if (item.remoteID == remoteID) {
                    pane->deleteItem(TranscriptHistory::Item(item));
                    break;
                }
            }
            say(QStringLiteral("clicked"));
        } else if (command == QLatin1String("clear")) {
            pane->clearAll();
            say(QStringLiteral("clicked"));
        } else if (command == QLatin1String("settle")) {
            settle();
        } else if (command == QLatin1String("items")) {
            say(QStringLiteral("items ") + remoteIDs(*history));
        } else if (command == QLatin1String("quit")) {
            // As the app's Quit: through the event loop.
            QTimer::singleShot(0, QCoreApplication::instance(), []() { QCoreApplication::quit(); });
        }
    };
    test::readCommands(app, onLine);

    // The start's fetch, as once the restored session is published.
    QTimer::singleShot(0, &app, [&sync, &history]() {
        [](DictationSyncService *service, TranscriptHistory *items) -> QCoro::Task<> {
            co_await service->fetchAll();
            say(QStringLiteral("fetched %1").arg(items->items().size()));
        }(sync.get(), history.get());
    });
    TerminationSignals::quitThroughEventLoop();
    const int code = QCoreApplication::exec();
    pane.reset();
    sync.reset();
    history.reset();
    return code;
}
