/*
 * Stores test values straight into the live settings' globals, with each switch written as 1 or 0
 * and no range check on levels, modes or kinds.
 */
#include "frame/tests/live_settings_access.h"

#include "config/live_settings.h"

namespace tovrin::testing {

void reset_live_settings() { reset_live_settings_for_test(); }
void set_snowing(bool snowing) { SNOWING.store(snowing ? 1 : 0); }
void set_shy(uint8_t mode, bool snow)
{
    SHY_MODE.store(mode);
    SHY_SNOW.store(snow ? 1 : 0);
}
void set_amount(uint8_t level, uint8_t snow_kind, bool automatic)
{
    AMOUNT_LEVEL.store(level);
    SNOW_KIND.store(snow_kind);
    AUTO_AMOUNT.store(automatic ? 1 : 0);
}

}
