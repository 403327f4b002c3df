// The home folder, the application-data folder and the log folder.

#include "base/paths.h"

#include "base/text.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tovrin {

namespace {

constexpr std::string_view PRODUCT_FOLDER = "Tovrin";
// The product's earlier name; its data folder is taken over once.
constexpr std::string_view FORMER_PRODUCT_FOLDER = "Dravelin";

struct HomeState {
    std::mutex lock;
    std::optional<std::string> override_home;
    std::optional<std::string> private_folder;
};

HomeState& home_state()
{
    static HomeState state;
    return state;
}

std::optional<std::string> password_database_home()
{
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
    for (int attempt = 0; attempt < 8; ++attempt) {
        passwd entry {};
        passwd* found = nullptr;
        int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr || found->pw_dir == nullptr)
            return std::nullopt;
        return std::string(found->pw_dir);
    }
    return std::nullopt;
}

// A home is usable when it names an existing folder from the root: a relative
// path would follow the working folder, and a missing one (a system account's
// entry) would make every folder below it fail.
bool usable_home(const std::optional<std::string>& home)
{
    if (!home || !home->starts_with('/') || !is_valid_utf8(*home))
        return false;
    struct stat info {};
    return stat(home->c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}

std::string join_path(std::string_view base, std::string_view component)
{
    std::string path(base);
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += component;
    return path;
}

std::string resolve_home_dir(const HomeSources& sources, std::optional<std::string>& private_folder)
{
    if (usable_home(sources.environment_home))
        return *sources.environment_home;
    if (usable_home(sources.password_home))
        return *sources.password_home;
    if (private_folder)
        return *private_folder;
    // mkdtemp makes the folder with mode 0700 under a name nobody can guess
    // or occupy beforehand.
    std::string pattern = join_path(sources.private_parent, "tovrin-home-XXXXXX");
    if (mkdtemp(pattern.data()) != nullptr) {
        private_folder = pattern;
        return pattern;
    }
    // Nowhere private to go: a folder that cannot be created, so that writes
    // are lost rather than landing somewhere shared.
    return "/nonexistent";
}

std::string home_dir()
{
    HomeState& state = home_state();
    std::lock_guard guard(state.lock);
    if (state.override_home)
        return *state.override_home;
    HomeSources sources;
    if (const char* home = std::getenv("HOME"))
        sources.environment_home = home;
    if (!usable_home(sources.environment_home))
        sources.password_home = password_database_home();
    sources.private_parent = "/tmp";
    return resolve_home_dir(sources, state.private_folder);
}

std::string running_executable_path()
{
    std::array<char, 4096> buffer {};
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0)
        return {};
    return std::string(buffer.data(), static_cast<size_t>(length));
}

bool create_dir_all(const std::string& path, unsigned mode)
{
    if (path.empty())
        return false;
    struct stat info {};
    if (stat(path.c_str(), &info) == 0)
        return S_ISDIR(info.st_mode);
    size_t slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
    if (slash != std::string::npos && slash > 0)
        create_dir_all(path.substr(0, slash), mode);
    if (mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0)
        return true;
    return errno == EEXIST && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string app_data_dir()
{
    std::string support = join_path(join_path(home_dir(), "Library"), "Application Support");
    std::string folder = join_path(support, PRODUCT_FOLDER);
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0)
        (void)std::rename(join_path(support, FORMER_PRODUCT_FOLDER).c_str(), folder.c_str());
    create_dir_all(folder, 0777);
    return folder;
}

std::string log_dir()
{
    return join_path(join_path(join_path(home_dir(), "Library"), "Logs"), PRODUCT_FOLDER);
}

std::string log_file_path() { return join_path(log_dir(), "tovrin.log"); }

std::string previous_log_path() { return join_path(log_dir(), "tovrin.log.old"); }

ScopedHome::ScopedHome(std::string home)
{
    HomeState& state = home_state();
    std::lock_guard guard(state.lock);
    previous_ = std::move(state.override_home);
    state.override_home = std::move(home);
}

ScopedHome::~ScopedHome()
{
    HomeState& state = home_state();
    std::lock_guard guard(state.lock);
    state.override_home = std::move(previous_);
}

TemporaryHome::TemporaryHome()
{
    std::error_code error;
    std::string parent = std::filesystem::temp_directory_path(error).string();
    if (error || parent.empty())
        parent = "/tmp";
    std::string pattern = join_path(parent, "tovrin-test-home-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr)
        std::abort();
    path_ = pattern;
    scope_.emplace(path_);
}

TemporaryHome::~TemporaryHome()
{
    scope_.reset();
    remove_all_for_test(path_);
}

void remove_all_for_test(const std::string& path)
{
    std::error_code error;
    std::filesystem::remove_all(path, error);
}

}
