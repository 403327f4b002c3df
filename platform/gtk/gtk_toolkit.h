#pragma once
// The toolkit on GTK 3: windows are GtkWindows whose content is a GtkFixed,
// each view a widget placed at its frame (y flipped here, once, from the
// interface's bottom-up frames to GTK's top-down ones); the status item is a
// GtkStatusIcon with a GtkMenu; alerts are GtkMessageDialogs. GTK runs on the
// default GLib main context, so the GLib run loop dispatches its events.
// Only ui/ and app/ link this library.

#include "platform/sound_player.h"
#include "platform/toolkit.h"

#include <map>
#include <memory>
#include <string>

// GTK's own declaration, repeated so this header needs no GTK header.
typedef struct _GtkWidget GtkWidget;

namespace tovrin {

class GtkToolkit;

// Opens GTK on $DISPLAY; none, with the reason in `error`, when it cannot.
// The toolkit lives for the rest of the process (GTK cannot be closed).
GtkToolkit* open_gtk_toolkit(std::string& error);

class GtkToolkit final : public Toolkit {
public:
    ViewHandle make_view(ViewKind kind) override;
    WindowHandle make_window(const WindowSpec& spec) override;
    MenuHandle make_menu() override;
    StatusItemHandle make_status_item() override;
    int64_t run_alert(const AlertSpec& alert) override;
    std::optional<Image> image_from_png(std::vector<uint8_t> png, PointSize size) override;
    bool has_theme_icon(std::string_view name) override;
    void activate_application() override;
    bool window_alpha_shows() override;
    uint64_t add_window_alpha_observer(std::function<void(bool)> observer) override;
    void remove_window_alpha_observer(uint64_t observer) override;
    void set_dark_appearance(std::optional<bool> dark) override;
    void set_window_icons(const std::vector<Image>& icons) override;
    bool dark_appearance() const override;
    uint64_t add_event_monitor(uint32_t mask, EventMonitor monitor) override;
    void remove_event_monitor(uint64_t monitor) override;
    void set_menu_tracking_observer(std::function<void(bool)> observer) override;
    void set_quit_shortcut(Action quit) override { quit_shortcut_ = std::move(quit); }
    const Action& quit_shortcut() const { return quit_shortcut_; }
    std::optional<uint64_t> play_sound(const std::string& path) override;
    void stop_sound(uint64_t sound) override;
    // The program that plays sounds: at first the system's paplay or aplay;
    // tests put a stand-in there (none: sounds stay silent).
    void set_sound_player(std::optional<SoundPlayerCommand> command) { sounds_.set_command(std::move(command)); }
    const SoundPlayer& sounds() const { return sounds_; }

    // For the toolkit's windows and menus.
    bool deliver_event(const UiEvent& event);
    // For GDK's signal that the screen became composited or stopped being so.
    void window_alpha_changed();
    void menu_tracking(GtkWidget* menu, bool open);

private:
    friend GtkToolkit* open_gtk_toolkit(std::string& error);
    GtkToolkit() = default;
    // A GLib timeout's callback (gboolean from gpointer).
    static int reap_players(void* self);

    std::map<uint64_t, std::pair<uint32_t, EventMonitor>> monitors_;
    uint64_t next_monitor_ { 1 };
    std::function<void(bool)> menu_observer_;
    std::map<uint64_t, std::function<void(bool)>> alpha_observers_;
    uint64_t next_alpha_observer_ { 1 };
    Action quit_shortcut_;
    bool dark_ { false };
    SoundPlayer sounds_ { find_sound_player() };
    // The timer that reaps players which ended by themselves, while any runs.
    unsigned reap_source_ { 0 };
};

}
