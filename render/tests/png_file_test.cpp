/*
 * Checks writing a PNG to disk: which paths and picture sizes are accepted, what the error says
 * and what is left in the file system. Accepted pictures are read back and decoded with libpng.
 * The tests share one output folder that outlives a run, so those that depend on a missing or
 * fresh file remove the old one first.
 */
#include "base/log.h"
#include "render/png_encoder.h"
#include "render/tests/png_decode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace tovrin {
namespace {

using testing::decode_png;

TEST(PngFile, WritesAFileThatLibpngReads)
{
    std::string path = testing::test_output_dir() + "/png_file_2x2.png";
    const std::vector<uint32_t> pixels { 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x80808080 };
    auto result = write_png_file(path, pixels, 2, 2);
    ASSERT_TRUE(result.ok()) << result.error;
    auto decoded = decode_png(testing::read_file_bytes(path));
    ASSERT_TRUE(decoded.has_value());
    // Pixels go in as 0xAARRGGBB and come out as R, G, B, A, row by row. The half-transparent grey
    // 0x80808080 is premultiplied, so it decodes to white with alpha 128.
    EXPECT_EQ(decoded->rgba, (std::vector<uint8_t> { 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128 }));
}

TEST(PngFile, RefusesPicturesWithoutPixels)
{
    std::string dir = testing::test_output_dir();
    // Four real pixels are passed, so the refusal has to come from the size and not from an empty
    // vector.
    const std::vector<uint32_t> pixels(4, 0xFFFFFFFF);
    const uint32_t sizes[][2] = { { 0, 0 }, { 0, 5 }, { 5, 0 } };
    for (const auto& size : sizes) {
        LogCapture log;
        std::string path = dir + "/png_file_empty_" + std::to_string(size[0]) + "x" + std::to_string(size[1]) + ".png";
        // A file left by an earlier run would make the check for no file fail.
        std::filesystem::remove(path);
        auto result = write_png_file(path, pixels, size[0], size[1]);
        EXPECT_FALSE(result.ok());
        EXPECT_NE(result.error.find(path), std::string::npos) << result.error;
        EXPECT_FALSE(std::filesystem::exists(path)) << "no file is written";
        EXPECT_TRUE(log.contains(result.error)) << "the refusal is logged";
    }
}

TEST(PngFile, WritesOnlyIntoRegularFilesAndNeverWaitsOnAFifo)
{
    std::string dir = testing::test_output_dir() + "/png_file_special";
    // mkfifo fails when the name already exists, so the FIFO of an earlier run must go first.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    const std::vector<uint32_t> pixels(1, 0xFFFFFFFF);
    // Opening a FIFO for writing normally blocks until a reader comes, and none does here; a
    // writer that waited would hang the test.
    for (std::string path : { dir + "/fifo", std::string("/dev/null") }) {
        auto result = write_png_file(path, pixels, 1, 1);
        EXPECT_FALSE(result.ok()) << path;
        EXPECT_NE(result.error.find(path), std::string::npos) << result.error;
    }
    // An earlier file is replaced whole.
    std::string path = dir + "/shot.png";
    { std::ofstream(path) << std::string(10000, 'x'); }
    // The old bytes do not start with a PNG signature, so decoding succeeds only if the new
    // picture starts at the front of the file.
    ASSERT_TRUE(write_png_file(path, pixels, 1, 1).ok());
    EXPECT_TRUE(decode_png(testing::read_file_bytes(path)).has_value());
}

TEST(PngFile, ReportsAnUnwritablePath)
{
    const std::vector<uint32_t> pixels(1, 0xFFFFFFFF);
    // Only the output folder itself is created; the folder below it is missing, so the file cannot
    // be opened.
    auto result = write_png_file(testing::test_output_dir() + "/no-such-folder/x.png", pixels, 1, 1);
    EXPECT_FALSE(result.ok());
    EXPECT_NE(result.error.find("no-such-folder"), std::string::npos) << result.error;
}

}
}
