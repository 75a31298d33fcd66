/*
 * Test base that builds a DictationOrchestrator over the shared fakes, gives it the sync fake and
 * arms it. Tests then drive it with fake key events and virtual time. dictate() runs one whole
 * press, hold and release round, and stateName() turns the state variant into a readable word.
 */
#pragma once

#include "DictationFakes.h"

#include <gtest/gtest.h>

#include <memory>

namespace quorvane::test {

/// An orchestrator over fakes and virtual time, armed (`start`) and idle.
class DictationFixture : public ::testing::Test, public OrchestratorFakes
{
public:
    using O = DictationOrchestrator;

    void SetUp() override { build(); }

    void build()
    {
        // Destroys the previous orchestrator before the next is constructed, so two never exist at
        // once over the same fakes.
        orchestrator.reset();
        orchestrator = std::make_unique<O>(dependencies());
        orchestrator->setSync(&sync);
        ASSERT_TRUE(orchestrator->start().hasValue());
    }

    void wait(int ms) { time.advance(platform::Duration{ms}); }

    /// One whole hold-to-talk dictation: press, hold, release, transcription returned.
    void dictate(bool command = false, int holdMs = 800)
    {
        keys.press(command);
        wait(holdMs);
        keys.release();
        wait(0);
    }

    [[nodiscard]] const O::State &state() const { return orchestrator->state(); }

    [[nodiscard]] static QString stateName(const O::State &state)
    {
        static const char *const names[] = {"idle", "recording", "transcribing", "completed", "failed"};
        // Indexed by the variant index, so this list must keep the order of State's alternatives.
        return QString::fromLatin1(names[state.index()]);
    }

    std::unique_ptr<O> orchestrator;
};

} // namespace quorvane::test
