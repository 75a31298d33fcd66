/*
 * Reads Linux keyboards straight from their evdev nodes. The source lists the event nodes whose
 * sysfs key capabilities look like a keyboard. Each tap opens those nodes with libevdev, reads
 * them when their socket notifiers fire, and passes the records through an EvdevKeyTranslator
 * whose events reach the handler only while the tap is enabled. A watcher on the device directory
 * makes the source and each tap look again when nodes come or go, and once more a second later.
 * The source also probes nodes without keeping them open, sorting the open errors into granted,
 * denied or unknown, and can name a group that would grant reading.
 */
#include "platform/linux/EvdevKeyEventSource.h"

#include "platform/linux/EvdevKeyTranslator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <libevdev/libevdev.h>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane::platform {

Q_LOGGING_CATEGORY(lcKeyEvents, "dev.trelvo.quorvane.keyevents", QtInfoMsg)

namespace {

// A node counts as a keyboard when its key mask has Escape or any of the translator's modifier
// keys; an empty or unparsable mask has no bits, so it gives false.
bool looksLikeKeyboard(const QByteArray &mask)
{
    if (EvdevKeyEventSource::capabilityMaskHas(mask, KEY_ESC))
        return true;
    for (int code : EvdevKeyTranslator::modifierKeys()) {
        if (EvdevKeyEventSource::capabilityMaskHas(mask, code))
            return true;
    }
    return false;
}

} // namespace

/// One tap: an open keyboard per node, each read on this thread's event loop.
class EvdevKeyTap final : public QObject, public KeyEventTap
{
public:
    // The translator's state query reads the modifiers libevdev tracks for a device id, which feed
    // asks for after a SYN_DROPPED. Nothing is opened here: the tap reads nothing until rescan
    // runs, as createTap does at once.
    EvdevKeyTap(const EvdevKeyEventSource &source, KeyEventSource::Handler handler)
        : m_source(source)
        , m_handler(std::move(handler))
        , m_translator([this](int device) { return keysDown(device); })
    {
        if (QFileInfo(m_source.m_deviceDir).isDir()) {
            m_watcher.addPath(m_source.m_deviceDir);
            QObject::connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this]() {
                // The probes are thrown away here; a node that failed to open is simply tried
                // again on the next change or timer.
                rescan();
                // udev sets a new node's owner and ACL just after it appears; look again shortly.
                QTimer::singleShot(1000, this, [this]() { rescan(); });
            });
        }
    }

    ~EvdevKeyTap() override
    {
        // Each node's notifier, libevdev handle and descriptor are released; no events are
        // delivered from here on.
        for (auto &[id, device] : m_devices)
            close(device);
    }

    void setEnabled(bool enabled) override { m_enabled = enabled; }
    [[nodiscard]] bool isEnabled() const override { return m_enabled; }

    /// Opens every keyboard node not yet open; returns the open errors of the ones that failed.
    std::vector<EvdevKeyEventSource::NodeProbe> rescan()
    {
        std::vector<EvdevKeyEventSource::NodeProbe> probes;
        for (const QString &path : m_source.keyboardNodes()) {
            // Matching by path means a node already open is never opened a second time, however
            // often rescan runs.
            bool known = false;
            for (const auto &[id, device] : m_devices)
                known = known || device.path == path;
            if (known) {
                // An open node reports 0, so createTap still counts it as readable.
                probes.push_back({ path, 0 });
                continue;
            }
            // The errno or 0 from open goes into the probe for classifyAccess.
            probes.push_back({ path, open(path) });
        }
        return probes;
    }

private:
    struct Device {
        QString path;
        int fd = -1;
        libevdev *dev = nullptr;
        QSocketNotifier *notifier = nullptr;
    };

    // Returns 0 on success, otherwise a positive errno: the one from ::open, the negated libevdev
    // error, or ENODEV for a node without EV_KEY events. On any failure the descriptor and handle
    // are released and nothing is kept.
    int open(const QString &path)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return errno;
        libevdev *dev = nullptr;
        const int rc = libevdev_new_from_fd(fd, &dev);
        if (rc < 0 || !libevdev_has_event_type(dev, EV_KEY)) {
            if (dev)
                libevdev_free(dev);
            ::close(fd);
            return rc < 0 ? -rc : ENODEV;
        }
        // Ids only rise, so a keyboard plugged in again at the same path gets a new id and the
        // translator never mixes its state with the old one's.
        const int id = m_nextId++;
        // The notifier is parented to the tap but is deleted explicitly in close, along with the
        // node.
        auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        QObject::connect(notifier, &QSocketNotifier::activated, this, [this, id]() { read(id); });
        m_devices.emplace(id, Device { path, fd, dev, notifier });
        return 0;
    }

    void close(Device &device)
    {
        delete device.notifier;
        libevdev_free(device.dev);
        ::close(device.fd);
    }

    // Serves as the translator's KeyStateQuery: the modifier keys whose libevdev value is above 0
    // on that device, or an empty list for an id that is no longer open.
    std::vector<int> keysDown(int id) const
    {
        std::vector<int> down;
        const auto it = m_devices.find(id);
        if (it == m_devices.end())
            return down;
        for (int code : EvdevKeyTranslator::modifierKeys()) {
            if (libevdev_get_event_value(it->second.dev, EV_KEY, code) > 0)
                down.push_back(code);
        }
        return down;
    }

    // Drains the node until libevdev answers -EAGAIN. The device is looked up by id on each turn
    // because delivering runs the handler, and the QPointer ends the loop if the tap was deleted
    // meanwhile.
    void read(int id)
    {
        QPointer<EvdevKeyTap> guard(this);
        for (;;) {
            const auto it = m_devices.find(id);
            if (it == m_devices.end())
                return;
            input_event record {};
            int rc = libevdev_next_event(it->second.dev, LIBEVDEV_READ_FLAG_NORMAL, &record);
            if (rc == -EAGAIN)
                return;
            if (rc == LIBEVDEV_READ_STATUS_SYNC) {
                // Let libevdev replay the lost changes into its own state, then report the state.
                deliver(m_translator.feed(id, record));
                // Replayed records are not fed to the translator; the loop stops at the first
                // status that is not SYNC, including -EAGAIN once the replay is done.
                while (libevdev_next_event(it->second.dev, LIBEVDEV_READ_FLAG_SYNC, &record)
                    == LIBEVDEV_READ_STATUS_SYNC) { }
                // A SYN_REPORT built here ends the dropped state, so the translator rebuilds the
                // device's modifiers from keysDown.
                input_event report {};
                report.type = EV_SYN;
                report.code = SYN_REPORT;
                deliver(m_translator.feed(id, report));
            } else if (rc == LIBEVDEV_READ_STATUS_SUCCESS) {
                deliver(m_translator.feed(id, record));
            } else {
                // Unplugged (ENODEV) or unreadable: drop the keyboard; what it held is released.
                qCInfo(lcKeyEvents) << "keyboard removed:" << it->second.path;
                // The device is closed and erased before the translator is told, so the flags it
                // returns already leave out what this keyboard held.
                close(it->second);
                m_devices.erase(it);
                deliver(m_translator.removeDevice(id));
                return;
            }
            if (!guard)
                return;
        }
    }

    // While the tap is disabled, events are still translated, so the state stays current; they are
    // just not passed on.
    void deliver(const std::vector<KeyEvent> &events)
    {
        for (const KeyEvent &event : events) {
            if (m_enabled)
                (void)m_handler(event); // listen-only: nothing can be consumed
        }
    }

    // A reference only: the source must outlive every tap it created.
    const EvdevKeyEventSource &m_source;
    KeyEventSource::Handler m_handler;
    EvdevKeyTranslator m_translator;
    QFileSystemWatcher m_watcher;
    // Keyed by the id from m_nextId, which the notifiers and the translator also use.
    std::map<int, Device> m_devices;
    int m_nextId = 1;
    bool m_enabled = true;
};

EvdevKeyEventSource::EvdevKeyEventSource(QString deviceDir, QString sysfsDir)
    : m_deviceDir(std::move(deviceDir))
    , m_sysfsDir(std::move(sysfsDir))
{
    // udev sets a new node's owner, ACL and sysfs links just after the node appears.
    m_settled.setSingleShot(true);
    m_settled.setInterval(1000);
    // A burst of directory changes emits at once on each change and, because start restarts the
    // single-shot timer, once more a second after the last change.
    connect(&m_settled, &QTimer::timeout, this, &KeyboardKeys::keyboardsChanged);
    if (QFileInfo(m_deviceDir).isDir() && m_watcher.addPath(m_deviceDir)) {
        connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this]() {
            Q_EMIT keyboardsChanged();
            m_settled.start();
        });
    }
}

// The mode is ignored because nothing can be filtered. A tap is refused only when every keyboard
// node is refused and at least one refusal is EACCES or EPERM. With no keyboard at all, the tap is
// returned anyway and waits for one to be plugged in.
std::unique_ptr<KeyEventTap> EvdevKeyEventSource::createTap(TapMode, Handler handler)
{
    auto tap = std::make_unique<EvdevKeyTap>(*this, std::move(handler));
    if (classifyAccess(tap->rescan()) == Access::denied)
        return nullptr;
    return tap;
}

EvdevKeyEventSource::Access EvdevKeyEventSource::checkAccess() const
{
    std::vector<NodeProbe> probes;
    for (const QString &path : keyboardNodes()) {
        // Each node is opened and closed at once; only the errno is kept.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        probes.push_back({ path, fd < 0 ? errno : 0 });
        if (fd >= 0)
            ::close(fd);
    }
    return classifyAccess(probes);
}

// The first node that opened decides granted. Otherwise denied needs at least one EACCES or EPERM,
// and other errors alone or an empty list give unknown. For example, probes {ENODEV, EACCES} give
// denied, while {ENODEV} alone gives unknown.
EvdevKeyEventSource::Access EvdevKeyEventSource::classifyAccess(const std::vector<NodeProbe> &keyboards)
{
    bool refused = false;
    for (const NodeProbe &probe : keyboards) {
        if (probe.openError == 0)
            return Access::granted;
        refused = refused || probe.openError == EACCES || probe.openError == EPERM;
    }
    return refused ? Access::denied : Access::unknown;
}

// For each node this gathers the open errno, the group read bit and the owning group's name. A
// node whose stat fails keeps groupReadable false and an empty name, so it can never be the
// answer.
std::optional<QString> EvdevKeyEventSource::accessGroup() const
{
    std::vector<NodeOwnership> nodes;
    for (const QString &path : keyboardNodes()) {
        const QByteArray name = QFile::encodeName(path);
        NodeOwnership node;
        const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        node.openError = fd < 0 ? errno : 0;
        if (fd >= 0)
            ::close(fd);
        struct stat info {
        };
        if (::stat(name.constData(), &info) == 0) {
            node.groupReadable = (info.st_mode & S_IRGRP) != 0;
            struct group entry {
            };
            struct group *found = nullptr;
            char buffer[4096];
            // getgrgid_r writes the name into the buffer. If the call fails or the gid has no
            // entry, the name stays empty.
            if (::getgrgid_r(info.st_gid, &entry, buffer, sizeof buffer, &found) == 0 && found)
                node.group = QString::fromLocal8Bit(found->gr_name);
        }
        nodes.push_back(node);
    }
    return groupGrantingAccess(nodes);
}

// A single node that opens means no group is needed. Otherwise the answer is the first refused
// node, in name order, that its group may read and whose group is named and is not root.
std::optional<QString> EvdevKeyEventSource::groupGrantingAccess(const std::vector<NodeOwnership> &keyboards)
{
    for (const NodeOwnership &node : keyboards) {
        if (node.openError == 0)
            return std::nullopt;
    }
    for (const NodeOwnership &node : keyboards) {
        const bool refused = node.openError == EACCES || node.openError == EPERM;
        // Joining "root" is no answer to give a user.
        if (refused && node.groupReadable && !node.group.isEmpty() && node.group != QLatin1String("root"))
            return node.group;
    }
    return std::nullopt;
}

// Words are unsigned longs, most significant first. With 64-bit longs and the mask "3 fffffffe":
// code 1 has index 1, and bit 1 of fffffffe is set, so true. Code 65 has index 0, and bit 1 of 3
// is set. Code 130 has index -1, so false.
bool EvdevKeyEventSource::capabilityMaskHas(const QByteArray &mask, int code)
{
    // trimmed drops the newline that ends a sysfs file before the split.
    const QList<QByteArray> words = mask.trimmed().split(' ');
    constexpr int bitsPerWord = int(sizeof(unsigned long) * 8);
    const int index = int(words.size()) - 1 - code / bitsPerWord;
    // A negative code, a code past the words given, or an empty mask has no bit.
    if (code < 0 || index < 0 || words.isEmpty() || words.first().isEmpty())
        return false;
    bool ok = false;
    const unsigned long long word = words[index].toULongLong(&ok, 16);
    return ok && ((word >> (code % bitsPerWord)) & 1ULL) != 0;
}

// The flag is mapped to its single key; any flag that is no key's device bit gives false. A node
// whose capabilities cannot be read counts as reporting the key.
bool EvdevKeyEventSource::keyboardsReport(quint64 flag) const
{
    const int code = EvdevKeyTranslator::keyOfFlag(flag);
    if (code < 0)
        return false;
    const QDir dir(m_deviceDir);
    for (const QString &name : dir.entryList({ QStringLiteral("event*") }, QDir::System | QDir::Files, QDir::Name)) {
        QFile caps(m_sysfsDir + QLatin1Char('/') + name + QStringLiteral("/device/capabilities/key"));
        if (!caps.open(QIODevice::ReadOnly))
            return true;
        const QByteArray mask = caps.readAll();
        if (looksLikeKeyboard(mask) && capabilityMaskHas(mask, code))
            return true;
    }
    return false;
}

std::vector<QString> EvdevKeyEventSource::keyboardNodes() const
{
    std::vector<QString> nodes;
    const QDir dir(m_deviceDir);
    // QDir::System is needed so that device nodes are listed; sorting by name fixes the order in
    // which nodes are tried and reported.
    for (const QString &name : dir.entryList({ QStringLiteral("event*") }, QDir::System | QDir::Files, QDir::Name)) {
        QFile caps(m_sysfsDir + QLatin1Char('/') + name + QStringLiteral("/device/capabilities/key"));
        // Without sysfs the node is tried anyway; libevdev then checks it has keys.
        if (caps.open(QIODevice::ReadOnly) && !looksLikeKeyboard(caps.readAll()))
            continue;
        // Full paths are returned, ready for ::open.
        nodes.push_back(dir.filePath(name));
    }
    return nodes;
}

} // namespace quorvane::platform
