/*
 * Loads a WAV file whole and walks its RIFF chunks until the data chunk, whose samples become
 * floats. Other formats and damaged files come back as errors.
 */
#include "lorva/test_support/wav.hpp"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace lorva::test_support {
namespace {

// Little-endian: bytes 80 3E 00 00 give 0x3E80, 16000. The uint8_t casts stop bytes above 0x7F
// from sign-extending. Callers must check the bounds.
uint32_t u32(const std::string& b, std::size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
uint16_t u16(const std::string& b, std::size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

}  // namespace

Result<std::vector<float>> read_wav_16k_mono(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot open " + path);
    const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return fail("not a WAV file");
    bool pcm16k = false;
    for (std::size_t off = 12; off + 8 <= b.size();) {
        const std::string id = b.substr(off, 4);
        const uint32_t size = u32(b, off + 4);
        const std::size_t body = off + 8;
        if (body + size > b.size()) return fail("truncated chunk " + id);
        if (id == "fmt ")
            pcm16k = size >= 16 && u16(b, body) == 1 && u16(b, body + 2) == 1 && u32(b, body + 4) == 16000 &&
                     u16(b, body + 14) == 16;
        if (id == "data") {
            // Also reached when no fmt chunk came before the data.
            if (!pcm16k) return fail("want 16 kHz mono 16-bit PCM");
            std::vector<float> out(size / 2);
            // Dividing by 32768 maps samples into [-1, 1): 16384 becomes 0.5 and -32768 becomes
            // -1.
            for (std::size_t i = 0; i < out.size(); ++i)
                out[i] = static_cast<float>(static_cast<int16_t>(u16(b, body + 2 * i))) / 32768.0f;
            return out;
        }
        // Chunks are padded to even length, so a size of 5 advances 6 bytes.
        off = body + size + (size & 1);
    }
    return fail("no data chunk");
}

}  // namespace lorva::test_support
