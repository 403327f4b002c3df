#pragma once
// The process's clocks, injected so that tests can run minutes of behaviour in
// milliseconds: the monotonic clock for instants and pacing, the wall clock for
// dates and log stamps, and sleeping.

#include <atomic>
#include <cstdint>

namespace tovrin {

// Nanoseconds on the monotonic clock.
struct Instant {
    int64_t ns { 0 };
    friend auto operator<=>(const Instant&, const Instant&) = default;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual Instant now() = 0;
    // Nanoseconds since 1970-01-01 00:00:00 UTC; negative before it.
    virtual int64_t wall_ns() = 0;
    virtual void sleep_ns(int64_t duration) = 0;
};

// The clock in use: the system's unless a test installed another one.
Clock& clock();
// Installs a clock (nullptr goes back to the system's). The clock must outlive its use.
void set_clock(Clock* replacement);

Instant now();

// Seconds from `earlier` to `later`, 0 when the clock reads earlier than the instant.
double elapsed_seconds(Instant earlier, Instant later);

// A clock for tests: it moves only when told to; sleeping advances it.
class ManualClock final : public Clock {
public:
    Instant now() override { return Instant { monotonic_.load() }; }
    int64_t wall_ns() override { return wall_.load(); }
    void sleep_ns(int64_t duration) override { advance_ns(duration); }

    void advance_ns(int64_t duration)
    {
        if (duration <= 0)
            return;
        monotonic_ += duration;
        wall_ += duration;
    }
    void advance_seconds(double seconds) { advance_ns(static_cast<int64_t>(seconds * 1e9)); }
    void set_wall_ns(int64_t wall) { wall_ = wall; }

private:
    std::atomic<int64_t> monotonic_ { 1'000'000'000 };
    std::atomic<int64_t> wall_ { 1'765'000'000'000'000'000 };
};

// A clock for runs that no person watches: instants move only as threads
// sleep, so minutes of snow pass in moments, while the wall clock stays the
// system's, so dates and log stamps tell the real time.
class VirtualClock final : public Clock {
public:
    // Starts where the system's monotonic clock stands, so instants taken
    // before it was installed still compare with its own.
    VirtualClock();
    Instant now() override { return Instant { monotonic_.load() }; }
    int64_t wall_ns() override;
    void sleep_ns(int64_t duration) override
    {
        if (duration > 0)
            monotonic_ += duration;
    }

private:
    std::atomic<int64_t> monotonic_;
};

// Installs a clock for the life of a scope, e.g. in a test.
class ScopedClock {
public:
    explicit ScopedClock(Clock& replacement) { set_clock(&replacement); }
    ~ScopedClock() { set_clock(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

}
