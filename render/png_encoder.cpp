// PNG writing for snapshots and icons: un-premultiplied RGBA rows, stored
// deflate blocks inside a zlib stream, our own CRC-32 and Adler-32.

#include "render/png_encoder.h"

#include <algorithm>
#include <array>

namespace tovrin {

namespace {

// Premultiplied pixels become a complete PNG in memory. encode_png builds rows of straight-alpha
// RGBA, wraps them in a zlib stream that ends with their Adler-32, then appends the signature and
// three chunks through write_png_chunk, which adds each length and CRC. The CRC uses a table
// computed at compile time, one entry for the effect of eight bit steps on each byte value. PNG
// and zlib numbers are big-endian but deflate block lengths are little-endian, hence the two
// append helpers.
constexpr std::array<uint32_t, 256> make_crc_table()
{
    std::array<uint32_t, 256> table {};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> CRC_TABLE = make_crc_table();

// A stored block's length field has 16 bits.
constexpr size_t STORED_BLOCK_MAX = 65535;

void append_u32_be(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void append_u16_le(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// Alpha must not be zero. Half of it is added to round to nearest: 64 at alpha 128 gives (16320 +
// 64) / 128 = 128. The cap covers a channel larger than its alpha.
uint8_t unpremultiply(uint32_t channel, uint32_t alpha)
{
    return static_cast<uint8_t>(std::min((channel * 255 + (alpha >> 1)) / alpha, 255u));
}

}

uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> bytes)
{
    // This undoes the final inversion of the earlier call, so data fed in pieces gives the same
    // CRC as in one go.
    uint32_t c = ~crc;
    for (uint8_t byte : bytes)
        c = CRC_TABLE[(c ^ byte) & 0xFF] ^ (c >> 8);
    return ~c;
}

uint32_t adler32(std::span<const uint8_t> bytes)
{
    constexpr uint32_t MODULUS = 65521;
    // 5552 bytes is the longest run whose sums cannot overflow 32 bits.
    constexpr size_t RUN = 5552;
    uint32_t a = 1;
    uint32_t b = 0;
    size_t index = 0;
    while (index < bytes.size()) {
        size_t end = std::min(bytes.size(), index + RUN);
        for (; index < end; ++index) {
            a += bytes[index];
            b += a;
        }
        // Both sums must be reduced before the next run, or the overflow bound no longer holds.
        a %= MODULUS;
        b %= MODULUS;
    }
    return (b << 16) | a;
}

void write_png_chunk(std::vector<uint8_t>& out, const char (&type)[5], const uint8_t* data, size_t count)
{
    append_u32_be(out, static_cast<uint32_t>(count));
    // An offset, because the inserts may reallocate and leave a pointer dangling.
    size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    if (count > 0)
        out.insert(out.end(), data, data + count);
    // The CRC covers type and data but not the length.
    uint32_t crc = crc32_update(0, std::span<const uint8_t>(out.data() + type_at, 4 + count));
    append_u32_be(out, crc);
}

void encode_png(std::vector<uint8_t>& out, const uint32_t* pixels, size_t length, uint32_t width, uint32_t height)
{
    (void)length; // the caller guarantees width x height pixels
    size_t row_bytes = size_t { width } * 4 + 1;
    std::vector<uint8_t> image;
    image.reserve(size_t { height } * row_bytes);
    for (uint32_t y = 0; y < height; ++y) {
        image.push_back(0); // filter type: none
        const uint32_t* row = pixels + size_t { y } * width;
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t pixel = row[x];
            uint32_t alpha = pixel >> 24;
            // Avoids a division by zero; fully transparent pixels lose any colour.
            if (alpha == 0) {
                image.insert(image.end(), { 0, 0, 0, 0 });
                continue;
            }
            image.push_back(unpremultiply((pixel >> 16) & 0xFF, alpha));
            image.push_back(unpremultiply((pixel >> 8) & 0xFF, alpha));
            image.push_back(unpremultiply(pixel & 0xFF, alpha));
            image.push_back(static_cast<uint8_t>(alpha));
        }
    }

    std::vector<uint8_t> zlib;
    // Rounded up: 512 x 512 pixels make 512 * 2049 = 1049088 bytes, so 17 blocks.
    size_t blocks = std::max<size_t>(1, (image.size() + STORED_BLOCK_MAX - 1) / STORED_BLOCK_MAX);
    zlib.reserve(2 + image.size() + 5 * blocks + 4);
    // The zlib header: deflate with a 32K window, and a second byte that makes 0x7801 a multiple
    // of 31, as readers check.
    zlib.push_back(0x78);
    zlib.push_back(0x01);
    size_t offset = 0;
    // The body runs at least once, so even empty data gets its final block.
    do {
        size_t piece = std::min(STORED_BLOCK_MAX, image.size() - offset);
        bool last = offset + piece == image.size();
        // Bit 0 marks the last block and the zero type bits mean stored; stored data starts on a
        // byte boundary, so a whole byte serves.
        zlib.push_back(last ? 1 : 0);
        auto len = static_cast<uint16_t>(piece);
        append_u16_le(zlib, len);
        append_u16_le(zlib, static_cast<uint16_t>(~len));
        zlib.insert(zlib.end(), image.begin() + static_cast<std::ptrdiff_t>(offset),
            image.begin() + static_cast<std::ptrdiff_t>(offset + piece));
        offset += piece;
    } while (offset < image.size());
    // Taken over the rows alone, without the block headers.
    append_u32_be(zlib, adler32(image));

    out.clear();
    // 25 is the header chunk, 13 data bytes plus 12 for length, type and CRC; the other two chunks
    // add 12 each.
    out.reserve(8 + 25 + 12 + zlib.size() + 12);
    static constexpr uint8_t SIGNATURE[8] = { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A };
    out.insert(out.end(), std::begin(SIGNATURE), std::end(SIGNATURE));

    std::vector<uint8_t> header;
    append_u32_be(header, width);
    append_u32_be(header, height);
    header.insert(header.end(), { 8, 6, 0, 0, 0 }); // depth 8, RGBA, deflate, no filter, no interlace
    write_png_chunk(out, "IHDR", header.data(), header.size());
    write_png_chunk(out, "IDAT", zlib.data(), zlib.size());
    write_png_chunk(out, "IEND", nullptr, 0);
}

}
