// Screen-share signs: which windows are signs, and how long a sign must last.

#include <gtest/gtest.h>

#include "config/options.h"
#include "frame/screen_share.h"
#include "frame/tests/desktop_fixture.h"

namespace tovrin {
namespace {

struct SignCase {
    const char* owner;
    double layer;
    PointRect bounds;
    bool sign;
};

TEST(ShareWindowSign, OnlyTheKnownSharingWindowsAreSigns)
{
    // An owner of CptHost is enough at either layer tried. Of the layers tried for Zoom only 97
    // counts. For the listed browsers the bar must be on layer 25, 200 to 900 wide and 40 to 80
    // high, limits included: 199, 901, 39 and 81 are each refused with the other side in range.
    const SignCase cases[] = {
        { "CptHost", 0, { 10, 10, 50, 50 }, true },
        { "CptHost", 103, { 10, 10, 50, 50 }, true },
        { "zoom.us", 3, { 0, 0, 300, 60 }, false },
        { "zoom.us", 97, { 0, 0, 300, 60 }, true },
        { "Zoom", 97, { 0, 0, 300, 60 }, true },
        // Zoom's other windows are never taken for a browser bar.
        { "zoom.us", 25, { 0, 0, 300, 60 }, false },
        { "Google Chrome Helper (Renderer)", 25, { 100, 900, 200, 40 }, true },
        { "Google Chrome", 25, { 100, 900, 199, 40 }, false },
        { "Google Chrome", 25, { 100, 900, 900, 80 }, true },
        { "Google Chrome", 25, { 100, 900, 901, 80 }, false },
        { "Google Chrome", 25, { 100, 900, 300, 39 }, false },
        { "Google Chrome", 25, { 100, 900, 300, 81 }, false },
        { "Google Chrome", 24, { 100, 900, 300, 60 }, false },
        { "Firefox", 25, { 100, 900, 300, 60 }, false },
        { "Arc", 25, { 100, 900, 300, 60 }, true },
        { "Comet", 25, { 100, 900, 300, 60 }, true },
        { "Vivaldi", 25, { 100, 900, 300, 60 }, true },
    };
    for (const auto& sample : cases) {
        SCOPED_TRACE(testing::Message() << sample.owner << " layer " << sample.layer << " " << sample.bounds.width << "x" << sample.bounds.height);
        auto sign = share_window_sign(sample.owner, sample.layer, sample.bounds);
        EXPECT_EQ(sign.has_value(), sample.sign);
        if (sign) {
            EXPECT_EQ(sign->duration_ns, WINDOW_SIGN_DURATION_NS);
        }
    }
    EXPECT_FALSE(share_window_sign("Google Chrome", 25, std::nullopt).has_value());
}

TEST(ShareWindowSign, TextNamesTheWindow)
{
    // The fraction of 100.5 is kept and whole numbers are printed without one. The same text
    // appears in the log line when a sign starts.
    auto sign = share_window_sign("Google Chrome", 25, PointRect { 100.5, 900, 300, 40 });
    ASSERT_TRUE(sign.has_value());
    EXPECT_EQ(sign->text, "Google Chrome layer=25 100.5,900 300x40");
}

class ShareState : public DesktopTest {
protected:
    // One scan with detection on. False means only that no window sign was found; the desktop's
    // screen watcher can still supply one. The CptHost sign works with an empty rectangle, since
    // its size does not count.
    void scan_with(bool window_sign) { update_share_state(window_sign ? share_window_sign("CptHost", 0, PointRect {}) : std::nullopt, true, desktop, now()); }
};

TEST_F(ShareState, AWindowSignCountsOnceItLastedHalfASecond)
{
    scan_with(true);
    EXPECT_FALSE(SHARING_DETECTED.load());
    EXPECT_TRUE(log.contains("shy: share sign CptHost layer=0 0,0 0x0"));
    advance_seconds(0.499);
    scan_with(true);
    EXPECT_FALSE(SHARING_DETECTED.load());
    advance_seconds(0.001);
    scan_with(true);
    EXPECT_TRUE(SHARING_DETECTED.load());
    EXPECT_TRUE(log.contains("shy: sharing=true"));
    auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "shy: share sign CptHost layer=0 0,0 0x0"), 1);

    scan_with(false);
    EXPECT_FALSE(SHARING_DETECTED.load());
    EXPECT_TRUE(log.contains("shy: sharing=false"));
}

TEST_F(ShareState, ASignMissingFromOneScanStartsTheWaitAgain)
{
    // Signs are seen at 0, 0.8, 1.2 and 1.3 s, with a gap at 0.4 s. Counting starts again at 0.8
    // s, so 1.2 s gives 0.4 s, too short, and 1.3 s gives the needed 0.5 s.
    scan_with(true);
    advance_seconds(0.4);
    scan_with(false);
    advance_seconds(0.4);
    scan_with(true);
    advance_seconds(0.4);
    scan_with(true);
    EXPECT_FALSE(SHARING_DETECTED.load());
    advance_seconds(0.1);
    scan_with(true);
    EXPECT_TRUE(SHARING_DETECTED.load());
}

TEST_F(ShareState, TheScreenWatcherMustLastOneAndAHalfSeconds)
{
    desktop.set_screen_watched(true);
    scan_with(false);
    EXPECT_TRUE(log.contains("shy: share sign screen watcher"));
    advance_seconds(1.0);
    scan_with(false);
    EXPECT_FALSE(SHARING_DETECTED.load());
    advance_seconds(0.5);
    scan_with(false);
    EXPECT_TRUE(SHARING_DETECTED.load());
}

TEST_F(ShareState, AChangeOfSignKeepsTheFirstStart)
{
    // The sign changes at 1.0 s from the window to the watcher, which needs 1.5 s. The start stays
    // at 0 while the longer limit applies, so 1.0 s is not enough and 1.5 s is. A new start at the
    // change would have lasted only 0.5 s by then.
    scan_with(true);
    desktop.set_screen_watched(true);
    advance_seconds(1.0);
    scan_with(false);
    EXPECT_FALSE(SHARING_DETECTED.load());
    advance_seconds(0.5);
    scan_with(false);
    EXPECT_TRUE(SHARING_DETECTED.load());
}

TEST_F(ShareState, WithDetectionOffNothingIsAskedAndSharingEnds)
{
    // Set by hand, as if a share were under way; passing false must clear it even though the
    // watcher is on, and without logging a sign.
    SHARING_DETECTED = true;
    desktop.set_screen_watched(true);
    update_share_state(std::nullopt, false, desktop, now());
    EXPECT_FALSE(SHARING_DETECTED.load());
    EXPECT_FALSE(log.contains_prefix("shy: share sign"));
}

TEST_F(ShareState, ClockReadingEarlierNeverCountsAsLasted)
{
    advance_seconds(5);
    scan_with(true);
    // The new clock reads earlier than the sign's start. The elapsed time must not come out as a
    // huge value and pass the limit.
    ManualClock earlier;
    ScopedClock installed(earlier);
    update_share_state(share_window_sign("CptHost", 0, PointRect {}), true, desktop, now());
    EXPECT_FALSE(SHARING_DETECTED.load());
}

struct DetectionCase {
    uint8_t shy_mode;
    bool snapshot;
    bool quit_after;
    bool test_window;
    bool on;
};

TEST_F(ShareState, DetectionIsOnlyForShareModeOutsideAutomatedRuns)
{
    // Mode 0 with none of the three options is the one row that turns detection on; each later row
    // changes a single thing.
    const DetectionCase cases[] = {
        { 0, false, false, false, true },
        { 1, false, false, false, false },
        { 2, false, false, false, false },
        { 0, true, false, false, false },
        { 0, false, true, false, false },
        { 0, false, false, true, false },
    };
    for (const auto& sample : cases) {
        set_shy_mode(sample.shy_mode);
        Opts opts;
        if (sample.snapshot)
            opts.snapshot = "/tmp/snap.png";
        if (sample.quit_after)
            opts.quit_after = 8.0f;
        opts.test_window = sample.test_window;
        OPTS.set_for_test(opts);
        EXPECT_EQ(share_detection_on(), sample.on) << int(sample.shy_mode) << sample.snapshot << sample.quit_after << sample.test_window;
    }
}

}
}
