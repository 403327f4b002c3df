// The tovrin executable: the process entry.

#include "config/options.h"
#include "app/start.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    tovrin::set_process_arguments(argc, argv);
    int status = tovrin::run_app();
    // Threads that were detached (the event tap) may still run: end without
    // the exit handlers, which would destroy what they use.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}
