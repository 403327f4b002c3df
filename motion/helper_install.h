#pragma once
// Installing and removing the privileged sensor helper: its install and
// removal scripts run as root through pkexec, one job at a time on a worker
// thread whose state the settings window polls; and whether the machine has
// the motion sensors at all.

#include "base/child_process.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

struct HelperInstallConfig {
    std::string pkexec_path;
    // Prefix of every installed path (empty on a real system).
    std::string script_root;
    std::string service_manager;
    std::string socket_path;
    // 64 lowercase hexadecimal digits, else this build cannot install the helper.
    std::string helper_pin;
    // Where "sensord" is looked for; empty: the running executable's folder.
    std::string executable_folder;
    // The user the helper serves; none: this process's real user.
    std::optional<uint32_t> user_id;
    // Runs pkexec; none: run_child.
    ChildRunner runner;
    // Runs a job's body; none: on a detached thread of its own.
    std::function<void(std::function<void()>)> start_worker;
    // The password dialog waits for the user, but not for ever.
    double time_limit_seconds { 600.0 };
};

// The build settings, the real runner and worker threads.
HelperInstallConfig default_helper_install_config();

enum HelperJobState : uint8_t {
    HELPER_JOB_IDLE = 0,
    HELPER_JOB_RUNNING = 1,
    HELPER_JOB_DONE = 2,
    HELPER_JOB_FAILED = 3,   // failed or cancelled
};

// Moves from idle only by compare-and-exchange, so one job runs at a time;
// the settings window's poll puts it back to idle after showing the result.
extern std::atomic<uint8_t> HELPER_JOB;
// The helper was not installed because it does not match this build.
extern std::atomic<bool> HELPER_REFUSED;

struct HelperJob {
    // A POSIX shell script, run as /bin/sh -c <script> sh <arguments...>.
    std::string script;
    std::vector<std::string> arguments;
    // "install" or "removal", for the log lines.
    std::string name;
    // Run on the worker thread after a successful run.
    std::function<void()> completion;
};

// The text in single quotes, each single quote inside written as '\''.
std::string shell_quote(std::string_view text);

// The scripts with this configuration's paths written into them; they read
// nothing from the environment. Install arguments: the helper file, the
// user's numeric id and the expected digest.
std::string install_script(const HelperInstallConfig& config);
std::string removal_script(const HelperInstallConfig& config);

// Starts the job on a worker when no other job is there (HELPER_JOB from
// idle to running); otherwise drops it and returns false.
bool start_privileged_job(HelperJob job, const HelperInstallConfig& config);

// The worker's body: runs the script as root through pkexec and records the
// outcome (done, cancelled at the password dialog, failed).
void run_privileged_job(const HelperJob& job, const HelperInstallConfig& config);

// (Re)installs the helper shipped beside the executable; returns at once,
// the job runs on a worker.
void install_sensor_helper(const HelperInstallConfig& config = default_helper_install_config());

// Removes the helper; `completion` runs on the worker after a successful removal.
void remove_sensor_helper(std::function<void()> completion, const HelperInstallConfig& config = default_helper_install_config());

// One sensor device's usages as the system describes it.
struct SensorDeviceUsage {
    uint32_t usage_page { 0 };
    uint32_t usage { 0 };
};

// True when the vendor page's accelerometer (usage 3) and gyroscope (usage 9)
// devices are both there.
bool motion_sensors_present(const std::vector<SensorDeviceUsage>& devices);

// Whether this machine has the motion sensors; computed once and kept. Linux
// offers no such devices, so it is false there and the interface shows motion
// as unavailable.
bool probe_motion_hardware();

void reset_helper_install_for_test();

}
