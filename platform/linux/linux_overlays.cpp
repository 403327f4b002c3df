// Overlay windows and their MIT-SHM surfaces on X11.

#include "platform/linux/linux_overlays.h"

#include "base/clock.h"
#include "base/log.h"
#include "base/numbers.h"
#include "base/rect.h"
#include "platform/linux/overlay_shape.h"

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
// How long a compositing manager that has just taken its selection gets to
// finish starting before the overlays are shown to it again.
constexpr double COMPOSITOR_START_SECONDS = 1.0;

double seconds_now() { return static_cast<double>(now().ns) / 1e9; }

constexpr const char* NO_OVERLAY_TEXT = "overlays: no compositing manager runs and the X server has no Shape extension, snow stays hidden";

}

OverlayModeSwitch::OverlayModeSwitch(OverlayMode mode)
    : packed_(static_cast<uint64_t>(mode))
{
}

void OverlayModeSwitch::set(OverlayMode mode)
{
    // Only the main thread switches.
    uint64_t generation = (packed_.load() >> 2) + 1;
    packed_.store(generation << 2 | static_cast<uint64_t>(mode));
}

std::pair<OverlayMode, uint64_t> OverlayModeSwitch::read() const
{
    uint64_t packed = packed_.load();
    return { static_cast<OverlayMode>(packed & 3u), packed >> 2 };
}

void ClearedAreas::set(std::vector<Rect> areas)
{
    std::lock_guard guard(lock_);
    if (areas == areas_)
        return;
    areas_ = std::move(areas);
    generation_.store(generation_.load() + 1);
}

std::pair<std::vector<Rect>, uint64_t> ClearedAreas::read() const
{
    std::lock_guard guard(lock_);
    return { areas_, generation_.load() };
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

XOverlayLayer::XOverlayLayer(std::shared_ptr<PresentConnection> connection, Window window, Visual* visual,
    std::shared_ptr<const OverlayModeSwitch> mode, std::shared_ptr<const ClearedAreas> cleared)
    : connection_(std::move(connection))
    , window_(window)
    , visual_(visual)
    , mode_(std::move(mode))
    , cleared_(std::move(cleared))
{
    // The host made the window ready for the mode it is in now.
    if (mode_)
        shown_generation_ = mode_->generation();
}

XOverlayLayer::~XOverlayLayer()
{
    // The opaque image takes the connection's lock itself.
    opaque_.reset();
    std::lock_guard guard(connection_->lock);
    Display* d = connection_->display();
    if (gc_)
        XFreeGC(d, gc_);
    for (XserverRegion region : { shape_, parts_region_, kept_region_ }) {
        if (region)
            XFixesDestroyRegion(d, region);
    }
    XFlush(d);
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
    // The window keeps the rest of the last picture; only what changed is sent.
    set_changed_parts(surface, std::span<const Rect>(&changed, 1));
}

bool XOverlayLayer::wants_whole_picture() const
{
    return (mode_ && mode_->generation() != shown_generation_) || (cleared_ && cleared_->generation() != cleared_generation_);
}

void XOverlayLayer::set_changed_parts(CpuSurface& surface, std::span<const Rect> parts)
{
    // Only surfaces this layer made can be shown, as on any window server.
    auto& image = dynamic_cast<XImageSurface&>(surface);
    auto [mode, generation] = mode_ ? mode_->read() : std::pair { OverlayMode::Composited, uint64_t { 0 } };
    bool switched = generation != shown_generation_;
    shown_generation_ = generation;
    // Snow the window showed over a dock that has gone from behind it, or
    // none where one has come, is only replaced by a whole picture.
    bool areas_changed = cleared_ && cleared_->generation() != cleared_generation_;
    if (areas_changed)
        std::tie(cleared_areas_, cleared_generation_) = cleared_->read();
    // After a switch the window shows a picture made for the other mode: all of it is replaced.
    Rect whole { 0, 0, static_cast<int32_t>(image.width()), static_cast<int32_t>(image.height()) };
    std::span<const Rect> shown = switched || areas_changed ? std::span<const Rect>(&whole, 1) : parts;
    clear_areas(image, shown);
    if (mode == OverlayMode::Shaped) {
        show_shaped(image, shown, switched || areas_changed);
        return;
    }
    std::lock_guard guard(connection_->lock);
    if (!gc_)
        gc_ = XCreateGC(connection_->display(), window_, 0, nullptr);
    if (switched)
        XShapeCombineMask(connection_->display(), window_, ShapeBounding, 0, 0, None, ShapeSet);
    put_parts(image, shown);
}

void XOverlayLayer::clear_areas(CpuSurface& surface, std::span<const Rect> parts)
{
    if (cleared_areas_.empty())
        return;
    const Rect bounds { 0, 0, static_cast<int32_t>(surface.width()), static_cast<int32_t>(surface.height()) };
    uint8_t* base = nullptr;
    for (const Rect& part : parts) {
        for (const Rect& area : cleared_areas_) {
            Rect cleared = rect_intersection(rect_intersection(part, area), bounds);
            if (cleared.is_empty())
                continue;
            if (!base)
                base = surface.lock();
            for (int32_t row = cleared.t; row < cleared.b; ++row) {
                uint8_t* pixels = base + static_cast<size_t>(row) * surface.bytes_per_row() + static_cast<size_t>(cleared.l) * 4;
                std::memset(pixels, 0, static_cast<size_t>(cleared.width()) * 4);
            }
        }
    }
    if (base)
        surface.unlock();
}

void XOverlayLayer::put_parts(XImageSurface& image, std::span<const Rect> parts)
{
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
        last_put_ = any ? rect_union(last_put_, put) : put;
        any = true;
        last_parts_.push_back(put);
    }
    if (!parts.empty())
        ++contents_changes_;
}

namespace {

void set_region(Display* display, XserverRegion region, std::span<const Rect> rects, std::vector<XRectangle>& scratch)
{
    scratch.clear();
    for (const Rect& rect : rects) {
        scratch.push_back(XRectangle { static_cast<short>(rect.l), static_cast<short>(rect.t), static_cast<unsigned short>(rect.width()),
            static_cast<unsigned short>(rect.height()) });
    }
    XFixesSetRegion(display, region, scratch.data(), static_cast<int>(scratch.size()));
}

}

void XOverlayLayer::show_shaped(XImageSurface& surface, std::span<const Rect> parts, bool whole)
{
    // Made and locked before the connection's lock is taken: both take it themselves.
    if (!opaque_ || opaque_->width() != surface.width() || opaque_->height() != surface.height()) {
        opaque_.reset();
        opaque_ = XImageSurface::create(connection_, visual_, surface.width(), surface.height());
        if (!opaque_)
            return;
    }
    clipped_parts_.clear();
    for (const Rect& part : parts) {
        Rect clipped { std::max(part.l, 0), std::max(part.t, 0), std::min<int32_t>(part.r, static_cast<int32_t>(surface.width())),
            std::min<int32_t>(part.b, static_cast<int32_t>(surface.height())) };
        if (!clipped.is_empty())
            clipped_parts_.push_back(clipped);
    }
    kept_.clear();
    const uint8_t* source = surface.lock();
    uint8_t* target = opaque_->lock();
    for (const Rect& part : clipped_parts_)
        write_opaque_pixels(source, surface.bytes_per_row(), target, opaque_->bytes_per_row(), part, kept_);
    opaque_->unlock();
    surface.unlock();

    std::lock_guard guard(connection_->lock);
    Display* d = connection_->display();
    if (!gc_)
        gc_ = XCreateGC(d, window_, 0, nullptr);
    if (!shape_) {
        shape_ = XFixesCreateRegion(d, nullptr, 0);
        parts_region_ = XFixesCreateRegion(d, nullptr, 0);
        kept_region_ = XFixesCreateRegion(d, nullptr, 0);
    }
    // The new shape is worked out on the server and given to the window in
    // one request, so the window never shows a shape in between (whatever
    // lay under a part would be shown and covered again).
    set_region(d, kept_region_, kept_, rectangles_);
    if (whole) {
        XFixesCopyRegion(d, shape_, kept_region_);
    } else {
        set_region(d, parts_region_, clipped_parts_, rectangles_);
        XFixesSubtractRegion(d, shape_, shape_, parts_region_);
        XFixesUnionRegion(d, shape_, shape_, kept_region_);
    }
    XFixesSetWindowShapeRegion(d, window_, ShapeBounding, 0, 0, shape_);
    put_parts(*opaque_, clipped_parts_);
    if (clipped_parts_.empty())
        XFlush(d);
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
    // Windows mapped or raised over the overlays are noticed here, and the
    // window manager's stacking list changing after it restacked one; the
    // order is read after the events are asked for, so none falls between.
    XSelectInput(display_, root_, SubstructureNotifyMask | PropertyChangeMask);
    read_stacking_order();

    int event_base = 0;
    int error_base = 0;
    shape_available_ = XShapeQueryExtension(display_, &event_base, &error_base);
    // A compositing manager holds this selection while it runs: its owner
    // changing (or going away) switches the overlays' mode.
    std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display_));
    compositor_selection_ = atom(display_, selection.c_str());
    if (XFixesQueryExtension(display_, &event_base, &error_base)) {
        fixes_event_base_ = event_base;
        XFixesSelectSelectionInput(display_, root_, compositor_selection_,
            XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask | XFixesSelectionClientCloseNotifyMask);
    }
    mode_ = std::make_shared<OverlayModeSwitch>(wanted_mode());
    XFlush(display_);
}

LinuxOverlayHost::~LinuxOverlayHost()
{
    for (const Overlay& overlay : overlays_)
        XDestroyWindow(display_, overlay.window);
    if (colormap_)
        XFreeColormap(display_, colormap_);
    XFlush(display_);
}

bool LinuxOverlayHost::compositor_running() { return XGetSelectionOwner(display_, compositor_selection_) != None; }

OverlayMode LinuxOverlayHost::wanted_mode()
{
    if (compositor_running())
        return OverlayMode::Composited;
    return shape_available_ ? OverlayMode::Shaped : OverlayMode::Hidden;
}

void LinuxOverlayHost::note_mode(OverlayMode mode)
{
    if (mode == noted_mode_)
        return;
    noted_mode_ = mode;
    switch (mode) {
    case OverlayMode::Composited:
        log_line("overlays: a compositing manager runs, snow is shown with soft edges");
        break;
    case OverlayMode::Shaped:
        log_line("overlays: no compositing manager runs, snow is shown in shaped windows without soft edges");
        break;
    case OverlayMode::Hidden:
        // The one case where the user sees no snow at all: said where they look first.
        log_line(NO_OVERLAY_TEXT);
        tell_standard_error(NO_OVERLAY_TEXT);
        break;
    }
}

void LinuxOverlayHost::disable_shape()
{
    shape_available_ = false;
    switch_mode();
}

void LinuxOverlayHost::switch_mode()
{
    OverlayMode next = wanted_mode();
    if (next == mode_->mode())
        return;
    if (!overlays_.empty())
        note_mode(next);
    for (Overlay& overlay : overlays_) {
        if (next == OverlayMode::Shaped) {
            // Nothing shows until the render thread has cut the window to its
            // snow: unshaped, the window would black out the screen.
            XShapeCombineRectangles(display_, overlay.window, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        } else if (shape_available_) {
            XShapeCombineMask(display_, overlay.window, ShapeBounding, 0, 0, None, ShapeSet);
        }
    }
    // The server holds the new shapes before the render thread, on its own
    // connection, learns of the switch and sends shapes of its own.
    XSync(display_, False);
    mode_->set(next);
    bool mapped = false;
    for (Overlay& overlay : overlays_)
        mapped = show_or_hide(overlay) || mapped;
    if (mapped)
        restack();
    XFlush(display_);
}

bool LinuxOverlayHost::show_or_hide(Overlay& overlay)
{
    OverlayMode mode = mode_->mode();
    // Without a compositor the window's opacity means nothing; a window faded
    // out all the way is taken off the screen instead.
    bool show = overlay.wanted && mode != OverlayMode::Hidden && !(mode == OverlayMode::Shaped && overlay.alpha <= 0.0);
    if (show == overlay.mapped)
        return false;
    overlay.mapped = show;
    if (!show) {
        XUnmapWindow(display_, overlay.window);
        return false;
    }
    XMapRaised(display_, overlay.window);
    // Some servers reset the input shape when the window is first shown.
    set_empty_input_shape(overlay.window);
    return true;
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
    // The selection's owner may have changed before its event was handled.
    switch_mode();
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
    OverlayMode mode = mode_->mode();
    // Shaped, the window shows nothing until its first picture gives it a shape.
    if (mode == OverlayMode::Shaped)
        XShapeCombineRectangles(display_, window, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    note_mode(mode);
    Overlay overlay;
    overlay.window = window;
    overlay.rect = XRect { origin_x + desktop.l, origin_y + desktop.t, std::max(width, 1u), std::max(height, 1u) };
    overlay.cleared = std::make_shared<ClearedAreas>();
    bool mapped = show_or_hide(overlay);
    overlays_.push_back(overlay);
    // Mapped on top: down to its place below the panels.
    if (mapped)
        restack();
    XFlush(display_);
    return OverlayWindow { static_cast<int64_t>(window), std::make_shared<XOverlayLayer>(present_, window, visual_.visual, mode_, overlay.cleared) };
}

void LinuxOverlayHost::show_to_compositor()
{
    if (!compositor_running() || overlays_.empty())
        return;
    // A window given another parent is gone for a compositing manager, and
    // one given the root again is new to it. The server unmaps and maps a
    // mapped window around each move; its contents and shapes stay.
    Window holder = XCreateWindow(display_, root_, 0, 0, 1, 1, 0, CopyFromParent, InputOutput, CopyFromParent, 0, nullptr);
    for (const Overlay& overlay : overlays_) {
        XWindowAttributes attributes {};
        if (!XGetWindowAttributes(display_, overlay.window, &attributes))
            continue;
        XReparentWindow(display_, overlay.window, holder, 0, 0);
        XReparentWindow(display_, overlay.window, root_, attributes.x, attributes.y);
    }
    XDestroyWindow(display_, holder);
    // Put back, each overlay is on top of the root's children.
    restack();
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
        overlay->wanted = false;
        show_or_hide(*overlay);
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
        list.push_back(AppWindow { static_cast<int64_t>(overlay.window), OVERLAY_WINDOW_LEVEL, overlay.wanted && mode_->mode() != OverlayMode::Hidden });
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
    if (show_or_hide(overlay))
        restack();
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

// The types and states that decide the overlays' place; other atoms a client
// carries change nothing there.
constexpr const char* PLACE_TYPES[] { "DESKTOP", "DOCK", "UTILITY", "TOOLBAR" };
constexpr const char* PLACE_STATES[] { "ABOVE", "HIDDEN", "FULLSCREEN" };

// The names (without `prefix`) among `candidates` whose atoms are in `atoms`.
std::vector<std::string> names_among(Display* display, const std::optional<std::vector<unsigned long>>& atoms, const std::string& prefix,
    std::span<const char* const> candidates)
{
    std::vector<std::string> names;
    if (!atoms)
        return names;
    for (const char* candidate : candidates) {
        if (std::find(atoms->begin(), atoms->end(), atom(display, (prefix + candidate).c_str())) != atoms->end())
            names.emplace_back(candidate);
    }
    return names;
}

}

// Puts the docks the window manager keeps out of its list into the stacking
// list (bottom first), each where its top-level window lies among the root's
// children, the listed clients keeping their order.
void LinuxOverlayHost::add_unlisted_docks(std::vector<XClient>& stacking)
{
    Display* d = display_;
    if (!stacking_order_.in_step())
        read_stacking_order();
    const std::vector<uint64_t>& order = stacking_order_.windows();
    std::vector<std::pair<size_t, XClient>> placed;
    for (const DockWindow& dock : dock_finder_.find(d, std::vector<Window>(order.begin(), order.end()))) {
        if (std::any_of(stacking.begin(), stacking.end(), [&](const XClient& client) { return client.window == dock.window; }))
            continue;
        XClient client;
        client.window = dock.window;
        client.types = { "DOCK" };
        XErrorTrap trap(d);
        client.states = names_among(d, read_cardinals(d, dock.window, atom(d, "_NET_WM_STATE"), XA_ATOM), "_NET_WM_STATE_", PLACE_STATES);
        XWindowAttributes attributes {};
        client.viewable = XGetWindowAttributes(d, dock.window, &attributes) && attributes.map_state == IsViewable;
        auto at = std::find(order.begin(), order.end(), static_cast<uint64_t>(dock.top_level));
        placed.emplace_back(static_cast<size_t>(at - order.begin()), std::move(client));
    }
    if (placed.empty())
        return;
    // Where each listed client's top-level window lies; one not found keeps
    // the place of the client below it.
    size_t previous = 0;
    for (XClient& client : stacking) {
        XErrorTrap trap(d);
        auto at = std::find(order.begin(), order.end(), static_cast<uint64_t>(top_level_of(d, static_cast<Window>(client.window))));
        if (at != order.end())
            previous = static_cast<size_t>(at - order.begin());
        placed.emplace_back(previous, std::move(client));
    }
    std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    stacking.clear();
    for (auto& [index, client] : placed)
        stacking.push_back(std::move(client));
}

// Reads the stacking list with what decides the place for each client; the
// choice itself is `overlay_place`.
LinuxOverlayHost::StackPlace LinuxOverlayHost::stack_place()
{
    Display* d = display_;
    auto list = read_cardinals(d, root_, atom(d, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
    std::optional<std::vector<XClient>> stacking;
    if (list) {
        stacking.emplace();
        for (unsigned long window : *list) {
            XClient client;
            client.window = window;
            auto types = read_cardinals(d, window, atom(d, "_NET_WM_WINDOW_TYPE"), XA_ATOM);
            client.types = names_among(d, types, "_NET_WM_WINDOW_TYPE_", PLACE_TYPES);
            for (std::string& name : names_among(d, types, "_NET_WM_WINDOW_TYPE_", TRANSIENT_WINDOW_TYPES))
                client.types.push_back(std::move(name));
            client.states = names_among(d, read_cardinals(d, window, atom(d, "_NET_WM_STATE"), XA_ATOM), "_NET_WM_STATE_", PLACE_STATES);
            XWindowAttributes attributes {};
            client.viewable = XGetWindowAttributes(d, window, &attributes) && attributes.map_state == IsViewable;
            stacking->push_back(std::move(client));
        }
        add_unlisted_docks(*stacking);
    }
    std::optional<OverlayPlace> place = overlay_place(stacking);
    docks_behind_.clear();
    if (!place)
        return {};
    for (uint64_t dock : place->docks_behind) {
        XErrorTrap trap(d);
        docks_behind_.push_back({ static_cast<Window>(dock), top_level_of(d, static_cast<Window>(dock)) });
    }
    Window frame = top_level_of(d, static_cast<Window>(place->sibling));
    if (!frame)
        return {};
    return { frame, place->above ? Above : Below };
}

void LinuxOverlayHost::order_back(int64_t number)
{
    if (find(number))
        restack();
}

void LinuxOverlayHost::clear_docks_behind()
{
    std::vector<XRect> docks;
    {
        // A dock may be gone by now.
        XErrorTrap trap(display_);
        for (const DockWindow& dock : docks_behind_) {
            // A dock held in a frame is followed itself too: it may hide inside a frame that stays.
            if (dock.window != dock.top_level)
                XSelectInput(display_, dock.window, StructureNotifyMask);
            if (std::optional<XRect> rect = outer_rect(display_, dock.top_level))
                docks.push_back(*rect);
        }
    }
    for (Overlay& overlay : overlays_) {
        // In the overlay's own pixels; X coordinates fit 16 bits.
        const XRect& o = overlay.rect;
        const Rect window { 0, 0, static_cast<int32_t>(o.width), static_cast<int32_t>(o.height) };
        std::vector<Rect> areas;
        for (const XRect& dock : docks) {
            const auto l = static_cast<int32_t>(dock.x - o.x);
            const auto t = static_cast<int32_t>(dock.y - o.y);
            Rect area = rect_intersection(Rect { l, t, l + static_cast<int32_t>(dock.width), t + static_cast<int32_t>(dock.height) }, window);
            if (!area.is_empty())
                areas.push_back(area);
        }
        overlay.cleared->set(std::move(areas));
    }
}

bool LinuxOverlayHost::about_a_dock_behind(const XEvent& event) const
{
    Window subject = 0;
    switch (event.type) {
    case ConfigureNotify:
        subject = event.xconfigure.window;
        break;
    case UnmapNotify:
        subject = event.xunmap.window;
        break;
    case DestroyNotify:
        subject = event.xdestroywindow.window;
        break;
    case ReparentNotify:
        subject = event.xreparent.window;
        break;
    default:
        return false;
    }
    return std::any_of(docks_behind_.begin(), docks_behind_.end(),
        [&](const DockWindow& dock) { return dock.window == subject || dock.top_level == subject; });
}

void LinuxOverlayHost::restack()
{
    restacking_ = true;
    std::optional<StackPlace> place;
    for (Overlay& overlay : overlays_) {
        if (!overlay.mapped)
            continue;
        if (!place) {
            place = stack_place();
            clear_docks_behind();
        }
        if (place->sibling) {
            // Override-redirect windows are ours to stack.
            XWindowChanges changes {};
            changes.sibling = place->sibling;
            changes.stack_mode = place->mode;
            XConfigureWindow(display_, overlay.window, CWSibling | CWStackMode, &changes);
        } else {
            XRaiseWindow(display_, overlay.window);
        }
    }
    if (const int64_t above = WINDOW_ABOVE_OVERLAYS.load(); above != 0) {
        XRaiseWindow(display_, static_cast<Window>(above));
        if (const int64_t menu = MENU_ABOVE_OVERLAYS.load(); menu != 0)
            XRaiseWindow(display_, static_cast<Window>(menu));
    }
    XFlush(display_);
    restacking_ = false;
}

void LinuxOverlayHost::read_stacking_order()
{
    std::vector<uint64_t> children;
    Window root = 0;
    Window parent = 0;
    Window* list = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, root_, &root, &parent, &list, &count)) {
        children.assign(list, list + count);
        if (list)
            XFree(list);
    }
    stacking_order_.reset(std::move(children));
}

bool LinuxOverlayHost::follow_stacking(const XEvent& event)
{
    bool changed = false;
    dock_finder_.follow(event, root_);
    switch (event.type) {
    case CreateNotify:
        if (event.xcreatewindow.parent == root_)
            stacking_order_.added(event.xcreatewindow.window);
        break;
    case DestroyNotify:
        if (event.xdestroywindow.event == root_)
            stacking_order_.removed(event.xdestroywindow.window);
        break;
    case ReparentNotify:
        if (event.xreparent.event != root_)
            break;
        if (event.xreparent.parent == root_)
            stacking_order_.added(event.xreparent.window);
        else
            stacking_order_.removed(event.xreparent.window);
        break;
    case ConfigureNotify:
        if (event.xconfigure.event == root_)
            changed = stacking_order_.configured(event.xconfigure.window, event.xconfigure.above);
        break;
    case CirculateNotify:
        if (event.xcirculate.event == root_)
            changed = stacking_order_.circulated(event.xcirculate.window, event.xcirculate.place == PlaceOnTop);
        break;
    default:
        break;
    }
    if (!stacking_order_.in_step())
        read_stacking_order();
    return changed;
}

void LinuxOverlayHost::handle_event(const XEvent& event)
{
    if (fixes_event_base_ >= 0 && event.type == fixes_event_base_ + XFixesSelectionNotify) {
        const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
        if (notify.selection != compositor_selection_)
            return;
        switch_mode();
        // A compositing manager that starts while the overlays are mapped
        // finds them among the windows already there, and xfwm4 started with
        // --replace never paints again what it found that way. Once it runs,
        // the overlays are shown to it again as new windows.
        if (notify.owner != None && !showing_to_compositor_) {
            showing_to_compositor_ = true;
            schedule_(COMPOSITOR_START_SECONDS, [this] {
                showing_to_compositor_ = false;
                show_to_compositor();
                return false;
            });
        }
        return;
    }
    if (event.type == PropertyNotify) {
        // The window manager writes its list after it restacked a window; a
        // restack read before that went by the old list.
        if (event.xproperty.window == root_ && event.xproperty.atom == atom(display_, "_NET_CLIENT_LIST_STACKING"))
            restack();
        return;
    }
    // Every change of the order is followed, ours included.
    const bool restacked = follow_stacking(event);
    if (about_a_dock_behind(event)) {
        // Its rectangle is read again, or it no longer lies behind.
        restack();
        return;
    }
    Window subject = 0;
    if (event.type == MapNotify)
        subject = event.xmap.window;
    else if ((event.type == ConfigureNotify || event.type == CirculateNotify) && restacked)
        subject = event.type == ConfigureNotify ? event.xconfigure.window : event.xcirculate.window;
    else
        return;
    if (restacking_ || find(static_cast<int64_t>(subject))
        || static_cast<int64_t>(subject) == WINDOW_ABOVE_OVERLAYS.load()
        || static_cast<int64_t>(subject) == MENU_ABOVE_OVERLAYS.load())
        return;
    // Something was mapped or restacked; it may now lie above the snow. A
    // window only moved or resized in place (dragged, say) changes nothing.
    restack();
}

}
