#include "Quorvane/dictation/PermissionsService.h"
#include "platform/AppActivation.h"
#include "platform/fake/FakeAccessibilityTrust.h"
#include "platform/fake/FakeAppRelauncher.h"
#include "platform/fake/FakeInputMonitoringAccess.h"
#include "platform/fake/FakeMicrophoneAuthorization.h"
#include "platform/fake/FakeSystemSettingsOpener.h"
#include "platform/fake/FakeTime.h"
#include "platform/fake/InMemoryDefaults.h"
#include "platform/linux/DesktopSettingsOpener.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RunTask.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace quorvane;
using namespace std::chrono_literals;
using Status = PermissionsService::Status;
using Answer = platform::InputMonitoringAccess::Answer;
using MicStatus = platform::MicrophoneAuthorization::Status;

namespace {

class PermissionsServiceTest : public ::testing::Test
{
protected:
    std::unique_ptr<PermissionsService> make()
    {
        auto service = std::make_unique<PermissionsService>(PermissionsService::Dependencies {
            &microphone, &input, &accessibility, &opener, &relauncher, &activation, &defaults, &time });
        service->setEventTracker(tracker());
        return service;
    }
    PermissionsService::EventTracker tracker()
    {
        return [this](const QString &event, const QVariantMap &properties) { events.append({ event, properties }); };
    }
    QList<std::pair<QString, QVariantMap>> events;

    platform::FakeMicrophoneAuthorization microphone;
    platform::FakeInputMonitoringAccess input;
    platform::FakeAccessibilityTrust accessibility;
    platform::FakeSystemSettingsOpener opener;
    platform::FakeAppRelauncher relauncher;
    platform::AppActivation activation;
    platform::InMemoryDefaults defaults;
    platform::FakeTime time;
    test::LogCapture logs;
};

} // namespace

TEST_F(PermissionsServiceTest, MapsThePlatformAnswers)
{
    struct Case {
        MicStatus mic;
        Answer input;
        bool trusted;
        Status expectedMic;
        Status expectedInput;
        Status expectedAccessibility;
    } cases[] = {
        { MicStatus::notDetermined, Answer::unknown, false, Status::notDetermined, Status::notDetermined,
            Status::notDetermined },
        { MicStatus::restricted, Answer::denied, true, Status::denied, Status::denied, Status::granted },
        { MicStatus::denied, Answer::granted, false, Status::denied, Status::granted, Status::notDetermined },
        { MicStatus::authorized, Answer::granted, true, Status::granted, Status::granted, Status::granted },
    };
    for (const auto &c : cases) {
        microphone.setStatus(c.mic);
        input.setAnswer(c.input);
        accessibility.setTrusted(c.trusted);
        auto service = make();
        EXPECT_EQ(service->microphone(), c.expectedMic);
        EXPECT_EQ(service->inputMonitoring(), c.expectedInput);
        EXPECT_EQ(service->accessibility(), c.expectedAccessibility);
    }
}

TEST_F(PermissionsServiceTest, RelaunchFlagFollowsInputMonitoringTurningGrantedDuringThisRun)
{
    input.setAnswer(Answer::granted);
    auto grantedAtLaunch = make();
    EXPECT_FALSE(grantedAtLaunch->needsRelaunchForInputMonitoring());

    input.setAnswer(Answer::denied);
    auto service = make();
    QSignalSpy spy(service.get(), &PermissionsService::needsRelaunchForInputMonitoringChanged);
    service->startObserving();
    time.runDue();

    input.setAnswer(Answer::granted);
    time.advance(1s); // the next poll sees it
    EXPECT_EQ(service->inputMonitoring(), Status::granted);
    EXPECT_TRUE(service->needsRelaunchForInputMonitoring());
    time.advance(1s);
    EXPECT_TRUE(service->needsRelaunchForInputMonitoring());

    input.setAnswer(Answer::denied); // revoked
    time.advance(1s);
    EXPECT_FALSE(service->needsRelaunchForInputMonitoring());
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(PermissionsServiceTest, PollRunsWhileObservedAndStops)
{
    auto service = make();
    int changes = 0;
    QObject::connect(service.get(), &PermissionsService::microphoneChanged, [&]() { ++changes; });
    service->startObserving();
    service->startObserving(); // replaces the loop, still one
    EXPECT_TRUE(service->isObserving());

    microphone.setStatus(MicStatus::denied);
    time.advance(999ms);
    EXPECT_EQ(service->microphone(), Status::denied); // first refresh of the loop at once
    microphone.setStatus(MicStatus::authorized);
    time.advance(1ms);
    EXPECT_EQ(service->microphone(), Status::granted);

    service->stopObserving();
    EXPECT_FALSE(service->isObserving());
    microphone.setStatus(MicStatus::denied);
    time.advance(5s);
    EXPECT_EQ(service->microphone(), Status::granted);
    EXPECT_EQ(time.pendingCount(), 0u);
    EXPECT_EQ(changes, 2);

    // Activation refreshes only while observed.
    Q_EMIT activation.didBecomeActive();
    time.runDue();
    EXPECT_EQ(service->microphone(), Status::granted);
    service->startObserving();
    service->stopObserving();
    service->startObserving();
    microphone.setStatus(MicStatus::authorized);
    time.runDue();
    microphone.setStatus(MicStatus::denied);
    Q_EMIT activation.didBecomeActive();
    time.runDue();
    EXPECT_EQ(service->microphone(), Status::denied);
}

TEST_F(PermissionsServiceTest, RequestMicrophone)
{
    struct Case {
        MicStatus initial;
        bool answer;
        Status expected;
        bool paneOpened;
        int prompts;
    } cases[] = {
        { MicStatus::denied, true, Status::denied, true, 0 },
        { MicStatus::restricted, true, Status::denied, true, 0 },
        { MicStatus::notDetermined, true, Status::granted, false, 1 },
        { MicStatus::notDetermined, false, Status::denied, false, 1 },
        { MicStatus::authorized, false, Status::granted, false, 0 },
    };
    for (const auto &c : cases) {
        platform::FakeMicrophoneAuthorization mic;
        platform::FakeSystemSettingsOpener panes;
        mic.setStatus(c.initial);
        mic.setAnswer(c.answer);
        PermissionsService service(
            { &mic, &input, &accessibility, &panes, &relauncher, &activation, &defaults, &time });
        service.setEventTracker(tracker());
        events.clear();
        EXPECT_EQ(test::runTask(service.requestMicrophone()), c.expected) << int(c.initial);
        ASSERT_EQ(events.size(), 1);
        EXPECT_EQ(events[0].first, QStringLiteral("permission_mic_requested"));
        EXPECT_EQ(events[0].second,
            (QVariantMap { { QStringLiteral("result"), PermissionsService::statusName(c.expected) } }));
        EXPECT_EQ(service.microphone(), c.expected);
        EXPECT_EQ(panes.opened().contains(PermissionsService::micSettingsAddress), c.paneOpened) << int(c.initial);
        EXPECT_EQ(mic.prompts(), c.prompts);
    }
    const auto entries = logs.entries(QStringLiteral("permissions"));
    QStringList messages;
    for (const auto &e : entries)
        messages << e.level + QLatin1Char(' ') + e.msg;
    EXPECT_TRUE(messages.contains(QStringLiteral("info requestMicrophone: initial status = 2")));
    EXPECT_TRUE(messages.contains(QStringLiteral("warn requestMicrophone: denied/restricted — opening Settings")));
    EXPECT_TRUE(messages.contains(QStringLiteral("info requestMicrophone: calling AVCaptureDevice.requestAccess")));
    EXPECT_TRUE(messages.contains(QStringLiteral("info requestMicrophone: requestAccess returned granted=false")));
}

TEST_F(PermissionsServiceTest, RequestInputMonitoringOpensThePaneLaterOnlyWhenAskedAndStillMissing)
{
    input.setAnswer(Answer::denied);
    auto service = make();
    EXPECT_EQ(service->requestInputMonitoring(false), Status::denied);
    time.advance(1s);
    EXPECT_TRUE(opener.opened().isEmpty());

    EXPECT_EQ(service->requestInputMonitoring(true), Status::denied);
    time.advance(599ms);
    EXPECT_TRUE(opener.opened().isEmpty());
    time.advance(1ms);
    EXPECT_EQ(opener.opened(), QStringList { PermissionsService::inputMonitoringSettingsAddress });

    input.setAnswer(Answer::granted);
    EXPECT_EQ(service->requestInputMonitoring(true), Status::granted);
    time.advance(1s);
    EXPECT_EQ(opener.opened().size(), 1);
    EXPECT_EQ(input.requests(), 3);
    ASSERT_EQ(events.size(), 3);
    EXPECT_EQ(events[0].first, QStringLiteral("permission_input_monitoring_requested"));
    EXPECT_EQ(events[0].second, (QVariantMap { { QStringLiteral("granted"), false } }));
    EXPECT_EQ(events[2].second, (QVariantMap { { QStringLiteral("granted"), true } }));

    // The deferred opening holds the service weakly.
    input.setAnswer(Answer::denied);
    service->requestInputMonitoring(true);
    service.reset();
    time.advance(1s);
    EXPECT_EQ(opener.opened().size(), 1);
}

TEST_F(PermissionsServiceTest, AccessibilityIsNeverDeniedAndPromptsOnlyWhenUntrusted)
{
    auto service = make();
    EXPECT_EQ(service->requestAccessibility(), Status::notDetermined);
    EXPECT_EQ(accessibility.prompts(), 1);
    EXPECT_TRUE(opener.opened().isEmpty()); // the request opens no pane itself
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].first, QStringLiteral("permission_accessibility_requested"));
    EXPECT_EQ(events[0].second, (QVariantMap { { QStringLiteral("granted"), false } }));

    accessibility.setTrusted(true);
    EXPECT_EQ(service->requestAccessibility(), Status::granted);
    EXPECT_EQ(accessibility.prompts(), 1);
    EXPECT_EQ(events.size(), 1); // already trusted: no prompt, no event

    service->openAccessibilitySettings();
    service->openMicSettings();
    EXPECT_EQ(opener.opened(),
        (QStringList { PermissionsService::accessibilitySettingsAddress, PermissionsService::micSettingsAddress }));
}

TEST_F(PermissionsServiceTest, Relaunch)
{
    auto service = make();
    service->relaunchApp();
    EXPECT_EQ(relauncher.launches(), 1);
    EXPECT_EQ(relauncher.terminations(), 1);
    EXPECT_TRUE(defaults.boolValue(PermissionsService::relaunchPendingKey));

    defaults.remove(PermissionsService::relaunchPendingKey);
    relauncher.setFailure(QStringLiteral("not found"));
    service->relaunchApp();
    EXPECT_EQ(relauncher.terminations(), 1); // keeps running
    EXPECT_FALSE(defaults.contains(PermissionsService::relaunchPendingKey));
    const auto entries = logs.entries(QStringLiteral("permissions"));
    ASSERT_FALSE(entries.isEmpty());
    EXPECT_EQ(entries.last().level, QStringLiteral("error"));
    EXPECT_EQ(entries.last().msg, QStringLiteral("Relaunch failed after permission grant."));
    EXPECT_EQ(entries.last().exceptionMessage, QStringLiteral("not found"));
}

TEST(DesktopSettingsOpener, OpensOnlyKnownPanesWithFixedCommandsAndNeverForeignAddresses)
{
    QStringList launched;
    const auto finder = [](const QString &name) {
        return name == QLatin1String("pavucontrol") ? QStringLiteral("/usr/bin/pavucontrol") : QString();
    };
    platform::DesktopSettingsOpener opener(
        [&](const QString &program, const QStringList &args) {
            launched << program + QLatin1Char(' ') + args.join(QLatin1Char(' '));
            return true;
        },
        finder);
    EXPECT_TRUE(opener.open(PermissionsService::micSettingsAddress));
    EXPECT_EQ(launched, QStringList { QStringLiteral("/usr/bin/pavucontrol --tab=4") });

    EXPECT_FALSE(opener.open(PermissionsService::inputMonitoringSettingsAddress));
    EXPECT_FALSE(opener.open(PermissionsService::accessibilitySettingsAddress));
    EXPECT_FALSE(opener.open(QStringLiteral("x-apple.systempreferences:anything")));
    EXPECT_FALSE(opener.open(QStringLiteral("file:///etc/passwd")));
    EXPECT_EQ(launched.size(), 1);

    platform::DesktopSettingsOpener nothingInstalled(
        [&](const QString &, const QStringList &) { return true; }, [](const QString &) { return QString(); });
    EXPECT_FALSE(nothingInstalled.open(PermissionsService::micSettingsAddress));
}
