#pragma once
// A home of its own for a test or benchmark process and everything it starts:
// HOME, the XDG folders and a runtime folder in a new private folder, named by
// the process's environment in place of the caller's, so that nothing a test
// runs reads or writes the home of the person running it.

#include <string>

namespace tovrin::testing {

struct ProcessHome {
    // The new folder (mode 0700); the home and the runtime folder lie in it.
    std::string folder;
    // Why no home could be made; the environment is then as it was.
    std::string error;
};

// Makes a new folder under `parent` and points HOME, XDG_CONFIG_HOME,
// XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME and XDG_RUNTIME_DIR at
// folders in it, each made before the variables change.
ProcessHome enter_process_home(const std::string& parent);

// The folder under which a process makes its home: the temporary folder
// ($TMPDIR, else /tmp).
std::string process_home_parent();

// Removes the folder with whatever the process left in it, also folders a
// test locked up and did not open again. Gives an error text when some of it
// stays (an empty text when all is gone).
std::string remove_process_home(const ProcessHome& home);

}
