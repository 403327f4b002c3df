// Choosing a winter wallpaper, or going back to the user's own pictures.

#include "ui/wallpapers.h"

#include "base/file_io.h"
#include "base/log.h"
#include "base/paths.h"
#include "config/settings.h"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>
#include <system_error>

namespace tovrin {

namespace fs = std::filesystem;

namespace {

// The pictures shipped are a few megabytes; this leaves room and keeps a
// stray link to an endless device from filling the memory.
constexpr size_t WALLPAPER_MAX_BYTES = 64 * 1024 * 1024;

bool holds_line_break(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// Copies through a temporary file, so that a failed copy never leaves a
// partial picture under the final name (which later choices would reuse).
std::string install_copy(const std::string& source, const std::string& destination)
{
    // An empty result means success and anything else is the error text, which choose_wallpaper
    // logs.
    std::error_code error;
    fs::create_directories(fs::path(destination).parent_path(), error);
    if (error)
        return error.message();
    FileRead picture = read_regular_file(source, WALLPAPER_MAX_BYTES);
    // A missing source carries only a flag, so the usual system text for it is supplied here.
    if (!picture.text)
        return picture.missing ? std::system_category().message(ENOENT) : picture.error;
    // replace_file yields a text only on failure; no value becomes the empty string for success.
    return replace_file(destination, *picture.text).value_or("");
}

// The first entry for the screen wins; no value means that nothing was remembered for it.
std::optional<std::string> remembered_picture(const std::vector<ScreenPicture>& mine, uint32_t screen)
{
    for (const ScreenPicture& picture : mine) {
        if (picture.screen == screen)
            return picture.path;
    }
    return std::nullopt;
}

}

std::string_view wallpaper_name_for_item(int64_t item)
{
    // Items below 1 stand for the user's own pictures, expressed as an empty name throughout
    // choose_wallpaper.
    if (item < 1)
        return {};
    // Items count from 1 and those past the end pick the last entry: with five wallpapers, item 9
    // gives index 4.
    auto index = static_cast<std::size_t>(std::min<int64_t>(item, std::size(WALLPAPERS))) - 1;
    return WALLPAPERS[index].name;
}

std::string wallpapers_dir()
{
    return join_path(app_data_dir(), "Wallpapers");
}

// Choosing a wallpaper installs its file, saves the user's current pictures and only then changes
// the screens; an empty name puts the saved pictures back instead. The settings are locked only
// around each of the two load and write pairs, not while pictures are being changed.
void choose_wallpaper(int64_t item, const WallpaperDesktop& desktop)
{
    const std::string name(wallpaper_name_for_item(item));
    const std::string folder = wallpapers_dir();
    std::vector<std::optional<uint32_t>> screens = desktop.screens;
    Settings settings = load_settings();
    std::string failure;
    // Pictures that could not be put back stay remembered, so a later
    // "Keep mine" can try again and the user's picture is never forgotten.
    std::vector<uint32_t> restore_failed;

    // Captures by reference and so logs the failure as it stands when called; every way out of the
    // function calls it once.
    auto finish = [&] {
        if (failure.empty())
            log_line(fmt::format("settings: wallpaper={}", name.empty() ? "mine" : name));
        else
            log_line(fmt::format("settings: wallpaper {} failed: {}", name, failure));
    };

    DesktopPictures* pictures = desktop.pictures;
    if (!pictures || !pictures->available()) {
        failure = "no desktop picture service";
        finish();
        return;
    }
    // One picture covers all screens here, so handling the first is enough.
    if (pictures->one_picture_for_all_screens() && screens.size() > 1)
        screens.resize(1);

    std::string destination;
    if (!name.empty()) {
        std::optional<std::string> shipped = desktop.find_asset ? desktop.find_asset(fmt::format("wallpapers/{}.jpg", name)) : std::nullopt;
        if (!shipped) {
            failure = "photo not found";
            finish();
            return;
        }
        destination = join_path(folder, name + ".jpg");
        std::error_code ignored;
        // A copy already installed is reused without being compared with the shipped picture.
        if (!fs::is_regular_file(destination, ignored)) {
            failure = install_copy(*shipped, destination);
            if (!failure.empty()) {
                finish();
                return;
            }
        }
        std::vector<ScreenPicture> mine = settings.mine;
        std::vector<ScreenPicture> mine_dark = settings.mine_dark;
        // A path with a line break could not be stored as it is.
        auto rememberable = [&](const std::optional<std::string>& path) {
            // Paths in the wallpaper folder are the program's own pictures; remembering one would
            // make it pass for the user's.
            return path && !holds_line_break(*path) && !path->starts_with(folder);
        };
        for (const std::optional<uint32_t>& screen : screens) {
            if (!screen)
                continue;
            std::optional<std::string> path = pictures->picture(*screen);
            // An existing entry is kept, so going from one winter wallpaper to another does not
            // replace the remembered picture.
            if (!rememberable(path) || remembered_picture(mine, *screen))
                continue;
            mine.push_back({ *screen, *path });
            // A dark picture left from an earlier entry would not belong to the new one, so it
            // goes even if no new dark picture is found.
            std::erase_if(mine_dark, [&](const ScreenPicture& picture) { return picture.screen == *screen; });
            if (std::optional<std::string> dark = pictures->dark_picture(*screen); rememberable(dark))
                mine_dark.push_back({ *screen, *dark });
        }
        std::lock_guard guard(SETTINGS_LOCK);
        // Loaded again under the lock, so settings changed since the first load are not
        // overwritten. Writing before any screen is touched means the originals are on record if a
        // later step fails.
        Settings stored = load_settings();
        stored.mine = mine;
        stored.mine_dark = mine_dark;
        write_settings(stored);
        settings.mine = std::move(mine);
        settings.mine_dark = std::move(mine_dark);
    }

    for (const std::optional<uint32_t>& screen : screens) {
        std::string path;
        std::optional<std::string> dark;
        if (!name.empty()) {
            path = destination;
        } else {
            std::optional<std::string> remembered = screen ? remembered_picture(settings.mine, *screen) : std::nullopt;
            // Also skips screens without a number, which makes the uses of *screen below valid
            // when restoring.
            if (!remembered)
                continue;
            path = *remembered;
            dark = remembered_picture(settings.mine_dark, *screen);
        }
        if (!screen && !name.empty()) {
            // A screen without a number cannot be addressed.
            continue;
        }
        std::string error = name.empty() ? pictures->restore_pictures(*screen, path, dark) : pictures->set_picture(*screen, path);
        if (!error.empty()) {
            // The loop goes on to the other screens after an error; only the last failure reaches
            // the log.
            failure = fmt::format("{}: {}", path, error);
            if (name.empty())
                restore_failed.push_back(*screen);
        }
    }

    {
        std::lock_guard guard(SETTINGS_LOCK);
        Settings stored = load_settings();
        // The choice is stored even when some screens reported an error.
        stored.wallpaper = name;
        if (name.empty()) {
            auto restored = [&](const ScreenPicture& picture) {
                return std::find(restore_failed.begin(), restore_failed.end(), picture.screen) == restore_failed.end();
            };
            // Entries survive only for screens in restore_failed: if screens 1 and 2 were
            // remembered and 2 failed, only the entry for 2 stays.
            std::erase_if(stored.mine, restored);
            std::erase_if(stored.mine_dark, restored);
        }
        write_settings(stored);
    }
    finish();
}

}
