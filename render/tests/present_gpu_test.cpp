// Start-up's choice of renderer and frames presented through the GPU path, on
// the machine's EGL (Mesa's software GL on test machines, allowed through the
// variable). Cases that need a GL are skipped where there is no EGL at all.

#include "render/present.h"
#include "render/renderer_startup.h"

#include "base/log.h"
#include "platform/headless/headless_desktop.h"
#include "platform/headless/headless_overlays.h"
#include "render/gl/tests/gl_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fmt/format.h>

namespace tovrin {
namespace {

using testing::Picture;

// The parity the GL renderer's own tests hold it to.
constexpr int PARITY_TOLERANCE = 3;
// For a picture of 400 x 300 this asks that at least 119400 of the 120000 pixels agree.
constexpr double PARITY_SHARE = 0.995;

// Pairs what present_frame is given with the headless layer behind it, so that a test can read
// back what was shown.
struct Screen {
    ScreenLayer layer;
    std::shared_ptr<HeadlessSurfaceLayer> headless;
};

// The drawable gets the size of the rectangle, so one unit of the draw list is one pixel and the
// result can be compared with the CPU picture without scaling.
Screen make_screen(HeadlessOverlayHost& host, Rect rect)
{
    OverlayWindow window = host.create_overlay(ScreenInfo {}, rect, static_cast<uint32_t>(rect.width()), static_cast<uint32_t>(rect.height()));
    Screen screen;
    screen.layer.kind = 1;
    screen.layer.layer = window.layer;
    screen.layer.rect = rect;
    screen.layer.drawable_width = static_cast<uint32_t>(rect.width());
    screen.layer.drawable_height = static_cast<uint32_t>(rect.height());
    screen.headless = host.overlay(window.number)->layer;
    return screen;
}

// The size comes from what the layer shows and not from the rectangle, so a picture of the wrong
// size is caught by the comparison.
Picture shown_picture(const Screen& screen)
{
    return Picture { static_cast<int32_t>(screen.headless->shown_width()), static_cast<int32_t>(screen.headless->shown_height()),
        screen.headless->shown_pixels() };
}

// The position of the rectangle goes in along with its size, so a screen that starts at x 200 is
// compared with its own part of the list.
Picture cpu_picture(const DrawList& list, Rect rect)
{
    return testing::draw_with_cpu(list, rect.l, rect.t, rect.width(), rect.height());
}

// The sizes are asserted first because the pictures are compared pixel by pixel. A failed ASSERT
// here leaves only this helper; the calling test goes on.
void expect_parity(const Picture& shown, const Picture& cpu, const std::string& name)
{
    ASSERT_EQ(shown.width, cpu.width);
    ASSERT_EQ(shown.height, cpu.height);
    testing::Comparison comparison = testing::compare_pictures(shown, cpu, PARITY_TOLERANCE);
    // The shown picture is written on success too; the difference picture only when at least one
    // pixel disagrees.
    testing::write_test_png(shown, name + "-shown.png");
    if (comparison.agreeing != comparison.pixels)
        testing::write_test_png(comparison.difference, name + "-difference.png");
    EXPECT_GE(comparison.agreeing_share(), PARITY_SHARE) << name << ": worst channel difference " << comparison.worst_channel_difference;
}

size_t lines_starting_with(const LogCapture& log, std::string_view prefix)
{
    size_t count = 0;
    for (const std::string& line : log.lines())
        count += line.starts_with(prefix) ? 1 : 0;
    return count;
}

// Gives each test a renderer made from reset global state, or skips it. Tests of start-up drop
// that renderer and make their own choice; the others pass it to present_frame, which may take it
// away.
class PresentGpuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_gl_renderer_for_test();
        reset_renderer_startup_for_test();
        reset_screens_for_test();
        testing::TestRenderer made = testing::make_test_renderer();
        // The skip reason is looked at before the pointer, so a machine that cannot run a GL skips
        // the test instead of failing the null check.
        if (!made.skip_reason.empty())
            GTEST_SKIP() << made.skip_reason;
        ASSERT_NE(made.renderer, nullptr) << made.error;
        // Read before the renderer is moved and kept as a string, because the start-up test needs
        // the name after it has dropped the renderer.
        device_name_ = gl_device_name(*made.renderer);
        renderer_ = std::move(made.renderer);
    }
    void TearDown() override
    {
        reset_gl_renderer_for_test();
        reset_renderer_startup_for_test();
        reset_screens_for_test();
        // The start-up test changes and unsets this variable. It is set again here, where a failed
        // ASSERT in the test body cannot skip it, so later tests can still use a software GL.
        setenv(ALLOW_SOFTWARE_GL_VARIABLE, "1", 1);
    }

    // llvmpipe and softpipe are Mesa's software rasterisers. The answer decides what the start-up
    // cases expect on this machine.
    bool software_gl() const
    {
        return device_name_.find("llvmpipe") != std::string::npos || device_name_.find("softpipe") != std::string::npos;
    }

    std::string device_name_;
    // Null after a GL draw failure; present_frame then stays on the CPU path.
    GlRendererPtr renderer_;
};

// Start-up as a whole: the renderer it hands to the render thread, the
// fallback line and the start line's description.
TEST_F(PresentGpuTest, StartUpChoosesTheRendererAndNamesItInTheStartLine)
{
    // The fixture's renderer was only needed for its device name; start_renderer has to make its
    // own.
    renderer_.reset();
    struct Case {
        const char* name;
        const char* setting;
        bool cpu_option;
        const char* allow_software; // null: the variable is unset
        bool broken_shader;
        bool gpu_expected;
        const char* fallback_prefix; // the one fallback line, or null for none
    };
    // The two cases without permission depend on the machine. With llvmpipe they expect the CPU
    // and a fallback line; with a hardware GL the permission does not matter, so they expect the
    // GPU and no such line.
    const bool software = software_gl();
    const Case cases[] = {
        { "cpu setting", "cpu", false, "1", false, false, nullptr },
        { "--cpu", "metal", true, "1", false, false, nullptr },
        { "gpu", "metal", false, "1", false, true, nullptr },
        { "software GL not allowed", "metal", false, nullptr, false, !software,
            software ? "metal init failed, using cpu: only a software GL is available (" : nullptr },
        { "software GL allowed only by 1", "metal", false, "yes", false, !software,
            software ? "metal init failed, using cpu: only a software GL is available (" : nullptr },
        { "broken shader", "metal", false, "1", true, false, "metal init failed, using cpu: shader compile failed: " },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        reset_renderer_startup_for_test();
        reset_screens_for_test();
        if (test.allow_software)
            setenv(ALLOW_SOFTWARE_GL_VARIABLE, test.allow_software, 1);
        else
            unsetenv(ALLOW_SOFTWARE_GL_VARIABLE);
        // Set in each round and before start_renderer, so the broken source of one case does not
        // reach another.
        set_fragment_shader_source_for_test(test.broken_shader ? "#version 300 es\nthis is not a shader\n" : "");

        HeadlessDesktop desktop;
        ScreenInfo info;
        info.frame = { 0, 0, 640, 400 };
        info.visible_frame = { 0, 0, 640, 375 };
        desktop.set_screens({ info });
        HeadlessOverlayHost host;
        OverlayState overlays;
        // Created before start_renderer so that the fallback line and the start line are both
        // caught.
        LogCapture log;
        RendererStart start;
        start.renderer_setting = test.setting;
        start.cpu_option = test.cpu_option;
        ASSERT_TRUE(start_renderer(overlays, desktop, host, start));

        GlRendererPtr chosen = take_chosen_renderer();
        EXPECT_EQ(chosen != nullptr, test.gpu_expected);
        EXPECT_EQ(take_chosen_renderer(), nullptr) << "the renderer is handed over once";
        std::vector<std::string> lines = log.lines();
        // The start line is there in each case, with the fallback line before it if there is one.
        // An ASSERT, because the lines are indexed below.
        ASSERT_EQ(lines.size(), test.fallback_prefix ? 2u : 1u);
        if (test.fallback_prefix) {
            EXPECT_TRUE(lines[0].starts_with(test.fallback_prefix)) << lines[0];
            EXPECT_GT(lines[0].size(), std::string_view(test.fallback_prefix).size()) << "the reason is given";
        }
        // The space in front and " k=" behind pin down the whole description, so a longer or
        // shorter renderer name does not match.
        std::string expected_renderer = test.gpu_expected
            ? fmt::format(" renderer={}{} k=", GPU_RENDERER_DESCRIPTION_PREFIX, device_name_)
            : fmt::format(" renderer={} k=", CPU_RENDERER_DESCRIPTION);
        EXPECT_NE(lines.back().find(expected_renderer), std::string::npos) << lines.back();
    }
}

TEST_F(PresentGpuTest, BrokenShaderFallsBackOnceAndFramesGoOnOnTheCpuPath)
{
    renderer_.reset();
    set_fragment_shader_source_for_test("#version 300 es\nthis is not a shader\n");
    LogCapture log;
    // choose_renderer is called directly and not through start_renderer, so no start line is
    // logged and the fallback line is the only one expected at the end.
    GlRendererPtr chosen = choose_renderer("metal", false, gl_renderer_options_from_environment());
    ASSERT_EQ(chosen, nullptr);

    HeadlessOverlayHost host;
    Rect rect { 0, 0, 400, 300 };
    Screen screen = make_screen(host, rect);
    std::vector<std::optional<ScreenTarget>> targets;
    // Targets and layers run in parallel: entry i of one belongs to entry i of the other.
    targets.push_back(make_screen_target(screen.layer));
    ASSERT_TRUE(targets[0]);
    DrawList card = testing::build_test_card();
    DrawList moved = testing::shifted(card, 7.0f, 5.0f);
    // The card moves away and back, so each frame also has to clear what the one before it left.
    // Both sides are drawn by the CPU, so the pixels must be equal without any tolerance.
    for (const DrawList* list : { &card, &moved, &card }) {
        PresentResult result = present_frame(chosen, targets, { screen.layer }, *list);
        EXPECT_TRUE(result.presented);
        EXPECT_EQ(result.gpu_wait_us, 0u);
        Picture shown = shown_picture(screen);
        EXPECT_EQ(shown.pixels, cpu_picture(*list, rect).pixels);
    }
    // Counted by prefix and in total: three frames after the failed choice must not repeat the
    // line or add another.
    EXPECT_EQ(lines_starting_with(log, "metal init failed, using cpu: "), 1u);
    EXPECT_EQ(log.lines().size(), 1u);
}

class PresentGpuPaddingTest : public PresentGpuTest, public ::testing::WithParamInterface<size_t> { };

// A frame drawn by the GPU and read back into the overlay's surface looks as
// the CPU rasteriser draws it, padded rows or not; an unchanged frame after it
// is skipped, and a new screen set draws it again.
TEST_P(PresentGpuPaddingTest, FrameThroughTheGpuMatchesTheCpuPath)
{
    HeadlessOverlayHost host(GetParam());
    // The screen sits exactly where the card lies in the list's coordinates, so the card fills it
    // even though its origin need not be 0.
    Rect rect { testing::CORE_CARD_ORIGIN_X, testing::CORE_CARD_ORIGIN_Y, testing::CORE_CARD_ORIGIN_X + testing::CORE_CARD_WIDTH,
        testing::CORE_CARD_ORIGIN_Y + testing::CORE_CARD_HEIGHT };
    Screen screen = make_screen(host, rect);
    std::vector<std::optional<ScreenTarget>> targets;
    targets.push_back(make_screen_target(screen.layer));
    ASSERT_TRUE(targets[0]);
    std::vector<ScreenLayer> layers { screen.layer };
    LogCapture log;

    DrawList card = testing::rendering_core_test_card();
    PresentResult first = present_frame(renderer_, targets, layers, card);
    ASSERT_NE(renderer_, nullptr) << "the GPU path stays: " << (log.lines().empty() ? "" : log.lines()[0]);
    EXPECT_TRUE(first.presented);
    EXPECT_GT(first.present_us, 0u);
    // The wait for the GPU is a part of the time spent presenting, so it cannot be longer.
    EXPECT_LE(first.gpu_wait_us, first.present_us);
    EXPECT_EQ(screen.headless->contents_changes(), 1u);
    expect_parity(shown_picture(screen), cpu_picture(card, rect), fmt::format("present-gpu-card-padding-{}", GetParam()));

    // The same list on the same targets is skipped: no time is reported and the layer's count of
    // changes stays at 1.
    PresentResult same = present_frame(renderer_, targets, layers, card);
    EXPECT_FALSE(same.presented);
    EXPECT_EQ(same.present_us, 0u);
    EXPECT_EQ(screen.headless->contents_changes(), 1u);

    // The snow moves: the other surface gets the new frame, with nothing of
    // the old one left in it.
    DrawList blizzard = testing::record_blizzard_scene();
    Rect wide { 0, 0, 1280, 720 };
    Screen big = make_screen(host, wide);
    targets.clear();
    targets.push_back(make_screen_target(big.layer));
    ASSERT_TRUE(targets[0]);
    layers = { big.layer };
    // The renderer's last frame went to the other screen, so it is dropped before the new target
    // is drawn for the first time.
    invalidate_previous_frame(*renderer_);
    EXPECT_TRUE(present_frame(renderer_, targets, layers, blizzard).presented);
    expect_parity(shown_picture(big), cpu_picture(blizzard, wide), fmt::format("present-gpu-blizzard-padding-{}", GetParam()));
    EXPECT_TRUE(present_frame(renderer_, targets, layers, card).presented);
    // The whole 1280 x 720 area is compared and not only the card, so snow left around the card
    // counts as disagreement. At most 4608 of the 921600 pixels may differ.
    expect_parity(shown_picture(big), cpu_picture(card, wide), fmt::format("present-gpu-card-after-blizzard-padding-{}", GetParam()));
    // A fallback to the CPU would have logged a line, so an empty log shows that the frames stayed
    // on the GPU path.
    EXPECT_TRUE(log.lines().empty());
    ASSERT_NE(renderer_, nullptr);
}

// Runs the test once with tightly packed rows and once with padding, which catches code that takes
// the row length to be width * 4.
INSTANTIATE_TEST_SUITE_P(RowPadding, PresentGpuPaddingTest, ::testing::Values(size_t { 0 }, size_t { 24 }));

// A window that keeps its last picture and takes only the changed part of a
// new one, as an X11 overlay does; its surfaces can be made unavailable.
class PartialPutLayer final : public SurfaceLayer {
public:
    class Surface final : public CpuSurface {
    public:
        // The flag is kept by reference to the layer's own, so switching it also affects surfaces
        // that already exist. The layer must therefore outlive its surfaces.
        Surface(uint32_t width, uint32_t height, const bool& unavailable)
            : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height, 0u), unavailable_(unavailable) { }
        uint32_t width() const override { return width_; }
        uint32_t height() const override { return height_; }
        size_t bytes_per_row() const override { return static_cast<size_t>(width_) * 4; }
        // A null pointer is how a surface says that it cannot be had for this frame.
        uint8_t* lock() override { return unavailable_ ? nullptr : reinterpret_cast<uint8_t*>(pixels_.data()); }
        void unlock() override { }
        const std::vector<uint32_t>& pixels() const { return pixels_; }

    private:
        uint32_t width_;
        uint32_t height_;
        std::vector<uint32_t> pixels_;
        const bool& unavailable_;
    };

    explicit PartialPutLayer(Rect rect) : rect_(rect), window_(static_cast<size_t>(rect.width()) * rect.height(), 0u) { }

    // Creation succeeds even while surfaces are unavailable; only lock fails. A target can thus
    // exist and still miss a frame, unlike a screen for which no surface could be made at all.
    std::unique_ptr<CpuSurface> create_surface(uint32_t width, uint32_t height) override
    {
        return std::make_unique<Surface>(width, height, unavailable_);
    }
    // Passes the whole window as changed, measured from the window's own corner and not from its
    // place on the desktop.
    void set_contents(CpuSurface& surface) override { set_changed_contents(surface, { 0, 0, rect_.width(), rect_.height() }); }
    void set_changed_contents(CpuSurface& surface, const Rect& changed) override
    {
        // A surface of another layer type makes this cast throw std::bad_cast.
        const auto& pixels = dynamic_cast<Surface&>(surface).pixels();
        int32_t width = rect_.width();
        // The area is clamped to the window: on one 400 wide, a change from -5 to 500 copies x 0
        // to 399. Pixels outside the area keep their old value, so a changed area reported too
        // small leaves a visible trace in the window.
        for (int32_t y = std::max(changed.t, 0); y < std::min(changed.b, rect_.height()); ++y) {
            for (int32_t x = std::max(changed.l, 0); x < std::min(changed.r, width); ++x) {
                size_t at = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
                // One index serves both pictures, so the surface must be as wide as the window;
                // screen_layer sees to this by giving the drawable the size of the rectangle.
                window_[at] = pixels[at];
            }
        }
        // Counts calls and not pixels: an empty area is a put too.
        ++puts_;
    }

    // The layer cannot make a shared pointer to itself, so the caller passes the one that owns it.
    // The result then shares the ownership.
    ScreenLayer screen_layer(const std::shared_ptr<PartialPutLayer>& self) const
    {
        ScreenLayer layer;
        layer.kind = 1;
        layer.layer = self;
        layer.rect = rect_;
        layer.drawable_width = static_cast<uint32_t>(rect_.width());
        layer.drawable_height = static_cast<uint32_t>(rect_.height());
        return layer;
    }
    Picture window() const { return Picture { rect_.width(), rect_.height(), window_ }; }
    uint64_t puts() const { return puts_; }
    void make_surfaces_unavailable(bool unavailable) { unavailable_ = unavailable; }

private:
    Rect rect_;
    std::vector<uint32_t> window_;
    uint64_t puts_ { 0 };
    bool unavailable_ { false };
};

// When l is not below r the list stays empty.
DrawList box_list(float l, float t, float r, float b)
{
    DrawList list = new_draw_list();
    if (l < r)
        list.push(make_box(l, t, r, b, WHITE));
    return list;
}

// A screen whose surfaces could not be made never shows anything, so unchanged
// frames are still skipped; a screen that missed a frame because its surface
// could not be had gets the next one even when nothing changed.
TEST_F(PresentGpuTest, OnlyAScreenThatMissedAFrameStopsTheSkipRule)
{
    HeadlessOverlayHost host;
    Screen left = make_screen(host, { 0, 0, 200, 150 });
    Screen right = make_screen(host, { 200, 0, 400, 150 });
    // Has to come before the targets are made, since it is then that this screen ends up without
    // one.
    right.headless->fail_surfaces(true);
    std::vector<ScreenLayer> layers { left.layer, right.layer };
    std::vector<std::optional<ScreenTarget>> targets;
    for (const ScreenLayer& layer : layers)
        targets.push_back(make_screen_target(layer));
    ASSERT_TRUE(targets[0]);
    ASSERT_FALSE(targets[1]);
    DrawList card = testing::build_test_card();

    EXPECT_TRUE(present_frame(renderer_, targets, layers, card).presented);
    PresentResult same = present_frame(renderer_, targets, layers, card);
    EXPECT_FALSE(same.presented);
    EXPECT_EQ(same.present_us, 0u);
    EXPECT_EQ(left.headless->contents_changes(), 1u);
    EXPECT_EQ(right.headless->contents_changes(), 0u);

    // The second screen's surface cannot be had for one frame.
    Rect second { 200, 0, 400, 150 };
    auto partial = std::make_shared<PartialPutLayer>(second);
    layers[1] = partial->screen_layer(partial);
    targets[1] = make_screen_target(layers[1]);
    ASSERT_TRUE(targets[1]);
    // The card is the same as before, so without this the next frame could be skipped like the one
    // above.
    invalidate_previous_frame(*renderer_);
    // Switched only after the target was made, so the target exists but its surface cannot be
    // locked.
    partial->make_surfaces_unavailable(true);
    // One screen that takes the frame is enough for presented to be true; the zero puts show that
    // the other missed it.
    EXPECT_TRUE(present_frame(renderer_, targets, layers, card).presented);
    EXPECT_EQ(partial->puts(), 0u);
    partial->make_surfaces_unavailable(false);
    // Neither the list nor the targets have changed and nothing was invalidated; the missed screen
    // alone makes this frame go out.
    EXPECT_TRUE(present_frame(renderer_, targets, layers, card).presented);
    EXPECT_EQ(partial->puts(), 1u);
    expect_parity(partial->window(), cpu_picture(card, second), "present-gpu-missed-screen");
    // Once both screens have the frame, the skip rule holds again.
    EXPECT_FALSE(present_frame(renderer_, targets, layers, card).presented);
}

// After a GL failure the window still shows the GPU's last picture, which the
// fresh CPU rasters know nothing of: the first CPU frame replaces the whole
// picture, even when it draws nothing at all.
TEST_F(PresentGpuTest, FirstCpuFrameAfterAGlFailureReplacesTheWholePicture)
{
    struct Case {
        const char* name;
        DrawList after_failure;
    };
    const Case cases[] = {
        { "a small box elsewhere", box_list(300, 200, 320, 210) },
        { "nothing", new_draw_list() },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The first case uses the fixture's renderer and ends with it null, so the second needs a
        // new one. SetUp has already skipped machines without a GL, so a null here is a failure.
        if (!renderer_) {
            testing::TestRenderer made = testing::make_test_renderer();
            ASSERT_NE(made.renderer, nullptr) << made.error;
            renderer_ = std::move(made.renderer);
        }
        LogCapture log;
        Rect rect { 0, 0, 400, 300 };
        auto window = std::make_shared<PartialPutLayer>(rect);
        std::vector<ScreenLayer> layers { window->screen_layer(window) };
        std::vector<std::optional<ScreenTarget>> targets;
        targets.push_back(make_screen_target(layers[0]));
        ASSERT_TRUE(targets[0]);

        DrawList card = testing::build_test_card();
        ASSERT_TRUE(present_frame(renderer_, targets, layers, card).presented);
        ASSERT_TRUE(present_frame(renderer_, targets, layers, testing::shifted(card, 30.0f, 20.0f)).presented);
        ASSERT_NE(renderer_, nullptr);

        // A screen wider than any GL's drawable limit joins: the GL cannot draw it.
        HeadlessOverlayHost host;
        // Only 2 rows high, so the picture stays small at 140000 pixels even though its width is
        // beyond the limit.
        Screen wide = make_screen(host, { 400, 0, 400 + 70'000, 2 });
        layers.push_back(wide.layer);
        targets.push_back(make_screen_target(wide.layer));
        ASSERT_TRUE(targets[1]);

        // The GPU frames have already made puts, so the checks below count from here.
        uint64_t puts = window->puts();
        EXPECT_TRUE(present_frame(renderer_, targets, layers, test.after_failure).presented);
        EXPECT_EQ(renderer_, nullptr);
        EXPECT_EQ(log.lines().size(), 1u);
        // One put must replace the whole picture; clearing first and drawing afterwards would
        // count as two.
        EXPECT_EQ(window->puts(), puts + 1);
        Picture shown = window->window();
        testing::write_test_png(shown, fmt::format("present-gpu-fallback-{}.png", test.after_failure.prims.size()));
        // The window keeps what is not put, so any part of the card left outside the new box makes
        // this exact comparison fail.
        EXPECT_EQ(shown.pixels, cpu_picture(test.after_failure, rect).pixels);

        // From then on only what changed is put, and the picture stays right.
        for (const DrawList& later : { box_list(10, 10, 50, 40), box_list(30, 100, 90, 120), box_list(200, 5, 210, 15) }) {
            // Each box lies elsewhere, so the changed area has to cover the old box as well as the
            // new one: the second frame must clear 10, 10 to 50, 40 while it draws its own.
            EXPECT_TRUE(present_frame(renderer_, targets, layers, later).presented);
            EXPECT_EQ(window->window().pixels, cpu_picture(later, rect).pixels);
        }
        // One put for the frame that failed over and one for each of the three boxes.
        EXPECT_EQ(window->puts(), puts + 4);
    }
}

// A GL failure in the middle of a run: one line, the CPU rasteriser from then
// on, starting with the failed frame, and no snow of the GPU's frames left.
TEST_F(PresentGpuTest, GlFailureFallsBackToTheCpuForGood)
{
    HeadlessOverlayHost host;
    Rect rect { 0, 0, 400, 300 };
    Screen screen = make_screen(host, rect);
    std::vector<std::optional<ScreenTarget>> targets;
    targets.push_back(make_screen_target(screen.layer));
    std::vector<ScreenLayer> layers { screen.layer };
    LogCapture log;

    DrawList card = testing::build_test_card();
    DrawList moved = testing::shifted(card, 30.0f, 20.0f);
    DrawList back = testing::shifted(card, -25.0f, 10.0f);
    ASSERT_TRUE(present_frame(renderer_, targets, layers, card).presented);
    ASSERT_TRUE(present_frame(renderer_, targets, layers, moved).presented);
    ASSERT_NE(renderer_, nullptr);

    // A screen wider than any GL's drawable limit joins: the GL cannot draw it.
    Rect too_wide { 400, 0, 400 + 70'000, 2 };
    Screen wide = make_screen(host, too_wide);
    targets.push_back(make_screen_target(wide.layer));
    ASSERT_TRUE(targets[1]);
    layers.push_back(wide.layer);

    // The failed frame is not lost: the same call draws it again on the CPU, so it counts as
    // presented with no wait for the GPU.
    PresentResult failed = present_frame(renderer_, targets, layers, back);
    EXPECT_EQ(renderer_, nullptr);
    EXPECT_TRUE(failed.presented);
    EXPECT_EQ(failed.gpu_wait_us, 0u);
    ASSERT_EQ(log.lines().size(), 1u);
    // The match stops before the limit itself, which differs from one GL to another.
    EXPECT_TRUE(log.lines()[0].starts_with("metal draw failed: drawable of 70000 x 2 pixels exceeds the GL limit of ")) << log.lines()[0];
    // Exact equality, where a GPU picture is only held to a tolerance, shows that the CPU drew
    // this frame.
    EXPECT_EQ(shown_picture(screen).pixels, cpu_picture(back, rect).pixels);

    for (const DrawList* list : { &card, &moved, &back }) {
        EXPECT_TRUE(present_frame(renderer_, targets, layers, *list).presented);
        EXPECT_EQ(shown_picture(screen).pixels, cpu_picture(*list, rect).pixels);
    }
    // The wide screen is still among the targets, yet no second line appears: with the renderer
    // gone, the GL is not tried again.
    EXPECT_EQ(log.lines().size(), 1u);
}

}
}
