#pragma once
// The single-instance lock: an exclusive advisory lock on "tovrin.lock" in the
// application-data folder, held until the process ends (or an update
// relaunch releases it), so two copies never run at once.

#include <cstdint>
#include <functional>
#include <string>

namespace tovrin {

enum class InstanceLockOutcome {
    Taken,
    // Another process holds it (or the lock request failed otherwise).
    Held,
    // The lock file could not be opened.
    Unusable,
};

// Whether take_instance_lock logs why the lock file is unusable. The launcher
// says nothing: the bundle it starts next tries the lock again and says it.
enum class InstanceLockLogging : uint8_t { Logged, Quiet };

// Opens (creating it when missing) and locks "tovrin.lock" in `folder`,
// logging why when it is Unusable; a lock held by another copy is for the
// caller to tell, once it knows whether that copy answers. The descriptor is
// close-on-exec.
// With `wait` a lock held by another copy is waited for, without a time
// limit, instead of giving up: the copy started by a language restart waits
// so for the copy it replaces to have exited.
InstanceLockOutcome take_instance_lock(const std::string& folder, bool wait = false,
    InstanceLockLogging logging = InstanceLockLogging::Logged);

// Releases the lock if this process holds it; a second call does nothing.
void release_instance_lock();

// Whether this process holds the lock.
bool holds_instance_lock();

// Runs `step` only while this process holds the lock, and keeps it held
// until the step has finished (a release waits for it); false when the step
// did not run.
bool while_holding_instance_lock(const std::function<void()>& step);

}
