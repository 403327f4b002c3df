#pragma once
// A bus of the test's own in place of the machine's system bus: a private
// dbus-daemon, stand-in services served on it from threads of their own, and
// the process pointed at it. Tests pass the same whether or not the machine
// runs a system bus.

#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tovrin {

// A dbus-daemon listening in `folder`, ended with the object. Anything that
// talks to it ends before it does.
class PrivateBusDaemon {
public:
    explicit PrivateBusDaemon(const std::string& folder);
    ~PrivateBusDaemon();
    PrivateBusDaemon(const PrivateBusDaemon&) = delete;
    PrivateBusDaemon& operator=(const PrivateBusDaemon&) = delete;

    // Whether the machine has a dbus-daemon to start; tests skip without one.
    static bool available();

    bool started() const { return pid_.has_value(); }
    // What went wrong when it did not start.
    const std::string& error() const { return error_; }
    // The address clients connect to ("unix:path=...,guid=...").
    const std::string& address() const { return address_; }

private:
    std::optional<int> pid_;
    std::string address_;
    std::string error_;
};

// DBUS_SYSTEM_BUS_ADDRESS set to `address` in this process while the object
// lives. GLib keeps one system bus connection per process for as long as
// anything holds it; on leaving, this waits until that connection is gone
// (running the default main context, where answers still on their way hold
// it), so that the next test connects afresh to its own bus, and so that the
// daemon ending afterwards does not end the process (GLib raises SIGTERM when
// the process's system bus connection is closed by the other side).
class SystemBusAddress {
public:
    explicit SystemBusAddress(const std::string& address);
    ~SystemBusAddress();
    SystemBusAddress(const SystemBusAddress&) = delete;
    SystemBusAddress& operator=(const SystemBusAddress&) = delete;
};

// One method call that reached a stand-in service, on the service's thread.
struct ServedCall {
    GDBusConnection* connection;
    std::string_view path;
    std::string_view interface;
    std::string_view method;
    GVariant* parameters;
    GDBusMethodInvocation* invocation;
};

struct ServedObject {
    std::string path;
    // An interface of the service's introspection XML.
    std::string interface;
};

struct BusServiceSetup {
    // The well-known name the service owns.
    std::string name;
    std::string introspection_xml;
    std::vector<ServedObject> objects;
    // Each answers through the call's invocation.
    std::function<void(const ServedCall&)> method;
    // A property's value (a new, possibly floating, variant), or null for a
    // property it does not have.
    std::function<GVariant*(std::string_view path, std::string_view property)> get_property;
    // Whether a written property was taken.
    std::function<bool(std::string_view path, std::string_view property, GVariant* value)> set_property;
};

// Stand-in objects on the bus at `address`, answered from a thread of their
// own so that a client's blocking calls get answers; served until the object
// is destroyed.
class BusService {
public:
    BusService(const std::string& address, BusServiceSetup setup);
    ~BusService();
    BusService(const BusService&) = delete;
    BusService& operator=(const BusService&) = delete;

    // Whether the objects are registered and the name is owned.
    bool ready() const { return ready_; }

private:
    void serve(const std::string& address);

    BusServiceSetup setup_;
    GMainContext* context_;
    std::promise<bool> owned_;
    std::atomic<bool> stopping_ { false };
    bool ready_ { false };
    std::thread thread_;
};

}
