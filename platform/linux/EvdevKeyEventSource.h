#pragma once

#include "platform/KeyEventSource.h"
#include "platform/KeyboardKeys.h"

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QString>
#include <QTimer>

#include <optional>
#include <vector>

namespace quorvane::platform {

/// The keyboard as seen through /dev/input/event* (libevdev). Listen-only: Linux cannot keep one
/// key's events from the rest of the system without grabbing the whole keyboard, so filtering taps
/// observe like listen-only ones and `canConsumeEvents` is false. Keyboards are found by their key
/// capabilities, followed as they are plugged in and out, and resynchronised after a SYN_DROPPED.
class EvdevKeyEventSource final : public KeyboardKeys, public KeyEventSource
{
    Q_OBJECT
public:
    enum class Access { granted, denied, unknown };

    explicit EvdevKeyEventSource(
        QString deviceDir = QStringLiteral("/dev/input"), QString sysfsDir = QStringLiteral("/sys/class/input"));

    [[nodiscard]] std::unique_ptr<KeyEventTap> createTap(TapMode mode, Handler handler) override;
    [[nodiscard]] bool canConsumeEvents() const override { return false; }

    /// Whether keyboards can be read: granted when one keyboard node opens read-only, denied when
    /// keyboards exist but every open is refused, unknown when there is no keyboard node at all.
    [[nodiscard]] Access checkAccess() const;

    /// Read from the keyboards' capability lists in sysfs, which need no access to the devices.
    [[nodiscard]] bool keyboardsReport(quint64 flag) const override;

    /// One keyboard node's open attempt: 0 when it opened, else the errno.
    struct NodeProbe {
        QString path;
        int openError = 0;
    };
    [[nodiscard]] static Access classifyAccess(const std::vector<NodeProbe> &keyboards);

    /// The group whose members may read the keyboards, when this process can read none of them
    /// and a refused node is readable by its owning group (usually "input"); none otherwise.
    [[nodiscard]] std::optional<QString> accessGroup() const;
    /// One keyboard node: its open attempt (0 or the errno), whether its owning group may read
    /// it, and that group's name.
    struct NodeOwnership {
        int openError = 0;
        bool groupReadable = false;
        QString group;
    };
    [[nodiscard]] static std::optional<QString> groupGrantingAccess(const std::vector<NodeOwnership> &keyboards);
    /// Whether a sysfs capability mask ("capabilities/key": hex words, most significant first)
    /// has the bit of `code`.
    [[nodiscard]] static bool capabilityMaskHas(const QByteArray &mask, int code);

private:
    friend class EvdevKeyTap;
    /// The event nodes whose sysfs capabilities look like a keyboard (or are unreadable).
    [[nodiscard]] std::vector<QString> keyboardNodes() const;

    QString m_deviceDir;
    QString m_sysfsDir;
    // Announces keyboards plugged in or out: at once, and again once udev has set the new node up.
    QFileSystemWatcher m_watcher;
    QTimer m_settled;
};

} // namespace quorvane::platform
