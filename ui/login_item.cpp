// The XDG autostart entry.

#include "ui/login_item.h"

#include "base/file_io.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "ui/shared_controls.h"
#include "update/install.h"
#include "update/selection.h"
#include "update/staging.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace tovrin {

namespace {

constexpr std::string_view ENTRY_NAME = "tovrin.desktop";

std::optional<LoginItemService*> SERVICE_FOR_TEST;

// An autostart entry is a few lines; anything much larger is not one.
constexpr size_t MAX_ENTRY_BYTES = 64 * 1024;

// Space and tab around a key, its "=" and its value are not part of them.
std::string_view trim_blanks(std::string_view text)
{
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// A line of the entry's "[Desktop Entry]" group as its key and value; none
// for a blank line, a comment, a group's header or a line of another group.
// `in_entry_group` follows the headers passed on the way.
std::optional<std::pair<std::string_view, std::string_view>> entry_line(std::string_view line, bool& in_entry_group)
{
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    line = trim_blanks(line);
    if (line.empty() || line.starts_with('#'))
        return std::nullopt;
    if (line.starts_with('[')) {
        in_entry_group = line == "[Desktop Entry]";
        return std::nullopt;
    }
    size_t equals = line.find('=');
    if (!in_entry_group || equals == std::string_view::npos)
        return std::nullopt;
    return std::pair { trim_blanks(line.substr(0, equals)), trim_blanks(line.substr(equals + 1)) };
}

// The value of `key` in the entry's "[Desktop Entry]" group (the last one
// when it repeats), or none.
std::optional<std::string_view> entry_value(std::string_view text, std::string_view key)
{
    std::optional<std::string_view> value;
    bool in_entry_group = false;
    for (std::string_view line : split_text(text, '\n'))
        if (auto entry = entry_line(line, in_entry_group); entry && entry->first == key)
            value = entry->second;
    return value;
}

// The program of an Exec value: its first argument, with the value's string
// escapes, the quoting and a doubled percent sign undone; none when the
// value holds no program.
std::optional<std::string> exec_program(std::string_view value)
{
    std::string text;
    for (size_t at = 0; at < value.size(); ++at) {
        if (value[at] != '\\' || at + 1 == value.size()) {
            text += value[at];
            continue;
        }
        char escaped = value[++at];
        text += escaped == 's' ? ' ' : escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped == 'r' ? '\r' : escaped;
    }
    std::string program;
    size_t at = 0;
    if (text.starts_with('"')) {
        for (at = 1; at < text.size() && text[at] != '"'; ++at) {
            if (text[at] == '\\' && at + 1 < text.size())
                ++at;
            program += text[at];
        }
        if (at == text.size())
            return std::nullopt;
    } else {
        program = text.substr(0, text.find_first_of(" \t"));
    }
    std::string unpercented;
    for (size_t index = 0; index < program.size(); ++index) {
        unpercented += program[index];
        if (program[index] == '%' && index + 1 < program.size() && program[index + 1] == '%')
            ++index;
    }
    if (unpercented.empty())
        return std::nullopt;
    return unpercented;
}

// Whether an Exec value starts `program`: written so, or naming it through
// another path, a linked folder or a linked bundle, which the running
// program's own path never shows.
bool exec_starts(std::string_view value, const std::string& exec_text, const std::string& program)
{
    if (value == exec_text)
        return true;
    std::optional<std::string> named = exec_program(value);
    std::error_code error;
    return named && named->starts_with('/') && std::filesystem::equivalent(*named, program, error) && !error;
}

class AutostartLoginItem final : public LoginItemService {
public:
    // `executable` gives the program the entry is to start, asked at each write.
    AutostartLoginItem(std::string folder, std::function<std::string()> executable)
        : folder_(std::move(folder))
        , executable_(std::move(executable))
    {
    }

    int64_t status() override
    {
        std::optional<std::string> text = read_whole_file(path(), MAX_ENTRY_BYTES);
        if (!text || entry_value(*text, "Hidden") == "true" || entry_value(*text, "X-GNOME-Autostart-enabled") == "false")
            return LOGIN_ITEM_NOT_REGISTERED;
        return LOGIN_ITEM_ENABLED;
    }

    std::optional<std::string> register_item() override
    {
        std::string folder = this->folder();
        if (!create_dir_all(folder, 0700))
            return "can't create " + folder;
        std::string entry = "[Desktop Entry]\n"
                            "Type=Application\n"
                            "Name=Tovrin\n"
                            "Comment=Snow falling on your desktop\n"
                            "Exec="
            + desktop_entry_exec_value(executable_())
            + "\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n";
        return replace_file(path(), entry, 0644);
    }

    std::optional<std::string> unregister_item() override
    {
        if (::unlink(path().c_str()) != 0 && errno != ENOENT)
            return std::strerror(errno);
        return std::nullopt;
    }

    bool take_over_entry_of(const std::string& former) override
    {
        std::optional<std::string> text = read_whole_file(path(), MAX_ENTRY_BYTES);
        if (!text)
            return false;
        // Asked only of an entry that starts `former`: the answer may mean
        // writing the launcher.
        std::optional<std::string> executable;
        const std::string former_exec = desktop_entry_exec_value(former);
        std::string rewritten;
        bool in_entry_group = false;
        bool replaced = false;
        bool first = true;
        for (std::string_view line : split_text(*text, '\n')) {
            if (!first)
                rewritten += '\n';
            first = false;
            auto entry = entry_line(line, in_entry_group);
            if (entry && entry->first == "Exec" && exec_starts(entry->second, former_exec, former)) {
                if (!executable)
                    executable = executable_();
                if (*executable == former)
                    return false;
                rewritten += "Exec=" + desktop_entry_exec_value(*executable);
                if (line.ends_with('\r'))
                    rewritten += '\r';
                replaced = true;
            } else {
                rewritten += line;
            }
        }
        if (!replaced)
            return false;
        return !replace_file(path(), rewritten, 0644);
    }

private:
    // An empty folder means the user's autostart folder at the time of use.
    std::string folder() const { return folder_.empty() ? autostart_folder() : folder_; }
    std::string path() const { return join_path(folder(), ENTRY_NAME); }

    std::string folder_;
    std::function<std::string()> executable_;
};

}

std::unique_ptr<LoginItemService> make_autostart_login_item(std::string folder, std::string executable)
{
    return std::make_unique<AutostartLoginItem>(std::move(folder), [executable = std::move(executable)] { return executable; });
}

std::unique_ptr<LoginItemService> make_bundle_login_item(std::string folder, std::string bundle)
{
    // An entry must never start a launcher that is not there or is damaged:
    // it is mended first, and when it cannot be, the bundle's own executable
    // is started instead.
    return std::make_unique<AutostartLoginItem>(std::move(folder), [bundle = std::move(bundle)] {
        if (std::optional<std::string> error = make_launcher_whole(bundle)) {
            std::string executable = bundle_executable(bundle);
            log_line(fmt::format("login item: can't write the launcher ({}); the entry starts {}", *error, executable));
            return executable;
        }
        return launcher_path(bundle);
    });
}

std::string desktop_entry_exec_value(std::string_view path)
{
    // The argument in double quotes, with the four characters that keep a
    // meaning inside them escaped; a literal percent sign doubled.
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // Then the value's own string escapes.
    std::string value;
    for (char c : quoted) {
        switch (c) {
        case '\\':
            value += "\\\\";
            break;
        case '\n':
            value += "\\n";
            break;
        case '\r':
            value += "\\r";
            break;
        case '\t':
            value += "\\t";
            break;
        default:
            value += c;
        }
    }
    return value;
}

std::string autostart_folder()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return join_path(config, "autostart");
    return join_path(join_path(home_dir(), ".config"), "autostart");
}

LoginItemService* login_item_service()
{
    if (SERVICE_FOR_TEST)
        return *SERVICE_FOR_TEST;
    static std::unique_ptr<LoginItemService> service = [] {
        std::optional<std::string> executable = process_asset_roots().executable_path;
        if (!executable)
            return std::unique_ptr<LoginItemService>();
        // Inside a bundle the entry starts the launcher beside it, which
        // keeps the count of a freshly updated version's starts.
        if (std::optional<std::string> bundle = running_bundle_path(*executable))
            return make_bundle_login_item("", *bundle);
        return make_autostart_login_item("", *executable);
    }();
    return service.get();
}

void point_login_item_at_launcher()
{
    std::optional<std::string> executable = process_asset_roots().executable_path;
    std::optional<std::string> bundle = executable ? running_bundle_path(*executable) : std::nullopt;
    LoginItemService* service = bundle ? login_item_service() : nullptr;
    if (!service)
        return;
    // Also an entry that starts a launcher beside a linked bundle's target,
    // where earlier versions kept it: nothing keeps that one whole now.
    const std::string launcher = launcher_path(*bundle);
    const std::string beside_target = bundle_sibling_path(*bundle, "launch");
    std::vector<std::string> formers { *executable };
    std::error_code error;
    if (beside_target != launcher && !std::filesystem::equivalent(beside_target, launcher, error))
        formers.push_back(beside_target);
    for (const std::string& former : formers) {
        if (service->take_over_entry_of(former)) {
            log_line("login item: the autostart entry now starts " + launcher);
            return;
        }
    }
}

void set_login_item_service_for_test(std::optional<LoginItemService*> service) { SERVICE_FOR_TEST = service; }

}
