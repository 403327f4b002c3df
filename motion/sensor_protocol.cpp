// Reading the helper's 64-byte lines. Everything that is not exactly one of
// the three message shapes is garbled.

#include "motion/sensor_protocol.h"

#include <array>
#include <charconv>

namespace tovrin {

namespace {

// Checks and decodes one helper line in stages: length and line feed, printable bytes, splitting
// into tokens, then the fields that the first token calls for. A failure at any stage yields
// nothing, so the caller does not see a half-filled message. The tokens are views into the
// caller's line, which may be reused after the call because the version is copied into the
// message.
constexpr int32_t LID_MIN = -1;
constexpr int32_t LID_MAX = 360;
constexpr int32_t ACCEL_LIMIT_MILLI_G = 99999;
constexpr int32_t GYRO_LIMIT_DPS10 = 999999;
constexpr int32_t PROTOCOL_MAX = 9999;
// "S" and seven numbers is the longest message.
constexpr std::size_t MAX_TOKENS = 8;

// Serves both directions, parsing a reason and naming it, so a new kind needs an entry here and a
// larger array size.
constexpr std::array<std::pair<std::string_view, HelperErrorKind>, 4> ERROR_NAMES { {
    { "report-length", HelperErrorKind::ReportLength },
    { "accel-range", HelperErrorKind::AccelRange },
    { "no-data", HelperErrorKind::NoData },
    { "no-sensors", HelperErrorKind::NoSensors },
} };

// Splits at spaces (the only white space a printable line can hold); false
// when there are more tokens than any message has.
bool split_tokens(std::string_view text, std::array<std::string_view, MAX_TOKENS + 1>& tokens, std::size_t& count)
{
    count = 0;
    std::size_t position = 0;
    while (position < text.size()) {
        if (text[position] == ' ') {
            ++position;
            continue;
        }
        std::size_t end = text.find(' ', position);
        if (end == std::string_view::npos)
            end = text.size();
        // The array has one slot more than a message may use: a ninth token is stored and refused
        // by the final count test, a tenth is refused here before it could be written past the
        // end.
        if (count == tokens.size())
            return false;
        tokens[count++] = text.substr(position, end - position);
        position = end;
    }
    return count <= MAX_TOKENS;
}

}

std::string_view helper_error_name(HelperErrorKind kind)
{
    for (const auto& [name, entry] : ERROR_NAMES) {
        if (entry == kind)
            return name;
    }
    // Fallback for a kind that has no entry in the table.
    return "no-data";
}

std::optional<int32_t> parse_bounded_int(std::string_view token, int32_t low, int32_t high)
{
    std::string_view digits = token;
    // from_chars does not accept a plus, so it is removed first. Without the digit test that
    // follows, "+-5" would pass as -5.
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    // from_chars takes a minus sign itself; after a plus only digits may follow.
    if (digits.empty() || (digits.data() != token.data() && !(digits[0] >= '0' && digits[0] <= '9')))
        return std::nullopt;
    int32_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole token must be used up: "12x" stops at the x and is refused. A number too large for
    // 32 bits sets the error.
    if (error != std::errc {} || end != digits.data() + digits.size())
        return std::nullopt;
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<SensorMessage> parse_sensor_line(std::string_view line)
{
    if (line.size() != SENSOR_LINE_BYTES || line.back() != '\n')
        return std::nullopt;
    std::string_view text = line.substr(0, SENSOR_LINE_BYTES - 1);
    for (char byte : text) {
        // Bytes from 128 up are refused whether char is signed or not: they are either negative,
        // so below 32, or above 126.
        if (byte < 32 || byte > 126)
            return std::nullopt;
    }
    std::array<std::string_view, MAX_TOKENS + 1> tokens;
    std::size_t count = 0;
    // A line of spaces gives a count of 0, tested before the first token is looked at. Repeated
    // and trailing spaces are skipped, so a short message can be padded to the full length.
    if (!split_tokens(text, tokens, count) || count == 0 || tokens[0].size() != 1)
        return std::nullopt;

    SensorMessage message;
    switch (tokens[0][0]) {
    case 'V': {
        if (count != 3)
            return std::nullopt;
        auto protocol = parse_bounded_int(tokens[1], 0, PROTOCOL_MAX);
        if (!protocol)
            return std::nullopt;
        message.kind = SensorMessageKind::Hello;
        message.protocol = *protocol;
        message.version = std::string(tokens[2]);
        return message;
    }
    case 'S': {
        // The letter, the lid angle, three accelerations in tokens 2 to 4 and three rotation rates
        // in tokens 5 to 7. The exact count makes the indexing below valid.
        if (count != 8)
            return std::nullopt;
        auto lid = parse_bounded_int(tokens[1], LID_MIN, LID_MAX);
        if (!lid)
            return std::nullopt;
        message.kind = SensorMessageKind::Sample;
        message.sample.lid = *lid;
        for (std::size_t axis = 0; axis < 3; ++axis) {
            auto accel = parse_bounded_int(tokens[2 + axis], -ACCEL_LIMIT_MILLI_G, ACCEL_LIMIT_MILLI_G);
            auto gyro = parse_bounded_int(tokens[5 + axis], -GYRO_LIMIT_DPS10, GYRO_LIMIT_DPS10);
            if (!accel || !gyro)
                return std::nullopt;
            message.sample.accel[axis] = *accel;
            message.sample.gyro[axis] = *gyro;
        }
        return message;
    }
    case 'E': {
        if (count != 2)
            return std::nullopt;
        for (const auto& [name, kind] : ERROR_NAMES) {
            if (tokens[1] == name) {
                message.kind = SensorMessageKind::Failure;
                message.failure = kind;
                return message;
            }
        }
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

}
