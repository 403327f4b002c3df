// Looking at a running X desktop for end-to-end tests.

#include "platform/linux/tests/x_test_support.h"

#include "platform/linux/x_display.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Gives end-to-end tests their own X server and a client connection for inspecting and steering a
// desktop. PrivateXServer owns an Xvfb process for its lifetime, and TestDisplay holds one
// connection plus the root window that its queries start from. Queries read window properties and
// the window tree directly, while state changes are sent as requests that the window manager
// carries out later. Calls that change something end with XSync, so the server has processed them
// on return, though other clients may not have reacted yet.
extern char** environ;

namespace tovrin {

// Returns as soon as the process is started, before the server need be accepting connections, so a
// first TestDisplay::open may still give null. If the process can't be started, the display name
// is left empty.
PrivateXServer::PrivateXServer()
{
    static int attempt = 0;
    // Each process id remainder gets a block of four displays, from 300 up to 12299. Id 12345
    // gives 300 + 345 * 4 = 1680, so successive servers use :1680 to :1683 and the fifth starts
    // again at :1680.
    int number = 300 + static_cast<int>(getpid() % 3000) * 4 + (attempt++ % 4);
    display_ = ":" + std::to_string(number);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv { "Xvfb", display_, "-screen", "0", "1280x800x24", "-nolisten", "tcp" };
    std::vector<char*> pointers;
    for (auto& argument : argv)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "Xvfb", &actions, nullptr, pointers.data(), environ) != 0) {
        pid = -1;
        display_.clear();
    }
    pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

PrivateXServer::~PrivateXServer()
{
    // The check matters because kill with -1 would signal every process the user may signal.
    // Waiting afterwards reaps the child, so no zombie is left.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

struct TestDisplay::Impl {
    DisplayHandle display;
    Window root { 0 };

    Window top_level(Window window) { return top_level_of(display.get(), window); }
};

TestDisplay::TestDisplay(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl))
{
}

TestDisplay::~TestDisplay() = default;

// Returns null when no connection can be made, so a returned object has both a display and a root
// window.
std::unique_ptr<TestDisplay> TestDisplay::open(const std::string& name)
{
    auto impl = std::make_unique<Impl>();
    impl->display = open_x_display(name);
    if (!impl->display)
        return nullptr;
    impl->root = DefaultRootWindow(impl->display.get());
    return std::unique_ptr<TestDisplay>(new TestDisplay(std::move(impl)));
}

// Depends on a window manager that publishes its client list; without that list nothing is found.
// The title must match exactly, and the first match in list order wins.
std::optional<uint64_t> TestDisplay::client_by_title(const std::string& title)
{
    Display* d = impl_->display.get();
    auto clients = read_cardinals(d, impl_->root, atom(d, "_NET_CLIENT_LIST"), XA_WINDOW);
    if (!clients)
        return std::nullopt;
    for (unsigned long client : *clients) {
        auto name = read_text(d, client, atom(d, "_NET_WM_NAME"), atom(d, "UTF8_STRING"));
        // The older name is read only when the UTF-8 one is missing, not when it merely differs
        // from the title.
        if (!name)
            name = read_text(d, client, XA_WM_NAME, XA_STRING);
        if (name && *name == title)
            return client;
    }
    return std::nullopt;
}

std::optional<XRect> TestDisplay::frame_of(uint64_t client)
{
    Display* d = impl_->display.get();
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d, client, &attributes))
        return std::nullopt;
    Window child = 0;
    int x = 0;
    int y = 0;
    // Window attributes give a position relative to the parent, which may be a window manager's
    // frame, so the client's origin is translated to root coordinates instead.
    if (!XTranslateCoordinates(d, client, impl_->root, 0, 0, &x, &y, &child))
        return std::nullopt;
    XClient model;
    model.geometry = { x, y, attributes.width, attributes.height };
    // The extents come as left, right, top, bottom and are copied in that order. If there are
    // fewer than four, the model keeps its initial extents.
    if (auto extents = read_cardinals(d, client, atom(d, "_NET_FRAME_EXTENTS"), XA_CARDINAL); extents && extents->size() >= 4) {
        for (size_t i = 0; i < 4; ++i)
            model.frame_extents[i] = static_cast<int64_t>((*extents)[i]);
    }
    return client_frame(model);
}

std::optional<XRect> TestDisplay::top_level_rect(uint64_t window)
{
    Display* d = impl_->display.get();
    Window top = impl_->top_level(static_cast<Window>(window));
    if (top == 0)
        return std::nullopt;
    return outer_rect(d, top);
}

bool TestDisplay::viewable(uint64_t client)
{
    XWindowAttributes attributes;
    // IsViewable also requires every ancestor to be mapped, so a mapped client inside an unmapped
    // frame gives false.
    return XGetWindowAttributes(impl_->display.get(), client, &attributes) && attributes.map_state == IsViewable;
}

std::optional<uint64_t> TestDisplay::active_window()
{
    Display* d = impl_->display.get();
    auto active = read_cardinals(d, impl_->root, atom(d, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
    // A window manager may publish window 0 to say that nothing is active, which is treated like a
    // missing property.
    if (!active || active->empty() || (*active)[0] == 0)
        return std::nullopt;
    return (*active)[0];
}

// Looks only at direct children of the root and reads the class from those windows themselves, so
// a client inside a frame is not searched for. Results run from bottom to top of the stack and
// leave out windows that aren't viewable.
std::vector<uint64_t> TestDisplay::top_levels_of_class(const std::string& class_name)
{
    Display* d = impl_->display.get();
    std::vector<uint64_t> found;
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, impl_->root, &root_return, &parent, &children, &count))
        return found;
    for (unsigned int i = 0; i < count; ++i) {
        XClassHint hint {};
        if (!XGetClassHint(d, children[i], &hint))
            continue;
        // Compared before the strings are freed; Xlib allocates the two separately, so each needs
        // its own XFree.
        bool matches = hint.res_class && class_name == hint.res_class;
        if (hint.res_name)
            XFree(hint.res_name);
        if (hint.res_class)
            XFree(hint.res_class);
        if (matches && viewable(children[i]))
            found.push_back(children[i]);
    }
    if (children)
        XFree(children);
    return found;
}

uint64_t TestDisplay::root_window() const { return impl_->root; }

std::optional<PixelBlock> TestDisplay::window_pixels(uint64_t window, XRect area)
{
    Display* d = impl_->display.get();
    // Reading an unmapped window or an area outside it raises an X error, which Xlib's default
    // handler answers by ending the process. The trap turns that into an empty result.
    XErrorTrap trap(d);
    XImage* image = XGetImage(d, window, static_cast<int>(area.x), static_cast<int>(area.y), static_cast<unsigned>(area.width),
        static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    // Forces any pending error to arrive before the trap is asked about it.
    XSync(d, False);
    if (!image || trap.caught()) {
        if (image)
            XDestroyImage(image);
        return std::nullopt;
    }
    PixelBlock block;
    block.area = area;
    block.pixels.resize(static_cast<size_t>(area.width * area.height));
    for (int64_t y = 0; y < area.height; ++y) {
        // Pixels are stored row by row: in an area 4 wide, x = 1 and y = 2 go to index 2 * 4 + 1 =
        // 9.
        for (int64_t x = 0; x < area.width; ++x)
            block.pixels[static_cast<size_t>(y * area.width + x)] = static_cast<uint32_t>(XGetPixel(image, static_cast<int>(x), static_cast<int>(y)));
    }
    XDestroyImage(image);
    return block;
}

// Compares top-level windows, since only siblings share a stacking order. Two windows under the
// same top level get equal indexes, so neither is above the other.
bool TestDisplay::stacked_above(uint64_t upper, uint64_t lower)
{
    Display* d = impl_->display.get();
    Window upper_top = impl_->top_level(upper);
    Window lower_top = impl_->top_level(lower);
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!upper_top || !lower_top || !XQueryTree(d, impl_->root, &root_return, &parent, &children, &count))
        return false;
    // Bottom to top.
    int upper_index = -1;
    // An index of -1 means the window was not among the root's children, which makes the answer
    // false.
    int lower_index = -1;
    for (unsigned int i = 0; i < count; ++i) {
        if (children[i] == upper_top)
            upper_index = static_cast<int>(i);
        if (children[i] == lower_top)
            lower_index = static_cast<int>(i);
    }
    if (children)
        XFree(children);
    return upper_index >= 0 && lower_index >= 0 && upper_index > lower_index;
}

// A compositing manager holds a selection named after its screen for as long as it runs,
// "_NET_WM_CM_S0" for screen 0, so an owner is enough to show that one is there.
bool TestDisplay::compositor_running()
{
    Display* d = impl_->display.get();
    std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
    return XGetSelectionOwner(d, atom(d, name.c_str())) != None;
}

std::optional<std::vector<unsigned long>> TestDisplay::cardinals(uint64_t window, const std::string& property)
{
    Display* d = impl_->display.get();
    return read_cardinals(d, window, atom(d, property.c_str()), XA_CARDINAL);
}

void TestDisplay::set_cardinals(uint64_t window, const std::string& property, const std::vector<unsigned long>& values)
{
    Display* d = impl_->display.get();
    // Format 32 means an array of C longs to Xlib, even where a long has 64 bits, which is why the
    // values are unsigned long. An empty vector leaves the property present with no items.
    XChangeProperty(d, window, atom(d, property.c_str()), XA_CARDINAL, 32, PropModeReplace,
        reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
    XSync(d, False);
}

namespace {

// Asks the window manager to add or remove one or two of a client's states,
// as a pager does on the user's behalf.
void request_states(Display* d, Window root, uint64_t client, bool add, const char* first, const char* second)
{
    XEvent message {};
    message.xclient.type = ClientMessage;
    message.xclient.window = client;
    message.xclient.message_type = atom(d, "_NET_WM_STATE");
    message.xclient.format = 32;
    message.xclient.data.l[0] = add ? 1 : 0;
    message.xclient.data.l[1] = static_cast<long>(atom(d, first));
    // Zero says that there is no second state to change.
    message.xclient.data.l[2] = second ? static_cast<long>(atom(d, second)) : 0;
    message.xclient.data.l[3] = 2;
    // Sent to the root with the substructure masks because that is where a window manager listens
    // for such requests. The sync doesn't wait for it to act, so a caller has to poll has_state
    // for the outcome.
    XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
    XSync(d, False);
}

}

void TestDisplay::request_full_screen(uint64_t client, bool full_screen)
{
    request_states(impl_->display.get(), impl_->root, client, full_screen, "_NET_WM_STATE_FULLSCREEN", nullptr);
}

void TestDisplay::request_maximised(uint64_t client, bool maximised)
{
    // Both directions travel in one message, so the window manager can apply them as a single
    // change.
    request_states(impl_->display.get(), impl_->root, client, maximised, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
}

void TestDisplay::request_state(uint64_t client, const std::string& state, bool on)
{
    request_states(impl_->display.get(), impl_->root, client, on, state.c_str(), nullptr);
}

bool TestDisplay::has_state(uint64_t client, const std::string& state)
{
    Display* d = impl_->display.get();
    auto states = read_cardinals(d, client, atom(d, "_NET_WM_STATE"), XA_ATOM);
    // A client without the state property counts as having none of the states.
    return states && std::find(states->begin(), states->end(), atom(d, state.c_str())) != states->end();
}

// Sets the title, class, size and decoration hints before mapping, because a window manager reads
// them when it first handles the window. On return the map request has reached the server, but a
// window manager may not have placed the window yet.
uint64_t TestDisplay::open_undecorated_window(XRect place, const std::string& title)
{
    Display* d = impl_->display.get();
    XSetWindowAttributes attributes {};
    attributes.background_pixel = 0x3a5f2a;
    Window window = XCreateWindow(d, impl_->root, static_cast<int>(place.x), static_cast<int>(place.y),
        static_cast<unsigned int>(place.width), static_cast<unsigned int>(place.height), 0, CopyFromParent, InputOutput,
        CopyFromParent, CWBackPixel, &attributes);
    XStoreName(d, window, title.c_str());
    XClassHint class_hint {};
    // A mutable string, since XClassHint takes non-const pointers; the server keeps its own copy
    // once the property is set. Tests can find the window by this name through
    // top_levels_of_class.
    std::string class_name = "TovrinTestWindow";
    class_hint.res_name = class_name.data();
    class_hint.res_class = class_name.data();
    XSetClassHint(d, window, &class_hint);
    // Placed where the program asks, not where the window manager would.
    XSizeHints size_hints {};
    size_hints.flags = USPosition | USSize;
    size_hints.x = static_cast<int>(place.x);
    size_hints.y = static_cast<int>(place.y);
    size_hints.width = static_cast<int>(place.width);
    size_hints.height = static_cast<int>(place.height);
    XSetWMNormalHints(d, window, &size_hints);
    // Motif hints: flags = decorations, decorations = none.
    const unsigned long motif[5] = { 2, 0, 0, 0, 0 };
    Atom motif_hints = atom(d, "_MOTIF_WM_HINTS");
    XChangeProperty(d, window, motif_hints, motif_hints, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(motif), 5);
    XMapWindow(d, window);
    XSync(d, False);
    return window;
}

void TestDisplay::close_window(uint64_t window)
{
    Display* d = impl_->display.get();
    // Destroys the window outright; its client is not asked to close it first.
    XDestroyWindow(d, window);
    XSync(d, False);
}

std::optional<uint64_t> TestDisplay::selection_owner(const std::string& selection)
{
    Display* d = impl_->display.get();
    Window owner = XGetSelectionOwner(d, atom(d, selection.c_str()));
    if (owner == 0)
        return std::nullopt;
    return owner;
}

}
