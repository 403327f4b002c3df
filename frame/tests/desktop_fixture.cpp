// The desktop tests' reset of process-wide state.

#include "frame/tests/desktop_fixture.h"

#include "config/live_settings.h"
#include "config/options.h"

namespace tovrin {

// Puts the process-wide desktop, screen, click, shy and option state back to fixed values, so no
// test inherits what an earlier one changed.
void DesktopTest::reset_all()
{
    reset_desktop_state_for_test();
    reset_screens_for_test();
    reset_click_input();
    SHY_MODE = 0;
    SHY_SNOW = 1;
    OPTS.set_for_test(Opts {});
}

void DesktopTest::set_shy_mode(uint8_t mode) { SHY_MODE = mode; }

void DesktopTest::set_shy_snow(uint8_t hide_snow) { SHY_SNOW = hide_snow; }

}
