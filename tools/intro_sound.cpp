// Writes the intro's sound, assets/intro.wav: three seconds of soft bells
// over a faint breath of wind, 22,050 Hz mono 16-bit PCM.
//   build/ui/intro_sound assets/intro.wav

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

namespace {

// Synthesises a short sound and saves it as a WAV file. Each sample sums the bells that have
// started, adds filtered noise, then is faded, scaled and rounded to 16 bits. The noise generator
// and its filter carry state from sample to sample, so samples must be computed in order. Header
// and samples are assembled in memory before the output is opened.
constexpr uint32_t RATE = 22050;
constexpr double SECONDS = 3.2;

struct Bell {
    double start;      // seconds
    double frequency;  // Hz
    double loudness;
};

// Low byte first, as WAV requires: 0x12345678 is stored as 78 56 34 12.
void put_u32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

void put_u16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: intro_sound OUTPUT.wav\n", stderr);
        return 1;
    }
    // A rising pentatonic figure, then a chord that rings out.
    const Bell bells[] = {
        { 0.00, 1318.5, 0.30 }, { 0.22, 1568.0, 0.28 }, { 0.44, 1760.0, 0.26 }, { 0.66, 2093.0, 0.24 },
        { 1.00, 1046.5, 0.22 }, { 1.00, 1318.5, 0.18 }, { 1.00, 1568.0, 0.16 },
    };
    const auto frames = static_cast<uint32_t>(RATE * SECONDS);
    std::vector<int16_t> samples(frames);
    uint32_t noise = 0x9e3779b9u;
    double wind = 0;
    for (uint32_t index = 0; index < frames; ++index) {
        const double t = static_cast<double>(index) / RATE;
        double value = 0;
        for (const Bell& bell : bells) {
            const double age = t - bell.start;
            // A negative age would turn the attack negative and push the decay factor above 1.
            if (age < 0)
                continue;
            // Rises over 4 ms, about 88 samples, so the strike does not click.
            const double attack = std::min(1.0, age / 0.004);
            const double envelope = attack * std::exp(-age * 2.2);
            // A bell: the fundamental with a quieter inharmonic partial.
            value += bell.loudness * envelope
                * (std::sin(2 * std::numbers::pi * bell.frequency * age)
                    + 0.3 * std::sin(2 * std::numbers::pi * bell.frequency * 2.76 * age) * std::exp(-age * 4));
        }
        // The state must not start at zero: these shifts map zero to itself, leaving no noise.
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        const double white = static_cast<double>(noise) / 4294967295.0 * 2 - 1;
        // A low-pass filter: moving 2% of the way to each new value leaves only the slow rumble.
        wind += (white - wind) * 0.02;
        const double swell = std::sin(std::numbers::pi * t / SECONDS);
        value += 0.25 * wind * swell;
        const double fade_out = std::min(1.0, (SECONDS - t) / 0.3);
        value *= 0.6 * fade_out;
        samples[index] = static_cast<int16_t>(std::lround(std::clamp(value, -1.0, 1.0) * 32767));
    }

    std::vector<uint8_t> out;
    const uint32_t data_bytes = frames * 2;
    out.insert(out.end(), { 'R', 'I', 'F', 'F' });
    // The RIFF size omits its own first 8 bytes, hence 36 rather than 44. Here 70,560 frames give
    // 141,120 data bytes and a size of 141,156.
    put_u32(out, 36 + data_bytes);
    out.insert(out.end(), { 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ' });
    put_u32(out, 16);
    put_u16(out, 1);  // PCM
    put_u16(out, 1);  // mono
    put_u32(out, RATE);
    put_u32(out, RATE * 2);
    put_u16(out, 2);
    put_u16(out, 16);
    out.insert(out.end(), { 'd', 'a', 't', 'a' });
    put_u32(out, data_bytes);
    for (int16_t sample : samples)
        put_u16(out, static_cast<uint16_t>(sample));

    std::FILE* file = std::fopen(argv[1], "wbe");
    // Closing flushes buffered bytes, so a full disk may only show up in the result of fclose.
    if (!file || std::fwrite(out.data(), 1, out.size(), file) != out.size() || std::fclose(file) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
