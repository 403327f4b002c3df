#pragma once
// The clicks the event tap hands to the render thread, and the snow rectangles
// it tests presses against. A pause drops both, so a press held when the snow
// stopped does not make a snowball when it resumes.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/rect.h"

namespace tovrin {

// One queued mouse event in desktop pixels.
struct ClickEvent {
    float x { 0.0f };
    // 1 press, 0 release.
    uint8_t down { 0 };
    float y { 0.0f };

    friend bool operator==(const ClickEvent&, const ClickEvent&) = default;
};

struct ClickQueue {
    std::mutex lock;
    std::vector<ClickEvent> events;
};
extern ClickQueue CLICK_QUEUE;

struct RectList {
    std::mutex lock;
    std::vector<Rect> rects;
};
// Where a Shift-press lands on snow or a ball, as the last frame published it.
extern RectList SNOW_GRAB_RECTS;

// The tap took the last press, so it takes the next left release too.
extern std::atomic<bool> PRESS_TAKEN;

// Forgets queued clicks, the published snow rectangles and a taken press.
void reset_click_input();

}
