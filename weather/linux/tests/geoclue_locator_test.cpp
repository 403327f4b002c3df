// The GeoClue locator against a stand-in GeoClue service on a private bus
// daemon that the test starts and ends.

#include "weather/linux/geoclue_locator.h"

#include "base/paths.h"
#include "platform/linux/tests/private_bus.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <unistd.h>

namespace tovrin {
namespace {

constexpr const char* MANAGER_PATH = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* CLIENT_PATH = "/org/freedesktop/GeoClue2/Client/1";
constexpr const char* LOCATION_PATH = "/org/freedesktop/GeoClue2/Location/1";

constexpr const char* GEOCLUE_XML = R"(<node>
  <interface name='org.freedesktop.GeoClue2.Manager'>
    <method name='GetClient'><arg type='o' direction='out'/></method>
  </interface>
  <interface name='org.freedesktop.GeoClue2.Client'>
    <method name='Start'/>
    <method name='Stop'/>
    <property name='DesktopId' type='s' access='readwrite'/>
    <property name='RequestedAccuracyLevel' type='u' access='readwrite'/>
    <signal name='LocationUpdated'><arg type='o' name='old'/><arg type='o' name='new'/></signal>
  </interface>
  <interface name='org.freedesktop.GeoClue2.Location'>
    <property name='Latitude' type='d' access='read'/>
    <property name='Longitude' type='d' access='read'/>
  </interface>
</node>)";

// GeoClue's manager, one client and one location, served on the bus at
// `address` from a thread of their own so that the locator's blocking calls
// get answers.
class FakeGeoClue {
public:
    explicit FakeGeoClue(const std::string& address)
        : service_(address,
            BusServiceSetup {
                "org.freedesktop.GeoClue2",
                GEOCLUE_XML,
                { { MANAGER_PATH, "org.freedesktop.GeoClue2.Manager" }, { CLIENT_PATH, "org.freedesktop.GeoClue2.Client" },
                    { LOCATION_PATH, "org.freedesktop.GeoClue2.Location" } },
                [this](const ServedCall& call) { method_call(call); },
                [this](std::string_view, std::string_view name) { return get_property(name); },
                [this](std::string_view, std::string_view name, GVariant* value) { return set_property(name, value); },
            })
    {
    }
    bool ready() const { return service_.ready(); }

    std::atomic<bool> refuse_start { false };
    // A start that fails otherwise, as a service that broke off does.
    std::atomic<bool> fail_start { false };
    std::atomic<int> starts { 0 };
    std::atomic<int> stops { 0 };
    std::mutex lock;
    std::string desktop_id;
    guint32 accuracy { 0 };

private:
    void method_call(const ServedCall& call)
    {
        if (call.method == "GetClient") {
            g_dbus_method_invocation_return_value(call.invocation, g_variant_new("(o)", CLIENT_PATH));
        } else if (call.method == "Start") {
            ++starts;
            if (refuse_start) {
                g_dbus_method_invocation_return_dbus_error(call.invocation, "org.freedesktop.DBus.Error.AccessDenied", "not allowed");
                return;
            }
            if (fail_start) {
                g_dbus_method_invocation_return_dbus_error(call.invocation, "org.freedesktop.DBus.Error.Failed", "broke off");
                return;
            }
            g_dbus_method_invocation_return_value(call.invocation, nullptr);
            g_dbus_connection_emit_signal(call.connection, nullptr, CLIENT_PATH, "org.freedesktop.GeoClue2.Client", "LocationUpdated",
                g_variant_new("(oo)", "/", LOCATION_PATH), nullptr);
        } else {
            if (call.method == "Stop")
                ++stops;
            g_dbus_method_invocation_return_value(call.invocation, nullptr);
        }
    }

    GVariant* get_property(std::string_view name)
    {
        std::lock_guard guard(lock);
        if (name == "Latitude")
            return g_variant_new_double(50.4471);
        if (name == "Longitude")
            return g_variant_new_double(30.5186);
        if (name == "DesktopId")
            return g_variant_new_string(desktop_id.c_str());
        return g_variant_new_uint32(accuracy);
    }

    bool set_property(std::string_view name, GVariant* value)
    {
        std::lock_guard guard(lock);
        if (name == "DesktopId")
            desktop_id = g_variant_get_string(value, nullptr);
        else
            accuracy = g_variant_get_uint32(value);
        return true;
    }

    // Last, so that the serving thread ends before the state it reads goes.
    BusService service_;
};

// Runs the main context until `done` holds or five seconds have passed.
template<typename Done>
bool iterate_until(Done done)
{
    for (int round = 0; round < 500 && !done(); ++round) {
        while (g_main_context_iteration(nullptr, false)) { }
        if (!done())
            usleep(10'000);
    }
    return done();
}

TEST(GeoClueLocator, NoneWhereTheSystemBusDoesNotAnswer)
{
    TemporaryHome home;
    SystemBusAddress system_bus("unix:path=" + join_path(home.path(), "no-bus"));
    EXPECT_EQ(make_geoclue_locator(), nullptr);
}

TEST(GeoClueLocator, StartsAClientAndTakesItsLocationOrHearsItRefused)
{
    if (!PrivateBusDaemon::available())
        GTEST_SKIP() << "no dbus-daemon";
    TemporaryHome home;
    PrivateBusDaemon daemon(home.path());
    ASSERT_TRUE(daemon.started()) << daemon.error();
    FakeGeoClue geoclue(daemon.address());
    ASSERT_TRUE(geoclue.ready());
    SystemBusAddress system_bus(daemon.address());
    {
        std::unique_ptr<Locator> locator = make_geoclue_locator();
        ASSERT_NE(locator, nullptr);
        {
            std::lock_guard guard(geoclue.lock);
            EXPECT_EQ(geoclue.desktop_id, "tovrin");
            EXPECT_EQ(geoclue.accuracy, 4u);
        }
        // Undecided until GeoClue answers a start; no prompt to hold back.
        EXPECT_EQ(locator->authorization_status(), 0);
        EXPECT_TRUE(locator->decided_by_starting());
        EXPECT_FALSE(locator->location());
        // Nothing started yet: nothing to stop.
        locator->stop_updating();
        locator->start_updating();
        ASSERT_TRUE(iterate_until([&] { return locator->location().has_value(); }));
        EXPECT_EQ(locator->location(), (Coordinate { 50.4471, 30.5186 }));
        EXPECT_EQ(locator->authorization_status(), 3);

        // The tick stops updates on every pass that has a fix: one Stop reaches the bus.
        for (int tick = 0; tick < 5; ++tick)
            locator->stop_updating();
        EXPECT_TRUE(iterate_until([&] { return geoclue.stops.load() == 1; }));

        geoclue.refuse_start = true;
        locator->start_updating();
        EXPECT_TRUE(iterate_until([&] { return locator->authorization_status() == 2; }));
        EXPECT_EQ(geoclue.starts.load(), 2);

        // A refusal is not for ever: the next start that goes through allows it again.
        geoclue.refuse_start = false;
        locator->start_updating();
        EXPECT_TRUE(iterate_until([&] { return locator->authorization_status() == 3; }));

        // A service that fails otherwise makes location unavailable (restricted).
        geoclue.fail_start = true;
        locator->start_updating();
        EXPECT_TRUE(iterate_until([&] { return locator->authorization_status() == 1; }));
        EXPECT_EQ(geoclue.starts.load(), 4);
        EXPECT_EQ(geoclue.stops.load(), 1);
        locator.reset();
        // Answers still on their way find the locator gone and are dropped.
        for (int round = 0; round < 10; ++round)
            g_main_context_iteration(nullptr, false);
    }
}

}
}
