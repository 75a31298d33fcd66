#pragma once

#include "Quorvane/dictation/DictationHistorySink.h"

namespace quorvane {

class TranscriptHistory;

/// Hands finished dictations from the orchestrator to the transcript history.
class HistorySinkAdapter final : public DictationHistorySink
{
public:
    explicit HistorySinkAdapter(TranscriptHistory &history);

    [[nodiscard]] bool isSavingEnabled() const override;
    [[nodiscard]] QString defaultDeviceLabel() const override;
    void insertAtFront(const Item &item) override;
    void persist() override;

private:
    TranscriptHistory &m_history;
};

} // namespace quorvane
