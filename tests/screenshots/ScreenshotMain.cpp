// Renders the app's windows in their main states to PNG files, over fakes and frozen time, so
// the pictures in the README are regenerated rather than edited. Run through scripts/screenshots.
//
// To add a window or a state, add a row to `shots()`: a file name and a function that drives a
// fresh scene into the state and returns the widget to photograph.
#include "tests/Quorvane/dictation/DictationFakes.h"

#include "Quorvane/dictation/AudioLevelMeter.h"
#include "Quorvane/dictation/DictationOrchestrator.h"
#include "Quorvane/history/DictationSyncService.h"
#include "Quorvane/history/HistoryPane.h"
#include "Quorvane/history/TranscriptHistory.h"
#include "Quorvane/shell/MenuBarView.h"
#include "Quorvane/shell/RecordingHUDWindow.h"
#include "Quorvane/shell/SavedChainRow.h"
#include "Quorvane/shell/StatusWindow.h"
#include "platform/fake/FakeScreens.h"
#include "platform/fake/FakeTime.h"
#include "platform/fake/InMemoryDefaults.h"
#include "platform/fake/RecordingSystemLog.h"
#include "platform/linux/CurlHttpTransport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTextStream>

#include <functional>
#include <memory>

using namespace quorvane;
using namespace quorvane::test;

namespace {

/// The services of the windows over fakes, with time frozen at a fixed instant.
struct Scene {
    Scene()
    {
        DictationOrchestrator::Dependencies deps;
        deps.audio = &capture;
        deps.hotkey = &keys;
        deps.transcription = &transcriber;
        deps.vocabulary = &vocabulary;
        deps.history = &historySink;
        deps.reachability = &reachability;
        deps.reports = &reports;
        deps.pasteboard = &pasteboard;
        deps.clock = &time;
        deps.scheduler = &time;
        deps.tracker = [](const QString &, const QVariantMap &) {};
        orchestrator = std::make_unique<DictationOrchestrator>(std::move(deps));
        (void)orchestrator->start();
        history = std::make_unique<TranscriptHistory>(defaults, time, folder.path());
        transcriber.manual = true;
    }

    RecordingHUDView &hud()
    {
        if (!hudWindow) {
            hudWindow = std::make_unique<RecordingHUDWindow>(
                RecordingHUDView::Dependencies {
                    orchestrator.get(), &meter, &time, &time, [this]() { return history->isSavingEnabled(); } },
                screens);
            hudWindow->installIfNeeded();
        }
        return *hudWindow->panel();
    }

    MenuBarView &statusWindow()
    {
        if (!status) {
            StatusWindowActions actions;
            actions.checkForUpdates = []() {};
            status
                = std::make_unique<StatusWindow>(MenuBarView::Dependencies { orchestrator.get(), history.get(), &meter,
                                                     &pasteboard, &time, &time, &systemLog, std::move(actions) },
                    screens);
            status->presentAsWindow();
        }
        return *status->view();
    }

    /// The History pane, signed in (without requests: the sync client finds no session headers)
    /// and last synced five minutes ago unless `neverSynced`.
    HistoryPane &historyPane(bool neverSynced = false)
    {
        if (!pane) {
            if (!neverSynced)
                defaults.setValue(
                    DictationSyncService::lastFetchAtKey, platform::toDateTime(time.now()).addSecs(-5 * 60));
            DictationSyncService::Dependencies syncDeps;
            syncDeps.history = history.get();
            syncDeps.authorizationHeaders = []() { return AuthorizationHeaders {}; };
            syncDeps.network = &transport;
            syncDeps.defaults = &defaults;
            syncDeps.clock = &time;
            syncDeps.productApi = QUrl(QStringLiteral("https://api.invalid"));
            syncDeps.track = [](const QString &, const QVariantMap &) {};
            sync = std::make_unique<DictationSyncService>(std::move(syncDeps));
            HistoryPaneModel::Dependencies deps;
            deps.history = history.get();
            deps.sync = sync.get();
            deps.defaults = &defaults;
            deps.clock = &time;
            deps.scheduler = &time;
            deps.pasteboard = &pasteboard;
            deps.hasSession = []() { return true; };
            deps.track = [](const QString &, const QVariantMap &) {};
            pane = std::make_unique<HistoryPane>(std::move(deps));
            pane->resize(540, 520);
            pane->show();
        }
        return *pane;
    }
    /// A history over several days: synced items, a favourite, one from another device.
    void fillHistory()
    {
        const QDateTime now = platform::toDateTime(time.now());
        struct Entry {
            const char *text;
            qint64 minutesAgo;
            bool synced;
            bool favorite;
            const char *device;
        };
        const Entry entries[] = {
            { "Remind me to send the quarterly numbers to Dana before Friday's review, and book the meeting room "
              "for Thursday afternoon.",
                12, true, true, "Desk" },
            { "Pick up the dry cleaning on the way home.", 95, false, false, "Desk" },
            { "Draft reply: the design looks good, ship it on Tuesday.", 60 * 26, true, false, "Phone" },
            { "Ideas for the garden: tomatoes along the fence, herbs by the door.", 60 * 30, true, true, "Desk" },
            { "Call the dentist to move the appointment.", 60 * 24 * 4, true, false, "Desk" },
        };
        QList<TranscriptHistory::Item> items;
        for (const Entry &entry : entries) {
            items.append({ QUuid::createUuid(), QString::fromUtf8(entry.text), now.addSecs(-60 * entry.minutesAgo), 3.0,
                entry.synced ? std::optional<QString>(QUuid::createUuid().toString()) : std::nullopt,
                QString::fromLatin1(entry.device), entry.favorite });
        }
        history->setItems(items);
    }

    void record(bool append = false, const QList<double> &levels = { 0.05, 0.2, 0.1, 0.25, 0.12, 0.08 })
    {
        keys.press(append);
        for (double level : levels)
            meter.push(level);
        time.advance(platform::Duration { 800 });
    }
    void transcribe(const QString &text)
    {
        keys.release();
        time.runDue();
        transcriber.reply(transcriber.calls.size() - 1, text);
        time.runDue();
    }
    void settle() { time.advance(platform::Duration { 1500 }); }
    void remember(const QString &text, int minutesAgo)
    {
        history->insert({ QUuid::createUuid(), text, platform::toDateTime(time.now()).addSecs(-60 * qint64(minutesAgo)),
            3.0, std::nullopt, QStringLiteral("Desk"), false });
    }

    platform::FakeTime time { platform::TimePoint { std::chrono::seconds { 1'750'000'000 } } };
    FakeCapture capture;
    FakeKeyMonitor keys;
    FakeTranscriber transcriber;
    FakeVocabulary vocabulary;
    FakeHistory historySink;
    FakeReachability reachability;
    FakeReports reports;
    FakePasteboard pasteboard;
    platform::InMemoryDefaults defaults;
    platform::FakeScreens screens;
    platform::RecordingSystemLog systemLog;
    QTemporaryDir folder;
    AudioLevelMeter meter;
    std::unique_ptr<DictationOrchestrator> orchestrator;
    std::unique_ptr<TranscriptHistory> history;
    std::unique_ptr<RecordingHUDWindow> hudWindow;
    std::unique_ptr<StatusWindow> status;
    platform::CurlHttpTransport transport;
    std::unique_ptr<DictationSyncService> sync;
    std::unique_ptr<HistoryPane> pane;
};

struct Shot {
    const char *file;
    std::function<QWidget *(Scene &)> render;
};

const QString failure
    = QStringLiteral("No internet connection. Quorvane needs internet to transcribe \u2014 reconnect and try again.");

QList<Shot> shots()
{
    return {
        { "hud-recording.png",
            [](Scene &s) {
                s.record();
                return &s.hud();
            } },
        { "hud-transcribing.png",
            [](Scene &s) {
                s.record();
                s.keys.release();
                s.time.runDue();
                return &s.hud();
            } },
        { "hud-copied.png",
            [](Scene &s) {
                s.record();
                s.transcribe(QStringLiteral("Let's meet at noon."));
                return &s.hud();
            } },
        { "hud-not-copied.png",
            [](Scene &s) {
                s.pasteboard.accepts = false;
                s.record();
                s.transcribe(QStringLiteral("Let's meet at noon."));
                return &s.hud();
            } },
        { "hud-failed.png",
            [](Scene &s) {
                s.reachability.online = false;
                s.keys.press(false);
                s.time.runDue();
                return &s.hud();
            } },
        { "status-idle.png", [](Scene &s) { return &s.statusWindow(); } },
        { "status-recording.png",
            [](Scene &s) {
                s.remember(
                    QStringLiteral("Remember to send the quarterly numbers to Dana before Friday's review."), 12);
                s.record();
                return &s.statusWindow();
            } },
        { "status-chains.png",
            [](Scene &s) {
                s.remember(QStringLiteral("Thanks for the quick turnaround."), 90);
                s.orchestrator->restoreChain(
                    { { QUuid::createUuid(), QStringLiteral("Draft reply to the design review."), false, s.time.now() },
                        { QUuid::createUuid(), QStringLiteral("Second point: ship on Tuesday."), true,
                            s.time.now() } });
                s.orchestrator->clearCurrentChain();
                s.orchestrator->restoreChain(
                    { { QUuid::createUuid(), QStringLiteral("Pick up groceries."), false, s.time.now() } });
                s.orchestrator->clearCurrentChain();
                s.record();
                s.transcribe(QStringLiteral("First, the kickoff moves to Monday."));
                s.settle();
                s.record(true);
                s.transcribe(QStringLiteral("Second, Priya owns the budget."));
                s.settle();
                s.record(true);
                s.transcribe(QStringLiteral("Third, we review on Friday."));
                s.settle();
                MenuBarView &view = s.statusWindow();
                view.savedChainRows().at(1)->findChild<QAbstractButton *>(QStringLiteral("summaryButton"))->click();
                return &view;
            } },
        { "status-failed.png",
            [](Scene &s) {
                s.remember(QStringLiteral("Book the meeting room for Thursday."), 3);
                s.reachability.online = false;
                s.keys.press(false);
                s.time.runDue();
                return &s.statusWindow();
            } },
        { "history-days.png",
            [](Scene &s) {
                s.fillHistory();
                return &s.historyPane();
            } },
        { "history-search.png",
            [](Scene &s) {
                s.fillHistory();
                HistoryPane &pane = s.historyPane();
                pane.model().setHistoryQuery(QStringLiteral("the"));
                return &pane;
            } },
        { "history-select.png",
            [](Scene &s) {
                s.fillHistory();
                HistoryPane &pane = s.historyPane();
                pane.model().toggleHistorySelecting();
                pane.model().toggleHistorySelection(s.history->items().at(0).id);
                pane.model().toggleHistorySelection(s.history->items().at(1).id);
                return &pane;
            } },
        { "history-appended.png",
            [](Scene &s) {
                s.fillHistory();
                HistoryPane &pane = s.historyPane();
                pane.model().toggleHistorySelecting();
                pane.model().toggleHistorySelection(s.history->items().at(0).id);
                pane.model().toggleHistorySelection(s.history->items().at(1).id);
                pane.model().historyAppendAndCopy();
                return &pane;
            } },
        { "history-favorites-empty.png",
            [](Scene &s) {
                s.history->setItems({});
                HistoryPane &pane = s.historyPane(true);
                pane.model().setHistoryFavoritesOnly(true);
                return &pane;
            } },
        { "history-empty.png", [](Scene &s) { return &s.historyPane(true); } },
        { "history-saving-off.png",
            [](Scene &s) {
                s.fillHistory();
                HistoryPane &pane = s.historyPane();
                pane.model().setSaveDictationsDraft(false);
                return &pane;
            } },
    };
}

} // namespace

int main(int argc, char **argv)
{
    qputenv(
        "QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quorvane"));
    QStringList args = app.arguments().mid(1);
    const QDir out(args.isEmpty() ? QStringLiteral("docs/screenshots") : args.takeFirst());
    QDir().mkpath(out.path());
    QTextStream console(stdout);

    int written = 0;
    for (const Shot &shot : shots()) {
        const QString file = QString::fromLatin1(shot.file);
        if (!args.isEmpty() && !args.contains(file) && !args.contains(file.section(QLatin1Char('.'), 0, 0)))
            continue;
        Scene scene;
        QWidget *widget = shot.render(scene);
        QCoreApplication::processEvents();
        const QString path = out.filePath(file);
        if (!widget->grab().save(path)) {
            console << "could not write " << path << Qt::endl;
            return 1;
        }
        console << path << Qt::endl;
        ++written;
    }
    return written > 0 ? 0 : 1;
}
