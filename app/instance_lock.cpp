// The single-instance lock and its descriptor.

#include "app/instance_lock.h"

#include "base/log.h"
#include "base/paths.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovrin {

namespace {

constexpr const char* LOCK_FILE_NAME = "tovrin.lock";

struct InstanceLock {
    std::mutex lock;
    int fd { -1 };
};

InstanceLock INSTANCE_LOCK;

}

InstanceLockOutcome take_instance_lock(const std::string& folder, bool wait, InstanceLockLogging logging)
{
    const auto note = [logging](const std::string& line) {
        if (logging == InstanceLockLogging::Logged)
            log_line(line);
    };
    std::string path = join_path(folder, LOCK_FILE_NAME);
    // Never truncated and never deleted: only the advisory lock on it matters.
    // Opening never waits: a FIFO put in its place would otherwise block
    // start-up until something reads it.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        note(fmt::format("can't open lock file {}: {}", path, std::strerror(errno)));
        return InstanceLockOutcome::Unusable;
    }
    // Only a regular file can stand for the lock: a device or a FIFO is
    // shared with whatever else opens it.
    struct stat info {};
    std::string unusable;
    if (::fstat(fd, &info) != 0)
        unusable = std::strerror(errno);
    else if (!S_ISREG(info.st_mode))
        unusable = "not a regular file";
    if (!unusable.empty()) {
        ::close(fd);
        note(fmt::format("can't open lock file {}: {}", path, unusable));
        return InstanceLockOutcome::Unusable;
    }
    int result = 0;
    do
        result = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
    while (result != 0 && wait && errno == EINTR);
    if (result != 0) {
        ::close(fd);
        return InstanceLockOutcome::Held;
    }
    std::lock_guard guard(INSTANCE_LOCK.lock);
    if (INSTANCE_LOCK.fd >= 0)
        ::close(INSTANCE_LOCK.fd);
    INSTANCE_LOCK.fd = fd;
    return InstanceLockOutcome::Taken;
}

void release_instance_lock()
{
    int fd = -1;
    {
        std::lock_guard guard(INSTANCE_LOCK.lock);
        fd = INSTANCE_LOCK.fd;
        INSTANCE_LOCK.fd = -1;
    }
    if (fd < 0)
        return;
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

bool holds_instance_lock()
{
    std::lock_guard guard(INSTANCE_LOCK.lock);
    return INSTANCE_LOCK.fd >= 0;
}

bool while_holding_instance_lock(const std::function<void()>& step)
{
    std::lock_guard guard(INSTANCE_LOCK.lock);
    if (INSTANCE_LOCK.fd < 0)
        return false;
    step();
    return true;
}

}
