#pragma once
// What end-to-end tests need to look at a running X desktop without X11
// headers of their own: windows by title, their frames, the overlay windows'
// own pixels, the active window. Plain values in, plain values out.

#include "platform/linux/x_desktop_model.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovrin {

// Premultiplied ARGB pixels of a rectangle, row by row.
struct PixelBlock {
    XRect area;
    std::vector<uint32_t> pixels;

    uint32_t at(int64_t x, int64_t y) const { return pixels[static_cast<size_t>((y - area.y) * area.width + (x - area.x))]; }
    uint8_t alpha_at(int64_t x, int64_t y) const { return static_cast<uint8_t>(at(x, y) >> 24); }
};

// Xvfb on a display number of this test process (1280 x 800, no TCP), ended
// by its process id; `display` is empty when it could not be started.
class PrivateXServer {
public:
    PrivateXServer();
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;
    const std::string& display() const { return display_; }

private:
    int pid_ { -1 };
    std::string display_;
};

class TestDisplay {
public:
    // Null when the display cannot be opened.
    static std::unique_ptr<TestDisplay> open(const std::string& name);
    ~TestDisplay();

    // The client window with this title (_NET_WM_NAME or WM_NAME), or none.
    std::optional<uint64_t> client_by_title(const std::string& title);
    // The client's frame in root pixels (decorations included).
    std::optional<XRect> frame_of(uint64_t client);
    // The rectangle in root pixels of the top-level window (a child of the
    // root) that holds `window`: the frame a reparenting window manager put
    // it in, border included.
    std::optional<XRect> top_level_rect(uint64_t window);
    bool viewable(uint64_t client);
    std::optional<uint64_t> active_window();
    // Mapped top-level windows whose WM_CLASS class is `class_name`.
    std::vector<uint64_t> top_levels_of_class(const std::string& class_name);
    // A window's own pixels in its coordinates (XGetImage); none when it fails.
    std::optional<PixelBlock> window_pixels(uint64_t window, XRect area);
    // The root window: its pixels are what the screen shows.
    uint64_t root_window() const;
    // Whether a window lies in the stacking order above another (both top-level or their frames).
    bool stacked_above(uint64_t upper, uint64_t lower);
    bool compositor_running();
    // A root-window property read as numbers, e.g. _NET_WM_WINDOW_OPACITY of a window.
    std::optional<std::vector<unsigned long>> cardinals(uint64_t window, const std::string& property);
    // Sets a CARDINAL property (format 32) on a window and waits until the server has it.
    void set_cardinals(uint64_t window, const std::string& property, const std::vector<unsigned long>& values);
    // Asks the window manager to show a client full screen, or no longer.
    void request_full_screen(uint64_t client, bool full_screen);
    // Asks the window manager to add or remove a state (e.g. "_NET_WM_STATE_ABOVE").
    void request_state(uint64_t client, const std::string& state, bool on);
    // Whether the client's _NET_WM_STATE holds the state.
    bool has_state(uint64_t client, const std::string& state);
    // Asks the window manager to maximise a client both ways, or to restore it.
    void request_maximised(uint64_t client, bool maximised);
    // Maps a client window of this connection without decorations (Motif
    // hints) and without any _NET_WM_STATE, placed and sized as asked, as a
    // game in its borderless mode is; it lives until closed or until this
    // connection ends.
    uint64_t open_undecorated_window(XRect place, const std::string& title);
    void close_window(uint64_t window);
    // The window that owns a selection (e.g. "_NET_SYSTEM_TRAY_S0"), or none.
    std::optional<uint64_t> selection_owner(const std::string& selection);

private:
    struct Impl;
    explicit TestDisplay(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}
