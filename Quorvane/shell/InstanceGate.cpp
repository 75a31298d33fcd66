#include "Quorvane/shell/InstanceGate.h"

#include "platform/linux/LocalSocketSingleInstance.h"

namespace quorvane {

using platform::InstanceLock;
using platform::LocalSocketSingleInstance;

platform::InstanceRequest InstanceGate::requestFor(const LaunchContext &context)
{
    platform::InstanceRequest request;
    for (const QString &argument : context.arguments.mid(1)) {
        const QUrl url(argument, QUrl::StrictMode);
        if (platform::InstanceRequest::isForwardableUrl(url))
            request.urls.append(url);
    }
    request.reopen = request.urls.isEmpty() && !context.hasArgument(QStringLiteral("--background"));
    for (const char *name : { "XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID" }) {
        const QString token = context.variable(QLatin1String(name));
        if (platform::InstanceRequest::isValidToken(token)) {
            request.activationToken = token;
            break;
        }
    }
    return request;
}

InstanceGate::Outcome InstanceGate::run(
    const LaunchContext &context, bool relaunchPending, const QString &runtimeDir, Timeouts timeouts)
{
    const QString lockPath = LocalSocketSingleInstance::lockPath(runtimeDir);
    if (auto lock = InstanceLock::tryAcquire(lockPath))
        return Outcome { Outcome::Kind::primary, std::move(lock), {} };
    // A lock nobody holds could not be taken at all. Running without it would let every later
    // start (each sign-in redirect among them) become another running copy.
    if (!InstanceLock::isHeld(lockPath)) {
        return Outcome { Outcome::Kind::unusable, std::nullopt,
            QStringLiteral("Quorvane cannot start: its instance lock %1 cannot be used.").arg(lockPath) };
    }

    if (relaunchPending) {
        // The previous copy started this one and is quitting; it lets go of the lock as it ends.
        return Outcome { Outcome::Kind::primary, InstanceLock::acquireWithin(lockPath, timeouts.relaunch), {} };
    }

    const platform::InstanceRequest request = requestFor(context);
    if (request.urls.isEmpty() && !request.reopen)
        return Outcome { Outcome::Kind::forwarded, std::nullopt, {} };
    const auto result = LocalSocketSingleInstance::forward(
        LocalSocketSingleInstance::socketPath(runtimeDir), request, timeouts.forward);
    if (result.delivered)
        return Outcome { Outcome::Kind::forwarded, std::nullopt, {} };
    return Outcome { Outcome::Kind::unreachable, std::nullopt, result.error };
}

} // namespace quorvane
