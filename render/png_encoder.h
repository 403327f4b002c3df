#pragma once
// The program's own PNG encoder: premultiplied ARGB pixels in, the bytes of
// an RGBA PNG file out, stored (uncompressed) deflate blocks in one IDAT
// chunk. No compression library is involved.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tovrin {

// CRC-32 as PNG and zlib use it (reflected 0xEDB88320, all ones in and out).
// `crc` continues an earlier call; start with 0.
uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> bytes);
// Adler-32 as zlib uses it, starting at 1.
uint32_t adler32(std::span<const uint8_t> bytes);

// Appends one chunk: length, the four type bytes, the data and their CRC.
void write_png_chunk(std::vector<uint8_t>& out, const char (&type)[5], const uint8_t* data, size_t count);

// Replaces `out` with the PNG file of a width x height picture. `pixels` must
// hold at least width x height pixels, rows top first, without padding.
// A 0 x 0 picture gives a well-formed byte stream that PNG readers refuse;
// files are written through write_png_file, which never writes one.
void encode_png(std::vector<uint8_t>& out, const uint32_t* pixels, size_t length, uint32_t width, uint32_t height);

struct PngWriteResult {
    std::string error; // empty on success

    bool ok() const { return error.empty(); }
};

// Encodes the picture and writes it to `path`, replacing an existing file.
// A picture with no pixels (zero width or height) is refused and logged:
// PNG readers reject such a file.
PngWriteResult write_png_file(const std::string& path, std::span<const uint32_t> pixels, uint32_t width, uint32_t height);

}
