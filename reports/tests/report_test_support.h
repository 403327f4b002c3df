#pragma once
// Reading what the crash-report client sent to the loopback test server.

#include "tests/https_server/https_test_server.h"

#include <nlohmann/json.hpp>

#include <sstream>
#include <string>

namespace tovrin::testing {

inline constexpr std::string_view TEST_KEY = "0123456789abcdef0123456789abcdef";

// The event of an envelope (the third line), or a discarded value.
inline nlohmann::json envelope_event(const RecordedRequest& request)
{
    std::istringstream lines(request.body);
    std::string header, item, payload;
    std::getline(lines, header);
    std::getline(lines, item);
    std::getline(lines, payload);
    nlohmann::json item_header = nlohmann::json::parse(item, nullptr, false);
    if (item_header.is_discarded() || item_header.value("type", "") != "event"
        || item_header.value("length", size_t { 0 }) != payload.size())
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(payload, nullptr, false);
}

}
