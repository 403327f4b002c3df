#pragma once
// The packaging tools: the icon set, the disk-image backgrounds and the
// localised bundle texts, written from the command line before anything else
// of the application starts.

#include "config/lang.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tovrin {

enum class PackagingTool {
    Iconset,
    DmgBackground,
    Lproj,
};

struct PackagingRequest {
    PackagingTool tool;
    std::string folder;
    friend bool operator==(const PackagingRequest&, const PackagingRequest&) = default;
};

// The first of "--write-iconset=", "--write-dmg-background=" and
// "--write-lproj=" (in that order) that any argument starts with; the first
// argument carrying it names the output folder.
std::optional<PackagingRequest> find_packaging_request(std::span<const std::string> arguments);

// Each tool writes into the folder (made with its parents when missing) and
// returns the first error's text, or nothing on success.
std::optional<std::string> write_iconset(const std::string& folder);
std::optional<std::string> write_dmg_background(const std::string& folder);
std::optional<std::string> write_lproj(const std::string& folder);

// The languages of the ".lproj" folders, in the order they are written.
inline constexpr Lang LPROJ_LANGUAGES[] = { Lang::En, Lang::Es, Lang::Fr, Lang::Pl, Lang::Uk, Lang::Ja };

// A text as a quoted value of a ".strings" file: backslashes doubled, then
// double quotes preceded by a backslash.
std::string escape_strings_text(std::string_view text);

// The "InfoPlist.strings" file of a language: the Accessibility and location
// usage descriptions, three lines.
std::string info_plist_strings(Lang lang);

// Runs a tool; on failure writes "write iconset: {}" (or the tool's own
// prefix) and a line feed to standard error. Returns the exit status, 0 or 1.
int run_packaging_tool(const PackagingRequest& request);

}
