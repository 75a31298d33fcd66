/*
 * Decides whether anonymous error reports may be sent and records which consent notices were
 * shown. The constructor snapshots the effective value and listens to the defaults, and each
 * change to the choice or the region re-derives it and emits enabledChanged only when the answer
 * flips.
 */
#include "TrelvoAccount/telemetry/ErrorTelemetryConsent.h"

namespace trelvo {

ErrorTelemetryConsent::ErrorTelemetryConsent(quorvane::platform::Defaults &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_lastEnabled(isEnabled())
{
    // Direct: the reporter must learn of an opt-out before anything else can be sent.
    connect(
        &m_defaults, &quorvane::platform::Defaults::changed, this,
        [this](const QString &key) {
            // Changes to the notice-shown flags and to unrelated keys are ignored.
            if (key == Keys::enabled || key == Keys::resolvedIsEU)
                reevaluate();
        },
        Qt::DirectConnection);
}

bool ErrorTelemetryConsent::isEnabled() const
{
    return enabledIn(m_defaults);
}

bool ErrorTelemetryConsent::enabledIn(const quorvane::platform::Defaults &defaults)
{
    if (defaults.contains(Keys::enabled))
        return defaults.boolValue(Keys::enabled, false);
    // With no explicit choice, reports are off only when the region is cached as EU; an unknown or
    // non-EU region means on.
    return GeoProbeClient::cachedIsEU(defaults) != std::optional<bool>(true);
}

void ErrorTelemetryConsent::setEnabled(bool enabled)
{
    m_defaults.setValue(Keys::enabled, enabled);
}

bool ErrorTelemetryConsent::shouldShowOptOutNote() const
{
    return !m_defaults.boolValue(Keys::optOutShown, false);
}

void ErrorTelemetryConsent::markOptOutNoteShown()
{
    m_defaults.setValue(Keys::optOutShown, true);
}

bool ErrorTelemetryConsent::shouldShowEUOptIn() const
{
    return GeoProbeClient::cachedIsEU(m_defaults) == std::optional<bool>(true) && !m_defaults.contains(Keys::enabled)
        && !m_defaults.boolValue(Keys::euOptInShown, false);
}

void ErrorTelemetryConsent::markEUOptInShown()
{
    m_defaults.setValue(Keys::euOptInShown, true);
}

void ErrorTelemetryConsent::reevaluate()
{
    const bool enabled = isEnabled();
    // exchange stores the new value and returns the previous one in one step, so if two threads
    // see the same flip only one emits.
    if (m_lastEnabled.exchange(enabled) != enabled)
        Q_EMIT enabledChanged(enabled);
}

} // namespace trelvo
