#pragma once
// The motion-client thread: while motion reactions are on it listens to the
// sensor helper's socket, filters the samples into MOTION_STATE for the frame
// loop, and switches motion off when the helper is missing, unreachable, from
// another build or gives up.

#include "base/clock.h"
#include "motion/motion_filter.h"
#include "motion/sensor_protocol.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

struct MotionClientConfig {
    std::string socket_path;
    // The helper counts as installed when all of these exist.
    std::vector<std::string> installed_paths;
    double receive_timeout_seconds { 0.25 };
    double hello_timeout_seconds { 12.0 };
    double retry_seconds { 2.0 };
    double idle_seconds { 0.3 };
    // A pause longer than this ends the session until the snow resumes.
    double pause_limit_seconds { 30.0 };
    // "--log-motion": the raw and filtered values at most once a second.
    bool log_motion { false };
    // Notable failures go here once per text (the crash-report service).
    std::function<void(std::string_view)> report_once;
    // How the thread waits between sessions; none sleeps for real.
    std::function<void(double seconds)> sleep;
};

// The build's socket and installed paths with the timings above.
MotionClientConfig default_motion_client_config();

// How a helper session ended. The names are what the log lines print.
enum class MotionError { Unreachable, VersionMismatch, HelperError, Closed, Garbled, Stopped };
std::string_view motion_error_name(MotionError error);

struct SessionOutcome {
    MotionError error { MotionError::Unreachable };
    // VersionMismatch: "helper 2 1.3.0, app 1 1.2.4".
    std::string mismatch;
    // HelperError: the helper's reason.
    HelperErrorKind failure { HelperErrorKind::NoData };
    bool delivered_sample { false };
};

// True when motion is off, the snow has been paused for longer than the
// limit, or motion was switched since the session began.
bool motion_should_stop(uint32_t start_generation, const MotionClientConfig& config);

// Connects, reads 64-byte lines until something ends the session, publishes
// the filtered samples, and clears the last sample at the end.
SessionOutcome run_motion_session(const MotionClientConfig& config);

// Stores one filtered sample. A stronger jolt that the frame loop has not
// taken yet stays in place of a weaker new one.
void publish_motion_sample(const Mapped& mapped, Instant at);
void clear_motion_sample();

// Sessions in a row that ended without a sample, and whether any session of
// this thread delivered one.
struct MotionRetryState {
    int failures_in_a_row { 0 };
    bool ever_sampled { false };
};

enum class MotionNextStep { RetryAfterSleep, SwitchOff, BackToLoop };

struct MotionDecision {
    MotionNextStep next { MotionNextStep::BackToLoop };
    std::string log;
    std::string report;
    bool other_build { false };
};

// The retry policy after a session: unreachable, closed and garbled sessions
// share one counter; motion goes off after the sixth unreachable session when
// no sample ever came, or after the fourth closed or garbled one.
MotionDecision decide_after_session(MotionRetryState& state, const SessionOutcome& outcome);

// One round of the client while motion is on: the pause and installation
// checks, a session and the policy (logging, reporting, switching off,
// sleeping before a retry).
void motion_client_round(const MotionClientConfig& config, MotionRetryState& state);

// The thread's body; never returns.
[[noreturn]] void run_motion_client(MotionClientConfig config);

}
