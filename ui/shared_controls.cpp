// Controls and utilities the interface's windows share.

#include "ui/shared_controls.h"

#include "base/child_process.h"
#include "base/log.h"
#include "render/cpu_raster.h"
#include "render/draw_list.h"
#include "render/icon_art.h"
#include "render/png_encoder.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

namespace tovrin {

namespace {

// Gives the windows their alerts, labels, pictures, shipped files and a way to open web addresses.
// A symbol name is looked up in one table and becomes either a theme icon's name or a drawing that
// is rasterised, encoded as PNG and handed to the toolkit. Web addresses are checked before a
// child process is started for them. Asset lookup first gathers the candidate roots, then searches
// them in order. Two file-level callbacks hold state between calls, and the reset function clears
// both. The parts that make images, labels or alerts go through toolkit().
constexpr std::string_view HTTPS_PREFIX = "https://";
constexpr std::string_view URL_OPENER = "xdg-open";
// The shipped files' folders, from the executable's folder: a bundle's, then an install prefix's.
constexpr std::string_view ASSET_FOLDERS_FROM_EXECUTABLE[] = { "../Resources", "../share/tovrin" };

// The program's own pictures for symbols the icon theme has no counterpart
// for, drawn black on a 40 x 40 pixel canvas and shown as template images.
enum class Drawing : uint8_t { None, Tree, Sparkles, Lightbulb, LightbulbSlash, Gift, Dice };

struct SymbolEntry {
    std::string_view name;
    // Empty for drawn symbols; system_symbol does not read it when `drawing` is set, but
    // symbol_icon_name returns it as it is.
    std::string_view icon;
    Drawing drawing;
};

// Every symbol the interface names, with the Adwaita icon that stands for it
// or the drawing the program makes.
constexpr std::array SYMBOLS {
    SymbolEntry { "snowflake", "weather-snow-symbolic", Drawing::None },
    SymbolEntry { "cloud.snow", "weather-snow-symbolic", Drawing::None },
    SymbolEntry { "tree", "", Drawing::Tree },
    SymbolEntry { "sparkles", "", Drawing::Sparkles },
    SymbolEntry { "gearshape", "emblem-system-symbolic", Drawing::None },
    SymbolEntry { "leaf", "emoji-nature-symbolic", Drawing::None },
    SymbolEntry { "lightbulb", "", Drawing::Lightbulb },
    SymbolEntry { "lightbulb.slash", "", Drawing::LightbulbSlash },
    SymbolEntry { "circle.circle", "radio-checked-symbolic", Drawing::None },
    SymbolEntry { "circle", "media-record-symbolic", Drawing::None },
    SymbolEntry { "star", "starred-symbolic", Drawing::None },
    SymbolEntry { "arrow.up.left.and.arrow.down.right", "view-fullscreen-symbolic", Drawing::None },
    SymbolEntry { "paintpalette", "applications-graphics-symbolic", Drawing::None },
    SymbolEntry { "gift", "", Drawing::Gift },
    SymbolEntry { "eye.slash", "view-conceal-symbolic", Drawing::None },
    SymbolEntry { "plus", "list-add-symbolic", Drawing::None },
    SymbolEntry { "minus", "list-remove-symbolic", Drawing::None },
    SymbolEntry { "dice", "", Drawing::Dice },
    SymbolEntry { "shuffle", "media-playlist-shuffle-symbolic", Drawing::None },
    SymbolEntry { "cursorarrow.rays", "input-mouse-symbolic", Drawing::None },
    SymbolEntry { "laptopcomputer", "computer-symbolic", Drawing::None },
    SymbolEntry { "checkmark", "object-select-symbolic", Drawing::None },
};

// Evaluated at compile time and sized from SYMBOLS, so the name list follows the table when a row
// is added and keeps its order.
constexpr std::array<std::string_view, SYMBOLS.size()> symbol_names()
{
    std::array<std::string_view, SYMBOLS.size()> names {};
    for (size_t index = 0; index < SYMBOLS.size(); ++index)
        names[index] = SYMBOLS[index].name;
    return names;
}
constexpr auto SYMBOL_NAMES = symbol_names();

// The coordinates in draw_symbol are written for this size and are not scaled by it: at 80 the
// same shapes would fill only the top left quarter.
constexpr uint32_t DRAWING_PIXELS = 40;

// The result points into the static table, so it stays valid; names must match exactly, and null
// means unknown.
const SymbolEntry* find_symbol(std::string_view name)
{
    auto found = std::find_if(SYMBOLS.begin(), SYMBOLS.end(), [&](const SymbolEntry& entry) { return entry.name == name; });
    return found == SYMBOLS.end() ? nullptr : &*found;
}

void add_polygon(DrawList& list, std::initializer_list<Point> points)
{
    // A polygon primitive refers to its points by start index and count, so the start is read
    // before the points are appended. The tree's second triangle, for example, gets start 3 and
    // count 3.
    uint32_t start = static_cast<uint32_t>(list.points.size());
    list.points.insert(list.points.end(), points.begin(), points.end());
    list.prims.push_back(make_polygon(start, static_cast<uint32_t>(points.size()), BLACK));
}

void draw_bulb(DrawList& list)
{
    list.prims.push_back(make_ellipse(20, 15, 11, 11.5f, BLACK));
    add_polygon(list, { { 13, 22 }, { 27, 22 }, { 25, 29 }, { 15, 29 } });
    list.prims.push_back(make_box(14.5f, 30.5f, 25.5f, 33, BLACK));
    list.prims.push_back(make_box(16, 34.5f, 24, 37.5f, BLACK));
}

DrawList draw_symbol(Drawing drawing)
{
    DrawList list;
    switch (drawing) {
    case Drawing::None:
        break;
    case Drawing::Tree:
        // Each lower triangle begins above the base of the one before (10.4 against 16, then 19.2
        // against 25.6), so the three merge into one outline.
        add_polygon(list, { { 20, 2.4f }, { 28, 16 }, { 12, 16 } });
        add_polygon(list, { { 20, 10.4f }, { 32, 25.6f }, { 8, 25.6f } });
        add_polygon(list, { { 20, 19.2f }, { 36, 35.2f }, { 4, 35.2f } });
        list.prims.push_back(make_box(17.6f, 34.4f, 22.4f, 38.8f, BLACK));
        break;
    case Drawing::Sparkles:
        // A large four-pointed star and two small ones, each two crossed diamonds.
        for (auto [x, y, r] : { std::array<float, 3> { 16, 22, 14 }, { 31, 9, 7 }, { 32, 32, 5 } }) {
            // Half the width of a diamond at its middle: the large star's r of 14 gives 3.92, so
            // its upright diamond is 28 high and 7.84 wide.
            float waist = r * 0.28f;
            add_polygon(list, { { x, y - r }, { x + waist, y }, { x, y + r }, { x - waist, y } });
            add_polygon(list, { { x - r, y }, { x, y - waist }, { x + r, y }, { x, y + waist } });
        }
        break;
    case Drawing::Lightbulb:
        draw_bulb(list);
        break;
    case Drawing::LightbulbSlash:
        draw_bulb(list);
        list.prims.push_back(make_capsule(5, 5, 35, 35, 3.5f, BLACK));
        break;
    case Drawing::Gift:
        // With everything in one black, the gaps separate the parts: 2 units between lid and body,
        // 3 between the body's halves.
        list.prims.push_back(make_box(5, 13, 35, 19, BLACK));
        list.prims.push_back(make_box(7, 21, 18.5f, 37, BLACK));
        list.prims.push_back(make_box(21.5f, 21, 33, 37, BLACK));
        list.prims.push_back(make_ellipse(14, 8, 6, 3.5f, BLACK));
        list.prims.push_back(make_ellipse(26, 8, 6, 3.5f, BLACK));
        break;
    case Drawing::Dice:
        // The outline is four strokes rather than a filled box, which would swallow the equally
        // black pips.
        list.prims.push_back(make_capsule(7, 5, 33, 5, 3, BLACK));
        list.prims.push_back(make_capsule(7, 35, 33, 35, 3, BLACK));
        list.prims.push_back(make_capsule(5, 7, 5, 33, 3, BLACK));
        list.prims.push_back(make_capsule(35, 7, 35, 33, 3, BLACK));
        for (auto [x, y] : { std::array<float, 2> { 13, 13 }, { 20, 20 }, { 27, 27 }, { 27, 13 }, { 13, 27 } })
            list.prims.push_back(make_ellipse(x, y, 3, 3, BLACK));
        break;
    }
    return list;
}

// The raster stays 40 x 40 whatever `size` is, which sets only the size in points: at 16 points
// there are 2.5 pixels to a point.
std::optional<Image> drawn_symbol(Drawing drawing, double size)
{
    DrawList list = draw_symbol(drawing);
    // Zero is fully transparent in premultiplied ARGB, so pixels no shape touches stay clear.
    std::vector<uint32_t> pixels(size_t { DRAWING_PIXELS } * DRAWING_PIXELS, 0);
    CpuRaster raster = new_cpu_raster();
    rasterize_draw_list(raster, list, pixels.data(), pixels.size(), DRAWING_PIXELS, DRAWING_PIXELS, 0, 0);
    std::optional<Image> image = image_from_png(pixels, DRAWING_PIXELS, DRAWING_PIXELS, size, size);
    if (image)
        image->is_template = true;
    return image;
}

std::optional<Image> system_symbol(std::string_view name, double size)
{
    const SymbolEntry* entry = find_symbol(name);
    if (!entry)
        return std::nullopt;
    if (entry->drawing != Drawing::None)
        return drawn_symbol(entry->drawing, size);
    // Checking the theme here lets symbol_image turn to its fallback instead of receiving an image
    // that names a missing icon.
    if (!toolkit().has_theme_icon(entry->icon))
        return std::nullopt;
    Image image;
    image.icon_name = std::string(entry->icon);
    image.size = { size, size };
    image.is_template = true;
    return image;
}

bool is_plain_file(const std::filesystem::path& path)
{
    // With the error code, a missing file or an unreadable folder gives false instead of an
    // exception.
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// Whether `path` lies inside `folder`, compared name by name.
bool is_inside(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    // Works on the text of the paths alone, so callers resolve links first. For the folder
    // /a/build, /a/build/bin/app becomes bin/app and is inside, while /a/build2/app becomes
    // ../build2/app and is not, though a plain prefix comparison would take it.
    const std::filesystem::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
    // An empty result means no relative path exists, as between an absolute and a relative path.
    return !relative.empty() && *relative.begin() != "..";
}

std::function<void()> INSTALL_UPDATE_REQUEST;
DetachedStarter URL_OPENER_FOR_TEST;

DetachedStart start_url_opener(const ChildRequest& request)
{
    return URL_OPENER_FOR_TEST ? URL_OPENER_FOR_TEST(request) : start_detached(request);
}

}

int64_t run_alert(const std::string& message, const std::string& informative, const std::vector<std::string>& buttons)
{
    // Must come first: run_alert returns only with the chosen button, so activating afterwards
    // would be too late for the alert.
    toolkit().activate_application();
    return toolkit().run_alert({ message, informative, buttons });
}

bool is_openable_url(std::string_view url)
{
    // The length test also guarantees that `rest` has a first character, which front() below
    // needs.
    if (!url.starts_with(HTTPS_PREFIX) || url.size() == HTTPS_PREFIX.size())
        return false;
    std::string_view rest = url.substr(HTTPS_PREFIX.size());
    if (rest.front() == '/' || rest.front() == ':' || rest.front() == '?' || rest.front() == '#')
        return false;
    return std::none_of(url.begin(), url.end(), [](char c) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be -61 and count as a control
        // character; as unsigned it is 195 and passes.
        auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F;
    });
}

bool open_url(std::string_view url)
{
    if (!is_openable_url(url))
        return false;
    ChildRequest request;
    request.program = std::string(URL_OPENER);
    request.arguments = { std::string(url) };
    DetachedStart started = start_url_opener(request);
    if (!started.started)
        log_line("ui: can't open url: " + started.error);
    // True says that the opener was started, not that a browser showed the page.
    return started.started;
}

std::optional<std::string_view> symbol_icon_name(std::string_view name)
{
    const SymbolEntry* entry = find_symbol(name);
    if (!entry)
        return std::nullopt;
    return entry->icon;
}

std::span<const std::string_view> known_symbol_names() { return SYMBOL_NAMES; }

std::optional<Image> symbol_image(std::string_view name, std::string_view fallback, double size)
{
    // The fallback takes the same route: "shuffle" with the fallback "dice" gives the drawn die
    // when the theme lacks the shuffle icon.
    if (std::optional<Image> image = system_symbol(name, size))
        return image;
    return system_symbol(fallback, size);
}

std::optional<Image> image_from_png(std::span<const uint32_t> pixels, uint32_t width, uint32_t height, double width_points,
    double height_points)
{
    // One factor is widened before multiplying, because a 32-bit product could wrap: 65536 x 65536
    // would become 0 and let any buffer through. A buffer longer than needed is accepted.
    if (width == 0 || height == 0 || pixels.size() < size_t { width } * height)
        return std::nullopt;
    std::vector<uint8_t> png;
    encode_png(png, pixels.data(), pixels.size(), width, height);
    return toolkit().image_from_png(std::move(png), { width_points, height_points });
}

std::vector<Image> window_icon_images()
{
    constexpr uint32_t LARGEST_WINDOW_ICON = 256;
    std::vector<uint32_t> sizes;
    // Entries with the same pixel size would give the same drawing, so each size is kept once.
    for (const IconImage& entry : ICONSET_IMAGES)
        if (entry.pixels <= LARGEST_WINDOW_ICON && std::find(sizes.begin(), sizes.end(), entry.pixels) == sizes.end())
            sizes.push_back(entry.pixels);
    std::sort(sizes.begin(), sizes.end());
    std::vector<Image> images;
    for (uint32_t size : sizes) {
        std::vector<uint32_t> pixels = draw_app_icon(size);
        auto points = static_cast<double>(size);
        // Points equal pixels here. A size the toolkit can't turn into an image is left out, so
        // the result may be shorter or empty.
        if (std::optional<Image> image = image_from_png(pixels, size, size, points, points))
            images.push_back(std::move(*image));
    }
    return images;
}

ViewHandle make_wrapping_label(const std::string& text, bool bold, TextColor color, double font_size, double max_width,
    Rgba custom_color)
{
    ViewHandle label = toolkit().make_view(ViewKind::Label);
    label->set_text(text);
    label->set_font({ font_size, bold });
    label->set_text_color(color, custom_color);
    label->set_wrap_width(max_width);
    return label;
}

AssetRoots process_asset_roots()
{
    AssetRoots roots;
    std::error_code error;
    // On failure the roots are returned empty, and find_asset_in then finds nothing.
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || executable.empty())
        return roots;
    roots.executable_path = executable.string();
#if defined(TOVRIN_SOURCE_ASSETS) && defined(TOVRIN_BUILD_FOLDER)
    roots.source_assets = TOVRIN_SOURCE_ASSETS;
    // The executable's path has its links resolved; so must the folder's.
    std::filesystem::path build_folder = std::filesystem::weakly_canonical(TOVRIN_BUILD_FOLDER, error);
    // If the links can't be resolved, the folder is used as configured, and is_inside compares
    // against that text.
    roots.build_folder = error ? std::string(TOVRIN_BUILD_FOLDER) : build_folder.string();
#endif
    return roots;
}

std::optional<std::string> find_asset_in(const AssetRoots& roots, std::string_view file_name)
{
    if (!roots.executable_path || file_name.empty())
        return std::nullopt;
    std::vector<std::filesystem::path> folders;
    // For /opt/app/bin/tovrin the folders become /opt/app/Resources and then
    // /opt/app/share/tovrin.
    const std::filesystem::path executable_folder = std::filesystem::path(*roots.executable_path).parent_path();
    for (std::string_view relative : ASSET_FOLDERS_FROM_EXECUTABLE)
        folders.push_back((executable_folder / relative).lexically_normal());
    if (roots.source_assets && roots.build_folder && is_inside(*roots.executable_path, *roots.build_folder))
        folders.emplace_back(*roots.source_assets);
    // The order of the folders is their precedence: the first that holds the file wins, so the
    // source tree, added last, serves only files the others lack.
    for (const std::filesystem::path& folder : folders) {
        std::filesystem::path candidate = folder / file_name;
        if (is_plain_file(candidate))
            return candidate.string();
    }
    return std::nullopt;
}

// The roots are worked out anew on each call; nothing is cached.
std::optional<std::string> find_asset(std::string_view file_name) { return find_asset_in(process_asset_roots(), file_name); }

// An empty starter brings back start_detached.
void set_url_opener_for_test(DetachedStarter starter) { URL_OPENER_FOR_TEST = std::move(starter); }

void fade_window(UiWindow& window, double alpha, double seconds) { window.fade_to(alpha, seconds); }

std::vector<ScreenInfo> current_screens() { return installed_screens(); }

void set_install_update_request(std::function<void()> request) { INSTALL_UPDATE_REQUEST = std::move(request); }

void request_update_install()
{
    // A request made before a handler is set is dropped, not kept for later.
    if (INSTALL_UPDATE_REQUEST)
        INSTALL_UPDATE_REQUEST();
}

void reset_shared_controls_for_test()
{
    INSTALL_UPDATE_REQUEST = nullptr;
    set_url_opener_for_test(nullptr);
}

}
