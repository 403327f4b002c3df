// The interface controller and its record.

#include "ui/interface_controller.h"

#include "base/log.h"
#include "config/live_settings.h"

namespace tovrin {

// Holds the shared controller slot, empties the record it carries and turns the closing of the
// wizard window into a saved welcomed flag.
std::shared_ptr<TovrinUi> UI_CONTROLLER;

std::string_view wizard_page_name(WizardPage page)
{
    switch (page) {
    case WizardPage::Welcome:
        return "Welcome";
    case WizardPage::Snowballs:
        return "Snowballs";
    case WizardPage::Motion:
        return "Motion";
    case WizardPage::Weather:
        return "Weather";
    case WizardPage::Done:
        return "Done";
    }
    // Reached only by a value that matches no enumerator, such as one cast from 9.
    return "Welcome";
}

void drop_ui_state(UiState& state)
{
    state.settings_window.reset();
    state.wizard_city_field.reset();
    state.wizard_window.reset();
    state.pages.clear();
    state.intro.reset();
    state.notice_panel.reset();
    state.notice.reset();
}

void TovrinUi::window_will_close(const UiWindow* window)
{
    // Compared by address, so the hook has to run while the record still holds the wizard window.
    if (!window || window != state.wizard_window.get())
        return;
    WELCOMED.exchange(1);
    save_live_settings();
    log_line("wizard: closed, welcomed=1");
}

void reset_interface_controller_for_test()
{
    UI_CONTROLLER.reset();
    UI_REFRESH_REQUESTED.store(false);
}

}
