#pragma once
// The motion subsystem's build settings (CMake cache variables) and the
// places the helper is installed to.

#include <string>
#include <string_view>

namespace tovrin {

struct MotionBuildSettings {
    // Where the helper's socket unit listens.
    std::string socket_path;
    // The program that runs the install and removal scripts as root.
    std::string pkexec_path;
    // Prefix of every installed path; empty on a real system.
    std::string script_root;
    // The service manager the scripts call (systemctl).
    std::string service_manager;
    // The expected SHA-256 of the sensord file shipped with this build, as 64
    // lowercase hexadecimal digits; anything else means the build cannot
    // install the helper.
    std::string helper_pin;
};

const MotionBuildSettings& motion_build_settings();

// The service manager's unit name, also the installed helper's file name.
inline constexpr std::string_view HELPER_LABEL = "app.tovrin.sensord";

// root + "/usr/local/libexec/app.tovrin.sensord".
std::string installed_helper_path(std::string_view root);
// root + "/etc/systemd/system", where the socket and service units go.
std::string unit_folder(std::string_view root);
// The socket unit in unit_folder; with the helper it means "installed".
std::string installed_socket_unit_path(std::string_view root);

// Both the helper and its socket unit exist under `root`.
bool helper_installed(std::string_view root);

}
