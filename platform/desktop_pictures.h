#pragma once
// The desktop picture of each screen, as the desktop keeps it. Main thread only.

#include "base/child_process.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tovrin {

class DesktopPictures {
public:
    virtual ~DesktopPictures() = default;
    // Whether this desktop lets a program read and set its pictures at all.
    virtual bool available() = 0;
    // Whether the desktop keeps one picture for every screen (it is then read
    // and set through the first screen only).
    virtual bool one_picture_for_all_screens() = 0;
    // The picture a screen shows; none when it cannot be read.
    virtual std::optional<std::string> picture(uint32_t screen) = 0;
    // Shows the picture at `path` on a screen; the reason when that failed, else empty.
    virtual std::string set_picture(uint32_t screen, const std::string& path) = 0;
    // The picture a screen shows in the dark style, where the desktop keeps
    // one apart from the light picture; none where it does not or it cannot be read.
    virtual std::optional<std::string> dark_picture(uint32_t) { return std::nullopt; }
    // Puts a screen's own pictures back: the light one, and the dark one as
    // it was remembered (none: as set_picture does).
    virtual std::string restore_pictures(uint32_t screen, const std::string& path, const std::optional<std::string>&)
    {
        return set_picture(screen, path);
    }
};

// GNOME's background settings through the gsettings tool (one picture for all
// screens, a light and a dark one); available when the session is a GNOME one
// and its background schema answers.
std::unique_ptr<DesktopPictures> make_gnome_desktop_pictures(ChildRunner runner);

// The "file://" URI of an absolute path, with the characters a URI does not
// allow in a path percent-encoded; the path of such a URI back (none for
// anything but a local file URI).
std::string file_uri_for_path(const std::string& path);
std::optional<std::string> path_for_file_uri(std::string_view uri);

}
