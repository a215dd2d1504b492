// A tiny speech model in whisper.cpp's own file format, for tests and
// benchmarks where no real model can be had: one encoder and one decoder
// layer of small width with random weights and a synthetic vocabulary, but
// the vocabulary size, mel bands and audio context that whisper.cpp expects
// of a multilingual model. It recognises nothing: it only exercises the code.
#pragma once

#include <cstdint>
#include <filesystem>

#include "lorva/error.hpp"

namespace lorva::testing {

struct TinyModelShape {
    int32_t n_vocab = 51865;  // multilingual: language detection runs
    int32_t n_audio_ctx = 1500;
    int32_t n_text_ctx = 448;
    int32_t n_state = 64;  // width of both encoder and decoder
    int32_t n_head = 4;
    int32_t n_layer = 1;  // per stack
    int32_t n_mels = 80;
    uint32_t seed = 7;
};

// Writes the model file: matrices in 16-bit floats (whisper.cpp cannot run
// an all-f32 file), the rest in 32-bit floats.
Status write_tiny_whisper_model(const std::filesystem::path& file, const TinyModelShape& shape = {});

}  // namespace lorva::testing
