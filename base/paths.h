#pragma once
// Where the application keeps its files: the home folder, the
// application-data folder (settings, instance lock, updates, wallpapers) and
// the log folder. None of these fail: a folder that cannot be created is
// still returned, and its users lose their writes.

#include <optional>
#include <string>
#include <string_view>

namespace tovrin {

// Appends `component` after a "/" unless `base` already ends with one.
std::string join_path(std::string_view base, std::string_view component);

// The user's home folder: $HOME when it is usable (a UTF-8 absolute path to an
// existing folder), else the password database's entry for this user when it
// is usable, else a private folder (mode 0700, unpredictable name) made once
// per process. Never "/tmp" or a relative path, which would put the settings
// and the lock where other users can reach them.
std::string home_dir();

// <home>/Library/Application Support/Tovrin, created when missing; a former
// "Dravelin" folder beside it is renamed to it once.
std::string app_data_dir();

// <home>/Library/Logs/Tovrin (not created here).
std::string log_dir();
// <log folder>/tovrin.log and <log folder>/tovrin.log.old.
std::string log_file_path();
std::string previous_log_path();

// The path of the running executable, empty when it cannot be read.
std::string running_executable_path();

// Creates a folder and its missing parents with `mode` (before the umask).
// Returns true when the folder exists afterwards.
bool create_dir_all(const std::string& path, unsigned mode);

// Where home_dir looks, in order; tests give their own.
struct HomeSources {
    std::optional<std::string> environment_home;   // $HOME, when set
    std::optional<std::string> password_home;      // pw_dir of the user's entry
    std::string private_parent;                    // where the private fallback folder is made
};

// The decision of home_dir for given sources; `private_folder` caches the
// fallback folder so it is made only once.
std::string resolve_home_dir(const HomeSources& sources, std::optional<std::string>& private_folder);

// Makes every path of this file start from `home` instead of the real home
// folder, for the life of the object. Tests use it to run in a temporary home.
class ScopedHome {
public:
    explicit ScopedHome(std::string home);
    ~ScopedHome();
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

private:
    std::optional<std::string> previous_;
};

// A fresh, empty temporary folder for a test's home, removed with its content
// when the object goes away; while it lives it is also the home of every path.
class TemporaryHome {
public:
    TemporaryHome();
    ~TemporaryHome();
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::optional<ScopedHome> scope_;
};

// Removes a file or a folder with everything in it; errors are ignored.
void remove_all_for_test(const std::string& path);

}
