#pragma once
// Every child process the program starts (curl, xdg-open, gsettings, pkexec
// and the helper tool, unzip, the relaunch, the sound player) goes through here: started from an
// argument list, never through a shell, with its output, the size of a file it
// writes and its running time kept within the caller's limits.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovrin {

// What becomes of a child of run_child that still runs when the program ends
// (end_children_at_program_end).
enum class AtProgramEnd {
    // Left to run on (a browser that xdg-open started, the helper's install).
    Leave,
    // Waited for: its work is cut nowhere (an unzip of an install).
    WaitForIt,
    // Ended with its process group, and its watched file removed: a fetch
    // whose answer nobody will read.
    End,
};

struct ChildRequest {
    // A path, or a bare name looked up in PATH.
    std::string program;
    // The arguments after the program's own name (argv[1] onwards).
    std::vector<std::string> arguments;
    // Extra "NAME=value" entries, added to the inherited environment or
    // replacing an inherited entry of the same name.
    std::vector<std::string> environment;
    // When set, the child inherits nothing but the entries named in
    // `kept_environment`, and starts from CLEAN_ENVIRONMENT (then
    // `environment` is added): a child that handles downloaded data must not
    // be steered by whatever the user's environment holds (UNZIP, LD_PRELOAD, ...).
    bool clean_environment = false;
    std::vector<std::string> kept_environment;
    // Standard output and standard error together; the child is ended once it
    // writes more than this.
    std::size_t output_cap_bytes = 1 << 20;
    // A file the child writes (curl -o); when set, the child is ended once the
    // file grows past watched_file_cap_bytes.
    std::string watched_file;
    std::size_t watched_file_cap_bytes = 0;
    // The child is killed after this many seconds; zero or less waits for ever.
    double time_limit_seconds = 60;
    AtProgramEnd at_program_end = AtProgramEnd::Leave;
};

// What a child started with a clean environment begins with.
inline const std::vector<std::string> CLEAN_ENVIRONMENT { "PATH=/usr/bin:/bin", "LANG=C.UTF-8" };

// The inherited variables a curl child keeps in a clean environment: the
// user's proxy settings, which only route the request (certificates are
// still checked)...
inline const std::vector<std::string> CURL_PROXY_VARIABLES { "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
    "ALL_PROXY", "no_proxy", "NO_PROXY" };
// ... and the certificate authorities the user chose, which a proxy that
// looks into HTTPS needs (an update archive is still checked against the
// signed feed and manifest).
inline const std::vector<std::string> CURL_CERTIFICATE_VARIABLES { "SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE" };
// Both lists: what a curl child keeps.
inline const std::vector<std::string> CURL_KEPT_VARIABLES = [] {
    std::vector<std::string> kept = CURL_PROXY_VARIABLES;
    kept.insert(kept.end(), CURL_CERTIFICATE_VARIABLES.begin(), CURL_CERTIFICATE_VARIABLES.end());
    return kept;
}();

struct ChildResult {
    bool started = false;
    // The exit status when the child exited, else -1.
    int exit_status = -1;
    // The signal that ended the child, else 0.
    int signal = 0;
    bool timed_out = false;
    // The output or the watched file went past its cap and the child was ended.
    bool capped = false;
    // Standard output and standard error interleaved as written, at most
    // output_cap_bytes of it.
    std::string output;
    // Why the run failed, in words for the log; empty on success.
    std::string error;

    // Started, exited with status 0, not timed out and not capped.
    bool succeeded() const;
};

// Runs the child to its end (or until a limit ends it) and reaps it. The child
// gets /dev/null as its input, its own process group (so a time-out or a cap
// ends whatever it started too) and no descriptor of ours but its output.
ChildResult run_child(const ChildRequest& request);

// At the program's end: from now on run_child refuses to start a child that
// is to be ended or waited for. The End children that run get SIGTERM to
// their process group (SIGKILL after `grace_seconds`) and their watched
// files are removed; this returns once every End and WaitForIt child has
// been reaped by the thread that runs it.
void end_children_at_program_end(double grace_seconds = 2);

// Starts taking such children again, for the next test.
void reset_children_end_for_test();

struct DetachedStart {
    bool started = false;
    std::string error;
};

// Starts the child in a session of its own (double fork and setsid), so that
// it outlives this process and is never our zombie; input and output go to
// /dev/null. Only the arguments and environment of the request are used. A
// failed exec is reported here through a close-on-exec pipe.
DetachedStart start_detached(const ChildRequest& request);

// A child started to run beside the program (a sound player); the caller
// owns it and reaps it with poll_child or end_child.
struct RunningChild {
    // The child's process id, or -1 when it could not be started.
    int pid = -1;
    // Why it could not be started, in words for the log.
    std::string error;

    bool started() const { return pid > 0; }
};

// Starts the child and returns at once. It gets /dev/null as its input and
// output, its own process group and no descriptor of ours. Only the program,
// arguments and environment of the request are used.
RunningChild start_child(const ChildRequest& request);

// How the child ended, once it has ended (it is reaped then); none while it
// still runs or when it is not ours.
std::optional<ChildResult> poll_child(int pid);

// Ends a child of start_child: SIGTERM to its process group, SIGKILL once
// `grace_seconds` have passed, and reaps it, so no zombie is left.
ChildResult end_child(int pid, double grace_seconds = 2);

// Why a curl run failed, in words for the log: curl's exit status and its
// meaning, the HTTP status of an error answer (curl's "-f"), or the limit
// that ended it; empty when it succeeded.
std::string curl_failure_reason(const ChildResult& result);

// Whether `path` is a regular file this process may execute.
bool is_executable_file(const std::string& path);

// What callers take in place of run_child, so tests can put stand-ins there.
using ChildRunner = std::function<ChildResult(const ChildRequest&)>;

}
