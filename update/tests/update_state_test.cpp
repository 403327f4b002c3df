/*
 * Checks what the user is told about an update: whether a restart is offered, the status line, the
 * version to announce, and the language of news and notes. The tests put values straight into the
 * shared status, the staged version and the failed-install flag, then call the functions that read
 * them. No update thread or network takes part. Since that state outlives a test, the fixture
 * resets it before and after each one.
 */
#include "update/notice_texts.h"
#include "update/update_state.h"

#include "base/paths.h"
#include "config/settings.h"
#include "config/version/version.h"
#include "texts/localisation.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// The tests of the plain text functions use this fixture too, though they don't touch the shared
// state.
class UpdateStateTest : public ::testing::Test {
protected:
    void SetUp() override { reset_update_state_for_test(); }
    void TearDown() override { reset_update_state_for_test(); }

    // Replaces kind and version together under the lock, and releases it on return, so the
    // function under test is free to take the lock itself.
    static void set_status(UpdateStatusKind kind, std::string version = "")
    {
        std::lock_guard guard(UPDATE_STATE.lock);
        UPDATE_STATE.state.status = UpdateStatus { kind, std::move(version) };
    }
};

TEST_F(UpdateStateTest, RestartNeedsReadyAStagedVersionAndNoFailedInstall)
{
    struct Case {
        UpdateStatusKind kind;
        bool staged;
        bool install_failed;
        bool expected;
    };
    // The first row meets all three conditions. The others each break one: nothing staged, a
    // failed install, or a status other than Ready.
    const Case cases[] = {
        { UpdateStatusKind::Ready, true, false, true },
        { UpdateStatusKind::Ready, false, false, false },
        { UpdateStatusKind::Ready, true, true, false },
        { UpdateStatusKind::Available, true, false, false },
        { UpdateStatusKind::Latest, true, false, false },
        { UpdateStatusKind::Unchecked, true, false, false },
    };
    for (const Case& c : cases) {
        // Without this the staged version of the first row would still be there in the second,
        // which expects none.
        reset_update_state_for_test();
        set_status(c.kind, "1.3.0");
        if (c.staged) {
            std::lock_guard guard(STAGED_UPDATE.lock);
            STAGED_UPDATE.version = "1.3.0";
        }
        INSTALL_FAILED.store(c.install_failed);
        EXPECT_EQ(can_restart_to_update(), c.expected) << static_cast<int>(c.kind) << c.staged << c.install_failed;
    }
}

TEST_F(UpdateStateTest, StatusTextNamesTheFoundOrTheRunningVersion)
{
    // Taken from the program, so the expected texts follow the version when it changes.
    const std::string running(product_version());
    struct Case {
        UpdateStatusKind kind;
        Lang lang;
        std::string expected;
    };
    // Before any check has run, the text is the same as after one that found nothing newer. Only
    // Ready and Available name the found version.
    const Case cases[] = {
        { UpdateStatusKind::Unchecked, Lang::En, "Tovrin " + running + " is the latest version." },
        { UpdateStatusKind::Latest, Lang::En, "Tovrin " + running + " is the latest version." },
        { UpdateStatusKind::Checking, Lang::En, "Checking…" },
        { UpdateStatusKind::Failed, Lang::En, "Couldn't check. Try again later." },
        { UpdateStatusKind::Ready, Lang::En, "Tovrin 1.3.0 is ready to install." },
        { UpdateStatusKind::Available, Lang::En, "Tovrin 1.3.0 is available…" },
        { UpdateStatusKind::Available, Lang::Uk, "Доступний Tovrin 1.3.0…" },
    };
    for (const Case& c : cases) {
        // The language holds for one row only and is put back at the end of the pass.
        ScopedUiLanguage language(c.lang);
        set_status(c.kind, c.kind == UpdateStatusKind::Ready || c.kind == UpdateStatusKind::Available ? "1.3.0" : "");
        EXPECT_EQ(update_status_text(), c.expected) << static_cast<int>(c.kind);
    }
}

TEST_F(UpdateStateTest, PlaceholdersAreFilledEverywhereVersionFirst)
{
    const std::string running(product_version());
    EXPECT_EQ(fill_version_placeholders("{v}/{cur}/{v}", "1.3.0"), "1.3.0/" + running + "/1.3.0");
    // Only exact placeholders are replaced. The inner {v} becomes 2 and keeps the outer braces,
    // while the unknown {vv} and the unclosed {cur stay as they are.
    EXPECT_EQ(fill_version_placeholders("{{v}}{vv}{cur", "2"), "{2}{vv}{cur");
    EXPECT_EQ(fill_version_placeholders("", "2"), "");
}

TEST_F(UpdateStateTest, ASkippedVersionIsNotAnnouncedButAReadyOneStillIs)
{
    // Declared before the settings are written, so the skip is stored in the temporary home.
    TemporaryHome home;
    Settings settings;
    settings.update_skip = "1.3.0";
    {
        std::lock_guard guard(SETTINGS_LOCK);
        write_settings(settings);
    }
    set_status(UpdateStatusKind::Available, "1.3.0");
    EXPECT_EQ(unskipped_update_version(), std::nullopt);
    // A skip holds for the one version named, so 1.3.1 is announced although 1.3.0 was skipped.
    set_status(UpdateStatusKind::Available, "1.3.1");
    EXPECT_EQ(unskipped_update_version(), "1.3.1");
    // The version isn't a skipped one, yet nothing comes back: this function answers for Available
    // and not for Ready.
    set_status(UpdateStatusKind::Ready, "1.3.1");
    EXPECT_EQ(unskipped_update_version(), std::nullopt);
}

TEST(NoticeTexts, TheLanguageElseEnglishElseNothing)
{
    NewsItem item;
    item.text["en"] = NewsText { "Snow", "More snow" };
    item.text["uk"] = NewsText { "Сніг", "Більше снігу" };
    EXPECT_EQ(news_texts_for_language(item, "uk"), (NewsText { "Сніг", "Більше снігу" }));
    EXPECT_EQ(news_texts_for_language(item, "ja"), (NewsText { "Snow", "More snow" }));
    // With neither the language nor English the news texts come back empty, whereas
    // text_for_language below returns no value.
    EXPECT_EQ(news_texts_for_language(NewsItem {}, "ja"), NewsText {});

    const std::map<std::string, std::string> notes { { "en", "Deeper" }, { "fr", "Plus" } };
    EXPECT_EQ(text_for_language(notes, "fr"), "Plus");
    EXPECT_EQ(text_for_language(notes, "pl"), "Deeper");
    // French is there but is neither the language asked for nor English, so it isn't offered in
    // their place.
    EXPECT_EQ(text_for_language({ { "fr", "Plus" } }, "pl"), std::nullopt);
    EXPECT_EQ(text_for_language({}, "en"), std::nullopt);
}

}
}
