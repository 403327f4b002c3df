#pragma once
// Whole-file reads and complete writes over plain descriptors, shared by the
// log, the settings file and the user defaults.

#include <optional>
#include <string>
#include <string_view>

namespace tovrin {

// Writes every byte, retrying after signals; false on any error.
bool write_all(int fd, std::string_view bytes);

// The whole file, or none when it cannot be opened or read.
std::optional<std::string> read_whole_file(const std::string& path);

}
