// The log file: timestamped lines appended by every thread, rotated past 4 MiB.

#include "base/log.h"

#include "base/file_io.h"

#include "base/clock.h"
#include "base/dates.h"
#include "base/paths.h"
#include "base/text.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tovrin {

namespace {

constexpr uint64_t UNCHECKED = std::numeric_limits<uint64_t>::max();

// Bytes written since the last size check. It starts at its largest value so
// that the first line of every process looks at the file's size. It is read
// and stored separately, not updated in one step: two threads logging at once
// may lose an addition, which only moves the next check a little later.
std::atomic<uint64_t> LOG_BYTES_SINCE_CHECK { UNCHECKED };

std::mutex CAPTURE_LOCK;
LogCapture* CURRENT_CAPTURE = nullptr;

// Raised once the loss of the log was told on standard error; lowered again
// when a line reaches the file, so a later loss is told again.
std::atomic<bool> LOSS_TOLD { false };

// A log that cannot be written is said once on standard error, the only
// place left where anyone may see it.
void tell_log_lost(const std::string& log_path, int error)
{
    if (LOSS_TOLD.exchange(true))
        return;
    tell_standard_error("can't write the log " + log_path + ": " + std::system_category().message(error) + "; log lines are lost");
}


void rotate_when_too_big(const std::string& log_path)
{
    struct stat info {};
    if (stat(log_path.c_str(), &info) != 0)
        return;
    if (static_cast<uint64_t>(info.st_size) <= LOG_ROTATE_BYTES)
        return;
    if (std::rename(log_path.c_str(), previous_log_path().c_str()) == 0)
        return;
    // The old file cannot be moved aside: start it over rather than let it grow.
    int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0)
        ::close(fd);
}

}

std::string format_log_line(int64_t wall_ns, std::string_view text)
{
    std::string line = "[";
    line += format_utc_timestamp(wall_ns);
    line += "] ";
    line += text;
    return line;
}

void log_line(std::string_view text)
{
    // A line holds only UTF-8, whatever a tool or the system said.
    std::string replaced;
    if (!is_valid_utf8(text)) {
        replaced = replace_invalid_utf8(text);
        text = replaced;
    }
    {
        std::lock_guard guard(CAPTURE_LOCK);
        if (CURRENT_CAPTURE) {
            CURRENT_CAPTURE->add(text);
            return;
        }
    }
    std::string folder = log_dir();
    create_dir_all(folder, 0777);
    std::string line = format_log_line(clock().wall_ns(), text);
    std::string log_path = log_file_path();

    if (LOG_BYTES_SINCE_CHECK.load() > LOG_CHECK_INTERVAL_BYTES) {
        rotate_when_too_big(log_path);
        LOG_BYTES_SINCE_CHECK.store(0);
    }

    int fd = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        tell_log_lost(log_path, errno);
        return;
    }
    // One write per line, line feed included, keeps lines of different
    // threads apart.
    line += '\n';
    if (!write_all(fd, line)) {
        tell_log_lost(log_path, errno);
    } else {
        LOSS_TOLD.store(false);
        uint64_t before = LOG_BYTES_SINCE_CHECK.load();
        uint64_t added = line.size();
        LOG_BYTES_SINCE_CHECK.store(before > UNCHECKED - added ? UNCHECKED : before + added);
    }
    ::close(fd);
}

void tell_standard_error(std::string_view text)
{
    std::string told = "tovrin: ";
    told += text;
    told += '\n';
    (void)write_all(STDERR_FILENO, told);
}

void reset_log_for_test()
{
    LOG_BYTES_SINCE_CHECK.store(UNCHECKED);
    LOSS_TOLD.store(false);
}

LogCapture::LogCapture()
{
    std::lock_guard guard(CAPTURE_LOCK);
    previous_ = CURRENT_CAPTURE;
    CURRENT_CAPTURE = this;
}

LogCapture::~LogCapture()
{
    std::lock_guard guard(CAPTURE_LOCK);
    if (CURRENT_CAPTURE == this)
        CURRENT_CAPTURE = previous_;
}

void LogCapture::add(std::string_view text)
{
    std::lock_guard guard(lock_);
    lines_.emplace_back(text);
}

std::vector<std::string> LogCapture::lines() const
{
    std::lock_guard guard(lock_);
    return lines_;
}

bool LogCapture::contains(std::string_view text) const
{
    std::lock_guard guard(lock_);
    for (const auto& line : lines_) {
        if (line == text)
            return true;
    }
    return false;
}

bool LogCapture::contains_prefix(std::string_view prefix) const
{
    std::lock_guard guard(lock_);
    for (const auto& line : lines_) {
        if (line.starts_with(prefix))
            return true;
    }
    return false;
}

void LogCapture::clear()
{
    std::lock_guard guard(lock_);
    lines_.clear();
}

}
