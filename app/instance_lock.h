#pragma once
// The single-instance lock: an exclusive advisory lock on "tovrin.lock" in the
// application-data folder, held until the process ends (or an update
// relaunch releases it), so two copies never run at once.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// What keep_instance_lock found.
enum class InstanceLockKept : uint8_t {
    // This process does not hold the lock (never took it, or let it go for an
    // update's hand-over): nothing was looked at.
    NotHeld,
    // The file at the lock's path is the one this process holds locked.
    Kept,
    // The file (or its folder) had gone or been replaced; the folder and the
    // file are made again and the new file is locked by this process.
    MadeAgain,
    // The file at the lock's path is locked by another process: a start
    // that took it while this copy's file was gone. This process still holds
    // its former file until a later call can lock the new one.
    HeldElsewhere,
    // The file could not be made again or opened; logged once until it
    // changes.
    Unusable,
};

// Keeps the lock as the socket is kept: when "tovrin.lock" or the whole
// folder has gone (a user resetting the program, a hand), the folder and the
// file are made again and locked, logging so. The holder calls it on its
// main loop whenever the folder changes and from its housekeeping tick.
InstanceLockKept keep_instance_lock();

// Releases the lock if this process holds it; a second call does nothing.
void release_instance_lock();

// Whether this process holds the lock.
bool holds_instance_lock();

// The argument by which the launcher hands its lock, still held, to the
// bundle's executable it starts in its place: the descriptor's number.
inline constexpr std::string_view INSTANCE_LOCK_HANDED_OVER_PREFIX = "--instance-lock-fd=";

// Keeps the lock held across the exec that is to come: the descriptor is no
// longer closed on exec, and the argument that names it is returned; none
// when this process does not hold the lock or the flag cannot be changed.
std::optional<std::string> keep_instance_lock_across_exec();

// Takes over the lock a launcher handed over in `arguments`, when the
// descriptor named is the lock file in the application-data folder and holds
// its lock: it is closed on exec again at once, so that no child holds it,
// and this process holds the lock as take_instance_lock would have taken it.
// False when no lock was handed over; without the argument nothing is
// looked at or made.
bool take_handed_over_instance_lock(const std::vector<std::string>& arguments);

// Runs `step` only while this process holds the lock, and keeps it held
// until the step has finished (a release waits for it); false when the step
// did not run.
bool while_holding_instance_lock(const std::function<void()>& step);

}
