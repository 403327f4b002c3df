// The frame loop's tree hooks, filled with the trees' frame phases, and the
// trees' links to the slots the interface shares with the frame loop.

#include "app/frame_glue.h"

#include "app/start.h"

#include "config/options.h"
#include "app/panic.h"
#include "decor/snowman_drawing.h"
#include "decor/tree_drag.h"
#include "decor/tree_frame.h"
#include "decor/tree_interface.h"
#include "decor/tree_world.h"
#include "frame/desktop_state.h"
#include "frame/dock_geometry.h"
#include "frame/event_tap.h"
#include "frame/frame_function.h"
#include "frame/frame_hooks.h"
#include "platform/overlay_host.h"
#include "render/screens.h"
#include "reports/report_once.h"
#include "frame/render_thread.h"
#include "ui/tree_actions.h"
#include "ui/tree_hud.h"
#include "update/install.h"
#include "ui/tree_slots.h"

#include <algorithm>
#include <unistd.h>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace tovrin {

namespace {

// The trees read with the other settings at launch. Set before the render
// thread starts, which then puts them into its new world.
TreeLayout LAUNCH_TREES;

void apply_launch_trees_and_leave_edit_mode(SnowWorld& world)
{
    if (!LAUNCH_TREES.trees.empty())
        apply_tree_layout(world, LAUNCH_TREES, false, 0);
    leave_tree_edit_mode();
}

void raise_tree_refresh_pending() { TREE_REFRESH_PENDING.store(true); }

void clear_tree_undo_snapshot()
{
    std::lock_guard guard(TREE_UNDO_SNAPSHOT.lock);
    TREE_UNDO_SNAPSHOT.layout.reset();
}

void store_tree_command(const TreeLayout& layout)
{
    std::lock_guard guard(PENDING_TREE_COMMAND.lock);
    PENDING_TREE_COMMAND.command = TreeCommand { layout, TreeCommandKind::NewLayout, 0 };
}

bool take_tree_command(TreeLayout& layout, bool& has_added, uint64_t& added_index)
{
    TreeCommand command = take_pending_tree_command();
    if (command.kind == TreeCommandKind::Empty)
        return false;
    layout = std::move(command.layout);
    has_added = command.kind == TreeCommandKind::NewLayoutWithAddedTree;
    added_index = command.added_index;
    return true;
}

void publish_tree_hit_rects(const std::vector<Rect>& rects)
{
    std::lock_guard guard(TREE_HIT_RECTS.lock);
    TREE_HIT_RECTS.rects = rects;
}

bool menu_tracking() { return MENU_TRACKING.load(); }

std::optional<bool> in_tree_hud(float x, float y)
{
    std::lock_guard guard(TREE_HUD_RECT.lock);
    const TreeHudRect& hud = TREE_HUD_RECT.value;
    return hud.shown != 0 && x >= static_cast<float>(hud.rect.l) && x < static_cast<float>(hud.rect.r)
        && y >= static_cast<float>(hud.rect.t) && y < static_cast<float>(hud.rect.b);
}

// A window of this process other than the overlays: a press on it belongs
// to the interface and does not end tree editing.
bool is_own_window(int64_t window)
{
    if (window < 1)
        return false;
    {
        std::lock_guard guard(OVERLAY_WINDOW_NUMBERS.lock);
        const std::vector<int64_t>& numbers = OVERLAY_WINDOW_NUMBERS.numbers;
        if (std::find(numbers.begin(), numbers.end(), window) != numbers.end())
            return false;
    }
    std::optional<WindowRecord> record = platform().window_list->window_info(window);
    // A missing layer (NaN) counts as not the overlays' level.
    return record && record->owner_pid == ::getpid() && record->layer != OVERLAY_WINDOW_LEVEL;
}

void report_tap_failure(std::string_view text) { report_once(text); }

}

void install_tap_hooks()
{
    set_tap_hooks(TapHooks { menu_tracking, in_tree_hud, is_own_window, report_tap_failure });
}

// The tree panel is refreshed on the main thread whoever asks for it.
static void post_tree_hud_refresh()
{
    if (Platform* desktop = installed_platform(); desktop && desktop->main_queue)
        desktop->main_queue->post(refresh_tree_hud);
}

void install_frame_tree_hooks()
{
    install_tree_hooks();
    // The frame function publishes TREE_AREA itself, so that hook stays empty.
    set_tree_interface_hooks(TreeInterfaceHooks {
        post_tree_hud_refresh,
        raise_tree_refresh_pending,
        clear_tree_undo_snapshot,
        store_tree_command,
        take_tree_command,
        enter_tree_edit_mode,
        publish_tree_hit_rects,
        nullptr,
    });
    set_frame_tree_hooks(FrameTreeHooks {
        apply_launch_trees_and_leave_edit_mode,
        leave_tree_edit_mode,
        set_tree_reduce_motion,
        apply_pending_tree_command,
        tree_edit_mode,
        update_trees_for_frame,
        update_trees_after_step,
        publish_tree_output,
    });
}

void install_start_hooks()
{
    install_frame_tree_hooks();
    install_snowman_hooks();
    install_tap_hooks();
}

RendererStart make_renderer_start(const LaunchSettings& settings, Platform& table, std::thread& render_thread,
    std::optional<Rect>& dock_rect)
{
    const Opts& opts = *OPTS;
    RendererStart start;
    LAUNCH_TREES = settings.trees;
    start.renderer_setting = settings.cpu_renderer ? "cpu" : "metal";
    start.cpu_option = opts.cpu;
    start.refresh_accessibility = [&opts, &table] {
        bool trusted = !opts.no_ax && table.accessibility->process_trusted();
        AX_TRUSTED.store(trusted);
        return trusted;
    };
    start.opts_text = format_opts(opts);
    start.start_render_thread = [&table, &render_thread] {
        try {
            // A "--quit-after" exit is a clean one: a fresh version has proved
            // itself. It ends what a quit ends: the fetches and the socket.
            render_thread = start_render_thread(RenderThreadConfig { &table, [] {
                clear_rollback_guard();
                end_fetches_and_show_socket();
                ::_exit(0);
            } });
        } catch (const std::system_error& failure) {
            panic(std::string("render thread: ") + failure.what());
        }
    };
    start.probe_dock = [&dock_rect] { probe_dock_geometry(dock_rect); };
    return start;
}

void reset_frame_glue_for_test()
{
    reset_tree_output_for_test();
    reset_frame_tree_hooks_for_test();
    LAUNCH_TREES = TreeLayout {};
}

}
