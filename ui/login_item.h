#pragma once
// Starting Tovrin when the user logs in: an XDG autostart entry,
// "tovrin.desktop" in the autostart folder of the user's configuration
// folder, whose Exec line names this executable.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovrin {

inline constexpr int64_t LOGIN_ITEM_NOT_REGISTERED = 0;
inline constexpr int64_t LOGIN_ITEM_ENABLED = 1;

class LoginItemService {
public:
    virtual ~LoginItemService() = default;
    // LOGIN_ITEM_ENABLED or LOGIN_ITEM_NOT_REGISTERED.
    virtual int64_t status() = 0;
    // The reason when it failed, else none.
    virtual std::optional<std::string> register_item() = 0;
    virtual std::optional<std::string> unregister_item() = 0;
    // Points an entry that starts `former` at this service's executable,
    // keeping the entry's other lines. True when the entry was rewritten; a
    // service that keeps no entry of its own has nothing to rewrite.
    virtual bool take_over_entry_of(const std::string& /*former*/) { return false; }
};

// The entry at <folder>/tovrin.desktop starting `executable`. It counts as
// enabled while it exists and the desktop has not been told to skip it
// ("Hidden=true" or "X-GNOME-Autostart-enabled=false"). An empty folder
// means autostart_folder() at the time of each use.
std::unique_ptr<LoginItemService> make_autostart_login_item(std::string folder, std::string executable);

// The same entry for a copy run from `bundle`: it starts the launcher beside
// the bundle, made whole first (make_launcher_whole); when the launcher cannot
// be written, the entry starts the bundle's executable.
std::unique_ptr<LoginItemService> make_bundle_login_item(std::string folder, std::string bundle);

// The Exec value that runs `path` with no arguments: the path in double
// quotes with the quoting and string escapes of the Desktop Entry rules.
std::string desktop_entry_exec_value(std::string_view path);

// $XDG_CONFIG_HOME/autostart when that is an absolute path, else
// <home>/.config/autostart.
std::string autostart_folder();

// The process's service for this executable; none when the executable's path
// cannot be read.
LoginItemService* login_item_service();

// Entries written before the launcher beside the bundle existed start the
// bundle's executable itself, which skips the launcher's count of a freshly
// updated version's starts; entries of earlier versions for a bundle linked
// into Applications start a launcher beside the link's target, which nothing
// keeps whole any more. Run from a bundle, this points such an entry at the
// launcher and logs it; elsewhere it does nothing.
void point_login_item_at_launcher();
void set_login_item_service_for_test(std::optional<LoginItemService*> service);

}
