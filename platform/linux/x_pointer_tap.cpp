// The X11 stand-in for the snowball event tap.

#include "platform/linux/x_pointer_tap.h"

#include "platform/linux/x_display.h"

#include <X11/Xlib.h>

#include <array>
#include <deque>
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

// Windows looked at below a frame before giving up on finding its client.
constexpr size_t MAX_WINDOWS_SEARCHED = 256;

bool has_wm_state(Display* display, Window window, Atom wm_state)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    int status = XGetWindowProperty(display, window, wm_state, 0, 0, False, AnyPropertyType, &type, &format, &count,
        &remaining, &data);
    if (data)
        XFree(data);
    return status == Success && type != 0;
}

// The root's child under the pointer is the window manager's frame when one
// reparents: the window that matters is the client inside it, the first
// window at or below it that carries WM_STATE (nearest first). A window
// without such a client stands for itself.
Window client_window(Display* display, Window top)
{
    if (top == 0)
        return 0;
    XErrorTrap trap(display);
    Atom wm_state = atom(display, "WM_STATE");
    std::deque<Window> pending { top };
    for (size_t searched = 0; !pending.empty() && searched < MAX_WINDOWS_SEARCHED; ++searched) {
        Window window = pending.front();
        pending.pop_front();
        if (has_wm_state(display, window, wm_state))
            return window;
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count) && children) {
            // Children come bottom first; the top-most is the likelier client.
            for (unsigned int i = count; i > 0; --i)
                pending.push_back(children[i - 1]);
        }
        if (children)
            XFree(children);
    }
    return top;
}

// Positions in points, as every other position of the desktop: root pixels
// over the desktop's scale.
TapEvent tap_event(Display* display, const XButtonEvent& button, TapEventKind kind, double scale)
{
    TapEvent event;
    event.kind = kind;
    event.x = static_cast<double>(button.x_root) / scale;
    event.y = static_cast<double>(button.y_root) / scale;
    event.shift = (button.state & ShiftMask) != 0;
    if (kind == TapEventKind::LeftDown)
        event.window = static_cast<int64_t>(client_window(display, button.subwindow));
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
    const double scale = read_desktop_scale(display);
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
            TapVerdict verdict = callbacks.handle(tap_event(display, event.xbutton, TapEventKind::LeftDown, scale));
            // Thaw the pointer before anything else: keep the press, or hand it
            // to the window under the pointer as if there were no grab.
            XAllowEvents(display, verdict == TapVerdict::Swallow ? AsyncPointer : ReplayPointer, event.xbutton.time);
            XFlush(display);
            callbacks.after();
        } else if (event.type == ButtonPress) {
            XAllowEvents(display, ReplayPointer, event.xbutton.time);
            XFlush(display);
        } else if (event.type == ButtonRelease && event.xbutton.button == Button1) {
            callbacks.handle(tap_event(display, event.xbutton, TapEventKind::LeftUp, scale));
            callbacks.after();
        }
    }
    XUngrabButton(display, Button1, AnyModifier, root);
    XSync(display, False);
    stop_ = false; // the tap may be run again
    return true;
}

}
