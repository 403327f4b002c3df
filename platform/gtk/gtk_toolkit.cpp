// The toolkit on GTK 3.

#include "platform/gtk/gtk_toolkit.h"

#include "platform/gtk/panel_reading.h"
#include "platform/overlay_host.h"
#include "platform/run_loop.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

// The window above the overlays that holds the keyboard while shown; a menu
// opened from it takes the keyboard for itself, so it is grabbed again once
// the menu has closed.
GtkWidget* KEYBOARD_WINDOW = nullptr;

// Directs the seat's keyboard input to this window. It returns false when the window has no
// GdkWindow yet (it is not realized), when the display has no seat, or when the grab is refused,
// for instance because another client already holds one.
bool grab_keyboard(GtkWidget* window)
{
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    if (!gdk_window)
        return false;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
    return seat
        && gdk_seat_grab(seat, gdk_window, GDK_SEAT_CAPABILITY_KEYBOARD, TRUE, nullptr, nullptr, nullptr, nullptr)
        == GDK_GRAB_SUCCESS;
}

// A one-shot timeout callback that menu_tracking starts when a menu closes. The window is read
// from the global when the timeout fires rather than passed in: order_out and the window's
// destructor clear that global, so a late call finds null and does nothing.
gboolean grab_keyboard_again(gpointer)
{
    if (KEYBOARD_WINDOW && gtk_widget_get_visible(KEYBOARD_WINDOW))
        grab_keyboard(KEYBOARD_WINDOW);
    return G_SOURCE_REMOVE;
}

// A step every 16 ms gives about 60 opacity changes a second. Progress is worked out from the
// clock and not from the number of steps, so a late step does not lengthen a fade.
constexpr double FADE_STEP_MILLISECONDS = 16;
// How often players that may have ended by themselves are looked at.
constexpr unsigned PLAYER_REAP_MILLISECONDS = 500;
// The Mac's virtual key codes for Return and Escape, which the shared event type carries.
// key_event translates GDK keyvals into them and on_key compares against them, so both must use
// the same numbers.
constexpr int32_t KEY_CODE_RETURN = 36;
constexpr int32_t KEY_CODE_ESCAPE = 53;
// Buttons name their key by character and not by key code. on_key maps one form to the other
// before it searches the view tree.
constexpr char KEY_EQUIVALENT_RETURN = '\r';
constexpr char KEY_EQUIVALENT_ESCAPE = 27;
// apply_text_attributes turns this into a 16 bit Pango alpha: 0.3 * 65535 is cut down to 19660.
constexpr double TERTIARY_TEXT_ALPHA = 0.3;

int pixels(double points) { return static_cast<int>(std::lround(std::clamp(points, -1e6, 1e6))); }

// The first screen's bottom edge in GDK's top-down coordinates: the line the
// interface's bottom-up screen coordinates count from.
GdkRectangle first_screen()
{
    // Stays all zero when there is no display or no monitor; callers then reckon with a screen at
    // the origin that has no size.
    GdkRectangle area { 0, 0, 0, 0 };
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return area;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // A desktop may name no primary monitor. The first one listed then serves, so that coordinates
    // still have a screen to count from.
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (monitor)
        gdk_monitor_get_geometry(monitor, &area);
    return area;
}

// For a first screen at y 0 with a height of 1080 this is 1080. A box 300 high whose bottom edge
// lies at 100 in the interface's coordinates then has its top at 1080 - 100 - 300 = 680 in GDK's.
double first_screen_bottom()
{
    GdkRectangle area = first_screen();
    return area.y + area.height;
}

// Returns a pixbuf the caller must unref, or null when the data is not a whole, valid PNG. The
// loader owns the pixbuf it hands out, so a reference is taken on it before the loader is let go;
// without that the picture would go with the loader.
GdkPixbuf* decode_png(const std::vector<uint8_t>& png)
{
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader)
        return nullptr;
    bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
    // Runs whatever the write returned, because a loader has to be closed before its last
    // reference is dropped. Closing is also where data that was cut short is reported.
    bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf)
        g_object_ref(pixbuf);
    g_object_unref(loader);
    return pixbuf;
}

// Every pixel in the tint's colour, its alpha the tint's alpha times its own.
void paint_in_tint(GdkPixbuf* pixbuf, Rgba tint)
{
    // The loop below steps four bytes a pixel, so other layouts must not reach it. A picture
    // without alpha also has no shape to keep: painting it would give one solid block.
    if (!gdk_pixbuf_get_has_alpha(pixbuf) || gdk_pixbuf_get_n_channels(pixbuf) != 4)
        return;
    // Maps 0 to 1 onto a byte, so 0.5 gives 128 (127.5 rounded up), and values out of range go to
    // the nearest end.
    auto channel = [](double value) { return static_cast<guchar>(std::lround(std::clamp(value, 0.0, 1.0) * 255)); };
    const guchar red = channel(tint.red);
    const guchar green = channel(tint.green);
    const guchar blue = channel(tint.blue);
    const double alpha = std::clamp(tint.alpha, 0.0, 1.0);
    int width = gdk_pixbuf_get_width(pixbuf);
    int height = gdk_pixbuf_get_height(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* data = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Rows start stride bytes apart, which can be more than width * 4 because rows may be
            // padded.
            guchar* pixel = data + y * stride + x * 4;
            pixel[0] = red;
            pixel[1] = green;
            pixel[2] = blue;
            // The pixel's own alpha is scaled and not replaced, which keeps soft edges: an edge
            // pixel at 128 under a tint with alpha 0.5 becomes 64.
            pixel[3] = static_cast<guchar>(std::lround(pixel[3] * alpha));
        }
}

// Template pictures are drawn in black; on a dark theme they are shown light.
constexpr Rgba TEMPLATE_ON_DARK { 0xEE / 255.0, 0xEE / 255.0, 0xEE / 255.0, 1 };

// The picture at `size` points (one pixel a point), or null.
GdkPixbuf* pixbuf_for(const Image& image, PointSize size, bool dark)
{
    // A width or height that is not above zero falls back to the image's own, each side by itself,
    // so { 0, 0 } means the natural size. At least one pixel is asked for on each side, as a
    // picture with no pixels cannot be made.
    int width = std::max(1, pixels(size.width > 0 ? size.width : image.size.width));
    int height = std::max(1, pixels(size.height > 0 ? size.height : image.size.height));
    GdkPixbuf* picture = nullptr;
    // An icon name wins over PNG data. The theme is asked for a single size, so the smaller side
    // decides: 24 by 16 asks for 16, and the force flag has the icon scaled to that when the theme
    // holds no such size.
    if (!image.icon_name.empty()) {
        GtkIconTheme* theme = gtk_icon_theme_get_default();
        picture = gtk_icon_theme_load_icon(theme, image.icon_name.c_str(), std::min(width, height),
            GTK_ICON_LOOKUP_FORCE_SIZE, nullptr);
        // The theme's pixbufs are shared with its cache: colours go on a copy.
        if (picture && (image.tint || (image.is_template && dark))) {
            GdkPixbuf* copy = gdk_pixbuf_copy(picture);
            g_object_unref(picture);
            picture = copy;
        }
    } else {
        GdkPixbuf* decoded = decode_png(image.png);
        if (!decoded)
            return nullptr;
        // Scaling makes a new pixbuf even when the size does not change, so the painting below
        // touches a picture nobody else holds. The two sides are scaled independently, so a size
        // of other proportions stretches the picture.
        picture = gdk_pixbuf_scale_simple(decoded, width, height, GDK_INTERP_BILINEAR);
        g_object_unref(decoded);
    }
    // An explicit tint wins over the light ink for dark themes. A plain picture, or a template on
    // a light theme, keeps its own colours. The caller owns the result, which is null when the
    // picture could not be loaded or scaled.
    if (picture && image.tint)
        paint_in_tint(picture, *image.tint);
    else if (picture && image.is_template && dark)
        paint_in_tint(picture, TEMPLATE_ON_DARK);
    return picture;
}

// Gives a widget in each case, an empty one when there is no image or it cannot be loaded, so the
// toolbar code needs no null test. The image widget takes its own reference to the pixbuf and the
// local one is dropped.
GtkWidget* image_widget_for(const std::optional<Image>& image, PointSize size, bool dark)
{
    GtkWidget* widget = gtk_image_new();
    if (image)
        if (GdkPixbuf* pixbuf = pixbuf_for(*image, size, dark)) {
            gtk_image_set_from_pixbuf(GTK_IMAGE(widget), pixbuf);
            g_object_unref(pixbuf);
        }
    return widget;
}

// Marks the windows drawn in the dark look, for the template pictures in them.
constexpr const char* DARK_WINDOW_KEY = "tovrin-dark-window";

// The dark variant of the desktop's theme (Adwaita's when the theme has none).
GtkStyleProvider* dark_theme()
{
    // Looked up on first use and then kept, so a theme name changed later is not picked up here.
    // The named provider stays GTK's own and no reference is dropped on it, while the theme name
    // is a copy that has to be freed.
    static GtkStyleProvider* provider = [] {
        gchar* name = nullptr;
        g_object_get(gtk_settings_get_default(), "gtk-theme-name", &name, nullptr);
        GtkCssProvider* found = gtk_css_provider_get_named(name ? name : "Adwaita", "dark");
        g_free(name);
        if (!found)
            found = gtk_css_provider_get_named("Adwaita", "dark");
        return GTK_STYLE_PROVIDER(found);
    }();
    return provider;
}

// Gives the widget and everything inside it the dark theme, above the
// desktop's own theme (which GTK holds at the settings' priority) and below
// the application's rules.
void make_dark(GtkWidget* widget, gpointer)
{
    // The mark on the widget prevents a second provider when order_front walks the window again;
    // widgets added since the last walk have no mark and get theirs now. A provider on a style
    // context applies to that widget alone and not to its children, so each one needs its own.
    if (!g_object_get_data(G_OBJECT(widget), "tovrin-dark")) {
        if (GtkStyleProvider* provider = dark_theme())
            gtk_style_context_add_provider(gtk_widget_get_style_context(widget), provider, GTK_STYLE_PROVIDER_PRIORITY_SETTINGS + 1);
        g_object_set_data(G_OBJECT(widget), "tovrin-dark", GINT_TO_POINTER(1));
    }
    // Goes on below marked containers too, since new children may sit inside one that was done
    // before. gtk_container_forall also visits internal children, such as the bars of a scrolled
    // window.
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(GTK_CONTAINER(widget), make_dark, nullptr);
}

// Styles this one widget and not its children. At application priority the rules win over the
// desktop's theme and over the provider make_dark adds. The style context takes its own reference
// to the provider, so the local one is dropped at the end.
void set_css(GtkWidget* widget, const std::string& css)
{
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
        GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

std::string css_colour(Rgba colour)
{
    // CSS wants whole channel numbers from 0 to 255: 0.2 gives 51, and anything out of range goes
    // to the nearest end.
    auto channel = [](double value) { return std::to_string(std::clamp(pixels(value * 255), 0, 255)); };
    return "rgba(" + channel(colour.red) + "," + channel(colour.green) + "," + channel(colour.blue) + ","
        + std::to_string(std::clamp(colour.alpha, 0.0, 1.0)) + ")";
}

UiEvent key_event(const GdkEventKey* key)
{
    UiEvent event;
    event.type = UI_EVENT_KEY_DOWN;
    // Escape, Return and the keypad's Enter get the Mac key codes the interface compares with.
    // Other keys keep the event's initial code and are told apart by their characters.
    switch (key->keyval) {
    case GDK_KEY_Escape:
        event.key_code = KEY_CODE_ESCAPE;
        break;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
        event.key_code = KEY_CODE_RETURN;
        break;
    default:
        break;
    }
    // Letters follow Shift alone, not Caps Lock.
    event.shift = (key->state & GDK_SHIFT_MASK) != 0;
    // The keyval is brought to the case that Shift asks for: with Caps Lock on and Shift up, A
    // becomes a. Keys that stand for no character, such as the arrows, give 0 on the next line and
    // leave the characters empty.
    guint keyval = event.shift ? gdk_keyval_to_upper(key->keyval) : gdk_keyval_to_lower(key->keyval);
    gunichar character = gdk_keyval_to_unicode(keyval);
    if (character != 0) {
        // GLib writes at most six bytes and no closing zero, so the length it returns is what
        // bounds the string.
        char utf8[8] = {};
        int length = g_unichar_to_utf8(character, utf8);
        event.characters.assign(utf8, static_cast<size_t>(length));
    }
    // Control plays the part of the Command key.
    event.command = (key->state & GDK_CONTROL_MASK) != 0;
    return event;
}

// The container of every view: a GtkFixed that asks for its size request
// (the view's frame) and nothing more. A plain GtkFixed asks for room for its
// children's natural sizes, and a wrapping label's natural width is its whole
// text on one line, which would widen the window past its frame.
struct TovrinFixed {
    // GObject requires the parent's struct to come first, in the instance as in the class struct,
    // so that a pointer to this type can also be used as a GtkFixed.
    GtkFixed parent;
};
struct TovrinFixedClass {
    GtkFixedClass parent_class;
};

// Generates tovrin_fixed_get_type and calls the _class_init and _init functions by name, so those
// below must keep the tovrin_fixed prefix.
G_DEFINE_TYPE(TovrinFixed, tovrin_fixed, GTK_TYPE_FIXED)

// GTK raises both sizes to the size request afterwards.
void ask_for_no_room(GtkWidget*, gint* minimum, gint* natural)
{
    *minimum = 0;
    *natural = 0;
}

void tovrin_fixed_class_init(TovrinFixedClass* type)
{
    GtkWidgetClass* widget = GTK_WIDGET_CLASS(type);
    // Only the two size queries are replaced; placing and drawing children stays with GtkFixed. A
    // child may therefore reach past the view's frame without making the view, and with it the
    // window, any larger.
    widget->get_preferred_width = ask_for_no_room;
    widget->get_preferred_height = ask_for_no_room;
}

void tovrin_fixed_init(TovrinFixed*) { }

// GTK takes the focus from a widget that is hidden. The window keeps the
// widget that lost it so, in a weak reference, until the focus moves on: the
// widget gets it back when shown again, and the window's focused view is
// still that one until the interface moves the focus on.
constexpr const char* HIDDEN_FOCUS_KEY = "tovrin-hidden-focus";

// The destroy function of the HIDDEN_FOCUS_KEY entry: it runs when the entry is replaced or set to
// null, or when the window is finalized. A GWeakRef must be cleared before its memory is freed, or
// GObject would still write to it when the widget dies.
void free_weak_reference(gpointer data)
{
    auto* reference = static_cast<GWeakRef*>(data);
    g_weak_ref_clear(reference);
    g_free(reference);
}

// GTK returns the topmost ancestor even when that is no window, as for a view that has not been
// added to one yet. The type test turns that case into null.
GtkWindow* window_of(GtkWidget* widget)
{
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

// The reference is allocated because GObject remembers the address of a GWeakRef, which must stay
// put while it is in use. Storing it under the key frees the one kept before. Being weak, it does
// not keep the widget alive.
void keep_hidden_focus(GtkWindow* window, GtkWidget* focus)
{
    auto* reference = g_new0(GWeakRef, 1);
    g_weak_ref_init(reference, focus);
    g_object_set_data_full(G_OBJECT(window), HIDDEN_FOCUS_KEY, reference, free_weak_reference);
}

// Setting null runs free_weak_reference on the entry; with none kept this does nothing.
void forget_hidden_focus(GtkWindow* window) { g_object_set_data(G_OBJECT(window), HIDDEN_FOCUS_KEY, nullptr); }

// The widget kept, with a reference the caller drops; none when there is none.
GtkWidget* hidden_focus(GtkWindow* window)
{
    // The entry may outlast its widget, in which case g_weak_ref_get gives null. Otherwise it
    // gives a strong reference, so the widget cannot go away while the caller works with it.
    auto* reference = static_cast<GWeakRef*>(g_object_get_data(G_OBJECT(window), HIDDEN_FOCUS_KEY));
    return reference ? static_cast<GtkWidget*>(g_weak_ref_get(reference)) : nullptr;
}

// The comparison is needed because gtk_widget_is_ancestor answers false for a widget and itself.
bool is_or_inside(GtkWidget* widget, GtkWidget* container)
{
    return widget == container || gtk_widget_is_ancestor(widget, container);
}

// Visible up to the window, whether or not the window itself is shown.
bool visible_in_window(GtkWidget* widget)
{
    for (; widget && !GTK_IS_WINDOW(widget); widget = gtk_widget_get_parent(widget))
        if (!gtk_widget_get_visible(widget))
            return false;
    // The loop ends at the window or, for a widget that is in none, at null. The second case gives
    // false even when each ancestor on the way was visible.
    return widget != nullptr;
}

// The object comes with a floating reference, which the view's constructor sinks.
GtkWidget* fixed_new() { return GTK_WIDGET(g_object_new(tovrin_fixed_get_type(), nullptr)); }

class GtkViewImpl;

// Runs a change made by code with the view's signal handlers quiet.
class Quiet {
public:
    // Remembers the flag's earlier value and puts that back instead of plain false, so that scopes
    // can nest: set_segments holds one while it calls select_segment, and the end of the inner
    // scope must not let signals through for the outer one.
    explicit Quiet(bool& flag)
        : flag_(flag)
        , was_(flag)
    {
        flag_ = true;
    }
    ~Quiet() { flag_ = was_; }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

private:
    bool& flag_;
    bool was_;
};

// One class serves each ViewKind. The constructor builds the GTK widget for the kind; the other
// methods test kind_ and often update just the model where the widget has no such part. Frames
// count from the bottom left, as on the Mac, and place turns them into GtkFixed's top-down
// positions. GTK signals carry the object's address, so its handlers are disconnected in the
// destructor before anything else goes.
class GtkViewImpl final : public View {
public:
    GtkViewImpl(GtkToolkit& toolkit, ViewKind kind);
    ~GtkViewImpl() override;
    // Signal handlers and the children's parent_ hold this object's address, so a copy or a move
    // would leave them pointing at the wrong view.
    GtkViewImpl(const GtkViewImpl&) = delete;
    GtkViewImpl& operator=(const GtkViewImpl&) = delete;

    GtkWidget* widget() const { return widget_; }

    ViewKind kind() const override { return kind_; }
    void set_frame(PointRect frame) override;
    // The frame as it was last set, not the room GTK has allotted to the widget.
    PointRect frame() const override { return frame_; }
    void set_hidden(bool hidden) override;
    bool hidden() const override { return hidden_; }
    PointSize intrinsic_size() const override;

    void add_subview(ViewHandle child) override;
    void remove_all_subviews() override;
    // Returns a copy of the list, so a caller may add or remove subviews while going through it.
    std::vector<ViewHandle> subviews() const override { return children_; }

    void set_text(std::string text) override;
    std::string text() const override;
    void set_font(FontSpec font) override;
    void set_text_color(TextColor color, Rgba custom) override;
    void set_wrap_width(double width) override;
    void set_centered(bool centered) override;
    void set_placeholder(std::string text) override;

    void set_tag(int64_t tag) override { tag_ = tag; }
    int64_t tag() const override { return tag_; }
    void set_accessibility_label(std::string label) override;
    std::optional<std::string> accessibility_label() const override { return accessibility_label_; }
    void set_tooltip(std::string text) override { gtk_widget_set_tooltip_text(widget_, text.c_str()); }
    void set_enabled(bool enabled) override;
    bool enabled() const override { return enabled_; }
    bool has_focus() const override;

    void set_action(Action action) override { action_ = std::move(action); }
    void set_text_changed(Action action) override { text_changed_ = std::move(action); }

    void set_on(bool on) override;
    bool on() const override { return on_; }
    void set_image(std::optional<Image> image) override;
    std::optional<Image> image() const override { return image_; }
    void set_image_only(bool image_only) override;
    // press_key_equivalent compares this with the character for Return or Escape. The initial 0
    // equals neither, so a button without a key is passed over.
    void set_key_equivalent(char key) override { key_equivalent_ = key; }
    void set_borderless(bool borderless) override;
    void set_bezel_color(std::optional<Rgba> color) override;

    void set_segments(std::vector<std::string> labels) override;
    size_t segment_count() const override { return segment_buttons_.size(); }
    void select_segment(int64_t index) override;
    int64_t selected_segment() const override { return selected_segment_; }

    size_t add_item(std::string title, int64_t tag) override;
    size_t add_separator_item() override;
    size_t item_count() const override { return items_.size(); }
    void set_item_title(size_t index, std::string title) override;
    // The item getters answer an index out of range with an empty, zero or false value, so callers
    // need not check the count first.
    std::string item_title(size_t index) const override { return index < items_.size() ? items_[index].title : ""; }
    int64_t item_tag(size_t index) const override { return index < items_.size() ? items_[index].tag : 0; }
    bool item_is_separator(size_t index) const override { return index < items_.size() && items_[index].separator; }
    void set_item_image(size_t index, std::optional<Image> image) override;
    void set_item_checked(size_t index, bool checked) override;
    bool item_checked(size_t index) const override { return index < items_.size() && items_[index].checked; }
    void set_item_enabled(size_t index, bool enabled) override;
    bool item_enabled(size_t index) const override { return index < items_.size() && items_[index].enabled; }
    void set_item_hidden(size_t index, bool hidden) override;
    bool item_hidden(size_t index) const override { return index < items_.size() && items_[index].hidden; }
    void select_item(int64_t index) override;
    int64_t selected_item() const override { return selected_item_; }
    int64_t chosen_item() const override { return chosen_item_; }

    void set_spinning(bool spinning) override;
    bool spinning() const override { return spinning_; }
    void set_fill(Rgba fill, Rgba border, double border_width, double corner_radius) override;

    ViewSnapshot snapshot() const override;

    // Presses the first shown, enabled button of this tree whose key equivalent is `key`.
    bool press_key_equivalent(char key);

private:
    // The model of one menu entry. The widget stays null in a view without a menu, because items
    // can be added to a view of any kind; methods that change an entry test for that.
    struct Item {
        GtkWidget* widget { nullptr };
        std::string title;
        int64_t tag { 0 };
        bool separator { false };
        bool checked { false };
        bool enabled { true };
        bool hidden { false };
        std::optional<Image> image;
    };

    static void on_clicked(GtkButton*, gpointer self);
    static void on_switch(GObject*, GParamSpec*, gpointer self);
    static void on_segment(GtkToggleButton* button, gpointer self);
    static void on_item(GtkMenuItem* item, gpointer self);
    static void on_entry_changed(GtkEditable*, gpointer self);
    static void on_entry_activate(GtkEntry*, gpointer self);
    static gboolean on_draw_box(GtkWidget* widget, cairo_t* cairo, gpointer self);
    static void on_menu_shown(GtkWidget*, gpointer self);
    static void on_menu_hidden(GtkWidget*, gpointer self);

    void place(GtkViewImpl& child);
    void apply_text_attributes();
    void refresh_button_face();
    void sync_item_checks();
    void show_image();
    bool shown_in_tree() const;

    // A reference, so the toolkit must outlive its views. The one from open_gtk_toolkit is kept
    // for the rest of the program.
    GtkToolkit& toolkit_;
    ViewKind kind_;
    GtkWidget* widget_ { nullptr };
    // For a Label this is widget_ itself, for the button kinds a child inside it; image_widget_
    // works the same way for an ImageView. Both stay null for kinds without such a part, which the
    // text and image methods test.
    GtkWidget* label_ { nullptr };
    GtkWidget* image_widget_ { nullptr };
    // Set for the pop-up and pull-down kinds only. The view holds a reference of its own, dropped
    // in the destructor.
    GtkWidget* menu_ { nullptr };
    // Owned by the box that is widget_. The pointers serve to match the sender of a signal to its
    // index, so they must be dropped when the buttons are removed.
    std::vector<GtkWidget*> segment_buttons_;
    std::vector<std::string> segment_labels_;
    std::vector<Item> items_;
    // Not owning: an owning pointer would form a cycle with children_. The parent sets it to null
    // when it lets go of its children, from its destructor too.
    GtkViewImpl* parent_ { nullptr };
    std::vector<ViewHandle> children_;
    PointRect frame_;
    bool hidden_ { false };
    // True while code changes a widget. Handlers that find it set return at once, so neither the
    // model changes nor an action runs.
    bool quiet_ { false };
    std::string text_;
    FontSpec font_;
    TextColor text_color_ { TextColor::Label };
    Rgba custom_colour_;
    double wrap_width_ { 0 };
    bool centered_ { false };
    int64_t tag_ { 0 };
    std::optional<std::string> accessibility_label_;
    bool enabled_ { true };
    Action action_;
    Action text_changed_;
    bool on_ { false };
    std::optional<Image> image_;
    bool image_only_ { false };
    char key_equivalent_ { 0 };
    int64_t selected_segment_ { -1 };
    // The two differ for a pull-down: a click sets chosen_item_ in both menu kinds but
    // selected_item_ in a pop-up alone. In both, -1 means none.
    int64_t selected_item_ { -1 };
    int64_t chosen_item_ { -1 };
    bool spinning_ { false };
    Rgba fill_ { 0, 0, 0, 0 };
    Rgba border_ { 0, 0, 0, 0 };
    double border_width_ { 0 };
    double corner_radius_ { 0 };
};

GtkViewImpl::GtkViewImpl(GtkToolkit& toolkit, ViewKind kind)
    : toolkit_(toolkit)
    , kind_(kind)
{
    switch (kind) {
    case ViewKind::View:
        widget_ = fixed_new();
        break;
    case ViewKind::Box:
        widget_ = fixed_new();
        g_signal_connect(widget_, "draw", G_CALLBACK(on_draw_box), this);
        break;
    case ViewKind::Label:
        widget_ = label_ = gtk_label_new("");
        // Text starts at the top left of the frame; GtkLabel would centre it in both directions if
        // left alone.
        gtk_label_set_xalign(GTK_LABEL(label_), 0);
        gtk_label_set_yalign(GTK_LABEL(label_), 0);
        break;
    case ViewKind::Button: {
        widget_ = gtk_button_new();
        // Icon and label sit in a row so that each can be shown, hidden or changed without the
        // other. The image widget is not shown here; show_image does that once there is a picture.
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
        gtk_widget_set_halign(row, GTK_ALIGN_CENTER);
        image_widget_ = gtk_image_new();
        label_ = gtk_label_new("");
        gtk_box_pack_start(GTK_BOX(row), image_widget_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(row), label_, FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(widget_), row);
        gtk_widget_show(row);
        gtk_widget_show(label_);
        g_signal_connect(widget_, "clicked", G_CALLBACK(on_clicked), this);
        break;
    }
    case ViewKind::Switch:
        widget_ = gtk_switch_new();
        // Centred, the switch keeps its own height instead of being stretched to the height of its
        // frame.
        gtk_widget_set_valign(widget_, GTK_ALIGN_CENTER);
        g_signal_connect(widget_, "notify::active", G_CALLBACK(on_switch), this);
        break;
    case ViewKind::SegmentedControl:
        widget_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        // Themes draw the buttons of a linked box as one joined strip.
        gtk_style_context_add_class(gtk_widget_get_style_context(widget_), "linked");
        break;
    case ViewKind::PopUpButton:
    case ViewKind::PullDownButton: {
        // The two kinds share their widgets. They part in refresh_button_face, which decides which
        // item the button shows, and in the treatment of item 0, which a pull-down keeps out of
        // its menu.
        widget_ = gtk_menu_button_new();
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
        image_widget_ = gtk_image_new();
        label_ = gtk_label_new("");
        gtk_label_set_xalign(GTK_LABEL(label_), 0);
        // Its frame is sized for the widest item; a longer title is cut short
        // rather than widening the button past its frame (a GtkFixed gives a
        // child at least what the child asks for).
        gtk_label_set_ellipsize(GTK_LABEL(label_), PANGO_ELLIPSIZE_END);
        GtkWidget* arrow = gtk_image_new_from_icon_name("pan-down-symbolic", GTK_ICON_SIZE_BUTTON);
        gtk_box_pack_start(GTK_BOX(row), image_widget_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(row), label_, TRUE, TRUE, 0);
        gtk_box_pack_end(GTK_BOX(row), arrow, FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(widget_), row);
        gtk_widget_show(row);
        gtk_widget_show(label_);
        gtk_widget_show(arrow);
        menu_ = gtk_menu_new();
        // Gives the view a reference of its own, so the menu stays valid until the destructor
        // whatever the menu button does with it.
        g_object_ref_sink(menu_);
        gtk_menu_button_set_popup(GTK_MENU_BUTTON(widget_), menu_);
        g_signal_connect(menu_, "show", G_CALLBACK(on_menu_shown), this);
        g_signal_connect(menu_, "hide", G_CALLBACK(on_menu_hidden), this);
        break;
    }
    case ViewKind::TextField:
        widget_ = gtk_entry_new();
        g_signal_connect(widget_, "changed", G_CALLBACK(on_entry_changed), this);
        g_signal_connect(widget_, "activate", G_CALLBACK(on_entry_activate), this);
        break;
    case ViewKind::Spinner:
        widget_ = gtk_spinner_new();
        // Not shown while it stands still.
        gtk_widget_set_opacity(widget_, 0);
        break;
    case ViewKind::ImageView:
        widget_ = image_widget_ = gtk_image_new();
        break;
    case ViewKind::Separator:
        widget_ = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
        break;
    }
    // A new widget has a floating reference. Sinking it makes this view an owner, so the widget
    // survives being taken out of a container; remove_all_subviews and moves between parents rely
    // on that.
    g_object_ref_sink(widget_);
    gtk_widget_show(widget_);
}

GtkViewImpl::~GtkViewImpl()
{
    // Handlers go first: the steps below can make widgets emit signals, which would reach an
    // object that is half destroyed.
    g_signal_handlers_disconnect_by_data(widget_, this);
    // These buttons have handlers of their own with this view as their data, which disconnecting
    // widget_ does not cover.
    for (GtkWidget* button : segment_buttons_)
        g_signal_handlers_disconnect_by_data(button, this);
    for (Item& item : items_)
        g_signal_handlers_disconnect_by_data(item.widget, this);
    // Children may be held elsewhere and live on, so they are taken out and their parent_ is
    // cleared instead of being left pointing at this view.
    remove_all_subviews();
    if (GtkWidget* parent = gtk_widget_get_parent(widget_))
        gtk_container_remove(GTK_CONTAINER(parent), widget_);
    if (menu_) {
        g_signal_handlers_disconnect_by_data(menu_, this);
        // Destroying takes down the menu's own popup window and its entries as well; the reference
        // dropped next is the one taken in the constructor.
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
    }
    g_object_unref(widget_);
}

void GtkViewImpl::place(GtkViewImpl& child)
{
    // Turns a bottom-up frame into a top-down position: in a view 100 high, a child at y 10 with
    // height 20 goes to 100 - 10 - 20 = 70 from the top.
    int y = pixels(frame_.height - child.frame_.y - child.frame_.height);
    gtk_fixed_move(GTK_FIXED(widget_), child.widget_, pixels(child.frame_.x), y);
}

void GtkViewImpl::set_frame(PointRect frame)
{
    // Compared before frame_ is overwritten. A new width alone needs no new placing, as children
    // count from the left edge.
    bool height_changed = frame.height != frame_.height;
    frame_ = frame;
    // A separator runs along its longer side: 1 by 40 is vertical, 200 by 1 horizontal. A square
    // one counts as horizontal.
    if (kind_ == ViewKind::Separator)
        gtk_orientable_set_orientation(GTK_ORIENTABLE(widget_),
            frame.height > frame.width ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL);
    // GtkFixed gives a child what it asks for, so the request is what sizes the widget. Negative
    // sizes are raised to 0 because GTK reads -1 as no request at all.
    gtk_widget_set_size_request(widget_, std::max(0, pixels(frame.width)), std::max(0, pixels(frame.height)));
    // The distance from the top depends on the height as well as on y, so the view is placed again
    // even when its origin has not changed.
    if (parent_)
        parent_->place(*this);
    // Children keep their distance from the bottom edge, so a new height moves them.
    if (height_changed)
        for (const ViewHandle& child : children_)
            place(static_cast<GtkViewImpl&>(*child));
    // The picture is scaled to the frame, so it is made again from its source at the new size.
    if (kind_ == ViewKind::ImageView)
        show_image();
    // -1 sets no limit in characters, so a label that does not wrap has its width from the frame
    // alone.
    if (kind_ == ViewKind::Label && wrap_width_ <= 0)
        gtk_label_set_max_width_chars(GTK_LABEL(label_), -1);
}

void GtkViewImpl::set_hidden(bool hidden)
{
    GtkWindow* window = window_of(widget_);
    // The focus must be noted before the widget is hidden, as GTK clears the window's focus while
    // hiding it. Only the change from shown to hidden notes it, and only when the focus lies in
    // this view.
    if (window && hidden && !hidden_) {
        GtkWidget* focus = gtk_window_get_focus(window);
        if (focus && is_or_inside(focus, widget_))
            keep_hidden_focus(window, focus);
    }
    hidden_ = hidden;
    gtk_widget_set_visible(widget_, !hidden);
    if (window && !hidden) {
        // The focus comes back only if the kept widget lies in this view and each view above it is
        // visible as well. While an outer view is still hidden the widget stays kept, and showing
        // that outer view gives it the focus.
        if (GtkWidget* focus = hidden_focus(window)) {
            if (is_or_inside(focus, widget_) && visible_in_window(focus))
                gtk_widget_grab_focus(focus);
            g_object_unref(focus);
        }
    }
}

bool GtkViewImpl::has_focus() const
{
    GtkWindow* window = window_of(widget_);
    // A GTK window remembers its focus widget while it is hidden, so the window's own visibility
    // is tested first. Focus in a subview counts as this view's focus too.
    if (!window || !gtk_widget_get_visible(GTK_WIDGET(window)))
        return false;
    GtkWidget* focus = gtk_window_get_focus(window);
    return focus && is_or_inside(focus, widget_);
}

PointSize GtkViewImpl::intrinsic_size() const
{
    switch (kind_) {
    case ViewKind::View:
    case ViewKind::Box:
    case ViewKind::Separator:
        // A container or separator has no content to measure here, so both sides are 0.
        return {};
    case ViewKind::ImageView:
        // The size in points, which can differ from the pixel size of the PNG behind it.
        return image_ ? image_->size : PointSize {};
    case ViewKind::Label: {
        // The text is measured in a layout of its own, because the label widget would let its size
        // request and its present width into the answer. The label's attributes are set on the
        // layout too, or bold type and font size would not count.
        PangoLayout* layout = gtk_widget_create_pango_layout(label_, text_.c_str());
        pango_layout_set_attributes(layout, gtk_label_get_attributes(GTK_LABEL(label_)));
        if (wrap_width_ > 0) {
            // Pango counts in units of 1/1024 pixel, so a wrap width of 200 becomes 204800.
            pango_layout_set_width(layout, pixels(wrap_width_) * PANGO_SCALE);
            // Must be the mode set_wrap_width gives the label. With another one the lines would
            // break elsewhere and the measured height would not fit the text as shown.
            pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        }
        int width = 0;
        int height = 0;
        pango_layout_get_pixel_size(layout, &width, &height);
        g_object_unref(layout);
        return { static_cast<double>(width), static_cast<double>(height) };
    }
    default:
        break;
    }
    // What the widget asks for with no size of ours imposed.
    int request_width = 0;
    int request_height = 0;
    gtk_widget_get_size_request(widget_, &request_width, &request_height);
    // The frame's request is lifted while measuring and put back before returning. Left in place,
    // it would keep the answer from being smaller than the present frame.
    gtk_widget_set_size_request(widget_, -1, -1);
    GtkRequisition natural { 0, 0 };
    gtk_widget_get_preferred_size(widget_, nullptr, &natural);
    if (kind_ == ViewKind::PopUpButton) {
        // A pop-up needs room for the widest of its items, whichever is shown.
        const std::string shown = gtk_label_get_text(GTK_LABEL(label_));
        // Each title is put into the button's label and the whole button measured, so padding and
        // arrow are counted: items that need 80, 120 and 95 pixels give a width of 120. Separators
        // have no title and are left out.
        for (const Item& item : items_) {
            if (item.separator)
                continue;
            gtk_label_set_text(GTK_LABEL(label_), item.title.c_str());
            GtkRequisition with_item { 0, 0 };
            gtk_widget_get_preferred_size(widget_, nullptr, &with_item);
            natural.width = std::max(natural.width, with_item.width);
            natural.height = std::max(natural.height, with_item.height);
        }
        // Puts back the text shown before, or the button would be left with the title of its last
        // item.
        gtk_label_set_text(GTK_LABEL(label_), shown.c_str());
    }
    gtk_widget_set_size_request(widget_, request_width, request_height);
    // The width of a text field is left to the layout; only the height is the widget's to say.
    if (kind_ == ViewKind::TextField)
        natural.width = 0;
    return { static_cast<double>(natural.width), static_cast<double>(natural.height) };
}

void GtkViewImpl::add_subview(ViewHandle child)
{
    auto* view = dynamic_cast<GtkViewImpl*>(child.get());
    // Only the View and Box kinds are GtkFixed containers. Adding to another kind, or adding null
    // or a view of another toolkit, does nothing.
    if (!view || !GTK_IS_FIXED(widget_))
        return;
    // A GTK widget can have only one parent. The view holds its own reference, so taking the
    // widget out of the old container does not destroy it.
    if (GtkWidget* old = gtk_widget_get_parent(view->widget_))
        gtk_container_remove(GTK_CONTAINER(old), view->widget_);
    view->parent_ = this;
    // Put in at 0, 0 first because GtkFixed can only move a child it already holds; place then
    // works out the position from the frame.
    gtk_fixed_put(GTK_FIXED(widget_), view->widget_, 0, 0);
    place(*view);
    // The handle in children_ keeps the child alive. It is moved last, after the work with the raw
    // pointer taken from it.
    children_.push_back(std::move(child));
}

void GtkViewImpl::remove_all_subviews()
{
    for (const ViewHandle& child : children_) {
        auto& view = static_cast<GtkViewImpl&>(*child);
        // The widget may have been put into another container since, and must then not be taken
        // out of that one.
        if (gtk_widget_get_parent(view.widget_) == widget_)
            gtk_container_remove(GTK_CONTAINER(widget_), view.widget_);
        view.parent_ = nullptr;
    }
    children_.clear();
}

void GtkViewImpl::apply_text_attributes()
{
    if (!label_)
        return;
    // The list is built from all the fields at each call, because setting attributes on a label
    // replaces the ones set before; a list with the changed part alone would lose the rest.
    PangoAttrList* attributes = pango_attr_list_new();
    // An absolute size counts in device units and not in points, so the text does not grow with
    // the desktop's font resolution. A font size of 13 becomes 13312 Pango units.
    pango_attr_list_insert(attributes, pango_attr_size_new_absolute(pixels(font_.size * PANGO_SCALE)));
    if (font_.bold)
        pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    if (text_color_ == TextColor::Custom) {
        // Pango's channels have 16 bits: 1.0 becomes 65535, and 0.5 is cut down to 32767.
        auto channel = [](double value) { return static_cast<guint16>(std::clamp(value, 0.0, 1.0) * 65535); };
        pango_attr_list_insert(attributes,
            pango_attr_foreground_new(channel(custom_colour_.red), channel(custom_colour_.green), channel(custom_colour_.blue)));
        pango_attr_list_insert(attributes, pango_attr_foreground_alpha_new(channel(custom_colour_.alpha)));
    } else if (text_color_ == TextColor::Tertiary) {
        pango_attr_list_insert(attributes, pango_attr_foreground_alpha_new(static_cast<guint16>(TERTIARY_TEXT_ALPHA * 65535)));
    }
    gtk_label_set_attributes(GTK_LABEL(label_), attributes);
    pango_attr_list_unref(attributes);
    // Disabled and Secondary text take their look from the theme, through the insensitive state
    // and the dim-label class. Each has to be taken away again for the other colours, since
    // neither is part of the attribute list.
    if (text_color_ == TextColor::Disabled)
        gtk_widget_set_state_flags(label_, GTK_STATE_FLAG_INSENSITIVE, FALSE);
    else
        gtk_widget_unset_state_flags(label_, GTK_STATE_FLAG_INSENSITIVE);
    GtkStyleContext* style = gtk_widget_get_style_context(label_);
    if (text_color_ == TextColor::Secondary)
        gtk_style_context_add_class(style, "dim-label");
    else
        gtk_style_context_remove_class(style, "dim-label");
}

void GtkViewImpl::set_text(std::string text)
{
    // gtk_entry_set_text emits "changed"; the scope keeps text set by code from running the
    // text_changed_ action.
    Quiet quiet(quiet_);
    text_ = std::move(text);
    // Kinds other than these three only keep the string. The label of a pop-up or pull-down
    // belongs to refresh_button_face, which would overwrite it.
    if (kind_ == ViewKind::TextField)
        gtk_entry_set_text(GTK_ENTRY(widget_), text_.c_str());
    else if (kind_ == ViewKind::Label || kind_ == ViewKind::Button)
        gtk_label_set_text(GTK_LABEL(label_), text_.c_str());
    // A hidden label takes no part in the row's spacing, so an icon by itself stays centred and is
    // not pushed aside by the 4 pixels between the two.
    if (kind_ == ViewKind::Button)
        gtk_widget_set_visible(label_, !image_only_ && !text_.empty());
}

std::string GtkViewImpl::text() const
{
    // The entry holds what was typed, while text_ holds only what code last set.
    if (kind_ == ViewKind::TextField)
        return gtk_entry_get_text(GTK_ENTRY(widget_));
    return text_;
}

void GtkViewImpl::set_font(FontSpec font)
{
    font_ = font;
    apply_text_attributes();
}

void GtkViewImpl::set_text_color(TextColor color, Rgba custom)
{
    text_color_ = color;
    custom_colour_ = custom;
    apply_text_attributes();
}

void GtkViewImpl::set_wrap_width(double width)
{
    // Also read by intrinsic_size to measure the text. The label itself wraps at the width it is
    // allotted, so the measured height holds when the frame is as wide as this value. Zero or less
    // turns wrapping off.
    wrap_width_ = width;
    if (kind_ != ViewKind::Label)
        return;
    gtk_label_set_line_wrap(GTK_LABEL(label_), width > 0);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label_), PANGO_WRAP_WORD_CHAR);
}

void GtkViewImpl::set_centered(bool centered)
{
    centered_ = centered;
    if (kind_ != ViewKind::Label)
        return;
    // Justify lines up the lines of a wrapped text with each other, and xalign places the whole
    // block in the frame. Centring needs both.
    gtk_label_set_justify(GTK_LABEL(label_), centered ? GTK_JUSTIFY_CENTER : GTK_JUSTIFY_LEFT);
    gtk_label_set_xalign(GTK_LABEL(label_), centered ? 0.5f : 0.0f);
}

void GtkViewImpl::set_placeholder(std::string text)
{
    if (kind_ == ViewKind::TextField)
        gtk_entry_set_placeholder_text(GTK_ENTRY(widget_), text.c_str());
}

void GtkViewImpl::set_accessibility_label(std::string label)
{
    // Kept here so that the getter can tell a label that was not set from an empty one. ATK gets
    // its own copy, from which screen readers learn the name.
    accessibility_label_ = label;
    if (AtkObject* accessible = gtk_widget_get_accessible(widget_))
        atk_object_set_name(accessible, label.c_str());
}

void GtkViewImpl::set_enabled(bool enabled)
{
    // GTK makes everything inside an insensitive widget insensitive too, but enabled_ of the
    // subviews does not change with it.
    enabled_ = enabled;
    gtk_widget_set_sensitive(widget_, enabled);
}

void GtkViewImpl::set_on(bool on)
{
    // Changing the switch emits "notify::active", which would otherwise run the action for a
    // change made by code.
    Quiet quiet(quiet_);
    on_ = on;
    if (kind_ == ViewKind::Switch)
        gtk_switch_set_active(GTK_SWITCH(widget_), on);
}

void GtkViewImpl::show_image()
{
    if (!image_widget_)
        return;
    if (!image_) {
        gtk_image_clear(GTK_IMAGE(image_widget_));
        // Hidden, the empty image takes neither room nor spacing in the button's row.
        gtk_widget_hide(image_widget_);
        return;
    }
    // An image view fills its frame, while the button kinds show the picture at its own size. An
    // image view with no frame yet passes 0 by 0, for which pixbuf_for falls back to the image's
    // size.
    PointSize size = kind_ == ViewKind::ImageView ? PointSize { frame_.width, frame_.height } : image_->size;
    GtkWidget* window = gtk_widget_get_toplevel(widget_);
    // A window can be dark while the application is light. The mark is read from the view's
    // present toplevel, so it counts once the view has been added to that window.
    const bool dark = toolkit_.dark_appearance() || (window && g_object_get_data(G_OBJECT(window), DARK_WINDOW_KEY));
    if (GdkPixbuf* pixbuf = pixbuf_for(*image_, size, dark)) {
        gtk_image_set_from_pixbuf(GTK_IMAGE(image_widget_), pixbuf);
        g_object_unref(pixbuf);
    }
    gtk_widget_show(image_widget_);
}

void GtkViewImpl::set_image(std::optional<Image> image)
{
    image_ = std::move(image);
    show_image();
}

void GtkViewImpl::set_image_only(bool image_only)
{
    image_only_ = image_only;
    // For a Label, label_ is the view's own widget, and its visibility belongs to set_hidden.
    if (label_ && kind_ != ViewKind::Label)
        gtk_widget_set_visible(label_, !image_only);
}

void GtkViewImpl::set_borderless(bool borderless)
{
    if (kind_ == ViewKind::Button)
        gtk_button_set_relief(GTK_BUTTON(widget_), borderless ? GTK_RELIEF_NONE : GTK_RELIEF_NORMAL);
}

void GtkViewImpl::set_bezel_color(std::optional<Rgba> color)
{
    if (!color || kind_ != ViewKind::Button)
        return;
    // Themes may paint a button with a gradient as its background image, which would cover the
    // colour, so the image is taken away along with setting it.
    set_css(widget_, "button { background-image: none; background-color: " + css_colour(*color) + "; color: white; }");
}

void GtkViewImpl::set_segments(std::vector<std::string> labels)
{
    if (kind_ != ViewKind::SegmentedControl)
        return;
    Quiet quiet(quiet_);
    // The old buttons lose their handlers and go before the list is cleared, as the list is the
    // only way to reach them. The box held their references, so removing a button destroys it.
    for (GtkWidget* button : segment_buttons_) {
        g_signal_handlers_disconnect_by_data(button, this);
        gtk_container_remove(GTK_CONTAINER(widget_), button);
    }
    segment_buttons_.clear();
    segment_labels_ = std::move(labels);
    for (const std::string& label : segment_labels_) {
        GtkWidget* button = gtk_toggle_button_new_with_label(label.c_str());
        // Expand and fill make the segments share out the width of the frame.
        gtk_box_pack_start(GTK_BOX(widget_), button, TRUE, TRUE, 0);
        gtk_widget_show(button);
        g_signal_connect(button, "toggled", G_CALLBACK(on_segment), this);
        segment_buttons_.push_back(button);
    }
    // Applies the earlier choice to the new buttons. An index that no longer fits falls to -1:
    // with segment 2 selected, a new list of two labels ends with none selected.
    select_segment(selected_segment_);
}

void GtkViewImpl::select_segment(int64_t index)
{
    Quiet quiet(quiet_);
    // An index out of range becomes -1, which leaves no segment pressed.
    selected_segment_ = index >= 0 && index < static_cast<int64_t>(segment_buttons_.size()) ? index : -1;
    // GTK's toggle buttons know nothing of each other, so each one is set here; that is what makes
    // the choice exclusive.
    for (size_t at = 0; at < segment_buttons_.size(); ++at)
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(segment_buttons_[at]), static_cast<int64_t>(at) == selected_segment_);
}

size_t GtkViewImpl::add_item(std::string title, int64_t tag)
{
    Item item;
    item.title = std::move(title);
    item.tag = tag;
    if (menu_) {
        // Each titled entry is a check item, so that a mark can be set later without replacing the
        // widget.
        item.widget = gtk_check_menu_item_new_with_label(item.title.c_str());
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item.widget);
        g_signal_connect(item.widget, "activate", G_CALLBACK(on_item), this);
        // A pull-down's first item is its heading, not a choice.
        gtk_widget_set_visible(item.widget, !(kind_ == ViewKind::PullDownButton && items_.empty()));
    }
    items_.push_back(std::move(item));
    // A pop-up with nothing selected takes item 0. A pull-down has no selection and keeps -1.
    if (kind_ == ViewKind::PopUpButton && selected_item_ < 0)
        selected_item_ = 0;
    // Must follow push_back: the button may show the new item at once, and sync_item_checks gives
    // the new widget its mark from the model.
    refresh_button_face();
    sync_item_checks();
    return items_.size() - 1;
}

size_t GtkViewImpl::add_separator_item()
{
    // A separator takes an index like any other item, so callers must count it. It has no
    // "activate" handler and therefore cannot be chosen.
    Item item;
    item.separator = true;
    item.enabled = false;
    if (menu_) {
        item.widget = gtk_separator_menu_item_new();
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item.widget);
        gtk_widget_show(item.widget);
    }
    items_.push_back(std::move(item));
    return items_.size() - 1;
}

void GtkViewImpl::set_item_title(size_t index, std::string title)
{
    if (index >= items_.size() || items_[index].separator)
        return;
    items_[index].title = std::move(title);
    if (items_[index].widget)
        gtk_menu_item_set_label(GTK_MENU_ITEM(items_[index].widget), items_[index].title.c_str());
    refresh_button_face();
}

void GtkViewImpl::set_item_image(size_t index, std::optional<Image> image)
{
    if (index >= items_.size())
        return;
    // Only the button's face shows the picture of an item; the entries in the menu are text with a
    // check mark.
    items_[index].image = std::move(image);
    refresh_button_face();
}

void GtkViewImpl::set_item_checked(size_t index, bool checked)
{
    if (index >= items_.size())
        return;
    items_[index].checked = checked;
    sync_item_checks();
}

void GtkViewImpl::set_item_enabled(size_t index, bool enabled)
{
    if (index >= items_.size())
        return;
    items_[index].enabled = enabled;
    if (items_[index].widget)
        gtk_widget_set_sensitive(items_[index].widget, enabled);
}

void GtkViewImpl::set_item_hidden(size_t index, bool hidden)
{
    if (index >= items_.size())
        return;
    items_[index].hidden = hidden;
    // The heading stays out of the menu whatever the flag says, since showing it would offer it as
    // a choice. The flag itself is still stored and reported.
    bool heading = kind_ == ViewKind::PullDownButton && index == 0;
    if (items_[index].widget)
        gtk_widget_set_visible(items_[index].widget, !hidden && !heading);
}

void GtkViewImpl::select_item(int64_t index)
{
    // Out of range becomes -1, and a pop-up then shows an empty face. chosen_item_ does not change
    // and no action runs, as both belong to a person's click.
    selected_item_ = index >= 0 && index < static_cast<int64_t>(items_.size()) ? index : -1;
    refresh_button_face();
    sync_item_checks();
}

// A pop-up shows its selected item; a pull-down its heading (item 0).
void GtkViewImpl::refresh_button_face()
{
    if (kind_ != ViewKind::PopUpButton && kind_ != ViewKind::PullDownButton)
        return;
    int64_t shown = kind_ == ViewKind::PopUpButton ? selected_item_ : 0;
    // Null when nothing is selected or the list is still empty, which clears both the title and
    // the picture below.
    const Item* item = shown >= 0 && shown < static_cast<int64_t>(items_.size()) ? &items_[static_cast<size_t>(shown)] : nullptr;
    gtk_label_set_text(GTK_LABEL(label_), item ? item->title.c_str() : "");
    gtk_widget_set_visible(label_, !image_only_);
    // In these two kinds image_ follows the item on the button, so a picture given through
    // set_image lasts only until the next refresh.
    image_ = item ? item->image : std::nullopt;
    show_image();
}

// Menu items show the check marks of the model: a pop-up's selected item,
// and whatever code checked.
void GtkViewImpl::sync_item_checks()
{
    // Changing a check item's mark emits "activate", which without this scope would arrive in
    // on_item as if the entry had been clicked.
    Quiet quiet(quiet_);
    for (size_t index = 0; index < items_.size(); ++index) {
        Item& item = items_[index];
        if (!item.widget || item.separator)
            continue;
        bool checked = kind_ == ViewKind::PopUpButton ? static_cast<int64_t>(index) == selected_item_ || item.checked : item.checked;
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item.widget), checked);
    }
}

void GtkViewImpl::set_spinning(bool spinning)
{
    spinning_ = spinning;
    if (kind_ != ViewKind::Spinner)
        return;
    if (spinning)
        gtk_spinner_start(GTK_SPINNER(widget_));
    else
        gtk_spinner_stop(GTK_SPINNER(widget_));
    // Opacity and not visibility makes it vanish, so a spinner at rest keeps its place and hidden_
    // remains the interface's own setting.
    gtk_widget_set_opacity(widget_, spinning ? 1 : 0);
}

void GtkViewImpl::set_fill(Rgba fill, Rgba border, double border_width, double corner_radius)
{
    fill_ = fill;
    border_ = border;
    border_width_ = border_width;
    corner_radius_ = corner_radius;
    // The values take effect when GTK next calls on_draw_box, a handler that only the Box kind has
    // connected.
    gtk_widget_queue_draw(widget_);
}

ViewSnapshot GtkViewImpl::snapshot() const
{
    ViewSnapshot shot;
    shot.kind = kind_;
    shot.class_name = std::string(view_kind_name(kind_));
    shot.hidden = hidden_;
    // text() and not text_ is read, so that a text field reports what was typed into it.
    if (kind_ == ViewKind::Label || kind_ == ViewKind::TextField || kind_ == ViewKind::Button)
        shot.text = text();
    shot.intrinsic_size = intrinsic_size();
    shot.frame = frame_;
    shot.accessibility_label = accessibility_label_;
    // Works its way down the tree in the order the children were added. Hidden views are included
    // and carry their flag.
    for (const ViewHandle& child : children_)
        shot.subviews.push_back(child->snapshot());
    return shot;
}

bool GtkViewImpl::shown_in_tree() const
{
    // Only the interface's own flags count, not whether the window is shown. A view whose own flag
    // is false still counts as hidden under a hidden parent.
    for (const GtkViewImpl* view = this; view; view = view->parent_)
        if (view->hidden_)
            return false;
    return true;
}

bool GtkViewImpl::press_key_equivalent(char key)
{
    // Returning here leaves out the whole tree below a hidden view.
    if (hidden_)
        return false;
    if (kind_ == ViewKind::Button && key_equivalent_ == key && enabled_) {
        // Emits the button's "clicked" signal, so the key takes the same way as the mouse, through
        // on_clicked and its tests.
        gtk_button_clicked(GTK_BUTTON(widget_));
        return true;
    }
    // Depth first, in the order the children were added. The first match ends the search, so one
    // key presses one button; a disabled button with the same key is passed over and the search
    // goes on.
    for (const ViewHandle& child : children_)
        if (static_cast<GtkViewImpl&>(*child).press_key_equivalent(key))
            return true;
    return false;
}

void GtkViewImpl::on_clicked(GtkButton*, gpointer data)
{
    auto* self = static_cast<GtkViewImpl*>(data);
    // The walk up the parents also stops a click that reaches a button lying under a hidden view.
    if (self->quiet_ || !self->shown_in_tree() || !self->action_)
        return;
    // A copy runs, because the action may set a new action on this view, which would destroy the
    // function in the middle of its own call. The other handlers do the same.
    Action action = self->action_;
    action();
}

void GtkViewImpl::on_switch(GObject*, GParamSpec*, gpointer data)
{
    auto* self = static_cast<GtkViewImpl*>(data);
    if (self->quiet_)
        return;
    // The model is brought up to date first, so that the action can already read the new state
    // through on().
    self->on_ = gtk_switch_get_active(GTK_SWITCH(self->widget_));
    if (self->action_) {
        Action action = self->action_;
        action();
    }
}

void GtkViewImpl::on_segment(GtkToggleButton* button, gpointer data)
{
    auto* self = static_cast<GtkViewImpl*>(data);
    if (self->quiet_)
        return;
    auto found = std::find(self->segment_buttons_.begin(), self->segment_buttons_.end(), GTK_WIDGET(button));
    if (found == self->segment_buttons_.end())
        return;
    // One segment is always selected: pressing the selected one keeps it.
    int64_t index = found - self->segment_buttons_.begin();
    // Also presses the selected button in again when the click had just let it go, and keeps the
    // signals this causes quiet. The action below runs even when the same segment was pressed.
    self->select_segment(index);
    if (self->action_) {
        Action action = self->action_;
        action();
    }
}

void GtkViewImpl::on_item(GtkMenuItem* widget, gpointer data)
{
    auto* self = static_cast<GtkViewImpl*>(data);
    if (self->quiet_)
        return;
    auto found = std::find_if(self->items_.begin(), self->items_.end(), [&](const Item& item) { return item.widget == GTK_WIDGET(widget); });
    if (found == self->items_.end())
        return;
    int64_t index = found - self->items_.begin();
    // Set for both menu kinds, so that the action can read which entry was picked; in a pull-down
    // the selection does not tell.
    self->chosen_item_ = index;
    if (self->kind_ == ViewKind::PopUpButton)
        self->selected_item_ = index;
    self->refresh_button_face();
    // GTK has just toggled the mark of the clicked entry by itself. This puts the marks back to
    // what the model says.
    self->sync_item_checks();
    if (self->action_) {
        Action action = self->action_;
        action();
    }
}

void GtkViewImpl::on_entry_changed(GtkEditable*, gpointer data)
{
    auto* self = static_cast<GtkViewImpl*>(data);
    // text_ is not updated here, as text() reads a text field's content from the entry itself.
    if (self->quiet_ || !self->text_changed_)
        return;
    Action action = self->text_changed_;
    action();
}

void GtkViewImpl::on_entry_activate(GtkEntry*, gpointer data)
{
    // GTK emits this when Return is pressed in the entry. The window's on_key sees the key first,
    // so a button that answers to Return takes it before the field does.
    auto* self = static_cast<GtkViewImpl*>(data);
    if (self->quiet_ || !self->action_)
        return;
    Action action = self->action_;
    action();
}

gboolean GtkViewImpl::on_draw_box(GtkWidget* widget, cairo_t* cairo, gpointer data)
{
    auto* self = static_cast<GtkViewImpl*>(data);
    double width = gtk_widget_get_allocated_width(widget);
    double height = gtk_widget_get_allocated_height(widget);
    // Cairo strokes centred on the path, so the path is moved in by half the border to keep all of
    // the border inside the widget: a border of 2 gives an inset of 1.
    double inset = self->border_width_ / 2;
    // The radius is at most half the shorter side: 20 on a box of 100 by 24 becomes 12, which
    // gives it round ends.
    double radius = std::min({ self->corner_radius_, width / 2, height / 2 });
    double left = inset;
    double top = inset;
    double right = width - inset;
    double bottom = height - inset;
    // Four quarter arcs, which cairo joins with straight lines. As y points down, growing angles
    // run clockwise: top right, bottom right, bottom left, top left.
    cairo_new_sub_path(cairo);
    cairo_arc(cairo, right - radius, top + radius, radius, -G_PI / 2, 0);
    cairo_arc(cairo, right - radius, bottom - radius, radius, 0, G_PI / 2);
    cairo_arc(cairo, left + radius, bottom - radius, radius, G_PI / 2, G_PI);
    cairo_arc(cairo, left + radius, top + radius, radius, G_PI, 3 * G_PI / 2);
    cairo_close_path(cairo);
    cairo_set_source_rgba(cairo, self->fill_.red, self->fill_.green, self->fill_.blue, self->fill_.alpha);
    // Filling normally uses up the path; the preserving form keeps it for the border's stroke.
    cairo_fill_preserve(cairo);
    if (self->border_width_ > 0) {
        cairo_set_line_width(cairo, self->border_width_);
        cairo_set_source_rgba(cairo, self->border_.red, self->border_.green, self->border_.blue, self->border_.alpha);
        cairo_stroke(cairo);
    }
    // Without a border the path is still there after the fill, and the children are drawn next
    // with the same cairo context.
    cairo_new_path(cairo);
    // The children are drawn on top by the container's own handler.
    return FALSE;
}

// The menu itself is passed on, since the toolkit needs its popup window to keep that above the
// overlays.
void GtkViewImpl::on_menu_shown(GtkWidget* menu, gpointer data)
{
    static_cast<GtkViewImpl*>(data)->toolkit_.menu_tracking(menu, true);
}
void GtkViewImpl::on_menu_hidden(GtkWidget* menu, gpointer data)
{
    static_cast<GtkViewImpl*>(data)->toolkit_.menu_tracking(menu, false);
}

// A column of an optional toolbar over a scroller, whose viewport holds the content view. frame_
// is the content's rectangle in bottom-up screen coordinates, without title bar and toolbar.
// Methods that change size or place edit frame_ and then call move_to_frame, which fits it into
// the work area and may write back another position. Closing only hides the window; the GTK window
// is destroyed together with this object.
class GtkWindowImpl final : public UiWindow {
public:
    GtkWindowImpl(GtkToolkit& toolkit, const WindowSpec& spec);
    ~GtkWindowImpl() override;
    GtkWindowImpl(const GtkWindowImpl&) = delete;
    GtkWindowImpl& operator=(const GtkWindowImpl&) = delete;

    int64_t number() const override { return number_; }
    ViewHandle content_view() const override { return content_; }
    void set_content_view(ViewHandle view) override;
    void set_title(std::string title) override;
    std::string title() const override { return title_; }
    PointSize content_size() const override { return { frame_.width, frame_.height }; }
    void set_content_size(PointSize size) override;
    PointRect frame() const override { return frame_; }
    PointRect outer_frame() const override;
    void set_frame(PointRect frame, bool animate) override;
    void set_frame_origin(PointPosition origin) override;
    void center() override;
    void order_front(bool key) override;
    void order_out() override;
    void close() override;
    bool visible() const override { return gtk_widget_get_visible(window_); }
    void set_alpha(double alpha) override;
    double alpha() const override { return alpha_; }
    void fade_to(double alpha, double seconds) override;
    void set_background(Rgba color) override;
    void set_will_close(Action hook) override { will_close_ = std::move(hook); }
    void set_toolbar(std::vector<ToolbarItem> items, std::function<void(const std::string&)> choose) override;
    void select_toolbar_item(const std::string& identifier) override;
    std::string selected_toolbar_item() const override { return selected_toolbar_item_; }
    ViewSnapshot snapshot() override { return content_->snapshot(); }
    ViewHandle focused_view() const override;
    void select_next_key_view() override;
    void set_key_handler(std::function<bool(const UiEvent&)> handler) override { key_handler_ = std::move(handler); }

private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_set_focus(GtkWindow* window, GtkWidget* focus, gpointer self);
    static gboolean on_key(GtkWidget*, GdkEventKey* key, gpointer self);
    static gboolean on_button(GtkWidget*, GdkEventButton* button, gpointer self);
    static void on_toolbar_item(GtkToggleToolButton* button, gpointer self);
    static gboolean on_fade_step(gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);

    // Fits the window into the work area of its screen and moves it there.
    void move_to_frame();
    void stop_fade();
    double toolbar_height() const;
    // Title bar and toolbar, above the content.
    double chrome_height() const;
    // The window manager's frame below the content and beside it.
    double frame_bottom() const { return decorated_ ? frame_bottom_ : 0; }
    double frame_sides() const { return decorated_ ? frame_sides_ : 0; }
    // The half point allows for rounding: 399.8 shown of 400 does not count as scrolling.
    bool scrolls() const { return shown_height_ + 0.5 < frame_.height; }
    double scroll_bar_width() const;
    void scroll_to_top();

    GtkToolkit& toolkit_;
    GtkWidget* window_ { nullptr };
    GtkWidget* column_ { nullptr };
    // The content is shown through these: all of it, or in part with a scroll bar.
    GtkWidget* scroller_ { nullptr };
    GtkWidget* viewport_ { nullptr };
    GtkWidget* toolbar_ { nullptr };
    // Set in the constructor and not null afterwards, because set_content_view ignores a view it
    // cannot use. Callers of content_view share ownership.
    std::shared_ptr<GtkViewImpl> content_;
    // The buttons belong to toolbar_, so this list is emptied whenever that is replaced.
    std::vector<std::pair<GtkWidget*, std::string>> toolbar_buttons_;
    std::function<void(const std::string&)> choose_toolbar_;
    std::string selected_toolbar_item_;
    std::string title_;
    PointRect frame_;
    // How much of the content's height can be seen; less than frame_.height when the work area is
    // too low for all of it.
    double shown_height_ { 0 };
    // Decides in move_to_frame whether the screens are asked for at all.
    bool kept_in_work_area_ { false };
    bool decorated_ { false };
    // The window manager's frame around the window as it was last seen: the
    // title bar a guess on the generous side until the window is first shown.
    double title_bar_height_ { 32 };
    double frame_bottom_ { 0 };
    double frame_sides_ { 0 };
    // The X11 window id, which order_front also stores in WINDOW_ABOVE_OVERLAYS.
    int64_t number_ { 0 };
    double alpha_ { 1.0 };
    Action will_close_;
    std::function<bool(const UiEvent&)> key_handler_;
    bool above_overlays_ { false };
    bool dark_ { false };
    // Whether the grab in order_front succeeded, so that order_out gives back only a grab that was
    // made.
    bool keyboard_grabbed_ { false };
    bool quiet_ { false };
    // 0 while no fade runs. The timer's callback holds this object's address, so the destructor
    // has to stop it.
    guint fade_source_ { 0 };
    double fade_from_ { 1 };
    double fade_to_ { 1 };
    // In microseconds of the monotonic clock, so a change of the system time does not disturb a
    // fade.
    gint64 fade_start_us_ { 0 };
    double fade_seconds_ { 0 };
};

GtkWindowImpl::GtkWindowImpl(GtkToolkit& toolkit, const WindowSpec& spec)
    : toolkit_(toolkit)
    , title_(spec.title)
    , frame_(spec.content_rect)
{
    above_overlays_ = spec.above_overlays;
    dark_ = spec.dark_appearance;
    // The window manager leaves a popup window alone: it gives it no frame, no place and no focus.
    // That is why order_front raises such a window and grabs the keyboard itself.
    window_ = gtk_window_new(above_overlays_ ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
    // GTK owns the first reference to a toplevel window. This one keeps window_ valid until the
    // destructor's last line, after gtk_widget_destroy has made GTK drop its own.
    g_object_ref(window_);
    if (dark_)
        g_object_set_data(G_OBJECT(window_), DARK_WINDOW_KEY, GINT_TO_POINTER(1));
    gtk_window_set_title(GTK_WINDOW(window_), title_.c_str());
    // A popup has no title bar even if its style asks for one, so chrome_height must not count one
    // for it.
    decorated_ = (spec.style & WINDOW_TITLED) != 0 && !above_overlays_;
    kept_in_work_area_ = kept_in_work_area(spec);
    gtk_window_set_decorated(GTK_WINDOW(window_), (spec.style & WINDOW_TITLED) != 0);
    gtk_window_set_deletable(GTK_WINDOW(window_), (spec.style & WINDOW_CLOSABLE) != 0);
    // Without resizing by hand, GTK gives the window the size its content asks for. move_to_frame
    // relies on this and sizes the window through the scroller's request.
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    if (spec.panel)
        gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_UTILITY);
    if (spec.floating)
        gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
    if (spec.style & WINDOW_NON_ACTIVATING)
        gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
    if (spec.backdrop) {
        // States, not a window type: the types that panels and notifications
        // carry are the ones the snow overlays stand behind.
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), TRUE);
        gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), TRUE);
        gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
        gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
    }
    column_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), column_);
    gtk_widget_show(column_);
    scroller_ = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller_), GTK_POLICY_NEVER, GTK_POLICY_NEVER);
    // A scroll bar that is always there while the content scrolls, so that
    // a person sees there is more below.
    gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scroller_), FALSE);
    viewport_ = gtk_viewport_new(nullptr, nullptr);
    gtk_viewport_set_shadow_type(GTK_VIEWPORT(viewport_), GTK_SHADOW_NONE);
    // The viewport would otherwise paint the theme's background over a colour from set_background.
    set_css(viewport_, "viewport { background: none; }");
    gtk_container_add(GTK_CONTAINER(scroller_), viewport_);
    // Packed from the end, so that a toolbar packed from the start later stands above it.
    gtk_box_pack_end(GTK_BOX(column_), scroller_, TRUE, TRUE, 0);
    gtk_widget_show(viewport_);
    gtk_widget_show(scroller_);
    content_ = std::make_shared<GtkViewImpl>(toolkit, ViewKind::View);
    gtk_container_add(GTK_CONTAINER(viewport_), content_->widget());
    // Makes the scroller bring a view into sight when the keyboard moves the focus to it.
    gtk_container_set_focus_vadjustment(GTK_CONTAINER(content_->widget()), gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller_)));
    content_->set_frame({ 0, 0, frame_.width, frame_.height });
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "set-focus", G_CALLBACK(on_set_focus), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key), this);
    g_signal_connect(window_, "button-press-event", G_CALLBACK(on_button), this);
    gtk_widget_add_events(window_, GDK_BUTTON_PRESS_MASK | GDK_KEY_PRESS_MASK | GDK_STRUCTURE_MASK);
    // Creates the X window now, before it is first shown, since number_ below needs its id.
    gtk_widget_realize(window_);
    number_ = static_cast<int64_t>(GDK_WINDOW_XID(gtk_widget_get_window(window_)));
    move_to_frame();
}

GtkWindowImpl::~GtkWindowImpl()
{
    // A grab_keyboard_again that is still waiting would otherwise use a destroyed window.
    if (KEYBOARD_WINDOW == window_)
        KEYBOARD_WINDOW = nullptr;
    stop_fade();
    g_signal_handlers_disconnect_by_data(window_, this);
    for (auto& [button, identifier] : toolbar_buttons_)
        g_signal_handlers_disconnect_by_data(button, this);
    // The content view may be held elsewhere and goes on using its widget. Taken out first, the
    // widget is not destroyed along with the window.
    gtk_container_remove(GTK_CONTAINER(viewport_), content_->widget());
    gtk_widget_destroy(window_);
    g_object_unref(window_);
}

double GtkWindowImpl::toolbar_height() const
{
    if (!toolbar_)
        return 0;
    GtkRequisition natural { 0, 0 };
    // The natural height is asked for and not the allotted one, so the answer is of use before the
    // window has been shown.
    gtk_widget_get_preferred_size(toolbar_, nullptr, &natural);
    return natural.height;
}

// With a title bar of 32 and a toolbar of 60 this is 92; a window without a title bar counts the
// toolbar alone.
double GtkWindowImpl::chrome_height() const { return toolbar_height() + (decorated_ ? title_bar_height_ : 0); }

double GtkWindowImpl::scroll_bar_width() const
{
    // Asked of the bar itself, as its width is up to the theme. Without a bar the answer is 0.
    GtkWidget* bar = gtk_scrolled_window_get_vscrollbar(GTK_SCROLLED_WINDOW(scroller_));
    gint natural = 0;
    if (bar)
        gtk_widget_get_preferred_width(bar, nullptr, &natural);
    return natural;
}

void GtkWindowImpl::scroll_to_top()
{
    gtk_adjustment_set_value(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller_)), 0);
}

PointRect GtkWindowImpl::outer_frame() const
{
    const double width = frame_.width + (scrolls() ? scroll_bar_width() : 0) + frame_sides();
    // Content that is cut short keeps its top edge, and the window's bottom moves up: y 100 and
    // height 600 with 400 shown and no border below give 100 + 600 - 400 = 300.
    const double bottom = frame_.y + frame_.height - shown_height_ - frame_bottom();
    return { frame_.x, bottom, width, frame_bottom() + shown_height_ + chrome_height() };
}

void GtkWindowImpl::move_to_frame()
{
    // A window that need not stay in the work area passes on an empty list of screens.
    const std::vector<ScreenInfo> screens = kept_in_work_area_ ? installed_screens() : std::vector<ScreenInfo> {};
    const double chrome = chrome_height();
    const double below = frame_bottom();
    // The window manager's frame and the scroll bar, when there is one, are
    // placed with the content, as one box whose bottom is the frame's.
    auto place_with = [&](double bar) {
        // With a border of 5 below, content at y 100 and 400 high goes in as a box from 95 that is
        // 405 high. Afterwards the 5 are added to y again and taken off the shown height.
        WindowPlacement placement = fit_in_work_area(
            { frame_.x, frame_.y - below, frame_.width + bar + frame_sides(), frame_.height + below }, chrome, screens);
        // Only the position and the shown height come from the fitting. The content keeps its full
        // size and is scrolled when less of it shows.
        return WindowPlacement { { placement.content.x, placement.content.y + below, frame_.width, frame_.height },
            std::max(placement.shown_height - below, 0.0) };
    };
    WindowPlacement placement = place_with(0);
    // A scroll bar makes the box wider, so the need for one is found out first without it, and
    // only then is the window placed again with the bar's width.
    if (placement.shown_height + 0.5 < frame_.height)
        placement = place_with(scroll_bar_width());
    // frame_ takes the fitted position. The one asked for is not kept, so later changes start from
    // here.
    frame_ = placement.content;
    shown_height_ = placement.shown_height;
    // A scroll bar only while the content scrolls: GTK keeps room for one
    // beside the content whenever it may show one.
    gtk_scrolled_window_set_policy(
        GTK_SCROLLED_WINDOW(scroller_), GTK_POLICY_NEVER, scrolls() ? GTK_POLICY_ALWAYS : GTK_POLICY_NEVER);
    const double bar = scrolls() ? scroll_bar_width() : 0;
    // The request is made on the scroller and not on the window, so the toolbar's height comes on
    // top of it, and the window can be lower than its content.
    gtk_widget_set_size_request(scroller_, pixels(frame_.width + bar), pixels(shown_height_));
    // The window manager puts the title bar's top left corner where the window is moved to.
    const double top = first_screen_bottom() - frame_.y - frame_.height - chrome;
    // The top above turns y round to GDK's direction: on a screen 1080 high, y 100, a height of
    // 400 and 92 of chrome give 1080 - 100 - 400 - 92 = 488.
    gtk_window_move(GTK_WINDOW(window_), pixels(frame_.x), pixels(top));
}

gboolean GtkWindowImpl::on_configure(GtkWidget*, GdkEvent*, gpointer data)
{
    auto* self = static_cast<GtkWindowImpl*>(data);
    GdkWindow* gdk_window = gtk_widget_get_window(self->window_);
    // A window that is hidden or has no title bar has no frame worth measuring, and the stored
    // values stay as they are.
    if (!self->decorated_ || !gdk_window || !gtk_widget_get_visible(self->window_))
        return FALSE;
    // The frame as the window manager draws it: the title bar from the
    // frame's top to the window's, the borders below and beside.
    GdkRectangle outer { 0, 0, 0, 0 };
    gdk_window_get_frame_extents(gdk_window, &outer);
    gint x = 0;
    gint y = 0;
    gdk_window_get_origin(gdk_window, &x, &y);
    // With the outer frame from 50 to 690 and the window at 80, 600 high, the title bar is 30 and
    // the border below it 690 - 680 = 10.
    const double title_bar = y - outer.y;
    const double bottom = (outer.y + outer.height) - (y + gdk_window_get_height(gdk_window));
    const double sides = outer.width - gdk_window_get_width(gdk_window);
    // Extents below 0 or from 200 up are taken for a misreport; one such value drops the whole
    // measurement and keeps the last good one.
    auto plausible = [](double extent) { return extent >= 0 && extent < 200; };
    if (!plausible(title_bar) || !plausible(bottom) || !plausible(sides))
        return FALSE;
    // Moves the window only when an extent changed by more than half a pixel. The move brings
    // another configure event, and without this test each would lead to the next.
    if (std::abs(title_bar - self->title_bar_height_) > 0.5 || std::abs(bottom - self->frame_bottom_) > 0.5
        || std::abs(sides - self->frame_sides_) > 0.5) {
        self->title_bar_height_ = title_bar;
        self->frame_bottom_ = bottom;
        self->frame_sides_ = sides;
        self->move_to_frame();
    }
    // FALSE lets GTK handle the event as well, which it needs to follow the window's size.
    return FALSE;
}

void GtkWindowImpl::set_content_view(ViewHandle view)
{
    // Null, or a view that is not this toolkit's, leaves the present content as it is.
    auto gtk_view = std::dynamic_pointer_cast<GtkViewImpl>(view);
    if (!gtk_view)
        return;
    gtk_container_remove(GTK_CONTAINER(viewport_), content_->widget());
    content_ = gtk_view;
    // The new view may still sit in another container, and a widget can have only one parent. The
    // old content is out by now, so setting the same view again works too.
    if (GtkWidget* old = gtk_widget_get_parent(content_->widget()))
        gtk_container_remove(GTK_CONTAINER(old), content_->widget());
    gtk_container_add(GTK_CONTAINER(viewport_), content_->widget());
    gtk_container_set_focus_vadjustment(GTK_CONTAINER(content_->widget()), gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller_)));
    // The window's size wins over whatever frame the view came with.
    content_->set_frame({ 0, 0, frame_.width, frame_.height });
    move_to_frame();
}

void GtkWindowImpl::set_title(std::string title)
{
    title_ = std::move(title);
    gtk_window_set_title(GTK_WINDOW(window_), title_.c_str());
}

// As y counts from the bottom, a taller window has to start lower to keep its top: from y 100 and
// height 400 to height 500, y becomes 0. This must be worked out before the new height is stored.
void GtkWindowImpl::set_content_size(PointSize size)
{
    // The top edge stays where it is.
    frame_.y += frame_.height - size.height;
    // Compared while frame_ still has the old height. Content of another height is shown from its
    // top again, while a new width alone keeps the place scrolled to.
    const bool taller_or_shorter = std::abs(frame_.height - size.height) > 0.5;
    frame_.width = size.width;
    frame_.height = size.height;
    content_->set_frame({ 0, 0, size.width, size.height });
    move_to_frame();
    if (taller_or_shorter)
        scroll_to_top();
}

// The animate flag is not used: the window goes to its new frame in one step.
void GtkWindowImpl::set_frame(PointRect frame, bool)
{
    const bool taller_or_shorter = std::abs(frame_.height - frame.height) > 0.5;
    frame_ = frame;
    content_->set_frame({ 0, 0, frame.width, frame.height });
    move_to_frame();
    if (taller_or_shorter)
        scroll_to_top();
}

void GtkWindowImpl::set_frame_origin(PointPosition origin)
{
    frame_.x = origin.x;
    frame_.y = origin.y;
    move_to_frame();
}

void GtkWindowImpl::center()
{
    GdkRectangle area = first_screen();
    double bottom = area.y + area.height;
    frame_.x = area.x + (area.width - frame_.width) / 2;
    // A little above the middle, as windows are centred on the Mac; the
    // placement then keeps it inside the work area.
    const double chrome = chrome_height();
    // A third of the free height goes above the window: 500 taken of 1080 leaves 580, so 193 lie
    // above and 387 below. A window that is too tall starts at the top of the screen.
    double top = area.y + std::max(area.height - frame_.height - chrome, 0.0) / 3;
    // Back to counting from the bottom: content 408 high under 92 of chrome gives 1080 - 193 - 408
    // - 92 = 387.
    frame_.y = bottom - top - frame_.height - chrome;
    move_to_frame();
}

void GtkWindowImpl::order_front(bool key)
{
    // The screens or the height of the toolbar may have changed while the window was hidden, so
    // its place is worked out again before it shows.
    move_to_frame();
    // Views added since the last showing get the dark look too.
    if (dark_)
        make_dark(window_, nullptr);
    gtk_widget_show(window_);
    if (above_overlays_) {
        GdkWindow* gdk_window = gtk_widget_get_window(window_);
        WINDOW_ABOVE_OVERLAYS.store(number_);
        if (!gdk_window)
            return;
        gdk_window_raise(gdk_window);
        if (key) {
            // The window is remembered even when this grab fails, so that the next menu to close
            // leads to another try.
            keyboard_grabbed_ = grab_keyboard(window_);
            KEYBOARD_WINDOW = window_;
        }
        return;
    }
    // Presenting also asks for the keyboard focus; raising alone leaves that where it is.
    if (key)
        gtk_window_present(GTK_WINDOW(window_));
    else if (GdkWindow* gdk_window = gtk_widget_get_window(window_))
        gdk_window_raise(gdk_window);
}

void GtkWindowImpl::order_out()
{
    // Cleared before the window hides, so that a grab still waiting after a closed menu does not
    // give this window the keyboard back.
    if (KEYBOARD_WINDOW == window_)
        KEYBOARD_WINDOW = nullptr;
    if (keyboard_grabbed_) {
        if (GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_)))
            gdk_seat_ungrab(seat);
        keyboard_grabbed_ = false;
    }
    // Taken back only while the number is still this window's own; another window above the
    // overlays may have put its number there since.
    if (above_overlays_ && WINDOW_ABOVE_OVERLAYS.load() == number_)
        WINDOW_ABOVE_OVERLAYS.store(0);
    gtk_widget_hide(window_);
}

void GtkWindowImpl::close()
{
    // The hook runs while the window is still shown, and from a copy, since it may set another
    // hook. The window is then hidden and not destroyed, so order_front can show it again.
    if (will_close_) {
        Action hook = will_close_;
        hook();
    }
    order_out();
}

void GtkWindowImpl::stop_fade()
{
    // The id is valid only while the timer runs, which is why on_fade_step clears it when a fade
    // ends by itself: GLib complains about removing a source that is gone.
    if (fade_source_ != 0)
        g_source_remove(fade_source_);
    fade_source_ = 0;
}

void GtkWindowImpl::set_alpha(double alpha)
{
    // A fade still running would overwrite the new value at its next step.
    stop_fade();
    alpha_ = std::clamp(alpha, 0.0, 1.0);
    gtk_widget_set_opacity(window_, alpha_);
}

void GtkWindowImpl::fade_to(double alpha, double seconds)
{
    stop_fade();
    // Written so that a NaN takes this way as well as zero and negative times. on_fade_step
    // divides by the seconds, so none of these may reach it.
    if (!(seconds > 0)) {
        set_alpha(alpha);
        return;
    }
    // Starts from the opacity reached so far, so a fade that takes over from another goes on
    // without a jump.
    fade_from_ = alpha_;
    fade_to_ = std::clamp(alpha, 0.0, 1.0);
    fade_start_us_ = g_get_monotonic_time();
    fade_seconds_ = seconds;
    fade_source_ = g_timeout_add(static_cast<guint>(FADE_STEP_MILLISECONDS), on_fade_step, this);
}

gboolean GtkWindowImpl::on_fade_step(gpointer data)
{
    auto* self = static_cast<GtkWindowImpl*>(data);
    // The share of the time that has passed: 0.5 s into a fade of 2 s gives 0.25, and from 1 to 0
    // the opacity is then 0.75. The cap at 1 makes the last step land on fade_to_ however late it
    // comes.
    double progress = std::min(1.0, static_cast<double>(g_get_monotonic_time() - self->fade_start_us_) / 1e6 / self->fade_seconds_);
    self->alpha_ = self->fade_from_ + (self->fade_to_ - self->fade_from_) * progress;
    gtk_widget_set_opacity(self->window_, self->alpha_);
    if (progress < 1.0)
        return G_SOURCE_CONTINUE;
    self->fade_source_ = 0;
    return G_SOURCE_REMOVE;
}

void GtkWindowImpl::set_background(Rgba color)
{
    set_css(window_, "window { background-color: " + css_colour(color) + "; background-image: none; }");
}

void GtkWindowImpl::set_toolbar(std::vector<ToolbarItem> items, std::function<void(const std::string&)> choose)
{
    // Building and preselecting the buttons can emit "toggled", which must not count as a person's
    // choice.
    Quiet quiet(quiet_);
    if (toolbar_) {
        // Taking the old toolbar out of the column destroys its buttons, so they are disconnected
        // while their pointers are still good, and the list is emptied right after.
        for (auto& [button, identifier] : toolbar_buttons_)
            g_signal_handlers_disconnect_by_data(button, this);
        gtk_container_remove(GTK_CONTAINER(column_), toolbar_);
    }
    toolbar_buttons_.clear();
    choose_toolbar_ = std::move(choose);
    toolbar_ = gtk_toolbar_new();
    gtk_toolbar_set_style(GTK_TOOLBAR(toolbar_), GTK_TOOLBAR_BOTH);
    GtkToolItem* first = gtk_separator_tool_item_new();
    gtk_separator_tool_item_set_draw(GTK_SEPARATOR_TOOL_ITEM(first), FALSE);
    // Two undrawn separators that expand, one at each end, share the free width between them and
    // so centre the buttons.
    gtk_tool_item_set_expand(GTK_TOOL_ITEM(first), TRUE);
    gtk_toolbar_insert(GTK_TOOLBAR(toolbar_), GTK_TOOL_ITEM(first), -1);
    GSList* group = nullptr;
    for (const ToolbarItem& item : items) {
        GtkToolItem* button = gtk_radio_tool_button_new(group);
        // Each button joins the group of those before it, and GTK keeps one of the group pressed
        // at a time. The group is read again for each button because its list gets a new head when
        // one is added.
        group = gtk_radio_tool_button_get_group(GTK_RADIO_TOOL_BUTTON(button));
        gtk_tool_button_set_label(GTK_TOOL_BUTTON(button), item.label.c_str());
        gtk_tool_button_set_icon_widget(GTK_TOOL_BUTTON(button), image_widget_for(item.image, { 24, 24 }, toolkit_.dark_appearance()));
        gtk_toolbar_insert(GTK_TOOLBAR(toolbar_), button, -1);
        g_signal_connect(button, "toggled", G_CALLBACK(on_toolbar_item), this);
        toolbar_buttons_.emplace_back(GTK_WIDGET(button), item.identifier);
    }
    GtkToolItem* last = gtk_separator_tool_item_new();
    gtk_separator_tool_item_set_draw(GTK_SEPARATOR_TOOL_ITEM(last), FALSE);
    gtk_tool_item_set_expand(GTK_TOOL_ITEM(last), TRUE);
    gtk_toolbar_insert(GTK_TOOLBAR(toolbar_), GTK_TOOL_ITEM(last), -1);
    gtk_box_pack_start(GTK_BOX(column_), toolbar_, FALSE, FALSE, 0);
    gtk_widget_show_all(toolbar_);
    // In a fresh group the first button is the one pressed. This brings back the item selected
    // before, if one of the new items still has its identifier.
    select_toolbar_item(selected_toolbar_item_);
    // The toolbar takes room above the content.
    move_to_frame();
}

void GtkWindowImpl::select_toolbar_item(const std::string& identifier)
{
    Quiet quiet(quiet_);
    // Kept even when no button has this identifier, so an item can be selected before set_toolbar
    // has built the buttons.
    selected_toolbar_item_ = identifier;
    for (auto& [button, name] : toolbar_buttons_)
        if (name == identifier)
            gtk_toggle_tool_button_set_active(GTK_TOGGLE_TOOL_BUTTON(button), TRUE);
}

void GtkWindowImpl::on_toolbar_item(GtkToggleToolButton* button, gpointer data)
{
    auto* self = static_cast<GtkWindowImpl*>(data);
    // A new choice makes two buttons emit "toggled". The one that was let go is no longer active
    // and is passed over, so the callback runs once.
    if (self->quiet_ || !gtk_toggle_tool_button_get_active(button))
        return;
    for (auto& [widget, identifier] : self->toolbar_buttons_)
        if (widget == GTK_WIDGET(button)) {
            self->selected_toolbar_item_ = identifier;
            if (self->choose_toolbar_) {
                auto choose = self->choose_toolbar_;
                choose(identifier);
            }
        }
}

ViewHandle GtkWindowImpl::focused_view() const
{
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window_));
    // Both ways end in a reference of our own, one taken on the present focus widget or the one
    // hidden_focus hands over, so a single unref below fits both.
    GtkWidget* held = focus ? GTK_WIDGET(g_object_ref(focus)) : hidden_focus(GTK_WINDOW(window_));
    if (!held)
        return nullptr;
    // The deepest view whose widget is the focus widget or holds it.
    ViewHandle found;
    ViewHandle view = content_;
    // Goes down a level for as long as a child holds the focus widget. The result is null when the
    // focus lies outside the content, for instance on the toolbar.
    while (view && is_or_inside(held, static_cast<GtkViewImpl&>(*view).widget())) {
        found = view;
        ViewHandle inner;
        for (const ViewHandle& child : view->subviews())
            if (is_or_inside(held, static_cast<GtkViewImpl&>(*child).widget()))
                inner = child;
        view = inner;
    }
    g_object_unref(held);
    return found;
}

void GtkWindowImpl::select_next_key_view()
{
    // The kept widget has to go first, or focused_view would still report it if no view took the
    // focus now.
    forget_hidden_focus(GTK_WINDOW(window_));
    // With no focus widget, gtk_widget_child_focus enters a view at its first place instead of
    // moving on from the present one.
    gtk_window_set_focus(GTK_WINDOW(window_), nullptr);
    focus_first_key_view(content_, [](const ViewHandle& view) {
        // True once GTK has put the focus on this view or on something inside it.
        return gtk_widget_child_focus(static_cast<GtkViewImpl&>(*view).widget(), GTK_DIR_TAB_FORWARD) != FALSE;
    });
}

// Null arrives when GTK takes the focus from a widget that is being hidden, and just then the kept
// reference must stay.
void GtkWindowImpl::on_set_focus(GtkWindow* window, GtkWidget* focus, gpointer)
{
    // The focus moved on to another widget: the one hidden with it is let go.
    if (focus)
        forget_hidden_focus(window);
}

gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer data)
{
    // Closing only hides: the window is kept for its next showing.
    static_cast<GtkWindowImpl*>(data)->close();
    // TRUE stops GTK's own answer to the event, which would destroy the window.
    return TRUE;
}

gboolean GtkWindowImpl::on_key(GtkWidget*, GdkEventKey* key, gpointer data)
{
    auto* self = static_cast<GtkWindowImpl*>(data);
    UiEvent event = key_event(key);
    // The order decides who gets a key: first the toolkit's event monitors, then the window's own
    // handler, the common window shortcuts, and last the buttons that answer Return or Escape. The
    // first to take it ends the search.
    if (self->toolkit_.deliver_event(event))
        return TRUE;
    if (self->key_handler_) {
        // The handler may replace itself; it runs on its own copy.
        std::function<bool(const UiEvent&)> handler = self->key_handler_;
        if (handler(event))
            return TRUE;
    }
    if (handle_window_shortcut(event, *self, self->toolkit_.quit_shortcut()))
        return TRUE;
    if (event.key_code == KEY_CODE_RETURN && self->content_->press_key_equivalent(KEY_EQUIVALENT_RETURN))
        return TRUE;
    if (event.key_code == KEY_CODE_ESCAPE && self->content_->press_key_equivalent(KEY_EQUIVALENT_ESCAPE))
        return TRUE;
    // Nobody took the key, so GTK passes it on to the focused widget, for example the text field
    // being typed in.
    return FALSE;
}

gboolean GtkWindowImpl::on_button(GtkWidget*, GdkEventButton* button, gpointer data)
{
    auto* self = static_cast<GtkWindowImpl*>(data);
    // GDK reports a double click as an extra event besides the two presses, which must not count
    // as another press.
    if (button->type != GDK_BUTTON_PRESS)
        return FALSE;
    UiEvent event;
    // GDK numbers the left button 1, the middle one 2 and the right one 3; whatever is neither 1
    // nor 3 goes out as another button.
    event.type = button->button == 1 ? UI_EVENT_LEFT_MOUSE_DOWN : button->button == 3 ? UI_EVENT_RIGHT_MOUSE_DOWN : UI_EVENT_OTHER_MOUSE_DOWN;
    return self->toolkit_.deliver_event(event);
}

// Keeps a model of its items beside the GTK widgets: getters read the model, setters write both.
// GTK toggles a check item by itself at each click, so on_activate puts the model's mark back
// before it runs the action. Items are added but not removed, so an index stays valid for as long
// as the menu lives.
class GtkMenuImpl final : public Menu {
public:
    explicit GtkMenuImpl(GtkToolkit& toolkit)
        : toolkit_(toolkit)
        , menu_(gtk_menu_new())
    {
        g_object_ref_sink(menu_);
        // The class that the rules in TOOLKIT_CSS look for; they hide the boxes of entries that
        // are not checked.
        gtk_style_context_add_class(gtk_widget_get_style_context(menu_), "tovrin-menu");
        g_signal_connect(menu_, "show", G_CALLBACK(on_shown), this);
        g_signal_connect(menu_, "hide", G_CALLBACK(on_hidden), this);
    }
    ~GtkMenuImpl() override
    {
        // Disconnected before the menu is destroyed, as hiding and destroying it can emit signals
        // that would reach this object.
        g_signal_handlers_disconnect_by_data(menu_, this);
        for (Item& item : items_)
            g_signal_handlers_disconnect_by_data(item.widget, this);
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
    }
    GtkMenuImpl(const GtkMenuImpl&) = delete;
    GtkMenuImpl& operator=(const GtkMenuImpl&) = delete;

    GtkWidget* widget() const { return menu_; }

    size_t add_item(std::string title, Action action) override
    {
        Item item;
        item.widget = gtk_check_menu_item_new_with_label(title.c_str());
        item.title = std::move(title);
        item.action = std::move(action);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item.widget);
        gtk_widget_show(item.widget);
        g_signal_connect(item.widget, "activate", G_CALLBACK(on_activate), this);
        items_.push_back(std::move(item));
        return items_.size() - 1;
    }
    size_t add_separator() override
    {
        Item item;
        item.widget = gtk_separator_menu_item_new();
        item.separator = true;
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item.widget);
        gtk_widget_show(item.widget);
        items_.push_back(std::move(item));
        return items_.size() - 1;
    }
    size_t item_count() const override { return items_.size(); }
    void set_title(size_t index, std::string title) override
    {
        if (index >= items_.size() || items_[index].separator)
            return;
        items_[index].title = std::move(title);
        gtk_menu_item_set_label(GTK_MENU_ITEM(items_[index].widget), items_[index].title.c_str());
    }
    std::string title(size_t index) const override { return index < items_.size() ? items_[index].title : ""; }
    void set_checked(size_t index, bool checked) override
    {
        if (index >= items_.size() || items_[index].separator)
            return;
        // Setting the mark emits "activate", which would otherwise run the item's action.
        Quiet quiet(quiet_);
        items_[index].checked = checked;
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(items_[index].widget), checked);
    }
    bool checked(size_t index) const override { return index < items_.size() && items_[index].checked; }
    void set_hidden(size_t index, bool hidden) override
    {
        if (index >= items_.size())
            return;
        items_[index].hidden = hidden;
        gtk_widget_set_visible(items_[index].widget, !hidden);
    }
    bool hidden(size_t index) const override { return index < items_.size() && items_[index].hidden; }
    void set_enabled(size_t index, bool enabled) override
    {
        if (index >= items_.size())
            return;
        items_[index].enabled = enabled;
        gtk_widget_set_sensitive(items_[index].widget, enabled);
    }
    bool enabled(size_t index) const override { return index < items_.size() && items_[index].enabled; }
    bool is_separator(size_t index) const override { return index < items_.size() && items_[index].separator; }
    void set_submenu(size_t index, MenuHandle submenu) override
    {
        auto* gtk_submenu = dynamic_cast<GtkMenuImpl*>(submenu.get());
        if (index >= items_.size() || items_[index].separator || !gtk_submenu)
            return;
        // The handle is kept in the item because GTK knows only the submenu's widget, not the
        // object that owns it and answers its signals.
        items_[index].submenu = std::move(submenu);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(items_[index].widget), gtk_submenu->widget());
    }
    MenuHandle submenu(size_t index) const override { return index < items_.size() ? items_[index].submenu : nullptr; }
    void set_will_open(Action hook) override { will_open_ = std::move(hook); }

    // The status item calls this just before it pops the menu up, so the hook can still change
    // titles, marks and visibility before they are seen.
    void will_open()
    {
        if (will_open_) {
            Action hook = will_open_;
            hook();
        }
    }

private:
    struct Item {
        GtkWidget* widget { nullptr };
        std::string title;
        Action action;
        bool separator { false };
        bool checked { false };
        bool hidden { false };
        bool enabled { true };
        MenuHandle submenu;
    };

    static void on_activate(GtkMenuItem* widget, gpointer data)
    {
        auto* self = static_cast<GtkMenuImpl*>(data);
        if (self->quiet_)
            return;
        for (size_t index = 0; index < self->items_.size(); ++index) {
            Item& item = self->items_[index];
            if (item.widget != GTK_WIDGET(widget))
                continue;
            // The item's check mark is the model's, not a toggle of its own
            // (opening a submenu activates its parent item too).
            {
                Quiet quiet(self->quiet_);
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item.widget), item.checked);
            }
            if (item.action && !item.submenu) {
                // Copied because the action may add items to this menu. The vector can then move
                // its contents, and the reference to the item would point at freed memory.
                Action action = item.action;
                action();
            }
            return;
        }
    }
    static void on_shown(GtkWidget* menu, gpointer data) { static_cast<GtkMenuImpl*>(data)->toolkit_.menu_tracking(menu, true); }
    static void on_hidden(GtkWidget* menu, gpointer data) { static_cast<GtkMenuImpl*>(data)->toolkit_.menu_tracking(menu, false); }

    GtkToolkit& toolkit_;
    GtkWidget* menu_;
    std::vector<Item> items_;
    Action will_open_;
    bool quiet_ { false };
};

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

// A template status icon is painted to suit the tray that holds it: in the
// tray's own foreground colour when the tray publishes one, else light on a
// dark panel and dark on a light one.
constexpr Rgba TRAY_INK_ON_DARK { 0xEE / 255.0, 0xEE / 255.0, 0xEE / 255.0, 1 };
constexpr Rgba TRAY_INK_ON_LIGHT { 0x1E / 255.0, 0x1E / 255.0, 0x1E / 255.0, 1 };
// Panels change colour rarely (a theme switch, a new panel); this often the
// icon looks again.
constexpr guint TRAY_LOOK_SECONDS = 2;
// The square at each corner of the icon's place read for the panel's colour;
// the snowflake never reaches into it.
constexpr int PANEL_SAMPLE_PIXELS = 3;

// The normal foreground colour in _NET_SYSTEM_TRAY_COLORS on the owner of the
// tray selection of `screen` (12 cardinals: normal, error, warning and
// success, each red, green and blue in 16 bits); none when no tray owns the
// selection or it publishes no colours.
std::optional<Rgba> tray_foreground(GdkScreen* screen)
{
    GdkDisplay* display = gdk_screen_get_display(screen);
    if (!GDK_IS_X11_DISPLAY(display))
        return std::nullopt;
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    // A tray claims the selection named after the number of its screen: _NET_SYSTEM_TRAY_S0 for
    // screen 0.
    std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
    Window owner = XGetSelectionOwner(xdisplay, gdk_x11_get_xatom_by_name_for_display(display, selection.c_str()));
    if (owner == 0)
        return std::nullopt;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The owner may go away between the two requests.
    gdk_x11_display_error_trap_push(display);
    int status = XGetWindowProperty(xdisplay, owner, gdk_x11_get_xatom_by_name_for_display(display, "_NET_SYSTEM_TRAY_COLORS"),
        0, 12, False, XA_CARDINAL, &type, &format, &count, &after, &data);
    // An X error from a window that has just gone is dropped here. Without the trap, GDK's default
    // is to end the program.
    gdk_x11_display_error_trap_pop_ignored(display);
    std::optional<Rgba> colour;
    // Only the first three values, the normal colour, are used, so a list shorter than twelve will
    // do. The type and format must fit before the buffer may be read as numbers.
    if (status == Success && data && type == XA_CARDINAL && format == 32 && count >= 3) {
        // Xlib hands out format 32 data as an array of long, which takes 8 bytes each on 64 bit
        // Linux, so it must not be read as 32 bit integers. The mask keeps the 16 bits of a
        // channel, and 65535 gives 1.0.
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        colour = Rgba { (values[0] & 0xFFFF) / 65535.0, (values[1] & 0xFFFF) / 65535.0, (values[2] & 0xFFFF) / 65535.0, 1 };
    }
    if (data)
        XFree(data);
    return colour;
}

// The luminance (0 black to 1 white) of each pixel of the screen at the
// corners of `area`, where the panel shows around the icon, always in the
// same order; none when it cannot be read.
std::optional<std::vector<double>> panel_luminance(GdkScreen* screen, GdkRectangle area)
{
    GdkRectangle whole { 0, 0, gdk_screen_get_width(screen), gdk_screen_get_height(screen) };
    // The area is first cut to the screen. It must then hold two samples side by side in both
    // directions, so at 3 pixels a corner anything below 6 by 6 is refused and the corners do not
    // overlap.
    if (!gdk_rectangle_intersect(&area, &whole, &area) || area.width < 2 * PANEL_SAMPLE_PIXELS
        || area.height < 2 * PANEL_SAMPLE_PIXELS)
        return std::nullopt;
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_screen_get_root_window(screen), area.x, area.y, area.width, area.height);
    if (!shot)
        return std::nullopt;
    const guchar* bytes = gdk_pixbuf_read_pixels(shot);
    int stride = gdk_pixbuf_get_rowstride(shot);
    int channels = gdk_pixbuf_get_n_channels(shot);
    int width = gdk_pixbuf_get_width(shot);
    int height = gdk_pixbuf_get_height(shot);
    std::vector<double> pixels;
    // Four corners of 3 by 3 pixels give 36 values: top left, top right, bottom left, bottom
    // right. The fixed order lets two readings be compared pixel by pixel.
    for (int corner_y : { 0, height - PANEL_SAMPLE_PIXELS })
        for (int corner_x : { 0, width - PANEL_SAMPLE_PIXELS })
            for (int y = corner_y; y < corner_y + PANEL_SAMPLE_PIXELS; ++y)
                for (int x = corner_x; x < corner_x + PANEL_SAMPLE_PIXELS; ++x) {
                    const guchar* pixel = bytes + static_cast<ptrdiff_t>(y) * stride + x * channels;
                    // The Rec. 709 luminance weights, applied to the channel values as they are:
                    // pure green gives 0.7152 and white 1.
                    pixels.push_back((0.2126 * pixel[0] + 0.7152 * pixel[1] + 0.0722 * pixel[2]) / 255.0);
                }
    g_object_unref(shot);
    return pixels;
}

// GtkStatusIcon is the one status-area item GTK 3 has; it is deprecated
// there but served by every XEmbed tray (trayer among them).
class GtkStatusItemImpl final : public StatusItem {
public:
    explicit GtkStatusItemImpl(GtkToolkit& toolkit)
        : toolkit_(toolkit)
        , icon_(gtk_status_icon_new())
    {
        g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup), this);
        g_signal_connect(icon_, "activate", G_CALLBACK(on_activate), this);
        // The tray may take the icon in only after the constructor has finished, or drop it and
        // take it again later, so the ink is looked up at each such change.
        g_signal_connect(icon_, "notify::embedded", G_CALLBACK(on_tray_changed), this);
        g_signal_connect(icon_, "size-changed", G_CALLBACK(on_size_changed), this);
        gtk_status_icon_set_visible(icon_, TRUE);
        // None of the signals above tells of a panel that changes its colour while the icon stays
        // in place, so a timer looks. Its callback holds this object, hence the removal in the
        // destructor.
        look_timer_ = g_timeout_add_seconds(TRAY_LOOK_SECONDS, on_look_timer, this);
    }
    ~GtkStatusItemImpl() override
    {
        g_source_remove(look_timer_);
        g_signal_handlers_disconnect_by_data(icon_, this);
        gtk_status_icon_set_visible(icon_, FALSE);
        g_object_unref(icon_);
    }
    GtkStatusItemImpl(const GtkStatusItemImpl&) = delete;
    GtkStatusItemImpl& operator=(const GtkStatusItemImpl&) = delete;

    void set_image(std::optional<Image> image) override
    {
        // No image leaves the icon as it is.
        if (!image)
            return;
        image_ = std::move(image);
        // The colour the tray calls for now comes first, then the one found earlier, then the
        // light ink, so a template has a colour before it is first shown, even while no tray holds
        // the icon.
        if (image_->is_template)
            ink_ = tray_ink().value_or(ink_.value_or(TRAY_INK_ON_DARK));
        show_image();
    }
    void set_title(std::string title) override
    {
        gtk_status_icon_set_title(icon_, title.c_str());
        // A title alone shows nothing in the tray, so a theme icon is put in when no picture has
        // been set yet.
        if (!gtk_status_icon_get_gicon(icon_) && !gtk_status_icon_get_pixbuf(icon_))
            gtk_status_icon_set_from_icon_name(icon_, "weather-snow-symbolic");
    }
    void set_tooltip(std::string text) override { gtk_status_icon_set_tooltip_text(icon_, text.c_str()); }
    void set_menu(MenuHandle menu) override { menu_ = std::move(menu); }
    MenuHandle menu() const override { return menu_; }
    // Only hides the icon. The object and its timer live on until the last handle is dropped.
    void remove() override { gtk_status_icon_set_visible(icon_, FALSE); }
    bool in_status_area() const override { return gtk_status_icon_is_embedded(icon_); }

private:
    // The colour the tray asks for, else the one that stands out from the
    // panel behind the icon (never from our snow over it); none while the
    // icon sits in no tray.
    std::optional<Rgba> tray_ink()
    {
        if (!gtk_status_icon_is_embedded(icon_))
            return std::nullopt;
        GdkScreen* screen = nullptr;
        GdkRectangle area {};
        if (!gtk_status_icon_get_geometry(icon_, &screen, &area, nullptr) || !screen)
            return std::nullopt;
        // A colour published by the tray wins, and the screen need not be read at all.
        if (std::optional<Rgba> foreground = tray_foreground(screen))
            return foreground;
        std::optional<std::vector<double>> pixels = panel_luminance(screen, area);
        if (!pixels)
            return std::nullopt;
        // Below 0.5 the panel counts as dark: 0.2 gets the light ink, while 0.5 and more gets the
        // dark one.
        return panel_.take(*pixels) < 0.5 ? TRAY_INK_ON_DARK : TRAY_INK_ON_LIGHT;
    }

    void show_image()
    {
        if (!image_)
            return;
        // The tint goes onto a copy, so image_ stays as it was given and can be painted again in
        // another ink.
        Image shown = *image_;
        if (shown.is_template && ink_)
            shown.tint = ink_;
        // A PNG is handed over at its full pixel size and GTK fits it to the tray; a theme icon is
        // loaded at its size in points. The dark flag is false below because the tint already
        // settles the colour of a template.
        PointSize size { static_cast<double>(shown.pixel_width), static_cast<double>(shown.pixel_height) };
        if (GdkPixbuf* pixbuf = pixbuf_for(shown, shown.icon_name.empty() ? size : shown.size, false)) {
            gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
            g_object_unref(pixbuf);
        }
    }

    // Repaints a template icon when the tray's colours have changed.
    void follow_tray()
    {
        if (!image_ || !image_->is_template)
            return;
        std::optional<Rgba> ink = tray_ink();
        // With no reading the present ink stays, and an equal one saves painting the icon anew at
        // each tick of the timer.
        if (!ink || ink == ink_)
            return;
        ink_ = ink;
        show_image();
    }

    void pop_up(guint button, guint32 time)
    {
        auto* menu = dynamic_cast<GtkMenuImpl*>(menu_.get());
        // Without a menu, or with one that is not this toolkit's, a click does nothing.
        if (!menu)
            return;
        menu->will_open();
        // The position function sets the menu beside the icon instead of at the pointer, also when
        // no mouse opened it.
        gtk_menu_popup(GTK_MENU(menu->widget()), nullptr, nullptr, gtk_status_icon_position_menu, icon_, button, time);
    }
    static void on_popup(GtkStatusIcon*, guint button, guint time, gpointer data)
    {
        static_cast<GtkStatusItemImpl*>(data)->pop_up(button, time);
    }
    static void on_activate(GtkStatusIcon*, gpointer data)
    {
        // A plain click opens the same menu as the right button does; 1 stands for the left mouse
        // button.
        static_cast<GtkStatusItemImpl*>(data)->pop_up(1, gtk_get_current_event_time());
    }
    static void on_tray_changed(GObject*, GParamSpec*, gpointer data)
    {
        auto* item = static_cast<GtkStatusItemImpl*>(data);
        // Embedded in a tray (or taken out of one): its panel is read afresh.
        item->panel_.restart();
        item->follow_tray();
    }
    static gboolean on_size_changed(GtkStatusIcon*, gint, gpointer data)
    {
        static_cast<GtkStatusItemImpl*>(data)->follow_tray();
        // GTK scales the picture to the new size itself.
        return FALSE;
    }
    static gboolean on_look_timer(gpointer data)
    {
        static_cast<GtkStatusItemImpl*>(data)->follow_tray();
        return G_SOURCE_CONTINUE;
    }

    GtkToolkit& toolkit_;
    GtkStatusIcon* icon_;
    MenuHandle menu_;
    std::optional<Image> image_;
    // The colour a template icon is painted in now.
    std::optional<Rgba> ink_;
    PanelReading panel_;
    guint look_timer_ { 0 };
};

G_GNUC_END_IGNORE_DEPRECATIONS

// Menu items that are not checked show no check box, as on the Mac; their
// place is kept so the titles line up. Text fields are as compact as the
// rows the interface lays out for them (24 points).
constexpr const char* TOOLKIT_CSS = ".tovrin-menu menuitem check:not(:checked) { -gtk-icon-source: none; "
                                    "background: none; border-color: transparent; box-shadow: none; }\n"
                                    "entry { min-height: 20px; padding-top: 0; padding-bottom: 0; }";

}

namespace {

// GDK sees the compositing manager's selection change hands: one started or ended.
void on_composited_changed(GdkScreen*, gpointer toolkit) { static_cast<GtkToolkit*>(toolkit)->window_alpha_changed(); }

}

GtkToolkit* open_gtk_toolkit(std::string& error)
{
    // One toolkit for the whole program: later calls return the first one, and it is not deleted,
    // so the references that views, windows and menus hold stay good. A failed start stores
    // nothing, and the next call tries again.
    static GtkToolkit* opened = nullptr;
    if (opened)
        return opened;
    // Our windows, menus and status icon carry the product's name and class
    // (as the overlays do), whatever the executable file is called: a test
    // copy, or Tovrin.app/Contents/MacOS/Tovrin of an installed bundle. GDK
    // makes the class from the name at start-up ("Tovrin"), over any class
    // set before.
    g_set_prgname("tovrin");
    // Without a display this returns FALSE, where gtk_init would end the program; the caller gets
    // the reason instead.
    if (!gtk_init_check(nullptr, nullptr)) {
        error = "gtk: cannot open the display";
        return nullptr;
    }
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, TOOLKIT_CSS, -1, nullptr);
    // Set for the whole screen, so menus and entries made later follow the rules without a
    // provider of their own.
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
        GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    opened = new GtkToolkit();
    g_signal_connect(gdk_screen_get_default(), "composited-changed", G_CALLBACK(on_composited_changed), opened);
    return opened;
}

ViewHandle GtkToolkit::make_view(ViewKind kind) { return std::make_shared<GtkViewImpl>(*this, kind); }

WindowHandle GtkToolkit::make_window(const WindowSpec& spec) { return std::make_shared<GtkWindowImpl>(*this, spec); }

MenuHandle GtkToolkit::make_menu() { return std::make_shared<GtkMenuImpl>(*this); }

StatusItemHandle GtkToolkit::make_status_item() { return std::make_shared<GtkStatusItemImpl>(*this); }

int64_t GtkToolkit::run_alert(const AlertSpec& alert)
{
    // The message goes in through "%s", so a percent sign in it is not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", alert.message.c_str());
    if (!alert.informative.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", alert.informative.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Tovrin");
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    // The first button stands at the right edge and answers Return.
    std::vector<std::string> buttons = alert.buttons.empty() ? std::vector<std::string> { "OK" } : alert.buttons;
    // Added from last to first because GTK lines them up from left to right. Each keeps its own
    // index as its response, so for OK and Cancel the OK stands at the right and answers 0.
    for (size_t index = buttons.size(); index-- > 0;)
        gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[index].c_str(), static_cast<gint>(index));
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    gint response = 0;
    {
        // Covers just the dialog's own loop and ends before the dialog is destroyed. It is left
        // empty when no run loop is installed, because run_loop would abort the program.
        std::optional<ModalScope> modal;
        if (has_run_loop())
            modal.emplace(run_loop());
        gtk_window_present(GTK_WINDOW(dialog));
        response = gtk_dialog_run(GTK_DIALOG(dialog));
    }
    gtk_widget_destroy(dialog);
    // Closing the alert without a button counts as its last button (Cancel, where there is one).
    if (response < 0 || response >= static_cast<gint>(buttons.size()))
        response = static_cast<gint>(buttons.size()) - 1;
    // With two buttons, closing the dialog leaves 1 here, so the caller gets ALERT_FIRST_BUTTON +
    // 1, the same as for a press on the second button.
    return ALERT_FIRST_BUTTON + response;
}

std::optional<Image> GtkToolkit::image_from_png(std::vector<uint8_t> png, PointSize size)
{
    // Decoded once to check the data and to learn its size in pixels. The image then keeps the PNG
    // bytes, which pixbuf_for decodes again for each size it is asked for.
    GdkPixbuf* pixbuf = decode_png(png);
    if (!pixbuf)
        return std::nullopt;
    Image image;
    image.pixel_width = static_cast<uint32_t>(gdk_pixbuf_get_width(pixbuf));
    image.pixel_height = static_cast<uint32_t>(gdk_pixbuf_get_height(pixbuf));
    g_object_unref(pixbuf);
    image.png = std::move(png);
    image.size = size;
    return image;
}

bool GtkToolkit::has_theme_icon(std::string_view name)
{
    // A string_view need not end in a zero byte, which the C function relies on, hence the
    // temporary string.
    return gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), std::string(name).c_str());
}

void GtkToolkit::activate_application()
{
    // Windows are raised where they are shown (order_front); X11 has no
    // application to bring forward as a whole.
}

// GDK follows the compositing manager's selection as it comes and goes.
bool GtkToolkit::window_alpha_shows() { return gdk_screen_is_composited(gdk_screen_get_default()); }

uint64_t GtkToolkit::add_window_alpha_observer(std::function<void(bool)> observer)
{
    // Ids only grow, so the id of an observer that was removed does not come to mean another one.
    // The observer is not called on being added; window_alpha_shows tells the present state.
    uint64_t id = next_alpha_observer_++;
    alpha_observers_.emplace(id, std::move(observer));
    return id;
}

void GtkToolkit::remove_window_alpha_observer(uint64_t observer) { alpha_observers_.erase(observer); }

void GtkToolkit::window_alpha_changed()
{
    const bool shows = window_alpha_shows();
    // A copy: an observer may remove itself, or another, while it runs.
    std::map<uint64_t, std::function<void(bool)>> observers = alpha_observers_;
    // The live map is asked before each call, so an observer that an earlier one removed in this
    // round is not called any more.
    for (const auto& [id, observer] : observers)
        if (alpha_observers_.contains(id))
            observer(shows);
}

void GtkToolkit::set_dark_appearance(std::optional<bool> dark)
{
    // No preference leaves both GTK's setting and dark_ as they were.
    if (!dark)
        return;
    dark_ = *dark;
    // GTK's widgets follow this setting by themselves; dark_ is for the template pictures, which
    // the toolkit's own code paints.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark_ ? TRUE : FALSE, nullptr);
}

bool GtkToolkit::dark_appearance() const { return dark_; }

uint64_t GtkToolkit::add_event_monitor(uint32_t mask, EventMonitor monitor)
{
    uint64_t id = next_monitor_++;
    monitors_.emplace(id, std::make_pair(mask, std::move(monitor)));
    return id;
}

void GtkToolkit::remove_event_monitor(uint64_t monitor) { monitors_.erase(monitor); }

bool GtkToolkit::deliver_event(const UiEvent& event)
{
    // The monitors that want this event are copied out before the first one runs, since a monitor
    // may add or remove others. One removed during the round therefore still gets this event. The
    // first to return true uses the event up, and the rest do not see it.
    std::vector<EventMonitor> matching;
    for (auto& [id, entry] : monitors_)
        if (entry.first & event.type)
            matching.push_back(entry.second);
    for (const EventMonitor& monitor : matching)
        if (monitor(event))
            return true;
    return false;
}

void GtkToolkit::set_window_icons(const std::vector<Image>& icons)
{
    // Pictures at their own pixel sizes: the desktop picks the size it shows.
    GList* pictures = nullptr;
    // A picture that cannot be decoded is left out and the others are still used.
    for (const Image& icon : icons)
        if (GdkPixbuf* picture = decode_png(icon.png))
            pictures = g_list_append(pictures, picture);
    gtk_window_set_default_icon_list(pictures);
    // GTK has taken its own references to the pictures, so the list and the ones from decode_png
    // are dropped here.
    g_list_free_full(pictures, g_object_unref);
}

// There is room for one observer; a new one replaces the one before.
void GtkToolkit::set_menu_tracking_observer(std::function<void(bool)> observer) { menu_observer_ = std::move(observer); }

void GtkToolkit::menu_tracking(GtkWidget* menu, bool open)
{
    // The menu's own popup window stays above the window that is kept above
    // the overlays (the tree panel), so its items are not hidden behind it.
    GtkWidget* popup = gtk_widget_get_toplevel(menu);
    // A menu that sits in no popup window is its own toplevel, and then there is no window to keep
    // above the overlays.
    if (popup && popup != menu) {
        // Makes sure the popup has an X window whose id can be stored, as the menu's "show" can
        // come before its popup is on the screen.
        gtk_widget_realize(popup);
        if (GdkWindow* window = gtk_widget_get_window(popup)) {
            auto number = static_cast<int64_t>(GDK_WINDOW_XID(window));
            if (open) {
                MENU_ABOVE_OVERLAYS.store(number);
            } else {
                // Cleared only if the number is still this menu's. When a second menu has stored
                // its own number before the first one reports that it closed, the second one's
                // stays in place.
                int64_t expected = number;
                MENU_ABOVE_OVERLAYS.compare_exchange_strong(expected, 0);
            }
        }
    }
    // The grab waits 50 ms so that the closing menu can let go of the keyboard first. By then the
    // window may be gone, which the callback checks for itself.
    if (!open && KEYBOARD_WINDOW)
        g_timeout_add(50, grab_keyboard_again, nullptr);
    if (menu_observer_)
        menu_observer_(open);
}

std::optional<uint64_t> GtkToolkit::play_sound(const std::string& path)
{
    std::optional<uint64_t> sound = sounds_.play(path);
    // One timer serves all players. It starts with the first sound and is not started twice, as
    // reap_source_ stays set for as long as it runs.
    if (sound && reap_source_ == 0)
        reap_source_ = g_timeout_add(PLAYER_REAP_MILLISECONDS, reap_players, this);
    return sound;
}

void GtkToolkit::stop_sound(uint64_t sound) { sounds_.stop(sound); }

// gboolean is an int and gpointer a void pointer, so this function fits g_timeout_add without a
// cast.
int GtkToolkit::reap_players(void* self)
{
    auto* toolkit = static_cast<GtkToolkit*>(self);
    if (toolkit->sounds_.reap_finished())
        return G_SOURCE_CONTINUE;
    // Back to 0, so that the next play_sound starts a new timer.
    toolkit->reap_source_ = 0;
    return G_SOURCE_REMOVE;
}

}
