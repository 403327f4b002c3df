#pragma once
// A geocoder for the interface tests: it answers nothing itself and keeps
// each address lookup's text and completion for the test to answer.

#include "weather/locator.h"

#include <deque>
#include <string>
#include <utility>

namespace tovrin {

struct GeocodeAsk {
    std::string text;
    GeocodeCompletion done;
};

class FakeGeocoder final : public Geocoder {
public:
    explicit FakeGeocoder(std::deque<GeocodeAsk>& asks)
        : asks_(asks)
    {
    }
    void geocode_address(const std::string& text, const std::string&, GeocodeCompletion done) override
    {
        asks_.push_back({ text, std::move(done) });
    }
    void reverse_geocode(Coordinate, const std::string&, GeocodeCompletion) override { }

private:
    std::deque<GeocodeAsk>& asks_;
};

}
