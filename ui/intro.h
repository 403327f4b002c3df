#pragma once
// The first run's intro: every screen dims to 35 % black while the snow keeps
// falling in front, a sound plays, the wizard fades in after 3 s and the
// dimming fades out at 6 s; at 6.9 s it is over. A click or a key on one of
// our windows skips the rest. With reduced motion nothing dims: the sound
// plays, the wizard shows at once and the intro ends after 6 s. Where no
// compositing manager runs, a dimming window would be opaque black: nothing
// dims either, the wizard shows at once and the intro ends at 6.9 s. One that
// ends while the screen is dimmed takes the dimming with it at once, and the
// wizard shows whole; the intro still ends at 6.9 s. Main thread.

#include "ui/interface_controller.h"

#include <optional>
#include <vector>

namespace tovrin {

struct IntroState {
    std::vector<WindowHandle> windows;
    // The wizard's fade-in and the dimming's fade-out, while the screen is dimmed.
    std::vector<uint64_t> dimming_timers;
    std::optional<uint64_t> end_timer;
    std::optional<uint64_t> sound;
    std::optional<uint64_t> event_monitor;
    // Hears of a compositing manager that ends while the screen is dimmed.
    std::optional<uint64_t> alpha_observer;
};

// Records the intro as played, then starts it and opens the wizard behind it.
void start_intro(TovrinUi& ui);
// The intro's timers.
void intro_fade_in(TovrinUi& ui);
void intro_end(TovrinUi& ui);
// Ends the intro at once; nothing when it already ended.
void intro_skip(TovrinUi& ui);
// Takes the dimming away at once and shows the wizard whole, for a screen
// whose windows' alpha stopped showing; the sound and the end stay.
void intro_drop_dimming(TovrinUi& ui);
// The event monitor: asks for the skip on the next turn of the run loop and swallows the event.
bool skip_intro_on_event(const UiEvent& event);

}
