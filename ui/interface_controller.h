#pragma once
// The interface controller: the one object that drives the settings window,
// the first-run wizard, the intro and the notice panel, with its record
// `UiState`; the main-thread slot `UI_CONTROLLER` through which code without
// the application delegate at hand finds it. `UI_REFRESH_REQUESTED`, the flag
// through which other threads ask the tick to refresh the menu and the
// settings window, lives with the update state, whose changes raise it most.

#include "platform/toolkit.h"
#include "update/update_state.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace tovrin {

// The pages of the first-run wizard; the names appear in the log.
enum class WizardPage : uint8_t { Welcome = 0, Snowballs = 1, Motion = 2, Weather = 3, Done = 4 };
std::string_view wizard_page_name(WizardPage page);

// Built by the Parts that own them; the controller only holds them.
struct SettingsWindow;
struct IntroState;
struct Notice;

struct UiState {
    std::vector<WizardPage> pages;
    WindowHandle notice_panel;
    std::shared_ptr<SettingsWindow> settings_window;
    WindowHandle wizard_window;
    size_t page_index { 0 };
    // The weather page offers a typed city in place of this computer's
    // location, which turned out not to be available; the field it is typed in.
    bool wizard_offers_city { false };
    ViewHandle wizard_city_field;
    // Find was pressed there: the page says how the lookup goes and stays
    // until it has found the city.
    bool wizard_city_asked { false };
    std::shared_ptr<IntroState> intro;
    std::shared_ptr<Notice> notice;
    bool settings_shown_before { false };
};

// Releases the record's windows, pages, intro, notice panel and notice, in
// that order. It closes nothing and writes nothing.
void drop_ui_state(UiState& state);

class TovrinUi : public std::enable_shared_from_this<TovrinUi> {
public:
    TovrinUi() = default;
    ~TovrinUi() { drop_ui_state(state); }
    TovrinUi(const TovrinUi&) = delete;
    TovrinUi& operator=(const TovrinUi&) = delete;

    // The windows' will-close hook: closing the wizard window records that the
    // user has been welcomed; closing any other window changes nothing.
    void window_will_close(const UiWindow* window);

    UiState state;
};

// The one controller, made at launch; main thread only. Null before launch.
extern std::shared_ptr<TovrinUi> UI_CONTROLLER;

void reset_interface_controller_for_test();

}
