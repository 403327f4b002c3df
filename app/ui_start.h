#pragma once
// The last step of the launch: drawing starts, then the event tap, the status
// icon with its menu, the update thread, the first window the user sees, the
// delegate's timers and, with "--test-window", the test window.

#include "app/app_delegate.h"
#include "config/options.h"
#include "config/settings.h"

#include <cstdint>
#include <string_view>

namespace tovrin {

// What the user sees first.
struct FirstWindow {
    enum class Kind : uint8_t { None, Settings, Wizard, Intro };
    Kind kind { Kind::None };
    // The wizard's start page (1 is the first; 0 counts as 1).
    uint64_t page { 1 };
    // A layout self-check 0.5 s after the window opens.
    bool check { false };

    friend bool operator==(const FirstWindow&, const FirstWindow&) = default;
};

// From "--show" (settings, wizard, wizard:N, intro), else on a first run
// without "--quit-after", "--snapshot" and "--test-window": the wizard when
// the settings say the user was welcomed or the intro played or "--no-intro"
// is given, otherwise the intro.
FirstWindow decide_first_window(const Opts& opts, const Settings& settings, bool welcomed);

// "wizard:" followed by an unsigned decimal number (an optional "+" first)
// gives that page; anything else gives page 1.
uint64_t wizard_page_from_show(std::string_view show);

// Opens `first` through the delegate's hooks, with its self-check when it asks for one.
void open_first_window(AppDelegateState& state, const FirstWindow& first);

// Runs once, on the main thread, with the toolkit installed.
void start_ui(AppDelegateState& state);

}
