/*
 * Switches the app between the regular and accessory activation policies through scheduler tasks.
 * promoteForWindow cancels any pending demotion and, on a zero-delay task, makes the app regular
 * and activates it. demoteWhenIdle replaces any pending demotion with one that falls back to
 * accessory only if no ordinary window is shown when it runs. Each scheduled id stays in m_pending
 * until it fires or is cancelled, so the destructor can cancel what remains.
 */
#include "Quorvane/shell/ActivationPolicyController.h"

#include "platform/ActivationPolicy.h"

#include <QApplication>
#include <QWidget>

namespace quorvane {

using Policy = platform::ActivationPolicy::Policy;

ActivationPolicyController::ActivationPolicyController(
    platform::ActivationPolicy &policy, platform::Scheduler &scheduler, std::function<bool()> hasOrdinaryWindow)
    : m_policy(policy)
    , m_scheduler(scheduler)
    , m_hasOrdinaryWindow(std::move(hasOrdinaryWindow))
{ }

ActivationPolicyController::~ActivationPolicyController()
{
    for (platform::TimerId id : m_pending)
        m_scheduler.cancel(id);
}

void ActivationPolicyController::promoteForWindow()
{
    // Cancelling here keeps a demotion scheduled just before from undoing this promotion.
    if (m_demoteWorkItem) {
        m_scheduler.cancel(*m_demoteWorkItem);
        m_pending.erase(*m_demoteWorkItem);
        m_demoteWorkItem.reset();
    }
    schedule(platform::Duration { 0 }, [this]() {
        if (m_policy.policy() != Policy::regular)
            m_policy.setPolicy(Policy::regular);
        m_policy.activate();
    });
}

void ActivationPolicyController::demoteWhenIdle(bool immediately)
{
    if (m_demoteWorkItem) {
        m_scheduler.cancel(*m_demoteWorkItem);
        m_pending.erase(*m_demoteWorkItem);
    }
    // A delay of 200 in the scheduler's Duration unit unless `immediately`; a promotion within
    // that delay cancels the demotion.
    const platform::Duration delay { immediately ? 0 : 200 };
    m_demoteWorkItem = schedule(delay, [this]() {
        m_demoteWorkItem.reset();
        // Checked when the task runs, not when it was scheduled, so a window opened in between
        // keeps the regular policy.
        if (!m_hasOrdinaryWindow())
            m_policy.setPolicy(Policy::accessory);
    });
}

bool ActivationPolicyController::anyOrdinaryWindowShown()
{
    const auto widgets = QApplication::topLevelWidgets();
    for (const QWidget *widget : widgets) {
        const Qt::WindowType type = widget->windowType();
        // Only plain windows and dialogs count; popups, tool windows and other window types do not
        // keep the app regular.
        if (widget->isVisible() && (type == Qt::Window || type == Qt::Dialog))
            return true;
    }
    return false;
}

platform::TimerId ActivationPolicyController::schedule(platform::Duration delay, std::function<void()> task)
{
    // The id is shared with the task because it is known only once after() returns; the task reads
    // it when it fires to remove itself from m_pending.
    auto id = std::make_shared<platform::TimerId>(0);
    *id = m_scheduler.after(delay, [this, id, task = std::move(task)]() {
        m_pending.erase(*id);
        task();
    });
    // Recorded here so the destructor cancels the task if it has not yet fired.
    m_pending.insert(*id);
    return *id;
}

} // namespace quorvane
