/*
 * Compares drawn gallery images with stored reference pictures, and checks that the gallery's
 * trees between them show the decoration values. An image is encoded to PNG and decoded again, and
 * the reference goes through the same decoder, so plain RGBA values are compared.
 */
#include "decor/tree_gallery.h"

#include "render/png_encoder.h"
#include "render/tests/png_decode.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tovrin {
namespace {

struct GalleryCase {
    TreeStyle style;
    float appear;
    float scale;
};

// The references were written by the gallery tool and looked at; small
// differences (a rounding step of an edge pixel) are allowed.
TEST(TreeGallery, MatchesTheStoredReferences)
{
    // Nordic at 0.3 catches a tree partway through growing; the other two are fully grown.
    const GalleryCase cases[] = {
        { TreeStyle::Fir, 1.0f, 1.0f },
        { TreeStyle::Nordic, 0.3f, 1.0f },
        { TreeStyle::Storybook, 1.0f, 1.0f },
    };
    for (const GalleryCase& c : cases) {
        // The name is used in both the output and the reference directory, so a reference must be
        // stored under exactly this name.
        std::string name = tree_gallery_file_name(c.style, c.appear, c.scale);
        SCOPED_TRACE(name);
        TreeGalleryImage image = draw_tree_gallery_image(c.style, c.appear, c.scale);
        std::vector<uint8_t> bytes;
        encode_png(bytes, image.pixels.data(), image.pixels.size(), static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height));
        std::string written = testing::test_output_dir() + "/" + name;
        // Written before the comparison, so the drawn picture is there to look at when a check
        // below fails.
        ASSERT_TRUE(write_png_file(written, image.pixels, static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height)).ok());

        std::optional<testing::DecodedPng> drawn = testing::decode_png(bytes);
        std::optional<testing::DecodedPng> reference = testing::decode_png(testing::read_file_bytes(std::string(TREE_GALLERY_REFERENCES) + "/" + name));
        ASSERT_TRUE(drawn);
        ASSERT_TRUE(reference) << "missing reference";
        ASSERT_EQ(drawn->width, reference->width);
        ASSERT_EQ(drawn->height, reference->height);
        size_t off = 0;
        int worst = 0;
        for (size_t i = 0; i < drawn->rgba.size(); ++i) {
            int difference = std::abs(static_cast<int>(drawn->rgba[i]) - static_cast<int>(reference->rgba[i]));
            worst = std::max(worst, difference);
            if (difference > 2)
                ++off;
        }
        // This counts channel values, not pixels: 100 by 100 pixels have 40,000 values, so 40 may
        // differ by more than 2.
        EXPECT_LE(off, drawn->rgba.size() / 1000) << "worst channel difference " << worst;
    }
}

TEST(TreeGallery, ShowsEveryDecorationKind)
{
    for (TreeStyle style : { TreeStyle::Fir, TreeStyle::Nordic, TreeStyle::Storybook }) {
        std::array<TreeSettings, TREE_GALLERY_TREES> trees = tree_gallery_settings(style);
        // The member is auto because the fields have different types. Values 0 to count - 1 must
        // each occur in some tree, so a new enum value is checked only once its count below is
        // raised.
        auto covers = [&](auto member, size_t count) {
            for (size_t value = 0; value < count; ++value) {
                bool found = false;
                for (const TreeSettings& tree : trees)
                    found |= static_cast<size_t>(tree.*member) == value;
                EXPECT_TRUE(found) << value;
            }
        };
        covers(&TreeSettings::needles, 4);
        covers(&TreeSettings::lights, 4);
        covers(&TreeSettings::ornaments, 3);
        covers(&TreeSettings::garland, 4);
        covers(&TreeSettings::topper, 4);
        covers(&TreeSettings::pattern, 4);
        for (const TreeSettings& tree : trees)
            EXPECT_EQ(tree.style, style);
    }
}

}
}
