// Reading the live settings for a frame.

#include "frame/live_inputs.h"

#include "config/live_settings.h"

namespace tovrin {

LiveSnowSettings read_live_snow_settings()
{
    return LiveSnowSettings { SNOWING.load() != 0, AMOUNT_LEVEL.load(), SNOW_KIND.load(), BUMP_LEVEL.load() };
}

}
