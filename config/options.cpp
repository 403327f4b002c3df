// Parsing the command line into OPTS, and the debug texts of Opts and Script.

#include "config/options.h"

#include "base/numbers.h"
#include "base/text.h"

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace tovrin {

OptsSlot OPTS;

namespace {

// Guards PROCESS_ARGUMENTS. OptsSlot::get reaches it while holding its own lock, so code under
// this one must not call OPTS.get().
std::mutex ARGUMENTS_LOCK;
std::vector<std::string> PROCESS_ARGUMENTS;

// Splits at the first `separator`; nullopt when there is none.
std::optional<std::pair<std::string_view, std::string_view>> split_once(std::string_view text, char separator)
{
    // Only the first separator counts: "a=b=c" gives "a" and "b=c". Both parts are views into the
    // text, which must outlive them.
    size_t at = text.find(separator);
    if (at == std::string_view::npos)
        return std::nullopt;
    return std::pair { text.substr(0, at), text.substr(at + 1) };
}

ScriptParse script_error(std::string message) { return { std::nullopt, std::move(message) }; }

// Reads one "start-end:key=value,..." segment, or says why it is not one.
std::optional<std::string> parse_segment(std::string_view segment, ScriptSegment& parsed)
{
    // The result is the error text, and nullopt means success. The segment is cut at its first ':'
    // into times and assignments.
    auto time_and_assignments = split_once(segment, ':');
    if (!time_and_assignments)
        return "no ':' in " + std::string(segment);
    auto [time_part, assignments] = *time_and_assignments;
    // The first '-' separates the times, so the start cannot carry a minus sign of its own.
    auto start_and_end = split_once(time_part, '-');
    if (!start_and_end)
        return "no '-' in " + std::string(time_part);

    // Assignments are read before the times, so when both are wrong the error names the
    // assignment.
    for (std::string_view item : split_text(assignments, ',')) {
        auto key_and_value = split_once(item, '=');
        if (!key_and_value)
            return "no '=' in " + std::string(item);
        // Trimming here and at the value allows spaces around ',' and '='.
        std::string_view key = trim_unicode_white_space(key_and_value->first);
        if (std::find(std::begin(SCRIPT_KEYS), std::end(SCRIPT_KEYS), key) == std::end(SCRIPT_KEYS))
            return "unknown key " + std::string(key);
        auto value = parse_number<float>(trim_unicode_white_space(key_and_value->second));
        if (!value)
            return "not a number: " + std::string(key_and_value->second);
        // Values keep their written order, and a key given twice is stored twice.
        parsed.values.emplace_back(std::string(key), *value);
    }

    auto start = parse_number<float>(trim_unicode_white_space(start_and_end->first));
    if (!start)
        return "not a number: " + std::string(start_and_end->first);
    auto end = parse_number<float>(trim_unicode_white_space(start_and_end->second));
    if (!end)
        return "not a number: " + std::string(start_and_end->second);
    parsed.start = *start;
    parsed.end = *end;
    return std::nullopt;
}

// A fixed intensity must stay a number the spawn arithmetic can count with:
// infinity or NaN would make it loop forever or spread NaN.
std::optional<float> read_intensity(std::string_view value)
{
    // The finite check must come before the clamp, which would turn infinity into the maximum and
    // let NaN through. A finite -3 becomes 0.
    auto intensity = parse_number<float>(value);
    if (!intensity || !std::isfinite(*intensity))
        return std::nullopt;
    return std::clamp(*intensity, 0.0f, OPTION_INTENSITY_MAX);
}

// A time in seconds; infinity or NaN never comes, so it counts as not given.
std::optional<float> read_seconds(std::string_view value)
{
    auto seconds = parse_number<float>(value);
    if (!seconds || !std::isfinite(*seconds))
        return std::nullopt;
    return seconds;
}

void write_standard_error(std::string_view text)
{
    while (!text.empty()) {
        // write may accept only part of the text, so the loop goes on with the rest; an error or a
        // zero count ends it.
        ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written <= 0)
            return;
        text.remove_prefix(static_cast<size_t>(written));
    }
}

}

// The first bad segment fails the whole script, and the segments read before it are dropped.
ScriptParse parse_script(std::string_view text)
{
    Script script;
    for (std::string_view raw : split_text(text, ';')) {
        std::string_view segment = trim_unicode_white_space(raw);
        // Blank segments are skipped, so a trailing ';' does no harm; a text of nothing but blanks
        // ends as "empty script" below.
        if (segment.empty())
            continue;
        ScriptSegment parsed;
        if (auto error = parse_segment(segment, parsed))
            return script_error(*error);
        script.segments.push_back(std::move(parsed));
    }
    if (script.segments.empty())
        return script_error("empty script");
    return { std::move(script), {} };
}

// Unknown arguments are passed over without an error. When an option is repeated, the later one is
// applied over the earlier. Messages are appended to `errors`, which is not cleared first.
Opts parse_option_list(std::span<const std::string> arguments, std::string& errors)
{
    Opts opts;
    for (const std::string& argument : arguments) {
        // Skipping invalid UTF-8 keeps it out of the strings stored in the options.
        if (!is_valid_utf8(argument))
            continue;
        // Name and value are views into the argument, so text options copy theirs. "--show=a=b"
        // has the value "a=b", while a bare "--show" stores an empty string, which still counts as
        // given.
        std::string_view name = argument;
        std::string_view value;
        if (auto split = split_once(argument, '=')) {
            name = split->first;
            value = split->second;
        }
        // Plain flags look at the name alone, so "--cpu=0" turns the option on as well.
        if (name == "--cpu")
            opts.cpu = true;
        else if (name == "--snapshot")
            opts.snapshot = std::string(value);
        else if (name == "--snapshot-after")
            opts.snapshot_after = read_seconds(value).value_or(SNAPSHOT_AFTER_DEFAULT_SECONDS);
        else if (name == "--ignore-lock")
            opts.ignore_lock = true;
        else if (name == "--no-ax")
            opts.no_ax = true;
        else if (name == "--test-window")
            opts.test_window = true;
        else if (name == "--quit-after")
            opts.quit_after = read_seconds(value);
        else if (name == "--intensity")
            opts.intensity = read_intensity(value);
        else if (name == "--debug-windows")
            opts.debug_windows = true;
        else if (name == "--debug-review")
            opts.debug_review = true;
        else if (name == "--lang")
            opts.lang = parse_language_code(value);
        else if (name == "--appearance")
            opts.appearance = value == "dark" ? Appearance::Dark : Appearance::Light;
        else if (name == "--show")
            opts.show = std::string(value);
        else if (name == "--settings-tab")
            opts.settings_tab = std::string(value);
        else if (name == "--fake-motion") {
            // A script that fails adds one line to the errors and leaves fake_motion as it was;
            // the remaining arguments are still read.
            ScriptParse parsed = parse_script(value);
            if (parsed.script)
                opts.fake_motion = std::move(parsed.script);
            else
                errors += "--fake-motion: " + parsed.error + "\n";
        } else if (name == "--log-motion")
            opts.log_motion = true;
        else if (name == "--no-intro")
            opts.no_intro = true;
    }
    return opts;
}

// Must run before the first OPTS.get(), which parses these arguments once and keeps the result.
void set_process_arguments(int argc, const char* const* argv)
{
    std::lock_guard guard(ARGUMENTS_LOCK);
    PROCESS_ARGUMENTS.clear();
    // Starts at 1 to leave out the program name. A null entry becomes an empty string, since a
    // std::string cannot be built from null.
    for (int index = 1; index < argc; ++index)
        PROCESS_ARGUMENTS.emplace_back(argv[index] ? argv[index] : "");
}

std::vector<std::string> process_arguments()
{
    std::lock_guard guard(ARGUMENTS_LOCK);
    // Returns a copy, so callers can go through it without the lock.
    return PROCESS_ARGUMENTS;
}

// Looks at the raw arguments and so does not make OPTS parse. The match is exact: "--headless=1"
// does not count.
bool headless_requested()
{
    std::vector<std::string> arguments = process_arguments();
    return std::find(arguments.begin(), arguments.end(), "--headless") != arguments.end();
}

Opts parse_options()
{
    std::vector<std::string> arguments = process_arguments();
    std::string errors;
    Opts opts = parse_option_list(arguments, errors);
    // Errors are printed together after parsing; with none, nothing is written.
    write_standard_error(errors);
    return opts;
}

const Opts& OptsSlot::get()
{
    // The usual path takes no lock. The acquire load pairs with the release store below, so a
    // thread that sees the pointer also sees the finished options.
    if (const Opts* ready = ready_.load(std::memory_order_acquire))
        return *ready;
    std::lock_guard guard(lock_);
    // Looked at again under the lock, because another thread may have parsed while this one
    // waited.
    if (!storage_) {
        storage_ = std::make_unique<Opts>(parse_options());
        // Published only after the object is complete; storing the pointer earlier would show
        // readers half-built options.
        ready_.store(storage_.get(), std::memory_order_release);
    }
    return *storage_;
}

// Destroys the current options, so references returned by get() become invalid and no other thread
// may be using them. With nullopt, the next get() parses the process arguments again.
void OptsSlot::set_for_test(std::optional<Opts> opts)
{
    std::lock_guard guard(lock_);
    // The pointer is withdrawn before the object is freed, so a later get() goes to the lock
    // instead of freed memory.
    ready_.store(nullptr, std::memory_order_release);
    storage_.reset();
    if (opts) {
        storage_ = std::make_unique<Opts>(std::move(*opts));
        ready_.store(storage_.get(), std::memory_order_release);
    }
}

namespace {

std::string debug_optional_f32(const std::optional<float>& value)
{
    // The number is formatted first and wrapped after, so an absent value stays distinct from a
    // number.
    return debug_option(value ? std::optional(debug_f32(*value)) : std::nullopt);
}

std::string debug_optional_text(const std::optional<std::string>& value)
{
    return debug_option(value ? std::optional(debug_quoted(*value)) : std::nullopt);
}

// Writes the nested structure of a script in the compact or the
// one-element-per-line form.
class DebugWriter {
public:
    explicit DebugWriter(bool alternate)
        : alternate_(alternate)
    {
    }

    void open(char bracket)
    {
        text_ += bracket;
        ++depth_;
        // The new bracket has no elements yet, so its first one gets no comma before it.
        first_ = true;
    }
    void close(char bracket)
    {
        // The depth drops before the line break, so the closing bracket lines up with the line
        // that opened it. An empty list stays "[]" in both forms, because first_ is still true.
        --depth_;
        if (alternate_ && !first_)
            new_line();
        text_ += bracket;
        // The closed group is itself an element of the one around it, so the next element there
        // needs a separator.
        first_ = false;
    }
    // Starts the next element of the innermost list or tuple.
    void element()
    {
        // The alternate form starts a line for each element and relies on end_element for the
        // comma after it; the compact form puts ", " before every element but the first.
        if (alternate_) {
            new_line();
        } else if (!first_) {
            text_ += ", ";
        }
        first_ = false;
    }
    // Ends an element in the alternate form.
    void end_element()
    {
        if (alternate_)
            text_ += ',';
    }
    void append(std::string_view piece) { text_ += piece; }
    // Moves the text out, so the writer is finished after this call.
    std::string take() { return std::move(text_); }

private:
    void new_line()
    {
        text_ += '\n';
        // Four spaces a level: at depth 2 the line starts with eight.
        text_.append(static_cast<size_t>(depth_) * 4, ' ');
    }

    bool alternate_;
    std::string text_;
    int depth_ { 0 };
    bool first_ { true };
};

}

// Compactly, one segment with one value comes out as Script([(start, end, [(key, value)])]). Each
// nested group needs element() before its open and end_element() after its close, or the
// separators and commas go wrong.
std::string format_script(const Script& script, bool alternate)
{
    DebugWriter out(alternate);
    // A leaf is an element without brackets of its own: separator, text, then the comma of the
    // alternate form.
    auto leaf = [&](std::string_view text) {
        out.element();
        out.append(text);
        out.end_element();
    };
    out.append("Script");
    out.open('(');
    out.element();
    out.open('[');
    for (const ScriptSegment& segment : script.segments) {
        out.element();
        out.open('(');
        leaf(debug_f32(segment.start));
        leaf(debug_f32(segment.end));
        out.element();
        out.open('[');
        for (const auto& [key, value] : segment.values) {
            out.element();
            out.open('(');
            leaf(debug_quoted(key));
            leaf(debug_f32(value));
            out.close(')');
            out.end_element();
        }
        out.close(']');
        out.end_element();
        out.close(')');
        out.end_element();
    }
    out.close(']');
    out.end_element();
    out.close(')');
    return out.take();
}

std::string format_opts(const Opts& opts)
{
    std::optional<std::string> lang;
    if (opts.lang)
        lang = std::string(lang_variant_name(*opts.lang));
    std::optional<std::string> appearance;
    // Appearance is shown as a truth value: true for dark, false for light, and the empty form
    // when the option was not given.
    if (opts.appearance)
        appearance = debug_bool(*opts.appearance == Appearance::Dark);
    std::optional<std::string> fake_motion;
    if (opts.fake_motion)
        fake_motion = format_script(*opts.fake_motion);

    // A new option appears in the text only once it has a line here; the order of the lines is the
    // order of the output.
    const std::pair<std::string_view, std::string> fields[] = {
        { "cpu", debug_bool(opts.cpu) },
        { "snapshot", debug_optional_text(opts.snapshot) },
        { "snapshot_after", debug_f32(opts.snapshot_after) },
        { "ignore_lock", debug_bool(opts.ignore_lock) },
        { "no_ax", debug_bool(opts.no_ax) },
        { "test_window", debug_bool(opts.test_window) },
        { "quit_after", debug_optional_f32(opts.quit_after) },
        { "intensity", debug_optional_f32(opts.intensity) },
        { "debug_windows", debug_bool(opts.debug_windows) },
        { "debug_review", debug_bool(opts.debug_review) },
        { "lang", debug_option(lang) },
        { "appearance", debug_option(appearance) },
        { "show", debug_optional_text(opts.show) },
        { "settings_tab", debug_optional_text(opts.settings_tab) },
        { "fake_motion", debug_option(fake_motion) },
        { "log_motion", debug_bool(opts.log_motion) },
        { "no_intro", debug_bool(opts.no_intro) },
    };
    std::string text = "Opts { ";
    bool first = true;
    for (const auto& [name, value] : fields) {
        // The comma goes before every field but the first, so none is left before the closing
        // brace.
        if (!first)
            text += ", ";
        first = false;
        text += name;
        text += ": ";
        text += value;
    }
    text += " }";
    return text;
}

}
