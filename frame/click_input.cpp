// The queue between the event tap and the frame function.

#include "frame/click_input.h"

namespace tovrin {

ClickQueue CLICK_QUEUE;
RectList SNOW_GRAB_RECTS;
std::atomic<bool> PRESS_TAKEN { false };

void reset_click_input()
{
    {
        std::lock_guard lock(SNOW_GRAB_RECTS.lock);
        SNOW_GRAB_RECTS.rects.clear();
    }
    {
        std::lock_guard lock(CLICK_QUEUE.lock);
        CLICK_QUEUE.events.clear();
    }
    PRESS_TAKEN = false;
}

}
