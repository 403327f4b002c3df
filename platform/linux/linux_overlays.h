#pragma once
// Overlay windows on X11: one override-redirect, depth-32 ARGB window per
// monitor, transparent (border and background pixel 0), click-through (an
// empty input shape) and kept above ordinary windows. The render thread
// shows its frames in them through MIT-SHM images on a connection of its own.
// While a compositing manager runs it blends the windows' pixels over the
// desktop; without one each window is cut to the shape of its snow.

// The project's own interfaces come before the X11 headers, whose macros
// (None, Bool, Status) would otherwise rewrite their names.
#include "platform/desktop.h"
#include "platform/overlay_host.h"

#include "platform/linux/x_desktop_model.h"
#include "platform/linux/x_display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace tovrin {

// The render thread's connection, shared by every overlay's layer.
class PresentConnection {
public:
    // Null when the display cannot be opened.
    static std::shared_ptr<PresentConnection> open(const std::string& display_name);
    Display* display() const { return display_.get(); }
    bool shm_available() const { return shm_available_; }
    // Makes MIT-SHM look missing, so the plain path can be tested.
    void disable_shm() { shm_available_ = false; }
    // Waits until the server has finished reading the segment `segment` (its
    // completion event arrived), at most `timeout_ms`. Returns false on timeout.
    bool wait_for_completion(ShmSeg segment, int timeout_ms);
    void expect_completion(ShmSeg segment);

    std::mutex lock;

private:
    explicit PresentConnection(DisplayHandle display);
    DisplayHandle display_;
    bool shm_available_ { false };
    int completion_type_ { 0 };
    std::vector<ShmSeg> awaited_;
};

// A surface shown in an overlay window: an MIT-SHM image when the server
// offers shared memory, else an image in our own memory sent with XPutImage.
class XImageSurface final : public CpuSurface {
public:
    // Null when the image (or its shared segment) cannot be made.
    static std::unique_ptr<XImageSurface> create(std::shared_ptr<PresentConnection> connection, Visual* visual,
        uint32_t width, uint32_t height);
    ~XImageSurface() override;
    uint32_t width() const override { return width_; }
    uint32_t height() const override { return height_; }
    size_t bytes_per_row() const override;
    // Waits first until the server has read the image put last from it.
    uint8_t* lock() override;
    void unlock() override { }

    bool uses_shm() const { return shm_attached_; }
    // Puts the rows and columns of `area` (surface pixels) on `window`;
    // returns the part of it inside the surface. With MIT-SHM, only a put
    // with `last` set asks for the completion event: the server reads
    // requests in order, so the last one's completion covers the others.
    Rect put(Window window, GC gc, const Rect& area, bool last = true);

private:
    XImageSurface() = default;
    std::shared_ptr<PresentConnection> connection_;
    XImage* image_ { nullptr };
    XShmSegmentInfo segment_ {};
    bool shm_attached_ { false };
    bool put_pending_ { false };
    uint32_t width_ { 0 };
    uint32_t height_ { 0 };
};

// How the overlays show their pictures. Composited: a compositing manager
// blends the windows' ARGB pixels over the desktop. Shaped: none runs, so
// each window's bounding shape is cut to its snow and the pixels are put
// opaque (see overlay_shape.h). Hidden: neither works (no compositing manager
// and no Shape extension); the windows stay unmapped.
enum class OverlayMode : uint8_t { Composited, Shaped, Hidden };

// The overlays' mode, switched on the main thread when a compositing manager
// starts or ends and read by the render thread before each picture. Every
// switch counts a generation, so a layer notices each one even when the mode
// is back where it was by the time it looks.
class OverlayModeSwitch {
public:
    explicit OverlayModeSwitch(OverlayMode mode);
    void set(OverlayMode mode);
    OverlayMode mode() const { return read().first; }
    uint64_t generation() const { return read().second; }
    std::pair<OverlayMode, uint64_t> read() const;

private:
    std::atomic<uint64_t> packed_ { 0 };
};

// The parts of an overlay's pictures that are left clear (window pixels):
// the rectangles of the docks the overlays stand in front of, so that no snow
// covers them. Set on the main thread and read by the render thread before
// each picture; every change counts a generation, so a layer shows its next
// picture whole.
class ClearedAreas {
public:
    void set(std::vector<Rect> areas);
    uint64_t generation() const { return generation_.load(); }
    std::pair<std::vector<Rect>, uint64_t> read() const;

private:
    mutable std::mutex lock_;
    std::vector<Rect> areas_;
    std::atomic<uint64_t> generation_ { 0 };
};

class XOverlayLayer final : public SurfaceLayer {
public:
    // Without a mode switch the layer always shows its pictures composited;
    // without cleared areas it shows all of each picture.
    XOverlayLayer(std::shared_ptr<PresentConnection> connection, Window window, Visual* visual,
        std::shared_ptr<const OverlayModeSwitch> mode = nullptr, std::shared_ptr<const ClearedAreas> cleared = nullptr);
    ~XOverlayLayer() override;
    std::unique_ptr<CpuSurface> create_surface(uint32_t width, uint32_t height) override;
    void set_contents(CpuSurface& surface) override;
    void set_changed_contents(CpuSurface& surface, const Rect& changed) override;
    // One put per part, the cleared areas inside it made transparent in the
    // surface first. Shaped, the window's bounding shape is also set anew
    // inside each part; after a switch of mode the whole surface is put and
    // the shape set from all of it (composited: no bounding shape at all),
    // and after the cleared areas changed the whole surface is put.
    void set_changed_parts(CpuSurface& surface, std::span<const Rect> parts) override;
    // True when the mode switched or the cleared areas changed since the last picture.
    bool wants_whole_picture() const override;

    // The connection the pictures go out on (a test syncs it before it reads
    // the window on its own connection).
    PresentConnection& connection() const { return *connection_; }
    // How many pictures were put on the window, the bounding box of the
    // last and its parts, for tests.
    uint64_t contents_changes() const { return contents_changes_; }
    Rect last_put() const { return last_put_; }
    std::vector<Rect> last_parts() const { return last_parts_; }

private:
    // Puts `parts` of `image`; the caller holds the connection's lock.
    void put_parts(XImageSurface& image, std::span<const Rect> parts);
    // Makes the cleared areas inside `parts` of the surface transparent.
    void clear_areas(CpuSurface& surface, std::span<const Rect> parts);
    // Writes `parts` of `surface` opaque into the layer's own image, sets
    // the bounding shape inside them (all of it when `whole`) and puts them.
    void show_shaped(XImageSurface& surface, std::span<const Rect> parts, bool whole);

    std::shared_ptr<PresentConnection> connection_;
    Window window_;
    Visual* visual_;
    GC gc_ { nullptr };
    std::shared_ptr<const OverlayModeSwitch> mode_;
    // The generation of the mode the window shows its pictures in.
    uint64_t shown_generation_ { 0 };
    std::shared_ptr<const ClearedAreas> cleared_;
    // The cleared areas the window's picture leaves out, and their generation.
    std::vector<Rect> cleared_areas_;
    uint64_t cleared_generation_ { 0 };
    // Shaped: the opaque pixels put on the window, and on the server the
    // window's shape, the parts of this picture and the shape's pixels in them.
    std::unique_ptr<XImageSurface> opaque_;
    XserverRegion shape_ { 0 };
    XserverRegion parts_region_ { 0 };
    XserverRegion kept_region_ { 0 };
    std::vector<Rect> clipped_parts_;
    std::vector<Rect> kept_;
    std::vector<XRectangle> rectangles_;
    uint64_t contents_changes_ { 0 };
    Rect last_put_ {};
    std::vector<Rect> last_parts_;
};

// Main thread only, on the main loop's connection.
class LinuxOverlayHost final : public OverlayHost, public ApplicationWindows {
public:
    // `origin` gives the root position of desktop pixel (0, 0): the top left of
    // the first monitor. `schedule` calls a job again and again every
    // `interval_seconds` until it returns false (the main loop's timers).
    LinuxOverlayHost(Display* display, std::shared_ptr<PresentConnection> present, std::function<std::pair<int64_t, int64_t>()> origin,
        std::function<void(double interval_seconds, std::function<bool()> job)> schedule);
    ~LinuxOverlayHost() override;

    // OverlayHost
    OverlayWindow create_overlay(const ScreenInfo& screen, Rect desktop, uint32_t width, uint32_t height) override;
    void order_out(int64_t number) override;
    void close_overlay(int64_t number) override;
    // ApplicationWindows
    std::vector<AppWindow> windows() override;
    void set_alpha(int64_t number, double alpha, double animation_seconds) override;
    void order_back(int64_t number) override;

    // An event of the main connection: puts the overlays back in their place
    // (see overlay_place) after a window was mapped or restacked.
    void handle_event(const XEvent& event);
    // Whether a compositing manager runs (without one an ARGB window is opaque).
    bool compositor_running();
    OverlayMode mode() const { return mode_->mode(); }
    double alpha(int64_t number) const;
    // Makes the Shape extension look missing, so the path without one can be
    // tested; the mode is chosen again.
    void disable_shape();

private:
    struct Overlay {
        Window window { 0 };
        // The window's rectangle in root pixels.
        XRect rect;
        // The rectangles of the docks behind the snow, in the window's pixels.
        std::shared_ptr<ClearedAreas> cleared;
        // Ordered in: shown unless the mode hides it (or, shaped, an alpha of 0 does).
        bool wanted { true };
        bool mapped { false };
        double alpha { 1.0 };
        // A fade in progress: from, to, started (seconds on the monotonic clock) and length.
        std::optional<double> fade_from;
        double fade_to { 1.0 };
        double fade_started { 0 };
        double fade_seconds { 0 };
    };

    struct StackPlace {
        Window sibling { 0 };
        int mode { Above };
    };

    Overlay* find(int64_t number);
    // The overlays' place; also notes the docks that lie behind it.
    StackPlace stack_place();
    // Reads the rectangles of the docks behind the overlays and gives each
    // overlay the part that falls on it.
    void clear_docks_behind();
    // Whether an event tells of a dock behind the overlays (or its frame)
    // moved, resized, unmapped or gone.
    bool about_a_dock_behind(const XEvent& event) const;
    void add_unlisted_docks(std::vector<XClient>& stacking);
    void write_opacity(Overlay& overlay, double alpha);
    bool step_fades();
    void restack();
    // Follows the root's children through an event; true when it changed
    // their stacking order.
    bool follow_stacking(const XEvent& event);
    void read_stacking_order();
    void set_empty_input_shape(Window window);
    // The mode the overlays should be in now, and moving them into it.
    OverlayMode wanted_mode();
    void switch_mode();
    // Takes each overlay off the root and puts it back, so a compositing
    // manager forgets what it knew of it and takes it up as a new window.
    void show_to_compositor();
    // Logs the mode when it differs from the one logged last.
    void note_mode(OverlayMode mode);
    // Maps or unmaps the window as its mode, order and alpha ask; true when
    // it was mapped just now (and may need restacking).
    bool show_or_hide(Overlay& overlay);

    Display* display_;
    Window root_;
    std::shared_ptr<PresentConnection> present_;
    std::function<std::pair<int64_t, int64_t>()> origin_;
    std::function<void(double, std::function<bool()>)> schedule_;
    XVisualInfo visual_ {};
    bool have_visual_ { false };
    Colormap colormap_ { 0 };
    std::vector<Overlay> overlays_;
    bool fading_ { false };
    bool showing_to_compositor_ { false };
    bool restacking_ { false };
    StackingOrder stacking_order_;
    // The dock-type windows among the root's children or one level below.
    DockWindowFinder dock_finder_;
    // The docks that lie behind the overlays, each with its top-level window.
    std::vector<DockWindow> docks_behind_;
    std::shared_ptr<OverlayModeSwitch> mode_;
    // Composited needs no word in the log at start.
    OverlayMode noted_mode_ { OverlayMode::Composited };
    bool shape_available_ { false };
    int fixes_event_base_ { -1 };
    Atom compositor_selection_ { 0 };
};

}
