#pragma once
// SIGTERM, SIGINT and SIGHUP (a logout, `kill`, Ctrl-C in a terminal) end the
// program the way its Quit does. The handler only notes the signal; the quit
// itself runs on the main loop.

#include <functional>
#include <string_view>

namespace tovrin {

class RunLoop;

// From now on those signals are caught and noted. Once per process; before
// the first thread starts is best, so none of them sees the default action.
void catch_quit_signals();

// Calls `on_signal` with the signal's name ("SIGTERM") on the main loop for
// each signal caught, also one caught before this call.
void watch_quit_signals(RunLoop& loop, std::function<void(std::string_view)> on_signal);

}
