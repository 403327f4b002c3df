// The quit signals through a pipe to the main loop.

#include "app/quit_signals.h"

#include "platform/run_loop.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace tovrin {

namespace {

constexpr std::array<int, 3> QUIT_SIGNALS { SIGTERM, SIGINT, SIGHUP };

// Written by the handler, read by the main loop; both ends never block. The
// handler may run on any thread.
int SIGNAL_PIPE[2] { -1, -1 };

void note_signal(int number)
{
    int saved = errno;
    auto byte = static_cast<unsigned char>(number);
    // A full pipe already holds a signal that ends the program.
    (void)!::write(SIGNAL_PIPE[1], &byte, 1);
    errno = saved;
}

std::string_view signal_name(int number)
{
    switch (number) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal";
    }
}

}

void catch_quit_signals()
{
    static std::once_flag caught;
    std::call_once(caught, [] {
        if (::pipe2(SIGNAL_PIPE, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        struct sigaction action {};
        action.sa_handler = note_signal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        for (int number : QUIT_SIGNALS)
            ::sigaction(number, &action, nullptr);
    });
}

void watch_quit_signals(RunLoop& loop, std::function<void(std::string_view)> on_signal)
{
    if (SIGNAL_PIPE[0] < 0)
        return;
    loop.add_fd_watch(SIGNAL_PIPE[0], [on_signal = std::move(on_signal)] {
        unsigned char byte = 0;
        while (::read(SIGNAL_PIPE[0], &byte, 1) == 1)
            on_signal(signal_name(byte));
    });
}

}
