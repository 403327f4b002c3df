// The scripted desktop: plain state behind one lock, read by the interface
// calls and changed by the test's script.

#include "platform/headless/headless_desktop.h"

#include <algorithm>

namespace tovrin {

// Answers desktop queries from values a test stored beforehand, without touching a real window
// system. A setter writes under mutex_ and the matching query copies the value out under the same
// lock, so a frame loop on another thread gets a whole value and no reference into the state.
// Desktop windows sit in windows_, front first, while the application's own windows are kept apart
// in own_windows_. Work handed to post waits in jobs_ until drain_main_queue runs it. The mutex is
// not recursive, so a method holding it must not call another that locks.
HeadlessDesktop::HeadlessDesktop()
    : main_thread_(std::this_thread::get_id())
{
    fill_table(table_);
    // ApplicationWindows and MainQueue are bases beside DesktopServices, and their entries are set
    // by hand. The table points back at this object, so the desktop must outlive its use.
    table_.application_windows = this;
    table_.main_queue = this;
}

// Takes no lock itself: the caller must hold mutex_ and finish with the pointer before releasing
// it, because opening or closing a window can move or destroy the entry. If two entries share a
// number, the one nearer the front wins. The setters take null as nothing to change.
HeadlessDesktop::Window* HeadlessDesktop::find(int64_t number)
{
    for (auto& window : windows_) {
        if (window.record.number == number)
            return &window;
    }
    return nullptr;
}

int64_t HeadlessDesktop::open_window(ScriptedWindow spec)
{
    std::lock_guard lock(mutex_);
    int64_t number = spec.number != 0 ? spec.number : next_number_;
    // The counter moves past explicit numbers too, so a number picked later cannot collide with
    // one given earlier. From 1000, a window with number 0 gets 1000 and leaves 1001; an explicit
    // 2000 then leaves 2001, and an explicit 5 after that leaves 2002.
    next_number_ = std::max(next_number_, number) + 1;
    Window window;
    window.record.number = number;
    window.record.owner_pid = spec.owner_pid;
    window.record.owner_name = std::move(spec.owner_name);
    window.record.layer = spec.layer;
    window.record.alpha = spec.alpha;
    window.record.bounds = spec.bounds;
    window.record.sizing = spec.sizing;
    window.record.on_screen = true;
    window.listed_by_accessibility = spec.listed_by_accessibility;
    window.has_toolbar = spec.has_toolbar;
    window.subrole = std::move(spec.subrole);
    window.title = std::move(spec.title);
    windows_.push_front(std::move(window));
    return number;
}

// An unknown number is ignored, as in the other window setters, so a script may still name a
// window it has closed.
void HeadlessDesktop::move_window(int64_t number, PointRect bounds)
{
    std::lock_guard lock(mutex_);
    if (auto* window = find(number))
        window->record.bounds = bounds;
}

void HeadlessDesktop::set_window_alpha(int64_t number, double alpha)
{
    std::lock_guard lock(mutex_);
    if (auto* window = find(number))
        window->record.alpha = alpha;
}

void HeadlessDesktop::set_window_layer(int64_t number, double layer)
{
    std::lock_guard lock(mutex_);
    if (auto* window = find(number))
        window->record.layer = layer;
}

void HeadlessDesktop::raise_window(int64_t number)
{
    std::lock_guard lock(mutex_);
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](const Window& window) { return window.record.number == number; });
    // Rotating just this stretch brings the window to the front and keeps the others in order:
    // with A, B, C, D, raising C gives C, A, B, D. Whether the window is on screen does not
    // change.
    if (it != windows_.end())
        std::rotate(windows_.begin(), it, it + 1);
}

// The entry keeps its place in windows_, so restore_window brings the window back at its old depth
// and not in front.
void HeadlessDesktop::minimise_window(int64_t number)
{
    std::lock_guard lock(mutex_);
    if (auto* window = find(number))
        window->record.on_screen = false;
}

void HeadlessDesktop::restore_window(int64_t number)
{
    std::lock_guard lock(mutex_);
    if (auto* window = find(number))
        window->record.on_screen = true;
}

void HeadlessDesktop::close_window(int64_t number)
{
    std::lock_guard lock(mutex_);
    std::erase_if(windows_, [&](const Window& window) { return window.record.number == number; });
}

// Leaves the number at 0 so that open_window picks one, and hides the window from Accessibility
// answers. No lock is taken here because open_window takes it; locking twice on one thread would
// deadlock.
int64_t HeadlessDesktop::show_share_window(std::string owner_name, double layer, PointRect bounds, int32_t owner_pid)
{
    ScriptedWindow window;
    window.owner_pid = owner_pid;
    window.owner_name = std::move(owner_name);
    window.layer = layer;
    window.bounds = bounds;
    window.listed_by_accessibility = false;
    return open_window(std::move(window));
}

// Affects on_screen_windows alone; all_windows has its own switch, so a test can break one list
// while the other still answers.
void HeadlessDesktop::fail_window_list(bool failing)
{
    std::lock_guard lock(mutex_);
    window_list_failing_ = failing;
}

void HeadlessDesktop::fail_all_windows_list(bool failing)
{
    std::lock_guard lock(mutex_);
    all_windows_failing_ = failing;
}

void HeadlessDesktop::set_accessibility_trusted(bool trusted)
{
    std::lock_guard lock(mutex_);
    trusted_ = trusted;
}

void HeadlessDesktop::set_accessibility_unreachable(int32_t pid, bool unreachable)
{
    std::lock_guard lock(mutex_);
    unreachable_[pid] = unreachable;
}

void HeadlessDesktop::set_window_accessibility(int64_t number, bool listed, bool has_toolbar, std::string subrole, std::string title)
{
    std::lock_guard lock(mutex_);
    if (auto* window = find(number)) {
        window->listed_by_accessibility = listed;
        window->has_toolbar = has_toolbar;
        window->subrole = std::move(subrole);
        window->title = std::move(title);
    }
}

int HeadlessDesktop::accessibility_queries() const
{
    std::lock_guard lock(mutex_);
    return accessibility_queries_;
}

void HeadlessDesktop::set_bundle_pid(std::string bundle_id, int32_t pid)
{
    std::lock_guard lock(mutex_);
    bundle_pids_[std::move(bundle_id)] = pid;
}

void HeadlessDesktop::set_executable_path(int32_t pid, std::string path)
{
    std::lock_guard lock(mutex_);
    executable_paths_[pid] = std::move(path);
}

void HeadlessDesktop::set_regular_applications(std::vector<std::string> bundle_ids)
{
    std::lock_guard lock(mutex_);
    regular_applications_ = std::move(bundle_ids);
}

int HeadlessDesktop::executable_path_queries() const
{
    std::lock_guard lock(mutex_);
    return executable_path_queries_;
}

void HeadlessDesktop::set_screens(std::vector<ScreenInfo> screens)
{
    std::lock_guard lock(mutex_);
    screens_ = std::move(screens);
}

void HeadlessDesktop::set_dock_tile_list(std::optional<PointRect> frame)
{
    std::lock_guard lock(mutex_);
    dock_tile_list_ = frame;
}

void HeadlessDesktop::set_dock_defaults(std::optional<nlohmann::json> defaults)
{
    std::lock_guard lock(mutex_);
    dock_defaults_ = std::move(defaults);
}

void HeadlessDesktop::lock_screen(bool locked)
{
    std::lock_guard lock(mutex_);
    locked_ = locked;
}

void HeadlessDesktop::set_display_asleep(bool asleep)
{
    std::lock_guard lock(mutex_);
    asleep_ = asleep;
}

void HeadlessDesktop::set_screen_saver(bool running)
{
    std::lock_guard lock(mutex_);
    screen_saver_ = running;
}

void HeadlessDesktop::set_idle_seconds(double seconds)
{
    std::lock_guard lock(mutex_);
    idle_seconds_ = seconds;
}

void HeadlessDesktop::set_pointer(std::optional<PointPosition> pointer)
{
    std::lock_guard lock(mutex_);
    pointer_ = pointer;
}

void HeadlessDesktop::set_shift(bool down)
{
    std::lock_guard lock(mutex_);
    shift_ = down;
}

void HeadlessDesktop::set_power(PowerState power)
{
    std::lock_guard lock(mutex_);
    power_ = power;
}

void HeadlessDesktop::set_reduce_motion(bool reduce)
{
    std::lock_guard lock(mutex_);
    reduce_motion_ = reduce;
}

void HeadlessDesktop::set_os_major_version(int64_t version)
{
    std::lock_guard lock(mutex_);
    os_major_version_ = version;
}

void HeadlessDesktop::set_screen_watched(std::optional<bool> watched)
{
    std::lock_guard lock(mutex_);
    screen_watched_ = watched;
}

void HeadlessDesktop::add_app_window(int64_t number, int64_t level, bool visible)
{
    std::lock_guard lock(mutex_);
    own_windows_.push_back(OwnWindow { AppWindow { number, level, visible }, 1.0, 0.0 });
}

// An unknown number gives -1, which cannot be mistaken for an opacity between 0 and 1.
double HeadlessDesktop::app_window_alpha(int64_t number) const
{
    std::lock_guard lock(mutex_);
    for (const auto& own : own_windows_) {
        if (own.window.number == number)
            return own.alpha;
    }
    return -1.0;
}

double HeadlessDesktop::app_window_animation(int64_t number) const
{
    std::lock_guard lock(mutex_);
    for (const auto& own : own_windows_) {
        if (own.window.number == number)
            return own.animation_seconds;
    }
    return -1.0;
}

std::vector<int64_t> HeadlessDesktop::ordered_back() const
{
    std::lock_guard lock(mutex_);
    return ordered_back_;
}

size_t HeadlessDesktop::pending_jobs() const
{
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

// Runs jobs on the calling thread until the queue is empty. The queue is looked at afresh on each
// pass, so a job posted by a running job is run and counted in the same call: two jobs of which
// the first posts a third return 3. A job that posts itself again each time would keep this from
// returning.
size_t HeadlessDesktop::drain_main_queue()
{
    size_t ran = 0;
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty())
                return ran;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // The lock is released by now, so the job may call post or any other method of the
        // desktop. Running it under the lock would deadlock on the first such call.
        job();
        ++ran;
    }
}

// No value means the query failed, while an empty list means it worked and nothing is on screen.
// Callers can tell the two apart, so keep them distinct. The order is front to back.
std::optional<std::vector<WindowRecord>> HeadlessDesktop::on_screen_windows()
{
    std::lock_guard lock(mutex_);
    if (window_list_failing_)
        return std::nullopt;
    std::vector<WindowRecord> list;
    for (const auto& window : windows_) {
        if (window.record.on_screen)
            list.push_back(window.record);
    }
    return list;
}

std::optional<std::vector<WindowRecord>> HeadlessDesktop::all_windows()
{
    std::lock_guard lock(mutex_);
    if (all_windows_failing_)
        return std::nullopt;
    std::vector<WindowRecord> list;
    for (const auto& window : windows_)
        list.push_back(window.record);
    return list;
}

// Finds minimised windows as well, and is not affected by either list-failure switch.
std::optional<WindowRecord> HeadlessDesktop::window_info(int64_t number)
{
    std::lock_guard lock(mutex_);
    if (const Window* window = find(number))
        return window->record;
    return std::nullopt;
}

bool HeadlessDesktop::process_trusted()
{
    std::lock_guard lock(mutex_);
    return trusted_;
}

// Returns no value when the process is not trusted or the pid is marked unreachable, but an empty
// list for a reachable pid without matching windows. The timeout is ignored because the answer is
// ready at once.
std::optional<std::vector<AxWindow>> HeadlessDesktop::application_windows(int32_t pid, double)
{
    std::lock_guard lock(mutex_);
    // Counted before the checks below, so refused queries show up in accessibility_queries too.
    ++accessibility_queries_;
    if (!trusted_)
        return std::nullopt;
    auto unreachable = unreachable_.find(pid);
    // set_accessibility_unreachable stores false instead of erasing the entry, so finding the pid
    // is not enough and its value must be checked.
    if (unreachable != unreachable_.end() && unreachable->second)
        return std::nullopt;
    std::vector<AxWindow> list;
    for (const auto& window : windows_) {
        if (window.record.owner_pid != pid || !window.listed_by_accessibility || !window.record.on_screen)
            continue;
        list.push_back(AxWindow { window.record.bounds, window.has_toolbar, window.subrole, window.title });
    }
    return list;
}

// The map compares with std::less<>, so the string_view is looked up without building a string. An
// unknown bundle gives -1.
int32_t HeadlessDesktop::pid_for_bundle_id(std::string_view bundle_id)
{
    std::lock_guard lock(mutex_);
    auto it = bundle_pids_.find(bundle_id);
    return it == bundle_pids_.end() ? -1 : it->second;
}

std::string HeadlessDesktop::executable_path(int32_t pid)
{
    std::lock_guard lock(mutex_);
    // Lookups that find no path count as well, so a test can check how often callers ask, whatever
    // the answer.
    ++executable_path_queries_;
    auto it = executable_paths_.find(pid);
    return it == executable_paths_.end() ? std::string() : it->second;
}

std::vector<std::string> HeadlessDesktop::regular_application_ids()
{
    std::lock_guard lock(mutex_);
    return regular_applications_;
}

std::vector<ScreenInfo> HeadlessDesktop::screens()
{
    std::lock_guard lock(mutex_);
    return screens_;
}

std::optional<PointRect> HeadlessDesktop::tile_list_frame(double)
{
    std::lock_guard lock(mutex_);
    return dock_tile_list_;
}

std::optional<nlohmann::json> HeadlessDesktop::dock_defaults()
{
    std::lock_guard lock(mutex_);
    return dock_defaults_;
}

bool HeadlessDesktop::screen_locked()
{
    std::lock_guard lock(mutex_);
    return locked_;
}

bool HeadlessDesktop::display_asleep()
{
    std::lock_guard lock(mutex_);
    return asleep_;
}

bool HeadlessDesktop::screen_saver_running()
{
    std::lock_guard lock(mutex_);
    return screen_saver_;
}

double HeadlessDesktop::seconds_since_last_input()
{
    std::lock_guard lock(mutex_);
    return idle_seconds_;
}

std::optional<PointPosition> HeadlessDesktop::pointer()
{
    std::lock_guard lock(mutex_);
    return pointer_;
}

bool HeadlessDesktop::shift_down()
{
    std::lock_guard lock(mutex_);
    return shift_;
}

PowerState HeadlessDesktop::power()
{
    std::lock_guard lock(mutex_);
    return power_;
}

bool HeadlessDesktop::reduce_motion()
{
    std::lock_guard lock(mutex_);
    return reduce_motion_;
}

int64_t HeadlessDesktop::os_major_version()
{
    std::lock_guard lock(mutex_);
    return os_major_version_;
}

std::optional<bool> HeadlessDesktop::screen_watched()
{
    std::lock_guard lock(mutex_);
    return screen_watched_;
}

// Hidden windows are listed too, with their visible flag unset; windows made by open_window do not
// appear here.
std::vector<AppWindow> HeadlessDesktop::windows()
{
    std::lock_guard lock(mutex_);
    std::vector<AppWindow> list;
    for (const auto& own : own_windows_)
        list.push_back(own.window);
    return list;
}

// The target alpha takes effect at once and the duration is just recorded, so a test reads both
// straight after the call without waiting for a fade.
void HeadlessDesktop::set_alpha(int64_t number, double alpha, double animation_seconds)
{
    std::lock_guard lock(mutex_);
    for (auto& own : own_windows_) {
        if (own.window.number == number) {
            own.alpha = alpha;
            own.animation_seconds = animation_seconds;
        }
    }
}

// Logs the request and leaves the window lists as they are. Repeated and unknown numbers are kept,
// in call order.
void HeadlessDesktop::order_back(int64_t number)
{
    std::lock_guard lock(mutex_);
    ordered_back_.push_back(number);
}

// Compares with the thread that constructed the desktop. That id is set once in the constructor
// and not changed afterwards, so it is read without the lock. Jobs see true here only if the queue
// is drained on that same thread.
bool HeadlessDesktop::is_main_thread() { return std::this_thread::get_id() == main_thread_; }

void HeadlessDesktop::post(std::function<void()> job)
{
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
}

}
