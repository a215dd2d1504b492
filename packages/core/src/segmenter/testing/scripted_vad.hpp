// A detector that answers from a script, one probability per window, and
// remembers what it was asked.
#pragma once

#include <cstdint>
#include <vector>

#include "lorva/core/vad.hpp"

namespace lorva::engine::testing {

class ScriptedVad final : public Vad {
public:
    struct Seen {
        std::size_t samples;
        uint32_t sample_rate;
        float first;
    };

    ScriptedVad(std::vector<float> script, std::vector<Seen>* seen = nullptr)
        : script_(std::move(script)), seen_(seen) {}

    float speech_prob(std::span<const float> samples, uint32_t sample_rate) override {
        if (seen_ != nullptr) seen_->push_back({samples.size(), sample_rate, samples.empty() ? 0.0f : samples[0]});
        return next_ < script_.size() ? script_[next_++] : 0.0f;  // silence once the script runs out
    }
    std::string_view name() const override { return "scripted"; }

private:
    std::vector<float> script_;
    std::size_t next_ = 0;
    std::vector<Seen>* seen_;
};

}  // namespace lorva::engine::testing
