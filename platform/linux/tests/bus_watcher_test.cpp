/*
 * Checks that a frame can ask for the session lock and the power saver without waiting for the
 * bus, and that the answers are right. The first two tests run a BusWatcher on StuckBus, whose
 * read blocks until the test releases or cancels it, so each step is waited for and not timed by
 * sleeps. The others call the source from system_bus_source directly, on a private bus daemon with
 * fake services that count what they are asked. The counters tell a real answer from a default
 * one, since a failed read also gives false for both values.
 */
#include "platform/linux/bus_watcher.h"

#include "base/paths.h"
#include "platform/linux/tests/private_bus.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// An interval no test waits out: every read after the first is asked for.
constexpr std::chrono::milliseconds NEVER { std::chrono::hours(24) };

// A bus that answers only when the test lets it, like a stuck daemon.
struct StuckBus {
    std::mutex lock;
    std::condition_variable changed;
    bool released { false };
    bool cancelled { false };
    int reads_started { 0 };
    BusReading answer { true, true };

    // Both functions keep a pointer to this object, so it has to outlive the watcher; the tests
    // declare it first.
    BusSource source()
    {
        return BusSource {
            [this] {
                std::unique_lock guard(lock);
                ++reads_started;
                // Told before the wait begins, so a test knows the read is under way while it is
                // still stuck.
                changed.notify_all();
                changed.wait(guard, [&] { return released || cancelled; });
                // One release lets one read through; the next read blocks again. A cancel is not
                // taken back, so it ends later reads too.
                released = false;
                return cancelled ? BusReading {} : answer;
            },
            [this] {
                std::lock_guard guard(lock);
                cancelled = true;
                changed.notify_all();
            },
        };
    }
    // A release that comes before the read waits is not lost, as the flag stays set until a read
    // uses it up.
    void release()
    {
        std::lock_guard guard(lock);
        released = true;
        changed.notify_all();
    }
    bool wait_for_reads_started(int count)
    {
        std::unique_lock guard(lock);
        // The limit turns a read that doesn't start into a failed test instead of a hanging one.
        return changed.wait_for(guard, 10s, [&] { return reads_started >= count; });
    }
};

TEST(BusWatcher, ReadersNeverWaitForAStuckBusAndSeeTheAnswerOnceItComes)
{
    StuckBus bus;
    BusWatcher watcher(bus.source(), NEVER);
    // Without this the loop below could finish before the read had begun, and would prove nothing
    // about a stuck bus.
    ASSERT_TRUE(bus.wait_for_reads_started(1));

    // The bus is stuck in the read: a frame still gets an answer at once.
    auto before = std::chrono::steady_clock::now();
    for (int frame = 0; frame < 1000; ++frame) {
        BusReading reading = watcher.reading();
        EXPECT_FALSE(reading.locked);
        EXPECT_FALSE(reading.power_saver);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    // Counts finished reads, so it is still 0 with the first one started but stuck.
    EXPECT_EQ(watcher.reads(), 0u);

    bus.release();
    ASSERT_TRUE(watcher.wait_for_reads_beyond(0, 10s));
    EXPECT_TRUE(watcher.reading().locked);
    EXPECT_TRUE(watcher.reading().power_saver);

    // The next read comes when asked for, and its answer replaces the last.
    {
        // The watcher's read copies the answer under this lock, on another thread.
        std::lock_guard guard(bus.lock);
        // Only the lock changes, from true to false; the power saver stays true, which shows that
        // the new answer was taken whole and not reset.
        bus.answer = BusReading { false, true };
    }
    watcher.read_now();
    ASSERT_TRUE(bus.wait_for_reads_started(2));
    bus.release();
    ASSERT_TRUE(watcher.wait_for_reads_beyond(1, 10s));
    EXPECT_FALSE(watcher.reading().locked);
    EXPECT_TRUE(watcher.reading().power_saver);
}

TEST(BusWatcher, EndingCancelsAReadInProgress)
{
    StuckBus bus;
    {
        // The inner scope ends the watcher before the checks below, while the bus outlives it.
        // Nobody releases the read, so only a cancel can end it.
        BusWatcher watcher(bus.source(), NEVER);
        ASSERT_TRUE(bus.wait_for_reads_started(1));
        // Leaving the scope must not wait for the stuck read.
    }
    std::lock_guard guard(bus.lock);
    EXPECT_TRUE(bus.cancelled);
    // Still 1: the cancelled read was not followed by another.
    EXPECT_EQ(bus.reads_started, 1);
}

constexpr const char* LOGIN1_XML = R"(<node>
  <interface name='org.freedesktop.login1.Manager'>
    <method name='GetSessionByPID'><arg type='u' direction='in'/><arg type='o' direction='out'/></method>
  </interface>
  <interface name='org.freedesktop.login1.Session'>
    <property name='LockedHint' type='b' access='read'/>
  </interface>
</node>)";
// The object path handed out for this process, and the only one at which LockedHint has a value.
constexpr const char* SESSION_PATH = "/org/freedesktop/login1/session/_31";

constexpr const char* POWER_PROFILES_XML = R"(<node>
  <interface name='net.hadess.PowerProfiles'>
    <property name='ActiveProfile' type='s' access='readwrite'/>
  </interface>
</node>)";

// logind with one session, that of this test's process unless it has none.
class FakeLogin1 {
public:
    FakeLogin1(const std::string& address, bool locked_at_start, bool session_of_this_process)
        : locked(locked_at_start)
        , session_of_this_process_(session_of_this_process)
        , service_(address,
            BusServiceSetup {
                "org.freedesktop.login1",
                LOGIN1_XML,
                { { "/org/freedesktop/login1", "org.freedesktop.login1.Manager" }, { SESSION_PATH, "org.freedesktop.login1.Session" } },
                [this](const ServedCall& call) { session_by_pid(call); },
                [this](std::string_view path, std::string_view name) -> GVariant* {
                    // Counted whatever is asked for, so a test also notices reads it did not
                    // expect.
                    ++property_reads;
                    return path == SESSION_PATH && name == "LockedHint" ? g_variant_new_boolean(this->locked) : nullptr;
                },
                {},
            })
    {
    }
    bool ready() const { return service_.ready(); }

    std::atomic<bool> locked;
    std::atomic<int> session_lookups { 0 };
    std::atomic<int> property_reads { 0 };

private:
    void session_by_pid(const ServedCall& call)
    {
        ++session_lookups;
        guint32 pid = 0;
        g_variant_get(call.parameters, "(u)", &pid);
        // The source runs in this process, so it gets the session only if it asks with its own
        // process id.
        if (session_of_this_process_ && pid == static_cast<guint32>(getpid()))
            g_dbus_method_invocation_return_value(call.invocation, g_variant_new("(o)", SESSION_PATH));
        else
            g_dbus_method_invocation_return_dbus_error(call.invocation, "org.freedesktop.login1.NoSessionForPID", "no session");
    }

    bool session_of_this_process_;
    // Declared last, so it is made after the members its handlers use and ends before them.
    BusService service_;
};

// The power-profiles daemon with its active profile.
class FakePowerProfiles {
public:
    FakePowerProfiles(const std::string& address, std::string profile)
        : profile_(std::move(profile))
        , service_(address,
            BusServiceSetup {
                "net.hadess.PowerProfiles",
                POWER_PROFILES_XML,
                { { "/net/hadess/PowerProfiles", "net.hadess.PowerProfiles" } },
                {},
                [this](std::string_view, std::string_view name) -> GVariant* {
                    ++reads;
                    // The test may set another profile while the bus asks for this one. The
                    // variant takes a copy of the string, so nothing points into it once the lock
                    // is let go.
                    std::lock_guard guard(lock_);
                    return name == "ActiveProfile" ? g_variant_new_string(profile_.c_str()) : nullptr;
                },
                {},
            })
    {
    }
    bool ready() const { return service_.ready(); }
    void set_profile(std::string profile)
    {
        std::lock_guard guard(lock_);
        profile_ = std::move(profile);
    }

    std::atomic<int> reads { 0 };

private:
    std::mutex lock_;
    std::string profile_;
    BusService service_;
};

// A private bus in place of the system bus, with the services a case asks
// for; the process's system bus is this one while the object lives.
struct PrivateSystemBus {
    PrivateSystemBus(const std::string& folder, std::optional<bool> locked, bool session_of_this_process,
        std::optional<std::string> profile)
        : daemon(folder)
    {
        // Without a daemon there is no address to serve on; ready() then returns false and the
        // test stops there.
        if (!daemon.started())
            return;
        if (locked)
            login1 = std::make_unique<FakeLogin1>(daemon.address(), *locked, session_of_this_process);
        if (profile)
            power_profiles = std::make_unique<FakePowerProfiles>(daemon.address(), *profile);
        // Set after the services are made, so the process is pointed at this bus only once they
        // have been put on it.
        system_bus.emplace(daemon.address());
    }
    bool ready() const
    {
        // A service the case did not ask for is null and doesn't count against readiness.
        return daemon.started() && (!login1 || login1->ready()) && (!power_profiles || power_profiles->ready());
    }

    PrivateBusDaemon daemon;
    std::unique_ptr<FakeLogin1> login1;
    std::unique_ptr<FakePowerProfiles> power_profiles;
    // Last: the process lets go of the bus before the services and the daemon end.
    std::optional<SystemBusAddress> system_bus;
};

// Far beyond the source's call timeouts: a read that takes this long hangs.
constexpr auto READ_LIMIT = 5s;

// The time goes back as a flag, so the caller can check the reading as well when the limit was
// passed.
BusReading timed_read(BusSource& source, bool& within_limit)
{
    auto before = std::chrono::steady_clock::now();
    BusReading reading = source.read();
    within_limit = std::chrono::steady_clock::now() - before < READ_LIMIT;
    return reading;
}

struct SystemBusCase {
    const char* name;
    // logind's lock hint, or no logind on the bus.
    std::optional<bool> locked;
    // When false, logind is on the bus but answers the session lookup with an error, so its lock
    // hint can't be reached.
    bool session_of_this_process;
    // The active power profile, or no power-profiles daemon on the bus.
    std::optional<std::string> profile;
    BusReading expected;
};

TEST(BusWatcher, TheSystemBusSourceReadsTheSessionLockAndThePowerProfile)
{
    if (!PrivateBusDaemon::available())
        GTEST_SKIP() << "no dbus-daemon";
    // Each value is tried both ways, and only "power-saver" counts as saving power. In the fourth
    // case logind's hint says locked, but the lookup fails, so false is expected; the profile must
    // still come through, as one failed half may not spoil the other.
    const SystemBusCase cases[] = {
        { "locked, power saver", true, true, "power-saver", { true, true } },
        { "unlocked, balanced", false, true, "balanced", { false, false } },
        { "locked, performance", true, true, "performance", { true, false } },
        { "this process in no session, power saver", true, false, "power-saver", { false, true } },
        { "neither logind nor the power-profiles daemon on the bus", std::nullopt, true, std::nullopt, { false, false } },
    };
    for (const SystemBusCase& test : cases) {
        SCOPED_TRACE(test.name);
        // A fresh folder for each case's bus, declared before the bus so that it outlives it.
        TemporaryHome home;
        PrivateSystemBus bus(home.path(), test.locked, test.session_of_this_process, test.profile);
        ASSERT_TRUE(bus.ready()) << bus.daemon.error();

        // Made while the private bus stands in for the system bus, or it could find the machine's
        // real one.
        BusSource source = system_bus_source();
        bool within_limit = false;
        BusReading reading = timed_read(source, within_limit);
        EXPECT_TRUE(within_limit);
        EXPECT_EQ(reading.locked, test.expected.locked);
        EXPECT_EQ(reading.power_saver, test.expected.power_saver);
        if (bus.login1) {
            // One lookup also where it fails: within a single read the source doesn't try again.
            EXPECT_EQ(bus.login1->session_lookups.load(), 1);
        }
        if (bus.power_profiles) {
            EXPECT_EQ(bus.power_profiles->reads.load(), 1);
        }
    }
}

TEST(BusWatcher, TheSystemBusSourceFollowsChangesAndAsksForTheSessionOnce)
{
    if (!PrivateBusDaemon::available())
        GTEST_SKIP() << "no dbus-daemon";
    TemporaryHome home;
    PrivateSystemBus bus(home.path(), true, true, "power-saver");
    ASSERT_TRUE(bus.ready()) << bus.daemon.error();
    BusSource source = system_bus_source();
    BusReading first = source.read();
    EXPECT_TRUE(first.locked);
    EXPECT_TRUE(first.power_saver);

    // Changed on the services' side only; the source isn't told, so the second read has to fetch
    // both values anew.
    bus.login1->locked = false;
    bus.power_profiles->set_profile("balanced");
    BusReading second = source.read();
    EXPECT_FALSE(second.locked);
    EXPECT_FALSE(second.power_saver);
    // The lookup count stays at 1 over two reads, so the session's path was remembered, while the
    // hint was fetched once for each read and stands at 2.
    EXPECT_EQ(bus.login1->session_lookups.load(), 1);
    EXPECT_EQ(bus.login1->property_reads.load(), 2);
}

TEST(BusWatcher, ACancelledSystemBusSourceAnswersAtOnceWithNothingSet)
{
    if (!PrivateBusDaemon::available())
        GTEST_SKIP() << "no dbus-daemon";
    TemporaryHome home;
    // Both services would answer true here, so false below can't be their answer.
    PrivateSystemBus bus(home.path(), true, true, "power-saver");
    ASSERT_TRUE(bus.ready()) << bus.daemon.error();
    // Cancelled before its first read: a cancel just after a call came back
    // can leave GLib's own cancel handler queued for good on the call's
    // finished context, holding the connection for the rest of the process.
    BusSource cancelled = system_bus_source();
    cancelled.cancel();
    BusReading nothing = cancelled.read();
    EXPECT_FALSE(nothing.locked);
    EXPECT_FALSE(nothing.power_saver);
    // No call reached either service, so the source gave up before asking and did not drop an
    // answer it had received.
    EXPECT_EQ(bus.login1->session_lookups.load(), 0);
    EXPECT_EQ(bus.power_profiles->reads.load(), 0);

    // The same bus answers a source that was not cancelled.
    BusSource answering = system_bus_source();
    BusReading answered = answering.read();
    EXPECT_TRUE(answered.locked);
    EXPECT_TRUE(answered.power_saver);
}

TEST(BusWatcher, TheSystemBusSourceReadsNothingWhereNoBusAnswers)
{
    TemporaryHome home;
    // No daemon listens at this path, so the connection itself fails. That needs no dbus-daemon,
    // hence no skip.
    SystemBusAddress system_bus("unix:path=" + join_path(home.path(), "no-bus"));
    BusSource source = system_bus_source();
    bool within_limit = false;
    BusReading reading = timed_read(source, within_limit);
    // A missing bus has to show as a quick empty reading, not as a wait.
    EXPECT_TRUE(within_limit);
    EXPECT_FALSE(reading.locked);
    EXPECT_FALSE(reading.power_saver);
}

}
}
