// The single-instance lock and its descriptor.

#include "app/instance_lock.h"

#include "base/log.h"
#include "base/numbers.h"
#include "base/paths.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <mutex>
#include <signal.h>
#include <sstream>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

// How often a copy that waits for the lock looks again.
constexpr useconds_t WAIT_LOOK_MICROSECONDS = 50'000;

// `fd` moved to a descriptor as high as the process may open (at most 1023):
// a process that is killed lets its descriptors go from the highest down, and
// letting an inotify descriptor go waits for the kernel's clean-up, a good
// part of a second on a busy machine with a few of them open. The lock, held
// highest, is let go first, so a start after a crash finds it free sooner.
int moved_high(int fd)
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < 2)
        return fd;
    const int highest = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1024) - 1);
    if (fd >= highest)
        return fd;
    int high = ::fcntl(fd, F_DUPFD_CLOEXEC, highest);
    if (high < 0)
        return fd;
    ::close(fd);
    return high;
}

// The lock file at `path` opened (made when missing), or -1 with the reason
// in `error`.
int open_lock_file(const std::string& path, std::string& error, bool create = true)
{
    // Never truncated and never deleted: only the advisory lock on it matters.
    // Opening never waits: a FIFO put in its place would otherwise block
    // start-up until something reads it.
    int fd = ::open(path.c_str(), O_WRONLY | (create ? O_CREAT : 0) | O_CLOEXEC | O_NONBLOCK, 0666);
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
        return moved_high(fd);
    ::close(fd);
    return -1;
}

// Whether the file open at `fd` is the one at `path` now, not one deleted
// (or replaced) since it was opened.
bool still_at_path(int fd, const std::string& path)
{
    struct stat held {};
    struct stat there {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &there) == 0 && held.st_dev == there.st_dev
        && held.st_ino == there.st_ino;
}

// The process that holds the lock on the file open at `fd`, as /proc/locks
// tells it; 0 when it does not.
pid_t lock_holder(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return 0;
    const std::string file = fmt::format("{:02x}:{:02x}:{}", major(info.st_dev), minor(info.st_dev), info.st_ino);
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        // "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF"; a waiter's line
        // has "->" after the number.
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, where;
        fields >> number >> kind >> mode >> access >> pid >> where;
        if (kind == "FLOCK" && where == file)
            return static_cast<pid_t>(std::atoi(pid.c_str()));
    }
    return 0;
}

// A new lock file at `path`, locked before it is there: made locked under a
// name of this process's own and linked into place, so that a copy waiting
// for the lock never finds it there unlocked and takes it. -1 when something
// is at the path already (or the link cannot be made), left to the caller.
int made_locked(const std::string& path)
{
    const std::string own = fmt::format("{}.{}", path, ::getpid());
    std::string error;
    ::unlink(own.c_str());
    int fd = open_lock_file(own, error);
    if (fd < 0)
        return -1;
    const bool placed = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::link(own.c_str(), path.c_str()) == 0;
    ::unlink(own.c_str());
    if (placed)
        return fd;
    ::close(fd);
    return -1;
}

// Whether the process `pid` is gone.
bool process_gone(pid_t pid)
{
    return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Waits for the lock on "tovrin.lock" in `folder`, first open at `fd`, and
// holds it at `fd`: Taken once the holder let it go, Held once another
// process took it after that holder. The holder of a lock file that was
// deleted makes a new one and locks that, so the file at the path is the
// one waited for, never a deleted one.
InstanceLockOutcome wait_for_lock(const std::string& folder, const std::string& path, int& fd)
{
    pid_t waited_for = 0;
    for (;;) {
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (still_at_path(fd, path))
                return InstanceLockOutcome::Taken;
        } else if (fd >= 0 && still_at_path(fd, path)) {
            pid_t holder = lock_holder(fd);
            if (waited_for == 0)
                waited_for = holder;
            else if (holder != 0 && holder != waited_for) {
                ::close(fd);
                fd = -1;
                return InstanceLockOutcome::Held;
            }
            ::usleep(WAIT_LOOK_MICROSECONDS);
            continue;
        }
        // The file went: its holder makes it again and locks it, which a file
        // made here first would keep it from, unless it has ended.
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        std::string error;
        const bool holder_gone = process_gone(waited_for);
        if (holder_gone)
            create_dir_all(folder, 0777);
        fd = open_lock_file(path, error, holder_gone);
        if (fd < 0)
            ::usleep(WAIT_LOOK_MICROSECONDS);
    }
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
    if (wait) {
        if (wait_for_lock(folder, path, fd) == InstanceLockOutcome::Held)
            return InstanceLockOutcome::Held;
    } else {
        // A lock file deleted since it was opened (its holder makes a new
        // one) is no lock: the file there now is tried.
        bool taken = false;
        for (int tries = 0; tries < 10 && fd >= 0; ++tries) {
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
                break;
            if (still_at_path(fd, path)) {
                taken = true;
                break;
            }
            ::close(fd);
            fd = open_lock_file(path, error);
        }
        if (!taken) {
            if (fd >= 0)
                ::close(fd);
            return InstanceLockOutcome::Held;
        }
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
        fd = made_locked(path);
    if (fd < 0 && error.empty())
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
