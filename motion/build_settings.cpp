// The build's motion settings, compiled in from the CMake cache.

#include "motion/build_settings.h"

#include <fmt/format.h>

namespace tovrin {

const MotionBuildSettings& motion_build_settings()
{
    static const MotionBuildSettings settings {
        .socket_path = TOVRIN_HELPER_SOCKET,
        .pkexec_path = TOVRIN_PKEXEC,
        .script_root = TOVRIN_HELPER_SCRIPT_ROOT,
        .service_manager = TOVRIN_SERVICE_MANAGER,
        .helper_pin = TOVRIN_HELPER_PIN,
    };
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

}
