#pragma once
// The panic hook: a failure that the program cannot go on from, on any
// thread, leaves one "panic: " line in the log, is sent as a crash when crash
// reports are on (waiting at most 2 s for delivery) and ends the whole
// process with status 101, without unwinding or joining other threads.
// Fatal signals are not caught.

#include <source_location>
#include <string>
#include <string_view>

namespace tovrin {

inline constexpr int PANIC_EXIT_STATUS = 101;

// Makes uncaught exceptions and std::terminate end the process as a panic.
void install_panic_hook();

// "panicked at file:line:column:\nmessage"
std::string format_panic(std::string_view message, const std::source_location& location);

// Logs the panic and ends the process with status 101.
[[noreturn]] void panic(std::string_view message, std::source_location location = std::source_location::current());

}
