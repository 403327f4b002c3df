// Unicode white-space trimming and the debug text forms of log lines.

#include "base/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace tovrin {

// Everything about UTF-8 here rests on one decoder: validation, repair and white-space trimming
// all step through a text with decode_utf8_at. It reports failure by returning 0, so a loop over
// it has to deal with 0 before it advances, or it would stay on the same byte for ever. Trimming
// and splitting return views into the caller's characters, which must outlive them, while the
// repair and debug functions build new strings. The float formatter takes its digits from
// std::to_chars and only moves the decimal point itself.
bool is_unicode_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F
        || c == 0x205F || c == 0x3000;
}

size_t decode_utf8_at(std::string_view text, size_t index, char32_t& code_point)
{
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    if (index >= text.size())
        return 0;
    unsigned char lead = byte(index);
    // The high bits of the lead byte give the length: 0xE2 >> 4 is 0xE, so three bytes. A
    // continuation byte such as 0x82 fits no pattern and gives 0.
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    // A sequence cut off by the end of the text is refused here, before the loop could read past
    // the view.
    if (length == 0 || index + length > text.size())
        return 0;
    char32_t value = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(index + i) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
        // 0x20AC.
        value = (value << 6) | (byte(index + i) & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and values past Unicode are not UTF-8.
    static constexpr char32_t smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
    // The table is indexed by length, so entry 0 is only a filler. C0 80 decodes to 0, which is
    // below smallest[2] = 0x80, and is refused.
    if (value < smallest[length] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
        return 0;
    // Written only on success; after a return of 0 the caller's variable still has its old value.
    code_point = value;
    return length;
}

bool is_valid_utf8(std::string_view text)
{
    size_t index = 0;
    while (index < text.size()) {
        char32_t code_point = 0;
        size_t length = decode_utf8_at(text, index, code_point);
        if (length == 0)
            return false;
        index += length;
    }
    return true;
}

std::string replace_invalid_utf8(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    size_t index = 0;
    while (index < text.size()) {
        char32_t code_point = 0;
        size_t length = decode_utf8_at(text, index, code_point);
        if (length == 0) {
            result += "\xEF\xBF\xBD";
            // Skipping a single byte lets decoding pick up again at the very next one: E2 82
            // followed by "A" gives two replacement characters and then the "A". As one bad byte
            // becomes three, the result can outgrow the reserved size.
            ++index;
            continue;
        }
        result.append(text.substr(index, length));
        index += length;
    }
    return result;
}

namespace {

// The start of the UTF-8 sequence that ends just before `end`, or `end` when none does.
size_t sequence_start_before(std::string_view text, size_t end)
{
    size_t start = end;
    // Looks back at most four bytes, the longest UTF-8 sequence, for a byte that is not a
    // continuation byte. The bytes found are not validated; the caller has to decode them.
    while (start > 0 && end - start < 4) {
        --start;
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80)
            return start;
    }
    return end;
}

}

std::string_view trim_unicode_white_space(std::string_view text)
{
    size_t begin = 0;
    while (begin < text.size()) {
        char32_t code_point = 0;
        size_t length = decode_utf8_at(text, begin, code_point);
        if (length == 0 || !is_unicode_white_space(code_point))
            break;
        begin += length;
    }
    size_t end = text.size();
    // Stopping at begin keeps this pass from crossing the first one; a text of nothing but white
    // space ends as an empty view.
    while (end > begin) {
        size_t start = sequence_start_before(text, end);
        if (start == end)
            break;
        char32_t code_point = 0;
        // The decoded length must reach exactly to end. For a space followed by a stray 0x80 the
        // start found is the space, but it decodes to 1 byte and not 2, so trimming stops and
        // keeps both.
        if (decode_utf8_at(text, start, code_point) != end - start || !is_unicode_white_space(code_point))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string debug_quoted(std::string_view text)
{
    std::string out = "\"";
    for (char character : text) {
        auto byte = static_cast<unsigned char>(character);
        switch (character) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                char hex[8];
                auto [end, error] = std::to_chars(hex, hex + sizeof hex, static_cast<unsigned>(byte), 16);
                (void)error;
                out += "\\u{";
                out.append(hex, end);
                out += "}";
            } else {
                out += character;
            }
        }
    }
    out += '"';
    return out;
}

namespace {

template<typename Float>
std::string debug_float(Float value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    // The shortest digits that read back to the same value, as "d.ddde±x".
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    (void)error;
    std::string text(buffer, end);
    // The sign is read from the text and not by comparing the value, so negative zero keeps it and
    // prints as "-0.0".
    bool negative = text.front() == '-';
    if (negative)
        text.erase(0, 1);
    size_t e = text.find('e');
    std::string digits = text.substr(0, e);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    int exponent = std::stoi(text.substr(e + 1));
    std::string sign = negative ? "-" : "";

    Float magnitude = std::fabs(value);
    // Zero is kept out of the exponent form, as it would otherwise count as below 1e-4.
    if (magnitude != 0 && (magnitude < Float(1e-4) || magnitude >= Float(1e16))) {
        std::string mantissa = digits.substr(0, 1);
        if (digits.size() > 1)
            mantissa += "." + digits.substr(1);
        return sign + mantissa + "e" + std::to_string(exponent);
    }
    if (magnitude == 0)
        return sign + "0.0";
    std::string integer_part;
    std::string fraction_part;
    int point = exponent + 1; // digits before the decimal point
    // 0.0015 has digits "15" and exponent -3, so point is -2 and two zeros go in front: "0.0015".
    if (point <= 0) {
        integer_part = "0";
        fraction_part = std::string(static_cast<size_t>(-point), '0') + digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
        // 1200 has digits "12" and point 4, so two zeros are appended and the fraction becomes
        // "0".
        integer_part = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
        fraction_part = "0";
    } else {
        // 12.5 has digits "125" and point 2, which splits them into "12" and "5".
        integer_part = digits.substr(0, static_cast<size_t>(point));
        fraction_part = digits.substr(static_cast<size_t>(point));
    }
    return sign + integer_part + "." + fraction_part;
}

}

// Formatting as float matters: 0.1f gives "0.1", while widened to double it would give
// "0.10000000149011612".
std::string debug_f32(float value) { return debug_float(value); }
std::string debug_f64(double value) { return debug_float(value); }

std::string debug_bool(bool value) { return value ? "true" : "false"; }

std::string debug_option(const std::optional<std::string>& inner)
{
    return inner ? "Some(" + *inner + ")" : "None";
}

std::vector<std::string_view> split_text(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (true) {
        size_t end = text.find(separator, start);
        // The rest is pushed even when empty, so an empty text gives one empty piece and "a,"
        // split at the comma gives "a" and "".
        if (end == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

}
