#include "reports/report_once.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tovrin {
namespace {

class ReportOnceTest : public ::testing::Test {
protected:
    void SetUp() override { reset_reports_for_test(); }
    void TearDown() override { reset_reports_for_test(); }
};

TEST_F(ReportOnceTest, EachDistinctFilledInTextIsHandledOnce)
{
    report_once("motion: lost the helper (Closed), switching off");
    report_once("motion: lost the helper (Garbled), switching off");
    report_once("motion: lost the helper (Closed), switching off");
    EXPECT_EQ(reported_messages(), (std::vector<std::string> {
                                       "motion: lost the helper (Closed), switching off",
                                       "motion: lost the helper (Garbled), switching off",
                                   }));
}

TEST_F(ReportOnceTest, TheSameTextFromManyThreadsIsRecordedOnce)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([] {
            for (int round = 0; round < 100; ++round)
                report_once("event tap: timed out twice in a minute, removed");
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(reported_messages().size(), 1u);
}

}
}
