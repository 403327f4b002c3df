// The notice panel on the recording toolkit: what each kind shows and where,
// what each button does to the settings file, the update state and the log.

#include "ui/notices.h"

#include "base/log.h"
#include "base/paths.h"
#include "config/settings.h"
#include "platform/headless/headless_desktop.h"
#include "platform/headless/recording_toolkit.h"
#include "texts/localisation.h"
#include "ui/shared_controls.h"
#include "update/notice_texts.h"
#include "update/update_state.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Each test starts with a new home, an empty update state and a new controller. Links that would
// be opened and requests to install are recorded in the fixture instead of being carried out.
class Notices : public ::testing::Test {
protected:
    Notices()
        : language_(Lang::En)
        , installed_(desktop_.table())
    {
        set_toolkit(&toolkit_);
        reset_update_state_for_test();
        UI_CONTROLLER = std::make_shared<TovrinUi>();
        ScreenInfo screen;
        // Coordinates count from the bottom, so the visible frame leaves out the top 25 points of
        // the screen. The panel's expected place is measured from 875 and not from 900.
        screen.frame = { 0, 0, 1440, 900 };
        screen.visible_frame = { 0, 0, 1440, 875 };
        desktop_.set_screens({ screen });
        set_url_opener_for_test([this](const ChildRequest& request) {
            // The link is the first argument of the command that would open it; the answer claims
            // a successful start.
            opened_.push_back(request.arguments.at(0));
            return DetachedStart { true, "" };
        });
        set_install_update_request([this] { ++install_requests_; });
    }
    ~Notices() override
    {
        // The controller and the shared controls go first, while the toolkit their views came from
        // is still installed and alive. The members are destroyed only after this body.
        reset_interface_controller_for_test();
        reset_shared_controls_for_test();
        reset_update_state_for_test();
        set_toolkit(nullptr);
    }

    TovrinUi& ui() { return *UI_CONTROLLER; }
    // Looked up anew at each call, because every show puts another panel in place of the last one.
    std::shared_ptr<RecordedWindow> panel() { return recorded_window(ui().state.notice_panel); }
    // Keeps the order of the content's subviews, which the first test relies on to read the
    // buttons from right to left.
    std::vector<std::shared_ptr<RecordedView>> buttons()
    {
        std::vector<std::shared_ptr<RecordedView>> found;
        for (const ViewHandle& view : content_subviews(ui().state.notice_panel))
            if (view->kind() == ViewKind::Button)
                found.push_back(std::dynamic_pointer_cast<RecordedView>(view));
        return found;
    }
    std::shared_ptr<RecordedView> button(std::string_view title)
    {
        for (const auto& found : buttons())
            if (found->text() == title)
                return found;
        ADD_FAILURE() << "no button " << title;
        return nullptr;
    }
    // Replaces the state as a whole: fields a test does not name fall back to their defaults, so
    // nothing is left of an earlier release or news item.
    static void set_state(UpdateState state)
    {
        std::lock_guard guard(UPDATE_STATE.lock);
        UPDATE_STATE.state = std::move(state);
    }
    static void store_seen(std::string seen)
    {
        // The lock is held from loading to writing, so no other change can slip in between and be
        // lost. The other settings are written back as loaded.
        std::lock_guard guard(SETTINGS_LOCK);
        Settings settings = load_settings();
        settings.news_seen = std::move(seen);
        write_settings(settings);
    }
    static NewsItem news_item(std::string id, std::optional<std::string> link)
    {
        NewsItem item;
        item.id = std::move(id);
        // There is an English text only, which is what the test of the fallback in another
        // language needs.
        item.text["en"] = { "Snow days", "Fresh flakes this week." };
        item.link = std::move(link);
        return item;
    }

    // The order of the members matters. The home is set up first and removed last, and the desktop
    // has to come before the platform that is built from its table.
    TemporaryHome home_;
    ScopedUiLanguage language_;
    HeadlessDesktop desktop_;
    ScopedPlatform installed_;
    RecordingToolkit toolkit_;
    LogCapture log_;
    std::vector<std::string> opened_;
    int install_requests_ { 0 };
};

TEST_F(Notices, EachKindShowsItsButtonsFromTheRightEdgeLeftwards)
{
    struct Case {
        Notice notice;
        std::string title;
        std::vector<std::string> buttons;  // right to left
    };
    const Case cases[] = {
        { Notice { UpdateAvailableNotice { "1.3.0", "Body" } }, "Tovrin 1.3.0 is available",
            { "Download", "Later", "Skip this version" } },
        { Notice { UpdateReadyNotice { "1.3.0" } }, "Tovrin 1.3.0 is ready", { "Restart to update", "Later" } },
        { Notice { NewsNotice { "w", "Snow days", "Body", std::string("https://tovrin.app/news") } }, "Snow days",
            { "Open", "Close" } },
        { Notice { NewsNotice { "w", "Snow days", "Body", std::nullopt } }, "Snow days", { "Close" } },
        { Notice { MessageNotice { "Update failed", "Rolled back." } }, "Update failed", { "Close" } },
    };
    for (const Case& entry : cases) {
        show_notice_panel(ui(), entry.notice);
        ASSERT_TRUE(is_notice_visible(ui()));
        EXPECT_EQ(panel()->title(), "Tovrin");
        EXPECT_EQ(panel()->spec().style, 147u);
        auto views = panel()->content_view()->subviews();
        EXPECT_EQ(views.at(0)->text(), entry.title);
        auto found = buttons();
        ASSERT_EQ(found.size(), entry.buttons.size()) << entry.title;
        // The row starts 20 points in from the right edge of the 400 wide panel.
        double right = 380;
        for (size_t index = 0; index < found.size(); ++index) {
            EXPECT_EQ(found[index]->text(), entry.buttons[index]);
            EXPECT_EQ(found[index]->accessibility_label(), entry.buttons[index]);
            EXPECT_DOUBLE_EQ(found[index]->frame().x + found[index]->frame().width, right);
            EXPECT_DOUBLE_EQ(found[index]->frame().y, 16) << "the row sits 16 pt above the bottom";
            // The next button has to end 8 points left of where this one starts. Widths are not
            // fixed, only the gaps between the buttons.
            right = found[index]->frame().x - 8;
        }
        // Top right of the first screen's visible frame, 16 pt in and 12 pt
        // down, title bar included.
        PointRect frame = panel()->frame();
        EXPECT_DOUBLE_EQ(frame.width, 400);
        // The outer frame includes the title bar and has to end at x 1424 and y 863. The content
        // ends lower than that by the height of the title bar.
        PointRect outer = panel()->outer_frame();
        EXPECT_DOUBLE_EQ(outer.x + outer.width, 1440 - 16);
        EXPECT_DOUBLE_EQ(outer.y + outer.height, 875 - 12);
        EXPECT_DOUBLE_EQ(frame.y + frame.height, 875 - 12 - RECORDED_TITLE_BAR_HEIGHT);
        // The title sits 18 pt below the top.
        EXPECT_DOUBLE_EQ(views.at(0)->frame().y + views.at(0)->frame().height, frame.height - 18);
    }
    // Each show replaced the last panel: only the newest is on show.
    int visible = 0;
    for (const auto& window : toolkit_.windows())
        visible += window->visible() ? 1 : 0;
    EXPECT_EQ(visible, 1);
    EXPECT_TRUE(log_.contains_prefix("ui: notice panel #"));
}

TEST_F(Notices, ALongerBodyMakesThePanelTallerButNotWider)
{
    show_notice_panel(ui(), Notice { MessageNotice { "Title", "Short." } });
    double short_height = panel()->frame().height;
    // Sixty times eleven characters make a body of 660, far too long for one line of a panel 400
    // wide.
    show_notice_panel(ui(), Notice { MessageNotice { "Title", [] {
        std::string words;
        for (int index = 0; index < 60; ++index)
            words += "snow falls ";
        return words;
    }() } });
    // Asks for more than 30 points of growth and not for an exact height, so the test does not
    // depend on how the lines break.
    EXPECT_GT(panel()->frame().height, short_height + 30);
    EXPECT_DOUBLE_EQ(panel()->frame().width, 400);
}

TEST_F(Notices, ClosingNewsRecordsItSeenAtTheEndOfAtMostTwentyIds)
{
    // Builds n0 to n19, a list that is already full.
    std::string twenty;
    for (int index = 0; index < 20; ++index)
        twenty += (index ? "," : "") + std::string("n") + std::to_string(index);
    struct Case {
        std::string before;
        std::string after;
    };
    // An id that is already in the list moves to the end instead of appearing twice, and empty
    // entries are dropped. In the full list n0, the oldest, makes room, which leaves n1 to n19 and
    // the new one: twenty again.
    const Case cases[] = {
        { "north,,west,east", "north,east,west" },
        { "", "west" },
        { twenty, twenty.substr(twenty.find(',') + 1) + ",west" },
    };
    for (const Case& entry : cases) {
        store_seen(entry.before);
        set_state({ .news = news_item("west", std::nullopt) });
        // Cleared before each press, so that the check below proves this close asked for a refresh
        // and not the one before.
        UI_REFRESH_REQUESTED.store(false);
        show_notice_panel(ui(), *make_news_notice());
        ASSERT_TRUE(button("Close")->press());
        EXPECT_EQ(load_settings().news_seen, entry.after);
        // Closing also takes the item out of the update state, from which the notice was made.
        EXPECT_FALSE(update_info().news.has_value()) << "the item is not offered again";
        EXPECT_TRUE(UI_REFRESH_REQUESTED.load());
        EXPECT_FALSE(ui().state.notice_panel);
        EXPECT_FALSE(ui().state.notice);
    }
    EXPECT_TRUE(log_.contains("news: seen west"));
}

TEST_F(Notices, OpenOpensTheNewsLinkAndDownloadTheReleaseThenBothClose)
{
    set_state({ .news = news_item("w1", std::string("https://tovrin.app/news/1")) });
    show_notice_panel(ui(), *make_news_notice());
    ASSERT_TRUE(button("Open")->press());
    // The opener was called exactly once, with the link of the item and nothing else.
    EXPECT_EQ(opened_, (std::vector<std::string> { "https://tovrin.app/news/1" }));
    EXPECT_FALSE(ui().state.notice_panel);

    // Without a release, Download only closes.
    show_notice_panel(ui(), Notice { UpdateAvailableNotice { "1.3.0", "b" } });
    ASSERT_TRUE(button("Download")->press());
    EXPECT_EQ(opened_.size(), 1u);
    EXPECT_FALSE(ui().state.notice);

    // Now there is a release with an address, so the same button has something to open. The notice
    // is made from this state, unlike the one written by hand above.
    set_state({ .status = { UpdateStatusKind::Available, "1.3.0" },
        .release = ReleaseSummary { "1.3.0", "https://tovrin.app/d/1.3.0.tar.gz", std::nullopt, {} } });
    show_notice_panel(ui(), *make_update_notice());
    ASSERT_TRUE(button("Download")->press());
    EXPECT_EQ(opened_.back(), "https://tovrin.app/d/1.3.0.tar.gz");
    // The id is there because Open marks news as seen just as Close does; the two downloads after
    // it have added nothing.
    EXPECT_EQ(load_settings().news_seen, "w1") << "only news is recorded as seen";
}

TEST_F(Notices, SkipStoresTheVersionAndHidesItUntilANewerOne)
{
    set_state({ .status = { UpdateStatusKind::Available, "1.3.0" } });
    std::optional<Notice> notice = make_update_notice();
    ASSERT_TRUE(notice);
    // Refers into the notice held above, so it must not be used once that variable is assigned
    // again further down.
    const auto& available = std::get<UpdateAvailableNotice>(notice->value);
    EXPECT_NE(available.body.find("You have "), std::string::npos);
    // The placeholder has to be replaced by the time the body is shown.
    EXPECT_EQ(available.body.find("{cur}"), std::string::npos);
    show_notice_panel(ui(), *notice);
    ASSERT_TRUE(button("Skip this version")->press());
    EXPECT_EQ(load_settings().update_skip, "1.3.0");
    EXPECT_TRUE(log_.contains("update: skipping 1.3.0"));
    // The stored version hides the update from both functions, although the state still says that
    // 1.3.0 is available.
    EXPECT_FALSE(unskipped_update_version());
    EXPECT_FALSE(make_update_notice());
    set_state({ .status = { UpdateStatusKind::Available, "1.3.1" } });
    // The skip is tied to one version: 1.3.1 differs from the stored 1.3.0 and is offered.
    EXPECT_EQ(unskipped_update_version(), "1.3.1");

    // A staged update is announced even when its version was skipped.
    set_state({ .status = { UpdateStatusKind::Ready, "1.3.0" } });
    notice = make_update_notice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->value.index(), 1u);

    // Skip on a notice of another kind only closes.
    show_notice_panel(ui(), Notice { MessageNotice { "t", "b" } });
    // Called directly, since a message panel has only a Close button. The stored version must
    // remain as it was and the notice must be gone.
    notice_skip(ui());
    EXPECT_EQ(load_settings().update_skip, "1.3.0");
    EXPECT_FALSE(ui().state.notice);
}

TEST_F(Notices, RestartClosesLogsAndAsksForTheInstall)
{
    show_notice_panel(ui(), Notice { UpdateReadyNotice { "1.3.0" } });
    ASSERT_TRUE(button("Restart to update")->press());
    EXPECT_EQ(install_requests_, 1);
    EXPECT_TRUE(log_.contains("notice: restart to update"));
    EXPECT_FALSE(is_notice_visible(ui()));
}

TEST_F(Notices, NewsTextsFallBackToEnglishThenToNothing)
{
    // Overrides the fixture's English until the end of this test. The item has no French text, so
    // the English one has to be found.
    ScopedUiLanguage french(Lang::Fr);
    NewsItem item = news_item("w", std::nullopt);
    set_state({ .news = item });
    auto shown = std::get<NewsNotice>(make_news_notice()->value);
    EXPECT_EQ(shown.title, "Snow days");
    // The state holds its own copy of the item, so the emptied one has to be stored again before
    // the next notice is made.
    item.text.clear();
    set_state({ .news = item });
    shown = std::get<NewsNotice>(make_news_notice()->value);
    // An item without any text still gives a notice, with an empty title and body, and not a
    // missing one.
    EXPECT_EQ(shown.title, "");
    EXPECT_EQ(shown.body, "");
}

TEST_F(Notices, StoreNewsToldWritesTheId)
{
    store_news_told(news_item("east", std::nullopt));
    // This is a field of its own, apart from the list of seen ids that closing a news notice
    // extends.
    EXPECT_EQ(load_settings().news_told, "east");
}

TEST_F(Notices, TheCloseBoxOnlyHidesThePanel)
{
    show_notice_panel(ui(), Notice { MessageNotice { "t", "b" } });
    panel()->press_close_box();
    EXPECT_FALSE(is_notice_visible(ui()));
    // The notice stays in the controller's state although its panel is hidden. The Close button,
    // by contrast, clears both, so a visible panel and a stored notice are two separate questions.
    EXPECT_TRUE(ui().state.notice);
}

}
}
