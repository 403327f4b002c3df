#pragma once
// The application's log: one timestamped line per call, appended to
// ~/Library/Logs/Tovrin/tovrin.log from any thread; past 4 MiB the file is
// moved to tovrin.log.old and a new one is begun. Logging never fails from the
// caller's point of view: a line that cannot be written is lost.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

// The log file is moved aside once it holds more than this many bytes.
inline constexpr uint64_t LOG_ROTATE_BYTES = 4 * 1024 * 1024;
// The size is looked at again once more than this many bytes were written.
inline constexpr uint64_t LOG_CHECK_INTERVAL_BYTES = 65535;

// Appends "[<UTC time>] <text>" and a line feed to the log file; bytes of
// the text that are not UTF-8 are written as U+FFFD.
void log_line(std::string_view text);

// Writes "tovrin: <text>" and a line feed to standard error, for what a
// person starting the program must see even when the log cannot be written
// (start-up ending early). Logs nothing.
void tell_standard_error(std::string_view text);

// "[2026-01-05 07:03:09.042Z] text", without the line feed.
std::string format_log_line(int64_t wall_ns, std::string_view text);

// Back to the state at process start: the next line checks the file's size.
void reset_log_for_test();

// While it lives, log_line hands its texts to this object instead of the file,
// so tests can see what was logged. Captures nest; the innermost one wins.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The texts logged so far, without timestamps.
    std::vector<std::string> lines() const;
    // True when some logged text equals `text`.
    bool contains(std::string_view text) const;
    // True when some logged text starts with `prefix`.
    bool contains_prefix(std::string_view prefix) const;
    void clear();

private:
    friend void log_line(std::string_view text);
    void add(std::string_view text);

    mutable std::mutex lock_;
    std::vector<std::string> lines_;
    LogCapture* previous_ { nullptr };
};

}
