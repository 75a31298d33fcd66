#include <benchmark/benchmark.h>

#include <QCoreApplication>

// Shared entry point of the benchmark programs: several measured classes are QObjects that need
// an application object, so one exists for every program.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
