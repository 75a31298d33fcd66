#include "Quorvane/dictation/TranscriptionService.h"

#include <benchmark/benchmark.h>

using namespace quorvane;

namespace {

// 16 kHz mono 16-bit: 32,000 bytes a second plus the 44-byte WAV header.
QByteArray clipOf(int seconds)
{
    return QByteArray(44 + seconds * 32'000, '\x5a');
}

void BM_BuildBody(benchmark::State &state)
{
    const QByteArray clip = clipOf(static_cast<int>(state.range(0)));
    const std::optional<QString> prompt = QStringLiteral("Vocabulary: Acme Labs, Kubernetes.");
    const QString boundary = TranscriptionService::makeBoundary();
    for (auto _ : state)
        benchmark::DoNotOptimize(TranscriptionService::makeBody(clip, prompt, boundary));
    state.SetBytesProcessed(state.iterations() * clip.size());
}
// A typical 60 s clip, and the largest one the size gate lets through (about 819 s).
BENCHMARK(BM_BuildBody)->Arg(60)->Arg(819)->Unit(benchmark::kMillisecond);

} // namespace
