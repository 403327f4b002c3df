/*
 * Checks the motion client at three levels: one session over a Unix socket, the policy that turns
 * a session's outcome into the next step, and a whole round that joins the two. For a session the
 * test plays the helper on its own thread while the client runs on another, so the fake must
 * listen before the session starts and the future must be collected before results are compared.
 * Samples pass from the client to the test through the same global slot that the frame reads. That
 * slot, the motion switch and the run state are reset around each fixture test.
 */
#include "motion/motion_client.h"

#include "base/log.h"
#include "base/paths.h"
#include "config/live_settings.h"
#include "config/settings.h"
#include "base/run_state.h"
#include "motion/motion_switch.h"
#include "sensor_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace tovrin {
namespace {

using testing::sensor_line;
using namespace std::chrono_literals;

// A stand-in for the sensor helper: listens on a temporary socket, and per
// connection plays a scripted list of writes.
class FakeHelper {
public:
    // Binds and listens at once, so a client that connects before accept_client is called waits in
    // the backlog and is not refused. The fake must therefore exist before the session is started.
    explicit FakeHelper(std::string path)
        : path_(std::move(path))
    {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 4), 0);
    }
    // Removing the socket file matters for the loops that build one fake after another on the same
    // path: bind fails when the file already exists.
    ~FakeHelper()
    {
        close_connection();
        ::close(listener_);
        ::unlink(path_.c_str());
    }

    // Waits for the client's connection; false after five seconds without one.
    bool accept_client()
    {
        // The wait is bounded, so a client that does not connect makes the test fail instead of
        // hanging in accept.
        pollfd waiting { listener_, POLLIN, 0 };
        if (::poll(&waiting, 1, 5000) != 1)
            return false;
        connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return connection_ >= 0;
    }
    // MSG_NOSIGNAL turns writing to a closed connection into an error that the ASSERT reports;
    // without it SIGPIPE would end the test program.
    void send(std::string_view bytes) { ASSERT_EQ(::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }
    void close_connection()
    {
        // May be called twice, by a test and then by the destructor. The value -1 marks a closed
        // connection, so a descriptor number that was reused meanwhile is not closed by mistake.
        if (connection_ >= 0)
            ::close(connection_);
        connection_ = -1;
    }

private:
    std::string path_;
    int listener_ { -1 };
    int connection_ { -1 };
};

class MotionClientTest : public ::testing::Test {
protected:
    MotionClientTest()
    {
        reset_live_settings_for_test();
        reset_motion_switch_for_test();
        reset_motion_state_for_test();
        reset_run_state_for_test();
        // Has to follow the reset of the switch. A session ends as stopped when motion is off, so
        // the tests would get no further than that.
        MOTION_ENABLED.store(1);
        config.socket_path = home.path() + "/sensord.sock";
        // Keeps the wait for data at 20 ms, so tests with a silent helper need not last long.
        config.receive_timeout_seconds = 0.02;
        // Reports and sleeps are collected without a lock. The tests read them after the round has
        // returned or its thread has been joined.
        config.report_once = [this](std::string_view text) { reports.emplace_back(text); };
        // Notes the length and returns at once, so several retries of two seconds cost no real
        // time.
        config.sleep = [this](double seconds) { sleeps.push_back(seconds); };
    }
    ~MotionClientTest() override
    {
        reset_live_settings_for_test();
        reset_motion_switch_for_test();
        reset_motion_state_for_test();
        reset_run_state_for_test();
    }

    // Runs a session on its own thread while the test plays the helper.
    std::future<SessionOutcome> start_session()
    {
        // The async policy is required: with the default one the session could be put off until
        // get is called, and accept_client would wait for a client that had not started.
        return std::async(std::launch::async, [this] { return run_motion_session(config); });
    }

    TemporaryHome home;
    MotionClientConfig config;
    std::vector<std::string> reports;
    std::vector<double> sleeps;
};

// Waits (for real, briefly) until the client has published a sample.
std::optional<MotionReading> wait_for_reading()
{
    // Gives up after 500 tries of 2 ms, about one second, and returns nothing, which the caller's
    // ASSERT reports.
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (auto reading = take_motion_reading())
            return reading;
        std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
}

// Follows one session from a hello in two pieces through two samples to the helper's error line.
// The clock is set by hand, so the second sample is exactly a tenth of a second later, however
// long the threads take.
TEST_F(MotionClientTest, FakeHelperDrivesASessionAndTheFrameSeesTheValues)
{
    ManualClock clock;
    ScopedClock scoped(clock);
    FakeHelper helper(config.socket_path);
    LogCapture log;
    config.log_motion = true;
    auto session = start_session();
    ASSERT_TRUE(helper.accept_client());
    // A line may come in pieces.
    std::string hello = sensor_line("V 1 1.2.4");
    // Ten bytes, a short pause, then the rest: the client has to keep the first part until the
    // line is complete.
    helper.send(hello.substr(0, 10));
    std::this_thread::sleep_for(20ms);
    helper.send(hello.substr(10));
    // Lid at 90 degrees, machine level: gravity points straight down the screen.
    helper.send(sensor_line("S 90 0 0 -1000 0 0 0"));
    auto level = wait_for_reading();
    ASSERT_TRUE(level);
    // An acceleration of -1000 mg on the last axis is one g. With the lid at 90 degrees it appears
    // as gy 1.0 and gx 0. A first sample has nothing to be compared with, so there is no jolt.
    EXPECT_NEAR(level->mapped.gy, 1.0f, 1e-5f);
    EXPECT_NEAR(level->mapped.gx, 0.0f, 1e-5f);
    EXPECT_EQ(level->mapped.jolt_x, 0.0f);

    // A tenth of a second later, tilted to the side, bumped and turning.
    clock.advance_seconds(0.1);
    // The values -600 and -800 still make 1000 mg together (0.6² + 0.8² = 1), so this is a tilt of
    // plain gravity. The last number is in tenths of a degree per second: 900 means 90, which
    // arrives as a negative yaw rate.
    helper.send(sensor_line("S 90 -600 0 -800 0 0 900"));
    std::optional<MotionReading> tilted;
    // Compares sampling times, because a reading that is present might still be the level one. The
    // manual clock was moved before sending, so the new sample has a later time.
    for (int attempt = 0; attempt < 500 && !(tilted && tilted->sampled_at > level->sampled_at); ++attempt) {
        tilted = take_motion_reading();
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(tilted && tilted->sampled_at > level->sampled_at);
    EXPECT_LT(tilted->mapped.gx, -0.2f);
    EXPECT_GT(tilted->mapped.jolt_x, 0.2f);
    EXPECT_LT(tilted->mapped.yaw_rate, -80.0f);

    helper.send(sensor_line("E no-data"));
    // Waits for the client thread to finish, so the cleared reading and the complete log can be
    // checked below.
    SessionOutcome outcome = session.get();
    EXPECT_EQ(outcome.error, MotionError::HelperError);
    EXPECT_EQ(outcome.failure, HelperErrorKind::NoData);
    EXPECT_TRUE(outcome.delivered_sample);
    EXPECT_FALSE(take_motion_reading()) << "the session's end clears the last sample";
    // Raw and filtered values at most once a second: the second sample came
    // a tenth of a second later, but its jolt has a line of its own.
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "motion: helper connected");
    // Only the start and the end of the line are compared; the digits of gx between them are left
    // open.
    EXPECT_TRUE(lines[1].starts_with("motion: lid=90 accel_mg=[0, 0, -1000] gyro_dps10=[0, 0, 0] -> Mapped { gx: ")) << lines[1];
    EXPECT_TRUE(lines[1].ends_with(", gy: 1.0, jolt: (0.0, -0.0), lid_rate: 0.0, yaw_rate: -0.0 }")) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("motion: jolt (0.22")) << lines[2];
    EXPECT_TRUE(lines[2].ends_with(") g")) << lines[2];
}

// Plays a short script of lines, closes the connection and checks how the session judges it, with
// the last case run against a path where nobody listens.
TEST_F(MotionClientTest, SessionEndsAsTheHelperBehaves)
{
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        MotionError error;
        bool delivered;
        std::string mismatch;
    };
    // Closing without a byte counts as unreachable, but once part of a hello has arrived it counts
    // as closed. The hello must come first and only once. A reading of 100000 makes its line
    // garbled, yet the samples before it still count as delivered.
    const Case cases[] = {
        { "closed before a word", {}, MotionError::Unreachable, false, "" },
        { "closed in the middle of the hello", { sensor_line("V 1 1.2.4").substr(0, 20) }, MotionError::Closed, false, "" },
        { "closed after the hello", { sensor_line("V 1 1.2.4") }, MotionError::Closed, false, "" },
        { "closed after samples", { sensor_line("V 1 1.2.4"), sensor_line("S 90 0 0 -1000 0 0 0") }, MotionError::Closed, true, "" },
        { "a sample before the hello", { sensor_line("S 90 0 0 -1000 0 0 0") }, MotionError::Garbled, false, "" },
        { "a second hello", { sensor_line("V 1 1.2.4"), sensor_line("V 1 1.2.4") }, MotionError::Garbled, false, "" },
        { "a garbled line after samples", { sensor_line("V 1 1.2.4"), sensor_line("S 90 0 0 -1000 0 0 0"), sensor_line("S 90 100000 0 0 0 0 0") },
            MotionError::Garbled, true, "" },
        { "another protocol", { sensor_line("V 2 1.3.0") }, MotionError::VersionMismatch, false, "helper 2 1.3.0, app 1 1.2.4" },
        { "the helper gives up before the hello", { sensor_line("E no-sensors") }, MotionError::HelperError, false, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHelper helper(config.socket_path);
        auto session = start_session();
        ASSERT_TRUE(helper.accept_client());
        for (const auto& line : c.lines)
            helper.send(line);
        // Bytes already sent stay readable after the close, so the client sees the whole script
        // before it meets the end of the stream.
        helper.close_connection();
        SessionOutcome outcome = session.get();
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(outcome.delivered_sample, c.delivered);
        EXPECT_EQ(outcome.mismatch, c.mismatch);
    }
    // Nobody listening.
    EXPECT_EQ(run_motion_session(config).error, MotionError::Unreachable);
}

// A silent helper keeps the session waiting, so whatever ends it must be the condition changed by
// the case.
TEST_F(MotionClientTest, SessionStopsWhenMotionIsSwitchedOrTheSnowPausesTooLong)
{
    ManualClock clock;
    ScopedClock scoped(clock);
    struct Case {
        const char* name;
        std::function<void()> stop;
        MotionError error;
    };
    // In the second case motion is on again by the time the session looks, so the switch alone
    // shows nothing; the generation, raised by two, gives the change away.
    const Case cases[] = {
        { "motion switched off", [] { MOTION_ENABLED.store(0); }, MotionError::Stopped },
        { "motion switched off and on again", [] { HELPER_GENERATION.fetch_add(2); }, MotionError::Stopped },
        { "paused for 31 s",
            [&] {
                // Puts the start of the pause 31 seconds into the past instead of moving the clock
                // on, since that would also pass the 12 second limit for the hello. The lock is
                // needed because the session runs on another thread.
                std::lock_guard lock(PAUSED_SINCE.lock);
                PAUSED_SINCE.instant = Instant { clock.now().ns - 31'000'000'000 };
            },
            MotionError::Stopped },
        // No hello within 12 s of the connection attempt.
        { "silent helper", [&] { clock.advance_seconds(12.5); }, MotionError::Unreachable },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have left motion off or a pause in place, and either would stop the
        // new session before its own condition is applied.
        reset_run_state_for_test();
        MOTION_ENABLED.store(1);
        FakeHelper helper(config.socket_path);
        auto session = start_session();
        ASSERT_TRUE(helper.accept_client());
        std::this_thread::sleep_for(30ms);
        // Shows that the session is still running after 30 ms, longer than one receive wait of 20
        // ms. Without this check a session that ended by itself would pass as stopped.
        ASSERT_EQ(session.wait_for(0ms), std::future_status::timeout) << "a silent helper is waited for";
        c.stop();
        ASSERT_EQ(session.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(session.get().error, c.error);
    }
}

// The frame may be slower than the samples, so a short bump must not be overwritten before it is
// seen.
TEST_F(MotionClientTest, AStrongJoltWaitsForTheFrameToTakeIt)
{
    auto jolt = [](float x) {
        Mapped mapped;
        mapped.jolt_x = x;
        // The same number goes into gy, so the reading shows which sample each of the two fields
        // came from.
        mapped.gy = x;
        return mapped;
    };
    // Two samples without a take between them: 0.8 and then 0.1. The stronger jolt 0.8 is kept,
    // while gy 0.1 and the time 2 come from the second sample.
    publish_motion_sample(jolt(0.8f), Instant { 1 });
    publish_motion_sample(jolt(0.1f), Instant { 2 });
    auto reading = take_motion_reading();
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->mapped.jolt_x, 0.8f);
    EXPECT_EQ(reading->mapped.gy, 0.1f) << "only the jolt is kept, the rest is the newest";
    EXPECT_EQ(reading->sampled_at, Instant { 2 });
    // Once taken, a weaker jolt replaces it.
    publish_motion_sample(jolt(0.1f), Instant { 3 });
    EXPECT_EQ(take_motion_reading()->mapped.jolt_x, 0.1f);
}

// Fills in the detail that belongs to the error, because the policy puts the mismatch or the kind
// of failure into its log text.
SessionOutcome outcome_of(MotionError error, bool delivered = false)
{
    SessionOutcome outcome;
    outcome.error = error;
    outcome.delivered_sample = delivered;
    if (error == MotionError::VersionMismatch)
        outcome.mismatch = "helper 2 1.3.0, app 1 1.2.4";
    if (error == MotionError::HelperError)
        outcome.failure = HelperErrorKind::AccelRange;
    return outcome;
}

// Runs the policy on made-up outcomes without a socket. The steps of a case share one state, so
// each expected answer depends on the steps before it.
TEST(MotionRetryPolicy, SessionsInARowShareOneCounter)
{
    using E = MotionError;
    using N = MotionNextStep;
    struct Step {
        SessionOutcome outcome;
        N next;
        std::string log;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Step unreachable { outcome_of(E::Unreachable), N::RetryAfterSleep, "" };
    const Step garbled { outcome_of(E::Garbled), N::RetryAfterSleep, "" };
    const Step closed { outcome_of(E::Closed), N::RetryAfterSleep, "" };
    // One counter serves all kinds of failure, but the limits differ: garbled or closed gives up
    // at 4, unreachable at 6. Three garbled sessions followed by unreachable ones reach 4, 5 and
    // then 6, where motion goes off. A session with samples sets the count to zero, and a stopped
    // one leaves it as it is.
    const Case cases[] = {
        { "six unreachable sessions without any sample",
            { unreachable, unreachable, unreachable, unreachable, unreachable,
                { outcome_of(E::Unreachable), N::SwitchOff, "motion: helper not reachable, switching off" } } },
        { "unreachable after samples keeps trying and says so once",
            { { outcome_of(E::Closed, true), N::RetryAfterSleep, "" },
                { outcome_of(E::Unreachable), N::RetryAfterSleep, "motion: helper not reachable, trying again" }, unreachable,
                unreachable, unreachable, unreachable, unreachable, unreachable, unreachable } },
        { "the fourth garbled session",
            { garbled, garbled, garbled, { outcome_of(E::Garbled), N::SwitchOff, "motion: lost the helper (Garbled), switching off" } } },
        { "closed and unreachable count together",
            { unreachable, unreachable, closed, { outcome_of(E::Closed), N::SwitchOff, "motion: lost the helper (Closed), switching off" } } },
        { "garbled sessions bring the unreachable limit closer",
            { garbled, garbled, garbled, unreachable, unreachable,
                { outcome_of(E::Unreachable), N::SwitchOff, "motion: helper not reachable, switching off" } } },
        { "a session with samples starts the count again",
            { garbled, garbled, garbled, { outcome_of(E::Garbled, true), N::RetryAfterSleep, "" }, garbled, garbled, garbled,
                { outcome_of(E::Garbled), N::SwitchOff, "motion: lost the helper (Garbled), switching off" } } },
        { "stopped sessions do not count",
            { garbled, garbled, garbled, { outcome_of(E::Stopped), N::BackToLoop, "" },
                { outcome_of(E::Garbled), N::SwitchOff, "motion: lost the helper (Garbled), switching off" } } },
        { "switching off starts a new run of tries",
            { garbled, garbled, garbled, { outcome_of(E::Garbled), N::SwitchOff, "motion: lost the helper (Garbled), switching off" },
                garbled, garbled, garbled } },
        { "another build", { { outcome_of(E::VersionMismatch), N::SwitchOff, "motion: helper 2 1.3.0, app 1 1.2.4" } } },
        { "the helper gives up",
            { { outcome_of(E::HelperError), N::SwitchOff, "motion: helper gave up (accel-range), switching off until ticked again" } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new state for each case, kept across its steps; a state shared by the cases would
        // carry one count into the next.
        MotionRetryState state;
        for (std::size_t index = 0; index < c.steps.size(); ++index) {
            SCOPED_TRACE(index);
            MotionDecision decision = decide_after_session(state, c.steps[index].outcome);
            EXPECT_EQ(decision.next, c.steps[index].next);
            EXPECT_EQ(decision.log, c.steps[index].log);
        }
    }
    MotionRetryState state;
    MotionDecision other_build = decide_after_session(state, outcome_of(MotionError::VersionMismatch));
    EXPECT_TRUE(other_build.other_build);
    // The report is a fixed sentence, while the log line of the same decision names both versions.
    EXPECT_EQ(other_build.report, "motion: helper from another build");
}

// Runs whole rounds against a socket path that does not exist, until the client itself switches
// motion off.
TEST_F(MotionClientTest, NoHelperListeningSwitchesMotionOffAfterSixAttempts)
{
    std::string helper_file = home.path() + "/helper";
    std::string unit_file = home.path() + "/unit";
    // Empty files are enough here: the round asks for the installed paths to be present before it
    // tries to connect.
    for (const auto& path : { helper_file, unit_file })
        ::close(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    config.installed_paths = { helper_file, unit_file };
    LogCapture log;
    MotionRetryState state;
    int rounds = 0;
    // The limit of 20 rounds ends the loop if motion is not switched off; the count of 6 below
    // then fails.
    while (MOTION_ENABLED.load() != 0 && rounds < 20) {
        motion_client_round(config, state);
        ++rounds;
    }
    EXPECT_EQ(rounds, 6);
    // Five pauses for six attempts: the sixth decides to switch off and does not sleep afterwards.
    EXPECT_EQ(sleeps, std::vector<double>(5, 2.0));
    EXPECT_EQ(log.lines(), std::vector<std::string> { "motion: helper not reachable, switching off" });
    EXPECT_EQ(reports, std::vector<std::string> { "motion: helper not reachable, switching off" });
    EXPECT_EQ(HELPER_GENERATION.load(), 1u);
    EXPECT_TRUE(take_motion_changed());
    // Reads the settings back from the file, so the switch-off also holds for the next start.
    EXPECT_FALSE(load_settings().motion) << "the settings file says motion is off";
}

// Two ways to end in a single round. A missing file is noticed without any helper listening, and a
// helper with another protocol is noticed at its hello.
TEST_F(MotionClientTest, MissingInstallationOrAnotherBuildSwitchesMotionOff)
{
    {
        config.installed_paths = { home.path() + "/missing" };
        LogCapture log;
        MotionRetryState state;
        motion_client_round(config, state);
        EXPECT_EQ(log.lines(), std::vector<std::string> { "motion: helper is not installed, switching off" });
        EXPECT_EQ(MOTION_ENABLED.load(), 0);
        EXPECT_FALSE(HELPER_OTHER_BUILD.load());
    }
    {
        // The first block left motion off. It has to be on again before the second round.
        MOTION_ENABLED.store(1);
        // With no paths listed there is nothing to miss, so the round goes straight on to the
        // connection.
        config.installed_paths = {};
        FakeHelper helper(config.socket_path);
        LogCapture log;
        MotionRetryState state;
        // The round blocks until the hello arrives, so it needs its own thread while the test
        // plays the helper. It is joined before the log and the flags are read.
        std::thread client([&] { motion_client_round(config, state); });
        ASSERT_TRUE(helper.accept_client());
        helper.send(sensor_line("V 2 1.3.0"));
        client.join();
        EXPECT_EQ(log.lines(), std::vector<std::string> { "motion: helper 2 1.3.0, app 1 1.2.4" });
        EXPECT_TRUE(HELPER_OTHER_BUILD.load());
        EXPECT_EQ(MOTION_ENABLED.load(), 0);
    }
    // Holds one report from each block, in order. For the other build it differs from the logged
    // line, which names the versions.
    EXPECT_EQ(reports, (std::vector<std::string> { "motion: helper is not installed, switching off", "motion: helper from another build" }));
}

}
}
