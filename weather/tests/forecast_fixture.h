#pragma once
// Forecast answers shaped like the service's, built from the fields a test
// cares about.

#include <string>

namespace tovrin::testing {

// The fields of one answer's first entry; an empty text leaves the field out.
struct Entry {
    std::string wind_speed { "2.0" };
    std::string air_temperature { "-3.0" };
    std::string wind_from_direction { "270.0" };
    std::string gust { "" };
    std::string symbol_code { "lightsnow_day" };
    std::string precipitation { "0.4" };
};

inline std::string number_field(const char* key, const std::string& value)
{
    return value.empty() ? std::string() : ",\"" + std::string(key) + "\": " + value;
}

// An answer shaped like the forecast service's, with a second entry whose
// values must never be read.
inline std::string answer_with(const Entry& entry)
{
    std::string details = "\"air_pressure_at_sea_level\":1012.3" + number_field("air_temperature", entry.air_temperature)
        + number_field("wind_from_direction", entry.wind_from_direction) + number_field("wind_speed", entry.wind_speed)
        + number_field("wind_speed_of_gust", entry.gust);
    std::string next_hour = "\"next_1_hours\":{\"summary\":{\"symbol_code\":\"" + entry.symbol_code
        + "\"},\"details\":{\"probability_of_precipitation\":40.0" + number_field("precipitation_amount", entry.precipitation) + "}}";
    return "{\"type\":\"Feature\",\"properties\":{\"meta\":{\"units\":{\"air_temperature\":\"celsius\"}},\"timeseries\":["
           "{\"time\":\"2026-12-16T12:00:00Z\",\"data\":{\"instant\":{\"details\":{"
        + details + "}}," + next_hour
        + ",\"next_6_hours\":{\"summary\":{\"symbol_code\":\"heavysnow\"}}}},"
          "{\"time\":\"2026-12-16T13:00:00Z\",\"data\":{\"instant\":{\"details\":{\"air_temperature\":25.0,"
          "\"wind_from_direction\":0.0,\"wind_speed\":30.0,\"wind_speed_of_gust\":60.0}},"
          "\"next_1_hours\":{\"summary\":{\"symbol_code\":\"heavysnowshowers_day\"},\"details\":{\"precipitation_amount\":9.0}}}}]}}";
}

}
