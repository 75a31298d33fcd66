/*
 * Builds the onboarding window's surroundings over fakes and gives tests short ways to drive and
 * inspect it. The constructor wires the account harness, the consent and marketing captures,
 * permissions, launch-at-login, reachability and an orchestrator, all on the harness's virtual
 * clock. `services()` hands pointers to these to the flow, and `open` builds a fresh host window
 * and flow from them, so a test changes fakes, locale or services before calling `open`.
 * Afterwards, `find`, `control`, `click` and `shown` look up named widgets on the current page,
 * while `step`, `count` and `last` read the flow and the recorded events.
 */
#pragma once

#include "tests/Quorvane/account/AccountHarness.h"
#include "tests/Quorvane/dictation/DictationFakes.h"

#include "Quorvane/account/SignupConsentService.h"
#include "Quorvane/dictation/DictationOrchestrator.h"
#include "Quorvane/dictation/HotkeyPreference.h"
#include "Quorvane/dictation/LaunchAtLoginService.h"
#include "Quorvane/dictation/NetworkReachabilityService.h"
#include "Quorvane/dictation/PermissionsService.h"
#include "Quorvane/onboarding/LoginFirstFlowModel.h"
#include "Quorvane/onboarding/views/LoginFirstFlowView.h"
#include "Quorvane/onboarding/views/OnboardingSignIn.h"
#include "Quorvane/shell/AppDelegate.h"
#include "platform/AppActivation.h"
#include "platform/fake/FakeAccessibilityTrust.h"
#include "platform/fake/FakeAppRelauncher.h"
#include "platform/fake/FakeAudioInput.h"
#include "platform/fake/FakeInputMonitoringAccess.h"
#include "platform/fake/FakeKeyboardKeys.h"
#include "platform/fake/FakeLoginItem.h"
#include "platform/fake/FakeMicrophoneAuthorization.h"
#include "platform/fake/FakePathMonitor.h"
#include "platform/fake/FakeSystemSettingsOpener.h"
#include "platform/fake/RecordingUrlOpener.h"
#include "tests/support/RawHttpCaptureServer.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QJsonDocument>
#include <QPointer>
#include <QVBoxLayout>

#include <memory>

namespace quorvane::test {

/// The onboarding window over fakes: the account side of `AccountHarness` (loopback authority and
/// identity service, a browser that follows redirects, a native Apple sheet), a marketing-capture
/// server, the permissions and launch-at-login services over fake platforms, an orchestrator over
/// the dictation fakes, reachability from a fake path monitor and one virtual clock for all of it.
/// `open(step)` shows the flow in a plain host window whose hooks are recorded. Analytics events of
/// the flow and of the session service land in `account.events`, in order.
class OnboardingFixture : public ::testing::Test
{
public:
    using Hint = trelvo::OAuthDriver::ProviderHint;
    using Answer = platform::InputMonitoringAccess::Answer;

    OnboardingFixture()
    {
        // The session service is made and attached first; `services()` later hands
        // `account.service` and `account.bridge` to the flow.
        account.makeService();
        account.attach();
        // Appends each consent request's `kind` to `consents` in arrival order and answers 200, so
        // a step that records terms then privacy leaves exactly those two entries.
        account.identity.setHandler(QStringLiteral("/api/account/consents"), [this](const auto &request) {
            consents.append(QJsonDocument::fromJson(request.body)[QStringLiteral("kind")].toString());
            return FakeIdentityService::Reply { 200, "{}", {}, 0 };
        });
        // Marketing bodies are kept raw so tests can search them for the opt-in method.
        marketing.setResponder([this](const RawHttpRequest &request) {
            marketingBodies.append(request.body);
            return RawHttpReply { 200, "{}" };
        });
        // Linux has no native Apple sheet; tests that want one turn it on.
        account.apple.available = false;

        // Keyboard access is granted before the service's first refresh, so that refresh already
        // sees it granted.
        keyboards.setAnswer(Answer::granted);
        permissions = std::make_unique<PermissionsService>(PermissionsService::Dependencies { &microphone, &keyboards,
            &accessibility, &settingsOpener, &relauncher, &activation, &account.defaults, &account.time, &audioInput });
        permissions->setEventTracker(recorder());
        permissions->refresh();

        // The default orchestrator transcribes with the fake transcriber; a derived fixture can
        // replace it through `makeOrchestrator`.
        orchestrator = makeOrchestrator(&transcriber);
        hotkey = std::make_unique<HotkeyPreference>(account.defaults);
        launchAtLogin = std::make_unique<LaunchAtLoginService>(
            loginItem, account.defaults, []() { return QStringLiteral("/opt/quorvane/quorvane"); });
        launchAtLogin->setEventTracker(recorder());

        // The reachability service takes ownership of the monitor, and `path` keeps a non-owning
        // pointer so tests can still drive it.
        auto monitor = std::make_unique<platform::FakePathMonitor>();
        path = monitor.get();
        reachability = std::make_unique<NetworkReachabilityService>(std::move(monitor));
        // The consent service's own locale is fixed at the US, while the flow's region comes from
        // `locale` through `services()`.
        consent = std::make_unique<SignupConsentService>(
            SignupConsentService::Dependencies { account.network.get(), account.identity.baseUrl(), marketing.baseUrl(),
                []() { return QLocale(QLocale::English, QLocale::UnitedStates); } });
    }

    // Drops the host window, and the flow inside it, before the members the flow points to are
    // destroyed.
    ~OnboardingFixture() override { host.reset(); }

    std::function<void(const QString &, const QVariantMap &)> recorder()
    {
        // Appends each event with its properties to `account.events`, in the order they were sent.
        return [this](const QString &name, const QVariantMap &properties) {
            account.events.append({ name, properties });
        };
    }

    /// The dictation pipeline over the fixture's fakes, transcribing through `transcription`.
    std::unique_ptr<DictationOrchestrator> makeOrchestrator(DictationTranscriber *transcription)
    {
        DictationOrchestrator::Dependencies deps;
        deps.audio = &capture;
        deps.hotkey = &keys;
        deps.transcription = transcription;
        deps.vocabulary = &vocabulary;
        deps.history = &history;
        deps.reachability = &dictationReachability;
        deps.reports = &reports;
        deps.pasteboard = &pasteboard;
        // Clock and scheduler are both the harness's virtual time, so holds and queued pipeline
        // steps move only when a test advances or runs it.
        deps.clock = &account.time;
        deps.scheduler = &account.time;
        // Dictation events are dropped, so `account.events` holds only the flow's and the
        // services' events.
        deps.tracker = [](const QString &, const QVariantMap &) {};
        return std::make_unique<DictationOrchestrator>(std::move(deps));
    }

    OnboardingServices services()
    {
        // Built anew on every `open`, so a service a test swaps in, such as a rebuilt
        // `permissions`, reaches the next flow.
        OnboardingServices s;
        s.bridge = account.bridge.get();
        s.session = account.service.get();
        s.permissions = permissions.get();
        s.orchestrator = orchestrator.get();
        s.hotkeyPreference = hotkey.get();
        s.keyboardKeys = &keyboardKeys;
        s.launchAtLogin = launchAtLogin.get();
        s.reachability = reachability.get();
        s.consent = consent.get();
        s.defaults = &account.defaults;
        s.scheduler = &account.time;
        s.links = &links;
        s.website = QUrl(QStringLiteral("https://quorvane.example"));
        // Records the alert flag of each start request, then starts the orchestrator and ignores
        // its result.
        s.startOrchestrator = [this](bool presentAlert) {
            orchestratorStarts.append(presentAlert);
            (void)orchestrator->start();
        };
        s.track = recorder();
        s.keyboardAccessGroup = [this]() { return keyboardGroup; };
        s.pasteboard = &pasteboard;
        // Read at call time, so a test can change `locale` or `keyboardGroup` after the fixture is
        // built.
        s.locale = [this]() { return locale; };
        return s;
    }

    /// The flow in a shown host window. The host's `onComplete` closes the window, as the
    /// application's does, and counts the calls and the closes.
    LoginFirstFlowView &open(LoginFirstStep step)
    {
        // Replacing the host deletes the previous window and its flow. `flow` is a QPointer, so it
        // reads null until the new flow is assigned.
        host = std::make_unique<QWidget>();
        host->resize(520, 640);
        OnboardingHostHooks hooks;
        // Every call is counted, but only a call that finds the window visible closes it. Two
        // calls therefore give completions 2 and hostCloses 1.
        hooks.onComplete = [this]() {
            ++completions;
            if (host && host->isVisible()) {
                ++hostCloses;
                host->close();
            }
        };
        // Collects, in order, each step the flow asks the host to resize for.
        hooks.resizeHostWindow = [this](LoginFirstStep s) { resizes.append(s); };
        hooks.hostWindow = [this]() -> QWidget * { return host.get(); };
        flow = new LoginFirstFlowView(step, std::move(hooks), services(), host.get());
        auto *layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(flow);
        host->show();
        // Runs pending events so the shown window and its first step are in place before the test
        // looks.
        QCoreApplication::processEvents();
        return *flow;
    }

    /// A control of the current step's page (a page left behind is deleted later and may still
    /// be found), else of the host.
    template <typename T = QWidget> T *find(const char *name) const
    {
        T *found = flow && flow->page() ? flow->page()->findChild<T *>(QString::fromLatin1(name)) : nullptr;
        // Falls back to the host when there is no flow or page, or when the page has no match.
        return found || !host ? found : host->findChild<T *>(QString::fromLatin1(name));
    }
    template <typename T = QWidget> T *control(const char *name) const
    {
        T *found = find<T>(name);
        // A missing control records a failure naming it and comes back null.
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    [[nodiscard]] bool shown(const char *name) const
    {
        QWidget *widget = find(name);
        // A widget counts as shown only when it is visible, which in Qt also needs every ancestor
        // to be shown.
        return widget && widget->isVisible();
    }
    void click(const char *name) { control<QAbstractButton>(name)->click(); }

    [[nodiscard]] LoginFirstStep step() const { return flow->step(); }
    [[nodiscard]] LoginFirstFlowModel &model() const { return flow->model(); }
    [[nodiscard]] trelvo::TrelvoSignInScreen::Phase phase() const
    {
        auto *screen = host->findChild<trelvo::TrelvoSignInScreen *>();
        EXPECT_NE(screen, nullptr);
        // With no sign-in screen found, the failure is recorded and the ready phase is returned.
        return screen ? screen->phase() : trelvo::TrelvoSignInScreen::Phase::ready();
    }
    /// Waits until no sign-in is in flight.
    [[nodiscard]] bool settleSignIn()
    {
        // Polls until the flow exists and its model reports no work, then settles the harness
        // whatever the outcome. The result tells whether the wait succeeded.
        const bool done = waitUntil([&]() { return flow && !model().isWorking(); });
        AccountHarness::settle();
        return done;
    }
    [[nodiscard]] int count(const QString &event) const { return int(account.eventNames().count(event)); }
    [[nodiscard]] QVariantMap last(const QString &event) const
    {
        // Searches from the newest event, so a repeated event gives its latest properties; an
        // event never sent gives an empty map.
        for (auto it = account.events.crbegin(); it != account.events.crend(); ++it)
            if (it->name == event)
                return it->properties;
        return {};
    }
    [[nodiscard]] bool recordDemoDone() const
    {
        return account.defaults.boolValue(AppDelegate::hasCompletedRecordDemoKey);
    }

    /// The native Apple sheet answers with a credential, and the identity service creates (or,
    /// with `newUser` false, finds) the account.
    void nativeAppleSignsIn(bool newUser, const QString &tas = QStringLiteral("tas_apple"))
    {
        // Turns the sheet on and has it answer at once with a fixed credential.
        account.apple.available = true;
        platform::AppleIdAuthorization::Credential credential;
        credential.authorizationCode = QByteArray("apple-code");
        credential.identityToken = QByteArray("id.token");
        credential.user = QStringLiteral("001234.abcd");
        credential.email = QStringLiteral("ada@example.test");
        account.apple.immediate = credential;
        // Replaces the authcode handler with one that returns the given session token, an expiry
        // 30 days from now and `is_new_user` set to `newUser`. A new user is what routes the flow
        // to the consent step.
        account.identity.setHandler(QStringLiteral("/api/integrations/apple/authcode"), [newUser, tas](const auto &) {
            QJsonObject reply { { QStringLiteral("ok"), true }, { QStringLiteral("tas"), tas },
                { QStringLiteral("refresh_token"), QStringLiteral("rt_apple") },
                { QStringLiteral("expires_at"),
                    QDateTime::currentDateTimeUtc().addDays(30).toString(Qt::ISODateWithMs) },
                { QStringLiteral("trelvo_account_id"), QStringLiteral("ta_apple") },
                { QStringLiteral("email"), QStringLiteral("ada@example.test") },
                { QStringLiteral("is_new_user"), newUser } };
            return FakeIdentityService::Reply { 200, QJsonDocument(reply).toJson(QJsonDocument::Compact), {}, 0 };
        });
    }

    /// One dictation through the orchestrator: press, hold (longer than a tap, which would start
    /// hands-free mode), release, transcribe.
    void dictate(platform::Duration hold = std::chrono::milliseconds(800))
    {
        keys.press();
        // The hold is measured on the virtual clock, so advancing it while the key is down is what
        // makes this a hold and not a tap.
        account.time.advance(hold);
        AccountHarness::settle();
        keys.release();
        // Runs the pipeline steps queued on the virtual clock after the release, then settles so
        // the transcription request can be answered.
        account.time.runDue();
        AccountHarness::settle();
    }

    AccountHarness account;
    RawHttpCaptureServer marketing;
    // Consent kinds received by the identity service, in arrival order.
    QStringList consents;
    // Raw marketing-capture request bodies, in arrival order.
    QList<QByteArray> marketingBodies;

    platform::FakeMicrophoneAuthorization microphone;
    platform::FakeInputMonitoringAccess keyboards;
    /// The keys the attached keyboards send: every key unless a test says otherwise.
    platform::FakeKeyboardKeys keyboardKeys;
    platform::FakeAudioInput audioInput;
    platform::FakeAccessibilityTrust accessibility;
    platform::FakeSystemSettingsOpener settingsOpener;
    platform::FakeAppRelauncher relauncher;
    platform::AppActivation activation;
    std::unique_ptr<PermissionsService> permissions;

    FakeCapture capture;
    FakeKeyMonitor keys;
    FakeTranscriber transcriber;
    FakeVocabulary vocabulary;
    FakeHistory history;
    FakeReachability dictationReachability;
    FakeReports reports;
    FakePasteboard pasteboard;
    std::unique_ptr<DictationOrchestrator> orchestrator;
    std::unique_ptr<HotkeyPreference> hotkey;
    platform::FakeLoginItem loginItem;
    std::unique_ptr<LaunchAtLoginService> launchAtLogin;
    // Owned by `reachability`, so it is valid only as long as that service lives.
    platform::FakePathMonitor *path = nullptr;
    std::unique_ptr<NetworkReachabilityService> reachability;
    std::unique_ptr<SignupConsentService> consent;
    platform::RecordingUrlOpener links;
    std::optional<QString> keyboardGroup;
    // The region handed to the flow, the US unless a test sets another.
    QLocale locale { QLocale::English, QLocale::UnitedStates };

    std::unique_ptr<QWidget> host;
    // Becomes null once the flow widget is deleted, as when `open` replaces the host.
    QPointer<LoginFirstFlowView> flow;
    // The alert flag of each orchestrator start the flow asked for.
    QList<bool> orchestratorStarts;
    QList<LoginFirstStep> resizes;
    // Calls of the host's onComplete hook, whether or not they closed the window.
    int completions = 0;
    int hostCloses = 0;
};

} // namespace quorvane::test
