// Overlay windows and their MIT-SHM surfaces on X11.

#include "platform/linux/linux_overlays.h"

#include "base/clock.h"
#include "base/log.h"
#include "base/numbers.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace tovrin {

namespace {

// How long a surface waits for the server to finish reading it before it is
// drawn into again; a window destroyed under a put never answers.
constexpr int COMPLETION_TIMEOUT_MS = 100;
constexpr double FADE_STEP_SECONDS = 1.0 / 30.0;

double seconds_now() { return static_cast<double>(now().ns) / 1e9; }

}

std::shared_ptr<PresentConnection> PresentConnection::open(const std::string& display_name)
{
    DisplayHandle display = open_x_display(display_name);
    if (!display)
        return nullptr;
    return std::shared_ptr<PresentConnection>(new PresentConnection(std::move(display)));
}

PresentConnection::PresentConnection(DisplayHandle display)
    : display_(std::move(display))
{
    int major = 0;
    int minor = 0;
    Bool pixmaps = False;
    shm_available_ = XShmQueryVersion(display_.get(), &major, &minor, &pixmaps);
    if (shm_available_)
        completion_type_ = XShmGetEventBase(display_.get()) + ShmCompletion;
}

void PresentConnection::expect_completion(ShmSeg segment) { awaited_.push_back(segment); }

bool PresentConnection::wait_for_completion(ShmSeg segment, int timeout_ms)
{
    Display* d = display_.get();
    Instant started = now();
    while (std::find(awaited_.begin(), awaited_.end(), segment) != awaited_.end()) {
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == completion_type_) {
                ShmSeg done = reinterpret_cast<XShmCompletionEvent&>(event).shmseg;
                auto found = std::find(awaited_.begin(), awaited_.end(), done);
                if (found != awaited_.end())
                    awaited_.erase(found);
            }
        }
        if (std::find(awaited_.begin(), awaited_.end(), segment) == awaited_.end())
            break;
        double waited_ms = elapsed_seconds(started, now()) * 1000.0;
        if (waited_ms >= timeout_ms) {
            std::erase(awaited_, segment);
            return false;
        }
        pollfd fd { ConnectionNumber(d), POLLIN, 0 };
        poll(&fd, 1, std::max(1, timeout_ms - static_cast<int>(waited_ms)));
    }
    return true;
}

std::unique_ptr<XImageSurface> XImageSurface::create(std::shared_ptr<PresentConnection> connection, Visual* visual,
    uint32_t width, uint32_t height)
{
    if (width == 0 || height == 0 || width > INT16_MAX || height > INT16_MAX)
        return nullptr;
    std::unique_ptr<XImageSurface> surface(new XImageSurface());
    surface->connection_ = connection;
    surface->width_ = width;
    surface->height_ = height;
    std::lock_guard guard(connection->lock);
    Display* d = connection->display();

    if (connection->shm_available()) {
        XImage* image = XShmCreateImage(d, visual, 32, ZPixmap, nullptr, &surface->segment_, width, height);
        if (image) {
            size_t bytes = static_cast<size_t>(image->bytes_per_line) * height;
            int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
            void* address = id >= 0 ? shmat(id, nullptr, 0) : reinterpret_cast<void*>(-1);
            if (address != reinterpret_cast<void*>(-1)) {
                surface->segment_.shmid = id;
                surface->segment_.shmaddr = static_cast<char*>(address);
                surface->segment_.readOnly = False;
                image->data = surface->segment_.shmaddr;
                bool failed = false;
                {
                    XErrorTrap trap(d);
                    XShmAttach(d, &surface->segment_);
                    XSync(d, False);
                    failed = trap.caught();
                }
                // Once both sides are attached the segment goes when the last
                // one detaches, also when this process dies.
                shmctl(id, IPC_RMID, nullptr);
                if (!failed) {
                    surface->image_ = image;
                    surface->shm_attached_ = true;
                    return surface;
                }
                shmdt(address);
            } else if (id >= 0) {
                shmctl(id, IPC_RMID, nullptr);
            }
            image->data = nullptr;
            XDestroyImage(image);
        }
    }

    // No shared memory: an image in our own memory, copied into each request.
    size_t bytes = static_cast<size_t>(width) * 4 * height;
    auto* data = static_cast<char*>(std::calloc(bytes, 1));
    if (!data)
        return nullptr;
    XImage* image = XCreateImage(d, visual, 32, ZPixmap, 0, data, width, height, 32, 0);
    if (!image) {
        std::free(data);
        return nullptr;
    }
    surface->image_ = image;
    return surface;
}

XImageSurface::~XImageSurface()
{
    if (!image_)
        return;
    std::lock_guard guard(connection_->lock);
    Display* d = connection_->display();
    if (shm_attached_) {
        if (put_pending_)
            connection_->wait_for_completion(segment_.shmseg, COMPLETION_TIMEOUT_MS);
        XShmDetach(d, &segment_);
        XSync(d, False);
        shmdt(segment_.shmaddr);
        image_->data = nullptr;
    }
    XDestroyImage(image_);
}

size_t XImageSurface::bytes_per_row() const { return static_cast<size_t>(image_->bytes_per_line); }

uint8_t* XImageSurface::lock()
{
    if (put_pending_) {
        std::lock_guard guard(connection_->lock);
        connection_->wait_for_completion(segment_.shmseg, COMPLETION_TIMEOUT_MS);
        put_pending_ = false;
    }
    return reinterpret_cast<uint8_t*>(image_->data);
}

Rect XImageSurface::put(Window window, GC gc, const Rect& area, bool last)
{
    int32_t left = std::clamp<int32_t>(area.l, 0, static_cast<int32_t>(width_));
    int32_t top = std::clamp<int32_t>(area.t, 0, static_cast<int32_t>(height_));
    int32_t right = std::clamp<int32_t>(area.r, left, static_cast<int32_t>(width_));
    int32_t bottom = std::clamp<int32_t>(area.b, top, static_cast<int32_t>(height_));
    if (right <= left || bottom <= top)
        return {};
    Display* d = connection_->display();
    auto w = static_cast<unsigned>(right - left);
    auto h = static_cast<unsigned>(bottom - top);
    if (shm_attached_) {
        XShmPutImage(d, window, gc, image_, left, top, left, top, w, h, last ? True : False);
        if (last) {
            connection_->expect_completion(segment_.shmseg);
            put_pending_ = true;
        }
    } else {
        XPutImage(d, window, gc, image_, left, top, left, top, w, h);
    }
    if (last)
        XFlush(d);
    return Rect { left, top, right, bottom };
}

XOverlayLayer::XOverlayLayer(std::shared_ptr<PresentConnection> connection, Window window, Visual* visual)
    : connection_(std::move(connection))
    , window_(window)
    , visual_(visual)
{
}

XOverlayLayer::~XOverlayLayer()
{
    if (gc_) {
        std::lock_guard guard(connection_->lock);
        XFreeGC(connection_->display(), gc_);
        XFlush(connection_->display());
    }
}

std::unique_ptr<CpuSurface> XOverlayLayer::create_surface(uint32_t width, uint32_t height)
{
    return XImageSurface::create(connection_, visual_, width, height);
}

void XOverlayLayer::set_contents(CpuSurface& surface)
{
    set_changed_contents(surface, Rect { 0, 0, static_cast<int32_t>(surface.width()), static_cast<int32_t>(surface.height()) });
}

void XOverlayLayer::set_changed_contents(CpuSurface& surface, const Rect& changed)
{
    // Only surfaces this layer made can be shown, as on any window server.
    auto& image = dynamic_cast<XImageSurface&>(surface);
    std::lock_guard guard(connection_->lock);
    if (!gc_)
        gc_ = XCreateGC(connection_->display(), window_, 0, nullptr);
    // The window keeps the rest of the last picture; only what changed is sent.
    last_put_ = image.put(window_, gc_, changed);
    last_parts_.assign(1, last_put_);
    ++contents_changes_;
}

void XOverlayLayer::set_changed_parts(CpuSurface& surface, std::span<const Rect> parts)
{
    auto& image = dynamic_cast<XImageSurface&>(surface);
    std::lock_guard guard(connection_->lock);
    if (!gc_)
        gc_ = XCreateGC(connection_->display(), window_, 0, nullptr);
    last_parts_.clear();
    // The completion is asked for on the last part that is sent at all.
    auto inside = [&](const Rect& part) {
        return std::max(part.l, 0) < std::min<int64_t>(part.r, image.width()) && std::max(part.t, 0) < std::min<int64_t>(part.b, image.height());
    };
    size_t last_sent = parts.size();
    for (size_t i = parts.size(); i-- > 0;) {
        if (inside(parts[i])) {
            last_sent = i;
            break;
        }
    }
    bool any = false;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (!inside(parts[i]))
            continue;
        Rect put = image.put(window_, gc_, parts[i], i == last_sent);
        if (put.l >= put.r || put.t >= put.b)
            continue;
        last_put_ = any ? Rect { std::min(last_put_.l, put.l), std::min(last_put_.t, put.t), std::max(last_put_.r, put.r),
                               std::max(last_put_.b, put.b) }
                        : put;
        any = true;
        last_parts_.push_back(put);
    }
    if (!parts.empty())
        ++contents_changes_;
}

LinuxOverlayHost::LinuxOverlayHost(Display* display, std::shared_ptr<PresentConnection> present,
    std::function<std::pair<int64_t, int64_t>()> origin, std::function<void(double, std::function<bool()>)> schedule)
    : display_(display)
    , root_(DefaultRootWindow(display))
    , present_(std::move(present))
    , origin_(std::move(origin))
    , schedule_(std::move(schedule))
{
    have_visual_ = XMatchVisualInfo(display_, DefaultScreen(display_), 32, TrueColor, &visual_);
    if (have_visual_)
        colormap_ = XCreateColormap(display_, root_, visual_.visual, AllocNone);
    // Windows mapped or raised over the overlays are noticed here.
    XSelectInput(display_, root_, SubstructureNotifyMask);
}

LinuxOverlayHost::~LinuxOverlayHost()
{
    for (const Overlay& overlay : overlays_)
        XDestroyWindow(display_, overlay.window);
    if (colormap_)
        XFreeColormap(display_, colormap_);
    XFlush(display_);
}

bool LinuxOverlayHost::compositor_running()
{
    std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display_));
    return XGetSelectionOwner(display_, atom(display_, name.c_str())) != None;
}

void LinuxOverlayHost::set_empty_input_shape(Window window)
{
    XserverRegion region = XFixesCreateRegion(display_, nullptr, 0);
    XFixesSetWindowShapeRegion(display_, window, ShapeInput, 0, 0, region);
    XFixesDestroyRegion(display_, region);
}

OverlayWindow LinuxOverlayHost::create_overlay(const ScreenInfo&, Rect desktop, uint32_t width, uint32_t height)
{
    if (!have_visual_) {
        log_line("overlays: the display has no 32-bit visual");
        return {};
    }
    auto [origin_x, origin_y] = origin_();
    XSetWindowAttributes attributes {};
    attributes.override_redirect = True;
    attributes.border_pixel = 0;
    attributes.background_pixel = 0;
    attributes.colormap = colormap_;
    Window window = XCreateWindow(display_, root_, static_cast<int>(origin_x + desktop.l), static_cast<int>(origin_y + desktop.t),
        std::max(width, 1u), std::max(height, 1u), 0, visual_.depth, InputOutput, visual_.visual,
        CWOverrideRedirect | CWBorderPixel | CWBackPixel | CWColormap, &attributes);

    XClassHint hint {};
    char name[] = "tovrin";
    char class_name[] = "Tovrin";
    hint.res_name = name;
    hint.res_class = class_name;
    XSetClassHint(display_, window, &hint);
    XStoreName(display_, window, "Tovrin snow");
    unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(display_, window, atom(display_, "_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
        reinterpret_cast<unsigned char*>(&pid), 1);

    set_empty_input_shape(window);
    Overlay overlay;
    overlay.window = window;
    if (compositor_running()) {
        XMapRaised(display_, window);
        // Some servers reset the input shape when the window is first shown.
        set_empty_input_shape(window);
        overlay.mapped = true;
    } else if (!warned_no_compositor_) {
        // Without a compositor the transparent window would show as black
        // over the whole desktop; the snow stays hidden instead.
        warned_no_compositor_ = true;
        log_line("overlays: no compositing manager runs, snow stays hidden");
    }
    XFlush(display_);
    overlays_.push_back(overlay);
    return OverlayWindow { static_cast<int64_t>(window), std::make_shared<XOverlayLayer>(present_, window, visual_.visual) };
}

LinuxOverlayHost::Overlay* LinuxOverlayHost::find(int64_t number)
{
    for (Overlay& overlay : overlays_) {
        if (static_cast<int64_t>(overlay.window) == number)
            return &overlay;
    }
    return nullptr;
}

void LinuxOverlayHost::order_out(int64_t number)
{
    if (Overlay* overlay = find(number)) {
        XUnmapWindow(display_, overlay->window);
        overlay->mapped = false;
        XFlush(display_);
    }
}

void LinuxOverlayHost::close_overlay(int64_t number)
{
    auto it = std::find_if(overlays_.begin(), overlays_.end(), [&](const Overlay& overlay) { return static_cast<int64_t>(overlay.window) == number; });
    if (it == overlays_.end())
        return;
    // The render thread may still put one last frame on it; the error that
    // gives is one the error handler expects.
    XDestroyWindow(display_, it->window);
    XFlush(display_);
    overlays_.erase(it);
}

std::vector<AppWindow> LinuxOverlayHost::windows()
{
    std::vector<AppWindow> list;
    for (const Overlay& overlay : overlays_)
        list.push_back(AppWindow { static_cast<int64_t>(overlay.window), OVERLAY_WINDOW_LEVEL, overlay.mapped });
    return list;
}

double LinuxOverlayHost::alpha(int64_t number) const
{
    for (const Overlay& overlay : overlays_) {
        if (static_cast<int64_t>(overlay.window) == number)
            return overlay.alpha;
    }
    return 0.0;
}

void LinuxOverlayHost::write_opacity(Overlay& overlay, double alpha)
{
    overlay.alpha = std::clamp(std::isfinite(alpha) ? alpha : 1.0, 0.0, 1.0);
    unsigned long value = round_to<uint32_t>(overlay.alpha * 4294967295.0);
    XChangeProperty(display_, overlay.window, atom(display_, "_NET_WM_WINDOW_OPACITY"), XA_CARDINAL, 32, PropModeReplace,
        reinterpret_cast<unsigned char*>(&value), 1);
    XFlush(display_);
}

void LinuxOverlayHost::set_alpha(int64_t number, double alpha, double animation_seconds)
{
    Overlay* overlay = find(number);
    if (!overlay)
        return;
    if (!(animation_seconds > 0.0)) {
        overlay->fade_from.reset();
        write_opacity(*overlay, alpha);
        return;
    }
    overlay->fade_from = overlay->alpha;
    overlay->fade_to = alpha;
    overlay->fade_started = seconds_now();
    overlay->fade_seconds = animation_seconds;
    if (!fading_) {
        fading_ = true;
        schedule_(FADE_STEP_SECONDS, [this] { return step_fades(); });
    }
}

bool LinuxOverlayHost::step_fades()
{
    double current = seconds_now();
    bool running = false;
    for (Overlay& overlay : overlays_) {
        if (!overlay.fade_from)
            continue;
        double progress = std::clamp((current - overlay.fade_started) / overlay.fade_seconds, 0.0, 1.0);
        write_opacity(overlay, *overlay.fade_from + (overlay.fade_to - *overlay.fade_from) * progress);
        if (progress >= 1.0)
            overlay.fade_from.reset();
        else
            running = true;
    }
    fading_ = running;
    return running;
}

namespace {

// The top-level window (child of the root) that holds `window`.
Window top_level_of(Display* display, Window window)
{
    Window current = window;
    for (int depth = 0; depth < 64; ++depth) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, current, &root, &parent, &children, &count))
            return 0;
        if (children)
            XFree(children);
        if (parent == root || parent == 0)
            return current;
        current = parent;
    }
    return 0;
}

// The panel that plays the Dock: a DOCK-type client that reserves a strut.
Window find_dock_window(Display* display, Window root)
{
    auto clients = read_cardinals(display, root, atom(display, "_NET_CLIENT_LIST"), XA_WINDOW);
    if (!clients)
        return 0;
    Atom dock_type = atom(display, "_NET_WM_WINDOW_TYPE_DOCK");
    for (unsigned long client : *clients) {
        auto types = read_cardinals(display, client, atom(display, "_NET_WM_WINDOW_TYPE"), XA_ATOM);
        if (!types || std::find(types->begin(), types->end(), dock_type) == types->end())
            continue;
        auto strut = read_cardinals(display, client, atom(display, "_NET_WM_STRUT_PARTIAL"), XA_CARDINAL);
        if (!strut)
            strut = read_cardinals(display, client, atom(display, "_NET_WM_STRUT"), XA_CARDINAL);
        if (strut && strut->size() >= 4 && ((*strut)[0] > 0 || (*strut)[1] > 0 || (*strut)[3] > 0))
            return client;
    }
    return 0;
}

}

void LinuxOverlayHost::order_back(int64_t number)
{
    Overlay* overlay = find(number);
    if (!overlay)
        return;
    overlay->behind_dock = true;
    restack();
}

void LinuxOverlayHost::restack()
{
    restacking_ = true;
    Window dock = 0;
    bool dock_looked_up = false;
    for (Overlay& overlay : overlays_) {
        if (!overlay.mapped)
            continue;
        if (overlay.behind_dock) {
            if (!dock_looked_up) {
                dock = find_dock_window(display_, root_);
                dock_looked_up = true;
            }
            Window dock_frame = dock ? top_level_of(display_, dock) : 0;
            if (dock_frame) {
                // Override-redirect windows are ours to stack; the request also
                // goes to the window manager for the panel's own bookkeeping.
                XEvent message {};
                message.xclient.type = ClientMessage;
                message.xclient.window = overlay.window;
                message.xclient.message_type = atom(display_, "_NET_RESTACK_WINDOW");
                message.xclient.format = 32;
                message.xclient.data.l[0] = 2;
                message.xclient.data.l[1] = static_cast<long>(dock);
                message.xclient.data.l[2] = Below;
                XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
                XWindowChanges changes {};
                changes.sibling = dock_frame;
                changes.stack_mode = Below;
                XConfigureWindow(display_, overlay.window, CWSibling | CWStackMode, &changes);
                continue;
            }
        }
        XRaiseWindow(display_, overlay.window);
    }
    if (const int64_t above = WINDOW_ABOVE_OVERLAYS.load(); above != 0)
        XRaiseWindow(display_, static_cast<Window>(above));
    XFlush(display_);
    restacking_ = false;
}

void LinuxOverlayHost::handle_event(const XEvent& event)
{
    Window subject = 0;
    if (event.type == MapNotify)
        subject = event.xmap.window;
    else if (event.type == ConfigureNotify)
        subject = event.xconfigure.window;
    else
        return;
    if (restacking_ || find(static_cast<int64_t>(subject))
        || static_cast<int64_t>(subject) == WINDOW_ABOVE_OVERLAYS.load())
        return;
    // Something was mapped or restacked; it may now lie above the snow.
    restack();
}

}
