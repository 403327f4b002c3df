/*
 * Pins down which helper lines the parser accepts: bounded integers first, then whole 64-byte
 * lines, then the names of the failure reasons. The small builders make the expected messages, and
 * sensor_line makes the input by padding text to 63 bytes and adding a line feed. A refused line
 * gives an empty optional, so a single comparison covers both acceptance and content.
 */
#include "motion/sensor_protocol.h"

#include "sensor_line.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using testing::sensor_line;

TEST(ParseBoundedInt, SignsDigitsAndRanges)
{
    struct Case {
        const char* token;
        int32_t low;
        int32_t high;
        std::optional<int32_t> expected;
    };
    // Both ends of the range are allowed: -1 passes for -1 to 360 and -2 does not. At most one
    // sign may come first, and at least one digit must follow it. Numbers that do not fit 32 bits
    // are refused, not wrapped or cut to the limit, including one of twenty digits that would
    // overflow 64 bits too.
    const Case cases[] = {
        { "42", 0, 100, 42 },
        { "+42", 0, 100, 42 },
        { "-1", -1, 360, -1 },
        { "007", 0, 100, 7 },
        { "-2", -1, 360, std::nullopt },
        { "361", -1, 360, std::nullopt },
        { "+", -10, 10, std::nullopt },
        { "-", -10, 10, std::nullopt },
        { "", -10, 10, std::nullopt },
        { "+-5", -10, 10, std::nullopt },
        { "-+5", -10, 10, std::nullopt },
        { "++5", -10, 10, std::nullopt },
        { "5x", -10, 10, std::nullopt },
        { "0x5", -10, 10, std::nullopt },
        { "2147483647", INT32_MIN, INT32_MAX, INT32_MAX },
        { "-2147483648", INT32_MIN, INT32_MAX, INT32_MIN },
        { "2147483648", INT32_MIN, INT32_MAX, std::nullopt },
        { "99999999999999999999", INT32_MIN, INT32_MAX, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        EXPECT_EQ(parse_bounded_int(c.token, c.low, c.high), c.expected);
    }
}

// Takes the values in the order they have on the line: lid, three accelerations, three rotations.
// Fields that belong to the other kinds of message keep their defaults.
SensorMessage sample_message(int32_t lid, std::array<int32_t, 3> accel, std::array<int32_t, 3> gyro)
{
    SensorMessage message;
    message.kind = SensorMessageKind::Sample;
    message.sample.lid = lid;
    for (int axis = 0; axis < 3; ++axis) {
        message.sample.accel[axis] = accel[axis];
        message.sample.gyro[axis] = gyro[axis];
    }
    return message;
}

SensorMessage hello(int32_t protocol, std::string version)
{
    SensorMessage message;
    message.kind = SensorMessageKind::Hello;
    message.protocol = protocol;
    message.version = std::move(version);
    return message;
}

SensorMessage failure(HelperErrorKind kind)
{
    SensorMessage message;
    message.kind = SensorMessageKind::Failure;
    message.failure = kind;
    return message;
}

TEST(ParseSensorLine, ValidAndGarbledLines)
{
    struct Case {
        const char* name;
        std::string line;
        std::optional<SensorMessage> expected;
    };
    // Each altered line below stays 64 bytes long and differs from a good one only in the bytes
    // set here, so a refusal can't come from its length. The tab replaces the space after S, where
    // a parser that split on any whitespace would let it through.
    std::string with_tab = sensor_line("S 90 0 0 -1000 0 0 0");
    with_tab[1] = '\t';
    std::string with_nul = sensor_line("V 1 1.2.4");
    // The text is nine characters long, so byte 20 lies in the padding. The tokens are still good;
    // the parser has to check the bytes outside them as well.
    with_nul[20] = '\0';
    std::string high_byte = sensor_line("V 1 1.2.4");
    high_byte[20] = '\xC3';
    std::string line_feed_early = sensor_line("V 1 1.2.4");
    // Swaps the last two bytes, which puts the line feed at the 63rd place and a space at the
    // 64th.
    line_feed_early[62] = '\n';
    line_feed_early[63] = ' ';
    std::string carriage_return = sensor_line("V 1 1.2.4");
    // The line feed stays in place after it, so this is a line with a CR LF ending.
    carriage_return[62] = '\r';
    // The accepted cases sit on the limits and the refused ones just past them: protocol 0 to
    // 9999, lid -1 to 360, acceleration up to 99999 and rotation up to 999999 either way. Runs of
    // spaces count as one separator, and a sample needs exactly seven numbers. 4294967296 is 2 to
    // the power 32: cut to 32 bits it would become 0, a valid acceleration, so it must be refused
    // before any narrowing.
    const Case cases[] = {
        { "hello", sensor_line("V 1 1.2.4"), hello(1, "1.2.4") },
        { "hello with leading and double spaces", sensor_line("  V  0   x"), hello(0, "x") },
        { "hello at the protocol limit", sensor_line("V 9999 9.9"), hello(9999, "9.9") },
        { "sample", sensor_line("S 90 12 -34 -1000 5 -6 +7"), sample_message(90, { 12, -34, -1000 }, { 5, -6, 7 }) },
        { "sample at every limit", sensor_line("S 360 99999 -99999 99999 999999 -999999 999999"),
            sample_message(360, { 99999, -99999, 99999 }, { 999999, -999999, 999999 }) },
        { "sample without a lid sensor", sensor_line("S -1 0 0 0 0 0 0"), sample_message(-1, { 0, 0, 0 }, { 0, 0, 0 }) },
        { "failure", sensor_line("E no-sensors"), failure(HelperErrorKind::NoSensors) },
        { "failure report-length", sensor_line("E report-length"), failure(HelperErrorKind::ReportLength) },
        { "empty line", sensor_line(""), std::nullopt },
        { "short line", "V 1 1.2.4\n", std::nullopt },
        { "long line", sensor_line("V 1 1.2.4") + " ", std::nullopt },
        { "no line feed", std::string(64, ' '), std::nullopt },
        { "line feed not the 64th byte", line_feed_early, std::nullopt },
        { "carriage return", carriage_return, std::nullopt },
        { "tab", with_tab, std::nullopt },
        { "nul byte", with_nul, std::nullopt },
        { "byte above ASCII", high_byte, std::nullopt },
        { "unknown first token", sensor_line("X 1 2"), std::nullopt },
        { "first token of two characters", sensor_line("VV 1 1.2.4"), std::nullopt },
        { "lower case token", sensor_line("v 1 1.2.4"), std::nullopt },
        { "hello without a version", sensor_line("V 1"), std::nullopt },
        { "hello with an extra token", sensor_line("V 1 1.2.4 extra"), std::nullopt },
        { "protocol out of range", sensor_line("V 10000 1.0"), std::nullopt },
        { "negative protocol", sensor_line("V -1 1.0"), std::nullopt },
        { "acceleration of 100000", sensor_line("S 90 100000 0 0 0 0 0"), std::nullopt },
        { "rotation out of range", sensor_line("S 90 0 0 0 0 1000000 0"), std::nullopt },
        { "lid past 360", sensor_line("S 361 0 0 0 0 0 0"), std::nullopt },
        { "lid below -1", sensor_line("S -2 0 0 0 0 0 0"), std::nullopt },
        { "sample with six numbers", sensor_line("S 90 0 0 0 0 0"), std::nullopt },
        { "sample with nine numbers", sensor_line("S 90 0 0 0 0 0 0 0"), std::nullopt },
        { "NaN", sensor_line("S 90 NaN 0 0 0 0 0"), std::nullopt },
        { "decimal fraction", sensor_line("S 90 1.5 0 0 0 0 0"), std::nullopt },
        { "lone sign", sensor_line("S 90 - 0 0 0 0 0"), std::nullopt },
        { "number past 32 bits", sensor_line("S 90 4294967296 0 0 0 0 0"), std::nullopt },
        { "unknown reason", sensor_line("E overheated"), std::nullopt },
        { "failure without a reason", sensor_line("E"), std::nullopt },
        { "failure with two reasons", sensor_line("E no-data no-data"), std::nullopt },
        { "many tokens", sensor_line("S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26"), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_sensor_line(c.line), c.expected);
    }
}

TEST(ParseSensorLine, ErrorNamesReadBack)
{
    // Ties helper_error_name to the parser: a name changed on one side only makes the line
    // unreadable or gives another kind. A new kind has to be added to this list to be covered.
    for (auto kind : { HelperErrorKind::ReportLength, HelperErrorKind::AccelRange, HelperErrorKind::NoData, HelperErrorKind::NoSensors }) {
        auto message = parse_sensor_line(sensor_line("E " + std::string(helper_error_name(kind))));
        ASSERT_TRUE(message);
        EXPECT_EQ(message->failure, kind);
    }
}

}
}
