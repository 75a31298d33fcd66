#pragma once

#include <functional>

namespace quorvane {

class DiagnosticDiskLog;
class DiagnosticLogBuffer;
class DictationOrchestrator;
class DictationSyncService;
class TranscriptHistory;
class VocabularyStore;

/// What "Reset & clear local data" clears besides the stored account: the saved dictations, the
/// vocabulary, the sync state with its remembered deletes, the chains the status window shows,
/// the diagnostic log (the ring and its files) and the device key. Each store is emptied in
/// memory and its queued writes settle before its files go, so nothing of before is written back.
/// What the user chose (consents, the key, launch at login, saving), the device id, the install
/// identifier and the first-open mark stay. Main thread.
class LocalDataReset
{
public:
    /// A missing member is skipped.
    struct Dependencies {
        TranscriptHistory *history = nullptr;
        VocabularyStore *vocabulary = nullptr;
        DictationSyncService *sync = nullptr;
        DictationOrchestrator *orchestrator = nullptr;
        DiagnosticLogBuffer *logBuffer = nullptr;
        DiagnosticDiskLog *diskLog = nullptr;
        /// Deletes the device key and takes a new one (the account manager's `replaceDeviceKey`).
        std::function<void()> replaceDeviceKey;
    };

    explicit LocalDataReset(Dependencies deps);

    void run();

private:
    Dependencies m_deps;
};

} // namespace quorvane
