// The defaults file: read whole, changed key by key, and replaced atomically
// through a temporary file so that a reader never sees half of it.

#include "config/user_defaults.h"

#include "base/file_io.h"
#include "base/log.h"

#include "base/paths.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fmt/format.h>
#include <system_error>
#include <unistd.h>

namespace tovrin {

namespace {

// A defaults file is a few lines of JSON; anything this large is not one.
constexpr size_t USER_DEFAULTS_MAX_BYTES = 1024 * 1024;

using Json = nlohmann::json;

std::string error_text(std::string_view what, const std::string& path, int error)
{
    return std::string(what) + " " + path + ": " + std::system_category().message(error);
}


struct DefaultsRead {
    Json defaults = Json::object();
    // Why a file that is there could not be used: its keys would be lost if
    // it were written over.
    std::optional<std::string> unreadable;
};

// The file's object; anything else (no file, broken JSON, another type)
// counts as an empty set of defaults.
DefaultsRead read_defaults(const std::string& path)
{
    FileRead file = read_regular_file(path, USER_DEFAULTS_MAX_BYTES);
    if (!file.text)
        return { Json::object(), file.missing ? std::nullopt : std::optional<std::string>(file.error) };
    Json parsed = Json::parse(*file.text, nullptr, false);
    if (parsed.is_discarded())
        return { Json::object(), "not JSON" };
    if (!parsed.is_object())
        return { Json::object(), "not a JSON object" };
    return { std::move(parsed), std::nullopt };
}

// Before a file that could not be read is replaced, it is kept beside it
// under its own name, never over an earlier one. The error text when it
// cannot be kept (and must not be replaced).
std::optional<std::string> keep_unreadable(const std::string& path, const DefaultsRead& read)
{
    if (!read.unreadable)
        return std::nullopt;
    KeptAside kept = keep_unreadable_file(path, path + std::string(USER_DEFAULTS_UNREADABLE_SUFFIX), *read.unreadable);
    if (!kept.path_free)
        return kept.note;
    if (kept.note)
        log_line("defaults: " + *kept.note);
    return std::nullopt;
}

std::optional<std::string> write_defaults(const std::string& path, const Json& defaults)
{
    std::string text = defaults.dump(2, ' ', false, Json::error_handler_t::replace);
    text += '\n';
    std::string temporary = path + ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return error_text("can't create", temporary, errno);
    std::string_view rest = text;
    while (!rest.empty()) {
        ssize_t written = ::write(fd, rest.data(), rest.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            return error_text("can't write", temporary, error);
        }
        rest.remove_prefix(static_cast<size_t>(written));
    }
    // On disk before the rename, or a power cut could leave an empty file.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return error_text("can't write", temporary, error);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return error_text("can't replace", path, error);
    }
    return std::nullopt;
}

}

std::string user_defaults_path(std::string_view app_data_folder)
{
    return join_path(app_data_folder, USER_DEFAULTS_FILE);
}

std::optional<std::string> read_preferred_language(const std::string& path)
{
    Json defaults = read_defaults(path).defaults;
    auto entry = defaults.find(std::string(APPLE_LANGUAGES_KEY));
    if (entry == defaults.end() || !entry->is_array() || entry->empty())
        return std::nullopt;
    const Json& first = entry->front();
    if (!first.is_string())
        return std::nullopt;
    return first.get<std::string>();
}

std::optional<std::string> store_preferred_language(const std::string& path, std::string_view code)
{
    DefaultsRead read = read_defaults(path);
    if (auto error = keep_unreadable(path, read))
        return error;
    read.defaults[std::string(APPLE_LANGUAGES_KEY)] = Json::array({ std::string(code) });
    return write_defaults(path, read.defaults);
}

std::optional<std::string> clear_preferred_language(const std::string& path)
{
    DefaultsRead read = read_defaults(path);
    if (auto error = keep_unreadable(path, read))
        return error;
    read.defaults.erase(std::string(APPLE_LANGUAGES_KEY));
    return write_defaults(path, read.defaults);
}

}
