#pragma once
// The session lock and the power profile, asked over the system bus on a
// thread of their own. Connecting to the bus and each call may take long or
// hang on a slow or stuck bus; the frame loop only ever reads the last answer.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tovrin {

struct BusReading {
    bool locked { false };
    bool power_saver { false };
};

// Where the readings come from: `read` may block; `cancel` is called from
// another thread to end a `read` in progress early, and for good.
struct BusSource {
    std::function<BusReading()> read;
    std::function<void()> cancel;
};

class BusWatcher {
public:
    // Starts the thread, which reads at once and then every `interval`.
    BusWatcher(BusSource source, std::chrono::milliseconds interval);
    // Cancels a read in progress and waits for the thread.
    ~BusWatcher();
    BusWatcher(const BusWatcher&) = delete;
    BusWatcher& operator=(const BusWatcher&) = delete;

    // The last reading (all false before the first); never waits.
    BusReading reading() const;
    // How many reads have finished.
    uint64_t reads() const { return reads_.load(); }
    // Waits until more than `count` reads have finished or `limit` passed.
    bool wait_for_reads_beyond(uint64_t count, std::chrono::milliseconds limit);
    // Starts the next read now instead of after the interval.
    void read_now();

private:
    void run();

    BusSource source_;
    std::chrono::milliseconds interval_;
    std::atomic<bool> locked_ { false };
    std::atomic<bool> power_saver_ { false };
    std::atomic<uint64_t> reads_ { 0 };
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ { false };
    bool read_requested_ { false };
    std::thread thread_;
};

// The system bus: logind's LockedHint of this process's session and the
// power-profiles daemon's ActiveProfile, each call bounded in time.
BusSource system_bus_source();

}
