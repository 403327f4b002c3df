// The client side of the sensor helper's socket: one blocking socket with a
// short receive time-out, so the stop test runs several times a second.

#include "motion/motion_client.h"

#include "base/log.h"
#include "base/run_state.h"
#include "base/text.h"
#include "config/live_settings.h"
#include "config/version/version.h"
#include "motion/build_settings.h"
#include "motion/motion_switch.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace tovrin {

namespace {

// Drives the helper connection in layers. run_motion_client loops while the enabled flag is set
// and hands each round to motion_client_round, which runs one session and turns its outcome into a
// log line, a report, a switch-off or a wait. Inside a session, follow_session assembles lines,
// maps the samples through a filter and publishes them to MOTION_STATE under its lock. The retry
// state outlives the sessions, whereas the filter and the log pacing start afresh with each one.
constexpr double MOTION_LOG_INTERVAL_SECONDS = 1.0;
constexpr float JOLT_LOG_THRESHOLD_G = 0.1f;
constexpr int UNREACHABLE_SESSIONS_LIMIT = 6;
constexpr int LOST_SESSIONS_LIMIT = 4;

float jolt_length(const Mapped& mapped)
{
    return std::sqrt(mapped.jolt_x * mapped.jolt_x + mapped.jolt_y * mapped.jolt_y);
}

bool paused_too_long(const MotionClientConfig& config)
{
    // Copies the instant out so that the lock is not held during the time arithmetic. An empty
    // instant gives false, as does a pause of exactly the limit.
    std::optional<Instant> since;
    {
        std::lock_guard lock(PAUSED_SINCE.lock);
        since = PAUSED_SINCE.instant;
    }
    return since && elapsed_seconds(*since, now()) > config.pause_limit_seconds;
}

void wait_seconds(const MotionClientConfig& config, double seconds)
{
    if (config.sleep)
        config.sleep(seconds);
    else
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void report(const MotionClientConfig& config, std::string_view text)
{
    if (config.report_once)
        config.report_once(text);
}

int connect_helper(const MotionClientConfig& config)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // Refuses a path that would leave no room for the terminating zero; the zero-filled address
    // supplies that byte after the copy.
    if (config.socket_path.size() >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, config.socket_path.data(), config.socket_path.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A zero timeval would mean no time-out at all, hence the floor of one millisecond. The
    // default 0.25 becomes 0 s and 250000 µs.
    double timeout = std::max(config.receive_timeout_seconds, 0.001);
    timeval receive_timeout {};
    receive_timeout.tv_sec = static_cast<time_t>(timeout);
    receive_timeout.tv_usec = static_cast<suseconds_t>((timeout - std::floor(timeout)) * 1e6);
    // Without the time-out the stop test would wait for the next line; a
    // failure to set it is not worth losing the helper over.
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive_timeout, sizeof receive_timeout);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The instants of the last "--log-motion" and jolt lines.
struct MotionLogPacing {
    // Kept apart from the jolt instant so that a values line does not use up the interval of a
    // jolt line, or the other way round.
    std::optional<Instant> values;
    std::optional<Instant> jolt;
};

bool due(std::optional<Instant>& last, Instant at)
{
    if (last && elapsed_seconds(*last, at) < MOTION_LOG_INTERVAL_SECONDS)
        return false;
    last = at;
    return true;
}

void log_sample(const MotionClientConfig& config, MotionLogPacing& pacing, const MotionSample& sample, const Mapped& mapped, Instant at)
{
    // due stands last in this condition and the jolt one because it records the instant: a sample
    // that is not logged must not start an interval.
    if (config.log_motion && due(pacing.values, at)) {
        log_line(fmt::format("motion: lid={} accel_mg={} gyro_dps10={} -> {}", sample.lid, format_triple(sample.accel),
            format_triple(sample.gyro), format_mapped(mapped)));
    }
    if (jolt_length(mapped) > JOLT_LOG_THRESHOLD_G && due(pacing.jolt, at))
        log_line(fmt::format("motion: jolt ({}, {}) g", debug_f32(mapped.jolt_x), debug_f32(mapped.jolt_y)));
}

// Any stat failure counts as missing, whatever its cause; an empty path list counts as installed.
bool installed(const MotionClientConfig& config)
{
    for (const auto& path : config.installed_paths) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0)
            return false;
    }
    return true;
}

SessionOutcome ended(MotionError error)
{
    return SessionOutcome { .error = error };
}

// Reads and handles lines until the session ends; the caller closes the socket.
SessionOutcome follow_session(const MotionClientConfig& config, int fd, uint32_t generation, Instant start)
{
    // Until the hello arrives a sample is garbled, and afterwards a second hello is; a failure
    // message is accepted at either time.
    bool waiting_for_hello = true;
    bool delivered = false;
    MotionFilter filter;
    MotionLogPacing pacing;
    char line[SENSOR_LINE_BYTES];
    // Reads delivered at the moment of the exit, so the outcome says whether a sample was
    // published before the session ended.
    auto outcome = [&](MotionError error) {
        SessionOutcome result = ended(error);
        result.delivered_sample = delivered;
        return result;
    };

    while (true) {
        std::size_t got = 0;
        // A stream socket may hand over a line in pieces, so got keeps the progress across reads
        // and time-outs. After 40 bytes the next recv asks for the remaining 24.
        while (got < SENSOR_LINE_BYTES) {
            if (motion_should_stop(generation, config))
                return outcome(MotionError::Stopped);
            ssize_t part = ::recv(fd, line + got, SENSOR_LINE_BYTES - got, 0);
            if (part > 0) {
                got += static_cast<std::size_t>(part);
                continue;
            }
            // A close before the first byte counts as unreachable, which falls under the limit of
            // six sessions instead of four.
            if (part == 0)
                return outcome(waiting_for_hello && got == 0 ? MotionError::Unreachable : MotionError::Closed);
            // These three mean that nothing came this time, through the time-out or a signal, and
            // the loop goes round again; another error ends the session.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return outcome(MotionError::Closed);
            // Reached only when a read brought nothing. The start was taken before connecting, so
            // connection time counts too. After the hello, silence alone does not end the session.
            if (waiting_for_hello && elapsed_seconds(start, now()) > config.hello_timeout_seconds)
                return outcome(MotionError::Unreachable);
        }

        auto message = parse_sensor_line(std::string_view(line, SENSOR_LINE_BYTES));
        if (!message)
            return outcome(MotionError::Garbled);
        switch (message->kind) {
        case SensorMessageKind::Failure: {
            SessionOutcome result = outcome(MotionError::HelperError);
            result.failure = message->failure;
            return result;
        }
        case SensorMessageKind::Hello: {
            if (!waiting_for_hello)
                return outcome(MotionError::Garbled);
            // Only the protocol number decides; the version token just goes into the message.
            if (message->protocol != HELPER_PROTOCOL) {
                SessionOutcome result = outcome(MotionError::VersionMismatch);
                result.mismatch = fmt::format("helper {} {}, app {} {}", message->protocol, message->version, HELPER_PROTOCOL,
                    product_version());
                return result;
            }
            waiting_for_hello = false;
            break;
        }
        case SensorMessageKind::Sample: {
            if (waiting_for_hello)
                return outcome(MotionError::Garbled);
            if (!delivered)
                log_line("motion: helper connected");
            delivered = true;
            // One instant serves the filter's time step, the log pacing and the published sample,
            // so the three agree.
            Instant at = now();
            Mapped mapped = map_motion_sample(filter, message->sample, elapsed_seconds(start, at));
            log_sample(config, pacing, message->sample, mapped, at);
            publish_motion_sample(mapped, at);
            break;
        }
        }
    }
}

}

MotionClientConfig default_motion_client_config()
{
    const MotionBuildSettings& settings = motion_build_settings();
    MotionClientConfig config;
    config.socket_path = settings.socket_path;
    config.installed_paths = { installed_helper_path(settings.script_root), installed_socket_unit_path(settings.script_root) };
    return config;
}

std::string_view motion_error_name(MotionError error)
{
    switch (error) {
    case MotionError::Unreachable:
        return "Unreachable";
    case MotionError::VersionMismatch:
        return "VersionMismatch";
    case MotionError::HelperError:
        return "HelperError";
    case MotionError::Closed:
        return "Closed";
    case MotionError::Garbled:
        return "Garbled";
    case MotionError::Stopped:
        return "Stopped";
    }
    // Reached only for a value outside the enumeration.
    return "Closed";
}

bool motion_should_stop(uint32_t start_generation, const MotionClientConfig& config)
{
    // The generation catches a quick off and on between two tests: the enabled flag reads 1 again,
    // but the two switches have moved the generation from, say, 4 to 6.
    return MOTION_ENABLED.load() == 0 || paused_too_long(config) || HELPER_GENERATION.load() != start_generation;
}

void publish_motion_sample(const Mapped& mapped, Instant at)
{
    std::lock_guard guard(MOTION_STATE.lock);
    MotionState& state = MOTION_STATE.state;
    Mapped value = mapped;
    // With an untaken jolt of 0.3 g stored and a new one of 0.1 g, the 0.3 stays beside the new
    // gravity and rates. Its x and y move as a pair to keep the direction. An empty last_sample
    // means the stored jolt is from an ended session, so it is ignored.
    if (state.last_sample && !state.jolt_taken && jolt_length(state.mapped) > jolt_length(mapped)) {
        value.jolt_x = state.mapped.jolt_x;
        value.jolt_y = state.mapped.jolt_y;
    }
    state.last_sample = at;
    state.mapped = value;
    state.jolt_taken = false;
}

void clear_motion_sample()
{
    std::lock_guard guard(MOTION_STATE.lock);
    // Resetting the instant is enough: without it take_motion_reading returns nothing and
    // publish_motion_sample disregards the old jolt, so the mapped values may stay.
    MOTION_STATE.state.last_sample.reset();
}

SessionOutcome run_motion_session(const MotionClientConfig& config)
{
    // Read before connecting, so that a switch made during the connection set-up ends the session
    // at the first stop test.
    uint32_t generation = HELPER_GENERATION.load();
    Instant start = now();
    int fd = connect_helper(config);
    if (fd < 0)
        return ended(MotionError::Unreachable);
    SessionOutcome outcome = follow_session(config, fd, generation, start);
    ::close(fd);
    // Keeps the frame loop from using the last values while the client waits to retry. The early
    // return above needs no such step, having published nothing.
    clear_motion_sample();
    return outcome;
}

MotionDecision decide_after_session(MotionRetryState& state, const SessionOutcome& outcome)
{
    // Comes before the policy: a session that delivered a sample clears the count and
    // count_failure then skips it, so a connection lost after samples is retried with the count at
    // 0.
    if (outcome.delivered_sample) {
        state.failures_in_a_row = 0;
        state.ever_sampled = true;
    }
    auto count_failure = [&] {
        if (!outcome.delivered_sample)
            ++state.failures_in_a_row;
    };
    MotionDecision decision;
    switch (outcome.error) {
    case MotionError::Unreachable:
        count_failure();
        // Once this thread has had a sample, unreachable sessions are retried without a limit.
        if (state.failures_in_a_row >= UNREACHABLE_SESSIONS_LIMIT && !state.ever_sampled) {
            decision.next = MotionNextStep::SwitchOff;
            decision.log = "motion: helper not reachable, switching off";
            decision.report = decision.log;
            break;
        }
        // Only the first failure of a run has count 1, so the line is not repeated at each retry.
        if (state.failures_in_a_row == 1 && state.ever_sampled)
            decision.log = "motion: helper not reachable, trying again";
        decision.next = MotionNextStep::RetryAfterSleep;
        break;
    case MotionError::VersionMismatch:
        decision.next = MotionNextStep::SwitchOff;
        decision.log = fmt::format("motion: {}", outcome.mismatch);
        decision.report = "motion: helper from another build";
        decision.other_build = true;
        break;
    case MotionError::HelperError:
        decision.next = MotionNextStep::SwitchOff;
        decision.log = fmt::format("motion: helper gave up ({}), switching off until ticked again", helper_error_name(outcome.failure));
        decision.report = decision.log;
        break;
    case MotionError::Closed:
    case MotionError::Garbled:
        count_failure();
        // The count includes unreachable sessions: three of those and then one closed without a
        // sample make 4 and switch motion off.
        if (state.failures_in_a_row >= LOST_SESSIONS_LIMIT) {
            decision.next = MotionNextStep::SwitchOff;
            decision.log = fmt::format("motion: lost the helper ({}), switching off", motion_error_name(outcome.error));
            decision.report = decision.log;
            break;
        }
        decision.next = MotionNextStep::RetryAfterSleep;
        break;
    case MotionError::Stopped:
        // Neither waits nor switches off: the caller's loop tests MOTION_ENABLED again at once, so
        // an off and on reconnects without the retry delay.
        decision.next = MotionNextStep::BackToLoop;
        break;
    }
    // Switching motion on again starts a new run of tries.
    if (decision.next == MotionNextStep::SwitchOff)
        state.failures_in_a_row = 0;
    return decision;
}

void motion_client_round(const MotionClientConfig& config, MotionRetryState& state)
{
    // Checked before connecting, since the same condition would end a new session at its first
    // stop test. The wait keeps the caller's loop from spinning.
    if (paused_too_long(config)) {
        clear_motion_sample();
        wait_seconds(config, config.idle_seconds);
        return;
    }
    if (!installed(config)) {
        constexpr std::string_view NOT_INSTALLED = "motion: helper is not installed, switching off";
        log_line(NOT_INSTALLED);
        report(config, NOT_INSTALLED);
        switch_motion(false);
        return;
    }
    MotionDecision decision = decide_after_session(state, run_motion_session(config));
    if (!decision.log.empty())
        log_line(decision.log);
    if (!decision.report.empty())
        report(config, decision.report);
    // Raised before switch_motion raises MOTION_CHANGED, so code that sees the change finds this
    // flag already set.
    if (decision.other_build)
        HELPER_OTHER_BUILD.store(true);
    if (decision.next == MotionNextStep::SwitchOff)
        switch_motion(false);
    else if (decision.next == MotionNextStep::RetryAfterSleep)
        wait_seconds(config, config.retry_seconds);
}

void run_motion_client(MotionClientConfig config)
{
    // Lives as long as the thread, so ever_sampled survives switching motion off and on.
    MotionRetryState state;
    while (true) {
        while (MOTION_ENABLED.load() != 0)
            motion_client_round(config, state);
        // While motion is off the flag is polled once per idle wait, so switching on takes effect
        // within about 0.3 s by default.
        clear_motion_sample();
        wait_seconds(config, config.idle_seconds);
    }
}

}
