// The tovrin executable: the process entry.

#include "config/options.h"
#include "app/start.h"
#include "base/paths.h"
#include "reports/crash_reports.h"
#include "update/install.h"

#include <cstdio>
#include <optional>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    tovrin::set_process_arguments(argc, argv);
    // Started as the launcher beside the bundle, the program only counts the
    // start and hands over to the bundle. "--test-report" sends one test event
    // and ends; the application does not start (no lock is taken, so it works
    // beside a running copy).
    int status = 0;
    if (std::optional<std::string> bundle = tovrin::launcher_bundle(tovrin::running_executable_path()))
        status = tovrin::run_launcher(*bundle);
    else
        status = tovrin::wants_test_report(tovrin::process_arguments()) ? tovrin::run_test_report() : tovrin::run_app();
    // Threads that were detached (the event tap) may still run: end without
    // the exit handlers, which would destroy what they use.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}
