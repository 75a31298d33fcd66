#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>

// Shared entry point of the benchmark programs: several measured classes are QObjects, and some
// are widgets, so every program gets a widget application, on the offscreen platform unless the
// environment picks another.
int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
