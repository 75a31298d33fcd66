/*
 * Wires the update backend into the app: the constructor builds the backend only when the bundle's
 * feed and key pass hasValidUpdateConfig, becomes its delegate, then runs the launch steps of
 * post-update analytics, an optional forced check and a delayed background check. Interactive
 * checks and found updates both go through promote(), which saves the activation policy once and
 * makes the app regular and active; didFinishUpdateCycle restores that policy and sets or clears
 * the status message. Both properties have setters that emit only when the value changes.
 */
#include "Quorvane/shell/UpdaterService.h"

#include "Quorvane/diagnostics/Analytics.h"
#include "Quorvane/diagnostics/AnalyticsService.h"
#include "platform/BundleInfo.h"
#include "platform/Defaults.h"
#include "platform/Scheduler.h"
#include "platform/SystemLog.h"

#include <QPointer>

namespace quorvane {

namespace {

using namespace std::chrono_literals;

const QString logSubsystem = QStringLiteral("dev.trelvo.quorvane");
const QString logCategory = QStringLiteral("settings");

// Missing keys read as empty and whitespace is trimmed, so a key holding only blanks counts as
// absent.
QString bundleText(const platform::BundleInfo &bundle, const char *key)
{
    return bundle.value(QLatin1String(key)).value_or(QString()).trimmed();
}

} // namespace

UpdaterService::UpdaterService(Dependencies deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
{
    // With this fallback, later calls through m_deps.tracker never reach an empty std::function.
    if (!m_deps.tracker)
        m_deps.tracker
            = [](const QString &event, const QVariantMap &properties) { Analytics::track(event, properties); };

    if (hasValidUpdateConfig(*m_deps.bundle) && m_deps.makeBackend) {
        m_controller = m_deps.makeBackend(bundleText(*m_deps.bundle, platform::BundleKeys::UpdateFeedURL),
            bundleText(*m_deps.bundle, platform::BundleKeys::UpdatePublicKey));
    }
    // A factory that returns nothing leaves m_controller null, and every entry point below then
    // returns early.
    if (m_controller) {
        m_controller->setDelegate(this);
        // The backend's flag reaches the property on a later turn, its first value included.
        connect(
            m_controller.get(), &platform::UpdaterBackend::canCheckChanged, this,
            [this]() { setCanCheckForUpdates(m_controller->canCheck()); }, Qt::QueuedConnection);
        // Queuing the first reading as well means canCheckForUpdatesChanged is never emitted
        // inside the constructor, where no caller could have connected yet.
        QMetaObject::invokeMethod(
            this, [this]() { setCanCheckForUpdates(m_controller->canCheck()); }, Qt::QueuedConnection);
    }
    trackPostInstallIfNeeded();
    forceInteractiveCheckOnLaunchIfNeeded();
    kickBackgroundCheckOnLaunch();
}

UpdaterService::~UpdaterService()
{
    // m_controller is destroyed after this body runs, so clearing the delegate first keeps the
    // backend's teardown from calling back into a half-destroyed service.
    if (m_controller)
        m_controller->setDelegate(nullptr);
}

bool UpdaterService::hasValidUpdateConfig(const platform::BundleInfo &bundle)
{
    const QString feed = bundleText(bundle, platform::BundleKeys::UpdateFeedURL);
    const QString key = bundleText(bundle, platform::BundleKeys::UpdatePublicKey);
    return !feed.isEmpty() && !key.isEmpty() && !key.startsWith(QLatin1String("REPLACE_"));
}

void UpdaterService::checkForUpdates()
{
    if (!m_controller)
        return;
    log(QStringLiteral("%1: checkForUpdates invoked, can=%2")
            .arg(AnalyticsService::installChannel,
                m_controller->canCheck() ? QStringLiteral("true") : QStringLiteral("false")));
    promote();
    m_controller->checkInteractive();
}

QSet<QString> UpdaterService::allowedChannels() const
{
    // A beta opt-in allows only the beta channel; otherwise the set is empty.
    if (m_deps.defaults->boolValue(betaEnabledKey))
        return { betaChannel };
    return {};
}

void UpdaterService::didFindValidUpdate(const platform::UpdateItem &item)
{
    log(QStringLiteral("%1: didFindValidUpdate: %2 \u2014 promoting so the prompt is frontmost")
            .arg(AnalyticsService::installChannel, item.displayVersion));
    promote();
}

void UpdaterService::didFinishUpdateCycle(platform::UpdateCheckKind, const std::optional<platform::UpdateError> &error)
{
    // A clean cycle clears the message; an error from the backend's own framework domain leaves
    // the previous message as it was, and any other error replaces it with failurePrefix plus its
    // description.
    if (!error)
        setStatusMessage(std::nullopt);
    else if (error->domain != m_controller->frameworkDomain())
        setStatusMessage(failurePrefix + error->description);
    // std::exchange restores the policy promote() saved and empties the slot in one step, so the
    // next promote() saves afresh.
    if (m_policyBeforeCheck)
        m_deps.activation->setPolicy(*std::exchange(m_policyBeforeCheck, std::nullopt));
}

void UpdaterService::trackPostInstallIfNeeded()
{
    const QString current = m_deps.bundle->value(QLatin1String(platform::BundleKeys::ShortVersion)).value_or(QString());
    if (current.isEmpty())
        return;
    const QString stored = m_deps.defaults->stringValue(lastKnownVersionKey);
    // No stored version yet records no event; a stored version that differs from the running one
    // sends two events carrying the old and new versions.
    if (!stored.isEmpty() && stored != current) {
        m_deps.tracker(QStringLiteral("update_installed"),
            { { QStringLiteral("from_version"), stored }, { QStringLiteral("to_version"), current } });
        m_deps.tracker(QStringLiteral("app_updated"),
            { { QStringLiteral("prior_version"), stored }, { QStringLiteral("new_version"), current },
                { QStringLiteral("install_channel"), AnalyticsService::installChannel } });
    }
    // Writing only on change spares a defaults write at every ordinary launch.
    if (stored != current)
        m_deps.defaults->setValue(lastKnownVersionKey, current);
}

void UpdaterService::forceInteractiveCheckOnLaunchIfNeeded()
{
    // Only the exact value "1" forces the check; an unset variable reads as empty and is skipped.
    if (!m_deps.environment || m_deps.environment(forceCheckVariable) != QLatin1String("1"))
        return;
    // The QPointer lets the delayed call return without touching the service when it was destroyed
    // within that second.
    m_deps.scheduler->after(1s, [self = QPointer<UpdaterService>(this)]() {
        if (!self || !self->m_controller)
            return;
        self->promote();
        self->m_controller->checkInteractive();
    });
}

void UpdaterService::kickBackgroundCheckOnLaunch()
{
    m_deps.scheduler->after(4s, [self = QPointer<UpdaterService>(this)]() {
        // When the backend cannot check at that moment, the background check is skipped and not
        // retried.
        if (!self || !self->m_controller || !self->m_controller->canCheck())
            return;
        self->m_controller->checkBackground();
    });
}

void UpdaterService::promote()
{
    // Only the first promote() before a cycle ends saves the policy; a second one (a user check,
    // then a found update) would otherwise save the already regular policy and lose the original.
    if (!m_policyBeforeCheck)
        m_policyBeforeCheck = m_deps.activation->policy();
    m_deps.activation->setPolicy(platform::ActivationPolicy::Policy::regular);
    m_deps.activation->activate();
}

void UpdaterService::setCanCheckForUpdates(bool canCheck)
{
    if (canCheck == m_canCheckForUpdates)
        return;
    m_canCheckForUpdates = canCheck;
    Q_EMIT canCheckForUpdatesChanged(canCheck);
}

void UpdaterService::setStatusMessage(const std::optional<QString> &message)
{
    if (message == m_statusMessage)
        return;
    m_statusMessage = message;
    Q_EMIT statusMessageChanged();
}

void UpdaterService::log(const QString &text)
{
    // Nothing is written without an injected log or when this subsystem and category are disabled
    // at the default level.
    if (m_deps.systemLog && m_deps.systemLog->isEnabled(logSubsystem, logCategory, platform::SystemLogType::Default))
        m_deps.systemLog->write(logSubsystem, logCategory, platform::SystemLogType::Default, text);
}

} // namespace quorvane
