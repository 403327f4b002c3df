// The intro.

#include "ui/intro.h"

#include "base/log.h"
#include "config/settings.h"
#include "frame/desktop_state.h"
#include "platform/run_loop.h"
#include "ui/shared_controls.h"
#include "ui/wizard.h"

#include <fmt/format.h>

#include <utility>

namespace tovrin {
namespace {

// Runs the intro as timers and hooks around one IntroState held in the controller's record.
// start_intro fills that state, hands it to the record and opens the wizard; from then on the run
// loop calls the steps that fade, end or cut it short. A click, a key or the loss of window alpha
// can come at any moment, so the steps check that what they work on is still there. The ids kept
// in the state tell the teardown what to undo.
constexpr double DIM_ALPHA = 0.35;

// A timer that sends `action` to the controller of the moment.
uint64_t controller_timer(double seconds, void (*action)(TovrinUi&))
{
    // The controller is looked up when the timer fires, so a timer that outlives it does nothing;
    // the local pointer keeps it alive through the action.
    return run_loop().add_one_shot_timer(seconds, [action] {
        if (std::shared_ptr<TovrinUi> ui = UI_CONTROLLER)
            action(*ui);
    });
}

bool reduce_motion()
{
    Platform* desktop = installed_platform();
    return desktop && desktop->session && desktop->session->reduce_motion();
}

// The dimming windows close and no longer count as ours for the window scan.
void close_dimming(IntroState& state)
{
    for (const WindowHandle& window : state.windows)
        window->close();
    state.windows.clear();
    // The lock guards only the list of numbers, so the windows are closed before it is taken.
    std::lock_guard guard(INTRO_WINDOW_NUMBERS.lock);
    INTRO_WINDOW_NUMBERS.numbers.clear();
}

void drop_dimming_when_alpha_stops_showing(bool shows)
{
    if (shows)
        return;
    if (std::shared_ptr<TovrinUi> ui = UI_CONTROLLER)
        intro_drop_dimming(*ui);
}

}

void start_intro(TovrinUi& ui)
{
    {
        // Loading, changing and writing under one lock keeps another holder's change from being
        // lost in between. The block releases it before the sound and windows are set up.
        std::lock_guard guard(SETTINGS_LOCK);
        Settings settings = load_settings();
        settings.intro = true;
        write_settings(settings);
    }
    auto state = std::make_shared<IntroState>();
    if (std::optional<std::string> path = find_asset("intro.wav"))
        state->sound = toolkit().play_sound(*path);
    const bool reduced = reduce_motion();
    // Without a compositing manager a dimming window would be solid black
    // over the user's windows: nothing dims then, and the wizard shows at
    // once, as with reduced motion. The sound and the timeline stay.
    const bool dims = !reduced && toolkit().window_alpha_shows();
    if (dims) {
        for (const ScreenInfo& screen : current_screens()) {
            WindowSpec spec;
            spec.content_rect = screen.frame;
            spec.backdrop = true;
            WindowHandle window = toolkit().make_window(spec);
            window->set_background({ 0, 0, 0, 1 });
            // Made clear before it is ordered front, so the fade starts from nothing and not from
            // a flash of full black.
            window->set_alpha(0);
            window->order_front(false);
            fade_window(*window, DIM_ALPHA, 0.6);
            {
                std::lock_guard guard(INTRO_WINDOW_NUMBERS.lock);
                // The number is read here because the handle is moved into the state just after.
                INTRO_WINDOW_NUMBERS.numbers.push_back(window->number());
            }
            state->windows.push_back(std::move(window));
        }
    }
    state->event_monitor = toolkit().add_event_monitor(
        UI_EVENT_LEFT_MOUSE_DOWN | UI_EVENT_RIGHT_MOUSE_DOWN | UI_EVENT_OTHER_MOUSE_DOWN | UI_EVENT_KEY_DOWN,
        skip_intro_on_event);
    // The fade-out starts at 6.0 s and takes 0.8 s, so it is through at 6.8 s, just before the end
    // at 6.9 s closes the windows.
    state->end_timer = controller_timer(reduced ? 6.0 : 6.9, intro_skip);
    if (dims) {
        state->dimming_timers.push_back(controller_timer(3.0, intro_fade_in));
        state->dimming_timers.push_back(controller_timer(6.0, intro_end));
        // A compositing manager that ends leaves the dimming windows opaque
        // black over the user's windows until the end; they go at once then.
        state->alpha_observer = toolkit().add_window_alpha_observer(drop_dimming_when_alpha_stops_showing);
    }
    // Read before the move below, which leaves `state` null.
    const bool sound = state->sound.has_value();
    ui.state.intro = std::move(state);
    log_line(fmt::format("intro: start reduce_motion={} sound={}", reduced, sound));
    show_wizard_window(ui, 1);
}

void intro_fade_in(TovrinUi& ui)
{
    if (ui.state.wizard_window)
        fade_window(*ui.state.wizard_window, 1.0, 1.0);
}

void intro_end(TovrinUi& ui)
{
    if (!ui.state.intro)
        return;
    // This only fades; the windows stay open and counted until intro_skip closes them.
    for (const WindowHandle& window : ui.state.intro->windows)
        fade_window(*window, 0.0, 0.8);
}

void intro_skip(TovrinUi& ui)
{
    // Taking the state out of the record first makes a second call, say from a second click, find
    // nothing and return. The local pointer keeps the state alive for the teardown.
    std::shared_ptr<IntroState> state = std::exchange(ui.state.intro, nullptr);
    if (!state)
        return;
    for (uint64_t timer : state->dimming_timers)
        run_loop().remove_timer(timer);
    if (state->end_timer)
        run_loop().remove_timer(*state->end_timer);
    if (state->event_monitor)
        toolkit().remove_event_monitor(*state->event_monitor);
    if (state->alpha_observer)
        toolkit().remove_window_alpha_observer(*state->alpha_observer);
    if (state->sound)
        toolkit().stop_sound(*state->sound);
    close_dimming(*state);
    // A skip before or during the fade-in would otherwise leave the wizard faint, since its timer
    // is gone by now.
    if (ui.state.wizard_window)
        ui.state.wizard_window->set_alpha(1.0);
    log_line("intro: done");
}

void intro_drop_dimming(TovrinUi& ui)
{
    // The state stays in the record, unlike in intro_skip, which still has to stop the sound and
    // remove the end timer and event monitor.
    std::shared_ptr<IntroState> state = ui.state.intro;
    if (!state || state->windows.empty())
        return;
    // Emptying the list as well keeps intro_skip from removing these timers again.
    for (uint64_t timer : std::exchange(state->dimming_timers, {}))
        run_loop().remove_timer(timer);
    if (state->alpha_observer)
        toolkit().remove_window_alpha_observer(*std::exchange(state->alpha_observer, std::nullopt));
    close_dimming(*state);
    // Setting the alpha also stops a fade-in under way.
    if (ui.state.wizard_window)
        ui.state.wizard_window->set_alpha(1.0);
    log_line("intro: the compositing manager ended, the dimming is taken away");
}

bool skip_intro_on_event(const UiEvent&)
{
    // intro_skip removes the very monitor that is calling here, so it is put off to a timer and
    // not called directly.
    controller_timer(0.0, intro_skip);
    return true;
}

}
