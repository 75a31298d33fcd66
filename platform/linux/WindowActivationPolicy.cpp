#include "platform/linux/WindowActivationPolicy.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QWindow>

namespace quorvane::platform {

Q_LOGGING_CATEGORY(lcActivation, "dev.trelvo.quorvane.activation", QtInfoMsg)

namespace {

bool isOrdinary(const QWindow *window)
{
    const Qt::WindowType type = window->type();
    return window->isVisible() && (type == Qt::Window || type == Qt::Dialog);
}

} // namespace

void WindowActivationPolicy::setPolicy(Policy policy)
{
    if (policy == m_policy)
        return;
    m_policy = policy;
    qCInfo(lcActivation, "activation policy: %d", int(policy));
}

void WindowActivationPolicy::activate(QWindow *window)
{
    if (!window)
        window = QGuiApplication::focusWindow();
    if (!window) {
        for (QWindow *candidate : QGuiApplication::topLevelWindows()) {
            if (isOrdinary(candidate)) {
                window = candidate;
                break;
            }
        }
    }
    if (!window)
        return;
    // Wayland compositors grant the focus only with a token from the desktop; Qt takes it from
    // the environment when it asks for activation.
    if (!m_token.isEmpty()) {
        qputenv("XDG_ACTIVATION_TOKEN", m_token.toUtf8());
        m_token.clear();
    }
    window->raise();
    window->requestActivate();
}

} // namespace quorvane::platform
