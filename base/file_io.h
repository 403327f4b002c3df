#pragma once
// Bounded reads of regular files and complete writes over plain descriptors,
// shared by the log, the settings file and the user defaults; the one way a
// file is replaced whole (settings, defaults, the autostart entry, wallpaper
// copies, the cached update feed).

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tovrin {

// Writes every byte, retrying after signals; false on any error.
bool write_all(int fd, std::string_view bytes);

// What read_regular_file found at a path.
struct FileRead {
    // The file's bytes, when it was read.
    std::optional<std::string> text;
    // Nothing is there (or a link points nowhere): not an error.
    bool missing { false };
    // Why the file was not read, when something is there: "not a regular
    // file", "larger than 1048576 bytes" or the system's error text.
    std::string error;
};

// Renames `from` to `to` unless `to` already exists (on file systems
// without no-replace renames, through a new link). 0, or the error number.
int rename_no_replace(const std::string& from, const std::string& to);

// How many files keep_unreadable_file keeps under one name: ASIDE, then
// ASIDE.2 to ASIDE.9.
inline constexpr int MAX_KEPT_UNREADABLE = 9;

// What keep_unreadable_file did.
struct KeptAside {
    // Nothing is left at the path: it was moved aside or was never there.
    bool path_free { false };
    // The line for the caller's log: "PATH could not be read (REASON); kept
    // it as NAME", or, when the path is not free, why the file stays.
    std::optional<std::string> note;
    // The permissions of the regular file moved aside (through a link, its
    // target's). The file written in its place is given them, as the
    // replacement of a file that was there keeps them: a settings file the
    // user made private stays private after it broke.
    std::optional<mode_t> mode;
};

// Before a file that could not be read (for `reason`) is written afresh, it
// is moved aside, never over an earlier one, so the user's own text is not
// lost: to `aside`, or when that is taken to the lowest free name of
// "ASIDE.2" to "ASIDE.9". When all of them are taken, the oldest numbered
// one is removed first (the later ones move down a number, so ".2" is always
// the oldest); `aside` itself, the first text kept, stays. When the file
// cannot be moved, the caller must not replace it.
KeptAside keep_unreadable_file(const std::string& path, const std::string& aside, std::string_view reason);

// Replaces the file at `path` with `bytes` through a temporary file beside it
// (the name with ".tmp" added) and a rename, so a reader or a crash never
// sees half a file: the bytes are on disk before the rename. When `path` is a
// symbolic link, the link's target is replaced and the link stays. A file
// that is replaced keeps its permissions (the temporary file is created with
// them, so only the umask can narrow them); a new file gets `mode` less the
// umask. Either way its owner may always read and write it: a file at 000
// or 0400 would otherwise be written once and then be unreadable. On failure
// the temporary file is removed and the old file stays as it was; the result
// is then the reason ("can't write PATH.tmp: No space left on device").
std::optional<std::string> replace_file(const std::string& path, std::string_view bytes, mode_t mode = 0666);

// Reads a regular file (or a link to one) of at most `max_bytes`. Opening
// never waits: a FIFO, a device or a socket is refused before any read, so
// neither a pipe without a writer nor /dev/zero can stall or exhaust us.
FileRead read_regular_file(const std::string& path, size_t max_bytes);

// The whole file, or none when it is missing, not a regular file, larger
// than `max_bytes`, or cannot be read. Files whose size the caller cannot
// foresee (the settings, the user defaults) name a bound; the updater's
// archives and bundle files are checked against the sizes their feed gives.
std::optional<std::string> read_whole_file(
    const std::string& path, size_t max_bytes = std::numeric_limits<size_t>::max());

// Copies the file at `from` to `to` through a temporary file beside it (the
// name with ".part" added), made with exactly `mode`, its bytes on disk
// before the rename. On failure the temporary file is removed and `to` stays
// as it was; the result is then the reason with the system's own error
// ("can't write PATH.part: No space left on device").
std::optional<std::string> copy_file_into_place(const std::string& from, const std::string& to, mode_t mode);

}
