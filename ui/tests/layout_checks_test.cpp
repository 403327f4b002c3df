/*
 * Runs the interface's layout checks on windows built with a recording toolkit and compares the
 * exact log lines, in order, with the expected ones. The fixture installs the toolkit, and its
 * helpers make a window and fill it with views of a given kind, frame, text and label. One table
 * puts small layouts through the wizard check, a separate test follows the settings check from
 * pane to pane, and the last test gives the window check plain rectangles and screens. A log
 * capture has to exist before the check runs, since its lines are what the tests compare.
 */
#include "ui/layout_checks.h"

#include "base/log.h"
#include "platform/headless/recording_toolkit.h"
#include "texts/localisation.h"

#include <gtest/gtest.h>

#include <functional>

namespace tovrin {
namespace {

class LayoutChecksTest : public ::testing::Test {
protected:
    // The global toolkit pointer refers to a member of this fixture, so the destructor clears it
    // before that member is destroyed.
    LayoutChecksTest() { set_toolkit(&toolkit_); }
    ~LayoutChecksTest() override { set_toolkit(nullptr); }

public:
    // The default content is 400 by 300 points; the edge cases in the table below are worked out
    // from that size.
    WindowHandle window(double width = 400, double height = 300)
    {
        return toolkit_.make_window({ { 100, 100, width, height }, WINDOW_TITLED, false, false, "check" });
    }
    // Has to be public: the case builders call it through a LayoutChecksTest reference, which
    // protected access from the derived test class would not allow. It returns the recorded view
    // so that a builder can go on to hide it, give it an intrinsic size or put views inside it.
    std::shared_ptr<RecordedView> add(View& parent, ViewKind kind, PointRect frame, std::string text = "Fits",
        std::optional<std::string> label = "label")
    {
        auto view = std::dynamic_pointer_cast<RecordedView>(toolkit_.make_view(kind));
        view->set_frame(frame);
        view->set_text(std::move(text));
        // No value leaves the label unset, which is a different input from an empty or blank
        // label; the table tries all three.
        if (label)
            view->set_accessibility_label(*label);
        parent.add_subview(view);
        return view;
    }

    RecordingToolkit toolkit_;
};

TEST_F(LayoutChecksTest, TableOfWindows)
{
    struct Case {
        const char* name;
        std::function<void(LayoutChecksTest&, View& content)> build;
        // The whole expected log in order, so a surplus line or a changed order fails the case as
        // well.
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        { "all controls fit: one ok line with the language",
            [](LayoutChecksTest& test, View& content) {
                test.add(content, ViewKind::Button, { 10, 10, 100, 22 });
                test.add(content, ViewKind::Label, { 10, 50, 200, 20 });
                test.add(content, ViewKind::Switch, { 300, 10, 40, 22 });
                // Not controls: not counted.
                test.add(content, ViewKind::Box, { 0, 0, 10, 10 });
                // Its frame lies within the box's, yet no overlap is reported either: views that
                // are not controls take no part in that comparison.
                test.add(content, ViewKind::Spinner, { 0, 0, 16, 16 });
            },
            { "ui-check wizard lang=ja: ok controls=3" } },
        { "a 120-point title in a 100-point frame is clipped",
            [](LayoutChecksTest& test, View& content) {
                // The frame is 100 wide and the text needs 120. The line names the control by its
                // text and gives both sizes, needed first.
                test.add(content, ViewKind::Button, { 10, 10, 100, 22 }, "Install Helper")->set_intrinsic_size_for_test(PointSize { 120, 22 });
            },
            { "ui-check wizard: CLIPPED \"Install Helper\" needs 120x22 has 100x22" } },
        { "a difference of half a point is nothing",
            [](LayoutChecksTest& test, View& content) {
                // Needs 100.5 by 22.5 and has 100 by 22: a shortfall of exactly half a point still
                // passes in both directions.
                test.add(content, ViewKind::Button, { 10, 10, 100, 22 })->set_intrinsic_size_for_test(PointSize { 100.5, 22.5 });
            },
            { "ui-check wizard lang=ja: ok controls=1" } },
        { "too tall is clipped too",
            [](LayoutChecksTest& test, View& content) {
                // The width fits, 90 in 100, but the height does not, 32 in 16; one direction
                // alone is enough for the line.
                test.add(content, ViewKind::Label, { 10, 10, 100, 16 }, "Two lines")->set_intrinsic_size_for_test(PointSize { 90, 32 });
            },
            { "ui-check wizard: CLIPPED \"Two lines\" needs 90x32 has 100x16" } },
        { "a control beyond any edge of the content is outside",
            [](LayoutChecksTest& test, View& content) {
                // The y axis counts from the bottom. The first four labels pass one edge each by a
                // single point, as in 351 + 50 = 401 or 281 + 20 = 301. The fifth ends at 400.5
                // and 300.5, which the half-point tolerance lets through.
                test.add(content, ViewKind::Label, { -1, 10, 50, 20 }, "left");
                // This label covers x 10 to 60 and y -1 to 19, the one before it x -1 to 49 and y
                // 10 to 30. They share 39 by 9 points, hence the extra OVERLAP line, which comes
                // after the lines about single controls.
                test.add(content, ViewKind::Label, { 10, -1, 50, 20 }, "bottom");
                test.add(content, ViewKind::Label, { 351, 10, 50, 20 }, "right");
                test.add(content, ViewKind::Label, { 10, 281, 50, 20 }, "top");
                test.add(content, ViewKind::Label, { 350.5, 280.5, 50, 20 }, "edge");
            },
            { "ui-check wizard: OUTSIDE \"top\"", "ui-check wizard: OUTSIDE \"right\"", "ui-check wizard: OUTSIDE \"bottom\"",
                "ui-check wizard: OUTSIDE \"left\"", "ui-check wizard: OVERLAP \"bottom\" \"left\"" } },
        { "a control inside a moved container is measured from the content",
            [](LayoutChecksTest& test, View& content) {
                auto box = test.add(content, ViewKind::Box, { 300, 0, 100, 100 });
                // Its own frame would fit the content, but the box starts at 300, so the label
                // runs from 360 to 410 and passes the right edge at 400.
                test.add(*box, ViewKind::Label, { 60, 10, 50, 20 }, "inner");
            },
            { "ui-check wizard: OUTSIDE \"inner\"" } },
        { "buttons, switches and segmented controls without a label",
            [](LayoutChecksTest& test, View& content) {
                test.add(content, ViewKind::Button, { 10, 10, 100, 22 }, "Open", std::nullopt);
                // A label of nothing but blanks counts as missing, just like an empty one or none
                // at all. The lines name the kind of control, since its text may be empty.
                test.add(content, ViewKind::Switch, { 10, 40, 40, 22 }, "", " \t");
                test.add(content, ViewKind::SegmentedControl, { 10, 70, 300, 22 }, "", "");
                test.add(content, ViewKind::Label, { 10, 100, 200, 20 }, "Labels need none", std::nullopt);
            },
            { "ui-check wizard: NO-LABEL SegmentedControl", "ui-check wizard: NO-LABEL Switch",
                "ui-check wizard: NO-LABEL Button" } },
        { "pop-ups and pull-downs are buttons: without a label they are reported too",
            [](LayoutChecksTest& test, View& content) {
                test.add(content, ViewKind::PopUpButton, { 10, 10, 200, 22 }, "", std::nullopt);
                test.add(content, ViewKind::PullDownButton, { 10, 40, 200, 22 }, "", " ");
                // The only one of the three with a usable label, so it gives no line.
                test.add(content, ViewKind::PopUpButton, { 10, 70, 200, 22 }, "", "Location");
            },
            { "ui-check wizard: NO-LABEL PullDownButton", "ui-check wizard: NO-LABEL PopUpButton" } },
        { "hidden controls and controls in hidden views are skipped",
            [](LayoutChecksTest& test, View& content) {
                test.add(content, ViewKind::Button, { -50, 10, 10, 22 }, "hidden", std::nullopt)->set_hidden(true);
                // The group itself stays within the content; its label at x 900 would be OUTSIDE
                // if the walk went into hidden views.
                auto group = test.add(content, ViewKind::View, { 0, 0, 400, 300 });
                group->set_hidden(true);
                test.add(*group, ViewKind::Label, { 900, 10, 50, 20 }, "in hidden");
                test.add(content, ViewKind::Label, { 10, 10, 50, 20 }, "shown");
            },
            { "ui-check wizard lang=ja: ok controls=1" } },
        { "one control can give three lines; the walk takes the last subview first and goes deep",
            [](LayoutChecksTest& test, View& content) {
                auto first = test.add(content, ViewKind::View, { 0, 0, 400, 300 });
                test.add(*first, ViewKind::Label, { 500, 0, 100, 20 }, "first-inner");
                // The button is 20 wide and needs 40, ends at 390 + 20 = 410, and has no label.
                // Its three lines come in that order, and before the line for the view added
                // earlier.
                auto last = test.add(content, ViewKind::Button, { 390, 0, 20, 22 }, "last", std::nullopt);
                last->set_intrinsic_size_for_test(PointSize { 40, 22 });
            },
            { "ui-check wizard: CLIPPED \"last\" needs 40x22 has 20x22", "ui-check wizard: OUTSIDE \"last\"",
                "ui-check wizard: NO-LABEL Button", "ui-check wizard: OUTSIDE \"first-inner\"" } },
        { "two controls whose frames overlap by more than half a point, in the walk's order",
            [](LayoutChecksTest& test, View& content) {
                // Runs to x 120 while the segmented control starts at 113, so they share 7 points
                // across and 17 up.
                test.add(content, ViewKind::Label, { 20, 200, 100, 17 }, "Amount");
                test.add(content, ViewKind::SegmentedControl, { 113, 198, 280, 22 }, "");
                // Covers y 40 to 88 and the pop-up y 70 to 104, an overlap 18 points high. The
                // pop-up was added last, so this pair is reported first.
                test.add(content, ViewKind::Label, { 20, 40, 370, 48 }, "slides off");
                // A pop-up shows no text of its own in the check.
                test.add(content, ViewKind::PopUpButton, { 206, 70, 184, 34 }, "Fresh");
            },
            { "ui-check wizard: OVERLAP \"\" \"slides off\"", "ui-check wizard: OVERLAP \"\" \"Amount\"" } },
        { "frames that touch, or share half a point, do not overlap",
            [](LayoutChecksTest& test, View& content) {
                test.add(content, ViewKind::Label, { 40, 100, 100, 17 }, "left");
                test.add(content, ViewKind::Button, { 140, 100, 80, 22 }, "b1");
                // Starts at 219.5 where the button before it ends at 220: exactly half a point
                // shared. The label at y 116.5 does the same with the one that ends at y 117.
                test.add(content, ViewKind::Button, { 219.5, 100, 80, 22 }, "b2");
                test.add(content, ViewKind::Label, { 40, 116.5, 100, 17 }, "above");
            },
            { "ui-check wizard lang=ja: ok controls=4" } },
        { "a control inside its own container and a control standing wholly on a picture are no overlap",
            [](LayoutChecksTest& test, View& content) {
                // The button, the picture and both labels are counted, so a picture is a control
                // too, though one that may carry others.
                auto button = test.add(content, ViewKind::Button, { 10, 10, 200, 40 }, "outer");
                test.add(*button, ViewKind::Label, { 10, 10, 50, 17 }, "inner");
                test.add(content, ViewKind::ImageView, { 0, 150, 400, 150 }, "");
                test.add(content, ViewKind::Label, { 100, 200, 120, 17 }, "on the picture");
            },
            { "ui-check wizard lang=ja: ok controls=4" } },
        { "a control only partly on a picture overlaps it; hidden controls overlap nothing",
            [](LayoutChecksTest& test, View& content) {
                test.add(content, ViewKind::ImageView, { 0, 150, 400, 150 }, "");
                // Covers y 140 to 157 while the picture starts at 150: only the upper 7 points
                // stand on it, so the exception for controls wholly on a picture does not apply.
                test.add(content, ViewKind::Label, { 100, 140, 100, 17 }, "half on");
                test.add(content, ViewKind::Label, { 100, 140, 100, 17 }, "hidden")->set_hidden(true);
            },
            { "ui-check wizard: OVERLAP \"half on\" \"\"" } },
    };
    // Only the ok line carries the language; lines that report a finding leave it out, as the
    // cases show.
    ScopedUiLanguage japanese(Lang::Ja);
    for (const Case& entry : cases) {
        WindowHandle shown = window();
        entry.build(*this, *shown->content_view());
        // Begins after the layout is built, so that only lines written by the check itself are
        // compared.
        LogCapture log;
        check_wizard(shown);
        EXPECT_EQ(log.lines(), entry.lines) << entry.name;
    }
}

TEST_F(LayoutChecksTest, WithoutAWizardWindowNothingIsLogged)
{
    LogCapture log;
    check_wizard(nullptr);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(LayoutChecksTest, TheSettingsCheckStepsThroughThePanesAndReturnsToTheOneOnShow)
{
    ScopedUiLanguage english(Lang::En);
    WindowHandle settings = window(580, 200);
    std::vector<uint64_t> selected;
    auto select = [&](uint64_t pane) {
        selected.push_back(pane);
        // Each pane gets a height of its own, 200 + 100 * pane. The logged sizes thus prove that
        // the content was measured after the pane had been selected, as in 400 for pane 2.
        settings->set_content_size({ 580, 200.0 + 100.0 * static_cast<double>(pane) });
    };
    LogCapture log;
    check_settings_window(*settings, 2, select);
    // All four panes are visited from the first one, then the pane given as on show is selected
    // once more. That last step adds no line to the log.
    EXPECT_EQ(selected, (std::vector<uint64_t> { 0, 1, 2, 3, 2 }));
    EXPECT_EQ(log.lines(),
        (std::vector<std::string> { "ui-check settings:snow lang=en: ok controls=0", "ui-size settings:snow content=580x200",
            "ui-check settings:tree lang=en: ok controls=0", "ui-size settings:tree content=580x300",
            "ui-check settings:reactions lang=en: ok controls=0", "ui-size settings:reactions content=580x400",
            "ui-check settings:general lang=en: ok controls=0", "ui-size settings:general content=580x500" }));
}

}
}

namespace tovrin {
namespace {

// The window's own line: nothing for a window inside its screen's work area,
// otherwise one line with both rectangles, whatever its controls say.
TEST(WindowFitCheck, AWindowOutsideTheWorkAreaOfItsScreenGetsALineOfItsOwn)
{
    // The check takes plain rectangles, so no toolkit is needed here. The work area leaves out the
    // lowest 32 points and runs from y 32 to 768, the top of the screen.
    ScreenInfo small;
    small.frame = { 0, 0, 1366, 768 };
    small.visible_frame = { 0, 32, 1366, 736 };
    ScreenInfo right;
    right.frame = { 1366, 0, 1920, 1080 };
    right.visible_frame = right.frame;
    const std::vector<ScreenInfo> screens { small, right };
    struct Case {
        const char* name;
        PointRect outer;
        std::vector<std::string> lines;
    };
    // In the second case the window starts 0.4 below the work area and ends at 31.6 + 736.5 =
    // 768.1, both within half a point. The title bar case ends at 40 + 831 = 871, far above 768.
    // The last one ends at 3000 + 600 = 3600, past the second screen's right edge at 1366 + 1920 =
    // 3286, and is reported with that screen's work area.
    const Case cases[] = {
        { "inside", { 100, 32, 600, 736 }, {} },
        { "half a point over is within the tolerance", { 100, 31.6, 600, 736.5 }, {} },
        { "title bar above the top",
            { 100, 40, 600, 831 },
            { "ui-check settings:tree: WINDOW-OUTSIDE-WORK-AREA window=(100,40 600x831) work-area=(0,32 1366x736)" } },
        { "bottom under the panel",
            { 100, 0, 600, 500 },
            { "ui-check settings:tree: WINDOW-OUTSIDE-WORK-AREA window=(100,0 600x500) work-area=(0,32 1366x736)" } },
        { "on the second screen, inside its own work area", { 2000, 0, 600, 1080 }, {} },
        { "across the right edge of the second screen",
            { 3000, 100, 600, 500 },
            { "ui-check settings:tree: WINDOW-OUTSIDE-WORK-AREA window=(3000,100 600x500) work-area=(1366,0 1920x1080)" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        check_window_fit(c.outer, screens, "settings:tree");
        EXPECT_EQ(log.lines(), c.lines);
    }
    LogCapture log;
    check_window_fit({ 0, -500, 100, 100 }, {}, "wizard");
    EXPECT_TRUE(log.lines().empty()) << "without screens there is nothing to fit";
}

}
}
