/*
 * Checks the PNG encoder from two sides: byte by byte against the layout of the zlib stream, and
 * by decoding its output with libpng and comparing pixels. The byte tests cut the image data out
 * of the file at fixed offsets, which works because IDAT directly follows IHDR here. The checksum
 * functions are compared with zlib's own.
 */
#include "render/png_encoder.h"
#include "render/tests/png_decode.h"

#include <gtest/gtest.h>
#include <zlib.h>


namespace tovrin {
namespace {

using testing::decode_png;

// Signature (8) and the IHDR chunk (4 + 4 + 13 + 4) come before IDAT.
constexpr size_t IDAT_LENGTH_AT = 33;
// The length and type fields take 4 bytes each, so the data starts at 33 + 8 = 41.
constexpr size_t IDAT_DATA_AT = IDAT_LENGTH_AT + 8;

// PNG stores numbers with the highest byte first. Each byte is widened before its shift, so a top
// byte of 0x80 or more does not land in the sign bit of an int. The bytes from at to at + 3 must
// exist.
uint32_t read_u32_be(const std::vector<uint8_t>& bytes, size_t at)
{
    return (uint32_t { bytes[at] } << 24) | (uint32_t { bytes[at + 1] } << 16) | (uint32_t { bytes[at + 2] } << 8) | bytes[at + 3];
}

// Returns the data of the first IDAT chunk only, without its CRC. A wrong chunk type is reported,
// but the test goes on.
std::vector<uint8_t> idat_data(const std::vector<uint8_t>& png)
{
    uint32_t length = read_u32_be(png, IDAT_LENGTH_AT);
    EXPECT_EQ(std::string(png.begin() + IDAT_LENGTH_AT + 4, png.begin() + IDAT_DATA_AT), "IDAT");
    return std::vector<uint8_t>(png.begin() + IDAT_DATA_AT, png.begin() + IDAT_DATA_AT + length);
}

TEST(PngEncoder, OnePremultipliedRedPixelUnpremultipliesToFullRed)
{
    // Alpha and red are both 0x80, so dividing the alpha out gives 128 * 255 / 128 = 255.
    const uint32_t pixel = 0x80800000;
    std::vector<uint8_t> png;
    encode_png(png, &pixel, 1, 1, 1);
    auto zlib = idat_data(png);
    // Header 2 bytes, stored block header 5 bytes, then the row.
    ASSERT_GE(zlib.size(), 12u);
    // Bytes 7 to 11 are the row: filter byte 0, then R, G, B, A. Alpha keeps its 0x80 while red
    // has grown to 0xFF.
    EXPECT_EQ(std::vector<uint8_t>(zlib.begin() + 7, zlib.begin() + 12), (std::vector<uint8_t> { 0x00, 0xFF, 0x00, 0x00, 0x80 }));
}

TEST(PngEncoder, TransparentPixelGivesZerosWhateverItsColourBits)
{
    const uint32_t pixel = 0x00FFAA55;
    std::vector<uint8_t> png;
    encode_png(png, &pixel, 1, 1, 1);
    auto zlib = idat_data(png);
    // With alpha 0 there is nothing to divide by, so the colour bits 0xFFAA55 must not leak into
    // the row.
    EXPECT_EQ(std::vector<uint8_t>(zlib.begin() + 7, zlib.begin() + 12), (std::vector<uint8_t> { 0, 0, 0, 0, 0 }));
}

TEST(PngEncoder, ZeroByZeroImageHasTheExactEmptyStream)
{
    std::vector<uint8_t> png { 1, 2, 3 }; // previous content is replaced
    encode_png(png, nullptr, 0, 0, 0);
    ASSERT_EQ(std::vector<uint8_t>(png.begin(), png.begin() + 8),
        (std::vector<uint8_t> { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A }));
    // The IHDR data starts at 8 + 4 + 4 = 16, with the width first and the height 4 bytes later.
    EXPECT_EQ(read_u32_be(png, 16), 0u) << "width";
    EXPECT_EQ(read_u32_be(png, 20), 0u) << "height";
    // Two header bytes, one final stored block with LEN 0 and its complement 0xFFFF, then the
    // Adler-32 of no data, which is 1.
    EXPECT_EQ(idat_data(png), (std::vector<uint8_t> { 0x78, 0x01, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01 }));
    // The reason files never hold such a picture: the reference reader refuses it.
    EXPECT_FALSE(decode_png(png).has_value());
}

struct BlockCase {
    // A row is one filter byte plus 4 bytes per pixel, so image_bytes is height * (1 + 4 * width):
    // 400 * 401 = 160400 for the last case.
    uint32_t width;
    uint32_t height;
    size_t image_bytes;
};

TEST(PngEncoder, ImageDataIsCutIntoStoredBlocksOfAtMost65535Bytes)
{
    const BlockCase cases[] = {
        { 64, 255, 65535 }, // 255 rows of 257 bytes: exactly one full block
        { 0, 65536, 65536 }, // filter bytes only: one full block and one of 1 byte
        { 100, 400, 160400 },
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> pixels(size_t { c.width } * c.height, 0xFF102030);
        std::vector<uint8_t> png;
        encode_png(png, pixels.data(), pixels.size(), c.width, c.height);
        auto zlib = idat_data(png);
        size_t at = 2;
        size_t total = 0;
        bool last = false;
        while (!last) {
            // Keeps the five header bytes inside the stream; a stream with no final block ends the
            // test here instead of being read past its end.
            ASSERT_LT(at + 5, zlib.size());
            last = zlib[at] == 1;
            uint16_t len = static_cast<uint16_t>(zlib[at + 1] | (zlib[at + 2] << 8));
            uint16_t nlen = static_cast<uint16_t>(zlib[at + 3] | (zlib[at + 4] << 8));
            EXPECT_EQ(static_cast<uint16_t>(~len), nlen);
            if (!last) {
                // For 160400 bytes this means two full blocks and a final one of 29330.
                EXPECT_EQ(len, 65535) << "only the final block may be short";
            }
            total += len;
            at += 5 + len;
        }
        EXPECT_EQ(total, c.image_bytes);
        EXPECT_EQ(at + 4, zlib.size()) << "Adler-32 follows the final block";
        if (c.image_bytes == 65536) {
            // The second block's header starts at 2 + 5 + 65535, and the low byte of its LEN comes
            // one later.
            EXPECT_EQ(zlib[2 + 5 + 65535 + 1], 1) << "second block has LEN 1";
        }
    }
}

TEST(PngEncoder, ChecksumsMatchZlib)
{
    std::vector<uint8_t> bytes(100000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>((i * 7919) >> 3);
    // The leading :: picks zlib's function over the encoder's. A CRC-32 starts from 0, an Adler-32
    // from 1.
    EXPECT_EQ(crc32_update(0, bytes), ::crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
    EXPECT_EQ(adler32(bytes), ::adler32(1, bytes.data(), static_cast<uInt>(bytes.size())));
    EXPECT_EQ(adler32({}), 1u);
    // 255s push the sums fastest towards overflow.
    std::vector<uint8_t> full(200000, 0xFF);
    EXPECT_EQ(adler32(full), ::adler32(1, full.data(), static_cast<uInt>(full.size())));
}

TEST(PngEncoder, LibpngDecodesTheUnpremultipliedPixels)
{
    // Every alpha with many colours, more than one stored block.
    const uint32_t width = 256;
    // 90 rows of 1 + 256 * 4 = 1025 bytes make 92250, which needs two blocks.
    const uint32_t height = 90;
    std::vector<uint32_t> pixels(size_t { width } * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t alpha = x;
            // Scaling by alpha keeps each channel at or below alpha, as premultiplied pixels must
            // be. The division drops the fraction: alpha 128 with colour 37 gives 18, which comes
            // back as 36, so the check below starts from the stored value and not from the colour
            // used here.
            uint32_t r = alpha * ((y * 37) % 256) / 255;
            uint32_t g = alpha * ((y * 91 + 13) % 256) / 255;
            uint32_t b = alpha * ((y * 53 + 200) % 256) / 255;
            pixels[size_t { y } * width + x] = (alpha << 24) | (r << 16) | (g << 8) | b;
        }
    }
    std::vector<uint8_t> png;
    encode_png(png, pixels.data(), pixels.size(), width, height);
    std::string error;
    auto decoded = decode_png(png, &error);
    ASSERT_TRUE(decoded.has_value()) << error;
    ASSERT_EQ(decoded->width, width);
    ASSERT_EQ(decoded->height, height);
    for (size_t i = 0; i < pixels.size(); ++i) {
        uint32_t pixel = pixels[i];
        uint32_t a = pixel >> 24;
        const uint8_t* rgba = decoded->rgba.data() + i * 4;
        ASSERT_EQ(rgba[3], a) << i;
        if (a == 0) {
            ASSERT_EQ(rgba[0] | rgba[1] | rgba[2], 0) << i;
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            uint32_t premultiplied = (pixel >> (16 - 8 * c)) & 0xFF;
            // Adding a / 2 rounds to nearest: 18 at alpha 128 gives (4590 + 64) / 128 = 36. Alpha
            // 0 has already left the loop body, so the division is defined.
            uint32_t expected = std::min((premultiplied * 255 + a / 2) / a, 255u);
            ASSERT_EQ(rgba[c], expected) << "pixel " << i << " channel " << c;
        }
    }
}

}
}
