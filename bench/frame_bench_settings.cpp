// The live settings of the frame benchmark, set apart from the snow world's
// headers (both name the snow kinds' texts).

#include "config/live_settings.h"

namespace tovrin {

void set_blizzard_for_bench()
{
    SNOWING.store(1);
    AMOUNT_LEVEL.store(3);
}

}
