// Reading the session lock and the power profile off the frame loop's thread.

#include "platform/linux/bus_watcher.h"

#include <gio/gio.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

namespace tovrin {

BusWatcher::BusWatcher(BusSource source, std::chrono::milliseconds interval)
    : source_(std::move(source))
    , interval_(interval)
{
    thread_ = std::thread([this] { run(); });
}

BusWatcher::~BusWatcher()
{
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (source_.cancel)
        source_.cancel();
    thread_.join();
}

BusReading BusWatcher::reading() const { return BusReading { locked_.load(), power_saver_.load() }; }

bool BusWatcher::wait_for_reads_beyond(uint64_t count, std::chrono::milliseconds limit)
{
    std::unique_lock guard(lock_);
    return wake_.wait_for(guard, limit, [&] { return reads_.load() > count; });
}

void BusWatcher::read_now()
{
    {
        std::lock_guard guard(lock_);
        read_requested_ = true;
    }
    wake_.notify_all();
}

void BusWatcher::run()
{
    while (true) {
        BusReading reading = source_.read();
        {
            std::lock_guard guard(lock_);
            locked_.store(reading.locked);
            power_saver_.store(reading.power_saver);
            reads_.store(reads_.load() + 1);
        }
        wake_.notify_all();
        std::unique_lock guard(lock_);
        wake_.wait_for(guard, interval_, [this] { return stopping_ || read_requested_; });
        if (stopping_)
            return;
        read_requested_ = false;
    }
}

namespace {

constexpr int BUS_CALL_TIMEOUT_MS = 250;
// A system bus that could not be reached is tried again this late.
constexpr std::chrono::seconds BUS_RETRY { 60 };

// The connection, the session's path and the cancellable shared by the reads
// (on the watcher's thread) and the cancel (on the thread ending it).
struct SystemBus {
    GCancellable* cancellable { g_cancellable_new() };
    GDBusConnection* connection { nullptr };
    std::optional<std::chrono::steady_clock::time_point> tried_at;
    std::string session_path;

    ~SystemBus()
    {
        if (connection)
            g_object_unref(connection);
        g_object_unref(cancellable);
    }

    GVariant* call(const char* name, const char* path, const char* interface, const char* method,
        GVariant* parameters, const GVariantType* reply_type)
    {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(connection, name, path, interface, method, parameters,
            reply_type, G_DBUS_CALL_FLAGS_NO_AUTO_START, BUS_CALL_TIMEOUT_MS, cancellable, &error);
        if (error)
            g_error_free(error);
        return reply;
    }

    // A property through org.freedesktop.DBus.Properties.Get; null on failure.
    GVariant* property(const char* name, const char* path, const char* interface, const char* property_name)
    {
        GVariant* reply = call(name, path, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", interface, property_name), G_VARIANT_TYPE("(v)"));
        if (!reply)
            return nullptr;
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        return value;
    }

    bool connect()
    {
        if (connection)
            return true;
        auto current = std::chrono::steady_clock::now();
        if (tried_at && current - *tried_at < BUS_RETRY)
            return false;
        tried_at = current;
        GError* error = nullptr;
        connection = g_bus_get_sync(G_BUS_TYPE_SYSTEM, cancellable, &error);
        if (error)
            g_error_free(error);
        return connection != nullptr;
    }

    BusReading read()
    {
        BusReading reading;
        if (g_cancellable_is_cancelled(cancellable) || !connect())
            return reading;
        if (session_path.empty()) {
            GVariant* reply = call("org.freedesktop.login1", "/org/freedesktop/login1",
                "org.freedesktop.login1.Manager", "GetSessionByPID",
                g_variant_new("(u)", static_cast<guint32>(getpid())), G_VARIANT_TYPE("(o)"));
            if (reply) {
                const char* path = nullptr;
                g_variant_get(reply, "(&o)", &path);
                session_path = path ? path : "";
                g_variant_unref(reply);
            }
        }
        if (!session_path.empty()) {
            if (GVariant* value = property("org.freedesktop.login1", session_path.c_str(),
                    "org.freedesktop.login1.Session", "LockedHint")) {
                if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
                    reading.locked = g_variant_get_boolean(value);
                g_variant_unref(value);
            }
        }
        if (GVariant* value = property("net.hadess.PowerProfiles", "/net/hadess/PowerProfiles",
                "net.hadess.PowerProfiles", "ActiveProfile")) {
            // The string lies in memory that value keeps alive (its
            // reference, from g_variant_get, lasts until the unref below),
            // and the reply answers this call alone: no proxy's cached
            // property that another thread could replace. GLib's bus thread
            // may drop the memory's last reference after ours, through
            // atomics ThreadSanitizer does not see, so it may report a race
            // here.
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
                reading.power_saver = std::string_view(g_variant_get_string(value, nullptr)) == "power-saver";
            g_variant_unref(value);
        }
        return reading;
    }
};

}

BusSource system_bus_source()
{
    auto bus = std::make_shared<SystemBus>();
    return BusSource { [bus] { return bus->read(); }, [bus] { g_cancellable_cancel(bus->cancellable); } };
}

}
