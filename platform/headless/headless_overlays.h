#pragma once
// Overlay windows without a display: each window records where it stands,
// whether it is shown, its opacity and the picture its layer shows, so that
// tests and headless runs can look at what the snow would look like.

#include "platform/desktop.h"
#include "platform/overlay_host.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tovrin {

// A surface backed by memory, with `row_padding` spare bytes at the end of
// every row as some shared-memory images have.
class HeadlessSurface final : public CpuSurface {
public:
    HeadlessSurface(uint32_t width, uint32_t height, size_t row_padding);
    uint32_t width() const override { return width_; }
    uint32_t height() const override { return height_; }
    size_t bytes_per_row() const override { return bytes_per_row_; }
    uint8_t* lock() override;
    void unlock() override;

    // The buffer, shared with the layer that shows it.
    std::shared_ptr<std::vector<uint8_t>> buffer() const { return buffer_; }
    bool locked() const { return locked_; }

private:
    uint32_t width_;
    uint32_t height_;
    size_t bytes_per_row_;
    std::shared_ptr<std::vector<uint8_t>> buffer_;
    bool locked_ { false };
};

class HeadlessSurfaceLayer final : public SurfaceLayer {
public:
    explicit HeadlessSurfaceLayer(size_t row_padding) : row_padding_(row_padding) { }
    std::unique_ptr<CpuSurface> create_surface(uint32_t width, uint32_t height) override;
    void set_contents(CpuSurface& surface) override;

    // The shown picture as width x height pixels (premultiplied ARGB, rows
    // unpadded); empty before anything was shown.
    std::vector<uint32_t> shown_pixels() const;
    uint32_t shown_width() const;
    uint32_t shown_height() const;
    // How many times contents were set.
    uint64_t contents_changes() const;
    // Makes create_surface fail from now on.
    void fail_surfaces(bool failing);

private:
    mutable std::mutex mutex_;
    size_t row_padding_;
    bool failing_ { false };
    std::shared_ptr<std::vector<uint8_t>> shown_;
    uint32_t shown_width_ { 0 };
    uint32_t shown_height_ { 0 };
    size_t shown_bytes_per_row_ { 0 };
    uint64_t contents_changes_ { 0 };
};

// Records every overlay window it makes; also answers as the application's
// window list, so the overlay rules see their own windows.
class HeadlessOverlayHost final : public OverlayHost, public ApplicationWindows {
public:
    explicit HeadlessOverlayHost(size_t row_padding = 0) : row_padding_(row_padding) { }

    struct Overlay {
        int64_t number { 0 };
        Rect desktop;
        uint32_t width { 0 };
        uint32_t height { 0 };
        int64_t level { OVERLAY_WINDOW_LEVEL };
        bool visible { true };
        bool closed { false };
        double alpha { 1.0 };
        double animation_seconds { 0.0 };
        std::shared_ptr<HeadlessSurfaceLayer> layer;
    };

    // OverlayHost
    OverlayWindow create_overlay(const ScreenInfo& screen, Rect desktop, uint32_t width, uint32_t height) override;
    void order_out(int64_t number) override;
    void close_overlay(int64_t number) override;
    // ApplicationWindows
    std::vector<AppWindow> windows() override;
    void set_alpha(int64_t number, double alpha, double animation_seconds) override;
    void order_back(int64_t number) override;

    // Another window of the application (a settings window, a panel).
    void add_app_window(int64_t number, int64_t level, bool visible);
    // Every overlay ever made, closed ones included, in order of creation.
    std::vector<Overlay> overlays() const;
    std::optional<Overlay> overlay(int64_t number) const;
    std::vector<int64_t> ordered_back() const;

private:
    mutable std::mutex mutex_;
    size_t row_padding_;
    int64_t next_number_ { 5000 };
    std::vector<Overlay> overlays_;
    std::vector<AppWindow> others_;
    std::vector<int64_t> ordered_back_;
};

}
