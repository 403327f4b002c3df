/*
 * Checks that steps run until the end is marked, that marking waits for a running step, and that
 * later steps are refused.
 */
#include "base/program_end.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tovrin {
namespace {

class ProgramEnd : public ::testing::Test {
protected:
    // The mark outlives a test, so without this later tests in the process would have their steps
    // refused.
    void TearDown() override { reset_program_end_for_test(); }
};

TEST_F(ProgramEnd, StepsRunUntilTheEndAndARunningStepFinishesFirst)
{
    int ran = 0;
    EXPECT_TRUE(unless_program_ending([&] { ++ran; }));
    EXPECT_FALSE(program_ending());

    std::atomic<bool> inside { false };
    std::atomic<bool> finished { false };
    std::thread step([&] {
        unless_program_ending([&] {
            inside.store(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            finished.store(true);
        });
    });
    // Marking before the step is inside could get it refused.
    while (!inside.load())
        std::this_thread::yield();
    mark_program_ending();
    // The step that was running had finished when the end was marked.
    EXPECT_TRUE(finished.load());
    step.join();

    EXPECT_TRUE(program_ending());
    EXPECT_FALSE(unless_program_ending([&] { ++ran; }));
    EXPECT_EQ(ran, 1);
}

}
}
