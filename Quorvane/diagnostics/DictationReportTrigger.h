#pragma once

namespace quorvane {

/// The diagnostic uploader's count of consecutive failed transcriptions, which sends an automatic
/// report once it reaches its threshold.
class DictationReportTrigger
{
public:
    virtual ~DictationReportTrigger() = default;

    /// Counts one failed transcription.
    virtual void noteDictationFailure() = 0;
    /// A dictation succeeded: the count starts again from 0.
    virtual void resetDictationFailures() = 0;
};

} // namespace quorvane
