#pragma once
// The update folder and the checks a downloaded update must pass before it is
// trusted: size and digest against the signed feed, one application bundle in
// the archive, the bundle's signed manifest (the maker's signature, its team
// and identifier, the notary's countersignature) and its version.

#include "base/child_process.h"
#include "update/feed.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovrin {

inline constexpr std::string_view BUNDLE_IDENTIFIER = "app.tovrin.Tovrin";
inline constexpr std::string_view BUNDLE_EXECUTABLE = "Tovrin";

// BUNDLE/Contents/MacOS/Tovrin
std::string bundle_executable(const std::string& bundle);

// The programs the checks run; tests put stand-ins here.
struct StagingTools {
    std::string unzip { "/usr/bin/unzip" };
    ChildRunner runner { run_child };
};
StagingTools& staging_tools();

// <application-data folder>/update, created when missing (a failure is ignored).
std::string update_dir();
// <update folder>/VERSION.zip
std::string staged_zip_path(std::string_view version);

// None when the file matches; else "unreadable", "size" or "sha256".
std::optional<std::string> check_file_digest(const std::string& path, const Download& download);

// Unpacks the archive into the (emptied) check folder; the path of the one
// application bundle inside, or an error text.
struct UnpackResult {
    std::optional<std::string> app_path;
    std::string error;
    // The folder's file system is full: the archive may be good, so it is
    // kept for another try rather than taken for a bad one.
    bool no_space { false };
};
// An archive whose listing or whose unpacked files come to more than
// `max_unpacked_bytes` is refused ("unpacked size ..."). When the file system
// of the check folder's parent has less room free to the user than
// unpack_room_needed, it is "not enough space" (no_space) before anything is
// written there.
UnpackResult unpack_update(const std::string& archive, const std::string& check_folder, uint64_t max_unpacked_bytes);
// The total of the archive's entries as its listing (unzip -Zt) gives it.
std::optional<uint64_t> listed_unpacked_size(const std::string& archive);
// The listing's totals line: the entries' bytes and how many entries there are.
struct ArchiveListing {
    uint64_t bytes { 0 };
    uint64_t files { 0 };
};
std::optional<ArchiveListing> archive_listing(const std::string& archive);
// The free room an unpack needs before it starts: the listed bytes, 4 KiB
// for each entry (its last block, its inode and folder entry) and 16 MiB to
// spare, so that an unpack never takes the last bytes of the user's disk.
// The largest count when the sum would not fit.
uint64_t unpack_room_needed(const ArchiveListing& listing);

// None when the bundle passes every check in order (team id of this build,
// signature, requirement, notarisation, version); else the first failure's text.
std::optional<std::string> verify_app_signature(const std::string& bundle, std::string_view expected_version);


}
