#include "silero_model.hpp"

#ifdef LORVA_SILERO_MODEL_PATH

// The file goes into read-only data as is: no generated source, no copy at start-up.
asm(".pushsection .rodata.lorva_silero_model, \"a\", @progbits\n"
    ".balign 64\n"
    ".globl lorva_silero_model_begin\n"
    ".hidden lorva_silero_model_begin\n"
    "lorva_silero_model_begin:\n"
    ".incbin \"" LORVA_SILERO_MODEL_PATH "\"\n"
    ".globl lorva_silero_model_end\n"
    ".hidden lorva_silero_model_end\n"
    "lorva_silero_model_end:\n"
    ".popsection\n");

extern "C" const std::byte lorva_silero_model_begin[];
extern "C" const std::byte lorva_silero_model_end[];

namespace lorva::engine {
std::span<const std::byte> silero_model() { return {lorva_silero_model_begin, lorva_silero_model_end}; }
}  // namespace lorva::engine

#else

namespace lorva::engine {
std::span<const std::byte> silero_model() { return {}; }
}  // namespace lorva::engine

#endif
