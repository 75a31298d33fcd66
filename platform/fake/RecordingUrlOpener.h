#pragma once

#include "platform/UrlOpener.h"

#include <QList>

#include <functional>

namespace quorvane::platform {

/// Records the addresses it is asked to open and answers with `result`; `onOpen`, when set,
/// runs after the address was recorded (a test can hand the address on from there).
class RecordingUrlOpener final : public UrlOpener
{
public:
    bool open(const QUrl &url) override
    {
        m_opened.append(url);
        if (onOpen)
            onOpen(url);
        return result;
    }
    [[nodiscard]] const QList<QUrl> &opened() const { return m_opened; }

    bool result = true;
    std::function<void(const QUrl &)> onOpen;

private:
    QList<QUrl> m_opened;
};

} // namespace quorvane::platform
