// Bounded reads and complete writes.

#include "base/file_io.h"

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tovrin {

namespace {

std::string system_error_text(int error) { return std::system_category().message(error); }

// Links are followed at most this many times, as the system itself does.
constexpr int MAX_LINK_HOPS = 40;

// The file a path names once its links are followed; a link whose target is
// missing names that target (the file is then made there).
std::optional<std::string> link_target(const std::string& path, int& error)
{
    std::string current = path;
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
        ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length < 0) {
            error = errno;
            return std::nullopt;
        }
        target.resize(static_cast<size_t>(length));
        if (!target.starts_with('/')) {
            size_t slash = current.rfind('/');
            target = slash == std::string::npos ? target : current.substr(0, slash + 1) + target;
        }
        current = std::move(target);
    }
    error = ELOOP;
    return std::nullopt;
}

// The name of the `number`th file kept aside under `aside`: the first is
// `aside` itself, the later ones "ASIDE.2" to "ASIDE.9".
std::string kept_aside_name(const std::string& aside, int number)
{
    return number == 1 ? aside : fmt::format("{}.{}", aside, number);
}

// Makes room for one more kept file when every name is taken: the oldest
// numbered one that can be removed goes (a folder that is not empty stays),
// and the later ones move down one number, so the numbers keep the order in
// which the files were kept. The first kept file is the user's oldest text
// and is never removed. The error of the last removal tried when none could go.
int remove_oldest_kept(const std::string& aside)
{
    int error = 0;
    for (int number = 2; number <= MAX_KEPT_UNREADABLE; ++number) {
        if (::remove(kept_aside_name(aside, number).c_str()) != 0 && errno != ENOENT) {
            error = errno;
            continue;
        }
        for (int later = number + 1; later <= MAX_KEPT_UNREADABLE; ++later) {
            if (rename_no_replace(kept_aside_name(aside, later), kept_aside_name(aside, later - 1)) != 0)
                break;
        }
        return 0;
    }
    return error;
}

}

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

std::optional<std::string> replace_file(const std::string& path, std::string_view bytes, mode_t mode)
{
    int error = 0;
    std::optional<std::string> target = link_target(path, error);
    if (!target)
        return fmt::format("can't follow {}: {}", path, system_error_text(error));
    std::string temporary = *target + ".tmp";
    // The new file takes the place of the old one with the old one's
    // permissions: a file the user made private (it may hold the typed city)
    // must not become readable by others, not even for the moment between
    // the creation and a chmod.
    struct stat replaced {};
    if (::stat(target->c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode))
        mode = replaced.st_mode & 0777;
    mode |= S_IRUSR | S_IWUSR;
    // A leftover temporary is ours to remove; creating the file afresh never
    // opens a FIFO or follows a link someone put there.
    (void)::unlink(temporary.c_str());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return fmt::format("can't create {}: {}", temporary, system_error_text(errno));
    // A power cut between the rename and the data reaching the disk would
    // otherwise leave an empty file behind.
    bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
    error = written ? 0 : errno;
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        (void)::unlink(temporary.c_str());
        return fmt::format("can't write {}: {}", temporary, system_error_text(error));
    }
    if (::rename(temporary.c_str(), target->c_str()) != 0) {
        error = errno;
        (void)::unlink(temporary.c_str());
        return fmt::format("can't replace {}: {}", *target, system_error_text(error));
    }
    return std::nullopt;
}

FileRead read_regular_file(const std::string& path, size_t max_bytes)
{
    FileRead result;
    // O_NONBLOCK keeps the open of a FIFO without a writer from waiting; it
    // changes nothing for a regular file. O_NOCTTY keeps a terminal from
    // becoming ours.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        if (error == ENOENT)
            result.missing = true;
        else
            result.error = system_error_text(error);
        return result;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        result.error = system_error_text(errno);
        ::close(fd);
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.error = "not a regular file";
        ::close(fd);
        return result;
    }
    std::string too_large = "larger than " + std::to_string(max_bytes) + " bytes";
    if (static_cast<unsigned long long>(info.st_size) > max_bytes) {
        result.error = too_large;
        ::close(fd);
        return result;
    }
    // The file may grow after the fstat: the read stops one byte past the bound.
    std::string content;
    content.reserve(static_cast<size_t>(info.st_size));
    char buffer[8192];
    while (true) {
        // Never above the bound by more than the one byte that shows it grew.
        size_t room = max_bytes - content.size();
        ssize_t got = ::read(fd, buffer, room >= sizeof buffer ? sizeof buffer : room + 1);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            result.error = system_error_text(errno);
            ::close(fd);
            return result;
        }
        if (got == 0)
            break;
        content.append(buffer, static_cast<size_t>(got));
        if (content.size() > max_bytes) {
            result.error = too_large;
            ::close(fd);
            return result;
        }
    }
    ::close(fd);
    result.text = std::move(content);
    return result;
}

std::optional<std::string> read_whole_file(const std::string& path, size_t max_bytes)
{
    return read_regular_file(path, max_bytes).text;
}

std::optional<std::string> copy_file_into_place(const std::string& from, const std::string& to, mode_t mode)
{
    int source = ::open(from.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (source < 0)
        return fmt::format("can't read {}: {}", from, system_error_text(errno));
    const std::string temporary = to + ".part";
    (void)::unlink(temporary.c_str());
    int target = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (target < 0) {
        int error = errno;
        ::close(source);
        return fmt::format("can't create {}: {}", temporary, system_error_text(error));
    }
    // The read and the write each say their own error: a full disk is told
    // as such, not as a failed copy.
    std::string failure;
    char buffer[64 * 1024];
    while (failure.empty()) {
        ssize_t got = ::read(source, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            failure = fmt::format("can't read {}: {}", from, system_error_text(errno));
        else if (got == 0)
            break;
        else if (!write_all(target, std::string_view(buffer, static_cast<size_t>(got))))
            failure = fmt::format("can't write {}: {}", temporary, system_error_text(errno));
    }
    // The creation mode went through the umask; the copy gets exactly `mode`.
    if (failure.empty() && (::fchmod(target, mode) != 0 || ::fsync(target) != 0))
        failure = fmt::format("can't write {}: {}", temporary, system_error_text(errno));
    if (::close(target) != 0 && failure.empty())
        failure = fmt::format("can't write {}: {}", temporary, system_error_text(errno));
    ::close(source);
    if (failure.empty() && ::rename(temporary.c_str(), to.c_str()) != 0)
        failure = fmt::format("can't replace {}: {}", to, system_error_text(errno));
    if (failure.empty())
        return std::nullopt;
    (void)::unlink(temporary.c_str());
    return failure;
}

int rename_no_replace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A new link fails just as well on a taken name.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    return ::unlink(from.c_str()) == 0 ? 0 : errno;
}

KeptAside keep_unreadable_file(const std::string& path, const std::string& aside, std::string_view reason)
{
    // Taken before the move, which leaves nothing at the path to take it from.
    std::optional<mode_t> mode;
    struct stat kept {};
    if (::stat(path.c_str(), &kept) == 0 && S_ISREG(kept.st_mode))
        mode = kept.st_mode & 0777;
    bool room_made = false;
    while (true) {
        for (int number = 1; number <= MAX_KEPT_UNREADABLE; ++number) {
            std::string name = kept_aside_name(aside, number);
            int error = rename_no_replace(path, name);
            if (error == 0) {
                return { true, fmt::format("{} could not be read ({}); kept it as {}{}", path, reason, name,
                    room_made ? ", in place of the oldest file kept before" : ""), mode };
            }
            if (error == ENOENT)
                return { true, std::nullopt };
            if (error != EEXIST) {
                return { false, fmt::format("not replacing {}, which could not be read ({}): can't keep it as {}: {}", path,
                    reason, name, std::system_category().message(error)) };
            }
        }
        // Every name is taken by an earlier file: a file that keeps breaking
        // must neither fill the folder nor stop every later write.
        int error = room_made ? EEXIST : remove_oldest_kept(aside);
        if (error != 0) {
            return { false, fmt::format("not replacing {}, which could not be read ({}): {} to {} are taken and none could be removed: {}",
                path, reason, aside, kept_aside_name(aside, MAX_KEPT_UNREADABLE), std::system_category().message(error)) };
        }
        room_made = true;
    }
}

}
