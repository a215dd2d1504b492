// The on-device recognizer as the channel pipelines see it. The interface
// lives with the whisper.cpp recognizer when that is part of the build;
// until then the same declaration stands here so the pipeline builds alone.
#pragma once

#if __has_include("lorva/core/local_stt.hpp")
#include "lorva/core/local_stt.hpp"
#else
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lorva/error.hpp"

namespace lorva {

struct Transcription {
    std::string text;      // the recognised text, cleaned of non-speech annotations
    std::string language;  // the code used or detected; empty when there is none
};

class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;
    // One segment of 16 kHz mono float audio. An absent or empty language
    // asks for automatic detection. Safe to call from several threads.
    virtual Result<Transcription> transcribe(std::span<const float> samples,
                                             std::optional<std::string_view> language) = 0;
    virtual std::string name() const = 0;
};

}  // namespace lorva
#endif
