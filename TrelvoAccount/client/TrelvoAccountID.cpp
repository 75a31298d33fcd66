/*
 * Checks the shape of an account identifier and reads one from a JSON string.
 */
#include "TrelvoAccount/client/TrelvoAccountID.h"

#include "TrelvoAccount/client/TrelvoJSON.h"

#include <QRegularExpression>

namespace trelvo {

bool TrelvoAccountID::isWellFormed() const
{
    // Compiled once on first use. \z anchors at the very end, so a trailing newline or upper-case
    // hex fails the match.
    static const QRegularExpression pattern(
        QStringLiteral("^ta_[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\z"));
    return pattern.match(m_raw).hasMatch();
}

TrelvoAccountID TrelvoAccountID::fromJson(const QJsonValue &value, const QString &key)
{
    return TrelvoAccountID(TrelvoJSON::toString(value, key));
}

} // namespace trelvo
