#pragma once
// What a verified feed means for the running copy: the news item to show,
// the release to offer, and whether that release may be installed
// automatically or only announced.

#include "update/feed.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

struct SelectionContext {
    std::string running_version;
    std::string today;                       // "2026-12-24", UTC
    std::vector<std::string> seen_news_ids;  // the settings' `news_seen`, split
    std::string failed_version;              // the settings' `update_failed`, or the "--update-failed=" argument's
    std::string platform;
    std::string set_aside_version;           // the "--update-set-aside=" argument's, or empty
};

// The context of this process: its version and platform, today's date and
// the settings file (loaded without SETTINGS_LOCK).
SelectionContext selection_context();

struct ApplicableRelease {
    Release release;
    PlatformBuild build;  // the release's entry for the context's platform
};

// The feed's release when it is newer than the running version, is neither
// the version that once failed to start here nor the one set aside for this
// run, and has a build for this platform.
std::optional<ApplicableRelease> applicable_release(const FeedPayload& payload, const SelectionContext& context);

// The first news item, in feed order, that is due today, meant for this
// platform and version, and not yet seen.
std::optional<NewsItem> choose_news_item(std::span<const NewsItem> news, const SelectionContext& context);

// Exactly 10 characters, each 0-9 or A-Z.
bool is_team_id(std::string_view text);

// The application bundle holding an executable at ".../Name.app/Contents/MacOS/program",
// or nothing for any other layout.
std::optional<std::string> running_bundle_path(std::string_view executable_path);

// Where the bundle at `bundle` (a path without links, as the running
// executable's) is installed: the bundle itself when its folder is
// /Applications or HOME/Applications, else the path of its name in one of
// those folders when that path leads to the same bundle through symbolic
// links (a linked bundle, a linked Applications folder). None when neither
// holds it.
std::optional<std::string> installed_place(const std::string& bundle, const std::string& home);

// The keys a build carries for the updater.
struct UpdateKeys {
    bool feed_root_keys { false };
    bool bundle_keys { false };  // both the bundle signing key and the notary key
    std::string team_id;
};
// This build's keys.
UpdateKeys compiled_update_keys();

// How far the updater goes with a build's keys: without the feed's root keys
// no feed can be trusted, so none is fetched; without the bundle keys or a
// team id no bundle can be trusted, so new versions are only announced.
enum class UpdateReach { NoCheck, Announce, Install };
UpdateReach update_reach(const UpdateKeys& keys);

// What `install_blocker` looks at besides the feed.
struct InstallFacts {
    std::string team_id;
    bool bundle_keys { false };
    bool updates_on { true };               // the settings' `updates`
    bool install_failed { false };          // INSTALL_FAILED
    std::string executable_path;            // empty when it cannot be found
    bool translocated { false };            // RUNNING_TRANSLOCATED
    std::string home;                       // for the Applications folder in the home folder
    std::function<bool(const std::string& path)> writable;  // an access test for writing
};

// The facts of this process with a build's keys; loads the settings file.
InstallFacts current_install_facts(const UpdateKeys& keys = compiled_update_keys());

// Nothing when the update may be downloaded and installed, else why it can
// only be announced: the first of twelve tests that applies.
std::optional<std::string> install_blocker(const Release& release, const std::optional<Download>& zip,
    std::string_view running_version, const InstallFacts& facts);
std::optional<std::string> install_blocker(const Release& release, const std::optional<Download>& zip,
    std::string_view running_version);

}
