/*
 * Provides a fake for each collaborator of DictationOrchestrator: each counts or records its calls
 * in public fields and answers from fields a test sets beforehand. Pending lets a fake coroutine
 * suspend until the test supplies a value, which is how the permission prompt and manual
 * transcription replies are held open. OrchestratorFakes owns one of each, plus a shared FakeTime
 * and an EventLog, and dependencies() wires them into DictationOrchestrator::Dependencies by
 * address.
 */
#pragma once

#include "Quorvane/diagnostics/DictationReportTrigger.h"
#include "Quorvane/dictation/DictationCapture.h"
#include "Quorvane/dictation/DictationHistorySink.h"
#include "Quorvane/dictation/DictationKeyMonitor.h"
#include "Quorvane/dictation/DictationReachability.h"
#include "Quorvane/dictation/DictationSyncPusher.h"
#include "Quorvane/dictation/DictationTranscriber.h"
#include "Quorvane/dictation/DictationVocabulary.h"
#include "Quorvane/dictation/DictationOrchestrator.h"
#include "Quorvane/dictation/Pasteboard.h"
#include "platform/fake/FakeTime.h"

#include <QList>
#include <QStringList>
#include <QVariantMap>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quorvane::test {

/// A value a coroutine can wait for and the test supplies later.
template<typename T>
class Pending
{
public:
    // Stores the value first so the resumed coroutine's await_resume can read it. The waiter is
    // cleared before resuming, and resumption runs inside this call. Resolving again replaces the
    // value but resumes nobody.
    void resolve(T value)
    {
        m_shared->value = std::move(value);
        if (auto waiter = std::exchange(m_shared->waiter, {}))
            waiter.resume();
    }
    [[nodiscard]] bool isResolved() const { return m_shared->value.has_value(); }

    // Each awaiter holds the shared state, so a suspended coroutine keeps it alive even if this
    // Pending is destroyed; an already resolved value is returned without suspending.
    auto operator co_await() const
    {
        struct Awaiter {
            std::shared_ptr<Shared> shared;
            bool await_ready() const noexcept { return shared->value.has_value(); }
            // Only one waiter is held at a time; resolve is what resumes it.
            void await_suspend(std::coroutine_handle<> handle) noexcept { shared->waiter = handle; }
            T await_resume() const { return *shared->value; }
        };
        return Awaiter{m_shared};
    }

private:
    // Copies of a Pending share this state, so resolving any copy wakes a coroutine awaiting
    // another.
    struct Shared {
        std::optional<T> value;
        std::coroutine_handle<> waiter;
    };
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

class FakeCapture final : public DictationCapture
{
public:
    // Permission answered at once unless `holdPermission` is set; then the test answers it.
    bool permission = true;
    bool holdPermission = false;
    // Resolved by the test when holdPermission is set; the permission field is then not consulted.
    Pending<bool> permissionAnswer;
    std::optional<DictationError> startError;
    // Returned from stop after a successful start; set it to nullopt for a recording that yields
    // nothing.
    std::optional<Clip> clip = Clip{QByteArray("RIFF-clip"), 2.5, 0.5};
    int starts = 0;
    int stops = 0;
    int permissionRequests = 0;
    bool recording = false;

    QCoro::Task<bool> requestPermissionIfNeeded() override
    {
        ++permissionRequests;
        if (!holdPermission)
            co_return permission;
        co_return co_await permissionAnswer;
    }
    DictationResult<> start() override
    {
        ++starts;
        if (startError)
            return *startError;
        recording = true;
        return {};
    }
    // Counts every stop but returns the clip only when a start has succeeded since the last stop;
    // a start that returns startError leaves recording false.
    std::optional<Clip> stop() override
    {
        ++stops;
        const bool was = std::exchange(recording, false);
        return was ? clip : std::nullopt;
    }
    [[nodiscard]] bool isRecording() const override { return recording; }
};

class FakeKeyMonitor final : public DictationKeyMonitor
{
public:
    std::function<void(bool)> onPressDown;
    std::function<void()> onPressUp;
    std::function<void()> onCancel;
    std::optional<DictationError> startError;
    int starts = 0;

    void setOnPressDown(std::function<void(bool)> handler) override { onPressDown = std::move(handler); }
    void setOnPressUp(std::function<void()> handler) override { onPressUp = std::move(handler); }
    void setOnCancel(std::function<void()> handler) override { onCancel = std::move(handler); }
    DictationResult<> start() override
    {
        ++starts;
        if (startError)
            return *startError;
        return {};
    }

    // These call the handlers the orchestrator registered; calling one before registration throws
    // std::bad_function_call.
    void press(bool command = false) { onPressDown(command); }
    void release() { onPressUp(); }
    void escape() { onCancel(); }
};

class FakeTranscriber final : public DictationTranscriber
{
public:
    struct Call {
        QByteArray wav;
        std::optional<QString> prompt;
        bool onboardingTest = false;
        Pending<DictationResult<QString>> answer;
    };
    // Answered at once with this text unless `manual` is set; then the test answers each call.
    bool manual = false;
    QString replyText = QStringLiteral("hello world");
    std::optional<DictationError> error; // answered with this error instead, when set
    QList<std::shared_ptr<Call>> calls;

    // Every call is recorded first, so a test can inspect the wav, prompt and flag even for an
    // error reply. When not manual, error wins over replyText; in manual mode both are ignored and
    // the call waits on its own answer.
    QCoro::Task<DictationResult<QString>> transcribe(
        QByteArray wav, std::optional<QString> prompt, bool onboardingTest) override
    {
        auto call = std::make_shared<Call>();
        call->wav = std::move(wav);
        call->prompt = std::move(prompt);
        call->onboardingTest = onboardingTest;
        calls.append(call);
        if (!manual && error)
            co_return DictationResult<QString>(*error);
        if (!manual)
            co_return DictationResult<QString>(replyText);
        co_return co_await call->answer;
    }

    // index follows the order of transcribe calls; resolving resumes the waiting transcription at
    // once, inside this call.
    void reply(qsizetype index, const QString &text)
    {
        calls.at(index)->answer.resolve(DictationResult<QString>(text));
    }
    void fail(qsizetype index, const DictationError &error)
    {
        calls.at(index)->answer.resolve(DictationResult<QString>(error));
    }
};

class FakeVocabulary final : public DictationVocabulary
{
public:
    QString prompt;
    // Identity by default, so text passes through unchanged unless a test installs a correction.
    std::function<QString(const QString &)> correct = [](const QString &text) { return text; };

    [[nodiscard]] QString buildPrompt() const override { return prompt; }
    [[nodiscard]] QString applyCorrections(const QString &text) const override { return correct(text); }
};

class FakeHistory final : public DictationHistorySink
{
public:
    bool savingEnabled = true;
    QString deviceLabel = QStringLiteral("Test Box");
    QList<Item> items;
    int persists = 0;

    [[nodiscard]] bool isSavingEnabled() const override { return savingEnabled; }
    [[nodiscard]] QString defaultDeviceLabel() const override { return deviceLabel; }
    // Prepending keeps items newest first, and texts() lists them in that order.
    void insertAtFront(const Item &item) override { items.prepend(item); }
    void persist() override { ++persists; }

    [[nodiscard]] QStringList texts() const
    {
        QStringList out;
        for (const Item &item : items)
            out << item.text;
        return out;
    }
};

class FakeSync final : public DictationSyncPusher
{
public:
    struct Push {
        QUuid localID;
        QString transcript;
        double durationSeconds = 0.0;
        QString deviceLabel;
    };
    QList<Push> pushes;

    // Records the push and completes at once, with no failure path.
    QCoro::Task<> push(QUuid localID, QString transcript, double durationSeconds, QString deviceLabel) override
    {
        pushes.append(Push{localID, std::move(transcript), durationSeconds, std::move(deviceLabel)});
        co_return;
    }
};

class FakeReachability final : public DictationReachability
{
public:
    bool online = true;
    [[nodiscard]] bool isOnline() const override { return online; }
};

class FakeReports final : public DictationReportTrigger
{
public:
    int failures = 0;
    int resets = 0;
    void noteDictationFailure() override { ++failures; }
    void resetDictationFailures() override { ++resets; }
};

class FakePasteboard final : public Pasteboard
{
public:
    bool accepts = true;
    QStringList writes;

    // Every attempt is recorded, even when accepts is false and the write reports failure.
    [[nodiscard]] bool writeText(const QString &text) override
    {
        writes.append(text);
        return accepts;
    }
    // An empty list yields a null QString, which compares equal to an empty write.
    [[nodiscard]] QString current() const { return writes.isEmpty() ? QString() : writes.last(); }
};

/// Analytics events as the orchestrator records them.
struct EventLog {
    QList<std::pair<QString, QVariantMap>> events;

    [[nodiscard]] QStringList names() const
    {
        QStringList out;
        for (const auto &event : events)
            out << event.first;
        return out;
    }
    // Searches from the end, so the newest event with that name wins; a name never recorded also
    // yields an empty map.
    [[nodiscard]] QVariantMap last(const QString &name) const
    {
        for (auto it = events.crbegin(); it != events.crend(); ++it)
            if (it->first == name)
                return it->second;
        return {};
    }
};

/// The orchestrator's collaborators, all fakes, over one virtual clock.
struct OrchestratorFakes {
    /// Every dependency of the orchestrator (the sync client is set apart, with setSync).
    [[nodiscard]] DictationOrchestrator::Dependencies dependencies()
    {
        DictationOrchestrator::Dependencies deps;
        deps.audio = &capture;
        deps.hotkey = &keys;
        deps.transcription = &transcriber;
        deps.vocabulary = &vocabulary;
        deps.history = &history;
        deps.reachability = &reachability;
        deps.reports = &reports;
        deps.pasteboard = &pasteboard;
        // One FakeTime serves as both clock and scheduler, so reading the time and scheduled work
        // follow one virtual clock.
        deps.clock = &time;
        deps.scheduler = &time;
        // Captures this, as the pointers above refer to members, so the fakes object must not be
        // copied or moved while an orchestrator holds these dependencies; events are appended in
        // call order.
        deps.tracker = [this](const QString &event, const QVariantMap &properties) {
            analytics.events.append({event, properties});
        };
        return deps;
    }

    platform::FakeTime time;
    FakeCapture capture;
    FakeKeyMonitor keys;
    FakeTranscriber transcriber;
    FakeVocabulary vocabulary;
    FakeHistory history;
    FakeSync sync;
    FakeReachability reachability;
    FakeReports reports;
    FakePasteboard pasteboard;
    EventLog analytics;
};

} // namespace quorvane::test
