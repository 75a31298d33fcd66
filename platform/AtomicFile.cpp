#include "platform/AtomicFile.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane::platform {

namespace {

// What the temporary file's name adds to the file's: a name users do not give their own copies
// ("history.json.backup", "history.json.2024v1"), so that a leftover of this app's can be told
// from them. The six random letters or digits are mkostemp's.
const QString kTemporaryInfix = QStringLiteral(".quorvane-save-");
constexpr qsizetype kRandomLength = 6;
// How many links are followed to the file they name: as many as the kernel follows in one path.
constexpr int kMaxLinks = 40;

mode_t modeOf(QFileDevice::Permissions permissions)
{
    mode_t mode = 0;
    const std::pair<QFileDevice::Permission, mode_t> bits[] = {
        { QFileDevice::ReadOwner, S_IRUSR },
        { QFileDevice::WriteOwner, S_IWUSR },
        { QFileDevice::ExeOwner, S_IXUSR },
        { QFileDevice::ReadGroup, S_IRGRP },
        { QFileDevice::WriteGroup, S_IWGRP },
        { QFileDevice::ExeGroup, S_IXGRP },
        { QFileDevice::ReadOther, S_IROTH },
        { QFileDevice::WriteOther, S_IWOTH },
        { QFileDevice::ExeOther, S_IXOTH },
    };
    for (const auto &[permission, bit] : bits) {
        if (permissions.testFlag(permission))
            mode |= bit;
    }
    return mode;
}

bool isRandomPart(QStringView text)
{
    if (text.size() != kRandomLength)
        return false;
    for (const QChar c : text) {
        if (!(c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))))
            return false;
    }
    return true;
}

// The text of the link at `path`; nothing when it is not one or cannot be read.
std::optional<QByteArray> linkText(const QByteArray &path)
{
    struct stat status {
    };
    if (::lstat(path.constData(), &status) != 0 || !S_ISLNK(status.st_mode))
        return std::nullopt;
    QByteArray text(status.st_size > 0 ? qsizetype(status.st_size) + 1 : 256, Qt::Uninitialized);
    for (;;) {
        const ssize_t length = ::readlink(path.constData(), text.data(), std::size_t(text.size()));
        if (length < 0)
            return std::nullopt;
        // Cut short when the link grew meanwhile: read it again with more room.
        if (length < text.size()) {
            text.truncate(length);
            return text;
        }
        text.resize(text.size() * 2);
    }
}

} // namespace

AtomicFile::AtomicFile(const QString &path, QFileDevice::Permissions permissions)
    : m_permissions(permissions)
{
    // A link is kept, and what it leads to is replaced, so that a history kept elsewhere through
    // a link stays where its owner put it.
    if (const auto target = targetOf(path))
        m_path = *target;
    else
        fail(QStringLiteral("follow the links to the file"), ELOOP);
}

std::optional<QString> AtomicFile::targetOf(const QString &path)
{
    // Worked on as the bytes the kernel sees: Qt's path helpers tidy "link/.." away as text,
    // where the kernel goes to the parent of the folder the link leads to.
    QByteArray current = QFile::encodeName(path);
    for (int followed = 0; followed <= kMaxLinks; ++followed) {
        const qsizetype slash = current.lastIndexOf('/');
        const QByteArray name = slash < 0 ? current : current.mid(slash + 1);
        const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : current.left(slash);
        char *resolved = ::realpath(folder.constData(), nullptr);
        if (!resolved) {
            // A folder that is missing or cannot be reached: the save fails there, as an open
            // would, and nothing is replaced.
            return QFile::decodeName(current);
        }
        QByteArray realFolder(resolved);
        ::free(resolved);
        if (!realFolder.endsWith('/'))
            realFolder += '/';
        const QByteArray candidate = realFolder + name;
        const std::optional<QByteArray> text = linkText(candidate);
        if (!text || text->isEmpty())
            return QFile::decodeName(candidate);
        // A relative link is read from the folder the link really is in.
        current = text->startsWith('/') ? *text : realFolder + *text;
    }
    return std::nullopt;
}

AtomicFile::~AtomicFile()
{
    if (!m_committed)
        discard();
}

bool AtomicFile::open()
{
    if (m_descriptor >= 0 || m_failed)
        return !m_failed;
    QByteArray pattern = QFile::encodeName(m_path + kTemporaryInfix) + QByteArray(kRandomLength, 'X');
    const int descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor < 0)
        return fail(QStringLiteral("create a temporary file beside it"), errno);
    m_descriptor = descriptor;
    m_temporaryPath = QFile::decodeName(pattern);
    if (::fchmod(m_descriptor, modeOf(m_permissions)) != 0)
        return fail(QStringLiteral("set its permissions"), errno);
    return true;
}

bool AtomicFile::write(QByteArrayView bytes)
{
    if (m_failed || (m_descriptor < 0 && !open()))
        return false;
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(m_descriptor, data, std::size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail(QStringLiteral("write"), errno);
        }
        // A write that takes nothing and says nothing would otherwise loop for ever.
        if (written == 0)
            return fail(QStringLiteral("write"), ENOSPC);
        data += written;
        left -= written;
    }
    return true;
}

bool AtomicFile::commit()
{
    if (m_committed)
        return true;
    if (m_failed || (m_descriptor < 0 && !open()))
        return false;
    // The bytes are on the disk before the name points at them: after a power cut the file is the
    // old one or the new one, never a new name for blocks never written.
    // A filesystem that cannot flush a file says so with EINVAL; anything else (an I/O error, no
    // space on a network filesystem that reports it only now) means the bytes may not be there.
    if (flushToDisk(m_descriptor) != 0 && errno != EINVAL && errno != EOPNOTSUPP)
        return fail(QStringLiteral("flush"), errno);
    const int descriptor = std::exchange(m_descriptor, -1);
    if (::close(descriptor) != 0 && errno != EINTR)
        return fail(QStringLiteral("close"), errno);
    if (::rename(QFile::encodeName(m_temporaryPath).constData(), QFile::encodeName(m_path).constData()) != 0)
        return fail(QStringLiteral("replace the file"), errno);
    m_committed = true;
    return true;
}

int AtomicFile::flushToDisk(int descriptor)
{
    return ::fdatasync(descriptor);
}

bool AtomicFile::isLeftoverName(const QString &name, const QString &fileName)
{
    const QString prefix = fileName + kTemporaryInfix;
    return name.startsWith(prefix) && isRandomPart(QStringView(name).mid(prefix.size()));
}

bool AtomicFile::fail(const QString &step, int error)
{
    if (!m_failed) {
        m_failed = true;
        m_error = QStringLiteral("Could not %1: %2").arg(step, qt_error_string(error));
    }
    discard();
    return false;
}

void AtomicFile::discard()
{
    if (m_descriptor >= 0)
        ::close(std::exchange(m_descriptor, -1));
    if (!m_temporaryPath.isEmpty())
        ::unlink(QFile::encodeName(std::exchange(m_temporaryPath, QString())).constData());
}

} // namespace quorvane::platform
