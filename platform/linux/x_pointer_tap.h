#pragma once
// The snowball clicks' tap on X11: a passive synchronous grab of Shift and
// the left button on the root window, on its own connection and thread.
// While the pointer is frozen by the grab the handler decides: a swallowed
// press stays with us (its release comes to us too), a passed one is replayed
// to the window under the pointer. While every press must be seen (tree
// editing) the left button is grabbed with any modifier.

#include "platform/pointer_tap.h"

#include <atomic>
#include <string>

namespace tovrin {

class XPointerTap final : public PointerTap {
public:
    // `display_name` empty: $DISPLAY.
    explicit XPointerTap(std::string display_name);
    ~XPointerTap() override;
    XPointerTap(const XPointerTap&) = delete;
    XPointerTap& operator=(const XPointerTap&) = delete;

    bool run(const PointerTapCallbacks& callbacks, void (*installed)()) override;
    // The X server never switches a grab off on its own.
    void reenable() override { }
    void remove() override;

private:
    std::string display_name_;
    std::atomic<bool> stop_ { false };
    int wake_[2] { -1, -1 };
};

}
