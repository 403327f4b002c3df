// Overlay windows kept in memory for tests and headless runs.

#include "platform/headless/headless_overlays.h"

#include <cstring>

namespace tovrin {

// Keeps overlay windows and their pixels in memory so that a test can look at what was drawn. The
// host makes an overlay together with its layer, the layer makes surfaces, and a surface handed to
// set_contents becomes what shown_pixels reads back. Rows may carry padding after their pixels, so
// code that walks a buffer must step by bytes per row and not by width times four. Layer and host
// each guard their state with a mutex of their own, while a surface has none.
HeadlessSurface::HeadlessSurface(uint32_t width, uint32_t height, size_t row_padding)
    : width_(width)
    , height_(height)
    , bytes_per_row_(static_cast<size_t>(width) * 4 + row_padding)
    , buffer_(std::make_shared<std::vector<uint8_t>>(bytes_per_row_ * height, 0))
{
}

// Sets a flag and waits for nobody, so it does not keep two threads apart. The pointer is to the
// first row of the buffer.
uint8_t* HeadlessSurface::lock()
{
    locked_ = true;
    return buffer_->data();
}

void HeadlessSurface::unlock() { locked_ = false; }

// Null stands for a failed allocation, and callers must be ready for it. Surfaces made before the
// failure was switched on keep working.
std::unique_ptr<CpuSurface> HeadlessSurfaceLayer::create_surface(uint32_t width, uint32_t height)
{
    std::lock_guard guard(mutex_);
    if (failing_)
        return nullptr;
    return std::make_unique<HeadlessSurface>(width, height, row_padding_);
}

// The cast throws std::bad_cast for a foreign surface type before any state changes. Buffer, size
// and stride are then replaced under one lock, so shown_pixels cannot pair one surface's bytes
// with another's dimensions. Showing the same surface again still counts as a change.
void HeadlessSurfaceLayer::set_contents(CpuSurface& surface)
{
    // Only surfaces this layer made can be shown, as on a real desktop.
    auto& own = dynamic_cast<HeadlessSurface&>(surface);
    std::lock_guard guard(mutex_);
    shown_ = own.buffer();
    shown_width_ = own.width();
    shown_height_ = own.height();
    shown_bytes_per_row_ = own.bytes_per_row();
    ++contents_changes_;
}

std::vector<uint32_t> HeadlessSurfaceLayer::shown_pixels() const
{
    std::lock_guard guard(mutex_);
    std::vector<uint32_t> pixels;
    if (!shown_)
        return pixels;
    pixels.resize(static_cast<size_t>(shown_width_) * shown_height_);
    // Copies row by row to drop the padding. With width 3 and 16 bytes of padding the stride is
    // 28, so row 1 is read from byte 28, and its 12 bytes land at pixel 3.
    for (uint32_t row = 0; row < shown_height_; ++row)
        std::memcpy(pixels.data() + static_cast<size_t>(row) * shown_width_,
            shown_->data() + row * shown_bytes_per_row_, static_cast<size_t>(shown_width_) * 4);
    return pixels;
}

uint32_t HeadlessSurfaceLayer::shown_width() const
{
    std::lock_guard guard(mutex_);
    return shown_width_;
}

uint32_t HeadlessSurfaceLayer::shown_height() const
{
    std::lock_guard guard(mutex_);
    return shown_height_;
}

uint64_t HeadlessSurfaceLayer::contents_changes() const
{
    std::lock_guard guard(mutex_);
    return contents_changes_;
}

void HeadlessSurfaceLayer::fail_surfaces(bool failing)
{
    std::lock_guard guard(mutex_);
    failing_ = failing;
}

OverlayWindow HeadlessOverlayHost::create_overlay(const ScreenInfo&, Rect desktop, uint32_t width, uint32_t height)
{
    std::lock_guard guard(mutex_);
    Overlay overlay;
    overlay.number = next_number_++;
    overlay.desktop = desktop;
    overlay.width = width;
    overlay.height = height;
    // The stored record and the returned window share this layer, so a test that looks up the
    // overlay sees what the caller shows on it.
    overlay.layer = std::make_shared<HeadlessSurfaceLayer>(row_padding_);
    overlays_.push_back(overlay);
    return OverlayWindow { overlay.number, overlay.layer };
}

// Hides the window but leaves it in windows(), with visible unset.
void HeadlessOverlayHost::order_out(int64_t number)
{
    std::lock_guard guard(mutex_);
    for (Overlay& overlay : overlays_)
        if (overlay.number == number)
            overlay.visible = false;
    for (AppWindow& window : others_)
        if (window.number == number)
            window.visible = false;
}

// The record stays, marked closed, so a test can still inspect it through overlays() or overlay();
// windows() leaves it out from then on.
void HeadlessOverlayHost::close_overlay(int64_t number)
{
    std::lock_guard guard(mutex_);
    for (Overlay& overlay : overlays_) {
        if (overlay.number == number) {
            overlay.visible = false;
            overlay.closed = true;
        }
    }
}

std::vector<AppWindow> HeadlessOverlayHost::windows()
{
    std::lock_guard guard(mutex_);
    std::vector<AppWindow> list;
    for (const Overlay& overlay : overlays_)
        if (!overlay.closed)
            list.push_back(AppWindow { overlay.number, overlay.level, overlay.visible });
    // Overlays come first in creation order, then the windows added by add_app_window. This is not
    // a stacking order.
    list.insert(list.end(), others_.begin(), others_.end());
    return list;
}

void HeadlessOverlayHost::set_alpha(int64_t number, double alpha, double animation_seconds)
{
    std::lock_guard guard(mutex_);
    for (Overlay& overlay : overlays_) {
        if (overlay.number == number) {
            overlay.alpha = alpha;
            overlay.animation_seconds = animation_seconds;
        }
    }
}

// Logs the number alone; neither list is reordered.
void HeadlessOverlayHost::order_back(int64_t number)
{
    std::lock_guard guard(mutex_);
    ordered_back_.push_back(number);
}

void HeadlessOverlayHost::add_app_window(int64_t number, int64_t level, bool visible)
{
    std::lock_guard guard(mutex_);
    others_.push_back(AppWindow { number, level, visible });
}

// The records are copies and do not follow later changes, but their layers are shared with the
// live overlays.
std::vector<HeadlessOverlayHost::Overlay> HeadlessOverlayHost::overlays() const
{
    std::lock_guard guard(mutex_);
    return overlays_;
}

std::optional<HeadlessOverlayHost::Overlay> HeadlessOverlayHost::overlay(int64_t number) const
{
    std::lock_guard guard(mutex_);
    for (const Overlay& overlay : overlays_)
        if (overlay.number == number)
            return overlay;
    return std::nullopt;
}

std::vector<int64_t> HeadlessOverlayHost::ordered_back() const
{
    std::lock_guard guard(mutex_);
    return ordered_back_;
}

}
