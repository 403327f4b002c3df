// The hooks through which the program and its tests install the overlay host
// and the run loop.

#include "platform/overlay_host.h"
#include "platform/run_loop.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace tovrin {

namespace {

std::atomic<OverlayHost*> CURRENT_OVERLAY_HOST { nullptr };
std::atomic<RunLoop*> CURRENT_RUN_LOOP { nullptr };

// A null slot prints what is absent and aborts, so callers get a reference and need no null test.
// Code that may run before a loop is installed asks has_run_loop first.
template<typename Interface>
Interface& installed(std::atomic<Interface*>& slot, const char* what)
{
    Interface* current = slot.load(std::memory_order_acquire);
    if (!current) {
        std::fprintf(stderr, "tovrin: no %s installed\n", what);
        std::abort();
    }
    return *current;
}

}

OverlayHost& overlay_host() { return installed(CURRENT_OVERLAY_HOST, "overlay host"); }
// Only the pointer is stored and nothing here deletes it, so the host must outlive its stay in the
// slot. Null empties the slot.
void set_overlay_host(OverlayHost* replacement) { CURRENT_OVERLAY_HOST.store(replacement, std::memory_order_release); }

RunLoop& run_loop() { return installed(CURRENT_RUN_LOOP, "run loop"); }
void set_run_loop(RunLoop* replacement) { CURRENT_RUN_LOOP.store(replacement, std::memory_order_release); }
bool has_run_loop() { return CURRENT_RUN_LOOP.load(std::memory_order_acquire) != nullptr; }

}
