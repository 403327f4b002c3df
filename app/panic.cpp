// The process-wide panic hook.

#include "app/panic.h"

#include "base/log.h"
#include "reports/crash_reports.h"

#include <exception>
#include <fmt/format.h>
#include <string>
#include <unistd.h>

namespace tovrin {

namespace {

// Logs the panic, sends it as a crash when reports are on (waiting at most
// 2 s for delivery) and ends the process.
[[noreturn]] void log_panic_and_exit(const std::string& information, std::string_view message, std::string_view file,
    uint32_t line, uint32_t column)
{
    log_line(fmt::format("panic: {}", information));
    report_panic(message, file, line, column);
    ::_exit(PANIC_EXIT_STATUS);
}

[[noreturn]] void on_terminate()
{
    std::string message = "terminate called without an active exception";
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            message = fmt::format("uncaught exception: {}", error.what());
        } catch (...) {
            message = "uncaught exception of an unknown type";
        }
    }
    // An uncaught exception carries no source location of its own.
    log_panic_and_exit(fmt::format("panicked at <unknown>:0:0:\n{}", message), message, "", 0, 0);
}

}

void install_panic_hook() { std::set_terminate(on_terminate); }

std::string format_panic(std::string_view message, const std::source_location& location)
{
    return fmt::format("panicked at {}:{}:{}:\n{}", location.file_name(), location.line(), location.column(), message);
}

void panic(std::string_view message, std::source_location location)
{
    log_panic_and_exit(format_panic(message, location), message, location.file_name(), location.line(), location.column());
}

}
