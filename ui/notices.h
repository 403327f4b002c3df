#pragma once
// The small floating panel that tells about a new version, a staged update,
// news from the update feed or a message left by start-up: what it shows
// (`Notice`), how it is built from the update state, the panel with its
// buttons, and closing it, which records a news item as seen. Main thread only.

#include "update/feed.h"
#include "ui/interface_controller.h"

#include <optional>
#include <string>
#include <variant>

namespace tovrin {

struct UpdateAvailableNotice {
    std::string version;
    std::string body;
    friend bool operator==(const UpdateAvailableNotice&, const UpdateAvailableNotice&) = default;
};
struct UpdateReadyNotice {
    std::string version;
    friend bool operator==(const UpdateReadyNotice&, const UpdateReadyNotice&) = default;
};
struct NewsNotice {
    std::string id;
    std::string title;
    std::string body;
    std::optional<std::string> link;
    friend bool operator==(const NewsNotice&, const NewsNotice&) = default;
};
struct MessageNotice {
    std::string title;
    std::string body;
    friend bool operator==(const MessageNotice&, const MessageNotice&) = default;
};

struct Notice {
    std::variant<UpdateAvailableNotice, UpdateReadyNotice, NewsNotice, MessageNotice> value;
    friend bool operator==(const Notice&, const Notice&) = default;
};

// A staged update first, else an available version the user has not skipped.
std::optional<Notice> make_update_notice();
// The selected news item in the interface language.
std::optional<Notice> make_news_notice();
// Records the item as the last news shown (settings key `news_told`).
void store_news_told(const NewsItem& item);

// Replaces any panel on show with one for `notice`, at the top right of the first screen.
void show_notice_panel(TovrinUi& ui, const Notice& notice);
bool is_notice_visible(const TovrinUi& ui);
// Closes the panel and forgets the notice; a news item is recorded as seen.
void close_notice(TovrinUi& ui);

// The panel's buttons; each ends by closing the notice.
void notice_download(TovrinUi& ui);
void notice_restart(TovrinUi& ui);
void notice_later(TovrinUi& ui);
void notice_skip(TovrinUi& ui);
void notice_open(TovrinUi& ui);

// Ids in `seen` ("a,b,c") with `id` moved to the end, at most the last 20.
std::string news_seen_with(std::string_view seen, std::string_view id);

}
