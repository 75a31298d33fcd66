#pragma once

#include <QJsonObject>
#include <QString>

namespace trelvo {

/// One recent log line attached to an error event; passed through to the wire unchanged.
struct BreadcrumbEntry {
    QString ts;
    QString level;
    QString category;
    QString msg;

    [[nodiscard]] QJsonObject toJson() const
    {
        return QJsonObject { { QStringLiteral("ts"), ts }, { QStringLiteral("level"), level },
            { QStringLiteral("category"), category }, { QStringLiteral("msg"), msg } };
    }

    friend bool operator==(const BreadcrumbEntry &, const BreadcrumbEntry &) = default;
};

} // namespace trelvo
