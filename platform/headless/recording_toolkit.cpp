// The recording toolkit: the interface's windows and controls held in memory.

#include "platform/headless/recording_toolkit.h"

#include "platform/run_loop.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tovrin {

namespace {

// Keeps an interface's views, windows, menus, alerts and sounds in memory. Setters store state;
// calls that play the user, such as press() or choose_item(), first check that the target could be
// used, then change the state and run the stored callback. Sizes come from the fixed ratios and
// paddings below, so layout needs no real fonts. A view finds its window by climbing raw parent
// pointers to the root, which the window links to itself. Window geometry goes through place()
// after each change, and alerts take their answers from a queue filled beforehand.
constexpr double CHARACTER_WIDTH_PER_POINT = 0.55;
constexpr double LINE_HEIGHT_PER_POINT = 1.25;
constexpr double BOLD_WIDTH_FACTOR = 1.1;
constexpr double CONTROL_HEIGHT = 22;
constexpr double BUTTON_PADDING = 24;
constexpr double SEGMENT_PADDING = 18;
constexpr double POP_UP_PADDING = 40;
constexpr PointSize SWITCH_SIZE { 40, 22 };
constexpr PointSize SPINNER_SIZE { 16, 16 };
constexpr uint8_t PNG_SIGNATURE[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte letter such as
// é counts once.
size_t code_points(std::string_view text)
{
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Rounds up to whole points after the bold factor: ten characters at size 13 give 71.5, so 72, and
// in bold 78.65, so 79.
double text_width(std::string_view text, FontSpec font)
{
    double width = static_cast<double>(code_points(text)) * font.size * CHARACTER_WIDTH_PER_POINT;
    return std::ceil(font.bold ? width * BOLD_WIDTH_FACTOR : width);
}

// The caller must make sure that at + 3 is inside the buffer. The bytes 00 00 01 00 give 256.
uint32_t read_big_endian(const std::vector<uint8_t>& bytes, size_t at)
{
    return (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) | (uint32_t(bytes[at + 2]) << 8) | bytes[at + 3];
}

}

// Throws for a null handle as well as for a window of another kind, so callers can use the result
// without a check.
std::shared_ptr<RecordedWindow> recorded_window(const WindowHandle& window)
{
    auto recorded = std::dynamic_pointer_cast<RecordedWindow>(window);
    if (!recorded)
        throw std::logic_error("no recorded window");
    return recorded;
}

std::vector<ViewHandle> content_subviews(const WindowHandle& window)
{
    ViewHandle content = recorded_window(window)->content_view();
    if (!content)
        throw std::logic_error("the window has no content view");
    return content->subviews();
}

// A wrap width of zero or less means a single line. Empty text still has the height of one line,
// so a label does not collapse while it has nothing to say; at size 13 that is 16.25 rounded up to
// 17.
PointSize measure_recorded_text(std::string_view text, FontSpec font, double wrap_width)
{
    double line_height = std::ceil(font.size * LINE_HEIGHT_PER_POINT);
    if (text.empty())
        return { 0, line_height };
    if (wrap_width <= 0)
        return { text_width(text, font), line_height };
    // Greedy word wrap; a word longer than the width stands on a line of its own.
    double widest = 0;
    double line = 0;
    size_t lines = 1;
    double space = text_width(" ", font);
    size_t start = 0;
    // At size 10 a three-letter word is 17 wide and a space 6. Wrapping "aaa bbb ccc" at 45 puts
    // two words on the first line (17 + 6 + 17 = 40); the third would make 63 and starts a second
    // line, giving 40 x 26. After the last word start becomes size() + 1, which ends the loop.
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string_view::npos)
            end = text.size();
        double word = text_width(text.substr(start, end - start), font);
        // Testing line > 0 keeps an overlong first word from leaving an empty line above it.
        if (line > 0 && line + space + word > wrap_width) {
            ++lines;
            line = word;
        } else {
            line = line > 0 ? line + space + word : word;
        }
        widest = std::max(widest, line);
        start = end + 1;
    }
    // A word wider than the limit is reported as the limit, so the result does not exceed the wrap
    // width.
    return { std::min(widest, wrap_width), line_height * static_cast<double>(lines) };
}

// An override set on the view wins over the measurement. Plain views, boxes and separators report
// zero, having no content of their own to measure.
PointSize RecordedView::intrinsic_size() const
{
    if (intrinsic_override_)
        return *intrinsic_override_;
    switch (kind_) {
    case ViewKind::Label:
        return measure_recorded_text(text_, font_, wrap_width_);
    case ViewKind::Button: {
        // A title 30 wide beside an image 20 wide gives 30 + 20 + 4 + 24 = 78, the 4 being the gap
        // between them; with the image alone it is 20 + 24 = 44.
        double width = image_only_ ? 0 : text_width(text_, font_);
        if (image_)
            width += image_->size.width + (image_only_ ? 0 : 4);
        return { width + BUTTON_PADDING, CONTROL_HEIGHT };
    }
    case ViewKind::Switch:
        return SWITCH_SIZE;
    case ViewKind::SegmentedControl: {
        double width = 0;
        for (const std::string& label : segments_)
            width += text_width(label, font_) + SEGMENT_PADDING;
        return { width, CONTROL_HEIGHT };
    }
    case ViewKind::PopUpButton:
    case ViewKind::PullDownButton: {
        // A pop-up is as wide as its widest title, hidden items included, so choosing or hiding an
        // item does not change its width.
        double widest = 0;
        for (size_t index = 0; index < items_.size(); ++index) {
            // A pull-down shows only its heading.
            if (kind_ == ViewKind::PullDownButton && index != 0)
                continue;
            widest = std::max(widest, text_width(items_[index].title, font_));
        }
        return { widest + POP_UP_PADDING, CONTROL_HEIGHT };
    }
    case ViewKind::TextField:
        return { 0, CONTROL_HEIGHT };
    case ViewKind::Spinner:
        return SPINNER_SIZE;
    case ViewKind::ImageView:
        return image_ ? image_->size : PointSize {};
    case ViewKind::View:
    case ViewKind::Box:
    case ViewKind::Separator:
        return {};
    }
    return {};
}

// The parent shares ownership of the child, while the child points back with a raw pointer, which
// avoids an ownership cycle. A null child is ignored.
void RecordedView::add_subview(ViewHandle child)
{
    if (!child)
        return;
    if (auto* recorded = dynamic_cast<RecordedView*>(child.get()))
        recorded->parent_ = this;
    subviews_.push_back(std::move(child));
}

void RecordedView::set_segments(std::vector<std::string> labels)
{
    segments_ = std::move(labels);
    // A selection that still fits is kept. With segment 2 selected, going from three labels to two
    // clears it to -1, meaning none.
    if (selected_segment_ >= static_cast<int64_t>(segments_.size()))
        selected_segment_ = -1;
}

// Selecting from code does not run the action; choose_segment() is the path that does.
void RecordedView::select_segment(int64_t index)
{
    selected_segment_ = index >= 0 && index < static_cast<int64_t>(segments_.size()) ? index : -1;
}

size_t RecordedView::add_item(std::string title, int64_t tag)
{
    Item entry;
    entry.title = std::move(title);
    entry.tag = tag;
    items_.push_back(std::move(entry));
    // A pop-up shows its first item until another is chosen.
    if (kind_ == ViewKind::PopUpButton && selected_item_ < 0)
        selected_item_ = 0;
    return items_.size() - 1;
}

size_t RecordedView::add_separator_item()
{
    Item entry;
    entry.separator = true;
    entry.enabled = false;
    items_.push_back(std::move(entry));
    return items_.size() - 1;
}

// Answers null past the end, which is what lets the item setters ignore a bad index and the
// getters fall back to an empty, zero or false value. The pointer goes stale once items_ grows, so
// use it at once.
const RecordedView::Item* RecordedView::item(size_t index) const { return index < items_.size() ? &items_[index] : nullptr; }
RecordedView::Item* RecordedView::item(size_t index) { return index < items_.size() ? &items_[index] : nullptr; }

void RecordedView::set_item_title(size_t index, std::string title)
{
    if (Item* entry = item(index))
        entry->title = std::move(title);
}

std::string RecordedView::item_title(size_t index) const { return item(index) ? item(index)->title : std::string {}; }
int64_t RecordedView::item_tag(size_t index) const { return item(index) ? item(index)->tag : 0; }
bool RecordedView::item_is_separator(size_t index) const { return item(index) && item(index)->separator; }

void RecordedView::set_item_image(size_t index, std::optional<Image> image)
{
    if (Item* entry = item(index))
        entry->image = std::move(image);
}

std::optional<Image> RecordedView::item_image(size_t index) const { return item(index) ? item(index)->image : std::nullopt; }

void RecordedView::set_item_checked(size_t index, bool checked)
{
    if (Item* entry = item(index))
        entry->checked = checked;
}

bool RecordedView::item_checked(size_t index) const { return item(index) && item(index)->checked; }

void RecordedView::set_item_enabled(size_t index, bool enabled)
{
    if (Item* entry = item(index))
        entry->enabled = enabled;
}

bool RecordedView::item_enabled(size_t index) const { return item(index) && item(index)->enabled; }

void RecordedView::set_item_hidden(size_t index, bool hidden)
{
    if (Item* entry = item(index))
        entry->hidden = hidden;
}

bool RecordedView::item_hidden(size_t index) const { return item(index) && item(index)->hidden; }

// Changes the selection alone: no action runs and chosen_item_ stays, unlike in choose_item(). An
// index out of range clears the selection.
void RecordedView::select_item(int64_t index)
{
    selected_item_ = index >= 0 && index < static_cast<int64_t>(items_.size()) ? index : -1;
}

void RecordedView::set_fill(Rgba fill, Rgba border, double border_width, double corner_radius)
{
    fill_ = fill;
    border_ = border;
    border_width_ = border_width;
    corner_radius_ = corner_radius;
}

// Copies the whole subtree by value, so a snapshot keeps its content when the views change later.
// Text is filled in only for the kinds that display it.
ViewSnapshot RecordedView::snapshot() const
{
    ViewSnapshot shot;
    shot.kind = kind_;
    shot.class_name = std::string(view_kind_name(kind_));
    shot.hidden = hidden_;
    if (kind_ == ViewKind::Label || kind_ == ViewKind::TextField || kind_ == ViewKind::Button)
        shot.text = text_;
    shot.intrinsic_size = intrinsic_size();
    shot.frame = frame_;
    shot.accessibility_label = accessibility_label_;
    for (const ViewHandle& child : subviews_)
        shot.subviews.push_back(child->snapshot());
    return shot;
}

// Only the root of a tree is linked to a window, so the climb must go all the way up. The result
// is null for a tree that is not the content of a window.
RecordedWindow* RecordedView::window() const
{
    const RecordedView* root = this;
    while (root->parent_)
        root = root->parent_;
    return root->window_;
}

bool RecordedView::shown_in_tree() const
{
    for (const RecordedView* view = this; view; view = view->parent_)
        if (view->hidden_)
            return false;
    return true;
}

// The window keeps its focused view when that view is hidden or the window is closed, so
// visibility is tested here again.
bool RecordedView::has_focus() const
{
    const RecordedWindow* shown_by = window();
    return shown_by && shown_by->visible() && shown_by->focused_view().get() == this && shown_in_tree();
}

// Hiding is inherited from the ancestors, but being disabled is not: only the view's own flag
// counts.
bool RecordedView::usable() const { return shown_in_tree() && enabled_; }

bool RecordedView::press()
{
    if (!usable() || (kind_ != ViewKind::Button && kind_ != ViewKind::Switch))
        return false;
    // The switch flips before the action runs, so the action reads the new state.
    if (kind_ == ViewKind::Switch)
        on_ = !on_;
    if (action_)
        action_();
    return true;
}

// The window need not be visible for this to succeed; has_focus() then answers false until it is
// shown. The view must be owned by a shared_ptr for shared_from_this() to work.
bool RecordedView::focus()
{
    RecordedWindow* shown_by = window();
    if (!usable() || !takes_keys(kind_) || !shown_by)
        return false;
    shown_by->set_focus(shared_from_this());
    return true;
}

bool RecordedView::choose_item(size_t index)
{
    if (!usable() || (kind_ != ViewKind::PopUpButton && kind_ != ViewKind::PullDownButton))
        return false;
    const Item* entry = item(index);
    if (!entry || entry->separator || entry->hidden || !entry->enabled)
        return false;
    // Item 0 of a pull-down is its heading and cannot be chosen.
    if (kind_ == ViewKind::PullDownButton && index == 0)
        return false;
    if (kind_ == ViewKind::PopUpButton)
        selected_item_ = static_cast<int64_t>(index);
    // Set for both kinds, so the action can tell what was picked even in a pull-down, whose
    // selection does not move. Both fields are written before the action reads them.
    chosen_item_ = static_cast<int64_t>(index);
    if (action_)
        action_();
    return true;
}

// Choosing the segment that is already selected runs the action again.
bool RecordedView::choose_segment(size_t index)
{
    if (!usable() || kind_ != ViewKind::SegmentedControl || index >= segments_.size())
        return false;
    selected_segment_ = static_cast<int64_t>(index);
    if (action_)
        action_();
    return true;
}

// Replaces the whole text instead of adding to it, and runs the text-changed callback but not the
// action, which belongs to press_return().
bool RecordedView::type_text(std::string text)
{
    if (!usable() || kind_ != ViewKind::TextField)
        return false;
    focus();
    text_ = std::move(text);
    if (text_changed_)
        text_changed_();
    return true;
}

bool RecordedView::press_return()
{
    if (!usable() || kind_ != ViewKind::TextField)
        return false;
    if (action_)
        action_();
    return true;
}

RecordedWindow::RecordedWindow(int64_t number, const WindowSpec& spec)
    : number_(number)
    , spec_(spec)
    , content_(std::make_shared<RecordedView>(ViewKind::View))
    , title_(spec.title)
    , frame_(spec.content_rect)
{
    content_->set_frame({ 0, 0, frame_.width, frame_.height });
    // The cast holds because the content was created as a RecordedView in the initializer list.
    static_cast<RecordedView&>(*content_).set_window(this);
    place();
}

// Depends on whether there are toolbar items, so a change to them calls for place() again.
double RecordedWindow::chrome_height() const
{
    return ((spec_.style & WINDOW_TITLED) != 0 ? RECORDED_TITLE_BAR_HEIGHT : 0)
        + (toolbar_items_.empty() ? 0 : RECORDED_TOOLBAR_HEIGHT);
}

// Keeps two heights apart: that of the content in frame_, and shown_height_, the part of it on
// show. Call it after any change to the frame or the chrome, or outer_frame() works with old
// values.
void RecordedWindow::place()
{
    if (!kept_in_work_area(spec_)) {
        shown_height_ = frame_.height;
        return;
    }
    WindowPlacement placement = fit_in_work_area(frame_, chrome_height(), installed_screens());
    frame_ = placement.content;
    shown_height_ = placement.shown_height;
}

// The y axis grows upwards and the shown part hangs from the top edge. With y 100, height 400, 300
// of it shown and 30 of chrome, the bottom is at 200 and the height 330, so the top is at 530, the
// content's top plus the chrome.
PointRect RecordedWindow::outer_frame() const
{
    const double shown_bottom = frame_.y + frame_.height - shown_height_;
    return { frame_.x, shown_bottom, frame_.width, shown_height_ + chrome_height() };
}

// Someone may still hold the content view after the window is gone, so its raw pointer back here
// has to be cleared.
RecordedWindow::~RecordedWindow()
{
    if (auto* content = dynamic_cast<RecordedView*>(content_.get()))
        content->set_window(nullptr);
}

void RecordedWindow::set_content_view(ViewHandle view)
{
    if (!view)
        return;
    // The old view is unlinked before the new one is linked; in the other order, setting the same
    // view again would leave it without a window. Null was refused above, so this does not empty
    // content_.
    if (auto* old = dynamic_cast<RecordedView*>(content_.get()))
        old->set_window(nullptr);
    content_ = std::move(view);
    content_->set_frame({ 0, 0, frame_.width, frame_.height });
    if (auto* content = dynamic_cast<RecordedView*>(content_.get()))
        content->set_window(this);
}

// With y 100 and height 400, a new height of 300 gives y 200 and the top stays at 500. The shift
// uses the old height, so it has to come before the height is overwritten.
void RecordedWindow::set_content_size(PointSize size)
{
    // The top edge stays where it is, as on a desktop whose y grows upwards.
    frame_.y += frame_.height - size.height;
    frame_.width = size.width;
    frame_.height = size.height;
    content_->set_frame({ 0, 0, size.width, size.height });
    place();
}

void RecordedWindow::set_frame(PointRect frame, bool animate)
{
    frame_ = frame;
    content_->set_frame({ 0, 0, frame.width, frame.height });
    place();
    // No movement is played: the frame is already final, and the list notes where an animated
    // change ended after place() had its say.
    if (animate)
        animated_frames_.push_back(frame_);
}

void RecordedWindow::set_frame_origin(PointPosition origin)
{
    frame_.x = origin.x;
    frame_.y = origin.y;
    place();
}

void RecordedWindow::center()
{
    ++centred_;
    // In the middle of the first screen's work area across, a third of the
    // room from its top down.
    std::vector<ScreenInfo> screens = installed_screens();
    if (screens.empty())
        return;
    const PointRect& work = screens.front().visible_frame;
    // The chrome counts towards the height. In a work area from 0 to 900, an outer height of 300
    // leaves 600 free, so the top is at 900 - 200 = 700 and the content's bottom at 400. A window
    // taller than the area starts at its top edge, since the free room is taken as zero.
    const double outer_height = frame_.height + chrome_height();
    frame_.x = work.x + (work.width - frame_.width) / 2;
    const double top = work.y + work.height - std::max(work.height - outer_height, 0.0) / 3;
    frame_.y = top - outer_height;
    place();
}

// Places the window again first, as the screens may have changed since it was last placed.
void RecordedWindow::order_front(bool key)
{
    place();
    visible_ = true;
    key_ = key;
    ++fronted_;
}

// The callback runs while the window still counts as visible. Closing only hides it: the object
// and its content remain.
void RecordedWindow::close()
{
    if (will_close_)
        will_close_();
    visible_ = false;
}

// The final opacity holds at once; the duration is only noted with it.
void RecordedWindow::fade_to(double alpha, double seconds)
{
    fades_.push_back({ alpha, seconds });
    alpha_ = alpha;
}

void RecordedWindow::set_toolbar(std::vector<ToolbarItem> items, std::function<void(const std::string&)> choose)
{
    toolbar_items_ = std::move(items);
    choose_toolbar_ = std::move(choose);
    // The first or last toolbar item changes the chrome height, so the window has to be fitted
    // again.
    place();
}

ViewSnapshot RecordedWindow::snapshot() { return content_->snapshot(); }

// Does not go on from the current focus: that is dropped first, and the callback accepts the view
// it is offered. If none is offered, the window is left without focus.
void RecordedWindow::select_next_key_view()
{
    focus_.reset();
    focus_first_key_view(content_, [this](const ViewHandle& view) {
        focus_ = view;
        return true;
    });
}

// Answering false lets press_key() go on to the window shortcuts.
bool RecordedWindow::handle_key(const UiEvent& event)
{
    if (!key_handler_)
        return false;
    // The handler may replace itself; it runs on its own copy.
    std::function<bool(const UiEvent&)> handler = key_handler_;
    return handler(event);
}

void RecordedWindow::press_close_box() { close(); }

// The selection is stored before the callback runs. An unknown identifier changes nothing and runs
// nothing.
bool RecordedWindow::choose_toolbar_item(const std::string& identifier)
{
    auto found = std::find_if(toolbar_items_.begin(), toolbar_items_.end(),
        [&](const ToolbarItem& item) { return item.identifier == identifier; });
    if (found == toolbar_items_.end())
        return false;
    selected_toolbar_item_ = identifier;
    if (choose_toolbar_)
        choose_toolbar_(identifier);
    return true;
}

size_t RecordedMenu::add_item(std::string title, Action action)
{
    Item entry;
    entry.title = std::move(title);
    entry.action = std::move(action);
    items_.push_back(std::move(entry));
    return items_.size() - 1;
}

// A separator takes up an index like any item, so it counts when later items are addressed.
size_t RecordedMenu::add_separator()
{
    Item entry;
    entry.separator = true;
    items_.push_back(std::move(entry));
    return items_.size() - 1;
}

void RecordedMenu::set_title(size_t index, std::string title)
{
    if (index < items_.size())
        items_[index].title = std::move(title);
}

std::string RecordedMenu::title(size_t index) const { return index < items_.size() ? items_[index].title : std::string {}; }

void RecordedMenu::set_checked(size_t index, bool checked)
{
    if (index < items_.size())
        items_[index].checked = checked;
}

bool RecordedMenu::checked(size_t index) const { return index < items_.size() && items_[index].checked; }

void RecordedMenu::set_hidden(size_t index, bool hidden)
{
    if (index < items_.size())
        items_[index].hidden = hidden;
}

bool RecordedMenu::hidden(size_t index) const { return index < items_.size() && items_[index].hidden; }

void RecordedMenu::set_enabled(size_t index, bool enabled)
{
    if (index < items_.size())
        items_[index].enabled = enabled;
}

bool RecordedMenu::enabled(size_t index) const { return index < items_.size() && items_[index].enabled; }
bool RecordedMenu::is_separator(size_t index) const { return index < items_.size() && items_[index].separator; }

void RecordedMenu::set_submenu(size_t index, MenuHandle submenu)
{
    if (index < items_.size())
        items_[index].submenu = std::move(submenu);
}

MenuHandle RecordedMenu::submenu(size_t index) const { return index < items_.size() ? items_[index].submenu : nullptr; }

// Gives the menu's owner the chance to bring its items up to date before they are looked at.
void RecordedMenu::open()
{
    if (will_open_)
        will_open_();
}

bool RecordedMenu::press(size_t index)
{
    if (index >= items_.size())
        return false;
    Item& entry = items_[index];
    // Refuses what a click could not trigger, including an item that only leads to a submenu.
    if (entry.separator || entry.hidden || !entry.enabled || entry.submenu || !entry.action)
        return false;
    // The action may change the menu; it runs on its own copy.
    Action action = entry.action;
    action();
    return true;
}

// Matches the exact title and returns the first hit, so of two items with the same title the later
// one is not found. Hidden items and the contents of submenus are passed over.
std::optional<size_t> RecordedMenu::find(std::string_view title) const
{
    for (size_t index = 0; index < items_.size(); ++index)
        if (!items_[index].separator && !items_[index].hidden && items_[index].title == title)
            return index;
    return std::nullopt;
}

ViewHandle RecordingToolkit::make_view(ViewKind kind) { return std::make_shared<RecordedView>(kind); }

// The toolkit keeps its own reference, so a window stays available to window_numbered() after its
// creator lets go of it.
WindowHandle RecordingToolkit::make_window(const WindowSpec& spec)
{
    auto window = std::make_shared<RecordedWindow>(next_window_number_++, spec);
    windows_.push_back(window);
    return window;
}

MenuHandle RecordingToolkit::make_menu() { return std::make_shared<RecordedMenu>(); }

// Answers null where there is no status area, so callers must check the handle.
StatusItemHandle RecordingToolkit::make_status_item()
{
    if (!status_area_)
        return nullptr;
    auto item = std::make_shared<RecordedStatusItem>();
    status_items_.push_back(item);
    return item;
}

// Shares one queue with script_alert(): answers are used up in the order they were added,
// whichever of the two added them.
void RecordingToolkit::script_alert_answer(int64_t response)
{
    answers_.push_back([response](const AlertSpec&) { return response; });
}

void RecordingToolkit::script_alert(std::function<int64_t(const AlertSpec&)> answer)
{
    answers_.push_back(std::move(answer));
}

// The alert is recorded whether or not an answer was scripted; without one, the first button
// counts as pressed.
int64_t RecordingToolkit::run_alert(const AlertSpec& alert)
{
    alerts_.push_back(alert);
    std::function<int64_t(const AlertSpec&)> answer;
    if (!answers_.empty()) {
        // Taken off the queue before it is called, so an answer that itself raises an alert gets
        // the next one in line.
        answer = std::move(answers_.front());
        answers_.pop_front();
    }
    if (!answer)
        return ALERT_FIRST_BUTTON;
    if (!has_run_loop())
        return answer(alert);
    // Lasts until the answer has returned, so what the callback does happens with the run loop in
    // its modal state.
    ModalScope modal(run_loop());
    return answer(alert);
}

// Reads only the header; the pixel data is neither decoded nor checked. The size in points is the
// caller's and need not match the pixel size found in the data.
std::optional<Image> RecordingToolkit::image_from_png(std::vector<uint8_t> png, PointSize size)
{
    // The signature, then an IHDR chunk whose first fields are the size.
    constexpr size_t HEADER_BYTES = 8 + 8 + 8;
    if (png.size() < HEADER_BYTES || !std::equal(std::begin(PNG_SIGNATURE), std::end(PNG_SIGNATURE), png.begin()))
        return std::nullopt;
    // The chunk type follows the 8 signature bytes and a 4-byte length, hence offset 12; width and
    // height come next, at 16 and 20. The length check above covers all of these reads.
    if (std::string_view(reinterpret_cast<const char*>(png.data()) + 12, 4) != "IHDR")
        return std::nullopt;
    Image image;
    image.pixel_width = read_big_endian(png, 16);
    image.pixel_height = read_big_endian(png, 20);
    if (image.pixel_width == 0 || image.pixel_height == 0)
        return std::nullopt;
    image.png = std::move(png);
    image.size = size;
    return image;
}

// With no icon list set, any name counts as present.
bool RecordingToolkit::has_theme_icon(std::string_view name)
{
    return !theme_icons_ || theme_icons_->find(name) != theme_icons_->end();
}

// The mask holds event type bits; send_event() offers an event to the monitors whose mask shares a
// bit with its type.
uint64_t RecordingToolkit::add_event_monitor(uint32_t mask, EventMonitor monitor)
{
    uint64_t id = next_monitor_++;
    monitors_.emplace(id, std::make_pair(mask, std::move(monitor)));
    return id;
}

uint64_t RecordingToolkit::add_window_alpha_observer(std::function<void(bool)> observer)
{
    uint64_t id = next_alpha_observer_++;
    alpha_observers_.emplace(id, std::move(observer));
    return id;
}

void RecordingToolkit::set_window_alpha_shows(bool shows)
{
    if (shows == window_alpha_shows_)
        return;
    window_alpha_shows_ = shows;
    // Walks a copy, so observers can be added or removed during the round. One removed by an
    // earlier observer is skipped, and one added waits for the next change.
    std::map<uint64_t, std::function<void(bool)>> observers = alpha_observers_;
    for (const auto& [id, observer] : observers)
        if (alpha_observers_.contains(id))
            observer(shows);
}

bool RecordingToolkit::send_event(const UiEvent& event)
{
    // The monitors are copied out first, since one of them may add or remove monitors while it
    // runs. The first to return true swallows the event.
    std::vector<EventMonitor> matching;
    for (auto& [id, entry] : monitors_)
        if (entry.first & event.type)
            matching.push_back(entry.second);
    for (const EventMonitor& monitor : matching)
        if (monitor(event))
            return true;
    return false;
}

bool RecordingToolkit::press_key(RecordedWindow& window, const UiEvent& event)
{
    return send_event(event) || window.handle_key(event) || handle_window_shortcut(event, window, quit_shortcut_);
}

// The observer hears of the opening before the menu's own callback runs.
void RecordingToolkit::open_menu(RecordedMenu& menu)
{
    if (menu_observer_)
        menu_observer_(true);
    menu.open();
}

void RecordingToolkit::close_menu()
{
    if (menu_observer_)
        menu_observer_(false);
}

// With no list of playable sounds set, any path plays. A refused path leaves no trace among the
// started sounds and uses up no id.
std::optional<uint64_t> RecordingToolkit::play_sound(const std::string& path)
{
    if (playable_sounds_ && !playable_sounds_->contains(path))
        return std::nullopt;
    sounds_started_.push_back(path);
    uint64_t id = next_sound_++;
    sounds_[id] = true;
    return id;
}

// The entry stays in the map and is only marked as off, so stopping a sound twice or naming an
// unknown one does no harm.
void RecordingToolkit::stop_sound(uint64_t sound)
{
    if (auto found = sounds_.find(sound); found != sounds_.end())
        found->second = false;
}

std::vector<uint64_t> RecordingToolkit::sounds_playing() const
{
    std::vector<uint64_t> playing;
    for (const auto& [id, on] : sounds_)
        if (on)
            playing.push_back(id);
    return playing;
}

// Finds closed windows too, since closing does not take them off the list; null means the number
// was not given to a window here.
std::shared_ptr<RecordedWindow> RecordingToolkit::window_numbered(int64_t number) const
{
    for (const auto& window : windows_)
        if (window->number() == number)
            return window;
    return nullptr;
}

}
