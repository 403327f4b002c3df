// Lenient base64 decoding.

#include "base/base64.h"

#include "base/text.h"

namespace tovrin {

namespace {

// White space and "=" give -1 too, so inside the text they make decode_base64 fail.
int base64_value(char character)
{
    if (character >= 'A' && character <= 'Z')
        return character - 'A';
    if (character >= 'a' && character <= 'z')
        return character - 'a' + 26;
    if (character >= '0' && character <= '9')
        return character - '0' + 52;
    if (character == '+')
        return 62;
    if (character == '/')
        return 63;
    return -1;
}

}

std::optional<std::vector<uint8_t>> decode_base64(std::string_view text)
{
    text = trim_unicode_white_space(text);
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() * 3 / 4);
    uint32_t buffer = 0;
    int bits = 0;
    for (char character : text) {
        int value = base64_value(character);
        if (value < 0)
            return std::nullopt;
        buffer = (buffer << 6) | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // For "TQ" the values 19 and 16 make 1232 in 12 bits; dropping the low 4 gives 77,
            // "M".
            bytes.push_back(static_cast<uint8_t>(buffer >> bits));
            // Only the unwritten bits stay, so the buffer holds at most 12 bits and cannot
            // overflow, however long the text.
            buffer &= (1u << bits) - 1;
        }
    }
    return bytes;
}

}
