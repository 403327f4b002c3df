#pragma once
// The command line: options for debugging, testing and automated runs, parsed
// once into OPTS, including the little script language of "--fake-motion".
// Arguments that are not options of this record ("--snow", "--test-report",
// the packaging and updater options) are read elsewhere and ignored here.

#include "config/lang.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrin {

// The keys a "--fake-motion" segment may set.
inline constexpr std::string_view SCRIPT_KEYS[] = { "lid", "lidrate", "yaw", "jolt_x", "tilt", "jolt" };

// One segment of a "--fake-motion" script: from `start` to `end` seconds, the
// listed keys take their values (a key may repeat).
struct ScriptSegment {
    float start { 0.0f };
    float end { 0.0f };
    std::vector<std::pair<std::string, float>> values;
    friend bool operator==(const ScriptSegment&, const ScriptSegment&) = default;
};

// A "--fake-motion" script: one or more segments in the order given.
struct Script {
    std::vector<ScriptSegment> segments;
    friend bool operator==(const Script&, const Script&) = default;
};

enum class Appearance : uint8_t { Light, Dark };

// The "--intensity" option is kept within this range.
inline constexpr float OPTION_INTENSITY_MAX = 100.0f;
inline constexpr float SNAPSHOT_AFTER_DEFAULT_SECONDS = 30.0f;

struct Opts {
    bool cpu { false };
    std::optional<std::string> snapshot;
    float snapshot_after { SNAPSHOT_AFTER_DEFAULT_SECONDS };
    bool ignore_lock { false };
    bool no_ax { false };
    bool test_window { false };
    std::optional<float> quit_after;
    std::optional<float> intensity;  // finite, 0..100
    bool debug_windows { false };
    bool debug_review { false };
    std::optional<Lang> lang;
    std::optional<Appearance> appearance;
    std::optional<std::string> show;
    std::optional<std::string> settings_tab;
    std::optional<Script> fake_motion;
    bool log_motion { false };
    bool no_intro { false };
    friend bool operator==(const Opts&, const Opts&) = default;
};

// A script or the reason it is not one ("no ':' in oops", "empty script").
struct ScriptParse {
    std::optional<Script> script;
    std::string error;
};
ScriptParse parse_script(std::string_view text);

// Parses the arguments after the program path. Messages about bad
// "--fake-motion" scripts are appended to `errors`, one line each.
Opts parse_option_list(std::span<const std::string> arguments, std::string& errors);

// Keeps the process's arguments (argv[0] included) for parse_options; main
// calls it first.
void set_process_arguments(int argc, const char* const* argv);
// The process's arguments after the program path.
std::vector<std::string> process_arguments();
// "--headless" is among them: the run uses the scripted desktop.
bool headless_requested();

// Parses the process's arguments; messages go to standard error.
Opts parse_options();

// The process-wide options, parsed at the first use on any thread (later
// readers wait for it) and unchanged afterwards.
class OptsSlot {
public:
    const Opts& get();
    const Opts* operator->() { return &get(); }
    const Opts& operator*() { return get(); }

    // Replaces the record, or with no argument forgets it so the next use
    // parses again. Only for tests, while no other thread reads OPTS.
    void set_for_test(std::optional<Opts> opts = std::nullopt);

private:
    std::mutex lock_;
    std::atomic<const Opts*> ready_ { nullptr };
    std::unique_ptr<Opts> storage_;
};
extern OptsSlot OPTS;

// "Opts { cpu: false, snapshot: None, snapshot_after: 30.0, ... }"
std::string format_opts(const Opts& opts);

// "Script([(0.0, 2.0, [(\"lid\", 90.0)])])"; `alternate` writes one element per
// line, indented, each followed by ",".
std::string format_script(const Script& script, bool alternate = false);

}
