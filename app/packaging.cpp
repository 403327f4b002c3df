// The packaging tools. They report failures only on standard error and log
// nothing: they run before the log's first line and the instance lock.

#include "app/packaging.h"

#include "base/file_io.h"
#include "render/icon_art.h"
#include "render/png_encoder.h"
#include "texts/localisation.h"

#ifdef TOVRIN_HAVE_LINUX_DESKTOP
#include "platform/pango/text_drawing.h"
#endif

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace tovrin {

namespace {

// Picks one of three asset writers from the command line and runs it. One table ties each tool to
// the argument prefix that selects it and to the prefix of its error message, so parsing and
// reporting read the same rows. The writers share helpers for folders, files and PNGs, in which an
// empty optional means success and a string carries the error text. The first error stops the tool
// and leaves files already written in place; run_packaging_tool turns it into a message and an
// exit status.
struct ToolOption {
    std::string_view prefix;
    PackagingTool tool;
    std::string_view message_prefix;
};

// A new tool needs a row here: without one no argument selects it and its failure prints nothing.
constexpr ToolOption TOOL_OPTIONS[] = {
    { "--write-iconset=", PackagingTool::Iconset, "write iconset: " },
    { "--write-dmg-background=", PackagingTool::DmgBackground, "write dmg background: " },
    { "--write-lproj=", PackagingTool::Lproj, "write lproj: " },
};

constexpr std::string_view BACKGROUND_FAILURE = "could not draw the background";

std::optional<std::string> make_folder(const std::string& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // A folder that already exists is no error: create_directories then returns false but leaves
    // the code clear, so the code is tested.
    if (error)
        return error.message();
    return std::nullopt;
}

// Replaces a file with the bytes; the system's error text on failure.
std::optional<std::string> write_file(const std::string& path, std::string_view bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return std::string(std::strerror(errno));
    bool written = write_all(fd, bytes);
    // Saved before close, which may set errno itself and hide why the write failed.
    int write_error = errno;
    // A close can report a write error that came late, so it counts as a failure too, unless the
    // write already gave an earlier reason.
    if (::close(fd) != 0 && written)
        return std::string(std::strerror(errno));
    if (!written)
        return std::string(std::strerror(write_error));
    return std::nullopt;
}

std::optional<std::string> write_png(const std::string& path, const std::vector<uint32_t>& pixels, uint32_t width,
    uint32_t height)
{
    std::vector<uint8_t> bytes;
    encode_png(bytes, pixels.data(), pixels.size(), width, height);
    return write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Draws the two lines of the background's text; false when it cannot.
bool draw_background_text(std::vector<uint32_t>& pixels, uint32_t width, uint32_t height, float scale)
{
#ifdef TOVRIN_HAVE_LINUX_DESKTOP
    // The numbers are for scale 1; at scale 2 the first line's 22 and 70 become 44 and 140, in
    // step with the doubled picture.
    const TextLine lines[] = {
        { std::string(lookup_text(Lang::En, "dmg.drag")), true, 22.0f * scale, 70.0f * scale },
        { std::string(lookup_text(Lang::Uk, "dmg.drag")), false, 16.0f * scale, 102.0f * scale },
    };
    // An empty result counts as success; any other is dropped, and the caller reports
    // BACKGROUND_FAILURE instead.
    return draw_text_lines(pixels, width, height, lines).empty();
#else
    (void)pixels, (void)width, (void)height, (void)scale;
    // Without the Linux desktop no text is drawn, so write_dmg_background fails after making the
    // folder and before writing a picture.
    return false;
#endif
}

}

std::optional<PackagingRequest> find_packaging_request(std::span<const std::string> arguments)
{
    // The table is the outer loop, so its order beats that of the arguments: "--write-lproj=a
    // --write-iconset=b" selects the icon set with folder "b".
    for (const ToolOption& option : TOOL_OPTIONS) {
        for (const std::string& argument : arguments) {
            if (argument.starts_with(option.prefix))
                return PackagingRequest { option.tool, argument.substr(option.prefix.size()) };
        }
    }
    return std::nullopt;
}

std::optional<std::string> write_iconset(const std::string& folder)
{
    if (std::optional<std::string> error = make_folder(folder))
        return error;
    for (const IconImage& image : ICONSET_IMAGES) {
        std::vector<uint32_t> pixels = draw_app_icon(image.pixels);
        std::string path = fmt::format("{}/{}.png", folder, image.name);
        // The image is square: its one size serves as both width and height.
        if (std::optional<std::string> error = write_png(path, pixels, image.pixels, image.pixels))
            return error;
    }
    return std::nullopt;
}

std::optional<std::string> write_dmg_background(const std::string& folder)
{
    if (std::optional<std::string> error = make_folder(folder))
        return error;
    const std::pair<std::string_view, uint32_t> files[] = { { "bg.png", 1 }, { "bg@2x.png", 2 } };
    for (const auto& [name, scale] : files) {
        const uint32_t width = DMG_BACKGROUND_WIDTH * scale;
        const uint32_t height = DMG_BACKGROUND_HEIGHT * scale;
        std::vector<uint32_t> pixels = draw_dmg_backdrop(scale);
        if (!draw_background_text(pixels, width, height, static_cast<float>(scale)))
            return std::string(BACKGROUND_FAILURE);
        if (std::optional<std::string> error = write_png(fmt::format("{}/{}", folder, name), pixels, width, height))
            return error;
    }
    return std::nullopt;
}

std::string escape_strings_text(std::string_view text)
{
    std::string escaped;
    for (char character : text) {
        if (character == '\\')
            escaped += "\\\\";
        else if (character == '"')
            escaped += "\\\"";
        else
            escaped += character;
    }
    return escaped;
}

std::string info_plist_strings(Lang lang)
{
    std::string accessibility = escape_strings_text(lookup_text(lang, "plist.accessibility"));
    std::string location = escape_strings_text(lookup_text(lang, "plist.location"));
    // The values stand between double quotes, so both texts are escaped beforehand; the location
    // text fills two keys.
    return fmt::format("\"NSAccessibilityUsageDescription\" = \"{}\";\n"
                       "\"NSLocationUsageDescription\" = \"{}\";\n"
                       "\"NSLocationWhenInUseUsageDescription\" = \"{}\";\n",
        accessibility, location, location);
}

std::optional<std::string> write_lproj(const std::string& folder)
{
    for (Lang lang : LPROJ_LANGUAGES) {
        std::string language_folder = fmt::format("{}/{}.lproj", folder, lang_code(lang));
        if (std::optional<std::string> error = make_folder(language_folder))
            return error;
        if (std::optional<std::string> error
            = write_file(fmt::format("{}/InfoPlist.strings", language_folder), info_plist_strings(lang)))
            return error;
    }
    return std::nullopt;
}

int run_packaging_tool(const PackagingRequest& request)
{
    std::optional<std::string> error;
    switch (request.tool) {
    case PackagingTool::Iconset:
        error = write_iconset(request.folder);
        break;
    case PackagingTool::DmgBackground:
        error = write_dmg_background(request.folder);
        break;
    case PackagingTool::Lproj:
        error = write_lproj(request.folder);
        break;
    }
    if (!error)
        return 0;
    // Finds the tool's row again for its message prefix, printed with an explicit length because a
    // string_view need not end in a null.
    for (const ToolOption& option : TOOL_OPTIONS) {
        if (option.tool == request.tool)
            std::fprintf(stderr, "%.*s%s\n", static_cast<int>(option.message_prefix.size()), option.message_prefix.data(),
                error->c_str());
    }
    return 1;
}

}
