// GNOME's desktop picture, read and set with gsettings.

#include "platform/desktop_pictures.h"

#include "base/text.h"

#include <cstdlib>
#include <string_view>
#include <utility>

namespace tovrin {

namespace {

constexpr std::string_view GSETTINGS = "gsettings";
constexpr std::string_view BACKGROUND_SCHEMA = "org.gnome.desktop.background";
constexpr double GSETTINGS_SECONDS = 5.0;
constexpr std::size_t GSETTINGS_OUTPUT_BYTES = 64 * 1024;

// The characters file_uri_for_path copies unescaped. The slash is among them so that a path keeps
// its separators; the percent sign is not, so a literal one becomes %25 and reads back unchanged.
bool unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~' || c == '/';
}

// GVariant text of a string: single quotes, with backslash escapes.
std::optional<std::string> unquote_gvariant_string(std::string_view text)
{
    // The command's output ends in a line feed, which would hide the closing quote from the check
    // below.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    if (text.size() < 2 || text.front() != '\'' || text.back() != '\'')
        return std::nullopt;
    text = text.substr(1, text.size() - 2);
    std::string value;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size())
            ++i;
        value += text[i];
    }
    return value;
}

class GnomeDesktopPictures final : public DesktopPictures {
public:
    explicit GnomeDesktopPictures(ChildRunner runner)
        : runner_(std::move(runner))
    {
    }

    bool available() override
    {
        // The answer is worked out on the first call and kept for the life of the object. Outside
        // a GNOME session no child process is started. The variable can hold a list such as
        // "ubuntu:GNOME", hence the search within it.
        if (!available_) {
            const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
            bool gnome_session = desktop && std::string_view(desktop).find("GNOME") != std::string_view::npos;
            available_ = gnome_session && gsettings({ "writable", std::string(BACKGROUND_SCHEMA), "picture-uri" }).succeeded();
        }
        return *available_;
    }

    bool one_picture_for_all_screens() override { return true; }

    std::optional<std::string> picture(uint32_t) override { return picture_of(LIGHT_KEY); }

    std::optional<std::string> dark_picture(uint32_t) override { return picture_of(DARK_KEY); }

    std::string set_picture(uint32_t screen, const std::string& path) override
    {
        // With no dark path given, the same picture goes to both the light and the dark key.
        return restore_pictures(screen, path, std::nullopt);
    }

    std::string restore_pictures(uint32_t, const std::string& path, const std::optional<std::string>& dark) override
    {
        const std::string light_uri = file_uri_for_path(path);
        const std::string dark_uri = dark ? file_uri_for_path(*dark) : light_uri;
        // The light key goes first: if it fails, its message is returned and the dark key is left
        // untouched. A failure of the dark key is passed over, and the empty string reports
        // success.
        for (auto [key, uri] : { std::pair { LIGHT_KEY, &light_uri }, std::pair { DARK_KEY, &dark_uri } }) {
            ChildResult result = gsettings({ "set", std::string(BACKGROUND_SCHEMA), std::string(key), *uri });
            // Older GNOME has no dark picture; the light one is what counts.
            if (!result.succeeded() && key == LIGHT_KEY)
                return result.error.empty() ? result.output : result.error;
        }
        return {};
    }

private:
    static constexpr std::string_view LIGHT_KEY = "picture-uri";
    static constexpr std::string_view DARK_KEY = "picture-uri-dark";

    std::optional<std::string> picture_of(std::string_view key)
    {
        // Reading takes three steps: run the command, strip the quotes, turn the URI into a path.
        // A failure in any of them gives none, so a picture that is not a local file reads the
        // same as a failed command.
        ChildResult result = gsettings({ "get", std::string(BACKGROUND_SCHEMA), std::string(key) });
        if (!result.succeeded())
            return std::nullopt;
        std::optional<std::string> uri = unquote_gvariant_string(result.output);
        if (!uri)
            return std::nullopt;
        return path_for_file_uri(*uri);
    }

    ChildResult gsettings(std::vector<std::string> arguments)
    {
        ChildRequest request;
        request.program = std::string(GSETTINGS);
        request.arguments = std::move(arguments);
        request.output_cap_bytes = GSETTINGS_OUTPUT_BYTES;
        request.time_limit_seconds = GSETTINGS_SECONDS;
        return runner_(request);
    }

    ChildRunner runner_;
    std::optional<bool> available_;
};

}

std::string file_uri_for_path(const std::string& path)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string uri = "file://";
    // Goes byte by byte, so a UTF-8 letter of two bytes becomes two escapes: é is C3 A9 and gives
    // %C3%A9. The bytes must be unsigned, or those above 127 would make a negative index into HEX.
    for (unsigned char c : path) {
        if (unreserved(c)) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += HEX[c >> 4];
            uri += HEX[c & 15];
        }
    }
    return uri;
}

std::optional<std::string> path_for_file_uri(std::string_view uri)
{
    constexpr std::string_view PREFIX = "file://";
    if (!uri.starts_with(PREFIX))
        return std::nullopt;
    uri.remove_prefix(PREFIX.size());
    if (uri.empty() || uri.front() != '/')
        return std::nullopt;
    std::string path;
    for (std::size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] == '%') {
            // Both digits must lie inside the text: in "/a%4" the escape is cut short, so the
            // whole URI is refused. A complete %20 gives 2 * 16 + 0 = 32, a space.
            int high = i + 2 < uri.size() ? hex_digit_value(uri[i + 1]) : -1;
            int low = i + 2 < uri.size() ? hex_digit_value(uri[i + 2]) : -1;
            if (high < 0 || low < 0)
                return std::nullopt;
            path += static_cast<char>(high * 16 + low);
            // Skips the two digits; the loop's own step then moves past the last of them.
            i += 2;
        } else {
            path += uri[i];
        }
    }
    return path;
}

std::unique_ptr<DesktopPictures> make_gnome_desktop_pictures(ChildRunner runner)
{
    return std::make_unique<GnomeDesktopPictures>(std::move(runner));
}

}
