// Child processes started from argument lists with posix_spawn (or a double
// fork for detached starts), read through one pipe with poll(), and ended by
// the runner when they outgrow their limits.

#include "base/child_process.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Each start first builds a PreparedCommand, then goes through spawn_in_own_group (run_child,
// start_child) or a double fork (start_detached). run_child stays with its child: follow_child
// drains the pipe and checks the limits, the group is killed if a limit was met, then the child is
// reaped and its end put into words. Children that the program's end must deal with are also kept
// in one locked list, which run_child's threads share with end_children_at_program_end. A child of
// start_child is left to the caller, who needs poll_child or end_child to reap it.
extern char** environ;

namespace tovrin {

namespace {

// How often the watched file's size is looked at, and how often the child is
// polled for its end where the kernel offers no process descriptor.
constexpr int WATCH_INTERVAL_MS = 20;
// Used when the child's environment has no PATH. A PATH that is set but empty replaces it, and
// then a bare name is found nowhere.
constexpr const char* DEFAULT_SEARCH_PATH = "/usr/local/bin:/usr/bin:/bin";

// The program's path, argument vector and environment, made ready before any
// fork so that the child side does nothing but system calls.
struct PreparedCommand {
    std::string path;
    std::vector<std::string> argument_strings;
    std::vector<std::string> environment_strings;
    // Points into argument_strings and ends with a null pointer, as envp does for
    // environment_strings. The strings must not be added to or replaced once these are filled.
    std::vector<char*> argv;
    std::vector<char*> envp;
};

std::string_view entry_name(std::string_view entry)
{
    // An entry without "=" comes back whole, because find gives npos; prepare_command notices that
    // by comparing sizes.
    return entry.substr(0, entry.find('='));
}

// A bare name is looked up in the child's own PATH; empty components (the
// current folder) are skipped.
std::optional<std::string> resolve_program(const std::string& program, const std::vector<std::string>& environment)
{
    // A name with a slash is not checked here, so a wrong path shows up only as the error of the
    // spawn or exec.
    if (program.find('/') != std::string::npos)
        return program;
    std::string_view search = DEFAULT_SEARCH_PATH;
    for (const auto& entry : environment) {
        // There is no break, so the last PATH entry counts. The view points into `environment`,
        // which outlives the search.
        if (entry.starts_with("PATH="))
            search = std::string_view(entry).substr(5);
    }
    while (!search.empty()) {
        size_t colon = search.find(':');
        std::string_view folder = search.substr(0, colon);
        // "/a::/b" gives "/a", an empty part that is skipped, then "/b". The last part needs its
        // own case: npos + 1 wraps to 0 and would start the search over.
        search = colon == std::string_view::npos ? std::string_view {} : search.substr(colon + 1);
        if (folder.empty())
            continue;
        std::string candidate = std::string(folder) + "/" + program;
        if (is_executable_file(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::optional<PreparedCommand> prepare_command(const ChildRequest& request, std::string& error)
{
    if (request.program.empty()) {
        error = "no program given";
        return std::nullopt;
    }
    PreparedCommand command;
    if (request.clean_environment)
        command.environment_strings = CLEAN_ENVIRONMENT;
    // Without clean_environment each entry is copied as it is; with it, only those named in
    // kept_environment. `environ` itself may be null, hence the first test.
    for (char** entry = environ; entry && *entry; ++entry) {
        if (!request.clean_environment)
            command.environment_strings.emplace_back(*entry);
        else if (std::string_view name = entry_name(*entry); !name.empty()
                 && std::find(request.kept_environment.begin(), request.kept_environment.end(), name) != request.kept_environment.end())
            command.environment_strings.emplace_back(*entry);
    }
    for (const auto& extra : request.environment) {
        std::string_view name = entry_name(extra);
        // Equal sizes mean that there is no "=": "FOO" is refused, as is "=x" for its empty name,
        // while "FOO=" passes and sets an empty value.
        if (name.empty() || name.size() == extra.size()) {
            error = fmt::format("environment entry \"{}\" for {} is not NAME=value", extra, request.program);
            return std::nullopt;
        }
        // Removing the old entries first leaves one value for this name, and if the request names
        // it twice, the later one stays. The size test spares an inherited entry that has no "=".
        std::erase_if(command.environment_strings,
            [&](const std::string& inherited) { return entry_name(inherited) == name && inherited.size() > name.size(); });
        command.environment_strings.push_back(extra);
    }
    // Looked up only now, so that a PATH given in request.environment decides where the program is
    // found.
    auto path = resolve_program(request.program, command.environment_strings);
    if (!path) {
        error = fmt::format("could not start {}: no such program in PATH", request.program);
        return std::nullopt;
    }
    command.path = *path;
    command.argument_strings.push_back(request.program);
    command.argument_strings.insert(command.argument_strings.end(), request.arguments.begin(), request.arguments.end());
    // Pointers are taken once the vector has its full length: growing it could move the strings,
    // and a short string may keep its characters inside itself.
    for (auto& argument : command.argument_strings)
        command.argv.push_back(argument.data());
    command.argv.push_back(nullptr);
    for (auto& entry : command.environment_strings)
        command.envp.push_back(entry.data());
    command.envp.push_back(nullptr);
    // Moved into the optional, so the vectors hand over their storage and argv and envp stay
    // valid. A copy would still point into the strings of the original.
    return command;
}

void close_quietly(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

// Gives the raw wait status, for record_status. No value means either that the child still runs
// (with WNOHANG) or that waitpid failed, for example because the child was reaped before; callers
// cannot tell which.
std::optional<int> reap(pid_t pid, int options)
{
    while (true) {
        int status = 0;
        pid_t got = ::waitpid(pid, &status, options);
        if (got == pid)
            return status;
        if (got < 0 && errno == EINTR)
            continue;
        return std::nullopt;
    }
}

int open_pidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    // The kernel makes process descriptors close-on-exec.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    // Callers take a negative descriptor as the sign to wake at intervals instead, and do the same
    // when the system call fails.
    return -1;
#endif
}

// posix_spawn with /dev/null as input, standard output and standard error
// into `output_fd` (or /dev/null when it is -1), default signal handling, no
// blocked signals and a process group of the child's own. Returns the
// spawn's error number, 0 on success.
int spawn_in_own_group(const PreparedCommand& command, int output_fd, pid_t& pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (output_fd >= 0) {
        // The copies made by dup2 are not close-on-exec, so they live through the exec. Actions
        // run in the order they are added, so closing all above standard error has to come after
        // these copies.
        posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output_fd, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // Descriptors some library opened without close-on-exec stay ours too.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t all_signals;
    sigfillset(&all_signals);
    sigdelset(&all_signals, SIGKILL);
    sigdelset(&all_signals, SIGSTOP);
    // Without its flag, each attribute set below would have no effect.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group 0 asks for a new group whose id is the child's own process id, which is what lets
    // signal_group reach it as -pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    // The mask and ignored signals both pass through exec, so a SIGTERM blocked or ignored here
    // would otherwise not end the child.
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    posix_spawnattr_setsigdefault(&attributes, &all_signals);

    int spawn_error = ::posix_spawn(&pid, command.path.c_str(), &actions, &attributes, command.argv.data(), command.envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return spawn_error;
}

// The children of run_child that the program's end ends or waits for. An
// entry leaves only once its child has been reaped, so its process id and
// group cannot belong to another process while it is listed.
struct TrackedChild {
    pid_t pid = 0;
    AtProgramEnd at_program_end = AtProgramEnd::Leave;
    std::string watched_file;
};

struct TrackedChildren {
    std::mutex lock;
    std::condition_variable reaped;
    std::vector<TrackedChild> children;
    // Once set, run_child starts no more tracked children; only reset_children_end_for_test clears
    // it. Like the list, it is read and written under `lock`.
    bool ending = false;
};

TrackedChildren& tracked_children()
{
    static TrackedChildren tracked;
    return tracked;
}

// Called after the child has been reaped. The notice wakes end_children_at_program_end, which then
// looks at the list again.
void forget_child(pid_t pid)
{
    TrackedChildren& tracked = tracked_children();
    {
        std::lock_guard guard(tracked.lock);
        std::erase_if(tracked.children, [pid](const TrackedChild& child) { return child.pid == pid; });
    }
    tracked.reaped.notify_all();
}

// The pid must be above 1, since kill reads 0 as the caller's own group and -1 as every process it
// may signal. The second call still reaches the child where signalling the group fails. Errors are
// ignored, as the child may already have ended.
void signal_group(pid_t pid, int signal_number)
{
    ::kill(-pid, signal_number);
    ::kill(pid, signal_number);
}

std::optional<off_t> file_size(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return info.st_size;
}

// A file that does not exist yet, or whose size cannot be read, is not past the cap, and neither
// is one of exactly the cap.
bool past_file_cap(const ChildRequest& request)
{
    if (request.watched_file.empty())
        return false;
    auto size = file_size(request.watched_file);
    return size && static_cast<std::size_t>(*size) > request.watched_file_cap_bytes;
}

// Open means the pipe is empty for now, Closed that it reached its end or failed, Capped that more
// came than there was room for.
enum class Drain { Open, Closed, Capped };

// Reads what the pipe holds now, keeping at most the cap.
Drain drain_output(int fd, std::size_t cap, std::string& output)
{
    char buffer[16384];
    // The descriptor must be non-blocking, or the last read would wait instead of giving EAGAIN. A
    // child that writes without pause cannot hold the loop for ever, because the cap ends it.
    while (true) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN ? Drain::Open : Drain::Closed;
        }
        if (got == 0)
            return Drain::Closed;
        // With a cap of 10 and 8 bytes kept, room is 2: a read of 5 keeps 2 and gives Capped,
        // while a read of 2 fills the cap exactly and goes on. The inner min keeps the unsigned
        // subtraction from wrapping.
        std::size_t room = cap - std::min(cap, output.size());
        output.append(buffer, std::min(room, static_cast<std::size_t>(got)));
        if (static_cast<std::size_t>(got) > room)
            return Drain::Capped;
    }
}

enum class Ending { Exited, TimedOut, OutputCapped, FileCapped };

void describe_failure(const ChildRequest& request, Ending ending, ChildResult& result)
{
    switch (ending) {
    case Ending::TimedOut:
        result.error = fmt::format("{} did not finish within {} seconds", request.program, request.time_limit_seconds);
        return;
    case Ending::OutputCapped:
        result.error = fmt::format("{} wrote more than {} bytes of output", request.program, request.output_cap_bytes);
        return;
    case Ending::FileCapped:
        result.error = fmt::format("{} grew {} past {} bytes", request.program, request.watched_file, request.watched_file_cap_bytes);
        return;
    case Ending::Exited:
        break;
    }
    // The signal is tested first, because a child ended by one keeps exit_status at -1, which the
    // next test would report as an exit. Status 0 leaves the error empty.
    if (result.signal != 0)
        result.error = fmt::format("{} was ended by signal {}", request.program, result.signal);
    else if (result.exit_status != 0)
        result.error = fmt::format("{} exited with status {}", request.program, result.exit_status);
}

// At most one field is set; the other keeps its default of -1 or 0, which succeeded() and
// describe_failure rely on.
void record_status(int status, ChildResult& result)
{
    if (WIFEXITED(status))
        result.exit_status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
}

// Follows a started child until it ends or a limit is reached, and says which.
Ending follow_child(const ChildRequest& request, pid_t pid, int output_fd, ChildResult& result, std::optional<int>& status)
{
    using Steady = std::chrono::steady_clock;
    const bool limited = request.time_limit_seconds > 0;
    const auto deadline = Steady::now()
        + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(limited ? request.time_limit_seconds : 0));
    const int pidfd = open_pidfd(pid);
    bool output_open = true;
    Ending ending = Ending::Exited;

    while (true) {
        int timeout_ms = -1;
        // A growing file does not wake poll, and without a process descriptor neither does the
        // child's end, so both need a wake-up at intervals.
        if (!request.watched_file.empty() || pidfd < 0)
            timeout_ms = WATCH_INTERVAL_MS;
        if (limited) {
            // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning with a timeout of 0.
            // The clamp turns a passed deadline into 0 and makes a far one fit an int.
            auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now()).count();
            int left = static_cast<int>(std::clamp<decltype(left_ms)>(left_ms, 0, 1 << 30));
            // A timeout of -1 means no limit to poll, but min would pick it as the smallest, so it
            // is replaced instead of compared.
            timeout_ms = timeout_ms < 0 ? left : std::min(timeout_ms, left);
        }
        pollfd watched[2] {};
        nfds_t count = 0;
        // A closed pipe reports ready at every poll, so it is left out from then on; otherwise the
        // loop would spin until the child ends.
        if (output_open)
            watched[count++] = { output_fd, POLLIN, 0 };
        if (pidfd >= 0)
            watched[count++] = { pidfd, POLLIN, 0 };
        // The revents are not looked at: the steps below ask each source themselves, so a wake-up
        // by output, time or signal takes the same path.
        int ready = ::poll(watched, count, timeout_ms);
        if (ready < 0 && errno != EINTR)
            break;

        if (output_open) {
            Drain drained = drain_output(output_fd, request.output_cap_bytes, result.output);
            if (drained == Drain::Capped) {
                ending = Ending::OutputCapped;
                break;
            }
            output_open = drained == Drain::Open;
        }
        // The child's end, not the pipe's: something it started may hold the
        // pipe open for much longer (a browser started by xdg-open).
        bool ended = false;
        // The descriptor turns readable when the child ends but does not reap it, so `status`
        // stays empty and run_child does the reaping. The other branch reaps at once and hands the
        // status over.
        if (pidfd >= 0) {
            pollfd probe { pidfd, POLLIN, 0 };
            ended = ::poll(&probe, 1, 0) > 0;
        } else {
            status = reap(pid, WNOHANG);
            ended = status.has_value();
        }
        if (ended) {
            // The child may have written between the drain above and its end, so the pipe is
            // emptied once more.
            if (output_open && drain_output(output_fd, request.output_cap_bytes, result.output) == Drain::Capped)
                ending = Ending::OutputCapped;
            break;
        }
        // The file and the clock are checked after the child's end, so a child that finishes just
        // at the deadline counts as Exited, not TimedOut.
        if (past_file_cap(request)) {
            ending = Ending::FileCapped;
            break;
        }
        if (limited && Steady::now() >= deadline) {
            ending = Ending::TimedOut;
            break;
        }
    }
    close_quietly(pidfd);
    return ending;
}

}

namespace {

// The meanings of curl's exit statuses that a fetch over HTTPS meets.
std::string_view curl_exit_meaning(int status)
{
    switch (status) {
    case 1: return "protocol not allowed";
    case 3: return "malformed address";
    case 5: return "could not resolve the proxy";
    case 6: return "could not resolve the host";
    case 7: return "could not connect";
    case 16: return "HTTP/2 error";
    case 18: return "the answer was cut short";
    case 22: return "the server answered with an error";
    case 23: return "could not write the answer";
    case 26: return "could not read";
    case 27: return "out of memory";
    case 28: return "timed out";
    case 35: return "TLS handshake failed";
    case 47: return "too many redirects";
    case 52: return "empty answer";
    case 55: return "could not send";
    case 56: return "could not receive";
    case 58: return "problem with the local certificate";
    case 60: return "the server's certificate is not trusted";
    case 61: return "unknown transfer encoding";
    case 63: return "the answer is larger than allowed";
    case 77: return "could not read the certificate authorities";
    case 92: return "HTTP/2 stream error";
    default: return "see curl's manual";
    }
}

// The status in curl's "The requested URL returned error: 404".
std::optional<int> http_error_status(std::string_view output)
{
    constexpr std::string_view MARK = "returned error: ";
    size_t at = output.find(MARK);
    if (at == std::string_view::npos)
        return std::nullopt;
    size_t digits = at + MARK.size();
    int status = 0;
    size_t count = 0;
    // "returned error: 404" builds 4, 40, then 404. If the output stops or another character comes
    // before the third digit, no status is given.
    while (digits + count < output.size() && count < 3 && output[digits + count] >= '0' && output[digits + count] <= '9')
        status = status * 10 + (output[digits + count++] - '0');
    if (count != 3)
        return std::nullopt;
    return status;
}

}

std::string curl_failure_reason(const ChildResult& result)
{
    if (result.succeeded())
        return {};
    // The runner's own limits and a failed start are told by its error.
    if (!result.started || result.timed_out || result.capped || result.signal != 0 || result.exit_status < 0)
        return result.error;
    std::string reason = fmt::format("curl exit {} ({})", result.exit_status, curl_exit_meaning(result.exit_status));
    // Only exit 22 is searched for an HTTP status. With "returned error: 404" in the output the
    // reason reads "curl exit 22 (the server answered with an error), HTTP status 404".
    if (std::optional<int> status = result.exit_status == 22 ? http_error_status(result.output) : std::nullopt)
        reason += fmt::format(", HTTP status {}", *status);
    return reason;
}

bool ChildResult::succeeded() const
{
    // The exit status is not enough alone: a child that exited with 0 still failed if its watched
    // file went past the cap.
    return started && exit_status == 0 && signal == 0 && !timed_out && !capped;
}

bool is_executable_file(const std::string& path)
{
    struct stat info {};
    // stat follows symbolic links, so a link to a program counts. The regular file test is needed
    // because folders can carry execute permission too.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

ChildResult run_child(const ChildRequest& request)
{
    ChildResult result;
    auto command = prepare_command(request, result.error);
    if (!command)
        return result;

    // Close-on-exec keeps a child started meanwhile by another thread from inheriting the write
    // end and delaying the end of file. Our own write end is closed right after the spawn for the
    // same reason.
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        result.error = fmt::format("could not start {}: {}", request.program, std::strerror(errno));
        return result;
    }

    pid_t pid = 0;
    int spawn_error = 0;
    // Leave children are not listed, so the program's end neither waits for them nor keeps new
    // ones from starting.
    const bool tracked = request.at_program_end != AtProgramEnd::Leave;
    if (tracked) {
        // Started and listed in one step, so that the program's end either
        // finds the child or has kept it from starting.
        TrackedChildren& children = tracked_children();
        std::lock_guard guard(children.lock);
        if (children.ending) {
            ::close(pipe_fds[0]);
            ::close(pipe_fds[1]);
            result.error = fmt::format("{} not started: the program is ending", request.program);
            return result;
        }
        spawn_error = spawn_in_own_group(*command, pipe_fds[1], pid);
        if (spawn_error == 0)
            children.children.push_back({ pid, request.at_program_end, request.watched_file });
    } else {
        spawn_error = spawn_in_own_group(*command, pipe_fds[1], pid);
    }
    ::close(pipe_fds[1]);
    if (spawn_error != 0) {
        ::close(pipe_fds[0]);
        result.error = fmt::format("could not start {}: {}", request.program, std::strerror(spawn_error));
        return result;
    }
    // Next the read end is made non-blocking, as drain_output needs. The child's write end is not
    // affected and still blocks when the pipe is full.
    result.started = true;
    ::fcntl(pipe_fds[0], F_SETFL, ::fcntl(pipe_fds[0], F_GETFL) | O_NONBLOCK);

    // Filled by follow_child only where it had no process descriptor and reaped the child itself.
    std::optional<int> status;
    Ending ending = follow_child(request, pid, pipe_fds[0], result, status);
    ::close(pipe_fds[0]);
    if (ending != Ending::Exited) {
        // The whole group, so that nothing the child started keeps going.
        signal_group(pid, SIGKILL);
    }
    if (!status)
        status = reap(pid, 0);
    // This has to follow the reaping, because end_children_at_program_end takes an empty list to
    // mean that no tracked child is left.
    if (tracked)
        forget_child(pid);
    if (status)
        record_status(*status, result);
    else if (ending == Ending::Exited)
        result.error = fmt::format("{} ended, but its exit status could not be had", request.program);
    // A child can outgrow the cap and exit between two looks at the file, so it is measured once
    // more; even an exit status of 0 then counts as capped.
    if (ending == Ending::Exited && past_file_cap(request))
        ending = Ending::FileCapped;
    result.timed_out = ending == Ending::TimedOut;
    result.capped = ending == Ending::OutputCapped || ending == Ending::FileCapped;
    // Skipped when the status could not be had, since describe_failure would put "exited with
    // status -1" over the error set above.
    if (status || ending != Ending::Exited)
        describe_failure(request, ending, result);
    return result;
}

// The lock is held except during the two waits, which is when threads in run_child can take their
// children off the list. Those threads must keep running, or this does not return.
void end_children_at_program_end(double grace_seconds)
{
    TrackedChildren& tracked = tracked_children();
    std::unique_lock guard(tracked.lock);
    // Set under the lock that run_child holds while it spawns and lists, so from here on the list
    // can only shrink.
    tracked.ending = true;
    std::vector<std::string> partial_files;
    auto each_to_end = [&](const std::function<void(const TrackedChild&)>& step) {
        for (const TrackedChild& child : tracked.children)
            if (child.at_program_end == AtProgramEnd::End)
                step(child);
    };
    each_to_end([&](const TrackedChild& child) {
        signal_group(child.pid, SIGTERM);
        // Copied, because the entry is gone from the list by the time the file is removed.
        if (!child.watched_file.empty())
            partial_files.push_back(child.watched_file);
    });
    auto no_end_left = [&] {
        return std::none_of(tracked.children.begin(), tracked.children.end(),
            [](const TrackedChild& child) { return child.at_program_end == AtProgramEnd::End; });
    };
    const auto grace = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::max(0.0, grace_seconds)));
    // The wait gives true as soon as no End child is listed, and false if some are left when the
    // grace runs out. WaitForIt children do not count here and get no signal.
    if (!tracked.reaped.wait_for(guard, grace, no_end_left))
        each_to_end([](const TrackedChild& child) { signal_group(child.pid, SIGKILL); });
    // Their own threads reap them: a WaitForIt child within its own time
    // limit, an End one as soon as it is gone.
    tracked.reaped.wait(guard, [&] { return tracked.children.empty(); });
    guard.unlock();
    // Removed only after the reaping, as a child still running could create its file again. A
    // child that finished during the grace time loses its file too.
    for (const std::string& path : partial_files)
        ::unlink(path.c_str());
}

void reset_children_end_for_test()
{
    TrackedChildren& tracked = tracked_children();
    std::lock_guard guard(tracked.lock);
    tracked.ending = false;
}

DetachedStart start_detached(const ChildRequest& request)
{
    DetachedStart start;
    auto command = prepare_command(request, start.error);
    if (!command)
        return start;

    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int report[2];
    if (null_fd < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
        start.error = fmt::format("could not start {}: {}", request.program, std::strerror(errno));
        close_quietly(null_fd);
        return start;
    }

    // No handler of ours may run in the children between fork and exec.
    sigset_t all_signals;
    // The caller's mask, put back in the parent after the fork; the children keep all signals
    // blocked until the grandchild clears its mask.
    sigset_t previous_mask;
    sigfillset(&all_signals);
    ::pthread_sigmask(SIG_SETMASK, &all_signals, &previous_mask);

    pid_t intermediate = ::fork();
    if (intermediate == 0) {
        // Only async-signal-safe calls from here to exec.
        ::setsid();
        // The first child leads the new session, but the grandchild does not, so it cannot gain a
        // controlling terminal by opening one. The first child then exits, which hands the
        // grandchild to another parent.
        pid_t grandchild = ::fork();
        if (grandchild != 0) {
            if (grandchild < 0) {
                // A failed second fork is reported through the same pipe as a failed exec, so the
                // parent reads both alike.
                int error = errno;
                (void)!::write(report[1], &error, sizeof error);
            }
            ::_exit(grandchild < 0 ? 1 : 0);
        }
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        // Handlers are replaced before the mask is cleared, so that a pending signal cannot run
        // one of ours. The calls for SIGKILL and SIGSTOP fail, and that is ignored.
        for (int signal_number = 1; signal_number < NSIG; ++signal_number)
            ::sigaction(signal_number, &default_action, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(null_fd, STDERR_FILENO);
#ifdef SYS_close_range
        ::syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
#endif
        ::execve(command->path.c_str(), command->argv.data(), command->envp.data());
        // Reached only when execve failed. The pipe can still be written because close_range was
        // told to mark the descriptors close-on-exec, not to close them.
        int error = errno;
        (void)!::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    // Kept at once, since the calls below may change errno.
    int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    ::close(report[1]);
    ::close(null_fd);
    if (intermediate < 0) {
        ::close(report[0]);
        start.error = fmt::format("could not start {}: {}", request.program, std::strerror(fork_error));
        return start;
    }
    // The first child exits right after its own fork, so this does not wait for the program that
    // was started.
    reap(intermediate, 0);

    // End of file without a number: the exec went through and closed the pipe.
    int child_error = 0;
    size_t got = 0;
    // This blocks until the exec succeeds or an error number arrives. The parent's own write end
    // is closed above, or the end of file would not come.
    while (got < sizeof child_error) {
        ssize_t part = ::read(report[0], reinterpret_cast<char*>(&child_error) + got, sizeof child_error - got);
        if (part < 0 && errno == EINTR)
            continue;
        if (part <= 0)
            break;
        got += static_cast<size_t>(part);
    }
    ::close(report[0]);
    if (got == sizeof child_error) {
        start.error = fmt::format("could not start {}: {}", request.program, std::strerror(child_error));
        return start;
    }
    start.started = true;
    return start;
}

RunningChild start_child(const ChildRequest& request)
{
    RunningChild child;
    auto command = prepare_command(request, child.error);
    if (!command)
        return child;
    pid_t pid = 0;
    // The -1 sends both outputs to /dev/null. The child is not listed, so
    // end_children_at_program_end does not end it.
    if (int spawn_error = spawn_in_own_group(*command, -1, pid); spawn_error != 0) {
        child.error = fmt::format("could not start {}: {}", request.program, std::strerror(spawn_error));
        return child;
    }
    child.pid = pid;
    return child;
}

std::optional<ChildResult> poll_child(int pid)
{
    // waitpid takes 0 and -1 to mean other children than one given process, and could reap one
    // that run_child waits for.
    if (pid <= 0)
        return std::nullopt;
    std::optional<int> status = reap(pid, WNOHANG);
    if (!status)
        return std::nullopt;
    ChildResult result;
    // `error` stays empty even for a failed child; the exit status or signal tells. The result can
    // be had once, since the child is now reaped.
    result.started = true;
    record_status(*status, result);
    return result;
}

ChildResult end_child(int pid, double grace_seconds)
{
    ChildResult result;
    if (pid <= 0) {
        result.error = "no child to end";
        return result;
    }
    result.started = true;
    // Unreaped, the child keeps its process id and group, so neither can
    // belong to another process yet.
    signal_group(pid, SIGTERM);
    std::optional<int> status;
    const int pidfd = open_pidfd(pid);
    const auto deadline = std::chrono::steady_clock::now()
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(std::max(0.0, grace_seconds)));
    // Reaping is tried before the deadline is looked at, so even with a grace of 0 a child that is
    // already gone gives its status and gets no SIGKILL.
    while (!(status = reap(pid, WNOHANG))) {
        auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left_ms <= 0)
            break;
        // With 2 seconds left this waits 20 ms, with 7 ms left only 7. A process descriptor cuts
        // the wait short when the child ends; without one, poll merely sleeps.
        int wait_ms = static_cast<int>(std::min<decltype(left_ms)>(left_ms, WATCH_INTERVAL_MS));
        if (pidfd >= 0) {
            pollfd probe { pidfd, POLLIN, 0 };
            ::poll(&probe, 1, wait_ms);
        } else {
            ::poll(nullptr, 0, wait_ms);
        }
    }
    close_quietly(pidfd);
    if (!status) {
        signal_group(pid, SIGKILL);
        // This can block, because SIGKILL cannot be caught or ignored.
        status = reap(pid, 0);
    }
    if (status)
        record_status(*status, result);
    else
        result.error = fmt::format("process {} was not ours to reap", pid);
    return result;
}

}
