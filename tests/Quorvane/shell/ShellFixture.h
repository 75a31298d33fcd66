#pragma once

#include "tests/Quorvane/dictation/DictationFixture.h"

#include "Quorvane/dictation/AudioLevelMeter.h"
#include "Quorvane/history/TranscriptHistory.h"
#include "Quorvane/shell/MenuBarView.h"
#include "Quorvane/shell/RecordingHUDView.h"
#include "platform/fake/FakeScreens.h"
#include "platform/fake/InMemoryDefaults.h"
#include "platform/fake/RecordingSystemLog.h"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <memory>

namespace quorvane::test {

/// The windows' services: an armed orchestrator over fakes and virtual time (which also drives
/// every animation), a history in a temporary folder, a level meter, screens and a system log.
class ShellFixture : public DictationFixture
{
public:
    void SetUp() override
    {
        DictationFixture::SetUp();
        ASSERT_TRUE(folder.isValid());
        transcripts = std::make_unique<TranscriptHistory>(defaults, time, folder.path());
    }

    /// Every test leaves the pointer as it found it: a button left pressed turns the next test's
    /// press of it into a mere move.
    void TearDown() override
    {
        EXPECT_EQ(QGuiApplication::mouseButtons(), Qt::NoButton) << "the test left a mouse button pressed";
        DictationFixture::TearDown();
    }

    [[nodiscard]] RecordingHUDView::Dependencies hudDependencies()
    {
        return { orchestrator.get(), &meter, &time, &time, [this]() { return transcripts->isSavingEnabled(); } };
    }

    [[nodiscard]] MenuBarView::Dependencies viewDependencies(StatusWindowActions actions = {})
    {
        return { orchestrator.get(), transcripts.get(), &meter, &pasteboard, &time, &time, &systemLog,
            std::move(actions) };
    }

    /// Puts `chain` at the front of the saved chains (made current, then cleared).
    void saveChain(const DictationOrchestrator::Chain &chain)
    {
        orchestrator->restoreChain(chain);
        orchestrator->clearCurrentChain();
    }

    [[nodiscard]] DictationOrchestrator::Chain chainOf(const QStringList &texts)
    {
        DictationOrchestrator::Chain chain;
        for (const QString &text : texts)
            chain.append({ QUuid::createUuid(), text, !chain.isEmpty(), time.now() });
        return chain;
    }

    void addTranscript(const QString &text, int minutesAgo)
    {
        transcripts->insert(
            { QUuid::createUuid(), text, platform::toDateTime(time.now()).addSecs(-60 * qint64(minutesAgo)), 2.0,
                std::nullopt, QStringLiteral("Test Box"), false });
    }

    /// Holds the transcription open: the next release stays in the transcribing state.
    void holdTranscriptions() { transcriber.manual = true; }

    platform::InMemoryDefaults defaults;
    QTemporaryDir folder;
    std::unique_ptr<TranscriptHistory> transcripts;
    AudioLevelMeter meter;
    platform::FakeScreens screens;
    platform::RecordingSystemLog systemLog;
};

} // namespace quorvane::test
