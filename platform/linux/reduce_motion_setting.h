#pragma once
// The desktop's reduce-motion preference (GNOME's interface setting
// "enable-animations"), read on the main thread and handed to any other
// thread through an atomic. GSettings is read and watched only where GLib's
// services already run: reading it from the render thread would start
// dconf's and D-Bus's worker threads from there and let them call back into
// a main context nobody on that thread runs.

#include <atomic>

typedef struct _GSettings GSettings;

namespace tovrin {

class ReduceMotionSetting {
public:
    // Reads the setting once and follows its changes; call on the main
    // thread, whose default main context delivers the change signal. Without
    // the schema or the key the preference stays off.
    ReduceMotionSetting();
    // On the main thread too.
    ~ReduceMotionSetting();
    ReduceMotionSetting(const ReduceMotionSetting&) = delete;
    ReduceMotionSetting& operator=(const ReduceMotionSetting&) = delete;

    // The last value the main thread read; any thread, never waits.
    bool reduce_motion() const { return reduce_motion_.load(std::memory_order_relaxed); }
    // Whether the desktop has the setting at all.
    bool followed() const { return settings_ != nullptr; }

private:
    static void on_changed(GSettings* settings, const char* key, void* data);
    void read();

    GSettings* settings_ { nullptr };
    unsigned long handler_ { 0 };
    std::atomic<bool> reduce_motion_ { false };
};

}
