#pragma once

#include "TrelvoAccount/client/TrelvoAccountID.h"
#include "TrelvoAccount/client/TrelvoProvider.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace trelvo {

/// The signed-in account: its identifier, primary e-mail and, when known, its sign-in methods.
struct TrelvoAccount {
    TrelvoAccountID trelvoAccountId;
    QString emailPrimary;
    /// Absent differs from empty.
    std::optional<QList<TrelvoProvider>> providers;

    [[nodiscard]] QJsonObject toJson() const;
    /// Throws TrelvoDecodingError; one unknown provider fails the whole record.
    [[nodiscard]] static TrelvoAccount fromJson(const QJsonObject &object);

    friend bool operator==(const TrelvoAccount &, const TrelvoAccount &) = default;
};

} // namespace trelvo
