#pragma once
// Test helper: decodes PNG bytes with libpng, the reference reader.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovrin::testing {

struct DecodedPng {
    uint32_t width { 0 };
    uint32_t height { 0 };
    std::vector<uint8_t> rgba; // straight (un-premultiplied) R, G, B, A per pixel
};

// Empty when libpng refuses the bytes; `error` then holds its message.
std::optional<DecodedPng> decode_png(const std::vector<uint8_t>& bytes, std::string* error = nullptr);

// Reads a whole file; empty when it cannot be read.
std::vector<uint8_t> read_file_bytes(const std::string& path);

// The folder for files that tests write (TOVRIN_TEST_OUTPUT), created on demand.
std::string test_output_dir();

}
