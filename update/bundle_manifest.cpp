// Reading and checking a bundle's signed manifest.

#include "update/bundle_manifest.h"

#include "base/file_io.h"
#include "base/text.h"
#include "update/feed.h"

#include <algorithm>
#include <filesystem>
#include <sodium.h>

namespace tovrin {

namespace fs = std::filesystem;

namespace {

// Writes, reads and checks the text that lists a bundle's files with their SHA-256 digests.
// manifest_signature_holds ties the parts together: it checks the signature over the raw text,
// parses that text, has manifest_of_bundle build the same list from the disk and compares the two.
// Both lists are in ascending path order, which lets a plain comparison decide. The manifest
// folder is left out of the list, because a manifest cannot contain its own digest.
// manifest_notarized checks a second signature over the same text.
constexpr std::string_view IDENTIFIER_PREFIX = "identifier=";
constexpr std::string_view TEAM_PREFIX = "team=";
constexpr std::string_view FILE_PREFIX = "file=";
constexpr std::size_t SHA256_HEX_LENGTH = 64;

// One spelling only, since digests are later compared as text. An empty text passes;
// parse_manifest has cut out exactly 64 characters before it asks.
bool is_lower_hex(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Judged part by part: "a/../b" is refused, while "a/..b" is an ordinary name and passes.
bool safe_relative_path(std::string_view path)
{
    if (path.empty() || path.front() == '/')
        return false;
    for (std::string_view part : split_text(path, '/')) {
        if (part.empty() || part == "." || part == "..")
            return false;
    }
    return true;
}

// Takes the manifest's text from the caller instead of reading it again, so the bytes verified are
// the ones the caller goes on to parse. A signature file that cannot be read counts as a signature
// that does not hold. The context differs by role, so that one kind of signature cannot stand in
// for the other.
bool signature_holds(const std::string& bundle, std::string_view file, std::string_view context, std::span<const uint8_t> key,
    std::string_view manifest_text)
{
    std::optional<std::string> signature = read_whole_file(bundle + "/" + std::string(MANIFEST_FOLDER) + "/" + std::string(file));
    if (!signature)
        return false;
    auto bytes = std::span(reinterpret_cast<const uint8_t*>(signature->data()), signature->size());
    auto message = std::span(reinterpret_cast<const uint8_t*>(manifest_text.data()), manifest_text.size());
    return ed25519_verifies(bytes, context, message, key);
}

// A single pass whose output is not read again: "&amp;lt;" becomes "&lt;" and not "<".
std::string xml_unescape(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        static constexpr std::pair<std::string_view, char> ENTITIES[] = {
            { "&amp;", '&' }, { "&lt;", '<' }, { "&gt;", '>' }, { "&quot;", '"' }, { "&apos;", '\'' },
        };
        bool replaced = false;
        for (const auto& [entity, character] : ENTITIES) {
            if (text.substr(i).starts_with(entity)) {
                out += character;
                // The loop adds the last step itself: for "&lt;" at 0 the index goes to 3 here and
                // to 4 there.
                i += entity.size() - 1;
                replaced = true;
                break;
            }
        }
        // An unknown entity or a lone ampersand is kept as written; numeric references such as
        // "&#38;" stay too.
        if (!replaced)
            out += '&';
    }
    return out;
}

}

// Writes the files in the order given and checks nothing; parse_manifest accepts the result only
// if the paths are unique and ascending.
std::string render_manifest(const BundleManifest& manifest)
{
    std::string text;
    text += std::string(IDENTIFIER_PREFIX) + manifest.identifier + "\n";
    text += std::string(TEAM_PREFIX) + manifest.team + "\n";
    for (const auto& [path, digest] : manifest.files)
        text += std::string(FILE_PREFIX) + digest + " " + path + "\n";
    return text;
}

std::optional<BundleManifest> parse_manifest(std::string_view text)
{
    BundleManifest manifest;
    bool have_identifier = false;
    bool have_team = false;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        // The last line needs its line break too, so a text cut off in the middle of a line is
        // refused.
        if (end == std::string_view::npos)
            return std::nullopt;
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        // A second identifier or team line fails its condition, matches no other prefix and ends
        // in the refusal below.
        if (line.starts_with(IDENTIFIER_PREFIX) && !have_identifier) {
            manifest.identifier = line.substr(IDENTIFIER_PREFIX.size());
            have_identifier = true;
        } else if (line.starts_with(TEAM_PREFIX) && !have_team) {
            manifest.team = line.substr(TEAM_PREFIX.size());
            have_team = true;
        } else if (line.starts_with(FILE_PREFIX)) {
            line.remove_prefix(FILE_PREFIX.size());
            // 64 digits, a space and at least one character of path make 66. The length is tested
            // first, which keeps the index within the line.
            if (line.size() < SHA256_HEX_LENGTH + 2 || line[SHA256_HEX_LENGTH] != ' ')
                return std::nullopt;
            std::string_view digest = line.substr(0, SHA256_HEX_LENGTH);
            // All of the rest, so a path may contain spaces.
            std::string_view path = line.substr(SHA256_HEX_LENGTH + 1);
            if (!is_lower_hex(digest) || !safe_relative_path(path))
                return std::nullopt;
            // Strictly ascending: after "b", both "a" and a second "b" are refused. This rules out
            // duplicates and gives the order that manifest_of_bundle sorts into.
            if (!manifest.files.empty() && manifest.files.back().first >= path)
                return std::nullopt;
            manifest.files.emplace_back(std::string(path), std::string(digest));
        } else {
            return std::nullopt;
        }
    }
    // An empty text ends here as well, while a manifest without any file is accepted.
    if (!have_identifier || !have_team)
        return std::nullopt;
    return manifest;
}

// Identifier and team are copied in unchecked; only the list of files comes from the disk.
std::optional<BundleManifest> manifest_of_bundle(const std::string& bundle, std::string_view identifier, std::string_view team)
{
    BundleManifest manifest { std::string(identifier), std::string(team), {} };
    std::error_code error;
    // The bundle is walked as it lies: a folder, never a link, and every path
    // taken by its name in the walk, so nothing outside can pass for a file
    // inside and no link can pass for the manifest folder.
    if (!fs::is_directory(fs::symlink_status(bundle, error)))
        return std::nullopt;
    const fs::path root(bundle);
    fs::recursive_directory_iterator entries(root, error);
    if (error)
        return std::nullopt;
    for (auto entry = entries; entry != fs::recursive_directory_iterator(); entry.increment(error)) {
        if (error)
            return std::nullopt;
        // The status of the entry itself, not of a link's target, so a link is neither folder nor
        // plain file and is refused below, as are sockets and devices.
        fs::file_status status = entry->symlink_status(error);
        if (error)
            return std::nullopt;
        std::string relative = entry->path().lexically_relative(root).generic_string();
        if (relative.empty() || relative.starts_with("../"))
            return std::nullopt;
        const bool directory = fs::is_directory(status);
        if (!directory && !fs::is_regular_file(status))
            return std::nullopt;
        if (relative == MANIFEST_FOLDER) {
            if (!directory)
                return std::nullopt;
            // Skips only the listing; the walk still goes into the folder, where the next check
            // sees its contents.
            continue;
        }
        // The slash keeps a neighbour whose name merely begins like the folder's from being taken
        // for its contents.
        if (relative.starts_with(std::string(MANIFEST_FOLDER) + "/")) {
            // Only the manifest and its two signatures, as plain files.
            std::string_view name = std::string_view(relative).substr(MANIFEST_FOLDER.size() + 1);
            if (directory || (name != "manifest" && name != "signature" && name != "notarization"))
                return std::nullopt;
            continue;
        }
        // Folders get no line of their own; they show only in the paths of their files.
        if (directory)
            continue;
        std::optional<FileDigest> digest = sha256_file(entry->path().string());
        if (!digest)
            return std::nullopt;
        manifest.files.emplace_back(relative, std::move(digest->sha256));
    }
    // A directory walk has no fixed order, and the comparison with a parsed manifest needs the
    // same one.
    std::sort(manifest.files.begin(), manifest.files.end());
    return manifest;
}

bool manifest_signature_holds(const std::string& bundle, std::span<const uint8_t> signing_key, BundleManifest& manifest)
{
    std::optional<std::string> text = read_whole_file(bundle + "/" + std::string(MANIFEST_FOLDER) + "/manifest");
    // The signature comes before the parsing, so only signed text reaches parse_manifest.
    if (!text || !signature_holds(bundle, "signature", MANIFEST_SIGNING_CONTEXT, signing_key, *text))
        return false;
    std::optional<BundleManifest> listed = parse_manifest(*text);
    if (!listed)
        return false;
    // Deep and strict: every file as listed, and nothing more.
    std::optional<BundleManifest> present = manifest_of_bundle(bundle, listed->identifier, listed->team);
    if (!present || present->files != listed->files)
        return false;
    // The caller's manifest is written only on success; each earlier return leaves it as it was.
    manifest = std::move(*listed);
    return true;
}

// Covers the manifest's text alone and does not look at the files; comparing those is the work of
// manifest_signature_holds.
bool manifest_notarized(const std::string& bundle, std::span<const uint8_t> notary_key)
{
    std::optional<std::string> text = read_whole_file(bundle + "/" + std::string(MANIFEST_FOLDER) + "/manifest");
    return text && signature_holds(bundle, "notarization", NOTARY_SIGNING_CONTEXT, notary_key, *text);
}

// A text search, not an XML parser: it takes the first such key and allows only white space
// between it and its string. A missing key, another kind of value or an unclosed string all give
// an empty text.
std::string info_plist_short_version(std::string_view plist)
{
    constexpr std::string_view KEY = "<key>CFBundleShortVersionString</key>";
    std::size_t at = plist.find(KEY);
    if (at == std::string_view::npos)
        return {};
    // Cut to just after the key, so the later searches start at its value and not at an earlier
    // string.
    plist.remove_prefix(at + KEY.size());
    while (!plist.empty() && (plist.front() == ' ' || plist.front() == '\t' || plist.front() == '\n' || plist.front() == '\r'))
        plist.remove_prefix(1);
    constexpr std::string_view OPEN = "<string>";
    constexpr std::string_view CLOSE = "</string>";
    if (!plist.starts_with(OPEN))
        return {};
    plist.remove_prefix(OPEN.size());
    std::size_t end = plist.find(CLOSE);
    if (end == std::string_view::npos)
        return {};
    return xml_unescape(plist.substr(0, end));
}

}
