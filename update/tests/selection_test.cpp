/*
 * These tests pin down how the updater picks a release or news item for a running copy and decides
 * whether that copy can install a release itself. The choice tests run tables of cases against a
 * context for version 1.2.4 on linux, with the date passed in, so results do not depend on the
 * clock. The install tests build folders and links in a temporary home, then change one fact or
 * folder at a time and check the reason returned. An empty optional means nothing to offer, no
 * bundle, or, for the blocker, nothing in the way.
 */
#include "update/selection.h"

#include "base/paths.h"
#include "base/tests/ordinary_user.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace tovrin {
namespace {

const std::string DIGEST = "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789";

// The date is a parameter and the version is fixed at 1.2.4, so the boundary cases below are
// written around those two values. Seen ids and the failed version start empty; tests fill them in
// per case.
SelectionContext context_on(std::string today)
{
    return SelectionContext { "1.2.4", std::move(today), {}, "", "linux" };
}

// The platform name goes into each download URL, so a test can tell which build was chosen: for
// macos and linux together, the linux context must yield the URL ending in /linux.
FeedPayload payload_with_release(std::string version, std::vector<std::string> platforms)
{
    Release release;
    release.version = std::move(version);
    for (std::string& platform : platforms)
        release.platforms[platform] = PlatformBuild { Download { "https://x.org/" + platform, DIGEST, 1 }, std::nullopt };
    return FeedPayload { release, {}, {} };
}

// A release must be newer than 1.2.4, so 1.2.4 itself and 1.2.3 give nothing, while the
// pre-release 1.3.0-beta still counts as newer. The failed version blocks only when written
// identically: a recorded 1.3.00 does not hold back 1.3.0.
TEST(ApplicableRelease, OnlyANewerReleaseForThisPlatformThatNeverFailedHere)
{
    struct Case {
        const char* name;
        FeedPayload payload;
        std::string failed_version;
        // Empty when the case must offer nothing.
        std::optional<std::string> expected_url;
    };
    const Case cases[] = {
        { "newer, for linux", payload_with_release("1.3.0", { "macos", "linux" }), "", "https://x.org/linux" },
        { "a newer pre-release", payload_with_release("1.3.0-beta", { "linux" }), "", "https://x.org/linux" },
        { "the running version", payload_with_release("1.2.4", { "linux" }), "", std::nullopt },
        { "older", payload_with_release("1.2.3", { "linux" }), "", std::nullopt },
        { "the version that failed here", payload_with_release("1.3.0", { "linux" }), "1.3.0", std::nullopt },
        { "failed version written otherwise", payload_with_release("1.3.0", { "linux" }), "1.3.00", "https://x.org/linux" },
        { "another system's build only", payload_with_release("1.3.0", { "macos" }), "", std::nullopt },
        { "no release", FeedPayload {}, "", std::nullopt },
    };
    for (const Case& c : cases) {
        // A fresh context per case keeps one row's failed version from leaking into the next.
        SelectionContext context = context_on("2026-12-16");
        context.failed_version = c.failed_version;
        std::optional<ApplicableRelease> chosen = applicable_release(c.payload, context);
        // ASSERT rather than EXPECT: on a mismatch the test stops here, so the expected URL is
        // never dereferenced while empty.
        ASSERT_EQ(chosen.has_value(), c.expected_url.has_value()) << c.name;
        if (chosen) {
            EXPECT_EQ(chosen->build.download.url, *c.expected_url) << c.name;
            EXPECT_EQ(chosen->release, *c.payload.release) << c.name;
        }
    }
    // The version set aside for this run is not offered either; another one is.
    SelectionContext context = context_on("2026-12-16");
    // Only the exact version is held back; 1.3.1 is still offered although 1.3.0 is set aside.
    context.set_aside_version = "1.3.0";
    EXPECT_FALSE(applicable_release(payload_with_release("1.3.0", { "linux" }), context));
    EXPECT_TRUE(applicable_release(payload_with_release("1.3.1", { "linux" }), context));
}

// Only the id and the end date are set. Start date, platforms and version bounds keep their
// defaults, which the plain cases below show to be no restriction.
NewsItem news(std::string id, std::string until)
{
    NewsItem item;
    item.id = std::move(id);
    item.until = std::move(until);
    item.text["en"] = NewsText { "t", "b" };
    return item;
}

// Items are tried in list order and the first that passes wins, so a failing item must not end the
// search. Both dates and both version bounds are inclusive: with today at 2026-12-16 an item until
// that day still shows and one until the 15th does not. A bound that is not a version, such as
// "soon", hides the item instead of being ignored.
TEST(NewsChoice, TheFirstDueUnseenItemForThisPlatformAndVersion)
{
    // Takes the item by value and returns the changed copy, so a table row can adjust one field of
    // a news item inline.
    auto with = [](NewsItem item, auto change) {
        change(item);
        return item;
    };
    struct Case {
        const char* name;
        std::vector<NewsItem> items;
        std::vector<std::string> seen;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        { "the earlier of two", { news("a", "2026-12-31"), news("b", "2026-12-31") }, {}, "a" },
        { "the next once the first is seen", { news("a", "2026-12-31"), news("b", "2026-12-31") }, { "x", "a" }, "b" },
        { "all seen", { news("a", "2026-12-31") }, { "a" }, std::nullopt },
        { "until today", { news("a", "2026-12-16") }, {}, "a" },
        { "until yesterday", { news("a", "2026-12-15") }, {}, std::nullopt },
        { "from today", { with(news("a", "2026-12-31"), [](NewsItem& i) { i.from = "2026-12-16"; }) }, {}, "a" },
        { "from tomorrow", { with(news("a", "2026-12-31"), [](NewsItem& i) { i.from = "2026-12-17"; }) }, {}, std::nullopt },
        { "another platform only", { with(news("a", "2026-12-31"), [](NewsItem& i) { i.platforms = { "macos" }; }) }, {},
            std::nullopt },
        { "this platform among others", { with(news("a", "2026-12-31"), [](NewsItem& i) { i.platforms = { "macos", "linux" }; }) },
            {}, "a" },
        { "platform names match exactly", { with(news("a", "2026-12-31"), [](NewsItem& i) { i.platforms = { "Linux" }; }) }, {},
            std::nullopt },
        { "min_version equal", { with(news("a", "2026-12-31"), [](NewsItem& i) { i.min_version = "1.2.4"; }) }, {}, "a" },
        { "min_version above", { with(news("a", "2026-12-31"), [](NewsItem& i) { i.min_version = "1.2.5"; }) }, {}, std::nullopt },
        { "max_version below", { with(news("a", "2026-12-31"), [](NewsItem& i) { i.max_version = "1.2.3"; }) }, {}, std::nullopt },
        { "max_version equal", { with(news("a", "2026-12-31"), [](NewsItem& i) { i.max_version = "1.2.4"; }) }, {}, "a" },
        { "min_version a word", { with(news("a", "2026-12-31"), [](NewsItem& i) { i.min_version = "soon"; }) }, {}, std::nullopt },
        { "max_version a word", { with(news("a", "2026-12-31"), [](NewsItem& i) { i.max_version = "later"; }) }, {}, std::nullopt },
        { "the first failing test passes to the next item",
            { with(news("a", "2026-12-31"), [](NewsItem& i) { i.max_version = "1.0.0"; }), news("b", "2026-12-31") }, {}, "b" },
    };
    for (const Case& c : cases) {
        SelectionContext context = context_on("2026-12-16");
        context.seen_news_ids = c.seen;
        std::optional<NewsItem> chosen = choose_news_item(c.items, context);
        // Compares ids as optionals, so an unexpected item and a missing one both fail with a
        // readable value.
        EXPECT_EQ(chosen ? std::optional(chosen->id) : std::nullopt, c.expected) << c.name;
    }
}

// The bundle is what stands before /Contents/MacOS/ and the executable name, and may be relative.
// Matching is case-sensitive, the suffix must be exactly .app, and something must precede it, so
// /x/.app yields nothing.
TEST(RunningBundle, OnlyTheContentsMacOSLayoutOfAnAppFolder)
{
    struct Case {
        std::string_view executable;
        std::optional<std::string> bundle;
    };
    const Case cases[] = {
        { "/Applications/Tovrin.app/Contents/MacOS/tovrin", "/Applications/Tovrin.app" },
        { "/x/a.b.app/Contents/MacOS/tovrin", "/x/a.b.app" },
        { "Tovrin.app/Contents/MacOS/tovrin", "Tovrin.app" },
        { "/x/Tovrin.apps/Contents/MacOS/tovrin", std::nullopt },
        { "/x/.app/Contents/MacOS/tovrin", std::nullopt },
        { "/x/Tovrin.App/Contents/MacOS/tovrin", std::nullopt },
        { "/x/Tovrin.app/Contents/macos/tovrin", std::nullopt },
        { "/x/Tovrin.app/Resources/MacOS/tovrin", std::nullopt },
        { "/usr/bin/tovrin", std::nullopt },
        { "Contents/MacOS/tovrin", std::nullopt },
        { "", std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(running_bundle_path(c.executable), c.bundle) << c.executable;
    EXPECT_TRUE(is_team_id("ABCDE12345"));
    // One fault each: lower case, nine characters, eleven characters, a hyphen, and empty.
    for (std::string_view bad : { "abcde12345", "ABCDE1234", "ABCDE123456", "ABCDE-2345", "" })
        EXPECT_FALSE(is_team_id(bad)) << bad;
}

// Each step mends the test that blocked the step before, so every reason
// appears exactly when all earlier tests pass.
TEST(InstallBlocker, EveryReasonInItsOrder)
{
    TemporaryHome home;
    namespace fs = std::filesystem;
    const fs::path applications = fs::path(home.path()) / "Applications";
    // Only directories are made; the executable itself never exists, so the paths below resolve
    // through their folders.
    fs::create_directories(applications / "Tovrin.app/Contents/MacOS");
    fs::create_directories(applications / "sub/Tovrin.app/Contents/MacOS");
    fs::create_directories(fs::path(home.path()) / "elsewhere");
    fs::create_symlink(applications, fs::path(home.path()) / "elsewhere/Apps");
    const std::string in_applications = (applications / "Tovrin.app/Contents/MacOS/tovrin").string();

    Release release;
    release.version = "1.3.0";
    release.min_from = "9.0.0";
    std::optional<Download> zip;
    // Starts empty, so every folder counts as unwritable until its path is inserted. Lookup is by
    // exact string, so the same folder spelled through a link is a separate entry.
    std::set<std::string> writable;
    // Begins with the facts set against installing, so that each later assignment can uncover the
    // next reason.
    InstallFacts facts {
        .team_id = "",
        .bundle_keys = false,
        .updates_on = false,
        .install_failed = true,
        .executable_path = "",
        .translocated = true,
        .home = home.path(),
        .writable = [&](const std::string& path) { return writable.contains(path); },
    };
    // Captures by reference, so each call sees the release, zip and facts as last changed.
    auto blocker = [&] { return install_blocker(release, zip, "1.2.4", facts); };

    EXPECT_EQ(blocker(), "this build only tells");
    facts.team_id = "ABCDE12345";
    // A team id alone is not enough: without the bundle keys no bundle can be checked.
    EXPECT_EQ(blocker(), "this build only tells");
    facts.bundle_keys = true;
    facts.team_id = "";
    EXPECT_EQ(blocker(), "this build only tells");
    facts.team_id = "ABCDE12345";
    EXPECT_EQ(blocker(), "no zip in the feed");
    zip = Download { "https://x.org/a.zip", DIGEST, 1 };
    EXPECT_EQ(blocker(), "min_from");
    // Equal to the running version 1.2.4, which is enough: the bound is inclusive.
    release.min_from = "1.2.4";
    EXPECT_EQ(blocker(), "automatic updates are off");
    facts.updates_on = true;
    EXPECT_EQ(blocker(), "the install failed earlier in this session");
    facts.install_failed = false;
    EXPECT_EQ(blocker(), "not running from an app bundle");
    facts.executable_path = "/usr/bin/tovrin";
    EXPECT_EQ(blocker(), "not running from an app bundle");
    facts.executable_path = "/private/var/folders/x/AppTranslocation/1/d/Tovrin.app/Contents/MacOS/tovrin";
    EXPECT_EQ(blocker(), "translocated");
    // The flag is now clear but the answer stays the same, because the AppTranslocation folder in
    // the path is enough by itself.
    facts.translocated = false;
    EXPECT_EQ(blocker(), "translocated");
    // The bundle path is just Tovrin.app, with no parent folder to write to.
    facts.executable_path = "Tovrin.app/Contents/MacOS/tovrin";
    EXPECT_EQ(blocker(), "no folder");
    // Lies below Applications but not directly in it, which does not count.
    facts.executable_path = (applications / "sub/Tovrin.app/Contents/MacOS/tovrin").string();
    EXPECT_EQ(blocker(), "not in Applications");
    facts.executable_path = "/Applications/x/../Tovrin.app/Contents/MacOS/tovrin";
    EXPECT_EQ(blocker(), "not in Applications") << "resolved only when it exists";
    facts.executable_path = in_applications;
    EXPECT_EQ(blocker(), "folder not writable");
    writable.insert(applications.string());
    EXPECT_EQ(blocker(), "bundle not writable");
    writable.insert((applications / "Tovrin.app").string());
    EXPECT_EQ(blocker(), std::nullopt);

    // The same folder through a symbolic link matches once resolved.
    facts.executable_path = (fs::path(home.path()) / "elsewhere/Apps/Tovrin.app/Contents/MacOS/tovrin").string();
    writable.insert((fs::path(home.path()) / "elsewhere/Apps").string());
    writable.insert((fs::path(home.path()) / "elsewhere/Apps/Tovrin.app").string());
    EXPECT_EQ(blocker(), std::nullopt);
    // The same bundle stops matching once home points elsewhere, so the user's Applications folder
    // is derived from this fact.
    facts.home = "/nonexistent-home";
    EXPECT_EQ(blocker(), "not in Applications");

    // A bundle elsewhere that ~/Applications/Tovrin.app links to is installed
    // there; its own folder is the one written to.
    facts.home = home.path();
    const fs::path elsewhere = fs::path(home.path()) / "elsewhere/Tovrin.app";
    fs::create_directories(elsewhere / "Contents/MacOS");
    facts.executable_path = (elsewhere / "Contents/MacOS/tovrin").string();
    EXPECT_EQ(blocker(), "not in Applications");
    // Frees the name Tovrin.app in Applications so that a link to the outside bundle can take its
    // place.
    fs::rename(applications / "Tovrin.app", applications / "Other.app");
    fs::create_directory_symlink(elsewhere, applications / "Tovrin.app");
    // Applications is still in the writable set here, so the refusal concerns the folder that
    // really holds the bundle.
    EXPECT_EQ(blocker(), "folder not writable");
    writable.insert(elsewhere.parent_path().string());
    writable.insert(elsewhere.string());
    EXPECT_EQ(blocker(), std::nullopt);
    // Its launcher goes beside the link, into Applications.
    writable.erase(applications.string());
    EXPECT_EQ(blocker(), "launcher's folder not writable");
    writable.insert(applications.string());
    // A linked bundle's place is the link in Applications, a bundle lying there directly is its
    // own place, and one reachable from neither has none.
    EXPECT_EQ(installed_place(elsewhere.string(), home.path()), (applications / "Tovrin.app").string());
    EXPECT_EQ(installed_place((applications / "Other.app").string(), home.path()), (applications / "Other.app").string());
    EXPECT_EQ(installed_place(elsewhere.string(), "/nonexistent-home"), std::nullopt);
}

// A bundle the user can write, reached through a link in an Applications
// folder the user cannot write: the launcher the install writes first goes
// beside the link, so nothing is unpacked for an install that would fail
// there. The folders' own permissions, as the running copy finds them.
TEST(InstallBlocker, ALinkedBundleIsNotInstallableWhereItsLauncherCannotBeWritten)
{
    // Permissions bind only an ordinary user.
    if (testing::ran_as_ordinary_user())
        return;
    TemporaryHome home;
    namespace fs = std::filesystem;
    const fs::path applications = fs::path(home.path()) / "Applications";
    const fs::path target = fs::path(home.path()) / "elsewhere/Tovrin.app";
    fs::create_directories(applications);
    fs::create_directories(target / "Contents/MacOS");
    Release release;
    release.version = "1.3.0";
    const std::optional<Download> zip = Download { "https://x.org/a.zip", DIGEST, 1 };
    // Unlike the test above, the writable check stays the one supplied by current_install_facts,
    // so real folder permissions decide. The facts overwritten below are those that could
    // otherwise block first.
    InstallFacts facts = current_install_facts(UpdateKeys { .feed_root_keys = true, .bundle_keys = true, .team_id = "ABCDE12345" });
    facts.home = home.path();
    facts.updates_on = true;
    facts.install_failed = false;
    facts.translocated = false;
    const auto blocker = [&](const fs::path& bundle) {
        facts.executable_path = (bundle / "Contents/MacOS/Tovrin").string();
        return install_blocker(release, zip, "1.2.4", facts);
    };

    fs::create_directory_symlink(target, applications / "Tovrin.app");
    EXPECT_EQ(blocker(target), std::nullopt);
    // Removes write permission but keeps read and search, so the link can still be found and
    // followed; only creating something beside it is refused.
    fs::permissions(applications, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(blocker(target), "launcher's folder not writable");
    // Gives write permission back, which shows that the block depended on nothing else and lets
    // the folder's entries be deleted again.
    fs::permissions(applications, fs::perms::owner_all);
    EXPECT_EQ(blocker(target), std::nullopt);
}

}
}
