#include "Quorvane/shell/LocalDataReset.h"

#include "Quorvane/diagnostics/DiagnosticDiskLog.h"
#include "Quorvane/diagnostics/DiagnosticLogBuffer.h"
#include "Quorvane/dictation/DictationOrchestrator.h"
#include "Quorvane/dictation/VocabularyStore.h"
#include "Quorvane/history/DictationSyncService.h"
#include "Quorvane/history/TranscriptHistory.h"

namespace quorvane {

LocalDataReset::LocalDataReset(Dependencies deps)
    : m_deps(std::move(deps))
{ }

void LocalDataReset::run()
{
    // The sync state first: answers still on their way must not merge records into the emptied
    // history, and the deletes it remembers belong to the account that is going.
    if (m_deps.sync)
        m_deps.sync->forgetLocalData();
    if (m_deps.history)
        m_deps.history->eraseAll();
    if (m_deps.vocabulary)
        m_deps.vocabulary->eraseAll();
    if (m_deps.orchestrator)
        m_deps.orchestrator->forgetChains();
    if (m_deps.logBuffer)
        m_deps.logBuffer->clear();
    if (m_deps.diskLog)
        m_deps.diskLog->eraseFiles();
    if (m_deps.replaceDeviceKey)
        m_deps.replaceDeviceKey();
}

} // namespace quorvane
