// Loaded into an installing copy by the update end-to-end tests: ends the
// process with SIGKILL at one step of the install, as a logout, a shutdown or
// an out-of-memory kill would, so that what the next starts find is exactly
// what that step leaves. TOVRIN_TEST_KILL_AT names the step:
//   "unpacked"  before the launcher beside the bundle is replaced (the
//               update is unpacked and checked, nothing moved yet)
//   "exchanged" right after the bundle and the unpacked copy were exchanged
//   "old"       right after the previous version was renamed to ".old"
//   "bad"       right after a version was renamed to ".bad" by a rollback
//   "launcher-open"  when a file is created or truncated at the launcher's
//               own path (".app.launch"), as a copy straight into it would
// With TOVRIN_TEST_REFUSE_EXCHANGE set, the atomic exchange of two paths is
// refused as on a file system that has none (NFS, CIFS, many FUSE homes).
// TOVRIN_TEST_FILL_AT fills a disk at one step, as another program of the
// user writing at the same time would, once the install has found room:
//   "unzip"     right before the unpack's unzip is started
//   "launcher"  right before the launcher's temporary copy is created
// The file TOVRIN_TEST_FILL_FILE is made to take the room free on its file
// system but TOVRIN_TEST_FILL_LEAVE bytes.

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <string_view>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

std::string_view step()
{
    const char* value = std::getenv("TOVRIN_TEST_KILL_AT");
    return value ? std::string_view(value) : std::string_view();
}

void die()
{
    ::kill(::getpid(), SIGKILL);
}

// Whether an open's caller passed a mode, as the C library itself decides.
bool needs_mode(int flags)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

bool exchange_refused()
{
    return std::getenv("TOVRIN_TEST_REFUSE_EXCHANGE") != nullptr;
}

void die_at_launcher_open(const char* path, int flags)
{
    if (step() == "launcher-open" && (flags & (O_CREAT | O_TRUNC)) && std::string_view(path).ends_with(".app.launch"))
        die();
}

// Once a process: the file takes all the room on its file system but the
// bytes to leave (nothing when there is less free already).
void fill_at(std::string_view at)
{
    static bool filled = false;
    const char* wanted = std::getenv("TOVRIN_TEST_FILL_AT");
    const char* file = std::getenv("TOVRIN_TEST_FILL_FILE");
    const char* leave_text = std::getenv("TOVRIN_TEST_FILL_LEAVE");
    if (filled || !wanted || at != wanted || !file || !leave_text)
        return;
    filled = true;
    const unsigned long long leave = std::strtoull(leave_text, nullptr, 10);
    using Open = int (*)(const char*, int, ...);
    static auto real_open = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "open"));
    int fd = real_open(file, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    struct statvfs disk {};
    if (::fstatvfs(fd, &disk) == 0) {
        const unsigned long long free_bytes = static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize;
        if (free_bytes > leave)
            (void)::posix_fallocate(fd, 0, static_cast<off_t>(free_bytes - leave));
    }
    ::close(fd);
}

void fill_at_launcher_open(const char* path, int flags)
{
    if ((flags & O_CREAT) && std::string_view(path).ends_with(".app.launch.part"))
        fill_at("launcher");
}

}

// The system's install and mv create files through these two.
extern "C" int open(const char* path, int flags, ...)
{
    using Open = int (*)(const char*, int, ...);
    static auto real = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "open"));
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = needs_mode(flags) ? va_arg(arguments, mode_t) : 0;
    va_end(arguments);
    die_at_launcher_open(path, flags);
    fill_at_launcher_open(path, flags);
    return real(path, flags, mode);
}

extern "C" int openat(int folder, const char* path, int flags, ...)
{
    using Openat = int (*)(int, const char*, int, ...);
    static auto real = reinterpret_cast<Openat>(::dlsym(RTLD_NEXT, "openat"));
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = needs_mode(flags) ? va_arg(arguments, mode_t) : 0;
    va_end(arguments);
    die_at_launcher_open(path, flags);
    fill_at_launcher_open(path, flags);
    return real(folder, path, flags, mode);
}

extern "C" int rename(const char* from, const char* to)
{
    using Rename = int (*)(const char*, const char*);
    static auto real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
    std::string_view target(to);
    if (step() == "unpacked" && target.ends_with(".app.launch"))
        die();
    int result = real(from, to);
    int saved = errno;
    if (result == 0 && ((step() == "old" && target.ends_with(".app.old")) || (step() == "bad" && target.ends_with(".app.bad"))))
        die();
    errno = saved;
    return result;
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags)
{
    using Renameat2 = int (*)(int, const char*, int, const char*, unsigned int);
    static auto real = reinterpret_cast<Renameat2>(::dlsym(RTLD_NEXT, "renameat2"));
    if ((flags & RENAME_EXCHANGE) && exchange_refused()) {
        errno = EINVAL;
        return -1;
    }
    int result = real(from_dir, from, to_dir, to, flags);
    int saved = errno;
    if (result == 0 && (flags & RENAME_EXCHANGE) && step() == "exchanged" && std::string_view(to).ends_with(".app"))
        die();
    errno = saved;
    return result;
}

// The unpack: unzip started with "-d" (its listing, "-Zt", writes nothing).
extern "C" int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attributes,
    char* const argv[], char* const envp[])
{
    using Spawn = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*, char* const[], char* const[]);
    static auto real = reinterpret_cast<Spawn>(::dlsym(RTLD_NEXT, "posix_spawn"));
    if (std::string_view(path).ends_with("/unzip"))
        for (char* const* argument = argv; argument && *argument; ++argument)
            if (std::string_view(*argument) == "-d")
                fill_at("unzip");
    return real(pid, path, actions, attributes, argv, envp);
}
