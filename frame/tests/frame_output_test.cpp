#include "frame/frame_output.h"

#include "base/log.h"
#include "base/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace tovrin {
namespace {

TEST(SnapshotPathTest, OnlyATrailingPngIsReplaced)
{
    // The ending is matched with its case and only at the very end, so ".png" inside a folder name
    // stays and "shot.PNG" gets a second ending.
    const std::pair<const char*, const char*> cases[] = {
        { "/tmp/shot.png", "/tmp/shot-overlay.png" },
        { "/tmp/a.png.d/shot.png", "/tmp/a.png.d/shot-overlay.png" },
        { "/tmp/a.png/shot", "/tmp/a.png/shot-overlay.png" },
        { "shot", "shot-overlay.png" },
        { "shot.PNG", "shot.PNG-overlay.png" },
        { ".png", "-overlay.png" },
    };
    for (const auto& [path, overlay] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(snapshot_overlay_path(path), overlay);
        // The two names must differ, or the second picture would overwrite the first.
        EXPECT_NE(snapshot_overlay_path(path), path);
    }
}

TEST(SnapshotWriteTest, WritesOnlyToARegularFileOrANewName)
{
    TemporaryHome home;
    std::string fifo = home.path() + "/fifo";
    // Opening a FIFO for writing blocks until someone reads it, so a writer that did not check the
    // file type first would hang this test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string folder = home.path() + "/folder";
    std::filesystem::create_directory(folder);
    std::string old_file = home.path() + "/old.png";
    // The temporary stream closes at the end of the statement, so the old file is complete before
    // the snapshot replaces it.
    std::ofstream(old_file) << "an older picture";
    std::string fresh = home.path() + "/fresh.png";
    const std::vector<ScreenRects> screens { { { 0, 0, 64, 48 }, { 0, 0, 64, 48 } } };
    struct Case {
        std::string path;
        int written;
        std::string logged;
    };
    // The count is of files: 2 for the picture and its overlay, 0 when refused. A refused path
    // must not leave an overlay behind either.
    const Case cases[] = {
        { "", 0, "snapshot: not written to \"\": no path given" },
        { fifo, 0, "snapshot: not written to \"" + fifo + "\": not a regular file" },
        { folder, 0, "snapshot: not written to \"" + folder + "\": not a regular file" },
        { old_file, 2, "snapshot written: " + old_file + " and " + home.path() + "/old-overlay.png (64x48, 0 windows)" },
        { fresh, 2, "snapshot written: " + fresh + " and " + home.path() + "/fresh-overlay.png (64x48, 0 windows)" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A fresh capture for each case keeps the earlier cases' lines out of the comparison.
        LogCapture log;
        EXPECT_EQ(write_snapshot(c.path, DrawList {}, screens, {}, 1.0f), c.written);
        EXPECT_EQ(log.lines(), std::vector<std::string> { c.logged });
        EXPECT_EQ(std::filesystem::exists(snapshot_overlay_path(c.path)), c.written > 0);
    }
}

TEST(SnapshotAreaTest, UnionOfTheScreenFrames)
{
    // With no screens the area is one pixel rather than empty, so a picture still has a size.
    EXPECT_EQ(snapshot_area({}), (Rect { 0, 0, 1, 1 }));
    std::vector<ScreenRects> screens {
        { { 0, 0, 2880, 1800 }, { 0, 50, 2880, 1800 } },
        { { 2880, -100, 4800, 980 }, { 2880, -100, 4800, 980 } },
    };
    // The second screen starts 100 above the first and ends higher up, so the top comes from one
    // and the bottom from the other.
    EXPECT_EQ(snapshot_area(screens), (Rect { 0, -100, 4800, 1800 }));
}

TEST(CompositeTest, SnowOverTheDesktopIsOpaque)
{
    // Colours are premultiplied by alpha: 0x80808080 over opaque black adds nothing to 0x80 and
    // comes out as 0xFF808080. Clear snow leaves the desktop pixel, and opaque snow replaces it.
    // The result is written into the second argument.
    std::vector<uint32_t> snow { 0x00000000u, 0xFFFFFFFFu, 0x80808080u, 0xFF102030u };
    std::vector<uint32_t> desktop { 0xFF336699u, 0xFF336699u, 0xFF000000u, 0x00000000u };
    composite_over(snow, desktop);
    EXPECT_EQ(desktop[0], 0xFF336699u);
    EXPECT_EQ(desktop[1], 0xFFFFFFFFu);
    EXPECT_EQ(desktop[2], 0xFF808080u);
    EXPECT_EQ(desktop[3], 0xFF102030u);
    // Half-covered white over white stays at 255 rather than overflowing.
    std::vector<uint32_t> half { 0x80808080u };
    // Per channel this is 128 + 255 * 127 / 255 = 255, the highest value that fits; one more would
    // spill into the neighbouring channel.
    std::vector<uint32_t> white { 0xFFFFFFFFu };
    composite_over(half, white);
    EXPECT_EQ(white[0], 0xFFFFFFFFu);
}

TEST(DesktopPictureTest, ScreensThenWindowsBackToFront)
{
    std::vector<ScreenRects> screens { { { 0, 0, 1000, 800 }, { 0, 50, 1000, 800 } }, { { 5, 0, 5, 10 }, { 5, 0, 5, 10 } } };
    // The windows are listed front to back and drawn in reverse, so the Dock comes last and covers
    // the others. Window 8 has no width.
    std::vector<WindowEntry> windows {
        { DOCK_WINDOW_ID, { 100, 700, 900, 800 }, true },
        { 7, { 10, 100, 300, 400 }, true },
        { 8, { 20, 200, 20, 400 }, false },
    };
    DrawList list = build_desktop_picture(screens, windows, 2.0f);
    // 32 bands and the menu bar for the first screen, nothing for the empty
    // one; the empty window draws only its outline; then window 7 and the Dock.
    ASSERT_EQ(list.prims.size(), 32u + 1u + 1u + 3u + 1u);
    EXPECT_EQ(list.prims[0].box.color, (Color { 1.0f, 30, 40, 70 }));
    EXPECT_EQ(list.prims[31].box.color, (Color { 1.0f, 49, 69, 108 }));
    // Each band is 800 / 32 = 25 high, so the last starts at 31 * 25 = 775. Its bottom is 801, one
    // pixel past the screen's.
    EXPECT_EQ(list.prims[31].box.t, 775.0f);
    EXPECT_EQ(list.prims[31].box.b, 801.0f);
    // The menu bar reaches down to 50, where the screen's visible part begins.
    EXPECT_EQ(list.prims[32].box.b, 50.0f);
    // Window 8's outline starts one pixel left of its edge at 20.
    EXPECT_EQ(list.prims[33].box.l, 19.0f);
    // Entries 34 to 36 belong to window 7; the last of them ends 56 pixels below the window's top
    // at 100.
    EXPECT_EQ(list.prims[36].box.b, 156.0f);
    EXPECT_EQ(list.prims[37].box.color, (Color { 0.85f, 120, 130, 150 }));
}

TEST(FrameStatsTest, SumsMaximaAndTheLogLines)
{
    FrameStats stats;
    // After the whole frame's time come enum, step, list, render, present and GPU wait, then
    // whether the frame was presented. Averages are over both frames, so enum is (100 + 300) / 2 =
    // 200. The worst present time, 700, comes from the skipped frame.
    add_frame_times(stats, { 9000, 100, 200, 300, 400, 500, 0, true });
    add_frame_times(stats, { 3000, 300, 400, 500, 600, 700, 0, false });
    EXPECT_EQ(stats.frames, 2u);
    EXPECT_EQ(stats.presented, 1u);
    EXPECT_EQ(stats.skipped, 1u);
    EXPECT_EQ(stats.worst_frame_us, 9000u);
    EXPECT_EQ(stats.worst_present_us, 700u);
    EXPECT_EQ(format_first_five_line("cpu", stats),
        "first 5s: renderer=cpu frames=2 presented=1 worst_frame_us=9000 worst_present_us=700 avg_enum_us=200 "
        "avg_step_us=300 avg_list_us=400 avg_render_us=500 avg_present_us=600");
    // Two frames in 60 seconds are 0.03 a second, printed as 0.0.
    StatsContext context { 0, 2, 1234, 5, true, false };
    EXPECT_EQ(format_stats_line("cpu", stats, 60.0, context),
        "stats: renderer=cpu fps=0.0 presented=1 skipped=1 enum_windows_us=200 step_us=300 list_us=400 render_us=500 "
        "present_us=600 gpu_wait_us=0 worst_frame_us=9000 worst_present_us=700 instances=0 screens=2 particles=1234 "
        "windows=5 battery=true low_power=false");
    // With no frames the averages must come out as 0 instead of dividing by zero.
    FrameStats empty;
    EXPECT_EQ(format_first_five_line("metal", empty),
        "first 5s: renderer=metal frames=0 presented=0 worst_frame_us=0 worst_present_us=0 avg_enum_us=0 avg_step_us=0 "
        "avg_list_us=0 avg_render_us=0 avg_present_us=0");
}

}
}
