#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <sys/types.h>

namespace quorvane::platform {

/// The folder that holds the running copy's instance lock and socket.
///
/// Every start of the same user must land in the same folder whatever its environment: a browser
/// may start the "quorvane:" handler with another environment than the login session's (without
/// XDG_RUNTIME_DIR, say), and a start that looks elsewhere becomes a second running copy. So the
/// choice depends on the user alone: "/run/user/<uid>" when the session manager made it for this
/// user, else a private folder in the user's home (from the user database, not $HOME). A folder
/// that is not a real directory owned by the user and closed to everyone else is never used: a
/// folder or link planted by someone else would let them take the socket's place.
class InstanceFolder
{
public:
    /// Where the choice looks; the system's places outside tests.
    struct Places {
        uid_t uid = 0;
        /// The parent of the per-user runtime folders ("/run/user").
        QString runtimeRoot;
        /// The user's home folder.
        QString home;

        [[nodiscard]] static Places system();
    };

    /// The folder to use, or one sentence saying why there is none.
    struct Choice {
        QString path;
        QString problem;
        [[nodiscard]] bool usable() const { return problem.isEmpty(); }
    };

    /// Names a folder to use in place of the choice (tests, development). It must pass the same
    /// checks, and every start must be given it to meet the others.
    static inline const QString overrideVariable = QStringLiteral("QUORVANE_INSTANCE_DIR");
    /// The folder in the home, relative to it.
    static inline const QString homeFolder = QStringLiteral(".local/state/Quorvane/instance");

    /// Chooses the folder, creating the home one (mode 0700) when it is missing. Of `environment`
    /// only the override is read.
    [[nodiscard]] static Choice locate(const QProcessEnvironment &environment, const Places &places);
};

} // namespace quorvane::platform
