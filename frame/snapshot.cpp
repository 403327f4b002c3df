// Writing the one-time snapshot: the snow alone, and the snow over a
// schematic desktop.

#include "frame/frame_output.h"

#include "base/log.h"
#include "render/cpu_raster.h"
#include "render/png_encoder.h"

#include <algorithm>
#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>

namespace tovrin {

namespace {

// Why a snapshot may not go to `path`: only a regular file, or a name not
// taken yet, is written to. A device or a FIFO is not a picture's place, and
// the overlay file would be made beside it.
std::optional<std::string> unfit_snapshot_path(const std::string& path)
{
    if (path.empty())
        return "no path given";
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return "not a regular file";
    return std::nullopt;
}

}

int write_snapshot(const std::string& path, const DrawList& snow, std::span<const ScreenRects> screens,
    std::span<const WindowEntry> windows, float max_scale)
{
    if (auto unfit = unfit_snapshot_path(path)) {
        log_line(fmt::format("snapshot: not written to \"{}\": {}", path, *unfit));
        return 0;
    }

    Rect area = snapshot_area(screens);
    uint32_t width = static_cast<uint32_t>(std::max<int64_t>(0, int64_t { area.r } - area.l));
    uint32_t height = static_cast<uint32_t>(std::max<int64_t>(0, int64_t { area.b } - area.t));
    size_t length = size_t { width } * height;

    std::vector<uint32_t> snow_pixels(length, 0);
    CpuRaster snow_raster = new_cpu_raster();
    rasterize_draw_list(snow_raster, snow, snow_pixels.data(), length, static_cast<int32_t>(width),
        static_cast<int32_t>(height), area.l, area.t);

    std::vector<std::string> written;
    std::string overlay_path = snapshot_overlay_path(path);
    PngWriteResult overlay = write_png_file(overlay_path, snow_pixels, width, height);
    if (overlay.ok())
        written.push_back(overlay_path);
    else
        log_line(fmt::format("snapshot: {}", overlay.error));

    std::vector<uint32_t> desktop_pixels(length, 0);
    CpuRaster desktop_raster = new_cpu_raster();
    DrawList desktop = build_desktop_picture(screens, windows, max_scale);
    rasterize_draw_list(desktop_raster, desktop, desktop_pixels.data(), length, static_cast<int32_t>(width),
        static_cast<int32_t>(height), area.l, area.t);
    composite_over(snow_pixels, desktop_pixels);
    PngWriteResult composite = write_png_file(path, desktop_pixels, width, height);
    if (composite.ok())
        written.push_back(path);
    else
        log_line(fmt::format("snapshot: {}", composite.error));

    if (written.size() == 2)
        log_line(fmt::format("snapshot written: {} and {} ({}x{}, {} windows)", path, overlay_path, width, height, windows.size()));
    else if (written.size() == 1)
        log_line(fmt::format("snapshot written: {} ({}x{}, {} windows)", written.front(), width, height, windows.size()));
    return static_cast<int>(written.size());
}

}
