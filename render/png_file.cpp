// Writing PNG files (snapshots, icon sets). A picture without pixels is
// refused: the format forbids a zero width or height, so readers reject it.

#include "render/png_encoder.h"

#include "base/log.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovrin {

PngWriteResult write_png_file(const std::string& path, std::span<const uint32_t> pixels, uint32_t width, uint32_t height)
{
    if (width == 0 || height == 0) {
        PngWriteResult result { fmt::format("png: refusing to write {}: the picture is {}x{}", path, width, height) };
        log_line(result.error);
        return result;
    }
    if (pixels.size() < size_t { width } * height)
        return { fmt::format("png: {} has {} pixels, fewer than {}x{}", path, pixels.size(), width, height) };

    std::vector<uint8_t> bytes;
    encode_png(bytes, pixels.data(), pixels.size(), width, height);

    // Opened without waiting and emptied only once it is known to be a
    // regular file: a FIFO or a device is never a picture's place.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0)
        return { fmt::format("can't write {}: {}", path, std::strerror(errno)) };
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return { fmt::format("can't write {}: not a regular file", path) };
    }
    if (::ftruncate(fd, 0) != 0) {
        int error = errno;
        ::close(fd);
        return { fmt::format("can't write {}: {}", path, std::strerror(error)) };
    }
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int error = errno;
            ::close(fd);
            return { fmt::format("can't write {}: {}", path, std::strerror(error)) };
        }
        written += static_cast<size_t>(n);
    }
    if (::close(fd) != 0)
        return { fmt::format("can't write {}: {}", path, std::strerror(errno)) };
    return {};
}

}
