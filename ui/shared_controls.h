#pragma once
// Controls and utilities every window of the interface shares: modal alerts,
// opening a web address, system symbols as images, images from pixels,
// wrapping labels, files shipped with the application, window fades, the
// desktop's screens and the request to install a staged update. Main thread only; texts passed in are
// already in the interface language.

#include "base/child_process.h"
#include "platform/desktop.h"
#include "platform/toolkit.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

// Shows a modal alert with the buttons in order; ALERT_FIRST_BUTTON (1000)
// for the first button, 1001 for the second, and so on.
int64_t run_alert(const std::string& message, const std::string& informative, const std::vector<std::string>& buttons);

// Whether `url` is a web address open_url opens: "https://", a host, and no
// white space or control characters anywhere.
bool is_openable_url(std::string_view url);

// Opens an https address in the desktop's browser through xdg-open, started
// detached; any other text is ignored without a message. Returns whether it
// was handed on.
bool open_url(std::string_view url);

// What starts the URL opener (start_detached unless a test put a stand-in there).
using DetachedStarter = std::function<DetachedStart(const ChildRequest&)>;
void set_url_opener_for_test(DetachedStarter starter);

// The symbol image of `name` (the interface's symbol names: "snowflake",
// "gearshape", "tree" ...): an icon of the desktop's theme where one stands
// for it, else a picture drawn by the program; when neither exists the
// image of `fallback`; none when that has none either. Shown at `size` points.
std::optional<Image> symbol_image(std::string_view name, std::string_view fallback, double size = 16);

// The theme icon that stands for a symbol, or the empty text for symbols the
// program draws itself; none for names it does not know.
std::optional<std::string_view> symbol_icon_name(std::string_view name);

// Every symbol name the interface uses.
std::span<const std::string_view> known_symbol_names();

// Premultiplied ARGB pixels encoded as PNG and made an image of the given
// size in points; none when the toolkit cannot make one.
std::optional<Image> image_from_png(std::span<const uint32_t> pixels, uint32_t width, uint32_t height, double width_points,
    double height_points);

// The application's icon for the windows' own icon: drawn in each pixel size
// of the icon set up to 256 (the larger ones are far more than a window list
// or switcher shows), smallest first.
std::vector<Image> window_icon_images();

// A label that wraps at `max_width`, in the regular or bold system font.
ViewHandle make_wrapping_label(const std::string& text, bool bold, TextColor color, double font_size, double max_width,
    Rgba custom_color = {});

// Where the shipped files are looked for: the running executable's path
// (none when it cannot be read), and the source tree's assets folder and the
// build folder that the build was configured with (none in a build without
// them).
struct AssetRoots {
    std::optional<std::string> executable_path;
    std::optional<std::string> source_assets;
    std::optional<std::string> build_folder;
};

// The process's own roots: /proc/self/exe, the configured source assets and
// build folder.
AssetRoots process_asset_roots();

// The path of a shipped file, from the first folder that has it as a regular
// file: the bundle's resources ("../Resources" beside the executable's
// folder, where the bundle installer and the self-update put them), an
// install prefix's "../share/tovrin", then, for an executable inside the
// build folder only, the source tree's assets: an installed copy never reads
// the tree it was built from. None without an executable path.
std::optional<std::string> find_asset_in(const AssetRoots& roots, std::string_view file_name);
std::optional<std::string> find_asset(std::string_view file_name);

// Animates the window's alpha to `alpha` over `seconds`; returns at once.
void fade_window(UiWindow& window, double alpha, double seconds);

// The installed desktop's screens, the first one first; none without a desktop.
std::vector<ScreenInfo> current_screens();

// Asks the application delegate to install the staged update, when the
// delegate has said how.
void set_install_update_request(std::function<void()> request);
void request_update_install();

void reset_shared_controls_for_test();

}
