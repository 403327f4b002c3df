// The update folder, the digest check, unpacking and the bundle checks.

#include "update/staging.h"

#include "base/file_io.h"
#include "base/numbers.h"
#include "base/paths.h"
#include "base/text.h"
#include "update/build_settings.h"
#include "update/bundle_manifest.h"
#include "update/selection.h"

#include <filesystem>
#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>

namespace tovrin {

namespace fs = std::filesystem;

namespace {

constexpr double UNPACK_SECONDS = 300.0;
constexpr std::size_t UNPACK_OUTPUT_BYTES = 256 * 1024;
// unzip's own status for a write that failed because the disk (or the quota) is full.
constexpr int UNZIP_DISK_FULL_STATUS = 50;
constexpr std::string_view NOT_ENOUGH_SPACE = "not enough space";

bool has_app_extension(std::string_view name)
{
    std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot) == ".app";
}

// The bytes free to this user (not those kept for the superuser) on the
// file system that holds `folder`; none when it cannot be asked.
std::optional<uint64_t> free_room(const std::string& folder)
{
    struct statvfs disk {};
    if (::statvfs(folder.c_str(), &disk) != 0)
        return std::nullopt;
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<uint64_t>(disk.f_bavail), static_cast<uint64_t>(disk.f_frsize), &bytes))
        return UINT64_MAX;
    return bytes;
}

std::string found_or_none(std::string_view value)
{
    return value.empty() ? std::string("none") : std::string(value);
}

}

StagingTools& staging_tools()
{
    static StagingTools tools;
    return tools;
}

std::string bundle_executable(const std::string& bundle)
{
    return bundle + "/Contents/MacOS/" + std::string(BUNDLE_EXECUTABLE);
}

std::string update_dir()
{
    std::string path = join_path(app_data_dir(), "update");
    std::error_code ignored;
    fs::create_directories(path, ignored);
    return path;
}

std::string staged_zip_path(std::string_view version)
{
    return join_path(update_dir(), fmt::format("{}.zip", version));
}

std::optional<std::string> check_file_digest(const std::string& path, const Download& download)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return "unreadable";
    // A file of the wrong size is not read at all.
    if (static_cast<uint64_t>(status.st_size) != download.size)
        return "size";
    std::optional<FileDigest> digest = sha256_file(path);
    if (!digest)
        return "unreadable";
    if (digest->size != download.size)
        return "size";
    if (digest->sha256 != download.sha256)
        return "sha256";
    return std::nullopt;
}

std::optional<ArchiveListing> archive_listing(const std::string& archive)
{
    ChildRequest request;
    request.program = staging_tools().unzip;
    // zipinfo's totals line: "N files, X bytes uncompressed, Y bytes compressed: Z%".
    request.arguments = { "-Zt", archive };
    // ZIPINFO in the user's environment is read as options ("-1" drops the totals line).
    request.clean_environment = true;
    request.output_cap_bytes = UNPACK_OUTPUT_BYTES;
    request.time_limit_seconds = UNPACK_SECONDS;
    // A quit lets an unpacking finish rather than leave half a bundle.
    request.at_program_end = AtProgramEnd::WaitForIt;
    ChildResult result = staging_tools().runner(request);
    if (!result.succeeded())
        return std::nullopt;
    std::string_view text = result.output;
    std::size_t files = text.find(" files, ");
    if (files == std::string_view::npos)
        files = text.find(" file, ");
    if (files == std::string_view::npos)
        return std::nullopt;
    std::size_t count_start = files;
    while (count_start > 0 && text[count_start - 1] >= '0' && text[count_start - 1] <= '9')
        --count_start;
    std::optional<uint64_t> count = parse_number<uint64_t>(text.substr(count_start, files - count_start));
    text.remove_prefix(text.find(", ", files) + 2);
    std::size_t end = text.find(" bytes uncompressed");
    if (end == std::string_view::npos)
        return std::nullopt;
    std::optional<uint64_t> bytes = parse_number<uint64_t>(text.substr(0, end));
    if (!count || !bytes)
        return std::nullopt;
    return ArchiveListing { *bytes, *count };
}

std::optional<uint64_t> listed_unpacked_size(const std::string& archive)
{
    std::optional<ArchiveListing> listing = archive_listing(archive);
    if (!listing)
        return std::nullopt;
    return listing->bytes;
}

uint64_t unpack_room_needed(const ArchiveListing& listing)
{
    constexpr uint64_t EACH_FILE = 4 * 1024;
    constexpr uint64_t SPARE = 16 * 1024 * 1024;
    uint64_t for_files = 0;
    uint64_t sum = 0;
    if (__builtin_mul_overflow(listing.files, EACH_FILE, &for_files) || __builtin_add_overflow(listing.bytes, for_files, &sum)
        || __builtin_add_overflow(sum, SPARE, &sum))
        return UINT64_MAX;
    return sum;
}

std::optional<uint64_t> unpacked_tree_size(const std::string& folder)
{
    uint64_t total = 0;
    std::error_code error;
    fs::recursive_directory_iterator entries(folder, error);
    if (error)
        return std::nullopt;
    for (auto entry = entries; entry != fs::recursive_directory_iterator(); entry.increment(error)) {
        if (error)
            return std::nullopt;
        struct stat status {};
        if (::lstat(entry->path().c_str(), &status) != 0)
            return std::nullopt;
        // Sparse files count at their full length: that is what hashing
        // reads. Folders count as nothing, as in the archive's listing.
        if (!S_ISDIR(status.st_mode))
            total += static_cast<uint64_t>(std::max<off_t>(status.st_size, 0));
    }
    return total;
}

UnpackResult unpack_update(const std::string& archive, const std::string& check_folder, uint64_t max_unpacked_bytes)
{
    const auto too_big = [&](uint64_t bytes) {
        return UnpackResult { std::nullopt, fmt::format("unpacked size {} bytes, more than {}", bytes, max_unpacked_bytes) };
    };
    // The archive's own listing is read first, so a small archive that would
    // fill the disk is refused before anything is written.
    std::optional<ArchiveListing> totals = archive_listing(archive);
    if (!totals)
        return { std::nullopt, "unpack" };
    if (totals->bytes > max_unpacked_bytes)
        return too_big(totals->bytes);

    std::error_code error;
    fs::remove_all(check_folder, error);
    // An unpack that would not fit is not begun: unzip would write until the
    // disk is full, and every other program of the user would meanwhile get
    // write errors, at each try again. A file system that cannot say how
    // much it holds is left to unzip's own status.
    if (std::optional<uint64_t> room = free_room(fs::path(check_folder).parent_path().string());
        room && *room < unpack_room_needed(*totals))
        return { std::nullopt, std::string(NOT_ENOUGH_SPACE), true };
    fs::create_directories(check_folder, error);
    if (error == std::errc::no_space_on_device || error.value() == EDQUOT)
        return { std::nullopt, std::string(NOT_ENOUGH_SPACE), true };
    if (error)
        return { std::nullopt, fmt::format("unpack: {}", error.message()) };

    ChildRequest request;
    request.program = staging_tools().unzip;
    // Quiet, never asking, never overwriting, into the check folder.
    request.arguments = { "-q", "-n", archive, "-d", check_folder };
    // UNZIP and ZIPINFO in the user's environment are read as options (a
    // "-:" there would let "../" entries out of the folder).
    request.clean_environment = true;
    request.output_cap_bytes = UNPACK_OUTPUT_BYTES;
    request.time_limit_seconds = UNPACK_SECONDS;
    // A quit lets an unpacking finish rather than leave half a bundle.
    request.at_program_end = AtProgramEnd::WaitForIt;
    ChildResult result = staging_tools().runner(request);
    if (!result.started)
        return { std::nullopt, fmt::format("unpack: {}", result.error) };
    if (result.exit_status == UNZIP_DISK_FULL_STATUS && !result.timed_out && !result.capped)
        return { std::nullopt, std::string(NOT_ENOUGH_SPACE), true };
    if (!result.succeeded())
        return { std::nullopt, "unpack" };

    std::vector<fs::path> entries;
    fs::directory_iterator listing(check_folder, error);
    if (error)
        return { std::nullopt, fmt::format("unpack: {}", error.message()) };
    for (const fs::directory_entry& entry : listing) {
        std::string name = entry.path().filename().string();
        if (!name.starts_with("."))
            entries.push_back(entry.path());
    }
    // The listing may understate what the entries really hold.
    std::optional<uint64_t> unpacked = unpacked_tree_size(check_folder);
    if (!unpacked)
        return { std::nullopt, "unpack" };
    if (*unpacked > max_unpacked_bytes)
        return too_big(*unpacked);
    const UnpackResult not_one { std::nullopt, "not one Tovrin.app in the zip" };
    if (entries.size() != 1 || !has_app_extension(entries.front().filename().string()))
        return not_one;
    // The bundle itself is a folder, never a link to one elsewhere.
    if (!fs::is_directory(fs::symlink_status(entries.front(), error)))
        return not_one;
    if (!fs::is_regular_file(bundle_executable(entries.front().string()), error))
        return not_one;
    return { entries.front().string(), {} };
}

std::optional<std::string> verify_app_signature(const std::string& bundle, std::string_view expected_version)
{
    std::string_view team = team_id();
    if (!is_team_id(team))
        return "no team id in this build";
    std::optional<FeedPublicKey> signing_key = bundle_signing_key();
    BundleManifest manifest;
    if (!signing_key || !manifest_signature_holds(bundle, *signing_key, manifest))
        return "signature";
    if (manifest.identifier != BUNDLE_IDENTIFIER || manifest.team != team) {
        std::string found_team = is_team_id(manifest.team) ? manifest.team : std::string();
        return fmt::format("requirement (team {}, identifier {}) not met: found team {}, identifier {}", team, BUNDLE_IDENTIFIER,
            found_or_none(found_team), found_or_none(trim_unicode_white_space(manifest.identifier)));
    }
    std::optional<FeedPublicKey> notary = notary_key();
    if (!notary || !manifest_notarized(bundle, *notary))
        return "notarization";
    std::string plist = read_whole_file(bundle + "/Contents/Info.plist").value_or("");
    std::string found = std::string(trim_unicode_white_space(info_plist_short_version(plist)));
    if (found != expected_version)
        return fmt::format("version {}", found);
    return std::nullopt;
}

}
