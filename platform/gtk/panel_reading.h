#pragma once
// What a status icon reads off the screen around itself to tell a dark panel
// from a light one, kept from following our own snow: the overlays may lie in
// front of a tray that is not in a panel, and snow on the pixels read would
// turn a light icon dark on a dark panel.

#include <optional>
#include <vector>

namespace tovrin {

// More lightening than this, on any pixel read, is taken for snow: snow is
// white and only ever lightens what it lies on, while a panel's own pixels
// stay within a few hundredths from one reading to the next.
constexpr double SNOW_LIGHTENING = 0.1;

class PanelReading {
public:
    // The luminance (0 black to 1 white) to paint the icon for, from the
    // luminance of the pixels read around it (the same places each time):
    // their mean, or the last good answer while a pixel is lighter than the
    // panel was when the icon was embedded.
    double take(const std::vector<double>& pixels);
    // The icon was embedded in a tray (again): the next reading is the panel's colour.
    void restart();

private:
    std::vector<double> panel_;
    std::optional<double> answer_;
};

}
