/*
 * Implements FakeProductApi on a RawHttpCaptureServer by registering respond as its responder.
 * respond applies one-shot scripted drops and failures first, then the session check in
 * authorizedAccount, and finally routes by path to transcribe or dictations. Sessions (token to
 * account) and records (per account) live in hash maps that the public methods change between
 * requests. m_nextId numbers records across all accounts.
 */
#include "tests/support/FakeProductApi.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace quorvane::test {

namespace {

RawHttpReply json(int status, const QJsonObject &object)
{
    return RawHttpReply { status, QJsonDocument(object).toJson(QJsonDocument::Compact) };
}

RawHttpReply error(int status, const QString &code)
{
    return json(status, QJsonObject { { QStringLiteral("error"), code } });
}

// Example: "/api/quorvane/dictations?limit=5" gives "/api/quorvane/dictations"; a target with no
// '?' is returned whole.
QString pathOf(const QByteArray &target)
{
    const qsizetype query = target.indexOf('?');
    return QString::fromUtf8(query < 0 ? target : target.left(query));
}

// platform is always "macos". deviceLabel is left out entirely when unset, rather than sent as
// null.
QJsonObject toJson(const FakeProductApi::Record &record)
{
    QJsonObject object { { QStringLiteral("id"), record.id }, { QStringLiteral("transcript"), record.transcript },
        { QStringLiteral("durationSeconds"), record.durationSeconds },
        { QStringLiteral("createdAt"), record.createdAt }, { QStringLiteral("favorite"), record.favorite },
        { QStringLiteral("platform"), QStringLiteral("macos") } };
    if (record.deviceLabel)
        object.insert(QStringLiteral("deviceLabel"), *record.deviceLabel);
    return object;
}

} // namespace

FakeProductApi::FakeProductApi()
{
    m_server.setResponder([this](const RawHttpRequest &request) { return respond(request); });
}

void FakeProductApi::acceptSession(const QString &token, const QString &accountID)
{
    // Inserting a token already known moves it to the new account.
    m_sessions.insert(token, accountID);
}

void FakeProductApi::revokeSession(const QString &token)
{
    m_sessions.remove(token);
}

void FakeProductApi::failNext(const QString &path, int status, QByteArray body)
{
    // Holds one failure per path, so a later call replaces an earlier one. respond erases it on
    // first use.
    m_failures.insert(path, { status, std::move(body) });
}

void FakeProductApi::addRecord(const QString &accountID, Record record)
{
    // An empty id takes the next rec_N from the counter shared with POSTed records; an id that is
    // already set is kept as it is.
    if (record.id.isEmpty())
        record.id = QStringLiteral("rec_%1").arg(m_nextId++);
    m_records[accountID].append(std::move(record));
}

QList<RawHttpRequest> FakeProductApi::requestsTo(const QString &path) const
{
    QList<RawHttpRequest> found;
    for (const auto &request : m_server.requests()) {
        if (pathOf(request.target) == path)
            found.append(request);
    }
    return found;
}

std::optional<QString> FakeProductApi::authorizedAccount(const RawHttpRequest &request) const
{
    // All four headers must agree: the exact token after "Bearer ", the account header equal to
    // that token's account, and the app and platform values. Any mismatch yields nullopt, which
    // respond turns into a counted 401.
    const QByteArray authorization = request.header("Authorization");
    if (!authorization.startsWith("Bearer "))
        return std::nullopt;
    const auto account = m_sessions.constFind(QString::fromUtf8(authorization.mid(7)));
    if (account == m_sessions.constEnd())
        return std::nullopt;
    if (request.header("X-Trelvo-Account-Id") != account->toUtf8() || request.header("X-Trelvo-App") != "quorvane"
        || request.header("X-Trelvo-Platform") != "macos")
        return std::nullopt;
    return *account;
}

RawHttpReply FakeProductApi::respond(const RawHttpRequest &request)
{
    const QString path = pathOf(request.target);
    // Drops and scripted failures are checked before authorization, so they apply even to requests
    // without a valid session. QSet::remove returns whether the path was there, which makes each
    // drop one-shot.
    if (m_drops.remove(path)) {
        RawHttpReply dropped;
        dropped.closeWithoutReply = true;
        return dropped;
    }
    const auto failure = m_failures.constFind(path);
    if (failure != m_failures.constEnd()) {
        RawHttpReply reply { failure->first, failure->second };
        m_failures.erase(failure);
        return reply;
    }
    const auto account = authorizedAccount(request);
    if (!account) {
        ++m_unauthorized;
        return error(401, QStringLiteral("unauthorized"));
    }
    // Only POST reaches transcribe. Other methods on this path fall through to 404, since it is
    // not under the dictations prefix.
    if (path == transcribePath && request.method == "POST")
        return transcribe(request);
    // Requiring '/' after the prefix keeps a path like "/api/quorvane/dictationsX" from matching.
    if (path == dictationsPath || path.startsWith(dictationsPath + QLatin1Char('/')))
        return dictations(request, *account, path);
    return error(404, QStringLiteral("not_found"));
}

RawHttpReply FakeProductApi::transcribe(const RawHttpRequest &request)
{
    // Only the Content-Type prefix and a part named "file" are checked; the multipart body is not
    // parsed further.
    if (!request.header("Content-Type").startsWith("multipart/form-data; boundary=")
        || !request.body.contains("name=\"file\""))
        return error(400, QStringLiteral("missing_file"));
    return json(200, QJsonObject { { QStringLiteral("text"), m_transcript } });
}

RawHttpReply FakeProductApi::dictations(const RawHttpRequest &request, const QString &accountID, const QString &path)
{
    // operator[] creates an empty list the first time an account is seen.
    QList<Record> &records = m_records[accountID];
    if (path == dictationsPath) {
        if (request.method == "GET") {
            QJsonArray items;
            for (const Record &record : records)
                items.append(toJson(record));
            return json(200, QJsonObject { { QStringLiteral("items"), items } });
        }
        if (request.method != "POST")
            return error(405, QStringLiteral("method_not_allowed"));
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        // durationSeconds must be a JSON number. Validation runs before an id is taken, so a
        // rejected POST uses up no id.
        if (!body.value(QStringLiteral("transcript")).isString()
            || !body.value(QStringLiteral("durationSeconds")).isDouble()
            || !body.value(QStringLiteral("createdAt")).isString())
            return error(400, QStringLiteral("invalid_record"));
        Record record;
        // The server always assigns the id, and a new record starts with favorite false.
        record.id = QStringLiteral("rec_%1").arg(m_nextId++);
        record.transcript = body.value(QStringLiteral("transcript")).toString();
        record.durationSeconds = body.value(QStringLiteral("durationSeconds")).toDouble();
        record.createdAt = body.value(QStringLiteral("createdAt")).toString();
        if (body.value(QStringLiteral("deviceLabel")).isString())
            record.deviceLabel = body.value(QStringLiteral("deviceLabel")).toString();
        records.append(record);
        return json(201,
            QJsonObject { { QStringLiteral("id"), record.id }, { QStringLiteral("createdAt"), record.createdAt } });
    }

    // Example: "/api/quorvane/dictations/rec_3" gives "rec_3". The search covers only the caller's
    // account, so another account's id gets 404.
    const QString id = path.mid(dictationsPath.size() + 1);
    const auto found = std::find_if(records.begin(), records.end(), [&id](const Record &r) { return r.id == id; });
    if (found == records.end())
        return error(404, QStringLiteral("not_found"));
    if (request.method == "DELETE") {
        records.erase(found);
        return RawHttpReply { 204, {}, {} };
    }
    if (request.method == "PATCH") {
        // Only favorite can change; a missing or non-boolean value gets 400 and leaves the record
        // untouched.
        const QJsonValue favorite = QJsonDocument::fromJson(request.body).object().value(QStringLiteral("favorite"));
        if (!favorite.isBool())
            return error(400, QStringLiteral("invalid_record"));
        found->favorite = favorite.toBool();
        return json(200, toJson(*found));
    }
    return error(405, QStringLiteral("method_not_allowed"));
}

} // namespace quorvane::test
