#include "platform/linux/InstanceFolder.h"

#include "platform/linux/LocalSocketSingleInstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorvane::platform {

namespace {

QString sentence(const QString &what)
{
    return QStringLiteral("Quorvane cannot start: %1.").arg(what);
}

/// Why `path` is not a private folder of `uid`; nothing when it is one.
std::optional<QString> notPrivate(const QString &path, uid_t uid)
{
    struct stat info {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("is a symbolic link");
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("is not a folder");
    if (info.st_uid != uid)
        return QStringLiteral("belongs to another user");
    if ((info.st_mode & 0777) != 0700)
        return QStringLiteral("is not private to its owner (mode %1, not 700)")
            .arg(info.st_mode & 0777, 3, 8, QLatin1Char('0'));
    return std::nullopt;
}

/// Why `path`, a folder above the instance folder, would let another user replace what lies below
/// it; nothing when only its owner (the user or root) can change it. Links are followed: what
/// counts is the folder they lead to.
std::optional<QString> notSafeAbove(const QString &path, uid_t uid)
{
    struct stat info {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("is not a folder");
    if (info.st_uid != uid && info.st_uid != 0)
        return QStringLiteral("belongs to another user");
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("can be changed by other users (mode %1)")
            .arg(info.st_mode & 0777, 3, 8, QLatin1Char('0'));
    return std::nullopt;
}

bool socketPathFits(const QString &folder)
{
    return QFile::encodeName(LocalSocketSingleInstance::socketPath(folder)).size()
        < qsizetype(sizeof(sockaddr_un::sun_path));
}

QString tooLong(const QString &folder)
{
    return sentence(
        QStringLiteral("the path of its instance socket in %1 is longer than the system allows").arg(folder));
}

/// Makes `path` (mode 0700) unless something is there already; its parents are made as usual.
std::optional<QString> create(const QString &path)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("cannot create the folders above it");
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
        return QString::fromLocal8Bit(std::strerror(errno));
    return std::nullopt;
}

InstanceFolder::Choice privateFolder(const QString &path, uid_t uid)
{
    if (const auto problem = create(path))
        return { {}, sentence(QStringLiteral("cannot create its instance folder %1 (%2)").arg(path, *problem)) };
    if (const auto problem = notPrivate(path, uid))
        return { {}, sentence(QStringLiteral("its instance folder %1 %2").arg(path, *problem)) };
    if (!socketPathFits(path))
        return { {}, tooLong(path) };
    return { path, {} };
}

} // namespace

InstanceFolder::Places InstanceFolder::Places::system()
{
    Places places;
    places.uid = ::getuid();
    places.runtimeRoot = QStringLiteral("/run/user");
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    struct passwd entry {
    };
    struct passwd *found = nullptr;
    if (::getpwuid_r(places.uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        places.home = QFile::decodeName(found->pw_dir);
    // A user missing from the user database (some containers) has only the environment's word.
    if (places.home.isEmpty())
        places.home = qEnvironmentVariable("HOME");
    return places;
}

InstanceFolder::Choice InstanceFolder::locate(const QProcessEnvironment &environment, const Places &places)
{
    const QString chosen = environment.value(overrideVariable);
    if (!chosen.isEmpty()) {
        if (!QDir::isAbsolutePath(chosen))
            return { {}, sentence(QStringLiteral("%1 must name an absolute path").arg(overrideVariable)) };
        return privateFolder(QDir::cleanPath(chosen), places.uid);
    }

    // The session manager's folder is used only as it made it: never created, never changed.
    const QString runtime = places.runtimeRoot + QLatin1Char('/') + QString::number(places.uid);
    if (!places.runtimeRoot.isEmpty() && !notPrivate(runtime, places.uid) && socketPathFits(runtime))
        return { runtime, {} };

    if (places.home.isEmpty() || !QDir::isAbsolutePath(places.home))
        return { {}, sentence(QStringLiteral("the user has no home folder to keep its instance lock in")) };
    // Whoever can change a folder on the way can swap what lies below it for a folder of their
    // own and take the socket's place: every one from the home down must be the user's (or
    // root's) alone. Those missing are made so, whatever the umask.
    const QString instance = QDir::cleanPath(places.home + QLatin1Char('/') + homeFolder);
    if (!socketPathFits(instance))
        return { {}, tooLong(instance) };
    const QStringList names = homeFolder.split(QLatin1Char('/'));
    QString folder = QDir::cleanPath(places.home);
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (i > 0) {
            folder = QDir::cleanPath(folder + QLatin1Char('/') + names[i - 1]);
            if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
                return { {},
                    sentence(QStringLiteral("cannot create the folder %1 (%2)")
                                 .arg(folder, QString::fromLocal8Bit(std::strerror(errno)))) };
        }
        if (const auto problem = notSafeAbove(folder, places.uid))
            return { {}, sentence(QStringLiteral("the folder %1 above its instance folder %2").arg(folder, *problem)) };
    }
    return privateFolder(instance, places.uid);
}

} // namespace quorvane::platform
