// Cost of turning evdev records into key events and of the monitor's handling: the key path must
// stay constant-time per event, since it sees every keystroke of the user.
#include "Quorvane/dictation/GlobeKeyMonitor.h"
#include "platform/fake/FakeKeyEventSource.h"
#include "platform/linux/EvdevKeyTranslator.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <vector>

using namespace quorvane;

namespace {

std::vector<input_event> typingBurst()
{
    // Ordinary typing with a modifier now and then: most records are dropped unread.
    std::vector<input_event> records;
    const int keys[] = { KEY_H, KEY_E, KEY_L, KEY_L, KEY_O, KEY_SPACE, KEY_LEFTSHIFT, KEY_W, KEY_ESC, KEY_RIGHTALT };
    for (int code : keys) {
        for (int value : { 1, 0 }) {
            input_event e {};
            e.type = EV_KEY;
            e.code = static_cast<quint16>(code);
            e.value = value;
            records.push_back(e);
            input_event syn {};
            syn.type = EV_SYN;
            syn.code = SYN_REPORT;
            records.push_back(syn);
        }
    }
    return records;
}

void BM_TranslateRecords(benchmark::State &state)
{
    const auto records = typingBurst();
    platform::EvdevKeyTranslator translator;
    for (auto _ : state) {
        for (const input_event &e : records)
            benchmark::DoNotOptimize(translator.feed(1, e));
    }
    state.SetItemsProcessed(state.iterations() * qint64(records.size()));
}
BENCHMARK(BM_TranslateRecords);

void BM_TranslateAndHandle(benchmark::State &state)
{
    const auto records = typingBurst();
    platform::FakeKeyEventSource source;
    GlobeKeyMonitor monitor(source);
    monitor.setHotkey(HotkeyChoice::rightOption);
    monitor.start();
    platform::EvdevKeyTranslator translator;
    for (auto _ : state) {
        for (const input_event &e : records) {
            for (const auto &event : translator.feed(1, e))
                benchmark::DoNotOptimize(source.deliver(event));
        }
        state.PauseTiming();
        QCoreApplication::processEvents(); // the queued callbacks
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * qint64(records.size()));
}
BENCHMARK(BM_TranslateAndHandle);

} // namespace
