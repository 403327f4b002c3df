#include "platform/gtk/panel_reading.h"

#include <algorithm>
#include <numeric>

namespace tovrin {

double PanelReading::take(const std::vector<double>& pixels)
{
    if (pixels.empty())
        return answer_.value_or(0.0);
    double mean = std::accumulate(pixels.begin(), pixels.end(), 0.0) / static_cast<double>(pixels.size());
    if (pixels.size() != panel_.size() || !answer_) {
        panel_ = pixels;
        answer_ = mean;
        return mean;
    }
    for (size_t i = 0; i < pixels.size(); ++i) {
        if (pixels[i] > panel_[i] + SNOW_LIGHTENING)
            return *answer_;
    }
    // A darker pixel than before: the first reading held something light
    // that has gone since; the panel is at most this light there.
    for (size_t i = 0; i < pixels.size(); ++i)
        panel_[i] = std::min(panel_[i], pixels[i]);
    answer_ = mean;
    return mean;
}

void PanelReading::restart()
{
    panel_.clear();
    answer_.reset();
}

}
