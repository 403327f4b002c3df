// Scrubbing events before they are sent.

#include "reports/scrub.h"

#include "base/text.h"

#include <array>
#include <map>
#include <cstdlib>

namespace tovrin {

namespace {

// The folders that hold one folder per account. "/home/" is the Linux one:
// another account's home, or ours with HOME unset, would otherwise leave a
// user name in the report.
constexpr std::array<std::string_view, 3> ACCOUNT_FOLDER_PREFIXES { "/Users/", "\\Users\\", "/home/" };

bool ends_account_name(char c)
{
    return c == ' ' || c == '"' || c == '\'' || c == '/' || c == ':' || c == '\\';
}

bool is_ascii_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string replace_home(std::string_view text, std::string_view home)
{
    std::string result;
    size_t from = 0;
    while (true) {
        size_t found = text.find(home, from);
        if (found == std::string_view::npos)
            break;
        result.append(text, from, found - from);
        result += '~';
        from = found + home.size();
    }
    result.append(text, from);
    return result;
}

std::string replace_account_folders(std::string_view text, std::string_view prefix)
{
    std::string result;
    size_t passed = 0;
    while (true) {
        size_t found = text.find(prefix, passed);
        if (found == std::string_view::npos)
            break;
        size_t span = found;
        if (found - passed >= 2 && is_ascii_letter(text[found - 2]) && text[found - 1] == ':')
            span = found - 2;
        size_t name_end = found + prefix.size();
        while (name_end < text.size() && !ends_account_name(text[name_end]))
            ++name_end;
        result.append(text, passed, span - passed);
        result += '~';
        passed = name_end;
    }
    result.append(text, passed);
    return result;
}

std::optional<std::string> utf8_variable(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || !is_valid_utf8(value))
        return std::nullopt;
    return std::string(value);
}

void scrub_text_field(nlohmann::json& object, const char* key, std::string_view home)
{
    auto field = object.find(key);
    if (field != object.end() && field->is_string()) {
        std::string& text = field->get_ref<std::string&>();
        text = scrub_home_paths(text, home);
    }
}

// A list of the wire format: either the list itself or {"values": [...]}.
nlohmann::json* values_of(nlohmann::json& field)
{
    if (field.is_array())
        return &field;
    if (field.is_object()) {
        auto values = field.find("values");
        if (values != field.end() && values->is_array())
            return &*values;
    }
    return nullptr;
}

void scrub_stacktrace_of(nlohmann::json& holder, std::string_view home)
{
    if (!holder.is_object())
        return;
    auto stacktrace = holder.find("stacktrace");
    if (stacktrace == holder.end() || !stacktrace->is_object())
        return;
    auto frames = stacktrace->find("frames");
    if (frames != stacktrace->end())
        scrub_frame_paths(*frames, home);
}

}

std::string scrub_home_folder()
{
    if (std::optional<std::string> home = utf8_variable("HOME"))
        return *home;
    if (std::optional<std::string> profile = utf8_variable("USERPROFILE"))
        return *profile;
    return {};
}

std::string scrub_home_paths(std::string_view text, std::string_view home)
{
    std::string result = home.size() >= 2 ? replace_home(text, home) : std::string(text);
    for (std::string_view prefix : ACCOUNT_FOLDER_PREFIXES)
        result = replace_account_folders(result, prefix);
    return result;
}

void scrub_frame_paths(nlohmann::json& frames, std::string_view home)
{
    if (!frames.is_array())
        return;
    for (nlohmann::json& frame : frames) {
        if (!frame.is_object())
            continue;
        scrub_text_field(frame, "filename", home);
        scrub_text_field(frame, "abs_path", home);
    }
}

nlohmann::json scrub_event(nlohmann::json event)
{
    if (!event.is_object())
        return event;
    std::string home = scrub_home_folder();

    event.erase("user");
    event.erase("server_name");
    for (const char* key : { "breadcrumbs", "extra", "tags" }) {
        auto field = event.find(key);
        if (field != event.end())
            field->clear();
    }
    if (auto contexts = event.find("contexts"); contexts != event.end() && contexts->is_object())
        std::erase_if(contexts->get_ref<nlohmann::json::object_t&>(), [](const auto& entry) { return entry.first != "os"; });

    auto message = event.find("message");
    if (message != event.end()) {
        if (message->is_string()) {
            std::string& text = message->get_ref<std::string&>();
            text = scrub_home_paths(text, home);
        } else if (message->is_object())
            for (const char* key : { "message", "formatted" })
                scrub_text_field(*message, key, home);
    }
    if (auto logentry = event.find("logentry"); logentry != event.end() && logentry->is_object())
        scrub_text_field(*logentry, "message", home);

    if (auto exception = event.find("exception"); exception != event.end()) {
        if (nlohmann::json* values = values_of(*exception)) {
            for (nlohmann::json& value : *values) {
                if (!value.is_object())
                    continue;
                scrub_text_field(value, "value", home);
                scrub_stacktrace_of(value, home);
            }
        }
    }
    if (auto threads = event.find("threads"); threads != event.end()) {
        if (nlohmann::json* values = values_of(*threads))
            for (nlohmann::json& thread : *values)
                scrub_stacktrace_of(thread, home);
    }
    scrub_stacktrace_of(event, home);
    return event;
}

}
