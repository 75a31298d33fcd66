#include "tests/support/DevServer.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

namespace quorvane::test {

namespace {

FakeIdentityService::Reply okReply(const QJsonObject &object = { { QStringLiteral("ok"), true } })
{
    return { 200, QJsonDocument(object).toJson(QJsonDocument::Compact), {}, 0 };
}

} // namespace

DevServer::DevServer(quint16 port)
    : m_router(port)
{
    const QUrl base = m_router.baseUrl();
    m_identity.setPublicBaseUrl(base);
    m_authority.setPublicBaseUrl(base);

    // The identity service takes every path nobody else serves, so the app's start-up calls
    // (region probe, analytics, error reports, marketing consent) stay on this machine too.
    m_router.route(QString(), m_identity.baseUrl());
    m_router.route(QStringLiteral("/api/quorvane/"), m_productApi.baseUrl());
    for (const char *path : { "/.well-known/openid-configuration", "/authorize", "/token" })
        m_router.route(QString::fromLatin1(path), m_authority.server().baseUrl());

    m_identity.setHandler(QStringLiteral("/api/geo"), [](const FakeIdentityService::Request &) {
        return okReply({ { QStringLiteral("eu"), false } });
    });
    for (const char *path : { "/api/app-events", "/api/error-events", "/api/v1/contacts/capture" })
        m_identity.setHandler(
            QString::fromLatin1(path), [](const FakeIdentityService::Request &) { return okReply(); });

    // The product API honours the session the identity service handed out last: the one a
    // restart of this server begins with (so a session kept from an earlier run still restores),
    // then each one a sign-in or refresh issues.
    m_identity.onSessionIssued = [this](const QString &tas) { acceptOnly(tas); };
    acceptOnly(m_identity.currentTas);

    m_productApi.setTranscript(defaultTranscript);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const struct {
        const char *text;
        int minutesAgo;
        double seconds;
    } seeded[] = {
        { "This note was dictated on another computer and arrived through sync.", 90, 4.2 },
        { "Remember to water the plants before the weekend.", 60 * 26, 2.8 },
    };
    for (const auto &record : seeded) {
        FakeProductApi::Record item;
        item.transcript = QString::fromUtf8(record.text);
        item.durationSeconds = record.seconds;
        item.createdAt = now.addSecs(-60LL * record.minutesAgo).toString(Qt::ISODate);
        item.deviceLabel = QStringLiteral("Other computer");
        m_productApi.addRecord(FakeIdentityService::accountID, item);
    }
}

void DevServer::acceptOnly(const QString &tas)
{
    if (!m_acceptedTas.isEmpty() && m_acceptedTas != tas)
        m_productApi.revokeSession(m_acceptedTas);
    m_acceptedTas = tas;
    m_productApi.acceptSession(tas, FakeIdentityService::accountID);
}

QList<QPair<QString, QString>> DevServer::environment() const
{
    const QString base = baseUrl().toString();
    return {
        { QStringLiteral("QUORVANE_PRODUCT_API_URL"), base },
        { QStringLiteral("QUORVANE_IDENTITY_URL"), base },
        { QStringLiteral("QUORVANE_AUTHORITY_URL"), base },
        { QStringLiteral("QUORVANE_MARKETING_CAPTURE_URL"), base },
    };
}

} // namespace quorvane::test
