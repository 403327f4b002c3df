// The single-instance lock and its descriptor.

#include "app/instance_lock.h"

#include "base/log.h"
#include "base/numbers.h"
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
    // The folder the lock was taken in, for keep_instance_lock.
    std::string folder;
    // The last line keep_instance_lock said of a file it could not make again.
    std::string told_unusable;
};

InstanceLock INSTANCE_LOCK;

// The lock file at `path` opened (made when missing), or -1 with the reason
// in `error`.
int open_lock_file(const std::string& path, std::string& error)
{
    // Never truncated and never deleted: only the advisory lock on it matters.
    // Opening never waits: a FIFO put in its place would otherwise block
    // start-up until something reads it.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    // Only a regular file can stand for the lock: a device or a FIFO is
    // shared with whatever else opens it.
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        error = std::strerror(errno);
    else if (!S_ISREG(info.st_mode))
        error = "not a regular file";
    else
        return fd;
    ::close(fd);
    return -1;
}

}

InstanceLockOutcome take_instance_lock(const std::string& folder, bool wait, InstanceLockLogging logging)
{
    std::string path = join_path(folder, LOCK_FILE_NAME);
    std::string error;
    int fd = open_lock_file(path, error);
    if (fd < 0) {
        if (logging == InstanceLockLogging::Logged)
            log_line(fmt::format("can't open lock file {}: {}", path, error));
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
    INSTANCE_LOCK.folder = folder;
    INSTANCE_LOCK.told_unusable.clear();
    return InstanceLockOutcome::Taken;
}

InstanceLockKept keep_instance_lock()
{
    std::lock_guard guard(INSTANCE_LOCK.lock);
    if (INSTANCE_LOCK.fd < 0)
        return InstanceLockKept::NotHeld;
    const std::string& folder = INSTANCE_LOCK.folder;
    const std::string path = join_path(folder, LOCK_FILE_NAME);
    struct stat held {};
    struct stat there {};
    if (::fstat(INSTANCE_LOCK.fd, &held) == 0 && ::lstat(path.c_str(), &there) == 0 && held.st_dev == there.st_dev
        && held.st_ino == there.st_ino)
        return InstanceLockKept::Kept;
    // The folder goes with the lock when a user removes it to start afresh.
    std::string error;
    int fd = -1;
    if (!create_dir_all(folder, 0777))
        error = fmt::format("can't make the folder: {}", std::strerror(errno));
    else
        fd = open_lock_file(path, error);
    if (fd < 0) {
        std::string line = fmt::format("{} in {} is gone and can't be made again: {}", LOCK_FILE_NAME, folder, error);
        if (line != INSTANCE_LOCK.told_unusable)
            log_line(line);
        INSTANCE_LOCK.told_unusable = std::move(line);
        return InstanceLockKept::Unusable;
    }
    INSTANCE_LOCK.told_unusable.clear();
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return InstanceLockKept::HeldElsewhere;
    }
    ::close(INSTANCE_LOCK.fd);
    INSTANCE_LOCK.fd = fd;
    log_line(fmt::format("{} in {} was gone, made again", LOCK_FILE_NAME, folder));
    return InstanceLockKept::MadeAgain;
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

std::optional<std::string> keep_instance_lock_across_exec()
{
    std::lock_guard guard(INSTANCE_LOCK.lock);
    if (INSTANCE_LOCK.fd < 0 || ::fcntl(INSTANCE_LOCK.fd, F_SETFD, 0) != 0)
        return std::nullopt;
    return fmt::format("{}{}", INSTANCE_LOCK_HANDED_OVER_PREFIX, INSTANCE_LOCK.fd);
}

bool take_handed_over_instance_lock(const std::vector<std::string>& arguments)
{
    std::optional<int> fd;
    for (const std::string& argument : arguments)
        if (!fd && argument.starts_with(INSTANCE_LOCK_HANDED_OVER_PREFIX))
            fd = parse_number<int>(std::string_view(argument).substr(INSTANCE_LOCK_HANDED_OVER_PREFIX.size()));
    if (!fd || *fd < 0)
        return false;
    // Only the lock file itself is taken over: a number given by hand may
    // name anything this process has open.
    const std::string folder = app_data_dir();
    struct stat held {};
    struct stat there {};
    if (::fstat(*fd, &held) != 0 || !S_ISREG(held.st_mode) || ::stat(join_path(folder, LOCK_FILE_NAME).c_str(), &there) != 0
        || held.st_dev != there.st_dev || held.st_ino != there.st_ino)
        return false;
    ::fcntl(*fd, F_SETFD, FD_CLOEXEC);
    // Locking again by the same open file is granted at once; by a file the
    // launcher did not lock it fails while another copy holds the lock.
    if (::flock(*fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(*fd);
        return false;
    }
    std::lock_guard guard(INSTANCE_LOCK.lock);
    if (INSTANCE_LOCK.fd >= 0)
        ::close(INSTANCE_LOCK.fd);
    INSTANCE_LOCK.fd = *fd;
    INSTANCE_LOCK.folder = folder;
    INSTANCE_LOCK.told_unusable.clear();
    return true;
}

}
