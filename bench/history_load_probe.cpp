// One load of a history.json in a process of its own, for the start-up benchmark: the app's own
// loader (`TranscriptHistory`, as at start-up) or the anchor, simdjson's document parser building
// the same items (as `history_bench`'s `BM_SimdjsonLoadRealistic` does). A fresh process pays for
// every page it touches the first time, as the app does at start-up, and inherits no allocator
// setting of a benchmark program.
//
//     history_load_probe store|simdjson <folder holding history.json>
//
// Prints "<wall ms> <processor ms> <page faults> <items>" on one line.
#include "Quorvane/history/TranscriptHistory.h"
#include "bench/SimdjsonHistoryLoad.h"
#include "platform/fake/FakeTime.h"
#include "platform/fake/InMemoryDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <sys/resource.h>

#include <cstdio>

namespace {

using quorvane::TranscriptHistory;
using Item = TranscriptHistory::Item;

double processorMs()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

long pageFaults()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3 || (args[1] != QLatin1String("store") && args[1] != QLatin1String("simdjson"))) {
        std::fprintf(stderr, "usage: history_load_probe store|simdjson <folder holding history.json>\n");
        return 2;
    }
    quorvane::platform::InMemoryDefaults defaults;
    quorvane::platform::FakeTime time;
    const double cpuBefore = processorMs();
    const long faultsBefore = pageFaults();
    QElapsedTimer wall;
    wall.start();
    qsizetype count = 0;
    if (args[1] == QLatin1String("store")) {
        const TranscriptHistory history(defaults, time, args[2]);
        count = history.items().size();
        std::printf("%.3f %.3f %ld %lld\n", double(wall.nsecsElapsed()) / 1e6, processorMs() - cpuBefore,
            pageFaults() - faultsBefore, qlonglong(count));
    } else {
        simdjson::dom::parser parser;
        const QList<Item> items
            = quorvane::bench::loadWithSimdjson(parser, QDir(args[2]).filePath(TranscriptHistory::fileName));
        count = items.size();
        std::printf("%.3f %.3f %ld %lld\n", double(wall.nsecsElapsed()) / 1e6, processorMs() - cpuBefore,
            pageFaults() - faultsBefore, qlonglong(count));
    }
    return count > 0 ? 0 : 1;
}
