#include "lorva/audio/sound_test.hpp"

// The file goes into read-only data as the build made it.
asm(".pushsection .rodata.lorva_test_tone, \"a\", @progbits\n"
    ".balign 16\n"
    ".globl lorva_test_tone_begin\n"
    ".hidden lorva_test_tone_begin\n"
    "lorva_test_tone_begin:\n"
    ".incbin \"" LORVA_TEST_TONE_PATH "\"\n"
    ".globl lorva_test_tone_end\n"
    ".hidden lorva_test_tone_end\n"
    "lorva_test_tone_end:\n"
    ".popsection\n");

extern "C" const std::byte lorva_test_tone_begin[];
extern "C" const std::byte lorva_test_tone_end[];

namespace lorva::audio {
std::span<const std::byte> test_tone_wav() { return {lorva_test_tone_begin, lorva_test_tone_end}; }
}  // namespace lorva::audio
