// Choosing the release and news item of a verified feed, and deciding
// whether a release may be installed automatically.

#include "update/selection.h"

#include "base/dates.h"
#include "base/paths.h"
#include "base/run_state.h"
#include "config/settings.h"
#include "config/version/version.h"
#include "update/bundle_manifest.h"
#include "update/startup.h"
#include "update/update_state.h"
#include "update/versions.h"

#include <algorithm>
#include <filesystem>
#include <unistd.h>

namespace tovrin {

namespace {

// Picks at most one release and one news item for this copy out of a feed payload, and decides
// whether that release may be installed without the user. State is gathered first and judged
// afterwards: selection_context() feeds the choice of release and news, current_install_facts()
// feeds the install checks. The judging functions take that state as arguments, though
// installed_place() also looks at the disk. A release therefore passes applicable_release() before
// install_blocker() is asked about its build.
constexpr std::string_view TRANSLOCATION_MARK = "/AppTranslocation/";

// An item must pass each test. The dates are inclusive: one with `until` equal to today still
// shows, and one with `from` equal to today already does. An empty platform list means no
// restriction, and an id already seen rules the item out.
bool news_item_applies(const NewsItem& item, const SelectionContext& context)
{
    if (item.until < context.today)
        return false;
    if (item.from && *item.from > context.today)
        return false;
    if (!item.platforms.empty()
        && std::find(item.platforms.begin(), item.platforms.end(), context.platform) == item.platforms.end())
        return false;
    if (item.min_version && !version_at_most(*item.min_version, context.running_version))
        return false;
    if (item.max_version && !version_at_most(context.running_version, *item.max_version))
        return false;
    const auto& seen = context.seen_news_ids;
    return std::find(seen.begin(), seen.end(), item.id) == seen.end();
}

}

std::optional<std::string> installed_place(const std::string& bundle, const std::string& home)
{
    namespace fs = std::filesystem;
    const fs::path path(bundle);
    const fs::path name = path.filename();
    // A path that ends in a slash has an empty filename, so "/Applications/Demo.app/" yields no
    // place.
    if (name.empty())
        return std::nullopt;
    const fs::path folders[] = { "/Applications", fs::path(home) / "Applications" };
    for (const fs::path& folder : folders) {
        // This first pass compares text only, so the direct case is settled without touching the
        // disk.
        if (path.parent_path() == folder)
            return bundle;
    }
    // Reached through a link: the bundle or the Applications folder itself
    // is one. A place that does not exist matches nothing.
    for (const fs::path& folder : folders) {
        std::error_code error;
        // The link must carry the bundle's own name. If /Applications/Demo.app links to
        // /opt/Demo.app, the bundle /opt/Demo.app gives back "/Applications/Demo.app", the link's
        // side, whose folder install_blocker() then checks for the launcher.
        if (fs::equivalent(folder / name, path, error) && !error)
            return (folder / name).string();
    }
    return std::nullopt;
}

SelectionContext selection_context()
{
    Settings settings = load_settings();
    return SelectionContext {
        .running_version = std::string(product_version()),
        .today = today_date(),
        .seen_news_ids = split_list(settings.news_seen),
        // A copy started after a rollback knows the failed version from its
        // argument, also where the settings file could not record it.
        .failed_version = update_failed_arg().value_or(settings.update_failed),
        .platform = std::string(update_platform()),
        .set_aside_version = update_set_aside_arg().value_or(""),
    };
}

std::optional<ApplicableRelease> applicable_release(const FeedPayload& payload, const SelectionContext& context)
{
    if (!payload.release)
        return std::nullopt;
    const Release& release = *payload.release;
    // The failed and set-aside versions are matched as exact text, so after 2.1 failed a release
    // 2.2 is still offered.
    if (!is_newer_version(release.version, context.running_version) || release.version == context.failed_version
        || (!context.set_aside_version.empty() && release.version == context.set_aside_version))
        return std::nullopt;
    auto build = release.platforms.find(context.platform);
    if (build == release.platforms.end())
        return std::nullopt;
    return ApplicableRelease { release, build->second };
}

// Feed order is the priority: the first item that applies wins, and the next one gets its turn
// once the first id is among those seen.
std::optional<NewsItem> choose_news_item(std::span<const NewsItem> news, const SelectionContext& context)
{
    for (const NewsItem& item : news) {
        if (news_item_applies(item, context))
            return item;
    }
    return std::nullopt;
}

bool is_team_id(std::string_view text)
{
    // Explicit ranges keep the test independent of the locale; "AB12CD34EF" passes, while lower
    // case or an empty id fails.
    return text.size() == 10 && std::all_of(text.begin(), text.end(), [](char character) {
        return (character >= '0' && character <= '9') || (character >= 'A' && character <= 'Z');
    });
}

// Works on the path text alone: "/Applications/Demo.app/Contents/MacOS/demo" gives
// "/Applications/Demo.app", and a program outside that layout gives nothing.
std::optional<std::string> running_bundle_path(std::string_view executable_path)
{
    std::filesystem::path executable(executable_path);
    std::filesystem::path program_folder = executable.parent_path();
    std::filesystem::path contents = program_folder.parent_path();
    std::filesystem::path bundle = contents.parent_path();
    if (program_folder.filename() != "MacOS" || contents.filename() != "Contents")
        return std::nullopt;
    std::string name = bundle.filename().string();
    // Searching from the end accepts "My.Tool.app", and refusing position 0 rejects a folder named
    // just ".app".
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "app")
        return std::nullopt;
    return bundle.string();
}

UpdateKeys compiled_update_keys()
{
    return UpdateKeys {
        .feed_root_keys = !feed_root_keys().empty(),
        .bundle_keys = bundle_signing_key().has_value() && notary_key().has_value(),
        .team_id = std::string(team_id()),
    };
}

// Each level needs the one before it: without root keys there is no check at all, and without the
// bundle keys or a well-formed team id an update is only announced. install_blocker() repeats the
// second condition, so the two must change together.
UpdateReach update_reach(const UpdateKeys& keys)
{
    if (!keys.feed_root_keys)
        return UpdateReach::NoCheck;
    if (!keys.bundle_keys || !is_team_id(keys.team_id))
        return UpdateReach::Announce;
    return UpdateReach::Install;
}

InstallFacts current_install_facts(const UpdateKeys& keys)
{
    // Settings and flags are read afresh on each call, while `writable` is a function, so the disk
    // is asked only if the checks get that far.
    return InstallFacts {
        .team_id = keys.team_id,
        .bundle_keys = keys.bundle_keys,
        .updates_on = load_settings().updates,
        .install_failed = INSTALL_FAILED.load(),
        .executable_path = running_executable_path(),
        .translocated = RUNNING_TRANSLOCATED.load(),
        .home = home_dir(),
        .writable = [](const std::string& path) { return ::access(path.c_str(), W_OK) == 0; },
    };
}

// Returns the first obstacle found, or nothing when the install may go ahead. The order decides
// which reason the caller logs, and the folder checks come last because they need the bundle path
// worked out before them.
std::optional<std::string> install_blocker(const Release& release, const std::optional<Download>& zip,
    std::string_view running_version, const InstallFacts& facts)
{
    if (!facts.bundle_keys || !is_team_id(facts.team_id))
        return "this build only tells";
    if (!zip)
        return "no zip in the feed";
    if (release.min_from && !version_at_most(*release.min_from, running_version))
        return "min_from";
    if (!facts.updates_on)
        return "automatic updates are off";
    if (facts.install_failed)
        return "the install failed earlier in this session";
    std::optional<std::string> bundle_text
        = facts.executable_path.empty() ? std::nullopt : running_bundle_path(facts.executable_path);
    if (!bundle_text)
        return "not running from an app bundle";
    // Either sign is enough. macOS can run a downloaded app from a temporary read-only location,
    // where replacing the bundle would not reach the user's own copy.
    if (facts.translocated || bundle_text->find(TRANSLOCATION_MARK) != std::string::npos)
        return "translocated";
    std::filesystem::path bundle(*bundle_text);
    std::filesystem::path folder = bundle.parent_path();
    if (folder.empty())
        return "no folder";
    // The bundle's own folder is written to, also when the bundle is in
    // Applications only through a link: the swap needs its siblings there.
    std::optional<std::string> place = installed_place(*bundle_text, facts.home);
    if (!place)
        return "not in Applications";
    // With /Applications/Demo.app linking to /opt/Demo.app, the three write checks ask about /opt,
    // /opt/Demo.app and /Applications in turn.
    if (!facts.writable(folder.string()))
        return "folder not writable";
    if (!facts.writable(bundle.string()))
        return "bundle not writable";
    // The launcher, written first, goes beside the place in Applications:
    // beside the link when the bundle is reached through one.
    if (!facts.writable(std::filesystem::path(*place).parent_path().string()))
        return "launcher's folder not writable";
    return std::nullopt;
}

std::optional<std::string> install_blocker(const Release& release, const std::optional<Download>& zip,
    std::string_view running_version)
{
    // Gathering the facts here means that a setting switched off, or an install that failed, since
    // an earlier call is noticed now.
    return install_blocker(release, zip, running_version, current_install_facts());
}

}
