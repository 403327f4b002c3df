// The GeoClue locator against a stand-in GeoClue service on a private bus
// daemon that the test starts and ends.

#include "weather/linux/geoclue_locator.h"

#include "base/child_process.h"
#include "base/numbers.h"
#include "base/paths.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace tovrin {
namespace {

constexpr const char* DBUS_DAEMON = "/usr/bin/dbus-daemon";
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

// GeoClue's manager, one client and one location, served from a thread of
// their own so that the locator's blocking calls get answers.
class FakeGeoClue {
public:
    explicit FakeGeoClue(const std::string& address)
    {
        std::promise<bool> ready;
        std::future<bool> owned = ready.get_future();
        thread_ = std::thread([this, address, &ready] { serve(address, ready); });
        ready_ = owned.wait_for(std::chrono::seconds(10)) == std::future_status::ready && owned.get();
    }
    ~FakeGeoClue()
    {
        if (loop_)
            g_main_loop_quit(loop_);
        thread_.join();
    }
    bool ready() const { return ready_; }

    std::atomic<bool> refuse_start { false };
    // A start that fails otherwise, as a service that broke off does.
    std::atomic<bool> fail_start { false };
    std::atomic<int> starts { 0 };
    std::atomic<int> stops { 0 };
    std::mutex lock;
    std::string desktop_id;
    guint32 accuracy { 0 };

private:
    void serve(const std::string& address, std::promise<bool>& ready)
    {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, false);
        GError* error = nullptr;
        connection_ = g_dbus_connection_new_for_address_sync(address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!connection_) {
            g_error_free(error);
            ready.set_value(false);
        } else {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(GEOCLUE_XML, nullptr);
            static const GDBusInterfaceVTable vtable { method_call, get_property, set_property, {} };
            g_dbus_connection_register_object(connection_, "/org/freedesktop/GeoClue2/Manager", node->interfaces[0], &vtable, this, nullptr, nullptr);
            g_dbus_connection_register_object(connection_, CLIENT_PATH, node->interfaces[1], &vtable, this, nullptr, nullptr);
            g_dbus_connection_register_object(connection_, LOCATION_PATH, node->interfaces[2], &vtable, this, nullptr, nullptr);
            g_dbus_node_info_unref(node);
            GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", "org.freedesktop.GeoClue2", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            guint32 answer = 0;
            if (reply) {
                g_variant_get(reply, "(u)", &answer);
                g_variant_unref(reply);
            }
            ready.set_value(answer == 1);
            g_main_loop_run(loop_);
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    static void method_call(GDBusConnection* connection, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
        GDBusMethodInvocation* invocation, gpointer data)
    {
        auto& self = *static_cast<FakeGeoClue*>(data);
        if (std::string(method) == "GetClient") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", CLIENT_PATH));
        } else if (std::string(method) == "Start") {
            ++self.starts;
            if (self.refuse_start) {
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied", "not allowed");
                return;
            }
            if (self.fail_start) {
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "broke off");
                return;
            }
            g_dbus_method_invocation_return_value(invocation, nullptr);
            g_dbus_connection_emit_signal(connection, nullptr, CLIENT_PATH, "org.freedesktop.GeoClue2.Client", "LocationUpdated",
                g_variant_new("(oo)", "/", LOCATION_PATH), nullptr);
        } else {
            if (std::string(method) == "Stop")
                ++self.stops;
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**, gpointer data)
    {
        auto& self = *static_cast<FakeGeoClue*>(data);
        std::lock_guard guard(self.lock);
        if (std::string(name) == "Latitude")
            return g_variant_new_double(50.4471);
        if (std::string(name) == "Longitude")
            return g_variant_new_double(30.5186);
        if (std::string(name) == "DesktopId")
            return g_variant_new_string(self.desktop_id.c_str());
        return g_variant_new_uint32(self.accuracy);
    }

    static gboolean set_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant* value,
        GError**, gpointer data)
    {
        auto& self = *static_cast<FakeGeoClue*>(data);
        std::lock_guard guard(self.lock);
        if (std::string(name) == "DesktopId")
            self.desktop_id = g_variant_get_string(value, nullptr);
        else
            self.accuracy = g_variant_get_uint32(value);
        return true;
    }

    std::thread thread_;
    GMainLoop* loop_ { nullptr };
    GDBusConnection* connection_ { nullptr };
    bool ready_ { false };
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
    std::string address = "unix:path=" + join_path(home.path(), "no-bus");
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    EXPECT_EQ(make_geoclue_locator(), nullptr);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST(GeoClueLocator, StartsAClientAndTakesItsLocationOrHearsItRefused)
{
    if (access(DBUS_DAEMON, X_OK) != 0)
        GTEST_SKIP() << "no dbus-daemon";
    TemporaryHome home;
    ChildRequest request;
    request.program = DBUS_DAEMON;
    request.arguments = { "--session", "--fork", "--print-address=1", "--print-pid=1",
        "--address=unix:path=" + join_path(home.path(), "bus") };
    request.time_limit_seconds = 20;
    ChildResult daemon = run_child(request);
    ASSERT_TRUE(daemon.succeeded()) << daemon.error << daemon.output;
    std::string address = daemon.output.substr(0, daemon.output.find('\n'));
    std::optional<int> pid = parse_number<int>(daemon.output.substr(address.size() + 1, daemon.output.find('\n', address.size() + 1) - address.size() - 1));
    ASSERT_TRUE(pid) << daemon.output;
    struct EndDaemon {
        int pid;
        ~EndDaemon() { kill(pid, SIGTERM); }
    } end_daemon { *pid };

    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    {
        FakeGeoClue geoclue(address);
        ASSERT_TRUE(geoclue.ready());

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
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}
}
