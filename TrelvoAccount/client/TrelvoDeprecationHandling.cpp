/*
 * Turns the deprecation notices of an identity-service reply into at most one error. Notices go to
 * the hook first. A non-426 reply then fails only on a client notice whose minimum version is
 * above clientVersion, and a 426 reply always fails as clientKilled.
 */
#include "TrelvoAccount/client/TrelvoDeprecationHandling.h"

#include "TrelvoAccount/client/Semver.h"
#include "TrelvoAccount/client/TrelvoDeprecationParser.h"
#include "TrelvoAccount/client/TrelvoRedaction.h"

namespace trelvo::TrelvoDeprecationHandling {

std::optional<TrelvoError> evaluate(const HttpResponse &response, const QString &endpoint, const QString &clientVersion,
    const NoticeHook &hook, const TrelvoLogger &logger)
{
    const QList<TrelvoDeprecationNotice> notices = trelvoDeprecationNotices(response);
    // The hook sees the notices before any error is decided, so it fires even when the call then
    // fails.
    if (!notices.isEmpty() && hook)
        hook(notices);

    const QString status = QString::number(response.statusCode);
    // For any status other than 426, the first client notice that qualifies wins, and endpoint
    // notices only reach the hook.
    if (response.statusCode != 426) {
        for (const auto &notice : notices) {
            // Example: clientVersion "2.3" against minVersion "2.10" compares 3 < 10, giving -1
            // and requiresUpgrade. An equal or higher version passes.
            if (notice.kind != TrelvoDeprecationNotice::Kind::client
                || Semver::compare(clientVersion, notice.minVersion) != -1)
                continue;
            trelvoLog(logger, TrelvoLogLevel::warning, QStringLiteral("requires_upgrade"),
                { { QStringLiteral("endpoint"), TrelvoRedaction::endpoint(endpoint) },
                    { QStringLiteral("status"), status },
                    { QStringLiteral("class"), QStringLiteral("requiresUpgrade") } });
            return TrelvoError::requiresUpgrade(notice.minVersion);
        }
        return std::nullopt;
    }

    std::optional<QUrl> replacement;
    // The replacement comes from the first endpoint notice that carries one. Without such a
    // notice, clientKilled receives none.
    for (const auto &notice : notices) {
        if (notice.kind == TrelvoDeprecationNotice::Kind::endpoint && notice.replacement) {
            replacement = notice.replacement;
            break;
        }
    }
    trelvoLog(logger, TrelvoLogLevel::error, QStringLiteral("client_killed"),
        { { QStringLiteral("endpoint"), TrelvoRedaction::endpoint(endpoint) }, { QStringLiteral("status"), status },
            { QStringLiteral("class"), QStringLiteral("clientKilled") } });
    return TrelvoError::clientKilled(replacement);
}

void handleDeprecationHeaders(const HttpResponse &response, const QString &endpoint, const QString &clientVersion,
    const NoticeHook &hook, const TrelvoLogger &logger)
{
    // Nothing is thrown when evaluate returns no error.
    if (auto error = evaluate(response, endpoint, clientVersion, hook, logger))
        throw *error;
}

} // namespace trelvo::TrelvoDeprecationHandling
