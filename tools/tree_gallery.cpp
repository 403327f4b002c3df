// Writes the tree gallery: for each tree style, a row of trees showing every
// decoration kind, half grown (appear 0.3) and fully grown, at scale 1 and 2.
// Usage: tree_gallery <output folder>

#include "decor/tree_gallery.h"
#include "render/png_encoder.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char** argv)
{
    using namespace tovrin;
    if (argc != 2) {
        std::fprintf(stderr, "usage: tree_gallery <output folder>\n");
        return 2;
    }
    std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    int failures = 0;
    for (TreeStyle style : { TreeStyle::Fir, TreeStyle::Nordic, TreeStyle::Storybook }) {
        for (float appear : { 0.3f, 1.0f }) {
            for (float scale : { 1.0f, 2.0f }) {
                TreeGalleryImage image = draw_tree_gallery_image(style, appear, scale);
                std::string path = (folder / tree_gallery_file_name(style, appear, scale)).string();
                PngWriteResult result = write_png_file(path, image.pixels, static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height));
                if (!result.ok()) {
                    std::fprintf(stderr, "%s: %s\n", path.c_str(), result.error.c_str());
                    ++failures;
                    continue;
                }
                std::printf("%s\n", path.c_str());
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
