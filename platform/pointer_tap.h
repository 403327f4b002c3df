#pragma once
// The snowball clicks' tap: on the real desktop it sees every left press and
// release the user makes (or, outside tree editing, only those with Shift
// held) before the window under the pointer does, and lets each through or
// swallows it as its handler says.

#include <cstdint>

namespace tovrin {

enum class TapEventKind : uint8_t {
    LeftDown,
    LeftUp,
    // The system switched the tap off: it answered too slowly, or the user's
    // input did. The handler decides whether it comes back.
    DisabledByTimeout,
    DisabledByUserInput,
};

// One event in points of the global screen space.
struct TapEvent {
    TapEventKind kind { TapEventKind::LeftDown };
    double x { 0.0 };
    double y { 0.0 };
    bool shift { false };
    int64_t window { 0 }; // the window under the pointer; 0 when unknown
};

enum class TapVerdict : uint8_t {
    Pass,
    Swallow,
};

struct PointerTapCallbacks {
    // Decides on an event; quick, and logs nothing (the press is still frozen).
    TapVerdict (*handle)(const TapEvent& event);
    // Runs once the event was let through or swallowed: logs what was decided.
    void (*after)();
    // Whether every left press must be seen (tree editing), not only Shift-presses.
    bool (*wants_every_press)();
};

class PointerTap {
public:
    virtual ~PointerTap() = default;
    // Creates the tap and runs it on the calling thread until it is removed;
    // `installed` runs once it sees events. False when it could not be created.
    virtual bool run(const PointerTapCallbacks& callbacks, void (*installed)()) = 0;
    // Switches the tap back on after the system switched it off.
    virtual void reenable() = 0;
    // Ends `run` from any thread (also from inside a callback).
    virtual void remove() = 0;
};

}
