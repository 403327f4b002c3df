// The main of every test program. Before the first test the process gets a
// home of its own (HOME, the XDG folders and a runtime folder, made new), so
// that neither its tests nor anything they start reach the caller's: a test
// that lays out a window in its own process writes the log and settings
// folders where the home is, and the programs it starts inherit it. ctest
// runs each case of a program in a process of its own, side by side, so each
// gets a home no other case shares; a program run by hand gets one too.

#include "base/tests/process_home.h"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv)
{
    tovrin::testing::ProcessHome home = tovrin::testing::enter_process_home(tovrin::testing::process_home_parent());
    if (!home.error.empty()) {
        std::fprintf(stderr, "%s\n", home.error.c_str());
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    std::string left = tovrin::testing::remove_process_home(home);
    if (!left.empty())
        std::fprintf(stderr, "%s\n", left.c_str());
    return status;
}
