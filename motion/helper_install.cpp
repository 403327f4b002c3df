// The helper's installation and removal: shell scripts carried as text and
// run as root by pkexec from an argument list, and the hardware probe.

#include "motion/helper_install.h"

#include "base/log.h"
#include "base/text.h"
#include "motion/build_settings.h"
#include "motion/motion_switch.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tovrin {

// Builds root shell scripts that install or remove the sensor helper, runs them through pkexec on
// a worker and publishes the outcome in atomics. A script is a shared prelude plus an install or
// removal body. The install path checks the file and the pin before a job starts; both paths then
// meet in start_privileged_job, which claims the single slot in HELPER_JOB and hands
// run_privileged_job to the worker. The slot stays done or failed until it is set back to idle,
// and until then a further job is dropped.
std::atomic<uint8_t> HELPER_JOB { HELPER_JOB_IDLE };
// Set on two paths: before a job when the configured pin is malformed, and after one whose error
// text carries REFUSAL_MARKER.
std::atomic<bool> HELPER_REFUSED { false };

namespace {

constexpr std::size_t PIN_DIGITS = 64;
// Units and a socket under this name are cleared by both scripts, so the old helper does not stay
// beside the new one.
constexpr std::string_view FORMER_LABEL = "com.dravelin.sensord";
constexpr std::string_view FORMER_SOCKET_NAME = "dravelin-sensord.sock";
// pkexec's exit status when the password dialog was dismissed.
constexpr int PKEXEC_DISMISSED = 126;
// Must stay the same text as the start of the digest message in INSTALL_BODY, since that message
// is how the refusal gets back from the root shell.
constexpr std::string_view REFUSAL_MARKER = "tovrin-helper-refused";
constexpr uint32_t SENSOR_USAGE_PAGE = 0xFF00;
constexpr uint32_t ACCELEROMETER_USAGE = 3;
constexpr uint32_t GYROSCOPE_USAGE = 9;

// Shell settings, the paths of this configuration and the one helper both
// scripts share.
std::string script_prelude(const HelperInstallConfig& config)
{
    // Keeps the trailing slash: "/run/a.sock" gives "/run/". Without a slash, rfind returns npos,
    // npos + 1 wraps to 0 and the folder is empty, leaving a bare socket name.
    std::string socket_folder = config.socket_path.substr(0, config.socket_path.rfind('/') + 1);
    // This text goes through fmt, so a literal shell brace is written twice, and the six {} take
    // the arguments below in order. The four configured values are shell-quoted; the two labels
    // are constants with no character special to the shell.
    return fmt::format(R"SCRIPT(set -eu
PATH=/usr/bin:/bin:/usr/sbin:/sbin
export PATH
umask 077
unset CDPATH
ROOT={}
SERVICE_MANAGER={}
SOCKET={}
FORMER_SOCKET={}
LABEL={}
FORMER={}
DIR="$ROOT/usr/local/libexec"
UNITS="$ROOT/etc/systemd/system"
OWNER=root:root
if [ "$(id -u)" != 0 ]; then
    echo "run this with sudo" >&2
    exit 1
fi
stop_units() {{
    "$SERVICE_MANAGER" disable --now "$1.socket" "$1.service" > /dev/null 2>&1 || true
}}
remove_units() {{
    rm -f "$UNITS/$1.socket" "$UNITS/$1.socket.new" "$UNITS/$1.service" "$UNITS/$1.service.new" "$DIR/$1"
}}
)SCRIPT",
        shell_quote(config.script_root), shell_quote(config.service_manager), shell_quote(config.socket_path),
        shell_quote(socket_folder + std::string(FORMER_SOCKET_NAME)), HELPER_LABEL, FORMER_LABEL);
}

// Appended after the prelude without passing through fmt, so braces are single here. The order
// matters: the source is copied into a root-made work folder, the copy is hashed, and only a
// matching copy goes on to stop the units, so a refusal leaves the installed helper running. The
// work folder lies inside $DIR, which makes the final mv a rename within one folder.
constexpr std::string_view INSTALL_BODY = R"SCRIPT(USAGE="usage: install-sensord.sh <path to sensord> <uid of the user> <sha256 of sensord>"
if [ "$#" -ne 3 ]; then
    echo "$USAGE" >&2
    exit 1
fi
SOURCE=$1
USER_ID=$2
PIN=$3
case "$SOURCE" in
    /*) ;;
    *)
        echo "$USAGE" >&2
        exit 1 ;;
esac
if [ -L "$SOURCE" ] || [ ! -f "$SOURCE" ]; then
    echo "$USAGE" >&2
    exit 1
fi
# A leading zero is refused too: "00" is root as well.
case "$USER_ID" in
    '' | *[!0-9]* | 0*)
        echo "need the numeric id of the user (not root): $USER_ID" >&2
        exit 1 ;;
esac
case "$PIN" in
    '' | *[!0-9a-f]*)
        echo "$USAGE" >&2
        exit 1 ;;
esac
if [ "${#PIN}" -ne 64 ]; then
    echo "$USAGE" >&2
    exit 1
fi

if [ ! -e "$DIR" ] && [ ! -L "$DIR" ]; then
    mkdir -p "$DIR"
    chmod 755 "$DIR"
    chown "$OWNER" "$DIR"
fi
if [ -L "$DIR" ] || [ ! -d "$DIR" ]; then
    echo "$DIR is not a plain directory, not installing" >&2
    exit 1
fi
MODE=$(stat -c %a "$DIR")
if [ $((0$MODE & 022)) -ne 0 ]; then
    echo "$DIR is writable by others, not installing" >&2
    exit 1
fi
if [ "$(stat -c %U:%G "$DIR")" != "$OWNER" ]; then
    echo "$DIR is not owned by $OWNER, not installing" >&2
    exit 1
fi

WORK=$(mktemp -d "$DIR/.tovrin-install.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
trap 'exit 1' HUP INT TERM
# The user can change the source's path while this runs as root, so it is
# walked from "/" one folder at a time, each folder entered checked to be
# the one named there (a link swapped in leads elsewhere and is refused),
# and the file is opened by its bare name in the last one with links
# refused. At most 32 MiB is copied; a larger file is cut, so its digest
# never matches.
copy_source() (
    set -f
    cd -P /
    HERE=
    REST=${SOURCE#/}
    while :; do
        case "$REST" in
            */*)
                PART=${REST%%/*}
                REST=${REST#*/} ;;
            *) break ;;
        esac
        case "$PART" in
            '' | .) continue ;;
            ..) exit 1 ;;
        esac
        cd -P -- "$PART" || exit 1
        HERE=$HERE/$PART
        [ "$(pwd -P)" = "$HERE" ] || exit 1
    done
    case "$REST" in
        '' | . | ..) exit 1 ;;
    esac
    dd if="$REST" of="$WORK/sensord" iflag=nofollow,nonblock,count_bytes bs=65536 count=33554432 status=none
)
if ! copy_source 2> /dev/null; then
    echo "$SOURCE cannot be read without following links, not installing" >&2
    exit 1
fi
GOT=$(/usr/bin/sha256sum "$WORK/sensord" 2> /dev/null) || GOT=
GOT=${GOT%% *}
# The digest of what was read is never told: it may be of a file the user
# could not read.
if [ "$GOT" != "$PIN" ]; then
    echo "tovrin-helper-refused: sensord does not match this build of Tovrin (want $PIN)" >&2
    exit 3
fi
chown "$OWNER" "$WORK/sensord"
chmod 755 "$WORK/sensord"

stop_units "$LABEL"
rm -f "$SOCKET"
stop_units "$FORMER"
remove_units "$FORMER"
rm -f "$FORMER_SOCKET"
mv -f "$WORK/sensord" "$DIR/$LABEL"

if [ ! -d "$UNITS" ]; then
    mkdir -p "$UNITS"
    chmod 755 "$UNITS"
fi
write_unit() {
    cat > "$UNITS/$1.new"
    chown "$OWNER" "$UNITS/$1.new"
    chmod 644 "$UNITS/$1.new"
    mv -f "$UNITS/$1.new" "$UNITS/$1"
}
write_unit "$LABEL.service" << EOF
[Unit]
Description=Tovrin motion sensor helper
Requires=$LABEL.socket

[Service]
ExecStart="$DIR/$LABEL" --uid $USER_ID
EOF
write_unit "$LABEL.socket" << EOF
[Unit]
Description=Tovrin motion sensor helper socket

[Socket]
ListenStream=$SOCKET
SocketUser=$USER_ID
SocketMode=0600

[Install]
WantedBy=sockets.target
EOF
"$SERVICE_MANAGER" daemon-reload
"$SERVICE_MANAGER" enable --now "$LABEL.socket"
echo "installed $LABEL for user $USER_ID"
)SCRIPT";

// Takes no arguments. Units are stopped before their files go, and the reload ends in "|| true"
// because the prelude's set -e would otherwise turn its failure into a failed removal.
constexpr std::string_view REMOVAL_BODY = R"SCRIPT(stop_units "$LABEL"
remove_units "$LABEL"
rm -f "$SOCKET"
stop_units "$FORMER"
remove_units "$FORMER"
rm -f "$FORMER_SOCKET"
"$SERVICE_MANAGER" daemon-reload > /dev/null 2>&1 || true
echo "removed $LABEL"
)SCRIPT";

// Capitals are refused because the script compares the pin as text with the output of sha256sum,
// which is lowercase.
bool is_helper_pin(std::string_view pin)
{
    if (pin.size() != PIN_DIGITS)
        return false;
    for (char digit : pin) {
        if (!((digit >= '0' && digit <= '9') || (digit >= 'a' && digit <= 'f')))
            return false;
    }
    return true;
}

std::string executable_folder()
{
    char path[4096];
    // readlink adds no terminating zero and cuts a long path silently, so a result that fills the
    // whole buffer counts as a failure.
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path)
        return {};
    std::string_view executable(path, static_cast<std::size_t>(length));
    return std::string(executable.substr(0, executable.rfind('/')));
}

// lstat does not follow a link, so a link named sensord is turned down here, as the script would
// do, but before the password dialog appears.
bool is_regular_file(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}

// The fields not set here keep their defaults: own folder, real user, run_child, a detached thread
// and 600 seconds.
HelperInstallConfig default_helper_install_config()
{
    const MotionBuildSettings& settings = motion_build_settings();
    HelperInstallConfig config;
    config.pkexec_path = settings.pkexec_path;
    config.script_root = settings.script_root;
    config.service_manager = settings.service_manager;
    config.socket_path = settings.socket_path;
    config.helper_pin = settings.helper_pin;
    return config;
}

// Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'. Empty
// text becomes '', which is still one word to the shell.
std::string shell_quote(std::string_view text)
{
    std::string quoted = "'";
    for (char character : text) {
        if (character == '\'')
            quoted += "'\\''";
        else
            quoted += character;
    }
    quoted += '\'';
    return quoted;
}

std::string install_script(const HelperInstallConfig& config)
{
    return script_prelude(config) + std::string(INSTALL_BODY);
}

std::string removal_script(const HelperInstallConfig& config)
{
    return script_prelude(config) + std::string(REMOVAL_BODY);
}

bool start_privileged_job(HelperJob job, const HelperInstallConfig& config)
{
    // The expected value for the exchange; on failure it is overwritten with the state found,
    // which is not used.
    uint8_t idle = HELPER_JOB_IDLE;
    if (!HELPER_JOB.compare_exchange_strong(idle, HELPER_JOB_RUNNING))
        return false;
    // Job and configuration are captured by value, since a detached thread can outlive the caller
    // and its references.
    auto body = [job = std::move(job), config] { run_privileged_job(job, config); };
    if (config.start_worker)
        config.start_worker(body);
    else
        std::thread(body).detach();
    return true;
}

void run_privileged_job(const HelperJob& job, const HelperInstallConfig& config)
{
    ChildRequest request;
    request.program = config.pkexec_path;
    // The last "sh" becomes $0, so the job's own arguments start at $1. They travel as separate
    // arguments, not as script text, and need no quoting.
    request.arguments = { "/bin/sh", "-c", job.script, "sh" };
    request.arguments.insert(request.arguments.end(), job.arguments.begin(), job.arguments.end());
    request.time_limit_seconds = config.time_limit_seconds;
    ChildResult result = config.runner ? config.runner(request) : run_child(request);

    if (result.succeeded()) {
        log_line(fmt::format("motion: {} done", job.name));
        // Runs before the state is stored, so whoever reads HELPER_JOB_DONE knows the completion
        // has returned.
        if (job.completion)
            job.completion();
        HELPER_JOB.store(HELPER_JOB_DONE);
    } else {
        // An exit status means something only when the child ended by itself; after a timeout, a
        // signal or capped output, 126 is not read as a dismissed dialog.
        bool ran_to_its_end = result.started && !result.timed_out && !result.capped && result.signal == 0;
        if (ran_to_its_end && result.exit_status == PKEXEC_DISMISSED) {
            log_line(fmt::format("motion: {} cancelled at the password dialog", job.name));
        } else {
            std::string text(trim_unicode_white_space(replace_invalid_utf8(result.output)));
            // The script's own words are preferred; the runner's error stands in when nothing was
            // printed or the run was cut short.
            if (text.empty() || !ran_to_its_end)
                text = result.error;
            log_line(fmt::format("motion: {} failed: {}", job.name, text));
            if (text.find(REFUSAL_MARKER) != std::string::npos)
                HELPER_REFUSED.store(true);
        }
        // Motion is switched off on a cancel as well as on a failure, before the failed state can
        // be seen.
        switch_motion(false);
        HELPER_JOB.store(HELPER_JOB_FAILED);
    }
    // Raised last, after either outcome, so a reader who sees the flag also finds the final job
    // state.
    MOTION_CHANGED.store(true);
}

// The two early exits need no password. A missing file leaves HELPER_JOB and HELPER_REFUSED as
// they were; a malformed pin counts as a refusal and is reported through both.
void install_sensor_helper(const HelperInstallConfig& config)
{
    std::string folder = config.executable_folder.empty() ? executable_folder() : config.executable_folder;
    std::string helper = folder + "/sensord";
    if (folder.empty() || !is_regular_file(helper)) {
        log_line("motion: no sensord next to the app, nothing to install");
        switch_motion(false);
        return;
    }
    if (!is_helper_pin(config.helper_pin)) {
        log_line("motion: this build has no helper pin, not installing");
        HELPER_REFUSED.store(true);
        switch_motion(false);
        // A running job keeps its state; only an idle slot takes the refusal.
        uint8_t idle = HELPER_JOB_IDLE;
        HELPER_JOB.compare_exchange_strong(idle, HELPER_JOB_FAILED);
        MOTION_CHANGED.store(true);
        return;
    }
    log_line("motion: installing the helper");
    HelperJob job;
    job.script = install_script(config);
    // The order must match $1, $2 and $3 in INSTALL_BODY. The script turns down user id 0, so a
    // process running as root needs user_id set.
    job.arguments = { helper, std::to_string(config.user_id.value_or(::getuid())), config.helper_pin };
    job.name = "install";
    // Motion is enabled from the worker, and only once the script has succeeded.
    job.completion = enable_motion;
    start_privileged_job(std::move(job), config);
}

// An empty completion is allowed, as the worker tests it before calling.
void remove_sensor_helper(std::function<void()> completion, const HelperInstallConfig& config)
{
    HelperJob job;
    job.script = removal_script(config);
    job.name = "removal";
    job.completion = std::move(completion);
    start_privileged_job(std::move(job), config);
}

// The two sensors may be separate entries in any order: (0xFF00, 3) with (0xFF00, 9) gives true,
// (0xFF00, 3) alone gives false, and usage 3 on another page is skipped.
bool motion_sensors_present(const std::vector<SensorDeviceUsage>& devices)
{
    bool accelerometer = false;
    bool gyroscope = false;
    for (const SensorDeviceUsage& device : devices) {
        if (device.usage_page != SENSOR_USAGE_PAGE)
            continue;
        accelerometer = accelerometer || device.usage == ACCELEROMETER_USAGE;
        gyroscope = gyroscope || device.usage == GYROSCOPE_USAGE;
    }
    return accelerometer && gyroscope;
}

// The empty list leaves both flags false, so the kept answer is false.
bool probe_motion_hardware()
{
    // No sensor devices of that kind exist on Linux to ask about.
    static const bool present = motion_sensors_present({});
    return present;
}

// Does not stop a running worker, which would still store its own outcome afterwards; a test
// should let its job finish first.
void reset_helper_install_for_test()
{
    HELPER_JOB.store(HELPER_JOB_IDLE);
    HELPER_REFUSED.store(false);
}

}
