// Text through pango onto a cairo image surface that wraps the caller's
// pixels: cairo's ARGB32 format is the program's own pixel format
// (premultiplied, one 32-bit word per pixel, alpha in the top byte).

#include "platform/pango/text_drawing.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>

namespace tovrin {

namespace {

// Draws lines of white text, each centred horizontally, straight into the caller's pixel buffer.
// The buffer is checked and wrapped as a cairo surface, then each line gets its own pango layout,
// which is measured and then shown. Nothing is cleared first, so text blends over what the pixels
// already hold. The result is an empty string on success and a message on failure; a failure part
// way can leave earlier lines drawn.
constexpr const char* FONT_FAMILY = "sans-serif";

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDeleter {
    void operator()(cairo_t* context) const { cairo_destroy(context); }
};
struct LayoutDeleter {
    void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
struct FontDeleter {
    void operator()(PangoFontDescription* font) const { pango_font_description_free(font); }
};

}

std::string draw_text_lines(std::span<uint32_t> pixels, uint32_t width, uint32_t height, std::span<const TextLine> lines)
{
    const std::string failure = "could not draw the background";
    // The width limit keeps width * 4 within an int for the stride below, and the product is taken
    // in size_t so that it does not wrap at 32 bits.
    if (width == 0 || height == 0 || width > INT32_MAX / 4 || height > INT32_MAX || pixels.size() < size_t { width } * height)
        return failure;
    const int stride = static_cast<int>(width) * 4;
    // The pixels are packed without row padding, so a width of 100 needs a stride of 400; cairo
    // must agree or its rows would not line up with the caller's.
    if (cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, static_cast<int>(width)) != stride)
        return failure;

    // The surface borrows the pixels rather than copying them. It is declared before the context
    // so that it is destroyed after it.
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(pixels.data()), CAIRO_FORMAT_ARGB32, static_cast<int>(width),
        static_cast<int>(height), stride));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return failure;
    std::unique_ptr<cairo_t, ContextDeleter> context(cairo_create(surface.get()));
    if (cairo_status(context.get()) != CAIRO_STATUS_SUCCESS)
        return failure;

    // Unhinted metrics and unrounded glyph positions keep a text's size
    // proportional to its font size, so a picture at twice the scale is the
    // same picture, not one with differently rounded letter spacing.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    // Set before the layouts are made, since each takes its font options from the context. Cairo
    // copies the options, so they can be destroyed at once.
    cairo_set_font_options(context.get(), options);
    cairo_font_options_destroy(options);

    for (const TextLine& line : lines) {
        std::unique_ptr<PangoLayout, LayoutDeleter> layout(pango_cairo_create_layout(context.get()));
        if (!layout)
            return failure;
        pango_context_set_round_glyph_positions(pango_layout_get_context(layout.get()), FALSE);
        // The layout has to be told that its context was altered, or it may keep results worked
        // out with the old setting.
        pango_layout_context_changed(layout.get());
        std::unique_ptr<PangoFontDescription, FontDeleter> font(pango_font_description_new());
        if (!font)
            return failure;
        pango_font_description_set_family(font.get(), FONT_FAMILY);
        pango_font_description_set_weight(font.get(), line.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        // An absolute size is in device units instead of points, scaled by PANGO_SCALE (1024): 24
        // pixels become 24576.
        pango_font_description_set_absolute_size(font.get(), static_cast<double>(line.size_pixels) * PANGO_SCALE);
        pango_layout_set_font_description(layout.get(), font.get());
        pango_layout_set_text(layout.get(), line.text.data(), static_cast<int>(line.text.size()));

        PangoRectangle logical {};
        pango_layout_get_extents(layout.get(), nullptr, &logical);
        double text_width = static_cast<double>(logical.width) / PANGO_SCALE;
        double text_height = static_cast<double>(logical.height) / PANGO_SCALE;
        // The position is the top left of the logical box. With a width of 400, text 100 by 20 and
        // centre_y 50, it is (150, 40). Text wider than the picture starts at a negative x and is
        // cut equally on both sides.
        cairo_move_to(context.get(), (width - text_width) / 2.0, line.centre_y - text_height / 2.0);
        cairo_set_source_rgba(context.get(), 1.0, 1.0, 1.0, 1.0);
        pango_cairo_show_layout(context.get(), layout.get());
    }
    // Finishes pending drawing, so the caller can read the pixels directly. A cairo context keeps
    // its first error, so the one check after this covers the whole loop.
    cairo_surface_flush(surface.get());
    if (cairo_status(context.get()) != CAIRO_STATUS_SUCCESS)
        return failure;
    return {};
}

}
