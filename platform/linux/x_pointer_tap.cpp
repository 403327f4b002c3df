// The X11 stand-in for the snowball event tap.

#include "platform/linux/x_pointer_tap.h"

#include "platform/linux/x_display.h"

#include <X11/Xlib.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tovrin {

namespace {

// Caps Lock and Num Lock must not hide a Shift-press from the grab.
constexpr std::array<unsigned int, 4> LOCK_VARIANTS { 0, LockMask, Mod2Mask, LockMask | Mod2Mask };
constexpr unsigned int BUTTON_EVENTS = ButtonPressMask | ButtonReleaseMask;
constexpr int POLL_MS = 100;

void grab(Display* display, Window root, unsigned int modifiers)
{
    XGrabButton(display, Button1, modifiers, root, False, BUTTON_EVENTS, GrabModeSync, GrabModeAsync, None, None);
}

// Grabs Shift + left button, or the left button with any modifier; false when
// another client holds a conflicting grab.
bool grab_presses(Display* display, Window root, bool every_press)
{
    XErrorTrap trap(display);
    XUngrabButton(display, Button1, AnyModifier, root);
    if (every_press) {
        grab(display, root, AnyModifier);
    } else {
        for (unsigned int lock : LOCK_VARIANTS)
            grab(display, root, ShiftMask | lock);
    }
    XSync(display, False);
    return !trap.caught();
}

TapEvent tap_event(const XButtonEvent& button, TapEventKind kind)
{
    TapEvent event;
    event.kind = kind;
    event.x = static_cast<double>(button.x_root);
    event.y = static_cast<double>(button.y_root);
    event.shift = (button.state & ShiftMask) != 0;
    event.window = static_cast<int64_t>(button.subwindow);
    return event;
}

}

XPointerTap::XPointerTap(std::string display_name)
    : display_name_(std::move(display_name))
{
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        wake_[0] = -1;
        wake_[1] = -1;
    }
}

XPointerTap::~XPointerTap()
{
    for (int fd : wake_) {
        if (fd >= 0)
            ::close(fd);
    }
}

void XPointerTap::remove()
{
    stop_ = true;
    if (wake_[1] >= 0) {
        char byte = 1;
        [[maybe_unused]] ssize_t written = ::write(wake_[1], &byte, 1);
    }
}

bool XPointerTap::run(const PointerTapCallbacks& callbacks, void (*installed)())
{
    if (wake_[0] < 0)
        return false;
    DisplayHandle handle = open_x_display(display_name_);
    if (!handle)
        return false;
    Display* display = handle.get();
    Window root = DefaultRootWindow(display);
    bool every_press = callbacks.wants_every_press();
    if (!grab_presses(display, root, every_press))
        return false;
    installed();

    while (!stop_) {
        bool wanted = callbacks.wants_every_press();
        if (wanted != every_press) {
            every_press = wanted;
            grab_presses(display, root, every_press);
        }
        if (XPending(display) == 0) {
            std::array<pollfd, 2> fds { { { ConnectionNumber(display), POLLIN, 0 }, { wake_[0], POLLIN, 0 } } };
            int ready = ::poll(fds.data(), fds.size(), POLL_MS);
            if (ready < 0 && errno != EINTR)
                break;
            if (fds[1].revents & POLLIN) {
                char drained[16];
                while (::read(wake_[0], drained, sizeof drained) > 0) { }
            }
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == ButtonPress && event.xbutton.button == Button1) {
            TapVerdict verdict = callbacks.handle(tap_event(event.xbutton, TapEventKind::LeftDown));
            // Thaw the pointer before anything else: keep the press, or hand it
            // to the window under the pointer as if there were no grab.
            XAllowEvents(display, verdict == TapVerdict::Swallow ? AsyncPointer : ReplayPointer, event.xbutton.time);
            XFlush(display);
            callbacks.after();
        } else if (event.type == ButtonPress) {
            XAllowEvents(display, ReplayPointer, event.xbutton.time);
            XFlush(display);
        } else if (event.type == ButtonRelease && event.xbutton.button == Button1) {
            callbacks.handle(tap_event(event.xbutton, TapEventKind::LeftUp));
            callbacks.after();
        }
    }
    XUngrabButton(display, Button1, AnyModifier, root);
    XSync(display, False);
    stop_ = false; // the tap may be run again
    return true;
}

}
