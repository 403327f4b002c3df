#pragma once
// Version texts of releases: reading "1.3.0-beta.2" and ordering versions the
// way semantic versioning does (a release sorts after its pre-releases).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

struct Version {
    uint64_t major { 0 };
    uint64_t minor { 0 };
    uint64_t patch { 0 };
    // The pre-release identifiers; empty for a release.
    std::vector<std::string> pre_release;
    friend bool operator==(const Version&, const Version&) = default;
};

// "1.2.4" or "1.3.0-rc.1", Unicode white space at both ends ignored. Exactly
// three dot-separated decimal parts that fit 64 bits; a pre-release after the
// first "-" of ASCII letters, digits and dots only.
std::optional<Version> parse_version(std::string_view text);

// Negative, zero or positive as a is less than, equal to or greater than b.
int compare_versions(const Version& a, const Version& b);

// Both texts parse and a is greater than b.
bool is_newer_version(std::string_view a, std::string_view b);

// Both texts parse and a is not greater than b.
bool version_at_most(std::string_view a, std::string_view b);

}
