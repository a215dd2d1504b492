#include "lorva/core/local_stt.hpp"

#include <climits>
#include <mutex>
#include <vector>

#include "cpu_cores.hpp"
#include "cpu_features.hpp"
#include "text.hpp"
#include "whisper_log.hpp"
#include "whisper_seam.hpp"

namespace lorva {

struct LocalStt::Guarded {
    std::mutex mutex;
    bool poisoned = false;  // a run ended abnormally while holding the state
    std::unique_ptr<local_stt::Whisper> whisper;
};

Result<LocalStt> LocalStt::load(const std::filesystem::path& model) {
    return local_stt::load_on(model, local_stt::host_cpu_features());
}

Result<LocalStt> local_stt::load_on(const std::filesystem::path& model, const CpuFeatures& cpu) {
    // Checked before whisper.cpp runs at all: without these its CPU code
    // stops the process with an illegal instruction.
    if (const auto missing = missing_cpu_features(cpu); !missing.empty())
        return fail("load whisper model " + utf8_lossy(model.native()) + ": this processor lacks " + missing +
                    ", which on-device recognition needs");
    auto name = local_stt::model_name(model);
    auto whisper = local_stt::open_whisper(model);
    if (!whisper) return fail(std::move(whisper.error()));
    const auto threads = local_stt::recognition_threads(local_stt::physical_cores());
    return LocalStt(std::move(name), std::move(*whisper), threads);
}

LocalStt::LocalStt(std::string name, std::unique_ptr<local_stt::Whisper> whisper, uint32_t threads)
    : name_(std::move(name)), state_(std::make_unique<Guarded>()), threads_(threads) {
    state_->whisper = std::move(whisper);
}

LocalStt::LocalStt(LocalStt&&) noexcept = default;
LocalStt& LocalStt::operator=(LocalStt&&) noexcept = default;
LocalStt::~LocalStt() = default;

std::string LocalStt::name() const { return "whisper:" + name_; }

Result<Transcription> LocalStt::transcribe(std::span<const float> samples,
                                           std::optional<std::string_view> language) {
    if (samples.empty()) return Transcription{};
    if (samples.size() > INT_MAX) return fail("whisper_full: segment too long");

    const std::string code = language && !language->empty() ? std::string(*language) : "auto";
    const auto params = local_stt::recognition_params(static_cast<int>(threads_), code.c_str());
    std::vector<float> padded;
    if (samples.size() < local_stt::min_samples) {
        padded.assign(samples.begin(), samples.end());
        padded.resize(local_stt::min_samples, 0.0f);
        samples = padded;
    }

    std::lock_guard lock(state_->mutex);
    if (state_->poisoned) return fail("whisper state poisoned");
    auto& whisper = *state_->whisper;
    try {
        local_stt::WhisperErrors errors;
        if (const int status = whisper.full(params, samples); status != 0)
            return fail("whisper_full: " + errors.reason("recognition failed with code " + std::to_string(status)));

        std::string joined;
        const int segments = whisper.n_segments();
        for (int i = 0; i < segments; ++i)
            if (const char* text = whisper.segment_text(i)) joined += text;

        Transcription result;
        const char* detected = whisper_lang_str(whisper.lang_id());
        if (detected && std::string_view(detected) != "auto") result.language = detected;
        result.text = strip_non_speech(local_stt::utf8_lossy(joined));
        return result;
    } catch (const std::exception& e) {
        state_->poisoned = true;
        return fail(std::string("whisper_full: ") + e.what());
    } catch (...) {
        state_->poisoned = true;
        return fail("whisper_full: recognition ended abnormally");
    }
}

}  // namespace lorva
