#pragma once

#include <QString>

namespace quorvane {

/// A modal alert with two buttons.
struct Alert {
    enum class Style { informational, warning };

    QString title;
    QString informativeText;
    Style style = Style::informational;
    QString firstButton;
    QString secondButton;

    bool operator==(const Alert &) const = default;
};

/// Shows alerts and returns the button the user chose. Main thread only.
class Alerts
{
public:
    enum class Response { first, second };

    virtual ~Alerts() = default;
    virtual Response run(const Alert &alert) = 0;
};

} // namespace quorvane
