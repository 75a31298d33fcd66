/*
 * Builds the services behind the Settings panes over fakes and in-memory stores, wired in SetUp
 * and handed out by services() as one struct of pointers. The services built in SetUp report
 * analytics through one shared recorder into events, and the orchestrator and sync service share
 * the single FakeTime as clock and scheduler, so tests drive scheduled work by advancing that
 * clock. Member order sets lifetimes: the owned services are declared after the fakes and the
 * temporary folder they point into, so they are destroyed first.
 */
#pragma once

#include "tests/Quorvane/dictation/DictationFakes.h"

#include "Quorvane/dictation/DictationOrchestrator.h"
#include "Quorvane/dictation/HotkeyPreference.h"
#include "Quorvane/dictation/LaunchAtLoginService.h"
#include "Quorvane/dictation/PermissionsService.h"
#include "Quorvane/dictation/VocabularyStore.h"
#include "Quorvane/history/DictationSyncService.h"
#include "Quorvane/history/TranscriptHistory.h"
#include "Quorvane/settings/SettingsServices.h"
#include "platform/AppActivation.h"
#include "platform/fake/FakeAccessibilityTrust.h"
#include "platform/fake/FakeAppRelauncher.h"
#include "platform/fake/FakeBundleInfo.h"
#include "platform/fake/FakeInputMonitoringAccess.h"
#include "platform/fake/FakeKeyboardKeys.h"
#include "platform/fake/FakeLoginItem.h"
#include "platform/fake/FakeMicrophoneAuthorization.h"
#include "platform/fake/FakeSystemSettingsOpener.h"
#include "platform/fake/FakeTime.h"
#include "platform/fake/InMemoryDefaults.h"
#include "platform/fake/RecordingSystemLog.h"
#include "platform/fake/RecordingUrlOpener.h"
#include "tests/support/FakeHttpTransport.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QWidget>

#include <memory>

namespace quorvane::test {

/// The Settings panes' services over fakes: settings in memory, virtual time, permissions and the
/// login item from the desktop fakes, a signed-in product API that answers every request, and
/// recorders for analytics, opened addresses and the clipboard.
class SettingsFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Checked first because the vocabulary file and the transcript history live in this
        // folder; an invalid folder stops SetUp here.
        ASSERT_TRUE(folder.isValid());
        // One recorder shared by the services built here, so events holds their analytics in the
        // order they were sent.
        auto record = [this](const QString &event, const QVariantMap &properties) {
            events.append({ event, properties });
        };
        permissions = std::make_unique<PermissionsService>(PermissionsService::Dependencies {
            &microphone, &input, &accessibility, &opener, &relauncher, &activation, &defaults, &time });
        permissions->setEventTracker(record);
        hotkey = std::make_unique<HotkeyPreference>(defaults);
        hotkey->setEventTracker(record);
        launchAtLogin = std::make_unique<LaunchAtLoginService>(
            loginItem, defaults, []() { return QStringLiteral("/usr/bin/quorvane"); });
        launchAtLogin->setEventTracker(record);
        vocabulary
            = std::make_unique<VocabularyStore>(folder.filePath(QStringLiteral("vocabulary.json")), time, record);
        history = std::make_unique<TranscriptHistory>(defaults, time, folder.path());
        // Every request gets status 200 with an empty JSON array, whatever its path.
        network.setHandler(
            [](const platform::HttpRequest &request) { return FakeHttpTransport::reply(200, "[]", request.url); });
        sync = std::make_unique<DictationSyncService>(DictationSyncService::Dependencies { history.get(),
            []() {
                return AuthorizationHeaders { { QStringLiteral("Authorization"), QStringLiteral("Bearer tas_1") } };
            },
            &network, &defaults, &time, QUrl(QStringLiteral("https://api.example.test")), record, {} });
        DictationOrchestrator::Dependencies dictation;
        dictation.audio = &capture;
        dictation.hotkey = &keys;
        dictation.transcription = &transcriber;
        dictation.vocabulary = &dictationVocabulary;
        dictation.history = &historySink;
        dictation.reachability = &reachability;
        dictation.reports = &reports;
        dictation.pasteboard = &pasteboard;
        // The same FakeTime serves as clock and scheduler, so advancing it both moves the time and
        // runs scheduled work.
        dictation.clock = &time;
        dictation.scheduler = &time;
        dictation.tracker = record;
        orchestrator = std::make_unique<DictationOrchestrator>(std::move(dictation));
        bundle.set(QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.4.2"));
        bundle.set(QStringLiteral("CFBundleVersion"), QStringLiteral("57"));
    }

    // Returns non-owning pointers into this fixture, so the struct is only usable while the
    // fixture lives; track appends to the same events as the services' recorder.
    [[nodiscard]] SettingsServices services()
    {
        SettingsServices s;
        s.orchestrator = orchestrator.get();
        s.vocabulary = vocabulary.get();
        s.history = history.get();
        s.permissions = permissions.get();
        s.hotkeyPreference = hotkey.get();
        s.sync = sync.get();
        s.launchAtLogin = launchAtLogin.get();
        s.defaults = &defaults;
        s.bundle = &bundle;
        s.urlOpener = &urls;
        s.clock = &time;
        s.scheduler = &time;
        s.systemLog = &systemLog;
        s.keyboardKeys = &keyboards;
        s.pasteboard = &pasteboard;
        s.website = QUrl(QStringLiteral("https://site.example.test"));
        s.track = [this](const QString &event, const QVariantMap &properties) { events.append({ event, properties }); };
        return s;
    }

    /// The names of the analytics events recorded so far, in order.
    [[nodiscard]] QStringList eventNames() const
    {
        QStringList names;
        for (const auto &[name, properties] : events)
            names.append(name);
        return names;
    }

    template <typename T> [[nodiscard]] static T *find(const QWidget *root, const char *name)
    {
        // A missing child fails the check without stopping the test: nullptr is returned and the
        // caller must handle it.
        T *child = root->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }

    LogCapture logs;
    platform::InMemoryDefaults defaults;
    platform::FakeTime time;
    platform::FakeMicrophoneAuthorization microphone;
    platform::FakeInputMonitoringAccess input;
    platform::FakeAccessibilityTrust accessibility;
    platform::FakeSystemSettingsOpener opener;
    platform::FakeAppRelauncher relauncher;
    platform::AppActivation activation;
    platform::FakeLoginItem loginItem;
    platform::FakeKeyboardKeys keyboards;
    platform::RecordingUrlOpener urls;
    platform::FakeBundleInfo bundle;
    platform::RecordingSystemLog systemLog;
    FakePasteboard pasteboard;
    FakeCapture capture;
    FakeKeyMonitor keys;
    FakeTranscriber transcriber;
    FakeVocabulary dictationVocabulary;
    FakeHistory historySink;
    FakeReachability reachability;
    FakeReports reports;
    FakeHttpTransport network;
    QTemporaryDir folder;
    // Declared after every fake they point to, so these are destroyed before their dependencies.
    std::unique_ptr<PermissionsService> permissions;
    std::unique_ptr<HotkeyPreference> hotkey;
    std::unique_ptr<LaunchAtLoginService> launchAtLogin;
    std::unique_ptr<VocabularyStore> vocabulary;
    std::unique_ptr<TranscriptHistory> history;
    std::unique_ptr<DictationSyncService> sync;
    std::unique_ptr<DictationOrchestrator> orchestrator;
    QList<std::pair<QString, QVariantMap>> events;
};

} // namespace quorvane::test
