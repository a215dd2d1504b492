// Writes the sound test's tone: a RIFF/WAVE file of 16-bit mono PCM at
// 48 kHz, 3.0 s of a 1 kHz sine that starts at -10 dBFS (after a 10 ms
// fade-in, so that it does not click) and fades exponentially to -27 dBFS at
// its end. Run by the build; the program embeds the file.
//
// Usage: make_test_tone OUTPUT.wav
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kSamples = kRate * 3;
constexpr double kFrequencyHz = 1000.0;
constexpr double kStartDbfs = -10.0;
constexpr double kEndDbfs = -27.0;
constexpr double kFadeInSec = 0.010;

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xff));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xff));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

void put_tag(std::vector<uint8_t>& out, const char* tag) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.wav\n", argv[0]);
        return 2;
    }
    const uint32_t data_bytes = kSamples * 2;
    std::vector<uint8_t> out;
    out.reserve(44 + data_bytes);
    put_tag(out, "RIFF");
    put32(out, 36 + data_bytes);
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put32(out, 16);         // size of the format chunk
    put16(out, 1);          // PCM
    put16(out, 1);          // channels
    put32(out, kRate);      // frames per second
    put32(out, kRate * 2);  // bytes per second
    put16(out, 2);          // block align
    put16(out, 16);         // bits per sample
    put_tag(out, "data");
    put32(out, data_bytes);

    const double start = std::pow(10.0, kStartDbfs / 20.0);
    const double decay = std::log(std::pow(10.0, (kStartDbfs - kEndDbfs) / 20.0)) / 3.0;  // per second
    for (uint32_t i = 0; i < kSamples; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double fade_in = t < kFadeInSec ? t / kFadeInSec : 1.0;
        const double amplitude = start * std::exp(-decay * t) * fade_in;
        const double value = amplitude * std::sin(2.0 * std::numbers::pi * kFrequencyHz * t);
        const long sample = std::lround(value * 32768.0);
        put16(out, static_cast<uint16_t>(static_cast<int16_t>(std::clamp(sample, -32768L, 32767L))));
    }

    std::FILE* file = std::fopen(argv[1], "wb");
    if (!file) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    if (std::fclose(file) != 0 || !written) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
