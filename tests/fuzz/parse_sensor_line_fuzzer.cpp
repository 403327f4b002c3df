// Fuzzes the sensor helper's line reader two ways: the input as it comes, and
// fitted into a 64-byte line (cut or padded with spaces, a line feed last) so
// most inputs get past the length check into the token and number parsing.
// Whatever it accepts must be within the protocol's ranges.

#include "motion/sensor_protocol.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(const std::optional<tovrin::SensorMessage>& message)
{
    using tovrin::SensorMessageKind;
    if (!message)
        return;
    bool sound = true;
    switch (message->kind) {
    case SensorMessageKind::Hello:
        sound = message->protocol >= 0 && message->protocol <= 9999 && !message->version.empty();
        break;
    case SensorMessageKind::Sample:
        sound = message->sample.lid >= -1 && message->sample.lid <= 360;
        for (int axis = 0; axis < 3; ++axis) {
            sound = sound && message->sample.accel[axis] >= -99999 && message->sample.accel[axis] <= 99999;
            sound = sound && message->sample.gyro[axis] >= -999999 && message->sample.gyro[axis] <= 999999;
        }
        break;
    case SensorMessageKind::Failure:
        break;
    }
    if (!sound)
        std::abort();
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    check(tovrin::parse_sensor_line(input));

    std::string line(input.substr(0, tovrin::SENSOR_LINE_BYTES - 1));
    line.resize(tovrin::SENSOR_LINE_BYTES - 1, ' ');
    line += '\n';
    check(tovrin::parse_sensor_line(line));

    // A number accepted within bounds lies within them.
    if (auto value = tovrin::parse_bounded_int(input, -1000, 1000); value && (*value < -1000 || *value > 1000))
        std::abort();
    return 0;
}
