// The new home of a test or benchmark process, made before its first test
// and removed after its last.

#include "base/tests/process_home.h"

#include "base/tests/home_environment.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace tovrin::testing {

namespace fs = std::filesystem;

namespace {

// Opens every folder below `path` to its owner again, so that what a test
// made unreadable or unwritable can be removed.
void open_folders(const fs::path& path)
{
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(path, error)))
        return;
    ::chmod(path.c_str(), 0700);
    for (const fs::directory_entry& entry : fs::directory_iterator(path, error))
        open_folders(entry.path());
}

}

ProcessHome enter_process_home(const std::string& parent)
{
    ProcessHome made;
    // mkdtemp makes the folder with mode 0700 under a name nobody can guess
    // or occupy beforehand.
    std::string pattern = (fs::path(parent) / "tovrin-test-process-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        made.error = "can't make a home for the test process in " + parent + ": " + std::strerror(errno);
        return made;
    }
    const std::string home = pattern + "/home";
    const std::string runtime = pattern + "/runtime";
    std::vector<std::string> entries = home_environment(home);
    entries.push_back("XDG_RUNTIME_DIR=" + runtime);
    for (const std::string& entry : entries) {
        std::error_code error;
        fs::create_directories(entry.substr(entry.find('=') + 1), error);
        if (error) {
            made.error = "can't make the test process's folder " + entry + ": " + error.message();
            fs::remove_all(pattern, error);
            return made;
        }
    }
    // Programs refuse a runtime folder that others may enter.
    ::chmod(runtime.c_str(), 0700);
    for (const std::string& entry : entries) {
        const size_t equals = entry.find('=');
        ::setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1);
    }
    made.folder = pattern;
    return made;
}

std::string process_home_parent()
{
    std::error_code error;
    fs::path parent = fs::temp_directory_path(error);
    return error || parent.empty() ? std::string("/tmp") : parent.string();
}

std::string remove_process_home(const ProcessHome& home)
{
    if (home.folder.empty())
        return {};
    std::error_code error;
    fs::remove_all(home.folder, error);
    if (error) {
        open_folders(home.folder);
        error.clear();
        fs::remove_all(home.folder, error);
    }
    if (error)
        return "can't remove the test process's home " + home.folder + ": " + error.message();
    return {};
}

}
