// Loaded into an installing copy by the update end-to-end tests: ends the
// process with SIGKILL at one step of the install, as a logout, a shutdown or
// an out-of-memory kill would, so that what the next starts find is exactly
// what that step leaves. TOVRIN_TEST_KILL_AT names the step:
//   "unpacked"  before the launcher beside the bundle is replaced (the
//               update is unpacked and checked, nothing moved yet)
//   "exchanged" right after the bundle and the unpacked copy were exchanged
//   "old"       right after the previous version was renamed to ".old"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string_view>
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
    if (result == 0 && step() == "old" && target.ends_with(".app.old"))
        die();
    errno = saved;
    return result;
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags)
{
    using Renameat2 = int (*)(int, const char*, int, const char*, unsigned int);
    static auto real = reinterpret_cast<Renameat2>(::dlsym(RTLD_NEXT, "renameat2"));
    int result = real(from_dir, from, to_dir, to, flags);
    int saved = errno;
    if (result == 0 && (flags & RENAME_EXCHANGE) && step() == "exchanged" && std::string_view(to).ends_with(".app"))
        die();
    errno = saved;
    return result;
}
