// Reading and ordering version texts.

#include "update/versions.h"

#include "base/text.h"

#include <algorithm>
#include <charconv>

namespace tovrin {

namespace {

// Turns version texts into Version values and orders them. parse_version cuts the text at its
// first hyphen, reads the three numbers through parse_digits and keeps the pre-release identifiers
// as text. compare_versions decides on the numbers first and turns to the identifiers when those
// are equal. The two functions that take texts parse both sides and answer false if either fails,
// so false from one does not mean that the opposite order holds.
bool is_ascii_digit(char character)
{
    return character >= '0' && character <= '9';
}

bool is_ascii_letter(char character)
{
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
}

// A non-empty run of ASCII digits that fits 64 bits; no sign.
std::optional<uint64_t> parse_digits(std::string_view text)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), is_ascii_digit))
        return std::nullopt;
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A run too large for 64 bits, such as 18446744073709551616, is reported by from_chars as an
    // error and gives none instead of a wrapped value.
    if (error != std::errc {} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Empty parts are kept: "1..2" gives "1", "" and "2", and parse_digits then refuses the empty one.
// The parts are views into `text`, which must outlive them.
std::vector<std::string_view> split_at(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t found = text.find(separator, start);
        parts.push_back(text.substr(start, found == std::string_view::npos ? std::string_view::npos : found - start));
        if (found == std::string_view::npos)
            return parts;
        start = found + 1;
    }
}

// Numbers compare by value, so "2" sorts before "10", and a number sorts before a word. Words
// compare byte by byte, which puts "RC" before "rc".
int compare_identifiers(std::string_view a, std::string_view b)
{
    std::optional<uint64_t> number_a = parse_digits(a);
    std::optional<uint64_t> number_b = parse_digits(b);
    if (number_a && number_b)
        return *number_a < *number_b ? -1 : *number_a > *number_b ? 1 : 0;
    if (number_a)
        return -1;
    if (number_b)
        return 1;
    int order = a.compare(b);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

}

std::optional<Version> parse_version(std::string_view text)
{
    text = trim_unicode_white_space(text);
    // The first hyphen counts; a second one lands in the pre-release and fails the character check
    // there.
    size_t hyphen = text.find('-');
    std::string_view core = text.substr(0, hyphen);

    std::vector<std::string_view> numbers = split_at(core, '.');
    if (numbers.size() != 3)
        return std::nullopt;
    Version version;
    uint64_t* fields[] = { &version.major, &version.minor, &version.patch };
    for (size_t i = 0; i < 3; ++i) {
        std::optional<uint64_t> value = parse_digits(numbers[i]);
        if (!value)
            return std::nullopt;
        *fields[i] = *value;
    }

    if (hyphen == std::string_view::npos)
        return version;
    std::string_view pre_release = text.substr(hyphen + 1);
    bool allowed = std::all_of(pre_release.begin(), pre_release.end(),
        [](char character) { return is_ascii_letter(character) || is_ascii_digit(character) || character == '.'; });
    if (pre_release.empty() || !allowed)
        return std::nullopt;
    // The identifiers are copied into strings, so the Version does not depend on the caller's
    // text.
    for (std::string_view identifier : split_at(pre_release, '.'))
        version.pre_release.emplace_back(identifier);
    return version;
}

int compare_versions(const Version& a, const Version& b)
{
    const uint64_t parts_a[] = { a.major, a.minor, a.patch };
    const uint64_t parts_b[] = { b.major, b.minor, b.patch };
    for (size_t i = 0; i < 3; ++i) {
        if (parts_a[i] != parts_b[i])
            return parts_a[i] < parts_b[i] ? -1 : 1;
    }
    // With equal numbers the side without a pre-release is the greater: 1.3.0 comes after
    // 1.3.0-rc.1.
    if (a.pre_release.empty() || b.pre_release.empty()) {
        if (a.pre_release.empty() && b.pre_release.empty())
            return 0;
        return a.pre_release.empty() ? 1 : -1;
    }
    size_t common = std::min(a.pre_release.size(), b.pre_release.size());
    for (size_t i = 0; i < common; ++i) {
        if (int order = compare_identifiers(a.pre_release[i], b.pre_release[i]); order != 0)
            return order;
    }
    // When the shared identifiers are equal the longer list wins: 1.3.0-beta sorts before
    // 1.3.0-beta.1.
    if (a.pre_release.size() == b.pre_release.size())
        return 0;
    return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

bool is_newer_version(std::string_view a, std::string_view b)
{
    std::optional<Version> version_a = parse_version(a);
    std::optional<Version> version_b = parse_version(b);
    return version_a && version_b && compare_versions(*version_a, *version_b) > 0;
}

bool version_at_most(std::string_view a, std::string_view b)
{
    std::optional<Version> version_a = parse_version(a);
    std::optional<Version> version_b = parse_version(b);
    return version_a && version_b && compare_versions(*version_a, *version_b) <= 0;
}

}
