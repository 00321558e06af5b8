// The main of the benchmarks that await Qt work, so a Qt application runs them.
#include "bench_main.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return vesk::bench::runBenchmarks(argc, argv);
}
