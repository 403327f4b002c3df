// The main of every benchmark program: as a test program's, it first gives
// the process a home of its own, where the frame loop writes its log and the
// GL driver its shader cache instead of the caller's.

#include "base/tests/process_home.h"

#include <benchmark/benchmark.h>

#include <cstdio>

int main(int argc, char** argv)
{
    tovrin::testing::ProcessHome home = tovrin::testing::enter_process_home(tovrin::testing::process_home_parent());
    if (!home.error.empty()) {
        std::fprintf(stderr, "%s\n", home.error.c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    int status = 1;
    if (!benchmark::ReportUnrecognizedArguments(argc, argv)) {
        benchmark::RunSpecifiedBenchmarks();
        status = 0;
    }
    benchmark::Shutdown();
    std::string left = tovrin::testing::remove_process_home(home);
    if (!left.empty())
        std::fprintf(stderr, "%s\n", left.c_str());
    return status;
}
