// Fuzzes the crash-report scrubber with a login, a host name and e-mail
// addresses planted in fuzzed text: none may be left as a whole word.
//
// Bytes 0x01 to 0x09 of the input stand for the planted texts below, so the
// fuzzer can put them next to anything; the first three bytes also choose
// where the login, the host and an address go in every input.
//
// A whole word is defined here, not through the scrubber's own code: an
// occurrence (ASCII letters in either case) whose neighbours are each the
// text's end or a byte that is not an ASCII letter, digit, "_" or "-". That
// is the scrubber's promise for names: a full stop, a slash, a quote or any
// byte beyond ASCII ends a word, while "ann-pc" and "ann_2" are other words
// than "ann". An address is never left whole either: its own characters
// around it only make a longer address.

#include "reports/scrub.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view LOGIN = "ann";
constexpr std::string_view HOST = "ann-pc";
constexpr std::string_view FULL_HOST = "ann-pc.lan";
constexpr std::string_view HOME = "/home/ann";

constexpr std::array<std::string_view, 4> ADDRESSES {
    "ann.k+snow@mail.example.org",
    "ผู้ใช้@ตัวอย่าง.ไทย",
    "उपयोगकर्ता@example.com",
    "பயனர்@எடுத்துக்காட்டு.இந்தியா",
};

// What the bytes 0x01 to 0x09 stand for.
constexpr std::array<std::string_view, 9> PLANTED {
    LOGIN, "ANN", HOST, "ANN-PC", FULL_HOST, ADDRESSES[0], ADDRESSES[1], ADDRESSES[2], ADDRESSES[3],
};

bool is_word_byte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool matches_at(std::string_view text, size_t at, std::string_view word)
{
    for (size_t index = 0; index < word.size(); ++index) {
        if (lower(text[at + index]) != lower(word[index]))
            return false;
    }
    return true;
}

// Where `word` stands as a whole word in `text`, or npos.
size_t whole_word(std::string_view text, std::string_view word)
{
    for (size_t at = 0; at + word.size() <= text.size(); ++at) {
        if (!matches_at(text, at, word))
            continue;
        bool starts = at == 0 || !is_word_byte(text[at - 1]);
        bool ends = at + word.size() == text.size() || !is_word_byte(text[at + word.size()]);
        if (starts && ends)
            return at;
    }
    return std::string_view::npos;
}

[[noreturn]] void leaked(std::string_view word, std::string_view input, std::string_view output)
{
    std::fprintf(stderr, "left whole: \"%.*s\"\ninput: \"%.*s\"\noutput: \"%.*s\"\n", static_cast<int>(word.size()), word.data(),
        static_cast<int>(input.size()), input.data(), static_cast<int>(output.size()), output.data());
    std::abort();
}

// Puts `planted` into `text` at a place chosen by `choice`.
void plant(std::string& text, std::string_view planted, uint8_t choice)
{
    size_t at = text.empty() ? 0 : choice % (text.size() + 1);
    text.insert(at, planted);
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view choices = input.substr(0, std::min<size_t>(3, input.size()));
    std::string text;
    for (char byte : input.substr(choices.size())) {
        auto code = static_cast<unsigned char>(byte);
        if (code >= 1 && code <= PLANTED.size())
            text += PLANTED[code - 1];
        else
            text += byte;
    }
    auto choice = [&](size_t index) { return index < choices.size() ? static_cast<uint8_t>(choices[index]) : uint8_t { 0 }; };
    plant(text, LOGIN, choice(0));
    plant(text, HOST, choice(1));
    plant(text, ADDRESSES[choice(2) % ADDRESSES.size()], choice(2) / ADDRESSES.size());

    // Longer names first, as personal_names gives them.
    const tovrin::PersonalNames names { std::string(HOME), { std::string(LOGIN) }, { std::string(FULL_HOST), std::string(HOST) } };
    std::string scrubbed = tovrin::scrub_text(text, names);

    for (std::string_view word : { LOGIN, HOST, FULL_HOST }) {
        if (whole_word(scrubbed, word) != std::string_view::npos)
            leaked(word, text, scrubbed);
    }
    for (std::string_view address : ADDRESSES) {
        if (scrubbed.find(address) != std::string::npos)
            leaked(address, text, scrubbed);
    }
    return 0;
}
