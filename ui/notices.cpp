// The update and news notice panel.

#include "ui/notices.h"

#include "base/log.h"
#include "config/settings.h"
#include "platform/desktop.h"
#include "texts/localisation.h"
#include "ui/shared_controls.h"
#include "update/notice_texts.h"
#include "update/update_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace tovrin {
namespace {

// Builds notices from the update state, shows one at a time in a floating panel and carries out
// its buttons. make_update_notice and make_news_notice only choose what to show; show_notice_panel
// lays it out and keeps the panel and a copy of the notice in the controller's state. The button
// handlers do their own work around close_notice, which empties both fields, so a handler that
// needs the notice must read it before closing. Settings and update state are changed under
// separate locks, never held together here.
constexpr double PANEL_WIDTH = 400;
// PANEL_WIDTH less a margin of 20 on each side. show_notice_panel writes the same margins out as x
// = 20 and a right edge of 380, so these numbers have to change together.
constexpr double TEXT_WIDTH = 360;
constexpr size_t NEWS_SEEN_LIMIT = 20;

struct NoticeButton {
    std::string title;
    void (*action)(TovrinUi&);
};

// A button press reaches the controller of the moment, as a message to it would.
Action controller_action(void (*action)(TovrinUi&))
{
    // Captures the handler but no controller, so a button cannot keep one alive. The local
    // shared_ptr holds the controller for the length of the call; with no controller the press
    // does nothing.
    return [action] {
        if (std::shared_ptr<TovrinUi> ui = UI_CONTROLLER)
            action(*ui);
    };
}

// Whole points keep wrapped text from being cut: a height of 16.2 becomes 17. A negative size
// becomes 0.
double rounded_up(double value) { return std::max(0.0, std::ceil(value)); }

struct PanelContent {
    std::string title;
    std::string body;
    // In order from the right edge leftwards, so the first entry is the rightmost button.
    std::vector<NoticeButton> buttons;
};

PanelContent content_for(const Notice& notice)
{
    PanelContent content;
    std::visit(
        [&](const auto& kind) {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, UpdateAvailableNotice>) {
                content.title = fill_version_placeholders(tr_str("upd.available.title"), kind.version);
                content.body = kind.body;
                content.buttons = { { tr("upd.download"), notice_download }, { tr("upd.later"), notice_later },
                    { tr("upd.skip"), notice_skip } };
            } else if constexpr (std::is_same_v<Kind, UpdateReadyNotice>) {
                content.title = fill_version_placeholders(tr_str("upd.ready.title"), kind.version);
                content.body = fill_version_placeholders(tr_str("upd.ready.body"), kind.version);
                content.buttons = { { tr("set.update_restart"), notice_restart }, { tr("upd.later"), notice_later } };
            } else if constexpr (std::is_same_v<Kind, NewsNotice>) {
                content.title = kind.title;
                content.body = kind.body;
                // Without a link the Close button becomes the first entry and so takes the
                // rightmost place.
                if (kind.link)
                    content.buttons.push_back({ tr("news.open"), notice_open });
                content.buttons.push_back({ tr("news.close"), notice_later });
            } else {
                // Takes every remaining kind, at present MessageNotice. A kind added to the
                // variant lands here too, and compiles only if it has a title and a body.
                content.title = kind.title;
                content.body = kind.body;
                content.buttons = { { tr("news.close"), notice_later } };
            }
        },
        notice.value);
    return content;
}

}

std::optional<Notice> make_update_notice()
{
    UpdateStatus status = update_status();
    if (status.kind == UpdateStatusKind::Ready)
        return Notice { UpdateReadyNotice { status.version } };
    if (std::optional<std::string> version = unskipped_update_version())
        return Notice { UpdateAvailableNotice { *version, fill_version_placeholders(tr_str("upd.available.mac"), *version) } };
    return std::nullopt;
}

std::optional<Notice> make_news_notice()
{
    UpdateInfo info = update_info();
    if (!info.news)
        return std::nullopt;
    NewsText text = news_texts_for_language(*info.news, ui_language_code());
    return Notice { NewsNotice { info.news->id, text.title, text.body, info.news->link } };
}

void store_news_told(const NewsItem& item)
{
    // Held from the load to the write, so that a change made by another holder of this lock in
    // between is not overwritten with old values.
    std::lock_guard guard(SETTINGS_LOCK);
    Settings settings = load_settings();
    settings.news_told = item.id;
    write_settings(settings);
}

std::string news_seen_with(std::string_view seen, std::string_view id)
{
    std::vector<std::string> kept = split_list(seen);
    // Removing the id first keeps it from appearing twice and makes it the newest: "a,b,c" with
    // "a" gives "b,c,a".
    std::erase(kept, id);
    kept.emplace_back(id);
    // The oldest ids stand at the front and are skipped: 21 entries drop 1 and start joining at
    // index 1. The comparison comes first because the unsigned subtraction would wrap for a
    // shorter list.
    const size_t dropped = kept.size() > NEWS_SEEN_LIMIT ? kept.size() - NEWS_SEEN_LIMIT : 0;
    std::string joined;
    for (size_t index = dropped; index < kept.size(); ++index)
        joined += (joined.empty() ? "" : ",") + kept[index];
    return joined;
}

void show_notice_panel(TovrinUi& ui, const Notice& notice)
{
    // Only the panel is closed here, not the notice through close_notice, so a news item that is
    // merely replaced is not recorded as seen.
    if (WindowHandle old = std::exchange(ui.state.notice_panel, nullptr))
        old->close();

    PanelContent content = content_for(notice);
    WindowSpec spec;
    spec.content_rect = { 0, 0, PANEL_WIDTH, 160 };
    spec.style = WINDOW_TITLED | WINDOW_CLOSABLE | WINDOW_UTILITY | WINDOW_NON_ACTIVATING;
    spec.panel = true;
    spec.floating = true;
    spec.title = "Tovrin";
    WindowHandle panel = toolkit().make_window(spec);
    ViewHandle root = toolkit().make_view(ViewKind::View);

    // Laid out from the top (y downwards), turned over at the end.
    ViewHandle title = make_wrapping_label(content.title, true, TextColor::Label, 14, TEXT_WIDTH);
    double title_height = rounded_up(title->intrinsic_size().height);
    title->set_frame({ 20, 18, TEXT_WIDTH, title_height });
    root->add_subview(title);

    ViewHandle body = make_wrapping_label(content.body, false, TextColor::Secondary, 12, TEXT_WIDTH);
    double body_height = rounded_up(body->intrinsic_size().height);
    body->set_frame({ 20, 18 + title_height + 6, TEXT_WIDTH, body_height });
    root->add_subview(body);

    // With a title 17 high and a body 30 high, the body starts at 41 and the button row at 41 + 30
    // + 14 = 85.
    double row = 18 + title_height + 6 + body_height + 14;
    double right = 380;
    double tallest = 0;
    for (const NoticeButton& entry : content.buttons) {
        ViewHandle button = toolkit().make_view(ViewKind::Button);
        button->set_text(entry.title);
        button->set_accessibility_label(entry.title);
        button->set_action(controller_action(entry.action));
        PointSize size = button->intrinsic_size();
        double width = rounded_up(size.width);
        double height = rounded_up(size.height);
        button->set_frame({ right - width, row, width, height });
        // The next button ends 8 points left of this one: a first button 80 wide covers 300 to
        // 380, and the second ends at 292.
        right = right - width - 8;
        tallest = std::max(tallest, height);
        root->add_subview(button);
    }
    double height = row + tallest + 16;
    // The turn needs the final height, which is known only after the tallest button. With a height
    // of 125, a title at 18 that is 17 high moves to 125 - 18 - 17 = 90.
    for (const ViewHandle& view : root->subviews()) {
        PointRect frame = view->frame();
        frame.y = height - frame.y - frame.height;
        view->set_frame(frame);
    }
    root->set_frame({ 0, 0, PANEL_WIDTH, height });
    panel->set_content_view(root);
    panel->set_content_size({ PANEL_WIDTH, height });

    if (std::vector<ScreenInfo> screens = current_screens(); !screens.empty()) {
        // The panel's outer frame, title bar included, stands 16 pt in and 12 pt down.
        const PointRect& visible = screens.front().visible_frame;
        const PointRect frame = panel->frame();
        const PointRect outer = panel->outer_frame();
        // The height of the title bar, read after the content size is set so that both frames are
        // final. With the visible top at 1000, a bar of 28 and content of 125, the origin's y is
        // 1000 - 12 - 28 - 125 = 835.
        const double above_content = outer.y + outer.height - (frame.y + frame.height);
        panel->set_frame_origin({ visible.x + visible.width - 16 - outer.width,
            visible.y + visible.height - 12 - above_content - frame.height });
    }
    panel->order_front(false);
    log_line(fmt::format("ui: notice panel #{}", panel->number()));

    ui.state.notice = std::make_shared<Notice>(notice);
    ui.state.notice_panel = std::move(panel);
}

bool is_notice_visible(const TovrinUi& ui) { return ui.state.notice_panel && ui.state.notice_panel->visible(); }

void close_notice(TovrinUi& ui)
{
    // Each field is taken out of the state before it is used, so a second call finds nothing left
    // and writes no settings. The local shared_ptr below keeps `news` valid to the end.
    if (WindowHandle panel = std::exchange(ui.state.notice_panel, nullptr))
        panel->close();
    std::shared_ptr<Notice> notice = std::exchange(ui.state.notice, nullptr);
    if (!notice)
        return;
    const NewsNotice* news = std::get_if<NewsNotice>(&notice->value);
    if (!news)
        return;
    {
        std::lock_guard guard(SETTINGS_LOCK);
        Settings settings = load_settings();
        settings.news_seen = news_seen_with(settings.news_seen, news->id);
        write_settings(settings);
    }
    {
        std::lock_guard guard(UPDATE_STATE.lock);
        UPDATE_STATE.state.news.reset();
    }
    UI_REFRESH_REQUESTED.store(true);
    log_line(fmt::format("news: seen {}", news->id));
}

void notice_download(TovrinUi& ui)
{
    // The address comes from the update state at the moment of the press, not from the notice;
    // with no release there, the press only closes the panel.
    if (std::optional<ReleaseSummary> release = update_info().release)
        open_url(release->download_url);
    close_notice(ui);
}

void notice_restart(TovrinUi& ui)
{
    close_notice(ui);
    log_line("notice: restart to update");
    request_update_install();
}

void notice_later(TovrinUi& ui) { close_notice(ui); }

void notice_skip(TovrinUi& ui)
{
    if (ui.state.notice) {
        if (const auto* available = std::get_if<UpdateAvailableNotice>(&ui.state.notice->value)) {
            // Copied out of the notice, which close_notice lets go of below. Other kinds of notice
            // store nothing and are just closed.
            std::string version = available->version;
            {
                std::lock_guard guard(SETTINGS_LOCK);
                Settings settings = load_settings();
                settings.update_skip = version;
                write_settings(settings);
            }
            log_line(fmt::format("update: skipping {}", version));
        }
    }
    close_notice(ui);
}

void notice_open(TovrinUi& ui)
{
    if (ui.state.notice) {
        if (const auto* news = std::get_if<NewsNotice>(&ui.state.notice->value); news && news->link)
            open_url(*news->link);
    }
    close_notice(ui);
}

}
