/*
 * Keeps the login item as a desktop entry file in an autostart folder: registerItem writes it
 * whole through AtomicFile, unregisterItem deletes it, and status reads it back. The Exec line is
 * the only value built with care. execValue quotes and escapes the executable path, and execTarget
 * undoes both steps, so status can check that the program the entry names still exists and can
 * run. readEntry returns the raw key/value pairs of the [Desktop Entry] group only. Both write
 * paths first clear what an interrupted write left, through removeStaleSaveFiles. The folder and
 * executable are fixed at construction.
 */
#include "platform/linux/XdgAutostartLoginItem.h"

#include "platform/AtomicFile.h"
#include "platform/StaleSaveFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>

namespace quorvane::platform {

namespace {

// The string escapes of desktop entry values.
QString escapeString(const QString &text)
{
    // Only backslashes are doubled. That is the one escape the reader needs in order to get back
    // the quoting backslashes that execValue added. Spaces, tabs and newlines pass through
    // unchanged.
    QString out;
    for (QChar c : text) {
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else
            out += c;
    }
    return out;
}

QString unescapeString(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\\') || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const QChar n = text[++i];
        if (n == QLatin1Char('s'))
            out += QLatin1Char(' ');
        else if (n == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (n == QLatin1Char('t'))
            out += QLatin1Char('\t');
        else if (n == QLatin1Char('r'))
            out += QLatin1Char('\r');
        else
            out += n;
    }
    return out;
}

// Keys of the [Desktop Entry] group, values as written: the one value read for more than a
// true/false check, Exec, is unescaped by `execTarget`.
QHash<QString, QString> readEntry(const QString &path)
{
    // An empty hash is returned when the file cannot be opened, so callers read every key as
    // absent.
    QHash<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    bool inEntry = false;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        // A group header switches reading on only for the [Desktop Entry] group. Keys in any later
        // group are ignored, even when their names repeat.
        if (line.startsWith(QLatin1Char('['))) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Comment lines, lines without '=' and lines that start with '=' (an empty key) are
        // skipped.
        if (!inEntry || line.startsWith(QLatin1Char('#')) || eq <= 0)
            continue;
        // A repeated key replaces its earlier value, so the last one in the group wins.
        keys.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return keys;
}

} // namespace

// The default folder is the generic config location plus "/autostart".
XdgAutostartLoginItem::XdgAutostartLoginItem()
    : XdgAutostartLoginItem(
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart"),
        currentExecutable())
{ }

XdgAutostartLoginItem::XdgAutostartLoginItem(QString autostartDir, QString executable)
    : m_autostartDir(std::move(autostartDir))
    , m_executable(std::move(executable))
{ }

QString XdgAutostartLoginItem::entryPath() const
{
    return QDir(m_autostartDir).filePath(fileName);
}

QString XdgAutostartLoginItem::currentExecutable()
{
    // Inside an AppImage the running path is a temporary mount that is gone after logout.
    const QString appImage = qEnvironmentVariable("APPIMAGE");
    // An empty APPIMAGE variable counts as unset.
    return appImage.isEmpty() ? QCoreApplication::applicationFilePath() : appImage;
}

std::optional<QString> XdgAutostartLoginItem::execValue(const QString &executable)
{
    // An empty path gives no value, rather than an Exec line that quotes an empty program.
    if (executable.isEmpty())
        return std::nullopt;
    QString quoted = QStringLiteral("\"");
    // Worked example: /home/u/$x is quoted as "/home/u/\$x" --background, and escapeString then
    // doubles the backslash, so "/home/u/\\$x" --background is stored. A path a%b becomes "a%%b".
    for (QChar c : executable) {
        // Any control character rejects the whole path, so escapeString never has to encode one
        // inside the one-line value.
        if (c.category() == QChar::Other_Control)
            return std::nullopt;
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%'); // field codes: a literal percent is doubled
        quoted += c;
    }
    quoted += QStringLiteral("\" --background");
    return escapeString(quoted);
}

std::optional<QString> XdgAutostartLoginItem::execTarget(const QString &storedValue)
{
    // The stored value is unescaped first, and only then is the command's own quoting parsed. In
    // the example above, "/home/u/\\$x" becomes "/home/u/\$x" and then /home/u/$x.
    const QString value = unescapeString(storedValue).trimmed();
    if (value.isEmpty())
        return std::nullopt;
    QString target;
    if (value.startsWith(QLatin1Char('"'))) {
        // Inside the quotes a backslash takes the next character literally. The loop stops at the
        // first closing quote that is not escaped.
        qsizetype i = 1;
        for (; i < value.size() && value[i] != QLatin1Char('"'); ++i) {
            if (value[i] == QLatin1Char('\\') && i + 1 < value.size())
                ++i;
            target += value[i];
        }
        if (i >= value.size())
            return std::nullopt; // unterminated quote
    } else {
        // Without a leading quote, the program is everything up to the first space, with no
        // handling of quotes or escapes.
        target = value.section(QLatin1Char(' '), 0, 0);
    }
    // Undoes the doubled percent signs in both the quoted and the unquoted form, so a%%b reads
    // back as a%b.
    target.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return target;
}

LoginItem::Status XdgAutostartLoginItem::status() const
{
    // The checks run in this order: no file means not registered, and a switched-off entry means
    // approval is needed even when its Exec is broken. Only after that is the target checked.
    if (!QFileInfo::exists(entryPath()))
        return Status::notRegistered;
    const auto keys = readEntry(entryPath());
    // The values are compared exactly, so "True" or "FALSE" do not count.
    if (keys.value(QStringLiteral("Hidden")) == QLatin1String("true")
        || keys.value(QStringLiteral("X-GNOME-Autostart-enabled")) == QLatin1String("false"))
        return Status::requiresApproval;
    const auto target = execTarget(keys.value(QStringLiteral("Exec")));
    // Not found covers an Exec that cannot be parsed, as well as a program that is gone or cannot
    // be executed.
    if (!target || !QFileInfo(*target).isExecutable())
        return Status::notFound;
    return Status::enabled;
}

LoginItem::Result XdgAutostartLoginItem::registerItem()
{
    // The path is checked before the folder or any file is touched, so a rejected path leaves the
    // disk as it was.
    const auto exec = execValue(m_executable);
    if (!exec)
        return { false, QStringLiteral("The application's path cannot be written to an autostart entry.") };
    if (!QDir().mkpath(m_autostartDir))
        return { false, QStringLiteral("Couldn't create the autostart folder.") };
    // What a registration cut short (a kill while it wrote) left, where the entry is written.
    removeStaleSaveFiles(entryPath());
    const QString content = QStringLiteral("[Desktop Entry]\nType=Application\nName=Quorvane\nExec=") + *exec
        + QStringLiteral("\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    // Whole or not at all: an entry cut short by a full disk could start nothing at login while
    // reading as registered.
    AtomicFile file(entryPath(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // A failure in open, write or commit returns the atomic file's error text.
    if (!file.open() || !file.write(content.toUtf8()) || !file.commit())
        return { false, file.errorString() };
    return {};
}

LoginItem::Result XdgAutostartLoginItem::unregisterItem()
{
    // Leftovers of an interrupted registration are removed even when no entry exists.
    removeStaleSaveFiles(entryPath());
    QFile file(entryPath());
    // A missing entry counts as unregistered and returns the same default Result as a successful
    // removal.
    if (file.exists() && !file.remove())
        return { false, file.errorString() };
    return {};
}

} // namespace quorvane::platform
