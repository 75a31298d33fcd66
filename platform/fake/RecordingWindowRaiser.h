/*
 * Stands in for the window raiser by appending each bringForward request, window pointer and
 * activation token, to a list a test reads through calls.
 */
#pragma once

#include "platform/WindowRaiser.h"

#include <QList>

namespace quorvane::platform {

/// Records each request to bring a window forward.
class RecordingWindowRaiser final : public WindowRaiser
{
public:
    struct Call {
        // Stored exactly as given, possibly null; nothing here dereferences or deletes it.
        QWindow *preferred = nullptr;
        QString activationToken;
    };
    void bringForward(QWindow *preferred, const QString &activationToken) override
    {
        m_calls.append({ preferred, activationToken });
    }
    [[nodiscard]] const QList<Call> &calls() const { return m_calls; }

private:
    QList<Call> m_calls;
};

} // namespace quorvane::platform
