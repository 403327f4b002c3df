#pragma once
// Lines of text drawn into premultiplied ARGB pixels with cairo and pango,
// in the system's sans-serif face.

#include <cstdint>
#include <span>
#include <string>

namespace tovrin {

struct TextLine {
    std::string text;        // UTF-8
    bool bold { false };
    float size_pixels { 12.0f };
    float centre_y { 0.0f }; // the line's vertical centre, pixels from the top
};

// Draws each line in opaque white, centred horizontally and vertically on its
// `centre_y`, over the pixels already there (rows top first, no padding).
// Returns an error text, empty on success.
std::string draw_text_lines(std::span<uint32_t> pixels, uint32_t width, uint32_t height, std::span<const TextLine> lines);

}
