// The private bus daemon, the process's system bus address and the stand-in
// services of the tests that talk to the system bus.

#include "platform/linux/tests/private_bus.h"

#include "base/child_process.h"
#include "base/numbers.h"
#include "base/paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace tovrin {

namespace {

// Gives a test its own message bus: it starts a dbus-daemon, points the process's system bus
// address at it and answers D-Bus calls on it from one thread per service. The daemon is built
// first, because its address is what the other two classes take, and destroyed last. A BusService
// hands its setup to GDBus as user data, so the method and property callbacks reach the test's
// functions through that one BusServiceSetup.
constexpr const char* DBUS_DAEMON = "/usr/bin/dbus-daemon";
// Far beyond what starting a daemon, owning a name or letting go of a
// connection takes on a loaded machine.
constexpr std::chrono::seconds GENEROUS { 20 };

// The line of `text` from `start` on, without its line end.
std::string line_from(const std::string& text, std::size_t start)
{
    // A start past the end is an ordinary case: when only an address was printed, address_.size()
    // + 1 can lie beyond the text, where substr would throw. For "addr\n4711\n", start 0 gives
    // "addr" and start 5 gives "4711".
    if (start >= text.size())
        return {};
    std::size_t end = text.find('\n', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}

bool PrivateBusDaemon::available() { return access(DBUS_DAEMON, X_OK) == 0; }

PrivateBusDaemon::PrivateBusDaemon(const std::string& folder)
{
    ChildRequest request;
    request.program = DBUS_DAEMON;
    // With --fork the started process exits once the daemon runs in the background, so run_child
    // can return; the daemon's process id is then known only from what it prints. Address and pid
    // both go to descriptor 1, and the parsing below relies on the address coming first.
    request.arguments = { "--session", "--fork", "--print-address=1", "--print-pid=1",
        "--address=unix:path=" + join_path(folder, "bus") };
    request.time_limit_seconds = 20;
    ChildResult daemon = run_child(request);
    if (!daemon.succeeded()) {
        error_ = daemon.error + daemon.output;
        return;
    }
    address_ = line_from(daemon.output, 0);
    pid_ = parse_number<int>(line_from(daemon.output, address_.size() + 1));
    if (!pid_)
        error_ = "no process id in: " + daemon.output;
}

PrivateBusDaemon::~PrivateBusDaemon()
{
    if (pid_)
        kill(*pid_, SIGTERM);
}

SystemBusAddress::SystemBusAddress(const std::string& address) { setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1); }

SystemBusAddress::~SystemBusAddress()
{
    // The process's system bus connection, or a new one at this address when
    // nothing holds one; either way, watched until nothing does.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (bus) {
        GWeakRef watched;
        g_weak_ref_init(&watched, bus);
        // Only the weak reference is left after this, and it keeps nothing alive: g_weak_ref_get
        // returns a new strong reference, or null once the last holder has let go.
        g_object_unref(bus);
        auto deadline = std::chrono::steady_clock::now() + GENEROUS;
        while (auto* alive = static_cast<GDBusConnection*>(g_weak_ref_get(&watched))) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the system bus connection is still held";
                g_dbus_connection_set_exit_on_close(alive, false);
                g_object_unref(alive);
                break;
            }
            // Dropped before the main context runs, or this loop's own reference would keep alive
            // the connection it waits for.
            g_object_unref(alive);
            while (g_main_context_iteration(nullptr, false)) { }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        g_weak_ref_clear(&watched);
    }
    // Comes after the wait, since g_bus_get_sync above may have to open a connection and needs the
    // address for it.
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

namespace {

BusServiceSetup& setup_of(gpointer data) { return *static_cast<BusServiceSetup*>(data); }

void on_method_call(GDBusConnection* connection, const gchar*, const gchar* path, const gchar* interface, const gchar* method,
    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
{
    BusServiceSetup& setup = setup_of(data);
    if (!setup.method) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s", method);
        return;
    }
    setup.method(ServedCall { connection, path, interface, method, parameters, invocation });
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* name, GError** error,
    gpointer data)
{
    BusServiceSetup& setup = setup_of(data);
    GVariant* value = setup.get_property ? setup.get_property(path, name) : nullptr;
    if (!value)
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return value;
}

gboolean on_set_property(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* name, GVariant* value,
    GError** error, gpointer data)
{
    BusServiceSetup& setup = setup_of(data);
    if (setup.set_property && setup.set_property(path, name, value))
        return true;
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_PROPERTY_READ_ONLY, "property %s not taken", name);
    return false;
}

const GDBusInterfaceVTable SERVED_VTABLE { on_method_call, on_get_property, on_set_property, {} };

// Asks the bus for `name`; true once this connection is its primary owner.
bool own_name(GDBusConnection* connection, const std::string& name)
{
    // Without this flag a name already taken would put the connection in a queue, to become owner
    // at some later time. A failed call leaves the answer at 0, which counts as not owned.
    constexpr guint32 DO_NOT_QUEUE = 4;
    constexpr guint32 PRIMARY_OWNER = 1;
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name.c_str(), DO_NOT_QUEUE), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    guint32 answer = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
    }
    return answer == PRIMARY_OWNER;
}

}

BusService::BusService(const std::string& address, BusServiceSetup setup)
    : setup_(std::move(setup))
    , context_(g_main_context_new())
{
    std::future<bool> owned = owned_.get_future();
    // The address is copied into the thread, because the wait below can time out and the
    // constructor return before serve has read it.
    thread_ = std::thread([this, address] { serve(address); });
    ready_ = owned.wait_for(GENEROUS) == std::future_status::ready && owned.get();
}

BusService::~BusService()
{
    // Set before the wakeup, so that the loop in serve sees it when the iteration returns. The
    // join comes before the members go, as serve and the callbacks use setup_ until the thread
    // ends.
    stopping_ = true;
    g_main_context_wakeup(context_);
    thread_.join();
    g_main_context_unref(context_);
}

void BusService::serve(const std::string& address)
{
    // Calls are answered where they were registered: on this thread's context.
    g_main_context_push_thread_default(context_);
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    std::vector<guint> registrations;
    bool registered = connection != nullptr;
    if (connection) {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(setup_.introspection_xml.c_str(), nullptr);
        for (const ServedObject& object : setup_.objects) {
            GDBusInterfaceInfo* interface = node ? g_dbus_node_info_lookup_interface(node, object.interface.c_str()) : nullptr;
            guint registration = interface
                ? g_dbus_connection_register_object(connection, object.path.c_str(), interface, &SERVED_VTABLE, &setup_, nullptr, nullptr)
                : 0;
            if (registration)
                registrations.push_back(registration);
            else
                registered = false;
        }
        if (node)
            g_dbus_node_info_unref(node);
    }
    // The name is asked for last, so a client that sees it owned finds the objects in place. The
    // promise is fulfilled on failure too, which spares the constructor the full wait, and &&
    // keeps a null connection out of own_name.
    owned_.set_value(registered && own_name(connection, setup_.name));
    while (!stopping_)
        g_main_context_iteration(context_, true);
    if (connection) {
        for (guint registration : registrations)
            g_dbus_connection_unregister_object(connection, registration);
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
    g_main_context_pop_thread_default(context_);
}

}
