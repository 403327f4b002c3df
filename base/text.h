#pragma once
// Text helpers: Unicode white-space trimming and the debug text forms that
// log lines and format_* functions use (`Some(…)`, `None`, quoted strings,
// floats that always show a fractional digit).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

// The value of one hexadecimal digit (either case), -1 for any other character.
constexpr int hex_digit_value(char character)
{
    if (character >= '0' && character <= '9')
        return character - '0';
    if (character >= 'a' && character <= 'f')
        return character - 'a' + 10;
    if (character >= 'A' && character <= 'F')
        return character - 'A' + 10;
    return -1;
}

// True for the code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The text with every byte that does not begin a valid UTF-8 sequence
// replaced by U+FFFD; a valid text comes back unchanged.
std::string replace_invalid_utf8(std::string_view text);

// Decodes the code point that starts at `text[index]` into `code_point`;
// returns its length in bytes, or 0 when the bytes there are not valid UTF-8.
size_t decode_utf8_at(std::string_view text, size_t index, char32_t& code_point);

// Removes Unicode white space at both ends of a UTF-8 text. Bytes that are
// not valid UTF-8 are never taken for white space.
std::string_view trim_unicode_white_space(std::string_view text);

// A text in double quotes with \" \\ \n \r \t \0 and \u{…} escapes for the
// other control characters.
std::string debug_quoted(std::string_view text);

// A float the way the log and the debug texts show it: the shortest digits
// that read back to the same value, at least one fractional digit ("1.0"),
// exponent form below 1e-4 and from 1e16 on ("1e-5", "1.5e16"), "NaN", "inf".
std::string debug_f32(float value);
std::string debug_f64(double value);

std::string debug_bool(bool value);

// `Some(inner)` or `None`, where inner is already formatted.
std::string debug_option(const std::optional<std::string>& inner);

// The pieces of `text` between the separators, empty ones included: one
// piece for a text without the separator, two empty ones for the separator alone.
std::vector<std::string_view> split_text(std::string_view text, char separator);

}
