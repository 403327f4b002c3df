/*
 * Wraps libpng's simplified read API so that a test can turn encoded bytes into plain RGBA pixels,
 * and adds the file reading and the output folder that file tests need around it. A picture
 * written into that folder comes back as raw bytes and then goes through the decoder; nothing is
 * remembered between calls.
 */
#include "render/tests/png_decode.h"

#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tovrin::testing {

std::optional<DecodedPng> decode_png(const std::vector<uint8_t>& bytes, std::string* error)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        if (error)
            *error = image.message;
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGBA;
    DecodedPng decoded;
    decoded.width = image.width;
    decoded.height = image.height;
    // PNG_IMAGE_SIZE depends on image.format, so the format has to be set first. For RGBA a 2 x 2
    // picture needs 2 * 2 * 4 = 16 bytes.
    decoded.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, decoded.rgba.data(), 0, nullptr)) {
        if (error)
            *error = image.message;
        png_image_free(&image);
        return std::nullopt;
    }
    return decoded;
}

std::vector<uint8_t> read_file_bytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string test_output_dir()
{
    const char* from_environment = std::getenv("TOVRIN_TEST_OUTPUT");
    // A variable that is set but empty counts as unset, so the temporary folder is used then too.
    std::filesystem::path dir = from_environment && *from_environment
        ? std::filesystem::path(from_environment)
        : std::filesystem::temp_directory_path() / "tovrin-test-output";
    std::filesystem::create_directories(dir);
    return dir.string();
}

}
