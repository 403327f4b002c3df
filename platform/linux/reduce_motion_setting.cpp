// The reduce-motion preference from GSettings, kept in an atomic.

#include "platform/linux/reduce_motion_setting.h"

#include <gio/gio.h>

namespace tovrin {

namespace {

constexpr const char* INTERFACE_SCHEMA = "org.gnome.desktop.interface";
constexpr const char* ANIMATIONS_KEY = "enable-animations";

}

ReduceMotionSetting::ReduceMotionSetting()
{
    // GSettings aborts on a schema that is not installed, so look first.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    // TRUE also searches the parent sources. The default source itself is null where no schemas
    // are installed.
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, INTERFACE_SCHEMA, TRUE) : nullptr;
    if (!schema)
        return;
    // Reading a key the schema lacks aborts too, so the key is checked before any settings object
    // is made.
    if (g_settings_schema_has_key(schema, ANIMATIONS_KEY))
        settings_ = g_settings_new(INTERFACE_SCHEMA);
    g_settings_schema_unref(schema);
    if (!settings_)
        return;
    // Connected before the first read: GSettings promises the change signal only for a key read
    // while a handler was connected.
    handler_ = g_signal_connect(settings_, "changed::enable-animations", G_CALLBACK(on_changed), this);
    read();
}

ReduceMotionSetting::~ReduceMotionSetting()
{
    if (!settings_)
        return;
    // The handler holds a bare pointer to this object, so it goes before the reference does.
    g_signal_handler_disconnect(settings_, handler_);
    g_object_unref(settings_);
}

void ReduceMotionSetting::on_changed(GSettings*, const char*, void* data)
{
    static_cast<ReduceMotionSetting*>(data)->read();
}

void ReduceMotionSetting::read()
{
    // The sense is turned round: animations off means reduced motion.
    reduce_motion_.store(!g_settings_get_boolean(settings_, ANIMATIONS_KEY), std::memory_order_relaxed);
}

}
