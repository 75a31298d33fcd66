#pragma once

#include "tests/support/RawHttpCaptureServer.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

namespace quorvane::test {

/// A loopback stand-in for the product's cloud API, on the creating thread's event loop: the
/// transcription endpoint ("/api/quorvane/transcribe") and the dictation records
/// ("/api/quorvane/dictations": create, list, delete, favourite). Requests are kept exactly as
/// they arrived (header order, body bytes).
///
/// It accepts a request only with the four session headers of a session it was told about
/// ("Authorization: Bearer <token>", "X-Trelvo-Account-Id" of that session's account,
/// "X-Trelvo-App: quorvane", "X-Trelvo-Platform: macos"); anything else gets 401. Records are
/// kept per account.
class FakeProductApi
{
public:
    struct Record {
        QString id;
        QString transcript;
        double durationSeconds = 0.0;
        QString createdAt;
        std::optional<QString> deviceLabel;
        bool favorite = false;
    };

    static inline const QString transcribePath = QStringLiteral("/api/quorvane/transcribe");
    static inline const QString dictationsPath = QStringLiteral("/api/quorvane/dictations");

    FakeProductApi();

    /// "http://127.0.0.1:<port>".
    [[nodiscard]] QUrl baseUrl() const { return m_server.baseUrl(); }

    /// Requests bearing `token` for `accountID` are served from now on.
    void acceptSession(const QString &token, const QString &accountID);
    /// `token` is refused from now on (as after a revocation).
    void revokeSession(const QString &token);

    /// The text the transcription endpoint answers with.
    void setTranscript(const QString &text) { m_transcript = text; }
    /// The next answers of `path` (any method) carry this status and body instead.
    void failNext(const QString &path, int status, QByteArray body = "{\"error\":\"scripted\"}");
    /// The next request of `path` (any method) is read and the connection closed without an answer.
    void dropNext(const QString &path) { m_drops.insert(path); }

    /// A record as if another device had synchronised it.
    void addRecord(const QString &accountID, Record record);
    [[nodiscard]] QList<Record> records(const QString &accountID) const { return m_records.value(accountID); }

    [[nodiscard]] const QList<RawHttpRequest> &requests() const { return m_server.requests(); }
    /// The requests whose path (without the query) is `path`.
    [[nodiscard]] QList<RawHttpRequest> requestsTo(const QString &path) const;
    /// The requests that were refused with 401.
    [[nodiscard]] int unauthorizedCount() const { return m_unauthorized; }

private:
    RawHttpReply respond(const RawHttpRequest &request);
    RawHttpReply transcribe(const RawHttpRequest &request);
    RawHttpReply dictations(const RawHttpRequest &request, const QString &accountID, const QString &path);
    [[nodiscard]] std::optional<QString> authorizedAccount(const RawHttpRequest &request) const;

    RawHttpCaptureServer m_server;
    QHash<QString, QString> m_sessions; // token -> account
    QHash<QString, QList<Record>> m_records;
    QHash<QString, QPair<int, QByteArray>> m_failures;
    QSet<QString> m_drops;
    QString m_transcript = QStringLiteral("hello from the fake");
    int m_nextId = 1;
    int m_unauthorized = 0;
};

} // namespace quorvane::test
