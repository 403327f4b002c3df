#pragma once
// A toolkit without a display that records everything the interface does:
// every view with its kind, tag, title, state, frame and visibility, every
// window, menu, alert and fade. Tests press controls and menu items as a user
// would, script the answers of alerts, send key and mouse events and read
// the state back. Text is measured by a fixed rule (so sizes are the same on
// every machine): a character is 0.55 of the font size wide, a line 1.25 of it
// high, rounded up. Windows are placed inside the work areas of the
// installed platform's screens, as a desktop places them, with a title bar of
// RECORDED_TITLE_BAR_HEIGHT and a toolbar of RECORDED_TOOLBAR_HEIGHT points.

#include "platform/toolkit.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tovrin {

class RecordedWindow;

inline constexpr double RECORDED_TITLE_BAR_HEIGHT = 28;
inline constexpr double RECORDED_TOOLBAR_HEIGHT = 52;

class RecordedView final : public View, public std::enable_shared_from_this<RecordedView> {
public:
    explicit RecordedView(ViewKind kind)
        : kind_(kind)
    {
    }

    ViewKind kind() const override { return kind_; }
    void set_frame(PointRect frame) override { frame_ = frame; }
    PointRect frame() const override { return frame_; }
    void set_hidden(bool hidden) override { hidden_ = hidden; }
    bool hidden() const override { return hidden_; }
    PointSize intrinsic_size() const override;

    void add_subview(ViewHandle child) override;
    void remove_all_subviews() override { subviews_.clear(); }
    std::vector<ViewHandle> subviews() const override { return subviews_; }

    void set_text(std::string text) override { text_ = std::move(text); }
    std::string text() const override { return text_; }
    void set_font(FontSpec font) override { font_ = font; }
    void set_text_color(TextColor color, Rgba custom) override
    {
        text_color_ = color;
        custom_color_ = custom;
    }
    void set_wrap_width(double width) override { wrap_width_ = width; }
    void set_centered(bool centered) override { centered_ = centered; }
    void set_placeholder(std::string text) override { placeholder_ = std::move(text); }

    void set_tag(int64_t tag) override { tag_ = tag; }
    int64_t tag() const override { return tag_; }
    void set_accessibility_label(std::string label) override { accessibility_label_ = std::move(label); }
    std::optional<std::string> accessibility_label() const override { return accessibility_label_; }
    void set_tooltip(std::string text) override { tooltip_ = std::move(text); }
    void set_enabled(bool enabled) override { enabled_ = enabled; }
    bool enabled() const override { return enabled_; }
    bool has_focus() const override;

    void set_action(Action action) override { action_ = std::move(action); }
    void set_text_changed(Action action) override { text_changed_ = std::move(action); }

    void set_on(bool on) override { on_ = on; }
    bool on() const override { return on_; }
    void set_image(std::optional<Image> image) override { image_ = std::move(image); }
    std::optional<Image> image() const override { return image_; }
    void set_image_only(bool image_only) override { image_only_ = image_only; }
    void set_key_equivalent(char key) override { key_equivalent_ = key; }
    void set_borderless(bool borderless) override { borderless_ = borderless; }
    void set_bezel_color(std::optional<Rgba> color) override { bezel_color_ = color; }

    void set_segments(std::vector<std::string> labels) override;
    size_t segment_count() const override { return segments_.size(); }
    void select_segment(int64_t index) override;
    int64_t selected_segment() const override { return selected_segment_; }

    size_t add_item(std::string title, int64_t tag) override;
    size_t add_separator_item() override;
    size_t item_count() const override { return items_.size(); }
    void set_item_title(size_t index, std::string title) override;
    std::string item_title(size_t index) const override;
    int64_t item_tag(size_t index) const override;
    bool item_is_separator(size_t index) const override;
    void set_item_image(size_t index, std::optional<Image> image) override;
    void set_item_checked(size_t index, bool checked) override;
    bool item_checked(size_t index) const override;
    void set_item_enabled(size_t index, bool enabled) override;
    bool item_enabled(size_t index) const override;
    void set_item_hidden(size_t index, bool hidden) override;
    bool item_hidden(size_t index) const override;
    void select_item(int64_t index) override;
    int64_t selected_item() const override { return selected_item_; }
    int64_t chosen_item() const override { return chosen_item_; }

    void set_spinning(bool spinning) override { spinning_ = spinning; }
    bool spinning() const override { return spinning_; }
    void set_fill(Rgba fill, Rgba border, double border_width, double corner_radius) override;

    ViewSnapshot snapshot() const override;

    // What a user does. Each runs the action as the real control would and
    // returns false (doing nothing) when the control is hidden, disabled or
    // of another kind.
    bool press();                        // a button, a switch (flips it)
    bool focus();                        // clicks into or tabs to a view that takes keys
    bool choose_item(size_t index);      // pop-ups and pull-downs
    bool choose_segment(size_t index);   // segmented controls
    // Text fields: the field takes the focus (as the user clicks into it),
    // then the text replaces its own and the change hook runs.
    bool type_text(std::string text);
    bool press_return();                 // text fields

    // Overrides the measured size, e.g. to fake a long translation.
    void set_intrinsic_size_for_test(std::optional<PointSize> size) { intrinsic_override_ = size; }

    // Read-back of what was set.
    FontSpec font() const { return font_; }
    TextColor text_color() const { return text_color_; }
    double wrap_width() const { return wrap_width_; }
    bool centered() const { return centered_; }
    const std::string& placeholder() const { return placeholder_; }
    const std::string& tooltip() const { return tooltip_; }
    bool image_only() const { return image_only_; }
    char key_equivalent() const { return key_equivalent_; }
    bool borderless() const { return borderless_; }
    std::optional<Rgba> bezel_color() const { return bezel_color_; }
    const std::vector<std::string>& segments() const { return segments_; }
    std::optional<Image> item_image(size_t index) const;
    Rgba fill() const { return fill_; }
    double corner_radius() const { return corner_radius_; }
    RecordedView* parent() const { return parent_; }
    // The window whose content view this is (the root of its tree); the window sets it.
    void set_window(RecordedWindow* window) { window_ = window; }
    // The window of the tree this view is in; none when the tree is in no window.
    RecordedWindow* window() const;
    // Neither the view nor any view it is in is hidden.
    bool shown_in_tree() const;

private:
    struct Item {
        std::string title;
        int64_t tag { 0 };
        bool separator { false };
        bool checked { false };
        bool enabled { true };
        bool hidden { false };
        std::optional<Image> image;
    };
    bool usable() const;
    const Item* item(size_t index) const;
    Item* item(size_t index);

    ViewKind kind_;
    PointRect frame_;
    bool hidden_ { false };
    RecordedView* parent_ { nullptr };
    RecordedWindow* window_ { nullptr };
    std::vector<ViewHandle> subviews_;
    std::string text_;
    FontSpec font_;
    TextColor text_color_ { TextColor::Label };
    Rgba custom_color_;
    double wrap_width_ { 0 };
    bool centered_ { false };
    std::string placeholder_;
    int64_t tag_ { 0 };
    std::optional<std::string> accessibility_label_;
    std::string tooltip_;
    bool enabled_ { true };
    Action action_;
    Action text_changed_;
    bool on_ { false };
    std::optional<Image> image_;
    bool image_only_ { false };
    char key_equivalent_ { 0 };
    bool borderless_ { false };
    std::optional<Rgba> bezel_color_;
    std::vector<std::string> segments_;
    int64_t selected_segment_ { -1 };
    std::vector<Item> items_;
    int64_t selected_item_ { -1 };
    int64_t chosen_item_ { -1 };
    bool spinning_ { false };
    Rgba fill_;
    Rgba border_;
    double border_width_ { 0 };
    double corner_radius_ { 0 };
    std::optional<PointSize> intrinsic_override_;
};

// The measured width and height of a text in the recording toolkit's rule;
// with a wrap width, words wrap onto new lines at that width.
PointSize measure_recorded_text(std::string_view text, FontSpec font, double wrap_width);

struct RecordedFade {
    double alpha { 0 };
    double seconds { 0 };
};

class RecordedWindow final : public UiWindow {
public:
    RecordedWindow(int64_t number, const WindowSpec& spec);
    ~RecordedWindow() override;
    RecordedWindow(const RecordedWindow&) = delete;
    RecordedWindow& operator=(const RecordedWindow&) = delete;

    int64_t number() const override { return number_; }
    ViewHandle content_view() const override { return content_; }
    void set_content_view(ViewHandle view) override;
    void set_title(std::string title) override { title_ = std::move(title); }
    std::string title() const override { return title_; }
    PointSize content_size() const override { return { frame_.width, frame_.height }; }
    void set_content_size(PointSize size) override;
    PointRect frame() const override { return frame_; }
    PointRect outer_frame() const override;
    void set_frame(PointRect frame, bool animate) override;
    void set_frame_origin(PointPosition origin) override;
    void center() override;
    void order_front(bool key) override;
    void order_out() override { visible_ = false; }
    void close() override;
    bool visible() const override { return visible_; }
    void set_alpha(double alpha) override { alpha_ = alpha; }
    double alpha() const override { return alpha_; }
    void fade_to(double alpha, double seconds) override;
    void set_background(Rgba color) override { background_ = color; }
    void set_will_close(Action hook) override { will_close_ = std::move(hook); }
    void set_toolbar(std::vector<ToolbarItem> items, std::function<void(const std::string&)> choose) override;
    void select_toolbar_item(const std::string& identifier) override { selected_toolbar_item_ = identifier; }
    std::string selected_toolbar_item() const override { return selected_toolbar_item_; }
    ViewSnapshot snapshot() override;
    ViewHandle focused_view() const override { return focus_.lock(); }
    void select_next_key_view() override;
    void set_key_handler(std::function<bool(const UiEvent&)> handler) override { key_handler_ = std::move(handler); }

    // A view of this window takes the keyboard focus.
    void set_focus(ViewHandle view) { focus_ = view; }
    // A key the event monitors left: the window's own key handler; true when it took the key.
    bool handle_key(const UiEvent& event);

    // The user clicks the close box.
    void press_close_box();
    // The user picks a toolbar item.
    bool choose_toolbar_item(const std::string& identifier);

    const WindowSpec& spec() const { return spec_; }
    bool key() const { return key_; }
    int centred_count() const { return centred_; }
    int front_count() const { return fronted_; }
    const std::vector<RecordedFade>& fades() const { return fades_; }
    // The frames set with animation, in order.
    const std::vector<PointRect>& animated_frames() const { return animated_frames_; }
    const std::vector<ToolbarItem>& toolbar_items() const { return toolbar_items_; }
    Rgba background() const { return background_; }
    // How much of the content's height the window shows (less than its
    // height when the content scrolls).
    double shown_content_height() const { return shown_height_; }

private:
    // Title bar and toolbar.
    double chrome_height() const;
    // Moves the window inside the work area of its screen.
    void place();

    int64_t number_;
    WindowSpec spec_;
    ViewHandle content_;
    std::string title_;
    PointRect frame_;
    double shown_height_ { 0 };
    bool visible_ { false };
    bool key_ { false };
    int centred_ { 0 };
    int fronted_ { 0 };
    double alpha_ { 1.0 };
    Rgba background_;
    Action will_close_;
    std::vector<RecordedFade> fades_;
    std::vector<PointRect> animated_frames_;
    std::vector<ToolbarItem> toolbar_items_;
    std::function<void(const std::string&)> choose_toolbar_;
    std::string selected_toolbar_item_;
    std::weak_ptr<View> focus_;
    std::function<bool(const UiEvent&)> key_handler_;
};

// For tests reading what a window shows: the recorded window behind a
// handle, and the views of its content. Both throw std::logic_error when
// there is no such window (or it has no content), so that the test fails
// there instead of reading through a null pointer.
std::shared_ptr<RecordedWindow> recorded_window(const WindowHandle& window);
std::vector<ViewHandle> content_subviews(const WindowHandle& window);

class RecordedMenu final : public Menu {
public:
    size_t add_item(std::string title, Action action) override;
    size_t add_separator() override;
    size_t item_count() const override { return items_.size(); }
    void set_title(size_t index, std::string title) override;
    std::string title(size_t index) const override;
    void set_checked(size_t index, bool checked) override;
    bool checked(size_t index) const override;
    void set_hidden(size_t index, bool hidden) override;
    bool hidden(size_t index) const override;
    void set_enabled(size_t index, bool enabled) override;
    bool enabled(size_t index) const override;
    bool is_separator(size_t index) const override;
    void set_submenu(size_t index, MenuHandle submenu) override;
    MenuHandle submenu(size_t index) const override;
    void set_will_open(Action hook) override { will_open_ = std::move(hook); }

    // The user opens the menu: the will-open hook runs.
    void open();
    // The user picks an item: false when it is hidden, disabled, a separator or a submenu's parent.
    bool press(size_t index);
    // The first visible item with that title, none when there is none.
    std::optional<size_t> find(std::string_view title) const;

private:
    struct Item {
        std::string title;
        Action action;
        bool separator { false };
        bool checked { false };
        bool hidden { false };
        bool enabled { true };
        MenuHandle submenu;
    };
    std::vector<Item> items_;
    Action will_open_;
};

class RecordedStatusItem final : public StatusItem {
public:
    void set_image(std::optional<Image> image) override { image_ = std::move(image); }
    void set_title(std::string title) override { title_ = std::move(title); }
    void set_tooltip(std::string text) override { tooltip_ = std::move(text); }
    void set_menu(MenuHandle menu) override { menu_ = std::move(menu); }
    MenuHandle menu() const override { return menu_; }
    void remove() override { removed_ = true; }
    // The scripted desktop's menu bar holds the icon until it is removed.
    bool in_status_area() const override { return !removed_; }

    const std::optional<Image>& image() const { return image_; }
    const std::string& title() const { return title_; }
    const std::string& tooltip() const { return tooltip_; }
    bool removed() const { return removed_; }

private:
    std::optional<Image> image_;
    std::string title_;
    std::string tooltip_;
    MenuHandle menu_;
    bool removed_ { false };
};

class RecordingToolkit final : public Toolkit {
public:
    ViewHandle make_view(ViewKind kind) override;
    WindowHandle make_window(const WindowSpec& spec) override;
    MenuHandle make_menu() override;
    StatusItemHandle make_status_item() override;
    int64_t run_alert(const AlertSpec& alert) override;
    std::optional<Image> image_from_png(std::vector<uint8_t> png, PointSize size) override;
    bool has_theme_icon(std::string_view name) override;
    void activate_application() override { ++activations_; }
    void set_window_icons(const std::vector<Image>& icons) override { window_icons_ = icons; }
    const std::vector<Image>& window_icons() const { return window_icons_; }
    bool window_alpha_shows() override { return window_alpha_shows_; }
    uint64_t add_window_alpha_observer(std::function<void(bool)> observer) override;
    void remove_window_alpha_observer(uint64_t observer) override { alpha_observers_.erase(observer); }
    void set_dark_appearance(std::optional<bool> dark) override { dark_ = dark; }
    bool dark_appearance() const override { return dark_.value_or(false); }
    uint64_t add_event_monitor(uint32_t mask, EventMonitor monitor) override;
    void remove_event_monitor(uint64_t monitor) override { monitors_.erase(monitor); }
    void set_menu_tracking_observer(std::function<void(bool)> observer) override { menu_observer_ = std::move(observer); }
    std::optional<uint64_t> play_sound(const std::string& path) override;
    void stop_sound(uint64_t sound) override;

    // Alerts: each answer is used once, in order; a function answer runs
    // while the alert is up (with the run loop's timers held) and returns the
    // response. Without a scripted answer the first button is pressed.
    void script_alert_answer(int64_t response);
    void script_alert(std::function<int64_t(const AlertSpec&)> answer);
    const std::vector<AlertSpec>& alerts() const { return alerts_; }

    // Sends an event to the monitors; true when one consumed it.
    bool send_event(const UiEvent& event);
    // A key pressed in one of the windows: the monitors first, then the
    // window's key handler, then its shortcuts (Ctrl-W, Ctrl-Q). True when
    // something took it.
    bool press_key(RecordedWindow& window, const UiEvent& event);
    void set_quit_shortcut(Action quit) override { quit_shortcut_ = std::move(quit); }
    size_t event_monitor_count() const { return monitors_.size(); }
    // The user opens a menu: tracking begins, the will-open hook runs.
    void open_menu(RecordedMenu& menu);
    void close_menu();

    // The icon theme's names; by default every name counts as present.
    void set_theme_icons(std::set<std::string, std::less<>> names) { theme_icons_ = std::move(names); }

    const std::vector<std::shared_ptr<RecordedWindow>>& windows() const { return windows_; }
    std::shared_ptr<RecordedWindow> window_numbered(int64_t number) const;
    const std::vector<std::shared_ptr<RecordedStatusItem>>& status_items() const { return status_items_; }
    int activations() const { return activations_; }
    std::optional<bool> appearance() const { return dark_; }
    // Sounds: the path of each one started, and the ones playing now.
    const std::vector<std::string>& sounds_started() const { return sounds_started_; }
    std::vector<uint64_t> sounds_playing() const;
    // Only these paths can be played; by default every path can.
    void set_playable_sounds(std::set<std::string> paths) { playable_sounds_ = std::move(paths); }
    // When false, make_status_item gives none (no status area).
    void set_status_area(bool present) { status_area_ = present; }
    // When false, windows show no alpha (no compositing manager runs). A
    // change is told to the window alpha observers, as a compositing manager
    // that starts or ends is.
    void set_window_alpha_shows(bool shows);
    size_t window_alpha_observer_count() const { return alpha_observers_.size(); }

private:
    std::vector<std::shared_ptr<RecordedWindow>> windows_;
    std::vector<std::shared_ptr<RecordedStatusItem>> status_items_;
    std::vector<AlertSpec> alerts_;
    std::deque<std::function<int64_t(const AlertSpec&)>> answers_;
    std::map<uint64_t, std::pair<uint32_t, EventMonitor>> monitors_;
    uint64_t next_monitor_ { 1 };
    Action quit_shortcut_;
    std::function<void(bool)> menu_observer_;
    std::map<uint64_t, std::function<void(bool)>> alpha_observers_;
    uint64_t next_alpha_observer_ { 1 };
    std::optional<std::set<std::string, std::less<>>> theme_icons_;
    std::optional<bool> dark_;
    std::vector<Image> window_icons_;
    int activations_ { 0 };
    int64_t next_window_number_ { 5001 };
    std::vector<std::string> sounds_started_;
    std::map<uint64_t, bool> sounds_;
    uint64_t next_sound_ { 1 };
    std::optional<std::set<std::string>> playable_sounds_;
    bool status_area_ { true };
    bool window_alpha_shows_ { true };
};

}
