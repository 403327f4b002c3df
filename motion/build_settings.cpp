// The build's motion settings, compiled in from the CMake cache. Compiled a
// second time as the object library tovrin_test_helper_route, for test copies
// of the program: there TOVRIN_TEST_HELPER_ROOT, when set, names a folder
// that stands for the system root, holding the helper's socket and its
// installed files, so a test can play the sensor helper.

#include "motion/build_settings.h"

#include <fmt/format.h>

#include <sys/stat.h>

#ifdef TOVRIN_TEST_HELPER_ROUTE
#include <cstdlib>
#endif

namespace tovrin {

namespace {

MotionBuildSettings built_settings()
{
    MotionBuildSettings settings {
        .socket_path = TOVRIN_HELPER_SOCKET,
        .pkexec_path = TOVRIN_PKEXEC,
        .script_root = TOVRIN_HELPER_SCRIPT_ROOT,
        .service_manager = TOVRIN_SERVICE_MANAGER,
        .helper_pin = TOVRIN_HELPER_PIN,
    };
#ifdef TOVRIN_TEST_HELPER_ROUTE
    const char* root = std::getenv("TOVRIN_TEST_HELPER_ROOT");
    if (root != nullptr && *root == '/') {
        settings.script_root = root;
        settings.socket_path = fmt::format("{}/sensord.sock", root);
    }
#endif
    return settings;
}

}

const MotionBuildSettings& motion_build_settings()
{
    static const MotionBuildSettings settings = built_settings();
    return settings;
}

std::string installed_helper_path(std::string_view root)
{
    return fmt::format("{}/usr/local/libexec/{}", root, HELPER_LABEL);
}

std::string unit_folder(std::string_view root)
{
    return fmt::format("{}/etc/systemd/system", root);
}

std::string installed_socket_unit_path(std::string_view root)
{
    return fmt::format("{}/{}.socket", unit_folder(root), HELPER_LABEL);
}

bool helper_installed(std::string_view root)
{
    struct stat info {};
    return ::stat(installed_helper_path(root).c_str(), &info) == 0
        && ::stat(installed_socket_unit_path(root).c_str(), &info) == 0;
}

}
