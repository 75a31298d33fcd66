#pragma once

#include "Quorvane/diagnostics/DiagnosticDiskLog.h"
#include "Quorvane/diagnostics/DiagnosticLogBuffer.h"
#include "platform/fake/FakeTime.h"
#include "platform/fake/InMemoryDefaults.h"
#include "platform/fake/RecordingSystemLog.h"
#include "tests/support/TempDir.h"

#include <memory>

namespace quorvane::test {

/// A diagnostic buffer over fakes, with its disk log in a temporary folder, installed as the
/// shared buffer for the duration of the test.
class DiagnosticsTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        diskLog = std::make_unique<DiagnosticDiskLog>(logDir(), time);
        makeBuffer();
    }
    void TearDown() override
    {
        DiagnosticLogBuffer::setShared(nullptr);
        buffer.reset();
        diskLog.reset();
    }
    void makeBuffer()
    {
        DiagnosticLogBuffer::setShared(nullptr);
        buffer = std::make_unique<DiagnosticLogBuffer>(
            DiagnosticLogBuffer::Dependencies{&defaults, &time, &systemLog, diskLog.get()});
        DiagnosticLogBuffer::setShared(buffer.get());
    }
    [[nodiscard]] QString logDir() const { return path() + QStringLiteral("/logs"); }

    platform::FakeTime time{platform::TimePoint{std::chrono::milliseconds{1740824430123LL}}};
    platform::InMemoryDefaults defaults;
    platform::RecordingSystemLog systemLog;
    std::unique_ptr<DiagnosticDiskLog> diskLog;
    std::unique_ptr<DiagnosticLogBuffer> buffer;
};

} // namespace quorvane::test
