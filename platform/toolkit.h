#pragma once
// The interface toolkit: windows, panels, views and controls, menus and the
// status item, alerts, images and an application-wide event monitor, in the
// terms the interface code reasons in. A view's frame is given in points
// relative to its parent with the origin at the parent's bottom left and y
// upwards; a window's frame is in screen points with the origin at the bottom
// left of the first screen (as ScreenInfo describes screens). The GTK
// implementation flips y once, where it places widgets; the recording
// implementation keeps what it is given so tests can read it back.
//
// Setting a control's state, title, selection or items from code never runs
// its action: only the user's own presses do. Main thread only.

#include "platform/desktop.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

struct PointSize {
    double width { 0 };
    double height { 0 };

    friend bool operator==(const PointSize&, const PointSize&) = default;
};

// A colour with straight (not premultiplied) components in 0..1.
struct Rgba {
    double red { 0 };
    double green { 0 };
    double blue { 0 };
    double alpha { 1 };

    friend bool operator==(const Rgba&, const Rgba&) = default;
};

// Disabled: the colour of a label whose control is disabled.
enum class TextColor : uint8_t { Label, Secondary, Tertiary, Custom, Disabled };

struct FontSpec {
    double size { 13 };
    bool bold { false };

    friend bool operator==(const FontSpec&, const FontSpec&) = default;
};

// A picture for a button, an image view, a menu item or the status item:
// either an icon of the desktop's icon theme or PNG data, shown at a size in
// points. A template image is recoloured to suit its place, or painted in
// its tint when it has one (its shape kept, every pixel in that colour).
struct Image {
    std::string icon_name;
    std::vector<uint8_t> png;
    uint32_t pixel_width { 0 };
    uint32_t pixel_height { 0 };
    PointSize size;
    bool is_template { false };
    std::optional<Rgba> tint;

    friend bool operator==(const Image&, const Image&) = default;
};

enum class ViewKind : uint8_t {
    View,              // a plain container
    Label,             // read-only text
    Button,            // a push button
    Switch,            // on/off
    SegmentedControl,  // one of several segments
    PopUpButton,       // a pop-up menu showing its selected item
    PullDownButton,    // a menu under a heading (item 0 is the heading)
    TextField,         // editable text
    Spinner,           // an activity indicator
    ImageView,
    Box,               // a filled, bordered box that holds other views
    Separator,         // a thin line
};

// The name a view of that kind goes by in snapshots and self-check lines.
std::string_view view_kind_name(ViewKind kind);

// Labels, text fields, buttons and images are controls in the interface's
// sense (they count in the layout self-checks); containers, boxes, separators
// and spinners are not.
bool is_control_kind(ViewKind kind);
// Text fields and the controls a user can press or choose take the keyboard focus.
bool takes_keys(ViewKind kind);

// One view as a self-check sees it: the same on both implementations.
struct ViewSnapshot {
    ViewKind kind { ViewKind::View };
    std::string class_name;
    bool hidden { false };
    // The title of a button, the text of a label or a text field.
    std::string text;
    // What the control needs to show its content; 0 in a dimension that has no need.
    PointSize intrinsic_size;
    // In the parent's coordinates (origin bottom left, y up).
    PointRect frame;
    std::optional<std::string> accessibility_label;
    std::vector<ViewSnapshot> subviews;
};

class View;
using ViewHandle = std::shared_ptr<View>;
using Action = std::function<void()>;

class View {
public:
    virtual ~View() = default;

    virtual ViewKind kind() const = 0;

    // Frame in the parent's coordinates (origin bottom left, y up).
    virtual void set_frame(PointRect frame) = 0;
    virtual PointRect frame() const = 0;
    virtual void set_hidden(bool hidden) = 0;
    virtual bool hidden() const = 0;
    // What the view needs to show its content (text, items, image).
    virtual PointSize intrinsic_size() const = 0;

    // Containers (View, Box): children in order, the last one in front.
    virtual void add_subview(ViewHandle child) = 0;
    virtual void remove_all_subviews() = 0;
    virtual std::vector<ViewHandle> subviews() const = 0;

    // The text of a label or text field, the title of a button.
    virtual void set_text(std::string text) = 0;
    virtual std::string text() const = 0;
    virtual void set_font(FontSpec font) = 0;
    virtual void set_text_color(TextColor color, Rgba custom = {}) = 0;
    // Labels: wrap lines at this width (0: one line); also the intrinsic width's limit.
    virtual void set_wrap_width(double width) = 0;
    virtual void set_centered(bool centered) = 0;
    virtual void set_placeholder(std::string text) = 0;

    virtual void set_tag(int64_t tag) = 0;
    virtual int64_t tag() const = 0;
    virtual void set_accessibility_label(std::string label) = 0;
    virtual std::optional<std::string> accessibility_label() const = 0;
    virtual void set_tooltip(std::string text) = 0;
    virtual void set_enabled(bool enabled) = 0;
    virtual bool enabled() const = 0;
    // The view holds the keyboard focus of its window while that window is
    // shown: for a text field, the user is typing in it.
    virtual bool has_focus() const = 0;

    // The user's press, toggle, choice or Return in a text field.
    virtual void set_action(Action action) = 0;
    // Text fields: every edit by the user.
    virtual void set_text_changed(Action action) = 0;

    // Switches: on or off.
    virtual void set_on(bool on) = 0;
    virtual bool on() const = 0;
    virtual void set_image(std::optional<Image> image) = 0;
    virtual std::optional<Image> image() const = 0;
    // Buttons: show only the image, or the image before the title.
    virtual void set_image_only(bool image_only) = 0;
    // Buttons: Return or Escape presses it (0: none).
    virtual void set_key_equivalent(char key) = 0;
    virtual void set_borderless(bool borderless) = 0;
    virtual void set_bezel_color(std::optional<Rgba> color) = 0;

    // Segmented controls.
    virtual void set_segments(std::vector<std::string> labels) = 0;
    virtual size_t segment_count() const = 0;
    virtual void select_segment(int64_t index) = 0;  // -1: none
    virtual int64_t selected_segment() const = 0;

    // Pop-up and pull-down buttons. Item indexes count separators and hidden
    // items; a pull-down's item 0 is its heading, never chosen.
    virtual size_t add_item(std::string title, int64_t tag) = 0;
    virtual size_t add_separator_item() = 0;
    virtual size_t item_count() const = 0;
    virtual void set_item_title(size_t index, std::string title) = 0;
    virtual std::string item_title(size_t index) const = 0;
    virtual int64_t item_tag(size_t index) const = 0;
    virtual bool item_is_separator(size_t index) const = 0;
    virtual void set_item_image(size_t index, std::optional<Image> image) = 0;
    virtual void set_item_checked(size_t index, bool checked) = 0;
    virtual bool item_checked(size_t index) const = 0;
    virtual void set_item_enabled(size_t index, bool enabled) = 0;
    virtual bool item_enabled(size_t index) const = 0;
    virtual void set_item_hidden(size_t index, bool hidden) = 0;
    virtual bool item_hidden(size_t index) const = 0;
    virtual void select_item(int64_t index) = 0;  // -1: none
    virtual int64_t selected_item() const = 0;
    // The item the user chose last (pull-downs have no selection).
    virtual int64_t chosen_item() const = 0;

    // Spinners.
    virtual void set_spinning(bool spinning) = 0;
    virtual bool spinning() const = 0;

    // Boxes: fill, border and rounding.
    virtual void set_fill(Rgba fill, Rgba border, double border_width, double corner_radius) = 0;

    virtual ViewSnapshot snapshot() const = 0;
};

// Offers `take_focus` the enabled views under `content` that take keys, in
// their order (depth first; hidden views and what they hold left out), until
// it accepts one. Whether one was accepted.
bool focus_first_key_view(const ViewHandle& content, const std::function<bool(const ViewHandle&)>& take_focus);

enum WindowStyle : uint32_t {
    WINDOW_TITLED = 1,
    WINDOW_CLOSABLE = 2,
    WINDOW_MINIATURIZABLE = 4,
    WINDOW_UTILITY = 16,
    WINDOW_NON_ACTIVATING = 128,
    WINDOW_FULL_SIZE_CONTENT = 32768,
};

struct WindowSpec {
    // Screen points, origin bottom left of the first screen.
    PointRect content_rect;
    uint32_t style { 0 };  // WindowStyle bits; 0 is borderless
    bool panel { false };
    bool floating { false };
    std::string title;
    // Stays above the snow overlays and, shown as key, takes the keyboard
    // (an override-redirect window with a keyboard grab on X11).
    bool above_overlays { false };
    // Drawn in the dark look whatever the application's appearance (a HUD).
    bool dark_appearance { false };
    // A backdrop behind the program's own windows (the intro's dimming): no
    // task bar or pager lists it, and it never takes the keyboard focus.
    bool backdrop { false };
};

// One item of a window's toolbar.
struct ToolbarItem {
    std::string identifier;
    std::string label;
    std::optional<Image> image;
};

struct UiEvent;

// Where a window stands once it fits the work area of its screen.
struct WindowPlacement {
    // The content's frame: its top edge where the shown part's top edge is,
    // its whole height (a content taller than what is shown scrolls).
    PointRect content;
    // How much of the content's height is shown.
    double shown_height { 0 };

    friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};

// The work area (visible frame) of the screen that `outer` overlaps most, or
// of the first screen when it overlaps none; none without screens.
std::optional<PointRect> work_area_for(PointRect outer, const std::vector<ScreenInfo>& screens);

// Places a window whose content frame is `content`, with `chrome_height`
// points of title bar and toolbar above it, inside the work area of its
// screen: never taller than the work area (the content is shown in part and
// scrolls), its top never above the work area's top, its bottom never below
// its bottom, and its sides inside it where it is narrow enough. Without
// screens the window stays as it is, all of it shown.
WindowPlacement fit_in_work_area(PointRect content, double chrome_height, const std::vector<ScreenInfo>& screens);

// Whether a window of this kind is kept inside the work area: titled
// windows and panels are; a borderless window that is not a panel (one that
// dims a whole screen) stands where it is put.
bool kept_in_work_area(const WindowSpec& spec);

// The screens of the installed platform; none without one.
std::vector<ScreenInfo> installed_screens();

class UiWindow {
public:
    virtual ~UiWindow() = default;

    // The desktop's number for the window (the X window id on X11).
    virtual int64_t number() const = 0;
    virtual ViewHandle content_view() const = 0;
    virtual void set_content_view(ViewHandle view) = 0;
    virtual void set_title(std::string title) = 0;
    virtual std::string title() const = 0;
    virtual PointSize content_size() const = 0;
    virtual void set_content_size(PointSize size) = 0;
    // The content's frame in screen points, origin bottom left. A window
    // never stands taller than the work area of its screen, nor above or
    // below it: the toolkit moves it inside and shows a taller content in
    // part, with a scroll bar (see fit_in_work_area).
    virtual PointRect frame() const = 0;
    // The window as it stands on its screen, title bar and toolbar included,
    // with the part of the content it shows.
    virtual PointRect outer_frame() const = 0;
    virtual void set_frame(PointRect frame, bool animate) = 0;
    virtual void set_frame_origin(PointPosition origin) = 0;
    virtual void center() = 0;
    // Shows the window in front; with `key` it also takes the keyboard.
    virtual void order_front(bool key) = 0;
    virtual void order_out() = 0;
    // Hides it for good (it can be shown again with order_front); runs the will-close hook.
    virtual void close() = 0;
    virtual bool visible() const = 0;
    virtual void set_alpha(double alpha) = 0;
    virtual double alpha() const = 0;
    // Moves the alpha to `alpha` over `seconds` in the run loop's background.
    virtual void fade_to(double alpha, double seconds) = 0;
    virtual void set_background(Rgba color) = 0;
    // Runs before the window closes, from the close box or close().
    virtual void set_will_close(Action hook) = 0;
    // A toolbar of items with one selected; `choose` runs with the identifier the user picks.
    virtual void set_toolbar(std::vector<ToolbarItem> items, std::function<void(const std::string&)> choose) = 0;
    virtual void select_toolbar_item(const std::string& identifier) = 0;
    virtual std::string selected_toolbar_item() const = 0;
    // The content view's tree as the self-checks read it, laid out first.
    virtual ViewSnapshot snapshot() = 0;

    // The view that holds the window's keyboard focus; none when no view
    // does. A view hidden while it held the focus keeps it here (and gets the
    // keyboard back when shown again) until the focus moves on.
    virtual ViewHandle focused_view() const = 0;
    // No view keeps the focus, then the focus moves on as Tab moves it from
    // nowhere: to the first view in the window's key view order (its views
    // depth first, in subview order) that is shown, enabled and takes keys.
    virtual void select_next_key_view() = 0;
    // The window's own keys: runs for each key pressed in the window that no
    // event monitor took; true when it took the key (the window's shortcuts
    // then do not see it).
    virtual void set_key_handler(std::function<bool(const UiEvent&)> handler) = 0;
};
using WindowHandle = std::shared_ptr<UiWindow>;

class Menu;
using MenuHandle = std::shared_ptr<Menu>;

// A menu of the status item or a submenu; items are addressed by index.
class Menu {
public:
    virtual ~Menu() = default;
    virtual size_t add_item(std::string title, Action action) = 0;
    virtual size_t add_separator() = 0;
    virtual size_t item_count() const = 0;
    virtual void set_title(size_t index, std::string title) = 0;
    virtual std::string title(size_t index) const = 0;
    virtual void set_checked(size_t index, bool checked) = 0;
    virtual bool checked(size_t index) const = 0;
    virtual void set_hidden(size_t index, bool hidden) = 0;
    virtual bool hidden(size_t index) const = 0;
    virtual void set_enabled(size_t index, bool enabled) = 0;
    virtual bool enabled(size_t index) const = 0;
    virtual bool is_separator(size_t index) const = 0;
    virtual void set_submenu(size_t index, MenuHandle submenu) = 0;
    virtual MenuHandle submenu(size_t index) const = 0;
    // Runs each time the menu is about to open, before it shows.
    virtual void set_will_open(Action hook) = 0;
};

// The application's icon in the desktop's status area, with its menu.
class StatusItem {
public:
    virtual ~StatusItem() = default;
    virtual void set_image(std::optional<Image> image) = 0;
    virtual void set_title(std::string title) = 0;
    virtual void set_tooltip(std::string text) = 0;
    virtual void set_menu(MenuHandle menu) = 0;
    virtual MenuHandle menu() const = 0;
    // Takes the icon out of the status area.
    virtual void remove() = 0;
    // Whether a tray shows the icon now (a desktop may have none).
    virtual bool in_status_area() const = 0;
};
using StatusItemHandle = std::shared_ptr<StatusItem>;

struct AlertSpec {
    std::string message;
    std::string informative;
    std::vector<std::string> buttons;
};

// The first alert button's answer; the second answers one more, and so on.
inline constexpr int64_t ALERT_FIRST_BUTTON = 1000;

enum UiEventMask : uint32_t {
    UI_EVENT_LEFT_MOUSE_DOWN = 1,
    UI_EVENT_RIGHT_MOUSE_DOWN = 2,
    UI_EVENT_OTHER_MOUSE_DOWN = 4,
    UI_EVENT_KEY_DOWN = 8,
};

struct UiEvent {
    UiEventMask type { UI_EVENT_KEY_DOWN };
    // Keys: the macOS virtual key code the interface reasons in (53 Escape,
    // 36 Return), -1 for keys it does not name; the text the key types.
    int32_t key_code { -1 };
    std::string characters;
    bool command { false };
    // Shift was held. Letters in `characters` follow Shift alone (Caps Lock
    // does not count): Ctrl-Shift-Z gives "Z", Ctrl-Z "z".
    bool shift { false };
};
// Answers true when it consumed the event.
using EventMonitor = std::function<bool(const UiEvent&)>;

// Things the desktop does for the interface besides showing windows.
class Toolkit {
public:
    virtual ~Toolkit() = default;

    virtual ViewHandle make_view(ViewKind kind) = 0;
    virtual WindowHandle make_window(const WindowSpec& spec) = 0;
    virtual MenuHandle make_menu() = 0;
    // None when the desktop has no status area.
    virtual StatusItemHandle make_status_item() = 0;

    // Shows a modal alert and returns ALERT_FIRST_BUTTON + the index of the
    // button pressed. While it is up, the run loop's timers wait and the main
    // queue still runs.
    virtual int64_t run_alert(const AlertSpec& alert) = 0;

    // An image from PNG data, shown at `size` points; none when the data is no PNG.
    virtual std::optional<Image> image_from_png(std::vector<uint8_t> png, PointSize size) = 0;
    // Whether the icon theme has an icon of that name.
    virtual bool has_theme_icon(std::string_view name) = 0;

    // Brings the application's windows before other applications'.
    virtual void activate_application() = 0;
    // The picture every window of the application shows in the desktop's
    // window list and switcher, in several sizes (the desktop picks one).
    virtual void set_window_icons(const std::vector<Image>& icons) = 0;
    // Whether a window's alpha shows on screen. It does not while no
    // compositing manager runs: every window is then drawn opaque.
    virtual bool window_alpha_shows() = 0;
    // Runs `observer` with window_alpha_shows' new answer each time it
    // changes, as a compositing manager starts or ends.
    virtual uint64_t add_window_alpha_observer(std::function<void(bool)> observer) = 0;
    virtual void remove_window_alpha_observer(uint64_t observer) = 0;
    // Dark or light for our windows; none follows the desktop.
    virtual void set_dark_appearance(std::optional<bool> dark) = 0;
    virtual bool dark_appearance() const = 0;

    // Sees the events of `mask` that reach any of the application's windows.
    virtual uint64_t add_event_monitor(uint32_t mask, EventMonitor monitor) = 0;
    virtual void remove_event_monitor(uint64_t monitor) = 0;
    // Runs with true when a menu of the application opens, false when it closes.
    virtual void set_menu_tracking_observer(std::function<void(bool)> observer) = 0;
    // What Ctrl-Q in any of the application's windows does (Ctrl-W closes
    // the window itself); there is no menu bar to carry these keys.
    virtual void set_quit_shortcut(Action quit) = 0;

    // Starts playing a sound file; none when it cannot be played.
    virtual std::optional<uint64_t> play_sound(const std::string& path) = 0;
    virtual void stop_sound(uint64_t sound) = 0;
};

// The keys every window of the application takes when nothing else took
// them: Ctrl-W closes the window, Ctrl-Q runs `quit`. True when it took the key.
bool handle_window_shortcut(const UiEvent& event, UiWindow& window, const Action& quit);

// The installed toolkit; ends the process when none is installed.
Toolkit& toolkit();
void set_toolkit(Toolkit* replacement);

}
