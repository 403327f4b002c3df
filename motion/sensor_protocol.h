#pragma once
// The sensor helper's socket protocol: fixed 64-byte text lines, a hello with
// the protocol number, samples and a failure message. The helper talks; the
// client only listens and checks every line.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovrin {

inline constexpr std::size_t SENSOR_LINE_BYTES = 64;
// The only protocol this client speaks.
inline constexpr int32_t HELPER_PROTOCOL = 1;

// One "S" message: lid angle in degrees (-1: no lid sensor), acceleration in
// milli-g and rotation rates in tenths of a degree per second, x, y, z.
struct MotionSample {
    int32_t lid { -1 };
    int32_t accel[3] {};
    int32_t gyro[3] {};
    friend bool operator==(const MotionSample&, const MotionSample&) = default;
};

enum class HelperErrorKind { ReportLength, AccelRange, NoData, NoSensors };

// "report-length", "accel-range", "no-data", "no-sensors".
std::string_view helper_error_name(HelperErrorKind kind);

enum class SensorMessageKind { Hello, Sample, Failure };

struct SensorMessage {
    SensorMessageKind kind { SensorMessageKind::Sample };
    // Hello: the helper's protocol number and version token.
    int32_t protocol { 0 };
    std::string version;
    MotionSample sample;
    HelperErrorKind failure { HelperErrorKind::NoData };
    friend bool operator==(const SensorMessage&, const SensorMessage&) = default;
};

// A decimal integer with an optional sign that fits 32 bits and lies in
// [low, high]; none otherwise (a lone sign is not a number).
std::optional<int32_t> parse_bounded_int(std::string_view token, int32_t low, int32_t high);

// One helper line; none when it is garbled: not exactly 64 bytes ending in a
// line feed, a byte outside printable ASCII, an unknown first token, a
// missing, non-numeric or out-of-range field, an unknown reason or an extra
// token.
std::optional<SensorMessage> parse_sensor_line(std::string_view line);

}
