// GeoClue2 over GDBus: the manager gives a client, the client is started and
// stopped, and each LocationUpdated signal names a location object whose
// latitude and longitude become the fix.
//
// GeoClue has no permission to ask for ahead of time: its own agent decides
// when the client starts. The locator therefore reports "not decided" until
// the first answer to a start, then "allowed" after a start that went
// through, "denied" after a refusal and "restricted" when the service failed
// otherwise (gone from the bus, no answer); each later start answers anew.

#include "weather/linux/geoclue_locator.h"

#include <gio/gio.h>

#include <cstring>
#include <string>

namespace tovrin {

namespace {

constexpr const char* SERVICE = "org.freedesktop.GeoClue2";
constexpr const char* MANAGER_PATH = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* MANAGER_INTERFACE = "org.freedesktop.GeoClue2.Manager";
constexpr const char* CLIENT_INTERFACE = "org.freedesktop.GeoClue2.Client";
constexpr const char* LOCATION_INTERFACE = "org.freedesktop.GeoClue2.Location";
constexpr const char* PROPERTIES_INTERFACE = "org.freedesktop.DBus.Properties";
constexpr const char* ACCESS_DENIED = "org.freedesktop.DBus.Error.AccessDenied";
constexpr const char* DESKTOP_ID = "tovrin";
// GeoClue's accuracy levels: 4 is a city, about the 3 km the weather needs.
constexpr guint32 CITY_ACCURACY_LEVEL = 4;
constexpr int SETUP_TIMEOUT_MS = 2000;

constexpr int64_t STATUS_NOT_DECIDED = 0;
constexpr int64_t STATUS_RESTRICTED = 1;
constexpr int64_t STATUS_DENIED = 2;
constexpr int64_t STATUS_ALLOWED = 3;

// What the bus's callbacks write; they hold it weakly, so a locator that is
// gone is never touched.
struct GeoClueState {
    GDBusConnection* bus { nullptr };
    std::string client_path;
    std::optional<Coordinate> fix;
    int64_t status { STATUS_NOT_DECIDED };
};
using WeakState = std::weak_ptr<GeoClueState>;

void delete_weak_state(gpointer data)
{
    delete static_cast<WeakState*>(data);
}

bool set_client_property(GDBusConnection* bus, const std::string& client_path, const char* name, GVariant* value)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, SERVICE, client_path.c_str(), PROPERTIES_INTERFACE, "Set",
        g_variant_new("(ssv)", CLIENT_INTERFACE, name, value), nullptr, G_DBUS_CALL_FLAGS_NONE, SETUP_TIMEOUT_MS, nullptr, &error);
    if (!reply) {
        g_error_free(error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

void on_location_read(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<WeakState> weak(static_cast<WeakState*>(data));
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (!reply)
        return;
    GVariant* properties = g_variant_get_child_value(reply, 0);
    double latitude = 0.0;
    double longitude = 0.0;
    bool has_latitude = g_variant_lookup(properties, "Latitude", "d", &latitude);
    bool has_longitude = g_variant_lookup(properties, "Longitude", "d", &longitude);
    g_variant_unref(properties);
    g_variant_unref(reply);
    std::shared_ptr<GeoClueState> state = weak->lock();
    if (state && has_latitude && has_longitude)
        state->fix = Coordinate { latitude, longitude };
}

void on_location_updated(GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer data)
{
    const WeakState& weak = *static_cast<WeakState*>(data);
    if (weak.expired() || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oo)")))
        return;
    const gchar* new_path = nullptr;
    g_variant_get(parameters, "(&o&o)", nullptr, &new_path);
    if (!new_path || std::strcmp(new_path, "/") == 0)
        return;
    g_dbus_connection_call(bus, SERVICE, new_path, PROPERTIES_INTERFACE, "GetAll", g_variant_new("(s)", LOCATION_INTERFACE),
        G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_location_read, new WeakState(weak));
}

void on_started(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<WeakState> weak(static_cast<WeakState*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    int64_t status = STATUS_ALLOWED;
    if (reply) {
        g_variant_unref(reply);
    } else {
        gchar* remote = g_dbus_error_get_remote_error(error);
        status = remote && std::strcmp(remote, ACCESS_DENIED) == 0 ? STATUS_DENIED : STATUS_RESTRICTED;
        g_free(remote);
        g_error_free(error);
    }
    if (std::shared_ptr<GeoClueState> state = weak->lock())
        state->status = status;
}

class GeoClueLocator final : public Locator {
public:
    explicit GeoClueLocator(std::shared_ptr<GeoClueState> state)
        : state_(std::move(state))
    {
        subscription_ = g_dbus_connection_signal_subscribe(state_->bus, SERVICE, CLIENT_INTERFACE, "LocationUpdated",
            state_->client_path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_location_updated, new WeakState(state_),
            delete_weak_state);
    }

    ~GeoClueLocator() override
    {
        g_dbus_connection_signal_unsubscribe(state_->bus, subscription_);
        stop_updating();
        g_object_unref(state_->bus);
    }

    int64_t authorization_status() override { return state_->status; }
    // GeoClue's agent asks the user, if anyone, when the client starts.
    void request_when_in_use_authorization() override { }
    bool decided_by_starting() const override { return true; }
    void start_updating() override
    {
        started_ = true;
        call_client("Start", on_started, new WeakState(state_));
    }
    // The tick stops updates on every pass once it has a fix; only the first
    // Stop after a Start goes to the bus.
    void stop_updating() override
    {
        if (!started_)
            return;
        started_ = false;
        call_client("Stop", nullptr, nullptr);
    }
    std::optional<Coordinate> location() override { return state_->fix; }

private:
    void call_client(const char* method, GAsyncReadyCallback done, WeakState* data)
    {
        g_dbus_connection_call(state_->bus, SERVICE, state_->client_path.c_str(), CLIENT_INTERFACE, method, nullptr, nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, done, data);
    }

    std::shared_ptr<GeoClueState> state_;
    guint subscription_ { 0 };
    bool started_ { false };
};

}

std::unique_ptr<Locator> make_geoclue_locator()
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
        g_error_free(error);
        return nullptr;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, SERVICE, MANAGER_PATH, MANAGER_INTERFACE, "GetClient", nullptr,
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, SETUP_TIMEOUT_MS, nullptr, &error);
    if (!reply) {
        g_error_free(error);
        g_object_unref(bus);
        return nullptr;
    }
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    auto state = std::make_shared<GeoClueState>();
    state->bus = bus;
    state->client_path = path;
    g_variant_unref(reply);
    if (!set_client_property(bus, state->client_path, "DesktopId", g_variant_new_string(DESKTOP_ID))
        || !set_client_property(bus, state->client_path, "RequestedAccuracyLevel", g_variant_new_uint32(CITY_ACCURACY_LEVEL))) {
        g_object_unref(bus);
        return nullptr;
    }
    return std::make_unique<GeoClueLocator>(std::move(state));
}

}
