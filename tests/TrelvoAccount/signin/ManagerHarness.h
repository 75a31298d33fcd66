/*
 * Builds a TrelvoAccountManager on in-process fakes and records what it publishes, logs, stores
 * and sends. The harness owns every fake as a field. config() and environment() hand the manager
 * pointers and shared pointers to those fields, and make() replaces the manager and its state
 * subscription and clears published. start() runs a coroutine while the test keeps driving the
 * loop, and the test reads a Running record once the coroutine ends. The other helpers write and
 * read the session item past the scripted store, and filter the recorded logs and revoke requests.
 */
#pragma once

#include "TrelvoAccount/client/InMemoryStorage.h"
#include "TrelvoAccount/client/KeychainStorage.h"
#include "TrelvoAccount/client/TrelvoJSON.h"
#include "TrelvoAccount/signin/TrelvoAccountManager.h"
#include "platform/fake/FakeAppleIdAuthorization.h"
#include "platform/fake/FakeTime.h"
#include "platform/fake/InMemoryDefaults.h"
#include "platform/fake/RecordingSystemLog.h"
#include "platform/fake/RecordingWindowRaiser.h"
#include "platform/linux/CurlHttpTransport.h"
#include "tests/TrelvoAccount/client/StorageTestSupport.h"
#include "tests/support/FakeAuthority.h"
#include "tests/support/FakeBrowser.h"
#include "tests/support/FakeIdentityService.h"
#include "tests/support/RecordingHttpTransport.h"
#include "tests/support/RunTask.h"

#include <QTcpServer>
#include <QTimeZone>

#include <algorithm>
#include <memory>

namespace trelvo::test {

/// A coroutine started now and watched from the test: done, and its value or error.
template <typename T> struct Running {
    bool done = false;
    std::optional<T> value;
    std::optional<TrelvoError> error;
};

// The coroutine lambda takes the task and the record as parameters, not captures, because
// parameters are moved into the coroutine frame while captures live in the lambda temporary, which
// ends with this statement; the shared record stays alive for both the frame and the caller.
template <typename T> std::shared_ptr<Running<T>> start(QCoro::Task<T> task)
{
    auto running = std::make_shared<Running<T>>();
    auto body = [](QCoro::Task<T> inner, std::shared_ptr<Running<T>> out) -> QCoro::Task<void> {
        try {
            out->value.emplace(co_await std::move(inner));
        } catch (const TrelvoError &error) {
            // Only a TrelvoError is caught: value then stays empty and error holds it, and done is
            // still set below.
            out->error = error;
        }
        out->done = true;
    };
    (void)body(std::move(task), running);
    return running;
}

// Tasks without a result are wrapped to yield true, so a Running<bool> whose value is true means
// the task ended without an error.
inline std::shared_ptr<Running<bool>> start(QCoro::Task<void> task)
{
    auto wrapped = [](QCoro::Task<void> inner) -> QCoro::Task<bool> {
        co_await std::move(inner);
        co_return true;
    };
    return start(wrapped(std::move(task)));
}

/// A compact text of a state, for comparing published sequences.
inline QString describe(const TrelvoAccountManager::State &state)
{
    // Any alternative not matched here, SignedOut included, reads as signedOut; signedIn carries
    // the account's primary email and failed carries the error description.
    if (std::holds_alternative<TrelvoAccountManager::SigningIn>(state))
        return QStringLiteral("signingIn");
    if (const auto *signedIn = std::get_if<TrelvoAccountManager::SignedIn>(&state))
        return QStringLiteral("signedIn:") + signedIn->account.emailPrimary;
    if (const auto *failed = std::get_if<TrelvoAccountManager::Failed>(&state))
        return QStringLiteral("failed:") + failed->error.description();
    return QStringLiteral("signedOut");
}

/// The account manager wired to loopback fakes: the authority, the identity service, a fake
/// browser that hands the redirect to `resume`, an in-memory keychain, virtual time, a
/// recording system log and window raiser, and the fake Apple sheet. `published` lists every
/// state handed to the state handlers after the initial call.
class ManagerHarness
{
public:
    ManagerHarness()
    {
        // The fake browser's redirect goes straight to the current manager's resume, and each
        // answer is kept in resumeAnswers; when no manager has been built yet, false is recorded.
        browser.onRedirect = [this](const QUrl &url) { resumeAnswers.append(manager ? manager->resume(url) : false); };
    }

    TrelvoConfig config()
    {
        TrelvoConfig config;
        config.authorityURL = authority.issuer();
        // identityURL, when a test sets it, replaces the fake identity service's address.
        config.identityURL = identityURL.value_or(service.baseUrl());
        config.appSlug = QStringLiteral("quorvane");
        config.clientID = QStringLiteral("quorvane");
        config.clientVersion = QStringLiteral("1.4.0");
        config.libVersion = QStringLiteral("9.9.9");
        config.redirectURI = QUrl(QStringLiteral("quorvane://auth/callback"));
        config.preferredScheme = AuthScheme::systemBrowser;
        config.scopes = { QStringLiteral("trelvo.account") };
        // Every manager built from config() shares this one recording transport, so its sent and
        // finished counts span all of them.
        config.urlSession = network;
        config.installID = QStringLiteral("inst-1");
        config.logger = [this](TrelvoLogLevel level, const QString &event, const TrelvoLogFields &fields) {
            logs.append({ level, event, fields });
        };
        return config;
    }

    TrelvoAccountManager::Environment environment()
    {
        TrelvoAccountManager::Environment environment;
        environment.storage = storage;
        // Each call gives the signer a fresh in-memory key store, so a signer made later does not
        // see an earlier signer's key.
        environment.makeSigner = [] { return std::make_shared<DPoPSigner>(std::make_shared<InMemoryStorage>()); };
        // One FakeTime serves as both clock and scheduler, so scheduled work and now follow the
        // same virtual time.
        environment.clock = &time;
        environment.scheduler = &time;
        environment.urlOpener = &browser;
        environment.appleIdAuthorization = &apple;
        environment.windowRaiser = &raiser;
        environment.systemLog = &systemLog;
        environment.defaults = &defaults;
        return environment;
    }

    TrelvoAccountManager &make(std::optional<TrelvoConfig> custom = std::nullopt)
    {
        // The old subscription is released while its manager still exists, then that manager is
        // destroyed, before the new one is made.
        subscription.reset();
        manager.reset();
        manager = std::make_unique<TrelvoAccountManager>(custom ? *custom : config(), environment());
        published.clear();
        // onStateChange calls the handler at once with the current state; that first call consumes
        // the shared flag, so published holds only later states. Example: make() followed by
        // signOut() leaves published as just signedOut.
        auto initial = std::make_shared<bool>(true);
        subscription = std::make_unique<TrelvoAccountManager::StateSubscription>(
            manager->onStateChange([this, initial](const TrelvoAccountManager::State &state) {
                if (!std::exchange(*initial, false))
                    published.append(describe(state));
            }));
        return *manager;
    }

    /// A session that expires `expiresIn` from the fake now.
    StoredSession session(const QString &tas, std::optional<QString> refreshToken, std::chrono::seconds expiresIn,
        const QString &email = QStringLiteral("stored@example.test")) const
    {
        StoredSession session;
        session.tas = tas;
        session.refreshToken = std::move(refreshToken);
        // Example: expiresIn 24h gives an expiry one day past the fake now, while issuedAt is
        // always one hour before it.
        session.expiresAt = quorvane::platform::toDateTime(time.now() + expiresIn);
        session.account = TrelvoAccount { TrelvoAccountID(QStringLiteral("ta_1")), email, std::nullopt };
        session.appSlug = QStringLiteral("quorvane");
        session.issuedAt = quorvane::platform::toDateTime(time.now() - std::chrono::hours(1));
        return session;
    }

    // The qualified call skips any ScriptedStorage override, so setup writes land whatever
    // failures the store is scripted to give the manager.
    void store(const StoredSession &session) { storage->InMemoryStorage::setData(TrelvoJSON::encode(session), key()); }
    void storeRaw(const QByteArray &bytes) { storage->InMemoryStorage::setData(bytes, key()); }
    /// The item as it is, whatever the store is told to refuse.
    [[nodiscard]] std::optional<QByteArray> storedBytes()
    {
        const StorageReadResult result = storage->InMemoryStorage::readData(key());
        return result.isFound() ? std::optional(result.data()) : std::nullopt;
    }
    [[nodiscard]] std::optional<StoredSession> stored()
    {
        const auto bytes = storedBytes();
        if (!bytes)
            return std::nullopt;
        return TrelvoJSON::decode<StoredSession>(*bytes);
    }
    static const QString &key() { return KeychainStorage::Keys::session; }

    /// Every exchange the manager has sent has ended, and what followed from the answers has run
    /// (work after an answer sends at once what it sends: a late revoke is counted here).
    [[nodiscard]] bool networkIdle() const
    {
        // A first mismatch needs no event processing. When the counts match, one processEvents
        // pass lets work triggered by the answers run. Example: 3 sent and 3 finished, then a
        // revoke goes out; the counts become 4 and 3, the result is false, and a polling caller
        // keeps waiting.
        if (network->finished() != network->sent.size())
            return false;
        QCoreApplication::processEvents();
        return network->finished() == network->sent.size();
    }

    /// An address where nothing listens.
    static QUrl unreachableUrl()
    {
        // Port 0 lets the system choose a free port; closing the server leaves that port with no
        // listener.
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        const quint16 port = server.serverPort();
        server.close();
        return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
    }

    /// The session tokens revoked at `service`, sorted: revokes sent apart may arrive in any order.
    [[nodiscard]] static QList<QByteArray> revokedTokens(const quorvane::test::FakeIdentityService &service)
    {
        QList<QByteArray> revoked;
        for (const auto &request : service.requestsTo(QStringLiteral("/api/sessions/revoke")))
            revoked.append(request.header("Authorization").mid(7));
        std::sort(revoked.begin(), revoked.end());
        return revoked;
    }

    [[nodiscard]] QList<TrelvoLogFields> logsOf(const QString &event, TrelvoLogLevel level) const
    {
        QList<TrelvoLogFields> found;
        for (const auto &entry : logs) {
            // Both the event name and the level must match; the fields come back in logging order.
            if (entry.event == event && entry.level == level)
                found.append(entry.fields);
        }
        return found;
    }
    [[nodiscard]] QStringList systemLogErrors() const
    {
        QStringList lines;
        for (const auto &line : systemLog.lines()) {
            if (line.type == quorvane::platform::SystemLogType::Error
                && line.subsystem == QLatin1String("dev.trelvo.account") && line.category == QLatin1String("session"))
                lines.append(line.text);
        }
        return lines;
    }

    struct LogEntry {
        TrelvoLogLevel level;
        QString event;
        TrelvoLogFields fields;
    };

    quorvane::test::FakeIdentityService service;
    // The authority is built on the identity service's address, so service must be declared, and
    // therefore constructed, first.
    quorvane::test::FakeAuthority authority { &service };
    quorvane::test::FakeBrowser browser;
    std::shared_ptr<quorvane::test::RecordingHttpTransport> network
        = std::make_shared<quorvane::test::RecordingHttpTransport>();
    quorvane::platform::FakeTime time { quorvane::platform::WallClock::now() };
    std::shared_ptr<ScriptedStorage> storage = std::make_shared<ScriptedStorage>();
    quorvane::platform::RecordingSystemLog systemLog;
    quorvane::platform::InMemoryDefaults defaults;
    quorvane::platform::RecordingWindowRaiser raiser;
    quorvane::platform::FakeAppleIdAuthorization apple;
    // Left empty, config() uses the identity service's base URL.
    std::optional<QUrl> identityURL;
    QList<LogEntry> logs;
    // One entry per redirect the fake browser delivered, in order.
    QList<bool> resumeAnswers;
    QStringList published;
    std::unique_ptr<TrelvoAccountManager> manager;
    // Declared after manager so it is destroyed first, releasing the handler while the manager
    // still exists.
    std::unique_ptr<TrelvoAccountManager::StateSubscription> subscription;
};

} // namespace trelvo::test
